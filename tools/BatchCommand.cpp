// kv480ctl batch: a batch calibration from a batch file, headless, for automated benches.

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <vector>

#include "calibration/BatchRun.h"
#include "files/SafeFile.h"
#include "link/QtSerialLink.h"
#include "records/RecordsSettings.h"
#include "records/RecordsStore.h"
#include "sampling/Clock.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"
#include "session/TransmitterSession.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"

namespace kv480::ctl {

namespace {

using namespace kv480::records;

// Runs a headless batch calibration of several transmitters in one bath against a reference
// transmitter. ReadBatchFile validates the JSON batch file into a BatchFile, and RunBatch then
// opens the records store and builds one Station per port. Every Station feeds a shared BatchRun,
// which RunBatch steps through each test point of the as-found stage and, if asked, the as-left
// stage, pumping the Qt event loop until the run reports the point finished. Measured outputs
// arrive on standard input through InputLines and are routed by tag or port. Results go to the
// records as one batch, or to per-unit JSON files through KeepUnstored when the records refuse it.
const char* const BatchHelp =
    "Uso: kv480ctl batch ARQUIVO.json [--records ENDEREÇO] [--user NOME] [--json]\n"
    "\n"
    "Calibra um lote de transmissores num mesmo banho contra um transmissor de referência,\n"
    "sem janela, e guarda nos registros um evento e um certificado por unidade (números\n"
    "consecutivos). Cada ponto do banho é registrado para todas as unidades na mesma janela\n"
    "de tempo, quando a referência e cada unidade estão estáveis; uma unidade que não\n"
    "estabiliza, não responde ou perde a porta é marcada com o motivo e as outras seguem.\n"
    "\n"
    "O arquivo do lote (JSON):\n"
    "  {\"technician\": \"Ana\", \"reference\": \"/dev/ttyUSB9\",\n"
    "   \"units\": [{\"port\": \"/dev/ttyUSB0\", \"tag\": \"TT-101\", \"serial\": \"SN1\"}, ...],\n"
    "   \"points\": \"0; 25; 50; 75; 100\", \"input_tolerance\": 0.25,\n"
    "   \"output_tolerance\": 0.25, \"stability_window_s\": 10, \"settle_limit_s\": 600,\n"
    "   \"silence_s\": 5, \"standards\": [\"CAL-01\", \"MM-01\"], \"ambient_c\": 23,\n"
    "   \"as_left\": false}\n"
    "\n"
    "O banho não é comandado: a cada ponto o lote diz a temperatura a aplicar e espera\n"
    "a estabilidade. A saída medida de cada unidade é lida da entrada padrão, uma linha\n"
    "\"ETIQUETA VALOR\" (mA ou V) quando a unidade a pede.\n"
    "\n"
    "  --records ENDEREÇO   os registros, como em 'kv480ctl records'\n"
    "  --user NOME          quem fica na trilha de auditoria (ou a variável KV480_USER);\n"
    "                       técnico quando o arquivo não diz \"technician\"\n"
    "  --json               um objeto JSON por linha na saída padrão: o início de cada ponto,\n"
    "                       cada unidade registrada, marcada ou esperando a saída, e no fim\n"
    "                       cada unidade com o certificado e o lote com os números\n"
    "  --help               mostra esta ajuda\n"
    "\n"
    "O andamento vai para a saída de erros, cada linha com a etiqueta da unidade ou \"Lote\".\n"
    "Código de saída: 0 todas as unidades calibradas e guardadas; 1 uma unidade ficou de\n"
    "fora (marcada), ou os registros recusaram ou não puderam ser gravados; 2 uso errado ou\n"
    "valores inválidos no arquivo; 3 arquivo do lote ilegível ou que não é JSON; 4 a\n"
    "referência não respondeu; 5 a porta da referência não pôde ser aberta.";

/// What the batch file says.
struct BatchFile {
    // Trimmed. It may be empty here, and RunBatch then fills it from --user or KV480_USER.
    QString technician;
    // Port of the reference transmitter. It is required, and no unit may share it.
    QString reference;
    // Validated units, each with a non-empty port and tag and a port unique across the batch.
    QList<BatchUnit> units;
    // Test points, tolerances and ambient temperature, all kept as text for later parsing.
    SetupEntry setup;
    // Timing rules in milliseconds. Any key the file omits keeps the default that BatchRules
    // already holds.
    BatchRules rules;
    // Standard identifiers taken as given. Non-string entries become empty strings.
    QStringList standards;
    // When true, an as-left stage follows the as-found stage over the same points.
    bool asLeft = false;
};

// Returns a field as text so numbers and strings can be given alike. A JSON number is formatted
// with 15 significant digits, so 0.25 gives "0.25", and a string passes through unchanged. The
// fallback applies only when the key is absent. A present null or bool yields
// QJsonValue::toString's default instead.
QString Number(const QJsonObject& o, const char* key, const QString& fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// Converts a duration in seconds to milliseconds, where fallbackMs is already in milliseconds.
// Only JSON numbers in (0, 86400] are accepted, so 10 gives 10000 and 0.5 gives 500. A string like
// "10", zero, a negative value or more than a day throws ExitUsage. Fractions of a millisecond are
// truncated.
qint64 Seconds(const QJsonObject& o, const char* key, qint64 fallbackMs) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallbackMs;
    if (!v.isDouble() || v.toDouble() <= 0 || v.toDouble() > 24 * 3600)
        throw Failure{ExitUsage, QStringLiteral("Erro: \"%1\" precisa de um número de segundos "
                                                "maior que 0.")
                                     .arg(QLatin1String(key))};
    return qint64(v.toDouble() * 1000.0);
}

// A file that does not parse, or whose top level is not an object, fails with ExitBadFile. Every
// later content check fails with ExitUsage.
BatchFile ReadBatchFile(const QString& path) {
    const QByteArray bytes = ReadInputFile(path);
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        throw Failure{ExitBadFile,
                      QStringLiteral("Erro: O arquivo %1 não é um lote em JSON válido: %2.")
                          .arg(path, parse.error != QJsonParseError::NoError
                                         ? parse.errorString()
                                         : QStringLiteral("falta o objeto do lote"))};
    const QJsonObject o = document.object();
    const auto bad = [](const QString& text) {
        return Failure{ExitUsage, QStringLiteral("Erro: ") + text};
    };
    BatchFile b;
    b.technician = o.value(QStringLiteral("technician")).toString().trimmed();
    b.reference = o.value(QStringLiteral("reference")).toString().trimmed();
    if (b.reference.isEmpty())
        throw bad(QStringLiteral("Falta a porta do transmissor de referência (\"reference\")."));
    // Seeded with the reference port, so a unit on the reference's port is rejected as a
    // duplicate.
    QStringList ports{b.reference};
    // A missing or non-array "units" iterates nothing and is caught by the empty check below. A
    // non-object entry becomes an empty object and fails the port/tag check.
    for (const QJsonValue& v : o.value(QStringLiteral("units")).toArray()) {
        const QJsonObject u = v.toObject();
        BatchUnit unit;
        unit.port = u.value(QStringLiteral("port")).toString().trimmed();
        unit.tag = u.value(QStringLiteral("tag")).toString().trimmed();
        unit.serialNumber = u.value(QStringLiteral("serial")).toString().trimmed();
        if (unit.port.isEmpty() || unit.tag.isEmpty())
            throw bad(QStringLiteral("Cada unidade precisa de \"port\" e \"tag\"."));
        if (ports.contains(unit.port))
            throw bad(QStringLiteral("A porta %1 aparece duas vezes no lote.").arg(unit.port));
        ports.append(unit.port);
        b.units.append(unit);
    }
    if (b.units.isEmpty())
        throw bad(QStringLiteral("O lote não tem unidades (\"units\")."));
    const QJsonValue points = o.value(QStringLiteral("points"));
    // An array is joined into the same form the string accepts, so [0, 25, 50] gives "0; 25; 50".
    // A missing value, or one that is neither array nor string (such as a bare number), gets the
    // five-point default.
    if (points.isArray()) {
        QStringList list;
        for (const QJsonValue& p : points.toArray())
            list.append(p.isDouble() ? QString::number(p.toDouble(), 'g', 15) : p.toString());
        b.setup.testPoints = list.join(QStringLiteral("; "));
    } else {
        b.setup.testPoints = points.toString(QStringLiteral("0; 25; 50; 75; 100"));
    }
    b.setup.inputTolerance = Number(o, "input_tolerance", QStringLiteral("0.25"));
    b.setup.outputTolerance = Number(o, "output_tolerance", QStringLiteral("0.25"));
    // Left empty when the file gives no ambient temperature.
    b.setup.ambientTemperature = Number(o, "ambient_c", QString());
    b.rules.windowMs = Seconds(o, "stability_window_s", b.rules.windowMs);
    b.rules.settleLimitMs = Seconds(o, "settle_limit_s", b.rules.settleLimitMs);
    b.rules.silenceMs = Seconds(o, "silence_s", b.rules.silenceMs);
    for (const QJsonValue& v : o.value(QStringLiteral("standards")).toArray())
        b.standards.append(v.toString());
    // Anything other than a JSON bool counts as false.
    b.asLeft = o.value(QStringLiteral("as_left")).toBool(false);
    return b;
}

/// One transmitter on its port for the batch: its console lines go to standard error,
/// named.
struct Station {
    // The members are declared clock, link, session, so clock and link exist before session is
    // constructed with them. Reordering the declarations would break that.
    Station(const QString& port, const QString& name)
        : session(link, clock, 16, SystemDecimalSeparator()) {
        link.SetPortName(port);
        // Only red console lines are printed, prefixed with the station's name. The name is
        // captured by value because the argument does not outlive the constructor.
        QObject::connect(&session, &TransmitterSession::ConsoleLine, &session,
                         [name](const QString& text, TColor colour) {
                             if (colour == clRed)
                                 PrintErr(name + QStringLiteral(": ") + text);
                         });
    }
    SystemClock clock;
    QtSerialLink link;
    TransmitterSession session;
};

// Any stage other than AsLeftStage is reported as as-found.
QString PhaseKey(int stage) {
    return stage == CalibrationRun::AsLeftStage ? QStringLiteral("como_deixado")
                                                : QStringLiteral("como_encontrado");
}

/// The lines typed on standard input, "ETIQUETA VALOR", as they come.
class InputLines : public QObject {
public:
    // Watches the standard input descriptor and calls Read whenever it becomes readable, passing
    // each complete non-blank line to the callback.
    explicit InputLines(std::function<void(const QString&)> line)
        : line_(std::move(line)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
    }
    // True once standard input has reached end-of-file or a read error. RunBatch then stops
    // waiting for typed outputs.
    bool Ended() const { return ended_; }

private:
    // Reads at most 512 bytes per notification. Bytes after the last newline stay in pending_, so
    // "TT-101 12.0\nTT-1" delivers one line and keeps "TT-1" for the next read. A last line with
    // no trailing newline is not delivered at end of input.
    void Read() {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero means end-of-file and a negative value means an error. The notifier is disabled so
        // a closed descriptor does not keep firing.
        if (n <= 0) {
            ended_ = true;
            notifier_.setEnabled(false);
            return;
        }
        pending_.append(chunk, int(n));
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            // Trimming also removes a carriage return, so CRLF input works.
            const QString text = QString::fromUtf8(pending_.left(end)).trimmed();
            pending_.remove(0, end + 1);
            if (!text.isEmpty())
                line_(text);
        }
    }

    std::function<void(const QString&)> line_;
    QSocketNotifier notifier_;
    QByteArray pending_;
    bool ended_ = false;
};

// One object per recorded point, including the spread seen while the point was taken.
QJsonArray PointsJson(const QList<RecordedPoint>& points) {
    QJsonArray array;
    for (const RecordedPoint& r : points) {
        array.append(QJsonObject{{QStringLiteral("percent"), r.point.percent},
                                 {QStringLiteral("reference"), r.point.reference},
                                 {QStringLiteral("reading"), r.point.reading},
                                 {QStringLiteral("measured"), r.point.measured},
                                 {QStringLiteral("spread"), r.spread}});
    }
    return array;
}

/// The records refused the batch: each unit calibrated to its end is kept beside the batch
/// file as FILE-TAG.json, the form 'kv480ctl records store' takes, so nothing measured is
/// lost. Returns the files written.
QStringList KeepUnstored(const BatchEntry& batch, const QString& batchFile) {
    // Only units whose outcome is Calibrated are written. A file that fails to write is reported
    // on standard error and left out of the returned list, and the other units are still
    // attempted.
    QStringList written;
    QString base = batchFile;
    // "lote.json" with tag "TT/101" becomes "lote-TT_101.json". A name without the suffix keeps
    // its full name as the base.
    if (base.endsWith(QLatin1String(".json")))
        base.chop(5);
    for (const BatchUnitEntry& u : batch.units) {
        if (u.outcome != BatchUnitOutcome::Calibrated)
            continue;
        const TransmitterSnapshot& c = u.data.configuration;
        QJsonObject o{
            {QStringLiteral("tag"), u.tag},
            {QStringLiteral("technician"), batch.technician},
            {QStringLiteral("standards"), QJsonArray::fromStringList(batch.standardSerials)},
            {QStringLiteral("started"), batch.started.toString(Qt::ISODate)},
            {QStringLiteral("finished"), batch.finished.toString(Qt::ISODate)},
            {QStringLiteral("configuration"),
             QJsonObject{{QStringLiteral("sensor_type"), c.sensorType},
                         {QStringLiteral("output_type"), c.outputType},
                         {QStringLiteral("range_zero"), c.rangeZero},
                         {QStringLiteral("range_span"), c.rangeSpan},
                         {QStringLiteral("output_min"), qint64(c.outputMinCount)},
                         {QStringLiteral("output_max"), qint64(c.outputMaxCount)}}},
            {QStringLiteral("as_found"), PointsJson(u.data.asFound)},
            {QStringLiteral("as_left"), PointsJson(u.data.asLeft)}};
        // The key is written only when an ambient temperature was recorded.
        if (u.data.ambientC)
            o.insert(QStringLiteral("ambient_c"), *u.data.ambientC);
        QString tag = u.tag;
        // A slash in a tag would otherwise be taken as a directory in the path.
        tag.replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString path = base + QLatin1Char('-') + tag + QStringLiteral(".json");
        try {
            const QByteArray bytes = QJsonDocument(o).toJson();
            WriteFileSafely(
                path, [&](QIODevice& out) { WriteAll(out, bytes.constData(), bytes.size()); });
            written.append(path);
        } catch (const Error& e) {
            PrintErr(QStringLiteral("Erro: ") + e.Message());
        }
    }
    return written;
}

// Returns ExitDone only when every unit was calibrated and stored, and ExitFailed otherwise.
// Earlier failures leave as a thrown Failure carrying their own exit code.
int RunBatch(const Arguments& a) {
    if (a.Positionals().isEmpty())
        a.Fail(QStringLiteral("falta o arquivo do lote"));
    const bool json = a.Has("json");
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An explicit --user wins over KV480_USER. Either one applies only when the file names no
    // technician.
    const QString user = a.Has("user") ? a.Value("user") : env.value(QStringLiteral("KV480_USER"));
    BatchFile file = ReadBatchFile(a.Positionals().front());
    if (file.technician.isEmpty())
        file.technician = user.trimmed();
    if (file.technician.isEmpty())
        a.Fail(
            QStringLiteral("falta o técnico: \"technician\" no arquivo, --user NOME ou a "
                           "variável KV480_USER"));
    const QChar separator = SystemDecimalSeparator();

    // The records are opened first: a batch is not run for records that cannot take it.
    const SystemClock wallClock;
    // Opened before any port, so a records failure exits with ExitFailed before anything is
    // measured.
    std::unique_ptr<RecordsStore> store;
    try {
        const Settings settings;
        store = std::make_unique<RecordsStore>(
            ChosenStoreAddress(settings, a.Has("records") ? a.Value("records") : QString()),
            wallClock);
    } catch (const RecordsError& e) {
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message()};
    }

    Station reference(file.reference, QStringLiteral("Referência"));
    // Each Station is held through a unique_ptr so its session keeps a fixed address. Growing the
    // vector moves only the pointers, and the u.session pointers stay valid.
    std::vector<std::unique_ptr<Station>> stations;
    // A copy, so the session pointers are attached without changing file.units.
    QList<BatchUnit> units = file.units;
    for (BatchUnit& u : units) {
        stations.push_back(std::make_unique<Station>(u.port, u.tag));
        u.session = &stations.back()->session;
    }
    BatchRun run(units, &reference.session, file.rules, separator);
    QObject::connect(&run, &BatchRun::LogLine, [](const QString& text, TColor) { PrintErr(text); });

    // Starts a JSON line with the unit's name and port, shared by every per-unit report.
    const auto unitLine = [&](int unit) {
        JsonLine line;
        line.Add(QStringLiteral("unit"), run.UnitName(unit))
            .Add(QStringLiteral("port"), run.Unit(unit).port);
        return line;
    };
    // Shared with the signal handlers and updated as stages advance, so marked and waiting reports
    // name the stage in progress.
    int stageNow = CalibrationRun::AsFoundStage;
    // Text of the current test point. QList::value gives an empty string if the index is out of
    // range.
    const auto percentNow = [&] { return run.Setup().testPoints.value(run.CurrentPoint()); };
    if (json) {
        // The recorded entry is fetched from the stage's results and dereferenced, so this relies
        // on index naming a point already recorded for that unit.
        QObject::connect(&run, &BatchRun::PointRecorded, [&](int unit, int stage, int index) {
            const CheckPoint& p =
                *(stage == CalibrationRun::AsLeftStage ? run.Results(unit).asLeft
                                                       : run.Results(unit).asFound)
                     .points.at(index);
            PrintOut(unitLine(unit)
                         .Add(QStringLiteral("phase"), PhaseKey(stage))
                         .Add(QStringLiteral("point"), p.percent)
                         .Add(QStringLiteral("value"), p.reading)
                         .Add(QStringLiteral("reference"), p.reference)
                         .Add(QStringLiteral("output"), p.measured)
                         .Add(QStringLiteral("state"), QStringLiteral("registrada"))
                         .Add(QStringLiteral("result"),
                              p.Pass() ? QStringLiteral("aprovado") : QStringLiteral("reprovado"))
                         .Text());
        });
        // Before Start, when units are excluded for failed opens or silence, the phase and point
        // are left out because none is current.
        QObject::connect(&run, &BatchRun::UnitMarked, [&](int unit, const QString& reason) {
            JsonLine line = unitLine(unit);
            if (run.Started())
                line.Add(QStringLiteral("phase"), PhaseKey(stageNow))
                    .Add(QStringLiteral("point"), percentNow());
            PrintOut(line.Add(QStringLiteral("value"), QJsonValue(QJsonValue::Null))
                         .Add(QStringLiteral("state"), QStringLiteral("marcada"))
                         .Add(QStringLiteral("reason"), reason)
                         .Text());
        });
    }
    // The first space-separated word names the unit by tag or by port, and the rest is the value,
    // so "TT-101 12.04" goes to unit TT-101. Only the first match gets the value. A refusal is
    // reported and the unit keeps waiting, and a name matching no unit is reported too.
    InputLines input([&](const QString& text) {
        const QString name = text.section(QLatin1Char(' '), 0, 0);
        const QString value = text.section(QLatin1Char(' '), 1).trimmed();
        for (int i = 0; i < run.Units(); ++i) {
            if (run.UnitName(i) != name && run.Unit(i).port != name)
                continue;
            const BatchRun::Outcome o = run.EnterOutput(i, value);
            if (o.kind == BatchRun::Outcome::Refused)
                PrintErr(name + QStringLiteral(": Erro: ") + o.text);
            return;
        }
        PrintErr(QStringLiteral("Erro: nenhuma unidade do lote se chama %1.").arg(name));
    });
    // Only JSON mode reports anything here. The output unit comes from the unit's output type, or
    // the default OutputScale when the type has no known scale.
    QObject::connect(&run, &BatchRun::OutputWanted, [&](int unit) {
        if (json) {
            const OutputScale scale =
                OutputScaleOf(run.Results(unit).snapshot.outputType).value_or(OutputScale{});
            PrintOut(unitLine(unit)
                         .Add(QStringLiteral("phase"), PhaseKey(stageNow))
                         .Add(QStringLiteral("point"), percentNow())
                         .Add(QStringLiteral("state"), QStringLiteral("aguardando_saida"))
                         .Add(QStringLiteral("output_unit"), scale.unit)
                         .Text());
        }
    });

    // The reference and every unit on their ports, each one's configuration read.
    try {
        // A reference that cannot be opened ends the batch with ExitPortFailed. A unit that cannot
        // be opened is only excluded, and the rest continue.
        reference.session.Open();
    } catch (const Error& e) {
        throw Failure{ExitPortFailed, QStringLiteral("Erro: ") + e.Message()};
    }
    for (int i = 0; i < run.Units(); ++i) {
        try {
            stations[std::size_t(i)]->session.Open();
        } catch (const Error& e) {
            run.Exclude(i, e.Message());
        }
    }
    bool referenceSeen = false;
    QObject::connect(&reference.session, &TransmitterSession::ConfigurationAccepted,
                     [&] { referenceSeen = true; });
    // Excluded units, those with a non-empty reason, are not waited for. The reference must always
    // have answered.
    const auto allSeen = [&] {
        for (int i = 0; i < run.Units(); ++i) {
            if (run.Reason(i).isEmpty() && !run.ConfigurationSeen(i))
                return false;
        }
        return referenceSeen;
    };
    QElapsedTimer waited;
    waited.start();
    // Waits at most ReadBackDelayMs plus twice ConfigAnswerWaitMs, handling events in slices of up
    // to 50 ms. It returns early once everyone has answered.
    while (!allSeen() && waited.elapsed() < TransmitterSession::ReadBackDelayMs +
                                                TransmitterSession::ConfigAnswerWaitMs * 2)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // No reference configuration means nothing can be compared, so the batch exits with
    // ExitNoAnswer.
    if (!referenceSeen)
        throw Failure{ExitNoAnswer, QStringLiteral("Erro: ") + NoAnswerText(file.reference)};
    // Units still silent after the wait are excluded with a no-answer reason.
    for (int i = 0; i < run.Units(); ++i) {
        if (run.Reason(i).isEmpty() && !run.ConfigurationSeen(i))
            run.Exclude(i, NoAnswerText(run.Unit(i).port));
    }
    // Start checks the setup taken from the file, so a refusal is reported as a usage error.
    const BatchRun::Outcome started = run.Start(file.setup);
    if (started.kind != BatchRun::Outcome::Done)
        throw Failure{ExitUsage, QStringLiteral("Erro: ") + started.text};

    // The points one after another: as found, then as left when asked for.
    QList<int> stages{CalibrationRun::AsFoundStage};
    if (file.asLeft)
        stages.append(CalibrationRun::AsLeftStage);
    for (int stage : stages) {
        stageNow = stage;
        for (qsizetype i = 0; i < run.Setup().testPoints.size(); ++i) {
            bool finished = false;
            // Connected anew for each point and disconnected after it, so the handler never sets a
            // flag belonging to a finished iteration.
            const QMetaObject::Connection done =
                QObject::connect(&run, &BatchRun::PointFinished, [&] { finished = true; });
            if (json) {
                PrintOut(JsonLine()
                             .Add(QStringLiteral("phase"), PhaseKey(stage))
                             .Add(QStringLiteral("point"), run.Setup().testPoints[i])
                             .Add(QStringLiteral("bath"), run.BathTemperature(i))
                             .Add(QStringLiteral("state"), QStringLiteral("iniciado"))
                             .Text());
            }
            // The point ends only when BatchRun emits PointFinished, or when the point is
            // abandoned below.
            run.StartPoint(BatchRun::Stage(stage), i);
            while (!finished) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
                // Nobody is left to type an output the point waits for.
                if (!finished && input.Ended()) {
                    for (int u = 0; u < run.Units(); ++u) {
                        if (run.AwaitingOutput(u)) {
                            PrintErr(QStringLiteral("Erro: a entrada padrão terminou sem a saída "
                                                    "medida de %1.")
                                         .arg(run.UnitName(u)));
                            run.AbandonPoint();
                            finished = true;
                            break;
                        }
                    }
                }
            }
            QObject::disconnect(done);
        }
    }

    // Into the records: one event and one certificate per unit calibrated to its end.
    StoredBatch stored;
    // The batch's finish time is taken from the wall clock at this moment.
    const BatchEntry entry =
        BatchEntryOf(run, file.technician, file.standards, file.reference, wallClock.Now());
    try {
        stored = store->StoreBatch(entry);
    } catch (const RecordsError& e) {
        QString text = QStringLiteral("Erro: ") + e.Message();
        const QStringList kept = KeepUnstored(entry, a.Positionals().front());
        if (!kept.isEmpty())
            text += QStringLiteral(
                        "\nAs calibrações ficaram em %1; guarde-as depois com "
                        "'kv480ctl records store ARQUIVO --issue'.")
                        .arg(kept.join(QStringLiteral(", ")));
        // A batch the records judge invalid exits with ExitUsage, and any other records failure
        // with ExitFailed. The message lists any files KeepUnstored managed to write.
        throw Failure{e.What() == RecordsError::Invalid ? ExitUsage : ExitFailed, text};
    }
    bool allCalibrated = true;
    // Stored units are reported by run.UnitName(i), so this relies on stored.units following the
    // run's unit order.
    for (int i = 0; i < stored.units.size(); ++i) {
        const StoredBatchUnit& u = stored.units[i];
        const bool calibrated = u.outcome == BatchUnitOutcome::Calibrated;
        allCalibrated = allCalibrated && calibrated;
        // The verdict the certificate carries: the records judge by the procedure's rule.
        const std::optional<bool> pass =
            calibrated ? store->Event(u.eventId).pass : std::optional<bool>();
        if (json) {
            PrintOut(JsonLine()
                         .Add(QStringLiteral("unit"), run.UnitName(i))
                         .Add(QStringLiteral("port"), u.port)
                         .Add(QStringLiteral("state"), BatchUnitOutcomeKey(u.outcome))
                         .Add(QStringLiteral("result"),
                              pass ? QJsonValue(*pass ? "aprovado" : "reprovado")
                                   : QJsonValue(QJsonValue::Null))
                         .Add(QStringLiteral("reason"), u.reason)
                         .Add(QStringLiteral("certificate"),
                              calibrated ? QJsonValue(u.certificate) : QJsonValue(QJsonValue::Null))
                         .Text());
        } else if (calibrated) {
            PrintOut(QStringLiteral("%1: %2, certificado nº %3.")
                         .arg(run.UnitName(i), ResultText(pass.value_or(false)))
                         .arg(u.certificate));
        } else {
            PrintOut(QStringLiteral("%1: sem certificado: %2").arg(run.UnitName(i), u.reason));
        }
    }
    // The text report shows only the first and last numbers, which assumes the certificates are
    // consecutive.
    const QList<qint64> numbers = stored.Certificates();
    if (json) {
        QJsonArray array;
        for (qint64 n : numbers)
            array.append(n);
        PrintOut(JsonLine()
                     .Add(QStringLiteral("batch"), stored.id)
                     .Add(QStringLiteral("certificates"), array)
                     .Text());
    } else {
        PrintOut(
            QStringLiteral("Lote %1 guardado nos registros: %2 certificado(s)%3.")
                .arg(stored.id)
                .arg(numbers.size())
                .arg(
                    numbers.isEmpty()
                        ? QString()
                        : QStringLiteral(", nº %1 a %2").arg(numbers.first()).arg(numbers.last())));
    }
    // A marked or excluded unit makes the whole command return ExitFailed even though its batch
    // was stored.
    return allCalibrated ? ExitDone : ExitFailed;
}

}  // namespace

// Registers the "batch" subcommand with RunBatch as its handler. The records and user options take
// a value, while json is a plain flag.
Command BatchCommand() {
    return {"batch",   "calibração em lote de um arquivo: várias unidades num banho, certificados",
            BatchHelp, {{"records", true}, {"user", true}, {"json", false}},
            1,         RunBatch};
}

}  // namespace kv480::ctl
