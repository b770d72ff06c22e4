/*
 * Drives the main form's sample-log menu commands end to end through a fixture that supplies a
 * scripted prompter, a fixed clock and a temporary folder. `FillStore` puts three samples into the
 * terminal state. `OtherFile` builds a two-sample log with `SaveSampleLog` and returns its bytes.
 * The tests queue file names and answers on the prompter and then click a menu handler. They check
 * the dialogs it opened, the boxes it showed, the console rows it added, the files it wrote and
 * the state it left. The last test exercises `LongTask`, which shows a modal progress dialog only
 * once work has run past half a second.
 */
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <cmath>

#include "files/SampleLogFile.h"
#include "support/Fakes.h"
#include "ui/LongTask.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Three samples in the terminal, as timed sampling would leave them.
void FillStore(TerminalState& s) {
    // Settings that a saved file carries in its header, chosen so a load from `OtherFile` visibly
    // replaces every one of them.
    s.SensorType = 1;
    s.RangeZero = 0;
    s.RangeSpan = 600;
    s.OutputMinCount = 800;
    s.OutputMaxCount = 4000;
    s.OutputType = 0;
    const double temperatures[] = {21.5, 22.0, 22.5};
    for (quint32 i = 0; i < 3; ++i) {
        // Samples go straight into the store with no chart points, which is why a refused load
        // later still finds the chart empty.
        s.Store.SampleTemperatures()[i] = temperatures[i];
        s.Store.SampleOutputs()[i] = 1000.0 + i;
        // The stamp is set from a date-time and reads back as text in the form `14:00:00
        // 05/03/2024`.
        s.Store.SetSampleStamp(i, QDateTime(QDate(2024, 3, 5), QTime(14, 0, int(i))));
    }
    s.SampleCount = 3;
    // Marked unsaved, so any load over these samples first asks whether to save them.
    s.SamplesUnsaved = true;
}

// A file of two samples with settings of its own and a non-zero reversal byte.
QByteArray OtherFile() {
    // The argument to `TerminalState` is used the same way as the fixture's capacity argument, but
    // it is not checked here.
    TerminalState s(4);
    s.SensorType = 3;
    s.RangeZero = -100;
    s.RangeSpan = 200;
    s.OutputMinCount = 819;
    s.OutputMaxCount = 4095;
    s.OutputType = 1;
    // The value 5 is not 0 or 1, so a byte-for-byte round trip shows the byte is stored as read
    // and not reduced to a boolean.
    s.OutputReversed = 5;
    s.Store.SampleTemperatures()[0] = -12.5;
    s.Store.SampleTemperatures()[1] = 150.25;
    s.Store.SampleOutputs()[0] = 10.0;
    s.Store.SampleOutputs()[1] = 4000.0;
    s.Store.SetSampleStamp(0, QStringLiteral("08:00:00 01/01/2025"));
    s.Store.SetSampleStamp(1, QStringLiteral("08:00:01 01/01/2025"));
    s.SampleCount = 2;
    // The temporary folder is removed when the function returns, so the file's bytes are read back
    // before that happens.
    QTemporaryDir dir;
    SaveSampleLog(dir.filePath("x.kvs"), s);
    return FileBytes(dir.filePath("x.kvs"));
}

// What is said after row `from` of the console.
QStringList RowsFrom(TMainForm& form, qsizetype from) {
    // Rows before `from` were already on the console when the test began, so only the rows the
    // action added are compared.
    return ConsoleRows(form).mid(from);
}

QString Line(const QString& text) {
    // The fixture clock stands at 05/03/2024 14:25:01, and each console row is prefixed with that
    // moment.
    return QStringLiteral("05/03/2024 - 14:25:01: ") + text;
}

}  // namespace

class SampleLogFlowTest : public QObject {
    Q_OBJECT
private slots:
    void saveAsksForAFileWritesItAndConfirms() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        const qsizetype rows = form.Console().RowCount();
        const QString path = f.dir.filePath("amostras.kvs");
        // The prompter hands queued file names to file dialogs in order. An empty queue acts as a
        // cancelled dialog.
        f.prompter.fileNames.push_back(path);
        form.Salvarlog1Click();

        QCOMPARE(f.prompter.fileDialogs.size(), 1);
        const Prompter::FileDialog& d = f.prompter.fileDialogs[0];
        QCOMPARE(d.title, QStringLiteral("Salvar log de amostras"));
        QCOMPARE(d.filter, QStringLiteral("log (*.kvs)"));
        QCOMPARE(d.defaultSuffix, QStringLiteral("kvs"));
        // The default name is built from the clock as ddMMyyyy_hhmmss, so 05/03/2024 14:25:01
        // gives `samples_05032024_142501`.
        QCOMPARE(d.initialName, QStringLiteral("samples_05032024_142501"));
        QVERIFY(d.confirmOverwrite);

        // The file length depends only on the sample count. `SampleLogSize(3)` is 16 header bytes
        // plus 35 bytes for each of the three samples.
        QCOMPARE(FileBytes(path).size(), SampleLogSize(3));
        // Only the 16-byte header is pinned exactly. The sample bytes are covered by the
        // round-trip check in the load test.
        QCOMPARE(FileBytes(path).left(16),
                 QByteArray::fromHex("41 01 00 00 58 02 20 03 a0 0f 00 00 03 00 00 00"));
        QVERIFY(!form.State().SamplesUnsaved);
        QCOMPARE(RowsFrom(form, rows), QStringList({Line("Arquivo " + path + " salvo com sucesso."),
                                                    Line("0000003 amostras salvas.")}));
        // A successful save writes two black rows, one for the file and one for the count, with
        // the count zero-padded to seven digits.
        QCOMPARE(form.Console().RowColour(rows), clBlack);
        QCOMPARE(form.Console().RowColour(rows + 1), clBlack);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, QStringLiteral("Amostras salvas com sucesso."));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        // A plain confirmation box: buttons 0 and icon 64, in the prompter's numbering.
        QCOMPARE(f.prompter.messages[0].buttons, 0);
        QCOMPARE(f.prompter.messages[0].icon, 64);
    }

    void theDefaultNameFollowsTheClockOfEachSaveAndCancelDoesNothing() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        const qsizetype rows = form.Console().RowCount();
        // No file name is queued, so both dialogs are cancelled, yet each call still builds a
        // fresh default name from the clock.
        form.SaveData();
        // The clock moves between the two saves, so the second dialog must show 10/12/2025
        // 09:03:07 and not a cached name.
        f.clock.Set(QDateTime(QDate(2025, 12, 10), QTime(9, 3, 7)));
        form.SaveData();
        QCOMPARE(f.prompter.fileDialogs.size(), 2);
        QCOMPARE(f.prompter.fileDialogs[0].initialName, QStringLiteral("samples_05032024_142501"));
        QCOMPARE(f.prompter.fileDialogs[1].initialName, QStringLiteral("samples_10122025_090307"));
        // A cancelled save leaves the flag, the console, the message list and the folder
        // untouched.
        QVERIFY(form.State().SamplesUnsaved);
        QCOMPARE(form.Console().RowCount(), rows);
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(QDir(f.dir.path()).entryList({"*.kvs"}, QDir::Files).isEmpty());
    }

    void aFailedSaveKeepsTheFileAndTheFlagAndGoesThroughTheGuard_data() {
        // Each row names a path relative to the fixture folder. The reason text may hold `%1`,
        // which stands for that folder in native separators.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "nada/amostras.kvs"
                                        << "a pasta %1/nada não existe";
        // `log` is a directory, presumably created by the fixture, since the expected reason says
        // the path is a folder.
        QTest::newRow("a folder") << "log"
                                  << "o caminho é uma pasta";
        // The test writes `notas.txt` as a file, so a path beneath it cannot be created.
        QTest::newRow("under a file") << "notas.txt/amostras.kvs"
                                      << "%1/notas.txt é um arquivo, não uma pasta";
    }

    void aFailedSaveKeepsTheFileAndTheFlagAndGoesThroughTheGuard() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        // The file's contents are compared again at the end to show a failed save did not
        // overwrite or truncate it.
        WriteFileBytes(f.dir.filePath("notas.txt"), "notes");
        const qsizetype rows = form.Console().RowCount();
        const QString path = f.dir.filePath(name);
        f.prompter.fileNames.push_back(path);
        form.Salvarlog1Click();
        // The expected text puts the native-separator path first and then the row's reason, with
        // the fixture folder substituted only when the reason refers to it.
        const QString expected =
            QStringLiteral("Erro: Não foi possível criar o arquivo %1: %2.")
                .arg(QDir::toNativeSeparators(path),
                     reason.contains("%1") ? reason.arg(QDir::toNativeSeparators(f.dir.path()))
                                           : reason);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, expected);
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        // The same error text goes into a box and into a single red console row.
        QCOMPARE(RowsFrom(form, rows), QStringList{Line(expected)});
        QCOMPARE(form.Console().RowColour(rows), clRed);
        // A failed save leaves the samples marked unsaved.
        QVERIFY(form.State().SamplesUnsaved);
        QCOMPARE(FileBytes(f.dir.filePath("notas.txt")), QByteArray("notes"));
    }

    void loadReplacesTheStoreAndConfirms() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        // Marked saved so that no question comes before the open dialog and exactly one message,
        // the confirmation, is shown.
        form.State().SamplesUnsaved = false;
        const QString path = f.dir.filePath("outro.kvs");
        WriteFileBytes(path, OtherFile());
        const qsizetype rows = form.Console().RowCount();
        f.prompter.fileNames.push_back(path);
        // The open dialog uses the same `kvs` suffix as the save dialog, but a capitalised filter
        // label.
        form.LoadLogMenuClick();

        QCOMPARE(f.prompter.fileDialogs.size(), 1);
        QCOMPARE(f.prompter.fileDialogs[0].title, QStringLiteral("Abrir log de amostras"));
        QCOMPARE(f.prompter.fileDialogs[0].filter, QStringLiteral("Log (*.kvs)"));
        QCOMPARE(f.prompter.fileDialogs[0].defaultSuffix, QStringLiteral("kvs"));

        const TerminalState& s = form.State();
        // Every header setting and the count come from the file and not from `FillStore`.
        QCOMPARE(s.SampleCount, 2u);
        QCOMPARE(s.SensorType, quint8(3));
        QCOMPARE(s.RangeZero, qint16(-100));
        QCOMPARE(s.RangeSpan, qint16(200));
        QCOMPARE(s.OutputMinCount, 819u);
        QCOMPARE(s.OutputMaxCount, 4095u);
        QCOMPARE(s.OutputType, quint8(1));
        QCOMPARE(s.OutputReversed, quint8(5));
        QCOMPARE(s.Store.SampleTemperatures()[1], 150.25);
        QCOMPARE(s.Store.SampleOutputs()[0], 10.0);
        QCOMPARE(s.Store.SampleStamp(1), QStringLiteral("08:00:01 01/01/2025"));
        // Index 2 is beyond the loaded count of 2, so it still holds `FillStore`'s 22.5. A load
        // overwrites only as many slots as the file holds.
        QCOMPARE(s.Store.SampleTemperatures()[2], 22.5);  // outside the store now
        // Freshly loaded samples count as saved.
        QVERIFY(!s.SamplesUnsaved);
        QCOMPARE(RowsFrom(form, rows),
                 QStringList({Line("Arquivo " + path + " carregado com sucesso."),
                              Line("0000002 amostras carregadas.")}));
        QCOMPARE(form.Console().RowColour(rows), clBlack);
        QCOMPARE(form.Console().RowColour(rows + 1), clBlack);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, QStringLiteral("Amostras carregadas com sucesso."));
        QCOMPARE(f.prompter.messages[0].buttons, 0);
        QCOMPARE(f.prompter.messages[0].icon, 64);

        // Saved again, the loaded samples give the same file.
        const QString again = f.dir.filePath("de-novo.kvs");
        f.prompter.fileNames.push_back(again);
        form.Salvarlog1Click();
        // Saving the loaded samples reproduces the original bytes, so every header field and
        // sample survives a load-then-save unchanged.
        QCOMPARE(FileBytes(again), FileBytes(path));
    }

    void anEmptyFileLoadsNothingAndSaysSo() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        const QString path = f.dir.filePath("vazio.kvs");
        WriteFileBytes(path,
                       QByteArray::fromHex("41 00 00 00 00 00 00 00 a0 0f 00 00 00 00 00 00"));
        const qsizetype rows = form.Console().RowCount();
        f.prompter.fileNames.push_back(path);
        // Answers No to the unsaved-samples question raised by `FillStore`'s flag, letting those
        // samples go.
        f.prompter.answers.push_back(Prompter::NoPressed);
        form.LoadLogMenuClick();
        // A zero-sample file is accepted and reported like any other load, with a count of
        // `0000000`.
        QCOMPARE(form.State().SampleCount, 0u);
        QCOMPARE(RowsFrom(form, rows),
                 QStringList({Line("Arquivo " + path + " carregado com sucesso."),
                              Line("0000000 amostras carregadas.")}));
    }

    void refusedFilesChangeNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("consoleLine");
        const QString invalid = QStringLiteral("Tipo de arquivo inválido.");
        // The sample count sits as a little-endian 32-bit value at byte offset 12 of the header,
        // and both rows overwrite it there.
        QByteArray tooMany = OtherFile();
        // 1001 is one more than the 1000 samples the message says the terminal holds.
        qToLittleEndian<quint32>(1001, tooMany.data() + 12);
        QByteArray largest = OtherFile();
        // The largest 32-bit count must be reported as a plain unsigned number and refused like
        // 1001.
        qToLittleEndian<quint32>(0xFFFFFFFF, largest.data() + 12);
        // An empty file and a wrong first byte both give the type message with icon 16 and no
        // console row. The other refusals give icon 0 and a console row.
        QTest::newRow("empty") << QByteArray() << invalid << 16 << false;
        QTest::newRow("wrong marker")
            << (QByteArray("Z") + OtherFile().mid(1)) << invalid << 16 << false;
        QTest::newRow("more than fit")
            << tooMany
            << QStringLiteral(
                   "Erro: O arquivo anuncia 1001 amostras, mais do que as 1000 que o "
                   "terminal comporta.")
            << 0 << true;
        QTest::newRow("largest count")
            << largest
            << QStringLiteral(
                   "Erro: O arquivo anuncia 4294967295 amostras, mais do que as 1000 "
                   "que o terminal comporta.")
            << 0 << true;
        // Two samples need 16 + 2 × 35 = 86 bytes, so any shorter cut gives this message with the
        // file's real size.
        auto cut = [](qsizetype size) {
            return QStringLiteral(
                       "Erro: O arquivo de amostras está incompleto: 2 amostras precisam de 86 "
                       "bytes, mas o arquivo tem %1.")
                .arg(size);
        };
        QTest::newRow("temperatures cut") << OtherFile().left(20) << cut(20) << 0 << true;
        QTest::newRow("outputs cut") << OtherFile().left(40) << cut(40) << 0 << true;
        QByteArray notANumber = OtherFile();
        // The first sample's temperature starts at offset 16, right after the header. The message
        // numbers samples from 1.
        qToLittleEndian<double>(std::nan(""), notANumber.data() + 16);
        QTest::newRow("temperature not a number")
            << notANumber
            << QStringLiteral(
                   "Erro: O arquivo de amostras está corrompido: a temperatura da amostra 1 não "
                   "é um número válido.")
            << 0 << true;
        // 80 bytes is only 6 short of 86, so even a cut inside the last sample is caught.
        QTest::newRow("cut short")
            << OtherFile().left(80)
            << QStringLiteral(
                   "Erro: O arquivo de amostras está incompleto: 2 amostras precisam "
                   "de 86 bytes, mas o arquivo tem 80.")
            << 0 << true;
        // With fewer than 16 bytes the header itself is reported as incomplete, before any count
        // check.
        QTest::newRow("header cut") << OtherFile().left(9)
                                    << QStringLiteral(
                                           "Erro: O arquivo de amostras está incompleto: o "
                                           "cabeçalho tem 9 dos 16 bytes.")
                                    << 0 << true;
    }

    void refusedFilesChangeNothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, box);
        QFETCH(int, icon);
        QFETCH(bool, consoleLine);
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        const QString path = f.dir.filePath("ruim.kvs");
        WriteFileBytes(path, bytes);
        const qsizetype rows = form.Console().RowCount();
        f.prompter.fileNames.push_back(path);
        // The unsaved samples are let go for the file, which is then refused.
        f.prompter.answers.push_back(Prompter::NoPressed);
        form.LoadLogMenuClick();

        // Two messages: the unsaved question, then the refusal box.
        QCOMPARE(f.prompter.messages.size(), 2);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
        QCOMPARE(f.prompter.messages[1].text, box);
        QCOMPARE(f.prompter.messages[1].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[1].buttons, 0);
        QCOMPARE(f.prompter.messages[1].icon, icon);
        // The refusal goes to the console only for rows that set `consoleLine`.
        QCOMPARE(RowsFrom(form, rows), consoleLine ? QStringList{Line(box)} : QStringList{});
        const TerminalState& s = form.State();
        QCOMPARE(s.SampleCount, 3u);
        // Nothing replaced them: they are still unsaved, and still asked about.
        QVERIFY(s.SamplesUnsaved);
        // No chart points were drawn, so a refused file reaches neither the chart nor the state.
        QCOMPARE(form.Chart().PointCount(), 0);
        QCOMPARE(s.SensorType, quint8(1));
        QCOMPARE(s.RangeSpan, qint16(600));
        QCOMPARE(s.OutputMaxCount, 4000u);
        QCOMPARE(s.OutputType, quint8(0));
        // The settings and samples below are exactly `FillStore`'s, which shows that nothing from
        // the refused file was applied.
        QCOMPARE(s.OutputReversed, quint8(0));
        QCOMPARE(s.Store.SampleTemperatures()[0], 21.5);
        QCOMPARE(s.Store.SampleStamp(0), QStringLiteral("14:00:00 05/03/2024"));
    }

    void pathsThatCannotBeReadAreToldThroughTheGuard() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        // Marked saved so that no question is asked and both messages are the open errors.
        form.State().SamplesUnsaved = false;
        // Two names are queued, one for each of the two clicks: a folder and then a missing file.
        f.prompter.fileNames.push_back(f.dir.path());
        f.prompter.fileNames.push_back(f.dir.filePath("sumiu.kvs"));
        form.LoadLogMenuClick();
        form.LoadLogMenuClick();
        QCOMPARE(f.prompter.messages.size(), 2);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Erro: Não foi possível abrir o arquivo %1: o caminho é uma pasta.")
                     .arg(QDir::toNativeSeparators(f.dir.path())));
        QCOMPARE(f.prompter.messages[1].text,
                 QStringLiteral("Erro: Não foi possível abrir o arquivo %1: o arquivo não existe.")
                     .arg(QDir::toNativeSeparators(f.dir.filePath("sumiu.kvs"))));
        // Neither failed open touched the three stored samples.
        QCOMPARE(form.State().SampleCount, 3u);
    }

    void aCancelledLoadDoesNothing() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        const qsizetype rows = form.Console().RowCount();
        // Answers No to the unsaved question, but no file name is queued, so the open dialog is
        // cancelled.
        f.prompter.answers.push_back(Prompter::NoPressed);
        form.LoadLogMenuClick();
        QCOMPARE(f.prompter.fileDialogs.size(), 1);
        QCOMPARE(form.Console().RowCount(), rows);
        // The only message is the unsaved question. A cancelled open adds no box and no console
        // row.
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(form.State().SampleCount, 3u);
        QVERIFY(form.State().SamplesUnsaved);
    }

    void loadingAfterLiveSamplesAsksAsNovoLogDoes_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saveDialog");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("Cancelar keeps the live samples")
            << int(Prompter::CancelPressed) << false << false;
        QTest::newRow("Não lets them go") << int(Prompter::NoPressed) << false << true;
        // Sim shows a save dialog before the open dialog, so the queue order must match: the save
        // name first, then the log to open.
        QTest::newRow("Sim saves them first") << int(Prompter::YesPressed) << true << true;
    }
    void loadingAfterLiveSamplesAsksAsNovoLogDoes() {
        QFETCH(int, answer);
        QFETCH(bool, saveDialog);
        QFETCH(bool, loaded);
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        const QString path = f.dir.filePath("outro.kvs");
        WriteFileBytes(path, OtherFile());
        const QString saved = f.dir.filePath("vivas.kvs");
        f.prompter.answers.push_back(answer);
        if (saveDialog)
            f.prompter.fileNames.push_back(saved);
        f.prompter.fileNames.push_back(path);
        form.LoadLogMenuClick();

        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        // The load asks with Yes/No/Cancel buttons, and Cancel stops before any open dialog is
        // shown.
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::YesNoCancelButtons));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::QuestionIcon));
        QStringList titles;
        for (const auto& d : f.prompter.fileDialogs)
            titles << d.title;
        QStringList expected;
        if (saveDialog)
            expected << QStringLiteral("Salvar log de amostras");
        if (answer != Prompter::CancelPressed)
            expected << QStringLiteral("Abrir log de amostras");
        QCOMPARE(titles, expected);
        if (saveDialog)
            QCOMPARE(FileBytes(saved).size(), 16 + 35 * 3);
        QCOMPARE(form.State().SampleCount, loaded ? 2u : 3u);
        // After a load the samples count as saved. After Cancel the live ones remain unsaved.
        QCOMPARE(form.State().SamplesUnsaved, !loaded);
        QCOMPARE(f.prompter.messages.last().text,
                 loaded ? QStringLiteral("Amostras carregadas com sucesso.")
                        : QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
    }

    void aLoadAfterLiveSamplesShowsTheFileAlone() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // 300 live samples up to 148.7 °C on the chart and in the statistics.
        TerminalState& s = form.State();
        s.OutputType = 0;
        s.OutputMaxCount = 4000;
        form.State().SensorMilli = 0;
        for (int i = 0; i < 300; ++i) {
            // Temperatures rise by 0.162 °C from 100 °C. The 300th sample is 100000 + 299 × 162 =
            // 148438 milli, which is 148.438 °C.
            s.SensorMilli = 100000 + i * 162;
            s.OutputCount = 2000;
            // Each sample is both stored and plotted, so the chart and the statistics start at
            // 300.
            form.AddCurvePoint(s.AppendSample(f.clock.Now()));
        }
        s.SamplesUnsaved = true;
        QCOMPARE(form.Chart().PointCount(), 300);
        // The maximum is the last, highest reading: 148.438.
        QCOMPARE(s.MaxTemperature, 148.438);
        // A file of three samples between 25.1 and 25.3 °C.
        TerminalState file(8);
        file.OutputMaxCount = 4000;
        const double temperatures[] = {25.1, 25.3, 25.2};
        for (quint32 i = 0; i < 3; ++i) {
            file.Store.SampleTemperatures()[i] = temperatures[i];
            file.Store.SampleOutputs()[i] = 2000.0;
            file.Store.SetSampleStamp(i, QDateTime(QDate(2025, 1, 1), QTime(8, 0, int(i))));
        }
        file.SampleCount = 3;
        const QString path = f.dir.filePath("estavel.kvs");
        SaveSampleLog(path, file);
        f.prompter.answers.push_back(Prompter::NoPressed);
        f.prompter.fileNames.push_back(path);
        form.LoadLogMenuClick();

        QCOMPARE(form.State().SampleCount, 3u);
        // The chart is rebuilt from the file alone. No live points remain, and x is the sample
        // index.
        QCOMPARE(form.Chart().PointCount(), 3);
        QCOMPARE(form.Chart().PointAt(0), QPointF(0.0, 25.1));
        QCOMPARE(form.Chart().PointAt(2), QPointF(2.0, 25.2));
        // Panels 5, 7 and 9 hold the minimum, average and maximum. The average is (25.1 + 25.3 +
        // 25.2) / 3 = 25.2.
        QCOMPARE(form.StatusPanel(3), QStringLiteral("000003"));
        QCOMPARE(form.StatusPanel(5), Decimal(QStringLiteral("025.1 °C")));
        QCOMPARE(form.StatusPanel(7), Decimal(QStringLiteral("025.2 °C")));
        QCOMPARE(form.StatusPanel(9), Decimal(QStringLiteral("025.3 °C")));
        // The minimum and maximum stamps come from samples 0 (25.1) and 1 (25.3).
        QCOMPARE(form.State().MinStamp, QStringLiteral("08:00:00 01/01/2025"));
        QCOMPARE(form.State().MaxStamp, QStringLiteral("08:00:01 01/01/2025"));
    }

    void longWorkShowsAModalProgressDialogAfterHalfASecond() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // With no `LongTask` alive, progress reports are ignored.
        form.ReportProgress(1, 2);  // no long work running: nothing happens
        {
            LongTask task(&form, QStringLiteral("KV-480 Terminal v1.0"),
                          QStringLiteral("Carregando as amostras de x.kvs..."));
            task.Progress(1, 4);
            // Within the first half second no dialog exists yet.
            QVERIFY(!task.Dialog());
            // Sleeps past the 500 ms threshold so that the next progress call creates the dialog.
            QThread::msleep(550);
            task.Progress(1, 4);
            QDialog* dialog = task.Dialog();
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("KV-480 Terminal v1.0"));
            QCOMPARE(dialog->findChild<QLabel*>("LongTaskLabel")->text(),
                     QStringLiteral("Carregando as amostras de x.kvs..."));
            auto* bar = dialog->findChild<QProgressBar*>("LongTaskProgressBar");
            // A report of 1 of 4 puts the bar at a quarter of its maximum.
            QCOMPARE(bar->value(), bar->maximum() / 4);
            // A total of 0 switches the bar to its busy mode, with a maximum of 0.
            task.Progress(0, 0);
            QCOMPARE(bar->maximum(), 0);  // busy
        }
        // Destroying the task also removes its dialog from the form.
        QVERIFY(!form.findChild<QDialog*>("LongTaskDialog"));
    }
};

QTEST_MAIN(SampleLogFlowTest)
#include "SampleLogFlowTest.moc"
