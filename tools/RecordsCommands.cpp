/*
 * Runs the `records` command: queries and edits of calibration records through a RecordsStore.
 * RunRecords takes the first positional as the subcommand name and looks it up in Subcommands. It
 * checks the positional count and the given options against that entry, takes the acting user from
 * --user or KV480_USER, and opens the store at the chosen address before calling the entry's
 * handler. Each handler reads its Arguments, calls the store, and prints either readable text or
 * one JSON line per item. A RecordsError is turned into a Failure whose exit code depends on
 * whether the data was invalid.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <memory>

#include "calibration/CalibrationReport.h"
#include "files/SafeFile.h"
#include "records/RecordsSettings.h"
#include "records/RecordsStore.h"
#include "recordsui/CertificatePdf.h"
#include "sampling/Clock.h"
#include "sampling/NumberPicture.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"

namespace kv480::ctl {

namespace {

using namespace kv480::records;

// Shown as the help text of the Command built by RecordsCommand; the subcommands and options
// listed here are kept by hand and are separate from the Subcommands and AllOptions tables.
const char* const RecordsHelp =
    "Uso: kv480ctl records SUBCOMANDO [ARGUMENTOS] [--records ENDEREÇO] [--json]\n"
    "\n"
    "Os registros de calibração: instrumentos, padrões, calibrações e certificados.\n"
    "\n"
    "Consultas:\n"
    "  due [--today DATA] [--filter vencidos|este-mes|proximo-mes]\n"
    "                       os instrumentos com a situação e o próximo vencimento\n"
    "  history ETIQUETA     as calibrações de um instrumento, com os pontos\n"
    "  trace SÉRIE --from DATA --to DATA\n"
    "                       as calibrações que usaram um padrão entre duas datas\n"
    "  export --output ARQUIVO.csv [--decimal , | .]\n"
    "                       todas as calibrações em CSV (Latin-1, campos terminados por ';')\n"
    "  certificate NÚMERO --output ARQUIVO.pdf\n"
    "                       o certificado como foi emitido, em PDF\n"
    "\n"
    "Cadastro e calibração (pedem --user NOME, ou a variável KV480_USER):\n"
    "  user NOME [--approver]\n"
    "  lab --name NOME [--address ENDEREÇO]\n"
    "  instrument --tag ETIQUETA --serial SÉRIE [--description T] [--model T]\n"
    "             [--location T] [--owner T] [--interval MESES] [--procedure CÓDIGO]\n"
    "             [--range-low °C] [--range-high °C] [--points \"0;25;50;75;100\"]\n"
    "             [--tolerance %] [--output-tolerance %] [--resolution °C] [--guard-band]\n"
    "                       cadastra o instrumento, ou altera o que tem a etiqueta\n"
    "  standard --serial SÉRIE --kind calibrador|multimetro|sonda [--description T]\n"
    "  standard-certificate SÉRIE --number N --issuer T --calibrated-on DATA\n"
    "             --valid-until DATA --uncertainty U [--k K]\n"
    "  store ARQUIVO.json [--issue]\n"
    "                       guarda uma calibração descrita em JSON (e emite o certificado)\n"
    "  issue CALIBRAÇÃO     emite o certificado de uma calibração concluída\n"
    "  approve NÚMERO       aprova um certificado (usuário com permissão)\n"
    "  reissue NÚMERO --reason MOTIVO\n"
    "                       cancela o certificado e emite outro que o substitui\n"
    "\n"
    "  --records ENDEREÇO   postgresql://usuário@servidor:porta/banco, sqlite:ARQUIVO ou o\n"
    "                       caminho de um arquivo; padrão: a variável KV480_RECORDS, a\n"
    "                       escolha feita no terminal (KV-480 > Configurações dos\n"
    "                       registros...) ou o arquivo registros.sqlite na pasta de dados\n"
    "                       do usuário\n"
    "  --json               um objeto JSON por linha\n"
    "  --help               mostra esta ajuda\n"
    "\n"
    "Datas como dd/mm/aaaa ou aaaa-mm-dd. A senha do PostgreSQL vem de PGPASSWORD ou do\n"
    "arquivo ~/.pgpass. Código de saída: 0 feito; 1 os registros recusaram ou não puderam\n"
    "ser lidos ou gravados; 2 uso errado ou dados inválidos.";

// One row of the dispatch table. positionals counts arguments after the subcommand name. options
// lists what the subcommand accepts beyond records and json. writes makes a user mandatory and
// allows --user.
struct Subcommand {
    const char* name;
    int positionals;
    QStringList options;
    bool writes;
    int (*run)(const Arguments& a, RecordsStore& store, const QString& user);
};

// Strips trailing whitespace from a formatted row, since the padded columns leave blanks behind an
// empty last field.
const QRegularExpression TrailingBlanks(QStringLiteral("\\s+$"));

// A missing key or a non-string value yields an empty string, as QJsonValue::toString does.
QString Text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

// The option is required. The day/month/year form is tried first and ISO is tried only if that
// fails, so text in either form gives a valid QDate; anything else goes to Fail with the text
// shown.
QDate ParseDay(const Arguments& a, const char* option) {
    const QString text = a.Required(option);
    QDate day = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    if (!day.isValid())
        day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid())
        a.Fail(QStringLiteral("--%1 precisa de uma data dd/mm/aaaa, não '%2'")
                   .arg(QLatin1String(option), text));
    return day;
}

// An absent option yields fallback. A present option that ParseDecimal rejects goes to Fail, and
// the dereference after it is reached only when a value was parsed.
double ParseNumber(const Arguments& a, const char* option, double fallback) {
    if (!a.Has(option))
        return fallback;
    const std::optional<double> value = ParseDecimal(a.Value(option));
    if (!value)
        a.Fail(QStringLiteral("--%1 precisa de um número, não '%2'")
                   .arg(QLatin1String(option), a.Value(option)));
    return *value;
}

// Both an absent day and an invalid day print as "-", the placeholder used in text columns and in
// CSV cells.
QString DayText(const std::optional<QDate>& day) {
    return day && day->isValid() ? day->toString(QStringLiteral("dd/MM/yyyy"))
                                 : QStringLiteral("-");
}

// Mirrors DayText for JSON: an ISO date text, or null in place of "-".
QJsonValue DayJson(const std::optional<QDate>& day) {
    return day && day->isValid() ? QJsonValue(day->toString(Qt::ISODate))
                                 : QJsonValue(QJsonValue::Null);
}

// Formats with the system decimal separator, so text output follows the machine's locale, unlike
// the CSV, which takes --decimal.
QString Num(double value, int decimals) {
    return Picture(value, 1, decimals, SystemDecimalSeparator());
}

// An event with no verdict yet reads as in progress rather than as a failure.
QString ResultOf(const std::optional<bool>& pass) {
    return pass ? ResultText(*pass) : QStringLiteral("Em andamento");
}

// --today replaces the current date as the reference for due status. An unknown --filter value
// goes to Fail, and leaving the option out keeps DueFilter::All.
int RunDue(const Arguments& a, RecordsStore& store, const QString&) {
    const QDate today = a.Has("today") ? ParseDay(a, "today") : QDate::currentDate();
    DueFilter filter = DueFilter::All;
    if (a.Has("filter")) {
        const QString f = a.Value("filter");
        if (f == QLatin1String("vencidos"))
            filter = DueFilter::Overdue;
        else if (f == QLatin1String("este-mes"))
            filter = DueFilter::ThisMonth;
        else if (f == QLatin1String("proximo-mes"))
            filter = DueFilter::NextMonth;
        else
            a.Fail(QStringLiteral("--filter aceita vencidos, este-mes ou proximo-mes, não '%1'")
                       .arg(f));
    }
    const bool json = a.Has("json");
    if (!json) {
        // A negative field width left-aligns and pads, giving columns of 14, 24, 11 and 11
        // characters followed by the free-width description.
        PrintOut(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(QStringLiteral("Etiqueta"), -14)
                     .arg(QStringLiteral("Situação"), -24)
                     .arg(QStringLiteral("Vencimento"), -11)
                     .arg(QStringLiteral("Última apr."), -11)
                     .arg(QStringLiteral("Descrição")));
    }
    for (const DueEntry& d : store.Due(today)) {
        // Filtering happens here, after Due has returned every instrument for the day.
        if (!Matches(filter, d.status))
            continue;
        QString status = DueStatusText(d.status);
        // The star marks an ongoing calibration only in text. JSON gives the bare status plus a
        // separate in_progress field.
        if (d.inProgress)
            status += QStringLiteral(" *");
        if (json) {
            PrintOut(JsonLine()
                         .Add("tag", d.tag)
                         .Add("serial", d.serial)
                         .Add("description", d.description)
                         .Add("location", d.location)
                         .Add("owner", d.owner)
                         .Add("interval_months", d.intervalMonths)
                         .Add("last_pass", DayJson(d.lastPass))
                         .Add("due", DayJson(d.due))
                         .Add("status", DueStatusText(d.status))
                         .Add("in_progress", d.inProgress)
                         .Text());
        } else {
            // No blanks after the last column when an instrument has no description.
            PrintOut(QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(d.tag, -14)
                         .arg(status, -24)
                         .arg(DayText(d.due), -11)
                         .arg(DayText(d.lastPass), -11)
                         .arg(d.description)
                         .remove(TrailingBlanks));
        }
    }
    // The footnote explaining the star is printed even when no row matched the filter.
    if (!json)
        PrintOut(QStringLiteral("* calibração em andamento"));
    return ExitDone;
}

// One object per point, taking the measured values from the recorded CheckPoint and the
// uncertainty and acceptance from the StoredPoint around it.
QJsonArray PointsJson(const QList<StoredPoint>& points) {
    QJsonArray array;
    for (const StoredPoint& s : points) {
        const CheckPoint& p = s.recorded.point;
        array.append(QJsonObject{{QStringLiteral("percent"), p.percent},
                                 {QStringLiteral("reference_c"), p.reference},
                                 {QStringLiteral("reading_c"), p.reading},
                                 {QStringLiteral("measured"), p.measured},
                                 {QStringLiteral("expected"), p.expected},
                                 {QStringLiteral("input_error_pct"), p.inputErrorPercent},
                                 {QStringLiteral("output_error_pct"), p.outputErrorPercent},
                                 {QStringLiteral("uncertainty_pct"), s.expandedUncertainty},
                                 {QStringLiteral("accepted"), s.accepted}});
    }
    return array;
}

QJsonArray NumbersJson(const QList<qint64>& numbers) {
    QJsonArray array;
    for (qint64 n : numbers)
        array.append(n);
    return array;
}

// For example, numbers 12 and 15 give "12, 15"; an empty list gives "-", as with days.
QString NumbersText(const QList<qint64>& numbers) {
    QStringList list;
    for (qint64 n : numbers)
        list << QString::number(n);
    return list.isEmpty() ? QStringLiteral("-") : list.join(QStringLiteral(", "));
}

// Positional 0 is the subcommand name, so the tag is at index 1. In JSON mode each event is one
// line with its points nested inside; text mode prints a summary line followed by one indented
// line per point.
int RunHistory(const Arguments& a, RecordsStore& store, const QString&) {
    const QString tag = a.Positionals().value(1);
    for (const CalibrationEvent& e : store.History(tag)) {
        if (a.Has("json")) {
            PrintOut(JsonLine()
                         .Add("event", e.id)
                         .Add("tag", e.tag)
                         .Add("technician", e.technician)
                         .Add("started", StoredInstant(e.started))
                         .Add("calibrated_on", DayJson(e.performedOn))
                         .Add("result", e.pass ? QJsonValue(*e.pass ? QStringLiteral("aprovado")
                                                                    : QStringLiteral("reprovado"))
                                               : QJsonValue(QJsonValue::Null))
                         .Add("largest_found_error_pct", OrNull(e.largestFoundError))
                         .Add("certificates", NumbersJson(e.certificates))
                         .Add("as_found", PointsJson(e.asFound))
                         .Add("as_left", PointsJson(e.asLeft))
                         .Text());
            continue;
        }
        // An event still in progress shows its start instant, since it has no performed date yet.
        // An abandoned event is always reported as failed, whatever its pass value holds.
        PrintOut(QStringLiteral("Calibração %1 de %2 por %3: %4; maior erro como encontrado %5 %; "
                                "certificado %6")
                     .arg(e.id)
                     .arg(e.status == EventStatus::InProgress ? DateText(e.started)
                                                              : DayText(e.performedOn))
                     .arg(e.technician,
                          ResultOf(e.status == EventStatus::Abandoned ? std::optional<bool>(false)
                                                                      : e.pass))
                     .arg(e.largestFoundError ? Num(*e.largestFoundError, 3) : QStringLiteral("-"))
                     .arg(NumbersText(e.certificates)));
        // As-found points are always printed before as-left points, each group in the order the
        // store returned them.
        const QList<std::pair<QString, QList<StoredPoint>>> phases{
            {QStringLiteral("como encontrado"), e.asFound},
            {QStringLiteral("como deixado"), e.asLeft}};
        for (const auto& [name, points] : phases) {
            for (const StoredPoint& s : points) {
                const CheckPoint& p = s.recorded.point;
                PrintOut(QStringLiteral("  %1 %2 %: referência %3 °C, leitura %4 °C, erro %5 %, "
                                        "saída %6 %, U %7 % (k=2), %8")
                             .arg(name)
                             .arg(ShortNumber(p.percent, 2, SystemDecimalSeparator()))
                             .arg(Num(p.reference, 2), Num(p.reading, 2),
                                  Num(p.inputErrorPercent, 3), Num(p.outputErrorPercent, 3),
                                  Num(s.expandedUncertainty, 3),
                                  s.accepted ? QStringLiteral("aprovado")
                                             : QStringLiteral("reprovado")));
            }
        }
    }
    return ExitDone;
}

// Both --from and --to are required dates, and the standard's serial is positional 1.
int RunTrace(const Arguments& a, RecordsStore& store, const QString&) {
    const QDate from = ParseDay(a, "from");
    const QDate to = ParseDay(a, "to");
    for (const TraceEntry& t : store.EventsUsingStandard(a.Positionals().value(1), from, to)) {
        if (a.Has("json")) {
            PrintOut(JsonLine()
                         .Add("event", t.eventId)
                         .Add("tag", t.tag)
                         .Add("calibrated_on", DayJson(t.performedOn))
                         .Add("result", t.pass.value_or(false) ? QStringLiteral("aprovado")
                                                               : QStringLiteral("reprovado"))
                         .Add("standard_certificate", t.standardCertificate)
                         .Add("certificates", NumbersJson(t.certificates))
                         .Text());
        } else {
            PrintOut(
                QStringLiteral("%1 %2 calibração %3, %4, certificado do padrão %5, "
                               "certificados %6")
                    .arg(DayText(t.performedOn), t.tag)
                    .arg(t.eventId)
                    .arg(ResultOf(t.pass), t.standardCertificate, NumbersText(t.certificates)));
        }
    }
    return ExitDone;
}

// Builds the whole CSV in memory, one line per event from AllEvents, and only then writes it with
// WriteFileSafely. A write Error becomes ExitFailed. The decimal separator comes from --decimal
// through DecimalOption.
int RunExport(const Arguments& a, RecordsStore& store, const QString&) {
    const QString output = a.Required("output");
    const QChar separator = DecimalOption(a);
    QHash<QString, Instrument> instruments;
    // Instruments are indexed by tag, so each event's instrument columns take one hash lookup.
    for (const Instrument& i : store.Instruments())
        instruments.insert(i.tag, i);
    QByteArray csv;
    AppendCsvLine(
        csv, {QStringLiteral("Etiqueta"), QStringLiteral("Número de série"),
              QStringLiteral("Descrição"), QStringLiteral("Local"), QStringLiteral("Cliente"),
              QStringLiteral("Calibração"), QStringLiteral("Data"), QStringLiteral("Técnico"),
              QStringLiteral("Resultado"), QStringLiteral("Maior erro como encontrado (% do span)"),
              QStringLiteral("Certificados"), QStringLiteral("Próxima calibração")});
    const QList<CalibrationEvent> events = store.AllEvents();
    for (const CalibrationEvent& e : events) {
        // QHash::operator[] inserts a default Instrument for an unknown tag, so such an event gets
        // empty instrument columns instead of an error.
        const Instrument& i = instruments[e.tag];
        // A missing verdict is written as a failure, and the next due date is filled in only for a
        // pass, counted from performedOn by the instrument's interval.
        const bool pass = e.pass.value_or(false);
        AppendCsvLine(
            csv, {e.tag, i.serial, i.description, i.location, i.owner, QString::number(e.id),
                  DayText(e.performedOn), e.technician, ResultText(pass),
                  e.largestFoundError ? Picture(*e.largestFoundError, 1, 3, separator) : QString(),
                  NumbersText(e.certificates),
                  pass ? DayText(NextDue(e.performedOn, i.intervalMonths)) : QString()});
    }
    try {
        WriteFileSafely(output,
                        [&](QIODevice& out) { WriteAll(out, csv.constData(), csv.size()); });
    } catch (const Error& e) {
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message()};
    }
    if (a.Has("json")) {
        PrintOut(JsonLine().Add("file", output).Add("events", qint64(events.size())).Text());
    } else {
        PrintOut(QStringLiteral("Arquivo ") + output + QStringLiteral(" salvo com sucesso."));
        PrintOut(QStringLiteral("%1 calibrações exportadas.").arg(events.size()));
    }
    return ExitDone;
}

// Reads positional 1 as a whole number above zero. For example, "12" gives 12, while "abc", "0"
// and "-3" all go to Fail with the label given in what.
qint64 NumberArgument(const Arguments& a, const QString& what) {
    bool ok = false;
    const qint64 n = a.Positionals().value(1).toLongLong(&ok);
    if (!ok || n <= 0)
        a.Fail(QStringLiteral("%1 precisa ser um número inteiro positivo, não '%2'")
                   .arg(what, a.Positionals().value(1)));
    return n;
}

// The PDF renderer needs a QGuiApplication, so this is checked before the store is queried. For a
// cancelled certificate the text output also names its replacement, or 0 when replacedBy is empty.
int RunCertificate(const Arguments& a, RecordsStore& store, const QString&) {
    const qint64 number = NumberArgument(a, QStringLiteral("o número do certificado"));
    const QString output = a.Required("output");
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw Failure{ExitFailed, QStringLiteral("Erro: O PDF precisa de uma aplicação gráfica.")};
    const CertificateRecord certificate = store.Certificate(number);
    const QByteArray pdf = CertificatePdf(certificate);
    try {
        WriteFileSafely(output,
                        [&](QIODevice& out) { WriteAll(out, pdf.constData(), pdf.size()); });
    } catch (const Error& e) {
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message()};
    }
    const bool cancelled = certificate.status == CertificateStatus::Cancelled;
    if (a.Has("json")) {
        PrintOut(
            JsonLine()
                .Add("number", number)
                .Add("status", cancelled ? QStringLiteral("cancelado") : QStringLiteral("emitido"))
                .Add("file", output)
                .Text());
    } else {
        PrintOut(QStringLiteral("Arquivo ") + output + QStringLiteral(" salvo com sucesso."));
        if (cancelled)
            PrintOut(
                QStringLiteral("O certificado nº %1 está cancelado; foi substituído pelo nº %2.")
                    .arg(number)
                    .arg(certificate.replacedBy.value_or(0)));
    }
    return ExitDone;
}

// Prints the JSON line under --json and the sentence otherwise, then returns ExitDone; the writing
// subcommands all finish through here.
int Done(const Arguments& a, const QString& text, JsonLine json) {
    PrintOut(a.Has("json") ? json.Text() : text);
    return ExitDone;
}

int RunUser(const Arguments& a, RecordsStore& store, const QString& user) {
    // The third argument is the acting user, which is separate from the name being registered.
    const User u = store.AddUser(a.Positionals().value(1), a.Has("approver"), user);
    return Done(
        a,
        QStringLiteral("Usuário %1 cadastrado%2.")
            .arg(u.name, u.canApprove ? QStringLiteral(", pode aprovar certificados") : QString()),
        JsonLine().Add("user", u.name).Add("approver", u.canApprove));
}

int RunLab(const Arguments& a, RecordsStore& store, const QString& user) {
    // The third field of the lab is always left empty by this command.
    store.SetLab({a.Required("name"), a.Value("address"), QString()}, user);
    return Done(a, QStringLiteral("Laboratório gravado."), JsonLine().Add("lab", a.Value("name")));
}

// Starts from the stored instrument whose tag equals the trimmed --tag; if several match, the last
// one wins. Fields whose options are absent keep their stored values. A new instrument takes the
// serial even when --serial is absent, and i.tag keeps the untrimmed text as given.
int RunInstrument(const Arguments& a, RecordsStore& store, const QString& user) {
    Instrument i;
    const QString tag = a.Value("tag");
    bool exists = false;
    for (const Instrument& known : store.Instruments()) {
        if (known.tag == tag.trimmed()) {
            i = known;
            exists = true;
        }
    }
    i.tag = tag;
    if (a.Has("serial") || !exists)
        i.serial = a.Value("serial");
    auto text = [&](const char* option, QString& field) {
        if (a.Has(option))
            field = a.Value(option);
    };
    text("description", i.description);
    text("model", i.model);
    text("location", i.location);
    text("owner", i.owner);
    text("procedure", i.procedure.name);
    if (a.Has("interval"))
        i.intervalMonths = int(a.WholeNumber("interval"));
    Procedure& p = i.procedure;
    p.rangeLow = ParseNumber(a, "range-low", p.rangeLow);
    p.rangeHigh = ParseNumber(a, "range-high", p.rangeHigh);
    p.inputTolerance = ParseNumber(a, "tolerance", p.inputTolerance);
    // When only --tolerance is given, the output tolerance follows it: --tolerance 0.5 sets both
    // to 0.5, while an explicit --output-tolerance still takes precedence.
    p.outputTolerance = ParseNumber(a, "output-tolerance",
                                    a.Has("tolerance") ? p.inputTolerance : p.outputTolerance);
    p.resolution = ParseNumber(a, "resolution", p.resolution);
    // The option can only switch guard banding on; without it the instrument keeps whatever rule
    // it already had.
    if (a.Has("guard-band"))
        p.rule = DecisionRule::GuardBand;
    if (a.Has("points")) {
        try {
            // A malformed point list is reported as a usage error with the parser's own message.
            p.testPoints = ParseTestPoints(a.Value("points"));
        } catch (const Error& e) {
            a.Fail(e.Message());
        }
    }
    store.SaveInstrument(i, user);
    return Done(a,
                QStringLiteral("Instrumento %1 %2.")
                    .arg(i.tag, exists ? QStringLiteral("alterado") : QStringLiteral("cadastrado")),
                JsonLine().Add("tag", i.tag).Add("revision", i.revision));
}

// --kind is required and must be one of the three words; serial and description are read with
// Value, so absent ones stay as Value returns them.
int RunStandard(const Arguments& a, RecordsStore& store, const QString& user) {
    Standard s;
    const QString kind = a.Required("kind");
    if (kind == QLatin1String("calibrador"))
        s.kind = StandardKind::Calibrator;
    else if (kind == QLatin1String("multimetro"))
        s.kind = StandardKind::Multimeter;
    else if (kind == QLatin1String("sonda"))
        s.kind = StandardKind::Probe;
    else
        a.Fail(QStringLiteral("--kind aceita calibrador, multimetro ou sonda, não '%1'").arg(kind));
    s.serial = a.Value("serial");
    s.description = a.Value("description");
    store.SaveStandard(s, user);
    return Done(a, QStringLiteral("Padrão %1 cadastrado.").arg(s.serial),
                JsonLine().Add("serial", s.serial));
}

int RunStandardCertificate(const Arguments& a, RecordsStore& store, const QString& user) {
    StandardCertificate c;
    c.number = a.Required("number");
    c.issuer = a.Value("issuer");
    c.calibratedOn = ParseDay(a, "calibrated-on");
    c.validUntil = ParseDay(a, "valid-until");
    // Checked with Has first, because ParseNumber alone would quietly fall back to 0 for a missing
    // uncertainty; k falls back to 2.0.
    if (!a.Has("uncertainty"))
        a.Fail(QStringLiteral("falta a opção --uncertainty"));
    c.uncertainty = ParseNumber(a, "uncertainty", 0.0);
    c.k = ParseNumber(a, "k", 2.0);
    const QString serial = a.Positionals().value(1);
    store.AddStandardCertificate(serial, c, user);
    return Done(a, QStringLiteral("Certificado %1 do padrão %2 registrado.").arg(c.number, serial),
                JsonLine().Add("serial", serial).Add("certificate", c.number));
}

// Every point must have numeric percent, reference, reading and measured; otherwise it throws
// RecordsError::Invalid, which RunRecords maps to ExitUsage. A missing or non-numeric spread
// counts as 0.0. Points are evaluated against the snapshot with the tolerances taken from the
// instrument's procedure.
QList<RecordedPoint> PointsFrom(const QJsonArray& array, const TransmitterSnapshot& snapshot,
                                const Procedure& procedure) {
    CalibrationSetup setup;
    setup.inputTolerance = procedure.inputTolerance;
    setup.outputTolerance = procedure.outputTolerance;
    QList<RecordedPoint> points;
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        for (const char* key : {"percent", "reference", "reading", "measured"}) {
            if (!o.value(QLatin1String(key)).isDouble())
                throw RecordsError(RecordsError::Invalid,
                                   QStringLiteral("Cada ponto precisa de \"%1\" numérico.")
                                       .arg(QLatin1String(key)));
        }
        points.append({EvaluatePoint(snapshot, setup, o.value(QStringLiteral("percent")).toDouble(),
                                     o.value(QStringLiteral("reference")).toDouble(),
                                     o.value(QStringLiteral("reading")).toDouble(),
                                     o.value(QStringLiteral("measured")).toDouble()),
                       o.value(QStringLiteral("spread")).toDouble(0.0)});
    }
    return points;
}

int RunStore(const Arguments& a, RecordsStore& store, const QString& user) {
    const QString path = a.Positionals().value(1);
    const QByteArray bytes = ReadInputFile(path);
    QJsonParseError parse;
    // A parse error is checked through parse.error, since object() alone would give an empty
    // object for bad input.
    const QJsonObject o = QJsonDocument::fromJson(bytes, &parse).object();
    if (parse.error != QJsonParseError::NoError)
        throw Failure{ExitBadFile, QStringLiteral("Erro: O arquivo %1 não é um JSON válido: %2.")
                                       .arg(path, parse.errorString())};
    const QString tag = Text(o, "tag");
    // The instrument is looked up before any calibration data is read, because its procedure
    // provides default range values and the tolerances.
    const Instrument instrument = store.FindInstrument(tag);
    const QJsonObject config = o.value(QStringLiteral("configuration")).toObject();
    CalibrationData data;
    TransmitterSnapshot& s = data.configuration;
    s.sensorType = quint8(config.value(QStringLiteral("sensor_type")).toInt());
    s.outputType = quint8(config.value(QStringLiteral("output_type")).toInt());
    // The default range comes from the procedure truncated to int and then to qint16; for example,
    // a rangeLow of -50.7 gives -50.
    s.rangeZero = qint16(
        config.value(QStringLiteral("range_zero")).toInt(int(instrument.procedure.rangeLow)));
    s.rangeSpan = qint16(
        config.value(QStringLiteral("range_span")).toInt(int(instrument.procedure.rangeHigh)));
    s.outputMinCount = quint32(config.value(QStringLiteral("output_min")).toInt(0));
    // Output counts default to 0 and 4095 when the configuration omits them.
    s.outputMaxCount = quint32(config.value(QStringLiteral("output_max")).toInt(4095));
    // The snapshot is validated before the points, because PointsFrom evaluates every point
    // against it.
    const QString problem = SnapshotProblem(s);
    if (!problem.isEmpty())
        throw RecordsError(RecordsError::Invalid, problem);
    const QDateTime started = QDateTime::fromString(Text(o, "started"), Qt::ISODate);
    data.finished = QDateTime::fromString(Text(o, "finished"), Qt::ISODate);
    if (!started.isValid() || !data.finished.isValid())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("A calibração precisa de \"started\" e \"finished\" "
                                          "(aaaa-mm-ddThh:mm:ss)."));
    // Ambient values are taken only when they are numbers; anything else leaves the fields as
    // CalibrationData set them.
    if (o.value(QStringLiteral("ambient_c")).isDouble())
        data.ambientC = o.value(QStringLiteral("ambient_c")).toDouble();
    if (o.value(QStringLiteral("humidity_pct")).isDouble())
        data.humidityPercent = o.value(QStringLiteral("humidity_pct")).toDouble();
    data.asFound =
        PointsFrom(o.value(QStringLiteral("as_found")).toArray(), s, instrument.procedure);
    data.asLeft = PointsFrom(o.value(QStringLiteral("as_left")).toArray(), s, instrument.procedure);
    QStringList standards;
    for (const QJsonValue& v : o.value(QStringLiteral("standards")).toArray())
        standards << v.toString();
    // A technician named in the JSON is used; otherwise the acting user is recorded as technician,
    // while --issue always issues in the acting user's name.
    const QString technician =
        o.contains(QStringLiteral("technician")) ? Text(o, "technician") : user;
    qint64 number = 0;
    // Storing the calibration and issuing its certificate both run inside one Db().Write call,
    // which returns the new event's id.
    const qint64 id = store.Db().Write([&] {
        const qint64 event = store.StoreCalibration(tag, technician, standards, started, data);
        if (a.Has("issue"))
            number = store.IssueCertificate(event, user);
        return event;
    });
    // The event is read back so the printed result is the verdict the store computed, not one
    // taken from the JSON.
    const CalibrationEvent e = store.Event(id);
    JsonLine json;
    json.Add("event", id)
        .Add("result",
             e.pass.value_or(false) ? QStringLiteral("aprovado") : QStringLiteral("reprovado"));
    QString text = QStringLiteral("Calibração %1 de %2 guardada: %3.")
                       .arg(id)
                       .arg(tag, ResultText(e.pass.value_or(false)));
    // number stays 0 unless --issue was given and IssueCertificate returned a positive number.
    if (number > 0) {
        json.Add("certificate", number);
        text += QStringLiteral(" Certificado nº %1 emitido.").arg(number);
    }
    return Done(a, text, json);
}

int RunIssue(const Arguments& a, RecordsStore& store, const QString& user) {
    // The positional here is a calibration event id, not a certificate number, and the store
    // returns the new certificate's number.
    const qint64 number =
        store.IssueCertificate(NumberArgument(a, QStringLiteral("a calibração")), user);
    return Done(a, QStringLiteral("Certificado nº %1 emitido.").arg(number),
                JsonLine().Add("certificate", number));
}

int RunApprove(const Arguments& a, RecordsStore& store, const QString& user) {
    const qint64 number = NumberArgument(a, QStringLiteral("o número do certificado"));
    store.ApproveCertificate(number, user);
    // The acting user is printed as the approver.
    return Done(a, QStringLiteral("Certificado nº %1 aprovado por %2.").arg(number).arg(user),
                JsonLine().Add("certificate", number).Add("approved_by", user));
}

// Prints both the cancelled number and the new number the store returns.
int RunReissue(const Arguments& a, RecordsStore& store, const QString& user) {
    const qint64 number = NumberArgument(a, QStringLiteral("o número do certificado"));
    const qint64 next = store.ReissueCertificate(number, a.Value("reason"), user);
    return Done(a,
                QStringLiteral("Certificado nº %1 cancelado; emitido o nº %2 em seu lugar.")
                    .arg(number)
                    .arg(next),
                JsonLine().Add("cancelled", number).Add("certificate", next));
}

// Built once on first use. RunRecords matches names by linear search, and writes decides whether a
// user is required.
const QList<Subcommand>& Subcommands() {
    static const QList<Subcommand> list{
        {"due", 0, {"today", "filter"}, false, RunDue},
        {"history", 1, {}, false, RunHistory},
        {"trace", 1, {"from", "to"}, false, RunTrace},
        {"export", 0, {"output", "decimal"}, false, RunExport},
        {"certificate", 1, {"output"}, false, RunCertificate},
        {"user", 1, {"approver"}, true, RunUser},
        {"lab", 0, {"name", "address"}, true, RunLab},
        {"instrument",
         0,
         {"tag", "serial", "description", "model", "location", "owner", "interval", "procedure",
          "range-low", "range-high", "points", "tolerance", "output-tolerance", "resolution",
          "guard-band"},
         true,
         RunInstrument},
        {"standard", 0, {"serial", "kind", "description"}, true, RunStandard},
        {"standard-certificate",
         1,
         {"number", "issuer", "calibrated-on", "valid-until", "uncertainty", "k"},
         true,
         RunStandardCertificate},
        {"store", 1, {"issue"}, true, RunStore},
        {"issue", 1, {}, true, RunIssue},
        {"approve", 1, {}, true, RunApprove},
        {"reissue", 1, {"reason"}, true, RunReissue},
    };
    return list;
}

// Every option the parser accepts, each with whether it takes a value. Which of them a subcommand
// may use is decided by its Subcommands entry; records and json are accepted by all, and user only
// by writing subcommands.
const std::vector<OptionSpec>& AllOptions() {
    static const std::vector<OptionSpec> options{{"records", true},
                                                 {"json", false},
                                                 {"user", true},
                                                 {"today", true},
                                                 {"filter", true},
                                                 {"from", true},
                                                 {"to", true},
                                                 {"output", true},
                                                 {"decimal", true},
                                                 {"approver", false},
                                                 {"name", true},
                                                 {"address", true},
                                                 {"tag", true},
                                                 {"serial", true},
                                                 {"description", true},
                                                 {"model", true},
                                                 {"location", true},
                                                 {"owner", true},
                                                 {"interval", true},
                                                 {"procedure", true},
                                                 {"range-low", true},
                                                 {"range-high", true},
                                                 {"points", true},
                                                 {"tolerance", true},
                                                 {"output-tolerance", true},
                                                 {"resolution", true},
                                                 {"guard-band", false},
                                                 {"kind", true},
                                                 {"number", true},
                                                 {"issuer", true},
                                                 {"calibrated-on", true},
                                                 {"valid-until", true},
                                                 {"uncertainty", true},
                                                 {"k", true},
                                                 {"issue", false},
                                                 {"reason", true}};
    return options;
}

// Checks run in a fixed order: subcommand name, positional count, options, then user. Only after
// all of them pass is the store opened, so a usage error never touches the records.
int RunRecords(const Arguments& a) {
    if (a.Positionals().isEmpty())
        a.Fail(QStringLiteral("falta o subcomando (due, history, export, certificate...)"));
    const QString name = a.Positionals().front();
    const Subcommand* sub = nullptr;
    for (const Subcommand& s : Subcommands()) {
        if (name == QLatin1String(s.name))
            sub = &s;
    }
    if (!sub)
        a.Fail(QStringLiteral("subcomando desconhecido: %1").arg(name));
    // Positionals include the subcommand name at index 0, hence the minus one. For example,
    // "history A B" has two arguments against one allowed, so "B" at index 2 is reported.
    if (a.Positionals().size() - 1 < sub->positionals)
        a.Fail(QStringLiteral("falta o argumento de '%1'").arg(name));
    if (a.Positionals().size() - 1 > sub->positionals)
        a.Fail(QStringLiteral("argumento inesperado: %1")
                   .arg(a.Positionals().at(sub->positionals + 1)));
    for (const OptionSpec& o : AllOptions()) {
        const QString option = QLatin1String(o.name);
        // A given option fails unless the subcommand lists it or it is records or json; --user
        // passes only for writing subcommands.
        if (a.Has(o.name) && !sub->options.contains(option) && option != QLatin1String("records") &&
            option != QLatin1String("json") && !(option == QLatin1String("user") && sub->writes))
            a.Fail(QStringLiteral("a opção --%1 não vale para 'records %2'").arg(option, name));
    }
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // --user takes precedence over KV480_USER. Read-only subcommands still receive the value but
    // make no use of it.
    QString user = a.Has("user") ? a.Value("user") : env.value(QStringLiteral("KV480_USER"));
    if (sub->writes && user.trimmed().isEmpty())
        a.Fail(QStringLiteral("falta o usuário: --user NOME ou a variável KV480_USER"));
    // The clock is declared outside the try so it outlives the store that is given it.
    const SystemClock clock;
    try {
        const Settings settings;
        RecordsStore store(
            ChosenStoreAddress(settings, a.Has("records") ? a.Value("records") : QString()), clock);
        return sub->run(a, store, user);
    } catch (const RecordsError& e) {
        // Only RecordsError is translated here: Invalid becomes ExitUsage and every other kind
        // becomes ExitFailed. Failures thrown by handlers pass through unchanged.
        throw Failure{e.What() == RecordsError::Invalid ? ExitUsage : ExitFailed,
                      QStringLiteral("Erro: ") + e.Message()};
    }
}

}  // namespace

// Registers the command name, its one-line summary, the help text, the option table and RunRecords
// as its entry point.
Command RecordsCommand() {
    return {"records",   "registros de calibração: vencimentos, históricos, certificados",
            RecordsHelp, AllOptions(),
            3,           RunRecords};
}

}  // namespace kv480::ctl
