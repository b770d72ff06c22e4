/*
 * End-to-end tests of the kv480ctl command-line program, each slot running it as a child process
 * and checking its exit status, standard output and standard error word for word. The transmitter
 * on the other end is either the simulator, started with options that shape its replies and with a
 * --record file of the bytes it received, or a DevicePty the test reads and writes byte by byte.
 * Sample logs and journals are built with the terminal's own writers through the helpers in the
 * anonymous namespace, so the command reads the same files the terminal writes. Several slots then
 * load the same input into the terminal's main window or export dialog and require identical text,
 * bytes or workbook cells. Exit statuses run from 0 to 5, as the help text lists them.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "app/ConsoleView.h"
#include "files/CsvExport.h"
#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "link/PortList.h"
#include "link/Protocol.h"
#include "sampling/NumberPicture.h"
#include "sim/Transmitter.h"
#include "support/CtlProcess.h"
#include "support/DevicePty.h"
#include "support/Fakes.h"
#include "support/FaultFiles.h"
#include "support/SimulatorProcess.h"
#include "ui/ExportForm.h"
#include "ui/RadioGroup.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// The JSON object of a one-line output, keys in the order written.
QStringList JsonKeys(const QString& line) {
    QStringList keys;
    // QJsonObject keeps its keys sorted, so the order the program wrote them in is read from the
    // raw text: each lower-case or underscore name right after a '{' or ',' and before '":'.
    static const QRegularExpression key(QStringLiteral("[{,]\"([a-z_]+)\":"));
    for (auto it = key.globalMatch(line); it.hasNext();)
        keys << it.next().captured(1);
    return keys;
}

// Any output that is not exactly one line gives an empty object, so every later value() comparison
// fails instead of a partial line being parsed.
QJsonObject JsonOf(const Result& r) {
    const QStringList lines = Lines(r.out);
    if (lines.size() != 1)
        return {};
    return QJsonDocument::fromJson(lines.front().toUtf8()).object();
}

// A stamp as the programs print it: hours, minutes and seconds, a space, then day, month and a
// four-digit year. Tests use it both to check a stamp and to blank it out as "<stamp>".
const QRegularExpression StampPattern(QStringLiteral("\\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d{4}"));

/// The header the simulated transmitter's samples carry.
const QDateTime FirstStamp(QDate(2024, 3, 5), QTime(14, 25, 0));

// The same sensor type 1, span 400 and output counts 819 to 4095 that `log` against the default
// simulator writes, as the log test reads them back.
SampleLog StandardHeader() {
    return {.SensorType = 1,
            .RangeSpan = 400,
            .OutputMinCount = 819,
            .OutputMaxCount = 4095,
            .Samples = {}};
}

/// A terminal state holding `header` and (temperature, output count) per sample, stamped a
/// second apart from 14:25:00 on 05/03/2024.
std::unique_ptr<TerminalState> StoreOf(SampleLog header,
                                       const QList<std::pair<double, double>>& samples) {
    // The capacity is at least 1, so an empty sample list still gets a store: {} gives capacity 1
    // and a SampleCount of 0.
    auto s = std::make_unique<TerminalState>(quint32(std::max<qsizetype>(samples.size(), 1)));
    // SampleCount is zeroed before ApplySampleLog, so the header brings only its configuration;
    // the samples are written straight into the store's arrays below.
    header.SampleCount = 0;
    ApplySampleLog(header, *s);
    for (qsizetype i = 0; i < samples.size(); ++i) {
        s->Store.SampleTemperatures()[i] = samples[i].first;
        s->Store.SampleOutputs()[i] = samples[i].second;
        // Sample i is stamped i seconds after FirstStamp: the third sample, i = 2, is two seconds
        // later than the first.
        s->Store.SetSampleStamp(quint32(i), FirstStamp.addSecs(i));
    }
    // The count is set last, once every slot up to it has a temperature, an output and a stamp.
    s->SampleCount = quint32(samples.size());
    return s;
}

/// Writes a sample log of `StoreOf` with the terminal's own writer.
void MakeLog(const QString& path, SampleLog header,
             const QList<std::pair<double, double>>& samples) {
    // Written with the terminal's own SaveSampleLog, so the command reads exactly what the
    // terminal would have saved.
    SaveSampleLog(path, *StoreOf(std::move(header), samples));
}

/// A journal of `StoreOf` with the standard header as `log` leaves it, marked `state`.
void MakeJournal(const QString& path, const QList<std::pair<double, double>>& samples,
                 JournalState state) {
    // The journal is created with FirstStamp as its creation time, gets every sample in one
    // AppendRange from 0 to SampleCount, and is then marked; the tests pass Open for one a log
    // left behind and Clean for one a saved log no longer needs.
    const auto s = StoreOf(StandardHeader(), samples);
    auto journal = SampleJournal::CreateAt(path, FirstStamp, *s);
    journal->AppendRange(*s, 0, s->SampleCount);
    journal->Mark(state);
}

/// A count as the programs write it: seven digits.
QString Count(quint32 n) {
    // Zero-padded to seven digits: 3 gives "0000003" and 10 gives "0000010", as in the programs'
    // "amostras salvas" and "Amostras:" lines.
    return QStringLiteral("%1").arg(n, 7, 10, QLatin1Char('0'));
}

// Six samples that include negative temperatures, both calibration counts 819 and 4095, and a
// three-decimal value, so exports show how each is formatted.
const QList<std::pair<double, double>> SomeSamples = {
    {25.25, 2000}, {-5.2, 1000}, {0.05, 819}, {399.95, 4095}, {-0.04, 3000}, {123.456, 2048}};

/// The terminal with a sample log loaded the operator's way.
struct LoadedTerminal {
    // The capacity defaults to 1000; the refusal test passes SampleCapacity so that the terminal
    // and the command refuse at the same limit.
    explicit LoadedTerminal(const QString& log, quint32 capacity = 1000)
        : form(f.Create(capacity)) {
        // The fixture's prompter answers the open-file dialog with `log`, and LoadData then reads
        // it the way the operator's open command does.
        f.prompter.fileNames = {log};
        form.LoadData();
    }
    /// Exports through the terminal's export dialog to `path`.
    void Export(TExportForm::Format format, const QString& path) {
        // The dialog works on the form's own state and chart, so it exports what LoadData loaded.
        TExportForm dialog(form, form.State(), form.Chart(), &form);
        // Picks the format radio button, answers the save dialog with `path` and presses Export,
        // in that order, as the operator would.
        dialog.ExportFormRadioGroup->SetItemIndex(format);
        f.prompter.fileNames = {path};
        dialog.ExportFormExportButtonClick();
    }
    QString LastMessage() const {
        // The last message the terminal showed, or an empty string when it showed none; the
        // refusal test needs it to be non-empty.
        return f.prompter.messages.isEmpty() ? QString() : f.prompter.messages.last().text;
    }

    MainFormFixture f;
    TMainForm& form;
};

/// Every sheet of a workbook with every cell's type and value, as a spreadsheet reads it.
QByteArray WorkbookCells(const QString& path) {
    // Debian's interpreter, which has openpyxl, even where another python3 comes first.
    const QString interpreter = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                    ? QStringLiteral("/usr/bin/python3")
                                    : QStringLiteral("python3");
    // The script loads the workbook and prints, for each sheet, its title and every row as pairs
    // of the cell value's Python type name and its text, so an int, float, datetime or time cell
    // is told apart and not only its printed value.
    QProcess python;
    python.start(interpreter, {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([{"name": ws.title,
                   "rows": [[[type(c.value).__name__, str(c.value)] for c in row]
                            for row in ws.iter_rows()]} for ws in wb.worksheets]))
)"),
                               path});
    // After 30 s, or on a non-zero exit, the text returned carries Python's error output, so the
    // comparison that follows fails and shows why.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return "<python: " + python.readAllStandardError() + ">";
    return python.readAllStandardOutput();
}

/// The status frame the simulator sends for its setup at the start of its clock.
QByteArray SimulatedFrame(const sim::TransmitterSetup& setup) {
    // A model built from `setup` measured at time 0 of its clock and encoded as a status frame:
    // the bytes the main window is then given to read.
    sim::Transmitter model(setup);
    return EncodeStatusFrame(model.Measure(0));
}

}  // namespace

// Every slot runs kv480ctl through Run, or Ctl when the test must act while it runs, and compares
// status, out and err exactly; many also check from the simulator's record that nothing, or
// exactly the expected bytes, reached the transmitter.
class CtlE2ETest : public QObject {
    Q_OBJECT
private slots:
    // The general help must name each of the eight commands on an indented line, each command's
    // own --help must begin with its usage, and the help must describe the six exit statuses.
    void helpNamesEveryCommandAndEveryExitStatus() {
        const Result r = Run({QStringLiteral("--help")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QVERIFY(r.out.startsWith(QStringLiteral("Uso: kv480ctl COMANDO [OPÇÕES]\n")));
        for (const char* command :
             {"ports", "read", "config", "program", "log", "info", "export", "recover"}) {
            QVERIFY2(r.out.contains(QStringLiteral("\n  %1").arg(QLatin1String(command))), command);
            const Result help = Run({QLatin1String(command), QStringLiteral("--help")});
            QCOMPARE(help.status, 0);
            QCOMPARE(help.err, QString());
            QVERIFY2(help.out.startsWith(QStringLiteral("Uso: kv480ctl %1").arg(command)),
                     qPrintable(help.out));
        }
        // simplified() folds line breaks and repeated spaces into one space, so a status
        // description that wraps across lines in the help still matches.
        for (const char* exit : {"0 feito", "1 o KV-480 informou uma falha", "2 uso errado",
                                 "3 arquivo de", "4 o KV-480 não respondeu", "5 a porta não"}) {
            QVERIFY2(r.out.simplified().contains(QString::fromUtf8(exit)), exit);
        }
        const Result version = Run({QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QStringLiteral("kv480ctl 1.0.0\n"));
    }

    // %P stands for the simulator's port and %D for the temporary folder. Rows that the command's
    // own option parsing refuses end with the "Use ... --help" hint; rows whose values the
    // terminal's own checks refuse, such as zero and span or the interval, carry the terminal's
    // message without the hint.
    void wrongUsageExitsWithTwoAndSendsNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString readHint = QStringLiteral("\nUse 'kv480ctl read --help' para ver as opções.");
        const QString programHint =
            QStringLiteral("\nUse 'kv480ctl program --help' para ver as opções.");
        const QString logHint = QStringLiteral("\nUse 'kv480ctl log --help' para ver as opções.");
        const QString exportHint =
            QStringLiteral("\nUse 'kv480ctl export --help' para ver as opções.");
        // Everything `program` needs except zero and span, which each row adds or leaves out.
        const QStringList program = {"program", "--port",   "%P",    "--sensor",
                                     "K",       "--output", "4-20mA"};
        const QStringList log = {"log", "--port", "%P", "--output", "%D/log.kvs"};
        QTest::newRow("no command")
            << QStringList{}
            << "kv480ctl: falta o comando\nUse 'kv480ctl --help' para ver os comandos.";
        QTest::newRow("unknown command")
            << QStringList{"ler"}
            << "kv480ctl: comando desconhecido: ler\nUse 'kv480ctl --help' para ver os comandos.";
        QTest::newRow("no port") << QStringList{"read", "--json"}
                                 << "kv480ctl read: falta a opção --port" + readHint;
        QTest::newRow("unknown option") << QStringList{"read", "--port", "%P", "--porta", "x"}
                                        << "kv480ctl read: opção desconhecida: --porta" + readHint;
        QTest::newRow("option without its value")
            << QStringList{"read", "--port"}
            << "kv480ctl read: a opção --port precisa de um valor" + readHint;
        QTest::newRow("flag with a value")
            << QStringList{"read", "--port", "%P", "--json=sim"}
            << "kv480ctl read: a opção --json não aceita valor" + readHint;
        QTest::newRow("timeout 0")
            << QStringList{"read", "--port", "%P", "--timeout", "0"}
            << "kv480ctl read: a opção --timeout vai de 1 a 600000, não 0" + readHint;
        QTest::newRow("stray argument")
            << QStringList{"config", "--port", "%P", "agora"}
            << "kv480ctl config: argumento inesperado: agora\nUse 'kv480ctl config --help' para "
               "ver as opções.";
        QTest::newRow("zero equal to span")
            << program + QStringList{"--zero", "300", "--span", "300"}
            << "O valor do ZERO deve ser menor que o valor do SPAN.";
        QTest::newRow("zero above span") << program + QStringList{"--zero", "500", "--span", "40"}
                                         << "O valor do ZERO deve ser menor que o valor do SPAN.";
        QTest::newRow("zero above 1000")
            << program + QStringList{"--zero", "1001", "--span", "300"}
            << "Valor fora da faixa permitida.\n--zero 1001: Zero e Span vão de 0 a 1000 °C.";
        QTest::newRow("span above 1000")
            << program + QStringList{"--zero", "0", "--span", "1500"}
            << "Valor fora da faixa permitida.\n--span 1500: Zero e Span vão de 0 a 1000 °C.";
        // The = form keeps -20 as the value of --zero, so the range check is reached rather than
        // option parsing.
        QTest::newRow("negative zero")
            << program + QStringList{"--zero=-20", "--span", "300"}
            << "Valor fora da faixa permitida.\n--zero -20: Zero e Span vão de 0 a 1000 °C.";
        QTest::newRow("zero not a whole number")
            << program + QStringList{"--zero", "12.5", "--span", "300"}
            << "kv480ctl program: a opção --zero precisa de um número inteiro, não '12.5'" +
                   programHint;
        QTest::newRow("unknown sensor")
            << QStringList{"program", "--port", "%P", "--sensor", "PT1000", "--output",
                           "0-10V",   "--zero", "0",  "--span",   "100"}
            << "kv480ctl program: --sensor aceita J, K, PT100-2, PT100-3, não 'PT1000'" +
                   programHint;
        QTest::newRow("unknown output")
            << QStringList{"program", "--port", "%P", "--sensor", "J",  "--output",
                           "4-20",    "--zero", "0",  "--span",   "100"}
            << "kv480ctl program: --output aceita 4-20mA, 0-10V, não '4-20'" + programHint;
        QTest::newRow("no span") << program + QStringList{"--zero", "0"}
                                 << "kv480ctl program: falta a opção --span" + programHint;
        QTest::newRow("interval 499")
            << log + QStringList{"--interval", "499", "--count", "5"}
            << "Valor do intervalo entre amostras é menor que o mínimo de 300 ms.\nDigite um "
               "valor maior ou igual a 500 ms.";
        QTest::newRow("no count") << log + QStringList{"--interval", "500"}
                                  << "kv480ctl log: falta a opção --count" + logHint;
        QTest::newRow("count 0") << log + QStringList{"--interval", "500", "--count", "0"}
                                 << "kv480ctl log: a opção --count vai de 1 a 1000000, não 0" +
                                        logHint;
        // One above the 1000000 upper bound the message names.
        QTest::newRow("more than the store holds")
            << log + QStringList{"--interval", "500", "--count", "1000001"}
            << "kv480ctl log: a opção --count vai de 1 a 1000000, não 1000001" + logHint;
        QTest::newRow("info without a file")
            << QStringList{"info", "--json"}
            << "kv480ctl info: falta o arquivo de amostras\nUse 'kv480ctl info --help' para ver "
               "as opções.";
        QTest::newRow("export without a format")
            << QStringList{"export", "%D/a.kvs"}
            << "kv480ctl export: escolha um formato: --csv, --xlsx ou --png" + exportHint;
        // Two formats at once are refused with the same message as none.
        QTest::newRow("export in two formats")
            << QStringList{"export", "%D/a.kvs", "--csv", "%D/a.csv", "--xlsx", "%D/a.xlsx"}
            << "kv480ctl export: escolha um formato: --csv, --xlsx ou --png" + exportHint;
        QTest::newRow("unknown decimal separator")
            << QStringList{"export", "%D/a.kvs", "--csv", "%D/a.csv", "--decimal", ";"}
            << "kv480ctl export: --decimal aceita ',' ou '.', não ';'" + exportHint;
    }
    void wrongUsageExitsWithTwoAndSendsNothing() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        Simulator sim;
        QVERIFY(sim.Start({QStringLiteral("--record"), record}));
        // The placeholders are swapped in only here, once the simulator's port and the folder
        // exist.
        args.replaceInStrings(QStringLiteral("%P"), sim.path);
        args.replaceInStrings(QStringLiteral("%D"), dir.path());
        const Result r = Run(args);
        // Wrong usage means status 2, the message plus a newline on standard error and nothing on
        // standard output.
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err, message + QLatin1Char('\n'));
        QCOMPARE(r.out, QString());
        // The wait gives any stray byte time to reach the record; the record must still be empty
        // and the folder must hold only the record file, so no log or journal was made.
        QTest::qWait(100);
        QCOMPARE(RecordedBytes(record), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"bytes.txt"});
    }

    // The C locale row expects decimal points and the pt_BR row decimal commas; the 0-10 V row has
    // a minimum count of 0 and shows count 255 where the 4-20 mA row shows 1023.
    void readShowsTheReadingAsTheTerminalWritesIt_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("4-20 mA, decimal point")
            << 0 << "C.UTF-8"
            << QStringList{"Sensor: TCK",
                           "Temperatura Atual: 0025.0 °C",
                           "Sinal de Saída: 05.0mA",
                           "Nível da Saída: 06.2%",
                           "Instante: <stamp>",
                           "Temperatura do Sensor: 0025.0 °C",
                           "Temperatura do circuito: 028.0 °C",
                           "Saída 4 ~ 20 mA. Sinal: 05.0mA",
                           "Nível do sinal de saída: 25.0%",
                           "Intervalo de operação: 0000 °C ~ 0400 °C",
                           "Contagem da saída: 1023 (calibração: mínima 819, máxima 4095)"};
        QTest::newRow("0-10 V, decimal comma")
            << 1 << "pt_BR.UTF-8"
            << QStringList{"Sensor: TCK",
                           "Temperatura Atual: 0025,0 °C",
                           "Sinal de Saída: 00,6V",
                           "Nível da Saída: 06,2%",
                           "Instante: <stamp>",
                           "Temperatura do Sensor: 0025,0 °C",
                           "Temperatura do circuito: 028,0 °C",
                           "Saída 0 ~ 10 V. Sinal: 00,6V",
                           "Nível do sinal de saída: 06,2%",
                           "Intervalo de operação: 0000 °C ~ 0400 °C",
                           "Contagem da saída: 255 (calibração: mínima 0, máxima 4095)"};
    }
    void readShowsTheReadingAsTheTerminalWritesIt() {
        QFETCH(int, outputType);
        QFETCH(QString, locale);
        QFETCH(QStringList, expected);
        // Noise 0 with start and set point both 25 keeps the reading at exactly 25.0 °C.
        const QStringList steady = {"--noise", "0", "--start", "25", "--set-point", "25"};
        Simulator sim;
        QVERIFY(sim.Start(steady + QStringList{"--output", QString::number(outputType)}));
        // The locale is passed to the child, and the decimal separator in the output follows it.
        const Result r = Run({QStringLiteral("read"), QStringLiteral("--port"), sim.path}, locale);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QStringList lines = Lines(r.out);
        QVERIFY(lines.size() > 4);
        QVERIFY2(StampPattern.match(lines[4]).hasMatch(), qPrintable(lines[4]));
        lines[4].replace(StampPattern, QStringLiteral("<stamp>"));
        QCOMPARE(lines, expected);

        // The terminal's main window shows the same frame in the same words, where it has the
        // same decimal separator.
        if ((locale == QStringLiteral("C.UTF-8")) != (SystemDecimalSeparator() == QLatin1Char('.')))
            return;
        sim::TransmitterSetup setup;
        setup.noise = 0;
        setup.startTemperature = setup.setPoint = 25;
        setup.outputType = quint8(outputType);
        MainFormFixture f;
        TMainForm& form = f.Create();
        // With sample logging on, the delivered frame is stored, which the SampleCount of 1
        // confirms, and its console lines are written.
        form.MainFormLogSampleCheckBox->setChecked(true);
        // The console's row count before the frame, so only the rows the frame adds are compared.
        const qsizetype before = form.Console().RowCount();
        f.serial.Deliver(SimulatedFrame(setup));
        QCOMPARE(form.State().SampleCount, 1u);
        QStringList terminal = {"Sensor: " + form.StatusPanel(1),
                                "Temperatura Atual: " + form.MainFormTemperaturePanel->text(),
                                "Sinal de Saída: " + form.MainFormOutputSignalPanel->text(),
                                "Nível da Saída: " + form.MainFormOutputLevelPanel->text()};
        for (const QString& row : ConsoleRows(form).mid(before)) {
            // "dd/MM/yyyy - HH:mm:ss: " comes before every console line.
            terminal << row.mid(23).replace(StampPattern, QStringLiteral("<stamp>"));
        }
        // The window's last row is the dashed separator, and the command's last line, the output
        // count, has no console counterpart, so each side drops its last line before the
        // comparison.
        QCOMPARE(terminal.takeLast(), QStringLiteral("--------------------------------"));
        QCOMPARE(lines.mid(0, lines.size() - 1), terminal);
    }

    void readAsJsonIsOneObjectWithTheTerminalsNumbers_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("outputMin");
        QTest::addColumn<double>("signal");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("level");
        // Worked values: 4-20 mA signal 1023 × 20 / 4095 ≈ 4.996 mA and level (1023 − 819) × 100 /
        // 3276 ≈ 6.227 %, where 3276 = 4095 − 819; 0-10 V signal 255 × 10 / 4095 ≈ 0.623 V and
        // level 255 × 100 / 4095 ≈ 6.227 %.
        QTest::newRow("4-20 mA: level between the calibration counts")
            << 0 << 1023 << 819 << 1023 * 20.0 / 4095 << "mA" << (1023 - 819) * 100.0 / 3276;
        QTest::newRow("0-10 V: level of the full scale")
            << 1 << 255 << 0 << 255 * 10.0 / 4095 << "V" << 255 * 100.0 / 4095;
    }
    void readAsJsonIsOneObjectWithTheTerminalsNumbers() {
        QFETCH(int, outputType);
        QFETCH(int, count);
        QFETCH(int, outputMin);
        QFETCH(double, signal);
        QFETCH(QString, unit);
        QFETCH(double, level);
        Simulator sim;
        QVERIFY(sim.Start({"--noise", "0", "--start", "25", "--set-point", "25", "--output",
                           QString::number(outputType)}));
        // Run under pt_BR, whose decimal separator is a comma, to check that the JSON numbers are
        // still parsed as numbers.
        const Result r = Run({"read", "--port", sim.path, "--json"}, QStringLiteral("pt_BR.UTF-8"));
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(Lines(r.out).size(), 1);
        // The key order is checked on the raw text, since the parsed object would have sorted it.
        QCOMPARE(JsonKeys(r.out),
                 (QStringList{"sensor_c", "circuit_c", "output_count", "output_min", "output_max",
                              "zero", "span", "sensor_type", "sensor", "output_type", "signal",
                              "signal_unit", "level_pct"}));
        const QJsonObject o = JsonOf(r);
        QCOMPARE(o.value("sensor_c").toDouble(), 25.0);
        const double circuit = o.value("circuit_c").toDouble();
        // The circuit temperature is checked only within a 0.1 °C band from 28.0.
        QVERIFY2(circuit >= 28.0 && circuit < 28.1, qPrintable(r.out));
        QCOMPARE(o.value("output_count").toInt(), count);
        QCOMPARE(o.value("output_min").toInt(), outputMin);
        QCOMPARE(o.value("output_max").toInt(), 4095);
        QCOMPARE(o.value("zero").toInt(), 0);
        QCOMPARE(o.value("span").toInt(), 400);
        QCOMPARE(o.value("sensor_type").toInt(), 1);
        QCOMPARE(o.value("sensor").toString(), QStringLiteral("TCK"));
        QCOMPARE(o.value("output_type").toInt(), outputType);
        QCOMPARE(o.value("signal").toDouble(), signal);
        QCOMPARE(o.value("signal_unit").toString(), unit);
        QCOMPARE(o.value("level_pct").toDouble(), level);
    }

    // Each row names the simulator's option, the command, the expected status (1 for a fault the
    // transmitter reports or a corrupt frame, 4 for no answer) and the exact standard error; a
    // corrupt status frame and a corrupt configuration frame give the same message.
    void readReportsWhatIsNoReading_data() {
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString corrupt = QStringLiteral(
            "Erro: O KV-480 respondeu com um quadro corrompido (soma de verificação incorreta ou "
            "quadro incompleto).\n");
        QTest::newRow("sensor fault")
            << QStringList{"--sensor-fault"} << "read" << 1
            << "ERRO: Problema no sensor. \nVerifique se o sensor está conectado corretamente ou "
               "se o sensor selecionado está correto.\n";
        QTest::newRow("output fault after the reading")
            << QStringList{"--output-fault"} << "read" << 1
            << "ERRO: Problema no sinal de saída. \nVerifique a conexão dos fios.\n";
        QTest::newRow("uncalibrated output") << QStringList{"--uncalibrated"} << "read" << 1
                                             << "Erro: A saída precisa ser calibrada.\n";
        QTest::newRow("corrupt status frame")
            << QStringList{"--corrupt-every", "1"} << "read" << 1 << corrupt;
        QTest::newRow("corrupt configuration frame")
            << QStringList{"--corrupt-every", "1"} << "config" << 1 << corrupt;
        QTest::newRow("silent on a reading")
            << QStringList{"--silent"} << "read" << 4
            << "Erro: O KV-480 não respondeu em 300 ms. Verifique a conexão com o KV-480.\n";
        QTest::newRow("silent on the configuration")
            << QStringList{"--silent"} << "config" << 4
            << "Erro: O KV-480 não respondeu em 300 ms. Verifique a conexão com o KV-480.\n";
    }
    void readReportsWhatIsNoReading() {
        QFETCH(QStringList, simulator);
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, message);
        Simulator sim;
        QVERIFY(sim.Start(simulator));
        QElapsedTimer took;
        took.start();
        // A 300 ms time-out keeps the silent rows short.
        const Result r = Run({command, "--port", sim.path, "--json", "--timeout", "300"});
        QCOMPARE(r.status, status);
        QCOMPARE(r.err, message);
        QCOMPARE(r.out, QString());
        // For a time-out the command must have waited at least the full 300 ms before giving up.
        if (status == 4)
            QVERIFY(took.elapsed() >= 300);
    }

    // The time-out runs from the request's last byte on the wire: a silent transmitter is
    // given all of it, never a little less.
    void aSilentTransmitterIsGivenTheWholeTimeOut_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("reading") << "read" << QByteArray("\xF1");
        QTest::newRow("configuration") << "config" << QByteArray("\xFA");
    }
    void aSilentTransmitterIsGivenTheWholeTimeOut() {
        QFETCH(QString, command);
        QFETCH(QByteArray, request);
        // Repeated five times, so a time-out that ends early only now and then has more chances to
        // show.
        for (int attempt = 0; attempt < 5; ++attempt) {
            DevicePty device;
            QVERIFY(!device.path.isEmpty());
            Ctl ctl;
            ctl.Start({command, "--port", device.path, "--timeout", "300"});
            // The clock starts only after the request byte has been read from the pseudo-terminal,
            // which is no earlier than it was sent, so waited ≥ 300 holds only if the command
            // counts its time-out from the last byte on the wire.
            QCOMPARE(device.Read(1), request);
            QElapsedTimer silent;
            silent.start();
            const Result r = ctl.Finish();
            const qint64 waited = silent.elapsed();
            QCOMPARE(r.status, 4);
            QCOMPARE(r.err, QStringLiteral("Erro: O KV-480 não respondeu em 300 ms. Verifique a "
                                           "conexão com o KV-480.\n"));
            QVERIFY2(waited >= 300, qPrintable(QStringLiteral("gave up after %1 ms").arg(waited)));
        }
    }

    void aReplyAfterTheStartMarkerIsReportedLikeTheReplyMarkerOne_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        const QString sensor = QStringLiteral(
            "ERRO: Problema no sensor. \nVerifique se o sensor está conectado corretamente ou "
            "se o sensor selecionado está correto.\n");
        // A full status frame; its first field, 25500, reads back as sensor_c 25.5 in the JSON.
        const QByteArray reading =
            EncodeStatusFrame({25500, 30000, 2048000, 819, 4095, 0, 400, 1, 0});
        // Per the row names, a sensor fault after either start marker gives the sensor message,
        // and an output fault right after a complete reading still fails with the output message.
        QTest::newRow("sensor fault, BA F7") << QByteArray("\xBA\xF7") << sensor;
        QTest::newRow("sensor fault, AA F7") << QByteArray("\xAA\xF7") << sensor;
        QTest::newRow("output fault after the reading, AA F6")
            << reading + QByteArray("\xAA\xF6")
            << QStringLiteral(
                   "ERRO: Problema no sinal de saída. \nVerifique a conexão dos fios.\n");
    }
    void aReplyAfterTheStartMarkerIsReportedLikeTheReplyMarkerOne() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        DevicePty device;
        QVERIFY(!device.path.isEmpty());
        Ctl ctl;
        ctl.Start({"read", "--port", device.path, "--json", "--timeout", "1000"});
        // The command's reading request must arrive first; only then is the row's answer written.
        QCOMPARE(device.Read(1), QByteArray("\xF1"));
        QVERIFY(device.Write(answer));
        const Result r = ctl.Finish();
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, message);
        QCOMPARE(r.out, QString());
    }

    void aConfirmationNobodyAwaitsIsToldAsIgnored() {
        const QString strayProgrammed = QStringLiteral(
            "Aviso: confirmação de programação recebida sem programação em andamento; "
            "ignorada.\n");
        const QString strayAdjusted = QStringLiteral(
            "Aviso: confirmação de ajuste da saída recebida sem ajuste em andamento; "
            "ignorada.\n");
        {
            // Before the reading: a programming nobody asked for is noise.
            DevicePty device;
            QVERIFY(!device.path.isEmpty());
            Ctl ctl;
            ctl.Start({"read", "--port", device.path, "--json", "--timeout", "1000"});
            QCOMPARE(device.Read(1), QByteArray("\xF1"));
            QVERIFY(device.Write(QByteArray("\xBA\xF3")));
            // Gives the command time to take the two stray bytes on their own before the status
            // frame follows.
            QTest::qWait(60);
            QVERIFY(
                device.Write(EncodeStatusFrame({25500, 30000, 2048000, 819, 4095, 0, 400, 1, 0})));
            // The stray programming confirmation is only a warning on standard error; the reading
            // after it still succeeds with status 0 and sensor_c 25.5.
            const Result r = ctl.Finish();
            QCOMPARE(r.status, 0);
            QCOMPARE(r.err, strayProgrammed);
            QCOMPARE(JsonOf(r).value("sensor_c").toDouble(), 25.5);
        }
        {
            // While a programming is awaited, an output adjustment is noise; the programming's
            // own confirmation still counts.
            DevicePty device;
            QVERIFY(!device.path.isEmpty());
            Ctl ctl;
            ctl.Start({"program", "--port", device.path, "--sensor", "K", "--output", "4-20mA",
                       "--zero", "0", "--span", "400", "--timeout", "1000"});
            // The whole program frame is read, ProgramFrameLength bytes, before any reply; then a
            // stray output-adjustment confirmation and only after it the programming's own.
            QCOMPARE(device.Read(ProgramFrameLength), BuildProgramFrame(1, 0, 0, 400));
            QVERIFY(device.Write(QByteArray("\xBA\xF9")));
            QTest::qWait(60);
            QVERIFY(device.Write(QByteArray("\xBA\xF3")));
            // After the confirmation the command asks for the configuration with one byte and is
            // answered with a configuration frame.
            QCOMPARE(device.Read(1), QByteArray("\xFA"));
            QVERIFY(device.Write(EncodeConfigFrame({819, 4095, 0, 400, 1, 0})));
            const Result r = ctl.Finish();
            QCOMPARE(r.status, 0);
            // The ignored adjustment's warning comes before the success line on standard error.
            QCOMPARE(r.err, strayAdjusted + QStringLiteral("KV-480 programado com sucesso\n"));
        }
    }

    void programmingConfirmedAfterTheStartMarkerReadsTheConfigurationBack() {
        DevicePty device;
        QVERIFY(!device.path.isEmpty());
        Ctl ctl;
        ctl.Start({"program", "--port", device.path, "--json", "--sensor", "K", "--output",
                   "4-20mA", "--zero", "0", "--span", "400"});
        QCOMPARE(device.Read(ProgramFrameLength), BuildProgramFrame(1, 0, 0, 400));
        // A confirmation after the other start marker is taken like the usual one, and the
        // configuration is still read back.
        QVERIFY(device.Write(QByteArray("\xAA\xF3")));
        QCOMPARE(device.Read(1), QByteArray("\xFA"));
        QVERIFY(device.Write(EncodeConfigFrame({819, 4095, 0, 400, 1, 0})));
        const Result r = ctl.Finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QStringLiteral("KV-480 programado com sucesso\n"));
        // The JSON on standard output is the configuration read back, not the values the command
        // sent.
        QCOMPARE(r.out, QStringLiteral("{\"output_min\":819,\"output_max\":4095,\"zero\":0,"
                                       "\"span\":400,\"sensor_type\":1,\"sensor\":\"TCK\","
                                       "\"output_type\":0}\n"));
    }

    void aReadingComesThroughANoisyLineAndOutOfRangeIsWarned() {
        Simulator sim;
        // The reply comes in four pieces 20 ms apart after three garbage bytes, and the
        // temperature, 500, is above the span of 400.
        QVERIFY(sim.Start({"--split", "4", "--split-delay", "20", "--garbage", "3", "--noise", "0",
                           "--start", "500", "--set-point", "500"}));
        const Result r = Run({"read", "--port", sim.path, "--json"});
        QCOMPARE(r.status, 0);
        // Out of range is a warning on standard error with status 0, and the reading is reported
        // as 500.0, not held at the limit.
        QCOMPARE(r.err,
                 QStringLiteral("Cuidado: Temperatura acima do limite máximo de 0400.0 °C\n"));
        QCOMPARE(JsonOf(r).value("sensor_c").toDouble(), 500.0);
    }

    void aPortThatCannotBeOpenedExitsWithFive_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("read") << QStringList{"read", "--json"};
        QTest::newRow("config") << QStringList{"config"};
        // Each command that opens a port; the log's output points into the temporary folder so the
        // check below can see whether a file was made.
        QTest::newRow("program") << QStringList{
            "program", "--sensor", "J", "--output", "0-10V", "--zero", "0", "--span", "100"};
        QTest::newRow("log") << QStringList{"log", "--interval", "500",       "--count",
                                            "2",   "--output",   "%D/log.kvs"};
    }
    void aPortThatCannotBeOpenedExitsWithFive() {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        args.replaceInStrings(QStringLiteral("%D"), dir.path());
        // --port is added after each row's options, naming a device that does not exist.
        const Result r = Run(args + QStringList{"--port", "/dev/kv480-nao-existe"});
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.startsWith(QStringLiteral("Erro: Não foi possível abrir a porta "
                                                 "/dev/kv480-nao-existe: a porta não existe")),
                 qPrintable(r.err));
        // The failure is a single line on standard error, status 5, with nothing on standard
        // output.
        QCOMPARE(Lines(r.err).size(), 1);
        QCOMPARE(r.out, QString());
        // Not even the log's output file was created.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void configPrintsTheTransmittersConfiguration() {
        Simulator sim;
        // Sensor 4 and output 1 with a negative zero and a span of 1200, values the program
        // command itself would refuse.
        QVERIFY(sim.Start({"--sensor", "4", "--output", "1", "--zero", "-50", "--span", "1200"}));
        const Result json = Run({"config", "--port", sim.path, "--json"});
        QCOMPARE(json.status, 0);
        QCOMPARE(json.err, QString());
        // With output type 1 the minimum count is 0, not 819.
        QCOMPARE(json.out, QStringLiteral("{\"output_min\":0,\"output_max\":4095,\"zero\":-50,"
                                          "\"span\":1200,\"sensor_type\":4,\"sensor\":\"RTD-4\","
                                          "\"output_type\":1}\n"));
        const Result text = Run({"config", "--port", sim.path});
        QCOMPARE(text.status, 0);
        QCOMPARE(text.out, QStringLiteral("Sensor: RTD-4\nSinal de Saída: 0-10 V\nZero: -50 °C\n"
                                          "Span: 1200 °C\nCalibração da saída: mínima 0, máxima "
                                          "4095\n"));
    }

    void programSendsThePacedFrameAndReadsTheConfigurationBack_data() {
        QTest::addColumn<QStringList>("choice");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("config");
        // The second row uses the --option=value form and writes the output as "4-20 mA" with a
        // space, so both spellings are exercised.
        QTest::newRow("PT100 3 wires, 0-10 V, 50 to 250")
            << QStringList{"--sensor", "pt100-3", "--output", "0-10V",
                           "--zero",   "50",      "--span",   "250"}
            << BuildProgramFrame(3, 1, 50, 250)
            << "{\"output_min\":0,\"output_max\":4095,\"zero\":50,\"span\":250,"
               "\"sensor_type\":3,\"sensor\":\"RTD-3\",\"output_type\":1}\n";
        QTest::newRow("thermocouple J, 4-20 mA, 0 to 1000")
            << QStringList{"--sensor=J", "--output=4-20 mA", "--zero=0", "--span=1000"}
            << BuildProgramFrame(0, 0, 0, 1000)
            << "{\"output_min\":819,\"output_max\":4095,\"zero\":0,\"span\":1000,"
               "\"sensor_type\":0,\"sensor\":\"TCJ\",\"output_type\":0}\n";
    }
    void programSendsThePacedFrameAndReadsTheConfigurationBack() {
        QFETCH(QStringList, choice);
        QFETCH(QByteArray, frame);
        QFETCH(QString, config);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        Simulator sim;
        QVERIFY(sim.Start({"--record", record}));
        const Result r = Run(QStringList{"program", "--port", sim.path, "--json"} + choice);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QStringLiteral("KV-480 programado com sucesso\n"));
        QCOMPARE(r.out, config);
        // The transmitter must have received exactly the frame's bytes followed by the one request
        // that reads the configuration back.
        QStringList expected = QString::fromLatin1(frame.toHex(' ').toUpper()).split(' ');
        expected << QStringLiteral("FA");
        QCOMPARE(RecordedBytes(record), expected);
        // Each byte waits 5 ms after the one before it: the ten bytes take at least 45 ms to
        // leave (a little less to arrive, should the first one be read late).
        const QList<double> times = RecordedTimes(record);
        // Worked timing: ten bytes with a 5 ms gap after each but the last make nine gaps, 45 ms;
        // the 40 ms threshold leaves 5 ms in case the first byte was stamped late.
        QVERIFY2(times[ProgramFrameLength - 1] - times[0] >= 40.0,
                 qPrintable(QString::number(times[ProgramFrameLength - 1] - times[0])));

        // The transmitter keeps it: a later reading of the configuration finds it.
        const Result again = Run({"config", "--port", sim.path, "--json"});
        QCOMPARE(again.out, config);
    }

    // A programming that is never confirmed ends with status 4 and the time-out message, and
    // nothing on standard output.
    void programThatIsNeverConfirmedExitsWithFour() {
        Simulator sim;
        QVERIFY(sim.Start({"--silent"}));
        const Result r = Run({"program", "--port", sim.path, "--sensor", "K", "--output", "4-20mA",
                              "--zero", "0", "--span", "400", "--timeout", "300"});
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err, QStringLiteral("Erro: O KV-480 não respondeu em 300 ms. Verifique a "
                                       "conexão com o KV-480.\n"));
        QCOMPARE(r.out, QString());
    }

    void logSamplesOneIntervalAfterEachAnswerIntoASampleLog() {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        const QString log = dir.filePath(QStringLiteral("amostras.kvs"));
        Simulator sim;
        QVERIFY(sim.Start({"--record", record}));
        const Result r =
            Run({"log", "--port", sim.path, "--interval", "500", "--count", "3", "--output", log});
        QCOMPARE(r.status, 0);
        QCOMPARE(
            r.out,
            QStringLiteral("Arquivo %1 salvo com sucesso.\n0000003 amostras salvas.\n").arg(log));
        const QStringList err = Lines(r.err);
        // Five lines of progress: the start, one per sample, and the stop.
        QCOMPARE(err.size(), 5);
        QVERIFY2(err[0].startsWith(QStringLiteral("Amostragem iniciada em ")), qPrintable(err[0]));
        // The captured digit is the sample number, checked below to run 1, 2, 3 against a total of
        // 0000003.
        const QRegularExpression progress(
            QStringLiteral("^Amostra 000000(\\d) de 0000003: 00\\d\\d\\.\\d °C - ") +
            StampPattern.pattern() + QLatin1Char('$'));
        for (int i = 1; i <= 3; ++i) {
            const auto m = progress.match(err[i]);
            QVERIFY2(m.hasMatch(), qPrintable(err[i]));
            QCOMPARE(m.captured(1).toInt(), i);
        }
        QVERIFY(err[4].startsWith(QStringLiteral("Amostragem interrompida em ")));

        // Read back with the terminal's loader at its full capacity.
        const SampleLogRead read = LoadSampleLog(log, SampleCapacity);
        QCOMPARE(read.status, SampleLogRead::Ok);
        QCOMPARE(read.log.SampleCount, 3u);
        QCOMPARE(read.log.SensorType, quint8(1));
        QCOMPARE(read.log.RangeSpan, qint16(400));
        QCOMPARE(read.log.OutputMinCount, quint16(819));
        QCOMPARE(read.log.OutputMaxCount, quint16(4095));
        TerminalState s(3);
        ApplySampleLog(read.log, s);
        for (quint32 i = 0; i < 3; ++i) {
            // Each sample holds a reading from the running simulator rather than an empty slot:
            // above 24 °C and above the 819 minimum count.
            QVERIFY(s.Store.SampleTemperatures()[i] > 24.0);
            QVERIFY(s.Store.SampleOutputs()[i] > 819.0);
            QVERIFY(StampPattern.match(s.Store.SampleStamp(i)).hasMatch());
        }

        // The journal kept beside the output while sampling went once the output was saved.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 (QStringList{"amostras.kvs", "bytes.txt"}));

        // Exactly three reading requests for three samples, no more.
        QCOMPARE(RecordedBytes(record), (QStringList{"F1", "F1", "F1"}));
        // A fixed grid would ask every 500 ms; here the interval starts once the answer,
        // 15 ms after its request, has been stored.
        const QList<double> times = RecordedTimes(record);
        for (int i = 1; i < 3; ++i) {
            // Worked bounds: the 500 ms interval begins once the answer, about 15 ms after its
            // request, has been stored, so gaps come out near 515 ms; the 512 ms floor rules out a
            // fixed 500 ms grid, and 1200 ms caps a slow run.
            const double gap = times[i] - times[i - 1];
            QVERIFY2(gap >= 512 && gap < 1200, qPrintable(QString::number(gap)));
        }
    }

    // Each row is a signal to send once sampling is under way; 0 selects the broken-pipe case
    // instead.
    void logSavesWhatItHasOnAStopSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP, a closed terminal or SSH session") << int(SIGHUP);
        QTest::newRow("SIGPIPE") << int(SIGPIPE);
        // The real thing: standard error goes to a pipe whose reader goes away, as with
        // `2>&1 | head`, and the next progress line meets the closed pipe.
        QTest::newRow("a reader that went away") << 0;
    }
    void logSavesWhatItHasOnAStopSignal() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("amostras.kvs"));
        Simulator sim;
        QVERIFY(sim.Start());
        Ctl ctl;
        int progress[2] = {-1, -1};
        if (signal == 0) {
            // O_CLOEXEC keeps both pipe ends out of the child's exec, so the only pipe descriptor
            // the child holds is the standard error that dup2 makes, which POSIX creates without
            // close-on-exec.
            QVERIFY(::pipe2(progress, O_CLOEXEC) == 0);
            const int writeEnd = progress[1];
            ctl.inChild = [writeEnd] { ::dup2(writeEnd, STDERR_FILENO); };
        }
        ctl.Start(
            {"log", "--port", sim.path, "--interval", "500", "--count", "1000", "--output", log});
        if (signal == 0) {
            ::close(progress[1]);
            QByteArray seen;
            char buffer[256];
            ssize_t n = 0;
            // Reads until the second progress line shows up, or until end of file or an error.
            while (!seen.contains("Amostra 0000002 de 0001000") &&
                   (n = ::read(progress[0], buffer, sizeof buffer)) > 0) {
                seen.append(buffer, n);
            }
            ::close(progress[0]);
            QVERIFY2(seen.contains("Amostra 0000002 de 0001000"), seen.constData());
        } else {
            // The other rows wait for the second progress line on captured standard error, then
            // send the signal.
            QVERIFY(ctl.WaitForError(QStringLiteral("Amostra 0000002 de 0001000")));
            ctl.Signal(signal);
        }
        const Result r = ctl.Finish();
        // Stopping early is still success: status 0, and standard output names the file and the
        // count saved.
        QCOMPARE(r.status, 0);
        const QRegularExpression saved(
            QStringLiteral("^Arquivo %1 salvo com sucesso.\n(\\d{7}) amostras salvas.\n$")
                .arg(QRegularExpression::escape(log)));
        const auto m = saved.match(r.out);
        QVERIFY2(m.hasMatch(), qPrintable(r.out));
        const quint32 n = m.captured(1).toUInt();
        // At least the two samples whose progress was seen.
        QVERIFY(n >= 2);
        // Only where standard error was captured; in the pipe row it went to the pipe.
        if (signal != 0)
            QVERIFY(Lines(r.err).last().startsWith(QStringLiteral("Amostragem interrompida em ")));
        const SampleLogRead read = LoadSampleLog(log, SampleCapacity);
        QCOMPARE(read.status, SampleLogRead::Ok);
        // The file holds exactly the count the command reported.
        QCOMPARE(read.log.SampleCount, n);
    }

    void logSavesWhatItTookWhenThePortIsLost() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("amostras.kvs"));
        Simulator sim;
        // Unplugging after 1300 ms leaves time for at least the two samples required below at the
        // 500 ms interval.
        QVERIFY(sim.Start({"--unplug-after", "1300"}));
        const Result r = Run(
            {"log", "--port", sim.path, "--interval", "500", "--count", "1000", "--output", log});
        // A lost port gives status 5, yet the samples taken are saved; the last error line names
        // the connection and the stop line comes just before it.
        QCOMPARE(r.status, 5);
        const QStringList err = Lines(r.err);
        QCOMPARE(err.last(), QStringLiteral("Problema na conexão USB."));
        QVERIFY(err[err.size() - 2].startsWith(QStringLiteral("Amostragem interrompida em ")));
        const QRegularExpression saved(
            QStringLiteral("^Arquivo .* salvo com sucesso.\n(\\d{7}) "
                           "amostras salvas.\n$"));
        const auto m = saved.match(r.out);
        QVERIFY2(m.hasMatch(), qPrintable(r.out));
        const quint32 n = m.captured(1).toUInt();
        QVERIFY(n >= 2);
        const SampleLogRead read = LoadSampleLog(log, SampleCapacity);
        QCOMPARE(read.status, SampleLogRead::Ok);
        QCOMPARE(read.log.SampleCount, n);
    }

    void logWithoutSamplesLeavesTheFileAsItWas_data() {
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<int>("stopAfterMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("messages");
        // %F stands for the log's path and is filled in by the slot.
        const QString none =
            QStringLiteral("Nenhuma amostra recebida; o arquivo %F não foi gravado.");
        const QString sensor = QStringLiteral(
            "ERRO: Problema no sensor. \nVerifique se o sensor está conectado corretamente ou se o "
            "sensor selecionado está correto.");
        // No --timeout is given, so the message names 2000 ms; a silent start gives only that
        // message and status 4, with no stop line.
        QTest::newRow("silent transmitter")
            << QStringList{"--silent"} << 0 << 4
            << QStringList{
                   "Erro: O KV-480 não respondeu em 2000 ms. Verifique a conexão com o "
                   "KV-480."};
        // An uncalibrated output gives status 1, then the stop line and the note that the file was
        // not written.
        QTest::newRow("uncalibrated output")
            << QStringList{"--uncalibrated"} << 0 << 1
            << QStringList{"Erro: A saída precisa ser calibrada.", "<stop>", none};
        // The terminal goes on asking while the sensor is faulty, and so does the log.
        QTest::newRow("sensor fault until Ctrl+C")
            << QStringList{"--sensor-fault"} << 1300 << 0
            << QStringList{sensor, sensor, sensor, "<stop>", none};
    }
    void logWithoutSamplesLeavesTheFileAsItWas() {
        QFETCH(QStringList, simulator);
        QFETCH(int, stopAfterMs);
        QFETCH(int, status);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("amostras.kvs"));
        // A file already there, to show that a log with no samples leaves it untouched.
        WriteFileBytes(log, "o log de ontem");
        Simulator sim;
        QVERIFY(sim.Start(simulator));
        Ctl ctl;
        ctl.Start(
            {"log", "--port", sim.path, "--interval", "500", "--count", "10", "--output", log});
        // A positive delay means the log is stopped with SIGINT after that long; the sensor-fault
        // row expects three fault messages in its 1300 ms.
        if (stopAfterMs > 0) {
            QTest::qWait(stopAfterMs);
            ctl.Signal(SIGINT);
        }
        const Result r = ctl.Finish();
        QCOMPARE(r.status, status);
        QCOMPARE(r.out, QString());
        // Messages that span two lines end their first line with " \n"; turning that into " |" on
        // both sides keeps each message one list element.
        QStringList err =
            Lines(QString(r.err).replace(QStringLiteral(" \n"), QStringLiteral(" |")));
        // The first line must be the start; any stop line becomes "<stop>", since its stamp
        // varies.
        QVERIFY(err.takeFirst().startsWith(QStringLiteral("Amostragem iniciada em ")));
        for (QString& line : err) {
            if (line.startsWith(QStringLiteral("Amostragem interrompida em ")))
                line = QStringLiteral("<stop>");
        }
        messages.replaceInStrings(QStringLiteral("%F"), log);
        messages.replaceInStrings(QStringLiteral(" \n"), QStringLiteral(" |"));
        QCOMPARE(err, messages);
        // The earlier file is byte for byte as it was.
        QCOMPARE(FileBytes(log), QByteArray("o log de ontem"));
    }

    void logThatCannotWriteItsFileSendsNothing() {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        Simulator sim;
        QVERIFY(sim.Start({"--record", record}));
        // The output's folder does not exist.
        const QString log = dir.filePath(QStringLiteral("nao/existe.kvs"));
        const Result r =
            Run({"log", "--port", sim.path, "--interval", "500", "--count", "10", "--output", log});
        // Status 1 with a message naming both the file and the missing folder, and no byte sent.
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QStringLiteral("Erro: Não foi possível criar o arquivo %1: a pasta %2 não "
                                       "existe.\n")
                            .arg(log, dir.filePath(QStringLiteral("nao"))));
        QTest::qWait(100);
        QCOMPARE(RecordedBytes(record), QStringList());
    }

    // Killed as a power cut would end it, `log` leaves its journal; `recover` turns it into
    // the sample log it would have saved, and `info` reads it.
    void aKilledLogLeavesAJournalThatRecoverTurnsIntoASampleLog() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("amostras.kvs"));
        // The journal sits beside the log, named after it.
        const QString journal = log + QStringLiteral(".kvj");
        Simulator sim;
        // Noise 0 and a set point of 80 from a start of 20 give readings that move from sample to
        // sample.
        QVERIFY(
            sim.Start({"--noise", "0", "--start", "20", "--set-point", "80", "--settling", "2"}));
        Ctl ctl;
        ctl.Start(
            {"log", "--port", sim.path, "--interval", "500", "--count", "1000", "--output", log});
        // By the fourth progress line the journal exists on disk.
        QVERIFY(ctl.WaitForError(QStringLiteral("Amostra 0000004 de 0001000")));
        QVERIFY(QFile::exists(journal));
        // SIGKILL gives the command no chance to save: Finish reports -1 and no log file appears.
        ctl.Signal(SIGKILL);
        const Result killed = ctl.Finish();
        QCOMPARE(killed.status, -1);
        QVERIFY(!QFile::exists(log));
        // The stamps the progress lines showed, sample by sample.
        QStringList stamps;
        // Captures the stamp each progress line showed.
        const QRegularExpression progress(QStringLiteral("^Amostra \\d{7} de 0001000: .* - (") +
                                          StampPattern.pattern() + QStringLiteral(")$"));
        for (const QString& line : Lines(killed.err)) {
            if (const auto m = progress.match(line); m.hasMatch())
                stamps << m.captured(1);
        }
        QVERIFY2(stamps.size() >= 4, qPrintable(killed.err));

        const QString recovered = dir.filePath(QStringLiteral("recuperado.kvs"));
        // recover writes a sample log from the journal to a new path.
        const Result r = Run({"recover", journal, "--output", recovered});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        const SampleLogRead read = LoadSampleLog(recovered, SampleCapacity);
        QCOMPARE(read.status, SampleLogRead::Ok);
        const quint32 n = read.log.SampleCount;
        // Every sample but those of the last moment before the kill.
        QVERIFY2(n >= 3 && n <= quint32(stamps.size()), qPrintable(QString::number(n)));
        QCOMPARE(r.out, QStringLiteral("Arquivo %1 salvo com sucesso.\n%2 amostras recuperadas.\n")
                            .arg(recovered, Count(n)));
        QCOMPARE(read.log.SensorType, quint8(1));
        QCOMPARE(read.log.RangeSpan, qint16(400));
        QCOMPARE(read.log.OutputMaxCount, quint16(4095));
        TerminalState s(n);
        ApplySampleLog(read.log, s);
        for (quint32 i = 0; i < n; ++i)
            QCOMPARE(s.Store.SampleStamp(i), stamps[int(i)]);

        const Result info = Run({"info", journal});
        QCOMPARE(info.status, 0);
        const QStringList lines = Lines(info.out);
        QCOMPARE(lines[4], QStringLiteral("Amostras: %1").arg(Count(n)));
        // The last line states that the journal is still open, with its creation time.
        QVERIFY2(QRegularExpression(QStringLiteral("^Diário de amostras de \\d\\d/\\d\\d/\\d{4} "
                                                   "\\d\\d:\\d\\d:\\d\\d, aberto \\(as amostras "
                                                   "não foram salvas\\)$"))
                     .match(lines.last())
                     .hasMatch(),
                 qPrintable(lines.last()));
        const Result json = Run({"info", journal, "--json"});
        // Worked offset: the first 13 keys are the log's own, sensor_type through max_stamp as the
        // info test lists them, and the six journal keys follow.
        QCOMPARE(JsonKeys(json.out).mid(13),
                 (QStringList{"journal_created", "journal_state", "journal_dropped_bytes",
                              "journal_skipped_records", "journal_header",
                              "journal_config_from_header"}));
        QCOMPARE(JsonOf(json).value("journal_state").toString(), QStringLiteral("open"));
        QCOMPARE(JsonOf(json).value("count").toInt(), int(n));

        // The samples are there still: a new log into the same file waits for them.
        const QByteArray kept = FileBytes(journal);
        const Result again =
            Run({"log", "--port", sim.path, "--interval", "500", "--count", "2", "--output", log});
        QCOMPARE(again.status, 1);
        QCOMPARE(again.err,
                 QStringLiteral("Erro: O diário %1 guarda %2 amostras de um log interrompido. "
                                "Recupere-as com kv480ctl recover %1 --output ARQUIVO.kvs, ou "
                                "apague o diário.\n")
                     .arg(journal, Count(n)));
        QCOMPARE(FileBytes(journal), kept);
        QVERIFY(!QFile::exists(log));
    }

    void aCleanJournalInTheWayIsReplacedAndGoesWithTheSavedLog() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("amostras.kvs"));
        // A clean journal with one sample sits where the new log's journal goes.
        MakeJournal(log + QStringLiteral(".kvj"), {{20.0, 900}}, JournalState::Clean);
        Simulator sim;
        QVERIFY(sim.Start());
        const Result r =
            Run({"log", "--port", sim.path, "--interval", "500", "--count", "2", "--output", log});
        QCOMPARE(r.status, 0);
        // The log saves its two samples, and the clean journal goes as well: only the log remains.
        QCOMPARE(LoadSampleLog(log, SampleCapacity).log.SampleCount, 2u);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"amostras.kvs"});
    }

    // cut is the number of bytes taken off the end, -1 meaning a sample log is given in place of a
    // journal; flip is a byte whose bit 0x08 is inverted.
    void recoverKeepsTheWholeRecordsAndSaysWhatItLeftOut_data() {
        QTest::addColumn<int>("cut");
        QTest::addColumn<int>("flip");  ///< the byte flipped, -1 for none
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString saved = QStringLiteral("Arquivo %F salvo com sucesso.\n");
        QTest::newRow("whole") << 0 << -1 << 0 << saved + "0000003 amostras recuperadas.\n"
                               << "";
        // Worked: the rows take the header as 64 bytes and each record as 40, so cutting 17 bytes
        // off the third record leaves its first 23, which are reported and left out, keeping 2
        // samples.
        QTest::newRow("torn in its last record")
            << 17 << -1 << 0 << saved + "0000002 amostras recuperadas.\n"
            << "O final do diário estava danificado ou incompleto: 23 bytes deixados de fora.\n";
        // Cutting 3 × 40 removes all three records and leaves the whole header: zero samples and
        // no error.
        QTest::newRow("cut to its header")
            << 3 * 40 << -1 << 0 << saved + "0000000 amostras recuperadas.\n"
            << "";
        // One byte more reaches into the header, which then does not check: status 3 and no
        // output.
        QTest::newRow("cut inside its header")
            << 3 * 40 + 1 << -1 << 3 << ""
            << "Erro: O diário de amostras está danificado: o cabeçalho não confere.\n";
        QTest::newRow("a sample log") << -1 << -1 << 3 << ""
                                      << "Erro: O arquivo não é um diário de amostras.\n";
        // A damaged byte in the header is corrected from its check value, and all three samples
        // are kept.
        QTest::newRow("a damaged byte in the header's configuration copy")
            << 0 << 35 << 0 << saved + "0000003 amostras recuperadas.\n"
            << "O cabeçalho do diário tinha um byte danificado, corrigido pelo valor de "
               "verificação.\n";
        QTest::newRow("a damaged byte in its marker")
            << 0 << 2 << 0 << saved + "0000003 amostras recuperadas.\n"
            << "O cabeçalho do diário tinha um byte danificado, corrigido pelo valor de "
               "verificação.\n";
        // Worked offset: 64 header bytes, plus 40 for the first record, plus 11 lands inside the
        // second record, which is skipped while the third, which checks, is kept.
        QTest::newRow("a flipped bit in its second record")
            << 0 << 64 + 40 + 11 << 0 << saved + "0000002 amostras recuperadas.\n"
            << "1 registro danificado no meio do diário foi pulado: não confere com o valor de "
               "verificação. Os registros seguintes, que conferem, foram recuperados.\n";
    }
    void recoverKeepsTheWholeRecordsAndSaysWhatItLeftOut() {
        QFETCH(int, cut);
        QFETCH(int, flip);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const QString journal = dir.filePath(QStringLiteral("x.kvj"));
        const QString output = dir.filePath(QStringLiteral("x.kvs"));
        if (cut < 0) {
            MakeLog(journal, StandardHeader(), {{20.0, 900}});
        } else {
            MakeJournal(journal, {{20.0, 900}, {21.0, 901}, {22.0, 902}}, JournalState::Open);
            QByteArray bytes = FileBytes(journal);
            if (flip >= 0)
                bytes[flip] = char(bytes[flip] ^ 0x08);
            // Keeps all but the last `cut` bytes; a cut of 0 writes the file back whole.
            WriteFileBytes(journal, bytes.left(bytes.size() - cut));
        }
        // recover must never change the journal it reads, whatever its state.
        const QByteArray before = FileBytes(journal);
        const Result r = Run({"recover", journal, "--output", output});
        QCOMPARE(r.status, status);
        QCOMPARE(r.out, QString(out).replace(QStringLiteral("%F"), output));
        QCOMPARE(r.err, err);
        // An output file exists exactly when recover succeeded.
        QCOMPARE(QFile::exists(output), status == 0);
        QCOMPARE(FileBytes(journal), before);
        // The second recovered sample shows which record was lost: with the torn end it is the
        // second record, 21.0 one second after the first; with the flipped bit it is the third,
        // 22.0 two seconds after.
        if (status == 0 && (cut == 17 || flip > 64)) {
            const SampleLogRead read = LoadSampleLog(output, SampleCapacity);
            TerminalState s(2);
            ApplySampleLog(read.log, s);
            QCOMPARE(s.Store.SampleTemperatures()[1], cut == 17 ? 21.0 : 22.0);
            QCOMPARE(s.Store.SampleStamp(1), cut == 17 ? QStringLiteral("14:25:01 05/03/2024")
                                                       : QStringLiteral("14:25:02 05/03/2024"));
        }
        // A header flip corrected by its check value still yields the standard span and maximum
        // count.
        if (status == 0 && flip >= 0 && flip < 64) {
            const SampleLogRead read = LoadSampleLog(output, SampleCapacity);
            QCOMPARE(read.log.RangeSpan, qint16(400));
            QCOMPARE(read.log.OutputMaxCount, quint16(4095));
        }
    }

    // A journal of 10 samples with a sparse 200 GB tail: `info` and `recover` read the 10
    // records and count the tail without reading it.
    void aSparseTailIsCountedNotRead() {
        QTemporaryDir dir;
        const QString journal = dir.filePath(QStringLiteral("x.kvj"));
        QList<std::pair<double, double>> samples;
        for (int i = 0; i < 10; ++i)
            samples << std::pair{20.0 + i, 900.0 + i};
        MakeJournal(journal, samples, JournalState::Open);
        // 200 × 1024³ bytes, far more than the ten records hold.
        constexpr qint64 Size = 200ll * 1024 * 1024 * 1024;
        QVERIFY(QFile::resize(journal, Size));
        // Everything after the header and the ten records is counted as left out.
        const qint64 dropped = Size - JournalHeaderSize - 10 * JournalRecordSize;
        Ctl info;
        info.Start({"info", journal});
        // Finish is given up to 10 s for the run.
        const Result r = info.Finish(10000);
        QCOMPARE(r.status, 0);
        const QStringList lines = Lines(r.out);
        QCOMPARE(lines[4], QStringLiteral("Amostras: 0000010"));
        QCOMPARE(lines.last(),
                 QStringLiteral("Final danificado ou incompleto, deixado de fora: %1 bytes")
                     .arg(dropped));
        const QString output = dir.filePath(QStringLiteral("x.kvs"));
        Ctl recover;
        recover.Start({"recover", journal, "--output", output});
        const Result rr = recover.Finish(10000);
        QCOMPARE(rr.status, 0);
        QCOMPARE(LoadSampleLog(output, SampleCapacity).log.SampleCount, 10u);
        QCOMPARE(rr.err,
                 QStringLiteral("O final do diário estava danificado ou incompleto: %1 bytes "
                                "deixados de fora.\n")
                     .arg(dropped));
    }

    // A symbolic link put where `log` keeps its journal: at the start (dangling or not) the
    // command refuses before it asks anything; put there after the start, or swapped in for
    // the journal while it runs, it is never followed, what it leads to is neither changed
    // nor made, and the link stays.
    void aLinkWhereTheJournalGoesIsNeverFollowed_data() {
        // when is "start", "after start" or "swapped"; dangling leaves the link's target absent.
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("dangling");
        QTest::newRow("at the start") << "start" << false;
        QTest::newRow("dangling, at the start") << "start" << true;
        QTest::newRow("after the start") << "after start" << false;
        QTest::newRow("dangling, after the start") << "after start" << true;
        QTest::newRow("swapped in for the journal") << "swapped" << false;
    }
    void aLinkWhereTheJournalGoesIsNeverFollowed() {
        QFETCH(QString, when);
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("e.kvs"));
        const QString journal = log + JournalExtension;
        const QString target = dir.filePath(QStringLiteral("alheio.txt"));
        const QByteArray foreign("o arquivo de outra pessoa\n");
        // The target exists only when the link is not meant to dangle.
        if (!dangling)
            WriteFileBytes(target, foreign);
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        Simulator sim;
        // The first answer comes late enough to put the link in place after the start.
        QVERIFY(
            sim.Start({"--record", record, "--reply-delay", when == "swapped" ? "15" : "1500"}));
        // At the start, the link exists before the command runs.
        if (when == "start")
            QVERIFY(QFile::link(target, journal));
        Ctl ctl;
        ctl.Start({"log", "--port", sim.path, "--interval", "500", "--count",
                   when == "swapped" ? "4" : "2", "--output", log, "--timeout", "5000"});
        if (when == "after start") {
            QVERIFY(ctl.WaitForError(QStringLiteral("Amostragem iniciada")));
            QVERIFY(QFile::link(target, journal));
        }
        // The real journal is removed after the first sample and a link put in its place.
        if (when == "swapped") {
            QVERIFY(ctl.WaitForError(QStringLiteral("Amostra 0000001 de 0000004")));
            QVERIFY(QFile::remove(journal));
            QVERIFY(QFile::link(target, journal));
        }
        const Result r = ctl.Finish();
        // Refused at the start: status 1, nothing on standard output, no log, and no byte sent to
        // the transmitter.
        if (when == "start") {
            QCOMPARE(r.status, 1);
            QCOMPARE(r.err, QStringLiteral("Erro: %1 é um link simbólico; o log não grava o "
                                           "diário através dele.\n")
                                .arg(journal));
            QCOMPARE(r.out, QString());
            QVERIFY(!QFile::exists(log));
            QTest::qWait(100);
            QCOMPARE(RecordedBytes(record), QStringList());
        } else {
            // Otherwise the log completes and saves every sample it was asked for.
            QCOMPARE(r.status, 0);
            QCOMPARE(LoadSampleLog(log, SampleCapacity).log.SampleCount,
                     when == "swapped" ? 4u : 2u);
            QVERIFY(r.out.startsWith(QStringLiteral("Arquivo %1 salvo com sucesso.").arg(log)));
            // Only a link placed after the start draws the message that the samples stay in
            // memory.
            if (when == "after start") {
                QVERIFY2(r.err.contains(
                             QStringLiteral("Não foi possível gravar o diário de amostras: %1 é "
                                            "um link simbólico, que o diário não segue (arquivo "
                                            "%1). As amostras ficam só na memória.\n")
                                 .arg(journal)),
                         qPrintable(r.err));
            }
        }
        // The link is still a link, and its target keeps its bytes or stays absent, which
        // FileBytes reports as "<missing>".
        QCOMPARE(NodeKind(journal), QStringLiteral("link"));
        QCOMPARE(FileBytes(target), dangling ? QByteArray("<missing>") : foreign);
    }

    void infoShowsTheHeaderAndTheStatisticsOfTheWholeFile() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        // Beyond the terminal's start values (500 and -10 °C): the file's own extremes count,
        // and the first sample to reach each one names it.
        MakeLog(log,
                {.SensorType = 4,
                 .RangeZero = -50,
                 .RangeSpan = 1200,
                 .OutputMinCount = 10,
                 .OutputMaxCount = 4000,
                 .OutputType = 1,
                 .OutputReversed = 1,
                 .Samples = {}},
                {{612.0, 100}, {-5.0, 200}, {20.0, 300}, {612.0, 400}, {-5.0, 500}});
        // Worked statistics: (612 − 5 + 20 + 612 − 5) / 5 = 1234 / 5 = 246.8; the minimum −5 is
        // first reached by sample 1, stamped one second after the first, and the maximum 612 by
        // sample 0.
        const Result json = Run({"info", log, "--json"});
        QCOMPARE(json.status, 0);
        QCOMPARE(json.err, QString());
        QCOMPARE(json.out, QStringLiteral("{\"sensor_type\":4,\"zero\":-50,\"span\":1200,"
                                          "\"output_min\":10,\"output_max\":4000,\"output_type\":1,"
                                          "\"output_reversed\":1,\"count\":5,\"min_c\":-5,"
                                          "\"avg_c\":246.8,\"max_c\":612,"
                                          "\"min_stamp\":\"14:25:01 05/03/2024\","
                                          "\"max_stamp\":\"14:25:00 05/03/2024\"}\n"));
        // Under pt_BR the text uses decimal commas and marks the reversed output "(invertido)".
        const Result text = Run({"info", log}, QStringLiteral("pt_BR.UTF-8"));
        QCOMPARE(text.status, 0);
        QCOMPARE(Lines(text.out),
                 (QStringList{"Sensor: RTD-4", "Sinal de Saída: 0-10 V (invertido)",
                              "Intervalo de operação: -0050 °C ~ 1200 °C",
                              "Calibração da saída: mínima 10, máxima 4000", "Amostras: 0000005",
                              "Mínima: -0005,0 °C em 14:25:01 05/03/2024", "Média: 0246,8 °C",
                              "Máxima: 0612,0 °C em 14:25:00 05/03/2024"}));
    }

    void infoOfAnEmptyLogHasNoStatistics() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("vazio.kvs"));
        // An empty sample list, saved with count 0.
        MakeLog(log, StandardHeader(), {});
        const Result json = Run({"info", log, "--json"});
        QCOMPARE(json.status, 0);
        // With no samples every statistic and stamp is null, not zero.
        QCOMPARE(json.out, QStringLiteral("{\"sensor_type\":1,\"zero\":0,\"span\":400,"
                                          "\"output_min\":819,\"output_max\":4095,"
                                          "\"output_type\":0,\"output_reversed\":0,\"count\":0,"
                                          "\"min_c\":null,\"avg_c\":null,\"max_c\":null,"
                                          "\"min_stamp\":null,\"max_stamp\":null}\n"));
        const Result text = Run({"info", log});
        // mid(4) skips the four configuration lines.
        QCOMPARE(Lines(text.out).mid(4),
                 (QStringList{"Amostras: 0000000", "Mínima: sem amostras", "Média: sem amostras",
                              "Máxima: sem amostras"}));
    }

    void aFileTheTerminalRefusesIsRefusedWithItsMessage_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        // The explicit length of 12 keeps the embedded zero bytes; the constructor from a plain C
        // string would stop at the first one.
        QByteArray header("A\x01\x00\x00\x90\x01\x33\x03\xFF\x0F\x00\x00", 12);
        // A sample count as four little-endian bytes, appended after the header.
        auto count = [](quint32 n) {
            QByteArray b(4, 0);
            qToLittleEndian(n, b.data());
            return b;
        };
        QTest::newRow("empty file") << QByteArray() << "a.kvs";
        QTest::newRow("another kind of file") << QByteArray("PK\x03\x04 planilha") << "a.kvs";
        QTest::newRow("header cut short") << QByteArray("A\x01\x00", 3) << "a.kvs";
        // Declares three samples but, as the row name says, supplies fewer bytes than they need.
        QTest::newRow("samples cut short") << header + count(3) + QByteArray(35, '\x01') << "a.kvs";
        // One sample more than the terminal's capacity.
        QTest::newRow("more samples than the terminal holds")
            << header + count(SampleCapacity + 1) << "a.kvs";
        // An empty name leaves the path unwritten, so the file is absent.
        QTest::newRow("missing file") << QByteArray() << "";
        QTest::newRow("a folder") << QByteArray() << "pasta";
    }
    void aFileTheTerminalRefusesIsRefusedWithItsMessage() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QTemporaryDir dir;
        QString log = dir.filePath(QStringLiteral("nao-existe.kvs"));
        if (name == QStringLiteral("pasta")) {
            log = dir.filePath(name);
            QVERIFY(QDir(dir.path()).mkdir(name));
        } else if (!name.isEmpty()) {
            log = dir.filePath(name);
            WriteFileBytes(log, bytes);
        }
        // The terminal loads at SampleCapacity, the limit the command uses.
        const LoadedTerminal terminal(log, SampleCapacity);
        const QString message = terminal.LastMessage();
        // The terminal must have said something and loaded nothing.
        QVERIFY(!message.isEmpty());
        QCOMPARE(terminal.form.State().SampleCount, 0u);

        // info and export refuse with status 3 and exactly the terminal's message, and export
        // creates no CSV.
        const Result info = Run({"info", log, "--json"});
        QCOMPARE(info.status, 3);
        QCOMPARE(info.err, message + QLatin1Char('\n'));
        QCOMPARE(info.out, QString());
        const QString csv = dir.filePath(QStringLiteral("b.csv"));
        const Result exported = Run({"export", log, "--csv", csv});
        QCOMPARE(exported.status, 3);
        QCOMPARE(exported.err, message + QLatin1Char('\n'));
        QVERIFY(!QFile::exists(csv));
    }

    void csvExportIsTheTerminalsExportByteForByte_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QChar>("separator");
        // Each row pairs a locale with an optional --decimal; the separator column is the one the
        // output must use.
        QTest::newRow("system point") << QStringList{} << "C.UTF-8" << QChar('.');
        QTest::newRow("system comma") << QStringList{} << "pt_BR.UTF-8" << QChar(',');
        QTest::newRow("comma asked for")
            << QStringList{"--decimal", ","} << "C.UTF-8" << QChar(',');
        QTest::newRow("point asked for")
            << QStringList{"--decimal=."} << "pt_BR.UTF-8" << QChar('.');
    }
    void csvExportIsTheTerminalsExportByteForByte() {
        QFETCH(QStringList, options);
        QFETCH(QString, locale);
        QFETCH(QChar, separator);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        SampleLog header = StandardHeader();
        // A reversed output changes the exported output column, so both programs must handle it
        // the same way.
        header.OutputReversed = 1;
        MakeLog(log, header, SomeSamples);
        const QString ours = dir.filePath(QStringLiteral("kv480ctl.csv"));
        const Result r = Run(QStringList{"export", log, "--csv", ours} + options, locale);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(
            r.out,
            QStringLiteral("Arquivo %1 salvo com sucesso.\n0000006 amostras salvas.\n").arg(ours));

        // The terminal's CSV export of the same store: its dialog where the system's
        // separator is the one wanted, the export it calls otherwise.
        const QString theirs = dir.filePath(QStringLiteral("terminal.csv"));
        LoadedTerminal terminal(log);
        // The dialog exports with the system's separator, so it is used only when that is the
        // wanted one; otherwise the export it calls is called directly with the separator.
        if (separator == SystemDecimalSeparator()) {
            terminal.Export(TExportForm::CsvFile, theirs);
        } else {
            ExportSamplesCsv(theirs, terminal.form.State(), char(separator.unicode()));
        }
        const QByteArray bytes = FileBytes(ours);
        // Byte for byte the same as the terminal's file.
        QCOMPARE(bytes, FileBytes(theirs));
        QVERIFY(
            bytes.startsWith("Amostra N\xB0;Temperatura;Sinal da sa\xED"
                             "da [mA];Instante;\n0000000;0025"));
        // Worked: the sample −5.2 is written ";-0005", the separator, then "2;".
        QVERIFY(bytes.contains(QByteArray(";-0005") + char(separator.unicode()) + "2;"));
    }

    void aFailedExportLeavesTheFileAsItWas() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        SampleLog header = StandardHeader();
        // A maximum count of 0 makes the output conversion divide by zero.
        header.OutputMaxCount = 0;
        MakeLog(log, header, SomeSamples);
        const QString csv = dir.filePath(QStringLiteral("antigo.csv"));
        WriteFileBytes(csv, "antes");
        const Result r = Run({"export", log, "--csv", csv});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        // The failed export leaves the existing CSV as it was.
        QCOMPARE(FileBytes(csv), QByteArray("antes"));

        LoadedTerminal terminal(log);
        terminal.Export(TExportForm::CsvFile, csv);
        // Same message as the terminal gives on the same file.
        QCOMPARE(r.err, terminal.LastMessage() + QLatin1Char('\n'));
        QCOMPARE(r.err, QStringLiteral("Erro: Divisão por zero na conversão da saída: a contagem "
                                       "máxima de calibração é 0.\n"));
    }

    // Writing the output would destroy what the command reads: refused under any of the
    // file's names, with --force too, and nothing changes.
    void anOutputThatIsTheFileReadIsRefusedUnderAnyName_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("read");
        // recover is tried with the same path, a ./ path, a symbolic link and a hard link, with
        // and without --force; each export format with a hard link and the same path.
        const QStringList recover = {"recover", "%I", "--output"};
        for (const char* name : {"the same path", "a ./ path", "a symbolic link", "a hard link"}) {
            QTest::newRow(qPrintable(QStringLiteral("recover, ") + name))
                << recover << name << "o diário";
            QTest::newRow(qPrintable(QStringLiteral("recover --force, ") + name))
                << QStringList{"recover", "--force", "%I", "--output"} << name << "o diário";
        }
        for (const char* format : {"--csv", "--xlsx", "--png"}) {
            QTest::newRow(qPrintable(QStringLiteral("export %1, a hard link").arg(format)))
                << QStringList{"export", "%I", format} << "a hard link"
                << "a entrada";
            QTest::newRow(qPrintable(QStringLiteral("export %1, the same path").arg(format)))
                << QStringList{"export", "%I", format} << "the same path"
                << "a entrada";
        }
    }
    void anOutputThatIsTheFileReadIsRefusedUnderAnyName() {
        QFETCH(QStringList, command);
        QFETCH(QString, name);
        QFETCH(QString, read);
        QTemporaryDir dir;
        const bool recovering = command.front() == QLatin1String("recover");
        // recover reads a journal, export a sample log.
        const QString input = dir.filePath(recovering ? "x.kvj" : "x.kvs");
        if (recovering)
            MakeJournal(input, {{20.0, 900}, {21.0, 901}}, JournalState::Open);
        else
            MakeLog(input, StandardHeader(), SomeSamples);
        const QByteArray before = FileBytes(input);
        QString output = input;
        if (name == "a ./ path") {
            // The same file with an extra "./" in its path.
            output = dir.path() + QStringLiteral("/./x.kvj");
        } else if (name == "a symbolic link") {
            output = dir.filePath("y.kvs");
            QVERIFY(QFile::link(input, output));
        } else if (name == "a hard link") {
            output = dir.filePath("y.out");
            // A hard link: another name for the same file; ::link returns 0 on success.
            QCOMPARE(
                ::link(QFile::encodeName(input).constData(), QFile::encodeName(output).constData()),
                0);
        }
        // The output's kind is noted so the check after the run shows nothing replaced it.
        const QString kind = NodeKind(output);
        command.replaceInStrings(QStringLiteral("%I"), input);
        // The output path is appended last: after --output for recover, after the format option
        // for export.
        const Result r = Run(command << output);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QString());
        // Status 2 with a message that names the command, the output, what it clashes with and the
        // input.
        QCOMPARE(r.err,
                 QStringLiteral("kv480ctl %1: a saída %2 é o mesmo arquivo que %3 %4; escolha "
                                "outra saída\nUse 'kv480ctl %1 --help' para ver as opções.\n")
                     .arg(command.front(), output, read, input));
        QCOMPARE(FileBytes(input), before);
        QCOMPARE(NodeKind(output), kind);
    }

    // A recovery onto a file that exists asks for --force, as a command-line tool does, and
    // says that it replaced it; a link leading nowhere counts as something there.
    void recoverOntoAnExistingFileNeedsForce_data() {
        QTest::addColumn<QString>("there");
        QTest::newRow("a sample log") << "file";
        QTest::newRow("a link leading nowhere") << "dangling";
    }
    void recoverOntoAnExistingFileNeedsForce() {
        QFETCH(QString, there);
        QTemporaryDir dir;
        const QString journal = dir.filePath(QStringLiteral("x.kvj"));
        MakeJournal(journal, {{20.0, 900}, {21.0, 901}, {22.0, 902}}, JournalState::Open);
        const QByteArray journalBytes = FileBytes(journal);
        const QString output = dir.filePath(QStringLiteral("antigo.kvs"));
        const QString target = dir.filePath(QStringLiteral("alvo.kvs"));
        // Either a sample log already there or a link whose target does not exist.
        if (there == "file")
            MakeLog(output, StandardHeader(), SomeSamples);
        else
            QVERIFY(QFile::link(target, output));
        const QByteArray before = FileBytes(output);

        const Result refused = Run({"recover", journal, "--output", output});
        QCOMPARE(refused.status, 2);
        QCOMPARE(refused.out, QString());
        QCOMPARE(refused.err,
                 QStringLiteral("kv480ctl recover: o arquivo %1 já existe; use --force para "
                                "substituí-lo\nUse 'kv480ctl recover --help' para ver as "
                                "opções.\n")
                     .arg(output));
        QCOMPARE(FileBytes(output), before);
        // The refusal did not create anything through the dangling link.
        QCOMPARE(NodeKind(target), QStringLiteral("missing"));

        // With --force the file is replaced, and standard error says so.
        const Result forced = Run({"recover", journal, "--output", output, "--force"});
        QCOMPARE(forced.status, 0);
        QCOMPARE(forced.out,
                 QStringLiteral("Arquivo %1 salvo com sucesso.\n0000003 amostras recuperadas.\n")
                     .arg(output));
        QCOMPARE(forced.err,
                 QStringLiteral("O arquivo %1, que já existia, foi substituído.\n").arg(output));
        QCOMPARE(LoadSampleLog(output, SampleCapacity).log.SampleCount, 3u);
        // The journal is still unchanged after the forced recovery.
        QCOMPARE(FileBytes(journal), journalBytes);
    }

    void workbookExportHoldsTheTerminalsCells_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C.UTF-8";
        // The operators' own setting, whose decimal comma the C library follows.
        QTest::newRow("pt_BR") << "pt_BR.UTF-8";
    }
    void workbookExportHoldsTheTerminalsCells() {
        QFETCH(QString, locale);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        MakeLog(log, StandardHeader(), SomeSamples);
        const QString ours = dir.filePath(QStringLiteral("kv480ctl.xlsx"));
        const Result r = Run({"export", log, "--xlsx", ours}, locale);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, QStringLiteral("Planilha de amostras criada em %1\n").arg(ours));

        const QString theirs = dir.filePath(QStringLiteral("terminal.xlsx"));
        LoadedTerminal terminal(log);
        terminal.Export(TExportForm::Workbook, theirs);
        // Workbooks are compared by cell types and values as openpyxl reads them.
        const QByteArray cells = WorkbookCells(ours);
        QCOMPARE(cells, WorkbookCells(theirs));
        // The first sample's row: the number as an int, the date as a datetime at midnight, the
        // time as its own time cell and the temperature 25.25 as a float.
        QVERIFY2(cells.contains("[\"int\", \"1\"], [\"datetime\", \"2024-03-05 00:00:00\"], "
                                "[\"time\", \"14:25:00\"], [\"float\", \"25.25\"]"),
                 cells.constData());
        // 123.456 keeps its three decimals as a float.
        QVERIFY2(cells.contains("[\"float\", \"123.456\"]"), cells.constData());

        // As in the terminal, an existing workbook gets one more sheet.
        QCOMPARE(Run({"export", log, "--xlsx", ours}, locale).status, 0);
        terminal.Export(TExportForm::Workbook, theirs);
        const QByteArray twice = WorkbookCells(ours);
        QCOMPARE(twice, WorkbookCells(theirs));
        QCOMPARE(QJsonDocument::fromJson(twice).array().size(), 2);
    }

    void chartPictureIsDrawnWithoutADisplay_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("samples");
        QTest::addColumn<QSize>("size");
        QTest::newRow("default size") << QStringList{} << 6 << QSize(1000, 500);
        QTest::newRow("size asked for")
            << QStringList{"--width", "640", "--height", "320"} << 6 << QSize(640, 320);
        QTest::newRow("empty log") << QStringList{} << 0 << QSize(1000, 500);
    }
    void chartPictureIsDrawnWithoutADisplay() {
        QFETCH(QStringList, options);
        QFETCH(int, samples);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        // The first `samples` entries of SomeSamples; 0 gives an empty log.
        MakeLog(log, StandardHeader(), SomeSamples.mid(0, samples));
        const QString png = dir.filePath(QStringLiteral("grafico.png"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display variables and no platform set, the chart must be drawn without a
        // display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        Ctl ctl;
        ctl.Start(QStringList{"export", log, "--png", png} + options, QStringLiteral("C.UTF-8"),
                  env);
        const Result r = ctl.Finish();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, QStringLiteral("Arquivo %1 salvo com sucesso.\n").arg(png));
        // The file must begin with the PNG signature.
        QVERIFY(FileBytes(png).startsWith("\x89PNG"));
        const QImage image(png);
        QCOMPARE(image.size(), size);
        // Counts strongly red pixels: red above 200 with green and blue below 60.
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        }
        // The curve is drawn in the terminal's red; an empty log has no curve.
        QCOMPARE(red > 100, samples > 0);
    }

    void portsListsTheSystemsSerialPorts() {
        const Result json = Run({"ports", "--json"});
        QCOMPARE(json.status, 0);
        QCOMPARE(json.err, QString());
        const QJsonArray listed = JsonOf(json).value("ports").toArray();
        // The system's serial ports as the program's port list reads them, in the same order.
        const QList<PortInfo> ports = AvailablePorts();
        QCOMPARE(listed.size(), ports.size());
        QStringList text;
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const QJsonObject p = listed[i].toObject();
            QCOMPARE(p.value("name").toString(), ports[i].name);
            QCOMPARE(p.value("description").toString(), ports[i].description);
            // Text form: the name alone when there is no description, otherwise "name -
            // description".
            text << (ports[i].description.isEmpty() ? ports[i].name
                                                    : ports[i].name + " - " + ports[i].description);
        }
        const Result plain = Run({"ports"});
        QCOMPARE(plain.status, 0);
        // With no ports the plain listing is a single message line.
        QCOMPARE(Lines(plain.out),
                 ports.isEmpty() ? QStringList{"Nenhuma porta serial encontrada."} : text);
    }
};

QTEST_MAIN(CtlE2ETest)
#include "CtlE2ETest.moc"
