/*
 * Implements the info, export and recover commands, which work on sample logs (.kvs) and sample
 * journals (.kvj). Each Run function checks its options through Arguments and loads the file into
 * a TerminalState with LoadLog or LoadJournal; loader errors become a Failure with ExitBadFile. It
 * then prints, exports or saves. Output paths are compared with the input by device and inode
 * before anything is loaded or written. FileCommands puts the three handlers, with their help
 * texts and option tables, into the command list.
 */
#include <sys/stat.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonValue>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "files/CsvExport.h"
#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "files/WorkbookExport.h"
#include "sampling/Clock.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"
#include "tools/ChartPicture.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"

namespace kv480::ctl {

namespace {

// The JSON mode prints statistics as null when the file has no samples; RunInfo does this through
// Finite and TextOrNull.
const char* const InfoHelp =
    "Uso: kv480ctl info ARQUIVO [--json]\n"
    "\n"
    "Mostra o cabeçalho de um log de amostras (.kvs) ou de um diário de amostras (.kvj), o\n"
    "número de amostras e a temperatura mínima, média e máxima de todas as amostras do\n"
    "arquivo, com o instante da primeira amostra que chegou a cada extremo. De um diário,\n"
    "diz também quando começou, seu estado, se o cabeçalho está danificado, quantos registros\n"
    "danificados foram pulados e quantos bytes do final danificado ficam de fora.\n"
    "\n"
    "  --json    um objeto JSON numa linha (sem amostras, as estatísticas são null)\n"
    "  --help    mostra esta ajuda";

const char* const ExportHelp =
    "Uso: kv480ctl export ARQUIVO.kvs (--csv SAÍDA | --xlsx SAÍDA | --png SAÍDA)\n"
    "                     [--decimal , | .] [--width PIXELS] [--height PIXELS]\n"
    "\n"
    "Exporta um log de amostras como o terminal: o arquivo CSV e a planilha saem iguais aos\n"
    "da exportação do terminal. Uma planilha que já existe ganha mais uma folha; outro\n"
    "arquivo que já existe é substituído. A saída nunca pode ser o próprio ARQUIVO.kvs.\n"
    "\n"
    "  --csv SAÍDA        arquivo CSV (Latin-1, campos terminados por ';')\n"
    "  --xlsx SAÍDA       planilha Excel\n"
    "  --png SAÍDA        o gráfico das temperaturas como imagem PNG\n"
    "  --decimal , | .    separador decimal do CSV (padrão: o do sistema)\n"
    "  --width PIXELS     largura da imagem (padrão 1000)\n"
    "  --height PIXELS    altura da imagem (padrão 500)\n"
    "  --help             mostra esta ajuda";

const char* const RecoverHelp =
    "Uso: kv480ctl recover DIÁRIO.kvj --output ARQUIVO.kvs [--force]\n"
    "\n"
    "Grava as amostras de um diário de amostras num log de amostras (.kvs): o diário que o\n"
    "terminal mantém na pasta log, ou o que 'kv480ctl log' mantém ao lado da saída. Vale\n"
    "para qualquer diário, limpo ou não: todo registro inteiro que confere com seu valor de\n"
    "verificação fica, com a última configuração; um final cortado (o programa morto, a\n"
    "energia que faltou) e registros danificados ficam de fora, e a saída de erro diz\n"
    "quantos. Um cabeçalho danificado não impede a recuperação. O diário não muda: uma\n"
    "saída que é o próprio diário (o mesmo arquivo, com qualquer nome) é recusada, e um\n"
    "arquivo que já existe só é substituído com --force.\n"
    "\n"
    "  --output ARQUIVO   o log de amostras a gravar\n"
    "  --force            substitui o ARQUIVO se ele já existir\n"
    "  --help             mostra esta ajuda";

// The same file, whatever the names: a link, a hard link, another spelling of the path.
bool SameFile(const QString& a, const QString& b) {
    // stat follows links, so a symbolic link to the input counts as the same file. If either path
    // cannot be stat'ed, for instance an output that does not exist yet, the result is false.
    struct stat sa {};
    struct stat sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Writing the output would replace the file the command reads.
// `input` is told as `inputName` ("o diário", "a entrada").
void RefuseOutputThatIsTheInput(const Arguments& a, const QString& input, const QString& output,
                                const QString& inputName) {
    // Both commands that write call this before loading anything, so a refused run never reads the
    // input.
    if (SameFile(input, output)) {
        a.Fail(QStringLiteral("a saída %1 é o mesmo arquivo que %2 %3; escolha outra saída")
                   .arg(output, inputName, input));
    }
}

// Something is at the path: a file, or a link even when it leads nowhere.
bool SomethingAt(const QString& path) {
    // lstat does not follow the link, so a dangling link at the output path still counts as
    // existing and needs --force in RecoverRun's check.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Used for --width and --height when they are not given.
constexpr int DefaultPictureWidth = 1000;
constexpr int DefaultPictureHeight = 500;

// What a journal tells beside its samples.
struct JournalFacts {
    JournalState state = JournalState::Open;
    QDateTime created;
    JournalHeader header = JournalHeader::Intact;
    bool configFromHeader = false;
    quint32 skippedRecords = 0;
    qint64 droppedBytes = 0;
    QStringList warnings;
};

// The capacity is the file's sample count, with a floor of 1: a log of 250 samples gets capacity
// 250, and an empty one gets 1.
std::unique_ptr<TerminalState> StateOf(const SampleLog& log) {
    auto state = std::make_unique<TerminalState>(std::max<quint32>(log.SampleCount, 1));
    ApplySampleLog(log, *state);
    return state;
}

// Reads a journal with all its whole records.
std::unique_ptr<TerminalState> LoadJournal(const QString& path, JournalFacts& facts) {
    // A thrown Error and a non-Ok status both end in a Failure with ExitBadFile and the "Erro: "
    // prefix.
    JournalRead read;
    try {
        read = LoadSampleJournal(path, SampleCapacity);
    } catch (const Error& e) {
        throw Failure{ExitBadFile, QStringLiteral("Erro: ") + e.Message()};
    }
    if (read.status != JournalRead::Ok)
        throw Failure{ExitBadFile, QStringLiteral("Erro: ") + read.message};
    // The braces fill JournalFacts in its field order: state, created, header, configFromHeader,
    // skippedRecords, droppedBytes, warnings.
    facts = {read.state,          read.created,      read.header,    read.configFromHeader,
             read.skippedRecords, read.droppedBytes, read.Warnings()};
    return StateOf(read.log);
}

// Reads a sample log with the terminal loader's checks and messages, or a journal.
std::unique_ptr<TerminalState> LoadLog(const QString& path,
                                       std::optional<JournalFacts>* journal = nullptr) {
    // A journal is recognised before anything is read as a sample log; its facts reach the caller
    // only when a pointer was passed, as RunInfo does and RunExport does not.
    if (IsSampleJournal(path)) {
        JournalFacts facts;
        auto state = LoadJournal(path, facts);
        if (journal)
            *journal = facts;
        return state;
    }
    SampleLogRead read;
    try {
        read = LoadSampleLog(path, SampleCapacity);
    } catch (const Error& e) {
        throw Failure{ExitBadFile, QStringLiteral("Erro: ") + e.Message()};
    }
    // The invalid-type message is shown as it is, while every other failed status gets the "Erro:
    // " prefix.
    if (read.status == SampleLogRead::InvalidType)
        throw Failure{ExitBadFile, read.message};
    if (read.status != SampleLogRead::Ok)
        throw Failure{ExitBadFile, QStringLiteral("Erro: ") + read.message};
    return StateOf(read.log);
}

// Any state other than Clean or Seen, Open included, gives "open"; the two functions below use the
// same fallback, to "aberto" text and to "intact".
const char* JournalStateKey(JournalState state) {
    switch (state) {
        case JournalState::Clean:
            return "clean";
        case JournalState::Seen:
            return "seen";
        default:
            return "open";
    }
}

QString JournalStateText(JournalState state) {
    switch (state) {
        case JournalState::Clean:
            return QStringLiteral("limpo (as amostras foram salvas ou descartadas)");
        case JournalState::Seen:
            return QStringLiteral("visto (a recuperação foi recusada no terminal)");
        default:
            return QStringLiteral("aberto (as amostras não foram salvas)");
    }
}

const char* JournalHeaderKey(JournalHeader header) {
    switch (header) {
        case JournalHeader::Repaired:
            return "repaired";
        case JournalHeader::Damaged:
            return "damaged";
        default:
            return "intact";
    }
}

// Date and time joined by one space; used for the journal's creation time in both output modes.
QString WhenText(const QDateTime& when) {
    return DateText(when) + QLatin1Char(' ') + TimeText(when);
}

// The statistics of the whole file: the terminal's own fold over every sample, started
// from the extremes no temperature can miss instead of its start values.
void FoldStatistics(TerminalState& s) {
    s.MinTemperature = std::numeric_limits<double>::infinity();
    s.MaxTemperature = -std::numeric_limits<double>::infinity();
    s.TemperatureSum = 0.0;
    s.TemperatureCount = 0;
    s.AverageTemperature = 0.0;
    s.MinStamp.clear();
    s.MaxStamp.clear();
    for (quint32 i = 0; i < s.SampleCount; ++i)
        s.UpdateStatisticsFromSample(i);
}

// Absent when there are no samples or when the value is not finite, such as an infinity left by
// FoldStatistics.
std::optional<double> Finite(quint32 count, double value) {
    if (count == 0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// JSON null when the count is 0, otherwise the text.
QJsonValue TextOrNull(quint32 count, const QString& text) {
    return count == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

}  // namespace

// Without --decimal the system separator is used; a given value must be exactly "," or ".".
QChar DecimalOption(const Arguments& a) {
    if (!a.Has("decimal"))
        return SystemDecimalSeparator();
    const QString given = a.Value("decimal");
    if (given != QLatin1String(",") && given != QLatin1String("."))
        a.Fail(QStringLiteral("--decimal aceita ',' ou '.', não '%1'").arg(given));
    return given.front();
}

// Every sample count printed by these commands and by the log command goes through this one
// picture, so all of them read the same.
QString SampleCountText(quint32 n) {
    return Picture(double(n), "0000000", SystemDecimalSeparator());
}

int RunInfo(const Arguments& a) {
    if (a.Positionals().isEmpty())
        a.Fail(QStringLiteral("falta o arquivo de amostras"));
    std::optional<JournalFacts> journal;
    const std::unique_ptr<TerminalState> state = LoadLog(a.Positionals().front(), &journal);
    TerminalState& s = *state;
    // The statistics are recomputed over the whole file, replacing whatever the loaded state held.
    FoldStatistics(s);
    const quint32 n = s.SampleCount;
    const std::optional<double> min = Finite(n, s.MinTemperature);
    const std::optional<double> avg = Finite(n, s.AverageTemperature);
    const std::optional<double> max = Finite(n, s.MaxTemperature);

    if (a.Has("json")) {
        JsonLine line;
        line.Add("sensor_type", s.SensorType)
            .Add("zero", s.RangeZero)
            .Add("span", s.RangeSpan)
            .Add("output_min", qint64(s.OutputMinCount))
            .Add("output_max", qint64(s.OutputMaxCount))
            .Add("output_type", s.OutputType)
            .Add("output_reversed", s.OutputReversed)
            .Add("count", qint64(n))
            .Add("min_c", OrNull(min))
            .Add("avg_c", OrNull(avg))
            .Add("max_c", OrNull(max))
            .Add("min_stamp", TextOrNull(min ? n : 0, s.MinStamp))
            .Add("max_stamp", TextOrNull(max ? n : 0, s.MaxStamp));
        // The journal fields appear only when the file was a journal, so a plain log's JSON line
        // has none of them.
        if (journal) {
            line.Add("journal_created", WhenText(journal->created))
                .Add("journal_state", QLatin1String(JournalStateKey(journal->state)))
                .Add("journal_dropped_bytes", journal->droppedBytes)
                .Add("journal_skipped_records", qint64(journal->skippedRecords))
                .Add("journal_header", QLatin1String(JournalHeaderKey(journal->header)))
                .Add("journal_config_from_header", journal->configFromHeader);
        }
        PrintOut(line.Text());
        return ExitDone;
    }
    const QChar separator = SystemDecimalSeparator();
    // Renders an absent statistic as "sem amostras" instead of a number.
    auto degrees = [&](const std::optional<double>& t) {
        return t ? Picture(*t, 4, 1, separator) + QStringLiteral(" °C")
                 : QStringLiteral("sem amostras");
    };
    PrintOut(QStringLiteral("Sensor: ") + SensorText(s.SensorType));
    // " (invertido)" is appended when OutputReversed is nonzero.
    PrintOut(QStringLiteral("Sinal de Saída: ") + OutputTypeText(s.OutputType) +
             (s.OutputReversed != 0 ? QStringLiteral(" (invertido)") : QString()));
    PrintOut(QStringLiteral("Intervalo de operação: ") + Picture(s.RangeZero, 4, 0, separator) +
             QStringLiteral(" °C ~ ") + Picture(s.RangeSpan, 4, 0, separator) +
             QStringLiteral(" °C"));
    PrintOut(QStringLiteral("Calibração da saída: mínima %1, máxima %2")
                 .arg(s.OutputMinCount)
                 .arg(s.OutputMaxCount));
    PrintOut(QStringLiteral("Amostras: ") + SampleCountText(n));
    PrintOut(QStringLiteral("Mínima: ") + degrees(min) +
             (min ? QStringLiteral(" em ") + s.MinStamp : QString()));
    PrintOut(QStringLiteral("Média: ") + degrees(avg));
    PrintOut(QStringLiteral("Máxima: ") + degrees(max) +
             (max ? QStringLiteral(" em ") + s.MaxStamp : QString()));
    if (journal) {
        PrintOut(QStringLiteral("Diário de amostras de %1, %2")
                     .arg(WhenText(journal->created), JournalStateText(journal->state)));
        // An intact header prints nothing. A damaged one says whether its configuration came from
        // the header copy or from the last configuration record.
        if (journal->header == JournalHeader::Repaired)
            PrintOut(QStringLiteral("Cabeçalho: um byte danificado, corrigido"));
        if (journal->header == JournalHeader::Damaged) {
            PrintOut(journal->configFromHeader
                         ? QStringLiteral("Cabeçalho danificado: configuração da cópia do "
                                          "cabeçalho, que pode estar errada")
                         : QStringLiteral("Cabeçalho danificado: configuração do último registro "
                                          "de configuração"));
        }
        // The skipped and dropped counts are printed only when they are above zero.
        if (journal->skippedRecords > 0) {
            PrintOut(QStringLiteral("Registros danificados no meio, pulados: %1")
                         .arg(journal->skippedRecords));
        }
        if (journal->droppedBytes > 0) {
            PrintOut(QStringLiteral("Final danificado ou incompleto, deixado de fora: %1 bytes")
                         .arg(journal->droppedBytes));
        }
    }
    return ExitDone;
}

// The order matters: first the same-file refusal, then the existing-file check, and only then is
// the journal loaded. A refused run reads nothing and writes nothing.
int RunRecover(const Arguments& a) {
    if (a.Positionals().isEmpty())
        a.Fail(QStringLiteral("falta o diário de amostras"));
    const QString output = a.Required("output");
    const QString path = a.Positionals().front();
    RefuseOutputThatIsTheInput(a, path, output, QStringLiteral("o diário"));
    const bool replacing = SomethingAt(output);
    if (replacing && !a.Has("force"))
        a.Fail(QStringLiteral("o arquivo %1 já existe; use --force para substituí-lo").arg(output));
    JournalFacts facts;
    const std::unique_ptr<TerminalState> state = LoadJournal(path, facts);
    try {
        // A save error becomes ExitFailed, not ExitBadFile, because the journal itself was read
        // without trouble.
        SaveSampleLog(output, *state);
    } catch (const Error& e) {
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message()};
    }
    // The replacement notice and the journal's warnings go to standard error after a successful
    // save; the success lines go to standard output.
    if (replacing)
        PrintErr(QStringLiteral("O arquivo %1, que já existia, foi substituído.").arg(output));
    for (const QString& line : facts.warnings)
        PrintErr(line);
    PrintOut(QStringLiteral("Arquivo ") + output + QStringLiteral(" salvo com sucesso."));
    PrintOut(SampleCountText(state->SampleCount) + QStringLiteral(" amostras recuperadas."));
    return ExitDone;
}

int RunExport(const Arguments& a) {
    if (a.Positionals().isEmpty())
        a.Fail(QStringLiteral("falta o arquivo de amostras"));
    // Exactly one format must be chosen; --csv with --png counts 2 and fails, and no format counts
    // 0 and fails.
    const int formats = int(a.Has("csv")) + int(a.Has("xlsx")) + int(a.Has("png"));
    if (formats != 1)
        a.Fail(QStringLiteral("escolha um formato: --csv, --xlsx ou --png"));
    const QChar separator = DecimalOption(a);
    // Width and height are read and range-checked between 100 and 10000 whatever the format, so a
    // bad --width fails even for CSV.
    const int width = a.Integer("width", DefaultPictureWidth, 100, 10000);
    const int height = a.Integer("height", DefaultPictureHeight, 100, 10000);
    const char* option = a.Has("csv") ? "csv" : a.Has("xlsx") ? "xlsx" : "png";
    const QString out = a.Required(option);
    // qobject_cast gives null when the application is only a QCoreApplication. Drawing the chart
    // needs the GUI application, and this is checked before any loading.
    if (QLatin1String(option) == QLatin1String("png") &&
        !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        throw Failure{ExitFailed, QStringLiteral("Erro: A imagem do gráfico precisa de uma "
                                                 "aplicação gráfica.")};
    }
    RefuseOutputThatIsTheInput(a, a.Positionals().front(), out, QStringLiteral("a entrada"));
    const std::unique_ptr<TerminalState> state = LoadLog(a.Positionals().front());
    const TerminalState& s = *state;

    try {
        if (a.Has("csv")) {
            // The separator is narrowed to its low byte; "," and "." are ASCII, so nothing is
            // lost.
            ExportSamplesCsv(out, s, char(separator.unicode() & 0xFF));
            PrintOut(QStringLiteral("Arquivo ") + out + QStringLiteral(" salvo com sucesso."));
            PrintOut(SampleCountText(s.SampleCount) + QStringLiteral(" amostras salvas."));
        } else if (a.Has("xlsx")) {
            ExportSamplesWorkbook(out, s);
            PrintOut(QStringLiteral("Planilha de amostras criada em ") + out);
        } else {
            SaveChartPicture(out, s, width, height);
            PrintOut(QStringLiteral("Arquivo ") + out + QStringLiteral(" salvo com sucesso."));
        }
    } catch (const Error& e) {
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message()};
    }
    return ExitDone;
}

// In each option table, the flag beside an option is true exactly for the options whose help shows
// a value, such as --csv SAÍDA, and false for plain switches such as --json and --force.
QList<Command> FileCommands() {
    return {
        {"info",
         "cabeçalho, número de amostras e estatísticas de um log",
         InfoHelp,
         {{"json", false}},
         1,
         RunInfo},
        {"export",
         "exporta um log como CSV, planilha ou imagem do gráfico",
         ExportHelp,
         {{"csv", true},
          {"xlsx", true},
          {"png", true},
          {"decimal", true},
          {"width", true},
          {"height", true}},
         1,
         RunExport},
        {"recover",
         "recupera as amostras de um diário (.kvj) num log de amostras",
         RecoverHelp,
         {{"output", true}, {"force", false}},
         1,
         RunRecover},
    };
}

}  // namespace kv480::ctl
