/*
 * Keeps a calibration lab's records through db_: users, the lab's details, instruments, standards
 * with their certificates, calibration events with their points, issued certificates and an audit
 * trail. Each public change runs its statements inside one db_.Write and each listing inside
 * db_.Read. The helpers Begin, Complete and Issue open no transaction of their own and are called
 * only from inside a Write. This lets a begin plus completion, or a cancellation plus reissue,
 * happen as one write. Instruments and standards carry a revision that must match the stored one,
 * so a change made from a stale copy is refused. Each change adds an audit row holding its before
 * and after state as JSON.
 */
#include "records/RecordsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlRecord>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "sampling/NumberPicture.h"

namespace kv480::records {

namespace {

// Days are stored as ISO text, yyyy-MM-dd. A NULL column reads back as an invalid QDate.
QString Day(const QDate& day) {
    return day.toString(Qt::ISODate);
}

QDate DayFromStored(const QVariant& value) {
    return value.isNull() ? QDate() : QDate::fromString(value.toString(), Qt::ISODate);
}

// Produces compact single-line JSON, the form kept in text columns and in the audit trail.
QString Json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON object yields an empty object, so readers such as Procedure::FromJson
// fall back to their defaults instead of throwing.
QJsonObject ObjectFrom(const QVariant& value) {
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

// An absent value becomes a typed null, so the column receives NULL rather than 0.
QVariant Optional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

std::optional<double> OptionalFrom(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

QString When(const QDateTime& when) {
    return QStringLiteral("%1 às %2").arg(DateText(when), TimeText(when));
}

// The stored key 'em_andamento' and any unknown key both read as in progress.
EventStatus StatusFrom(const QString& key) {
    if (key == QLatin1String("concluida"))
        return EventStatus::Done;
    if (key == QLatin1String("abandonada"))
        return EventStatus::Abandoned;
    return EventStatus::InProgress;
}

// Inverse of StandardKindKey. An unknown key reads as a calibrator.
StandardKind KindFrom(const QString& key) {
    if (key == QLatin1String("multimetro"))
        return StandardKind::Multimeter;
    if (key == QLatin1String("sonda"))
        return StandardKind::Probe;
    return StandardKind::Calibrator;
}

QJsonObject StandardJson(const Standard& s) {
    return QJsonObject{{QStringLiteral("serial"), s.serial},
                       {QStringLiteral("kind"), StandardKindKey(s.kind)},
                       {QStringLiteral("description"), s.description}};
}

QJsonObject CertificateJson(const StandardCertificate& c) {
    return QJsonObject{{QStringLiteral("number"), c.number},
                       {QStringLiteral("issuer"), c.issuer},
                       {QStringLiteral("calibrated_on"), Day(c.calibratedOn)},
                       {QStringLiteral("valid_until"), Day(c.validUntil)},
                       {QStringLiteral("uncertainty"), c.uncertainty},
                       {QStringLiteral("k"), c.k}};
}

QJsonObject SnapshotJson(const TransmitterSnapshot& s) {
    return QJsonObject{{QStringLiteral("sensor_type"), s.sensorType},
                       {QStringLiteral("output_type"), s.outputType},
                       {QStringLiteral("range_zero"), s.rangeZero},
                       {QStringLiteral("range_span"), s.rangeSpan},
                       {QStringLiteral("output_min"), qint64(s.outputMinCount)},
                       {QStringLiteral("output_max"), qint64(s.outputMaxCount)}};
}

// Reverses SnapshotJson. The counts were written as qint64, so they are read with toInteger and
// narrowed back to the snapshot's field widths.
TransmitterSnapshot SnapshotFrom(const QJsonObject& j) {
    TransmitterSnapshot s;
    s.sensorType = quint8(j.value(QStringLiteral("sensor_type")).toInt());
    s.outputType = quint8(j.value(QStringLiteral("output_type")).toInt());
    s.rangeZero = qint16(j.value(QStringLiteral("range_zero")).toInt());
    s.rangeSpan = qint16(j.value(QStringLiteral("range_span")).toInt());
    s.outputMinCount = quint32(j.value(QStringLiteral("output_min")).toInteger());
    s.outputMaxCount = quint32(j.value(QStringLiteral("output_max")).toInteger());
    return s;
}

QJsonArray StepsJson(const QList<TrimStep>& steps) {
    QJsonArray array;
    for (const TrimStep& s : steps) {
        array.append(QJsonObject{{QStringLiteral("count"), s.count},
                                 {QStringLiteral("reading"), s.reading},
                                 {QStringLiteral("error"), s.error},
                                 {QStringLiteral("error_pct"), s.errorPercent}});
    }
    return array;
}

QJsonObject TrimJson(const TrimRecord& t) {
    return QJsonObject{{QStringLiteral("low_before"), qint64(t.lowBefore)},
                       {QStringLiteral("high_before"), qint64(t.highBefore)},
                       {QStringLiteral("low_after"), t.lowAfter},
                       {QStringLiteral("high_after"), t.highAfter},
                       {QStringLiteral("low_steps"), StepsJson(t.lowSteps)},
                       {QStringLiteral("high_steps"), StepsJson(t.highSteps)},
                       {QStringLiteral("applied"), t.applied}};
}

// Builds the certificate's point table. k is always written as 2, the coverage factor at which the
// expanded uncertainty of each point is stored.
QJsonArray PointsJson(const QList<StoredPoint>& points) {
    QJsonArray array;
    for (const StoredPoint& s : points) {
        const CheckPoint& p = s.recorded.point;
        array.append(QJsonObject{{QStringLiteral("percent"), p.percent},
                                 {QStringLiteral("reference"), p.reference},
                                 {QStringLiteral("reading"), p.reading},
                                 {QStringLiteral("measured"), p.measured},
                                 {QStringLiteral("expected"), p.expected},
                                 {QStringLiteral("input_error"), p.inputError},
                                 {QStringLiteral("input_error_pct"), p.inputErrorPercent},
                                 {QStringLiteral("output_error_pct"), p.outputErrorPercent},
                                 {QStringLiteral("spread"), s.recorded.spread},
                                 {QStringLiteral("uncertainty"), s.expandedUncertainty},
                                 {QStringLiteral("k"), 2},
                                 {QStringLiteral("accepted"), s.accepted}});
    }
    return array;
}

RecordsError NoStandard(const QString& serial) {
    return RecordsError(
        RecordsError::NotFound,
        QStringLiteral("Nenhum padrão com o número de série \"%1\" nos registros.").arg(serial));
}

RecordsError NoEvent(qint64 id) {
    return RecordsError(RecordsError::NotFound,
                        QStringLiteral("A calibração %1 não existe nos registros.").arg(id));
}

RecordsError NoCertificate(qint64 number) {
    return RecordsError(
        RecordsError::NotFound,
        QStringLiteral("O certificado nº %1 não existe nos registros.").arg(number));
}

// Events reads these columns with q.value(0) through q.value(11) in exactly this order, so adding
// or moving a column means shifting those indexes.
const char* const EventColumns =
    "e.id, i.tag, u.name, e.status, e.started_at, e.finished_at, e.performed_on, e.result, "
    "e.ambient_c, e.humidity_pct, e.largest_found_error, e.procedure";

// The columns an instrument and a due-list row share, in this order from `first`: tag,
// serial, description, location, owner, interval in months.
template <class Row>
void ReadInstrumentColumns(const QSqlQuery& q, int first, Row& row) {
    // InstrumentsWhere calls this with first = 1, after the id column, and Due calls it with first
    // = 0. Both SELECTs must list these six columns in this order.
    row.tag = q.value(first).toString();
    row.serial = q.value(first + 1).toString();
    row.description = q.value(first + 2).toString();
    row.location = q.value(first + 3).toString();
    row.owner = q.value(first + 4).toString();
    row.intervalMonths = q.value(first + 5).toInt();
}

}  // namespace

// Produces fixed-width UTC text with milliseconds and a Z. Because of the fixed width, sorting the
// text, as Events does with ORDER BY e.started_at, sorts by time whatever the local zone.
QString StoredInstant(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Reads the stored text back into local time. Text that does not parse gives an invalid QDateTime,
// which is returned as it is.
QDateTime InstantFromStored(const QString& text) {
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    return when.isValid() ? when.toLocalTime() : when;
}

RecordsStore::RecordsStore(const StoreAddress& address, const Clock& clock)
    : db_(address), clock_(clock) {}

// Every stored instant comes from clock_, the Clock the store was built with, not from the system
// time directly.
QString RecordsStore::Now() const {
    return StoredInstant(clock_.Now());
}

// Writes one audit row in whatever transaction the caller has open. An empty before or after
// becomes NULL, so a creation has no before value.
void RecordsStore::Audit(const QString& who, const QString& entity, const QString& key,
                         const QString& action, const QString& before, const QString& after) {
    db_.Run(QStringLiteral("INSERT INTO audit_trail (at, who, entity, entity_key, action, "
                           "before_value, after_value) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {Now(), who, entity, key, action,
             before.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(before),
             after.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(after)});
}

// Each write looks up its user here first, inside its transaction, so an unknown user aborts the
// change before anything is written. A blank name gets its own message rather than being quoted.
qint64 RecordsStore::UserId(const QString& name) {
    const QVariant id = db_.Value(QStringLiteral("SELECT id FROM users WHERE name = ?"), {name});
    if (id.isNull()) {
        if (name.trimmed().isEmpty())
            throw RecordsError(RecordsError::Invalid,
                               QStringLiteral("Informe o usuário dos registros."));
        throw RecordsError(
            RecordsError::Invalid,
            QStringLiteral("O usuário \"%1\" não está cadastrado nos registros.").arg(name));
    }
    return id.toLongLong();
}

qint64 RecordsStore::InstrumentId(const QString& tag) {
    const QVariant id =
        db_.Value(QStringLiteral("SELECT id FROM instruments WHERE tag = ?"), {tag});
    if (id.isNull()) {
        throw RecordsError(RecordsError::NotFound,
                           QStringLiteral("Nenhum instrumento com a etiqueta \"%1\" nos "
                                          "registros.")
                               .arg(tag));
    }
    return id.toLongLong();
}

// The name is trimmed before the duplicate check and the insert, so names that differ only in
// surrounding spaces count as the same user.
User RecordsStore::AddUser(const QString& name, bool canApprove, const QString& who) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O nome do usuário não pode ficar vazio."));
    return db_.Write([&] {
        if (!db_.Value(QStringLiteral("SELECT id FROM users WHERE name = ?"), {trimmed}).isNull())
            throw RecordsError(RecordsError::Conflict,
                               QStringLiteral("Já existe um usuário chamado \"%1\".").arg(trimmed));
        User user;
        user.name = trimmed;
        user.canApprove = canApprove;
        user.id = db_.Value(QStringLiteral("INSERT INTO users (name, can_approve, created_at) "
                                           "VALUES (?, ?, ?) RETURNING id"),
                            {trimmed, canApprove ? 1 : 0, Now()})
                      .toLongLong();
        // When no `who` is given, the new user is recorded in the audit as having created itself.
        Audit(
            who.isEmpty() ? trimmed : who, QStringLiteral("usuario"), trimmed,
            QStringLiteral("criado"), {},
            Json({{QStringLiteral("name"), trimmed}, {QStringLiteral("can_approve"), canApprove}}));
        return user;
    });
}

QList<User> RecordsStore::Users() {
    return db_.Read([&] {
        QList<User> users;
        QSqlQuery q =
            db_.Run(QStringLiteral("SELECT id, name, can_approve FROM users ORDER BY name"));
        while (q.next())
            users.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toInt() != 0});
        return users;
    });
}

// The user check and the read of the old values happen in the same write, so the audit's before
// state is exactly what this change replaced.
void RecordsStore::SetLab(const Lab& lab, const QString& who) {
    db_.Write([&] {
        UserId(who);
        const Lab before = LabInfo();
        const QList<std::pair<QString, QString>> values{
            {QStringLiteral("name"), lab.name},
            {QStringLiteral("address"), lab.address},
            {QStringLiteral("accreditation"), lab.accreditation}};
        // Each of the three keys is deleted and then inserted, so the table ends with one row per
        // key whether or not that key existed before.
        for (const auto& [key, value] : values) {
            db_.Run(QStringLiteral("DELETE FROM lab WHERE name = ?"), {key});
            db_.Run(QStringLiteral("INSERT INTO lab (name, value) VALUES (?, ?)"), {key, value});
        }
        auto json = [](const Lab& l) {
            return Json({{QStringLiteral("name"), l.name},
                         {QStringLiteral("address"), l.address},
                         {QStringLiteral("accreditation"), l.accreditation}});
        };
        Audit(who, QStringLiteral("laboratorio"), QStringLiteral("laboratorio"),
              QStringLiteral("alterado"), json(before), json(lab));
    });
}

// Rows with other keys are ignored, and a field with no row is left empty.
Lab RecordsStore::LabInfo() {
    return db_.Read([&] {
        Lab lab;
        QSqlQuery q = db_.Run(QStringLiteral("SELECT name, value FROM lab"));
        while (q.next()) {
            const QString key = q.value(0).toString();
            if (key == QLatin1String("name"))
                lab.name = q.value(1).toString();
            else if (key == QLatin1String("address"))
                lab.address = q.value(1).toString();
            else if (key == QLatin1String("accreditation"))
                lab.accreditation = q.value(1).toString();
        }
        return lab;
    });
}

// Works on a trimmed copy and copies it back into `in` only after the write returns. If any check
// or statement throws, the caller's object keeps its old id, revision and change stamp.
void RecordsStore::SaveInstrument(Instrument& in, const QString& who) {
    Instrument instrument = in;
    instrument.tag = instrument.tag.trimmed();
    instrument.serial = instrument.serial.trimmed();
    if (instrument.tag.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("A etiqueta do instrumento não pode ficar vazia."));
    if (instrument.serial.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O número de série do instrumento %1 não pode ficar "
                                          "vazio.")
                               .arg(instrument.tag));
    // The interval must lie between 1 and MaxIntervalMonths, so 0 and negative values are refused.
    if (instrument.intervalMonths < 1 || instrument.intervalMonths > MaxIntervalMonths)
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O intervalo de calibração do instrumento %1 deve ser "
                                          "de 1 a %2 meses, não %3.")
                               .arg(instrument.tag)
                               .arg(MaxIntervalMonths)
                               .arg(instrument.intervalMonths));
    const QString problem = instrument.procedure.Problem();
    if (!problem.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("Instrumento %1: %2").arg(instrument.tag, problem));
    db_.Write([&] {
        UserId(who);
        // Looks for another instrument holding the same value. The `id <> ?` condition keeps the
        // instrument's own row out, so saving it unchanged, or with only its tag changed, is not a
        // clash with itself. Returns the other instrument's tag, or an empty string.
        auto taken = [&](const char* column, const QString& value) {
            QSqlQuery q = db_.Run(QStringLiteral("SELECT tag FROM instruments WHERE %1 = ? AND "
                                                 "id <> ?")
                                      .arg(QLatin1String(column)),
                                  {value, instrument.id});
            return q.next() ? q.value(0).toString() : QString();
        };
        if (const QString other = taken("tag", instrument.tag); !other.isEmpty())
            throw RecordsError(
                RecordsError::Conflict,
                QStringLiteral("Já existe um instrumento com a etiqueta %1.").arg(instrument.tag));
        if (const QString other = taken("serial", instrument.serial); !other.isEmpty())
            throw RecordsError(RecordsError::Conflict,
                               QStringLiteral("O número de série %1 já está cadastrado, no "
                                              "instrumento %2.")
                                   .arg(instrument.serial, other));
        const QString now = Now();
        const QVariantList values{instrument.tag,
                                  instrument.serial,
                                  instrument.description,
                                  instrument.model,
                                  instrument.location,
                                  instrument.owner,
                                  instrument.intervalMonths,
                                  Json(instrument.procedure.ToJson()),
                                  who,
                                  now};
        // Id 0 means the instrument was never stored, so it is inserted at revision 1. Otherwise
        // the existing row is updated in place, guarded by the revision the caller read.
        if (instrument.id == 0) {
            instrument.id =
                db_.Value(QStringLiteral("INSERT INTO instruments (tag, serial, description, "
                                         "model, location, owner, interval_months, procedure, "
                                         "changed_by, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                                         "?, ?) RETURNING id"),
                          values)
                    .toLongLong();
            instrument.revision = 1;
            Audit(who, QStringLiteral("instrumento"), instrument.tag, QStringLiteral("criado"), {},
                  Json(instrument.ToJson()));
        } else {
            // The current row is read first, both to detect a stale revision and to give the audit
            // row its before state.
            QSqlQuery old = db_.Run(QStringLiteral("SELECT tag, revision, changed_by, changed_at, "
                                                   "serial, description, model, location, owner, "
                                                   "interval_months, procedure FROM instruments "
                                                   "WHERE id = ?"),
                                    {instrument.id});
            if (!old.next())
                throw RecordsError(RecordsError::NotFound,
                                   QStringLiteral("O instrumento %1 não existe mais nos "
                                                  "registros.")
                                       .arg(in.tag));
            // Example: the instrument was opened at revision 3 and someone else then saved
            // revision 4. This save still carries 3, so it is refused with the other change's
            // author and time, and nothing is written.
            if (old.value(1).toInt() != instrument.revision) {
                throw RecordsError(
                    RecordsError::Conflict,
                    QStringLiteral("O instrumento %1 foi alterado por %2 em %3, depois que foi "
                                   "aberto aqui; esta alteração não foi gravada. Abra o "
                                   "instrumento de novo e refaça a alteração.")
                        .arg(old.value(0).toString(), old.value(2).toString(),
                             When(InstantFromStored(old.value(3).toString()))));
            }
            Instrument before;
            before.tag = old.value(0).toString();
            before.serial = old.value(4).toString();
            before.description = old.value(5).toString();
            before.model = old.value(6).toString();
            before.location = old.value(7).toString();
            before.owner = old.value(8).toString();
            before.intervalMonths = old.value(9).toInt();
            before.procedure = Procedure::FromJson(ObjectFrom(old.value(10)));
            // The SELECT is finished so its result set is released before the UPDATE and the audit
            // insert run on the same connection.
            old.finish();
            QVariantList update = values;
            // The id and the revision read go last, matching the placeholders of WHERE id = ? AND
            // revision = ?.
            update << instrument.id << instrument.revision;
            db_.Run(QStringLiteral("UPDATE instruments SET tag = ?, serial = ?, description = ?, "
                                   "model = ?, location = ?, owner = ?, interval_months = ?, "
                                   "procedure = ?, changed_by = ?, changed_at = ?, revision = "
                                   "revision + 1 WHERE id = ? AND revision = ?"),
                    update);
            // Mirrors revision + 1 in the UPDATE, so the returned instrument can be saved again
            // without being read back first.
            ++instrument.revision;
            Audit(who, QStringLiteral("instrumento"), instrument.tag, QStringLiteral("alterado"),
                  Json(before.ToJson()), Json(instrument.ToJson()));
        }
        // changedAt is parsed back from the stored text, so it carries the precision and instant
        // the database holds.
        instrument.changedBy = who;
        instrument.changedAt = InstantFromStored(now);
    });
    in = instrument;
}

// `where` is pasted into the SQL text while `values` are bound to its placeholders; the callers
// here pass a fixed clause that uses ?. An empty `where` lists every instrument. The result is
// ordered by tag.
QList<Instrument> RecordsStore::InstrumentsWhere(const QString& where, const QVariantList& values) {
    return db_.Read([&] {
        QList<Instrument> list;
        QSqlQuery q = db_.Run(QStringLiteral("SELECT id, tag, serial, description, location, "
                                             "owner, interval_months, model, procedure, "
                                             "revision, changed_by, changed_at FROM instruments "
                                             "%1 ORDER BY tag")
                                  .arg(where),
                              values);
        while (q.next()) {
            Instrument i;
            i.id = q.value(0).toLongLong();
            ReadInstrumentColumns(q, 1, i);
            i.model = q.value(7).toString();
            i.procedure = Procedure::FromJson(ObjectFrom(q.value(8)));
            i.revision = q.value(9).toInt();
            i.changedBy = q.value(10).toString();
            i.changedAt = InstantFromStored(q.value(11).toString());
            list.append(i);
        }
        return list;
    });
}

// When nothing matched, InstrumentId is called so that its NotFound error, with the tag's message,
// is what the caller sees.
Instrument RecordsStore::FindInstrument(const QString& tag) {
    const QList<Instrument> found = InstrumentsWhere(QStringLiteral("WHERE tag = ?"), {tag});
    if (found.isEmpty())
        InstrumentId(tag);  // throws the message
    return found.front();
}

QList<Instrument> RecordsStore::Instruments() {
    return InstrumentsWhere({}, {});
}

// Expects the columns id, serial, kind, description and revision first, as both SaveStandard and
// Standards select them. The certificates list is left empty.
Standard RecordsStore::StandardFromRow(QSqlQuery& q) {
    Standard s;
    s.id = q.value(0).toLongLong();
    s.serial = q.value(1).toString();
    s.kind = KindFrom(q.value(2).toString());
    s.description = q.value(3).toString();
    s.revision = q.value(4).toInt();
    return s;
}

// Follows the same pattern as SaveInstrument. It trims a copy and requires the serial to be unique
// among other standards. It then inserts the standard at revision 1 or updates it guarded by the
// revision, and writes an audit row with the before and after state.
void RecordsStore::SaveStandard(Standard& in, const QString& who) {
    Standard standard = in;
    standard.serial = standard.serial.trimmed();
    if (standard.serial.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O número de série do padrão não pode ficar vazio."));
    db_.Write([&] {
        UserId(who);
        const QVariant other =
            db_.Value(QStringLiteral("SELECT id FROM standards WHERE serial = ? AND id <> ?"),
                      {standard.serial, standard.id});
        if (!other.isNull())
            throw RecordsError(RecordsError::Conflict,
                               QStringLiteral("O número de série %1 já está cadastrado em outro "
                                              "padrão.")
                                   .arg(standard.serial));
        const QString now = Now();
        if (standard.id == 0) {
            standard.id = db_.Value(QStringLiteral("INSERT INTO standards (serial, kind, "
                                                   "description, changed_by, changed_at) VALUES "
                                                   "(?, ?, ?, ?, ?) RETURNING id"),
                                    {standard.serial, StandardKindKey(standard.kind),
                                     standard.description, who, now})
                              .toLongLong();
            standard.revision = 1;
            Audit(who, QStringLiteral("padrao"), standard.serial, QStringLiteral("criado"), {},
                  Json(StandardJson(standard)));
            // Returning from the lambda ends the write right after the insert, so the revision
            // check below applies only to standards already stored.
            return;
        }
        QSqlQuery old =
            db_.Run(QStringLiteral("SELECT id, serial, kind, description, revision, "
                                   "changed_by, changed_at FROM standards WHERE id = ?"),
                    {standard.id});
        if (!old.next())
            throw RecordsError(
                RecordsError::NotFound,
                QStringLiteral("O padrão %1 não existe mais nos registros.").arg(in.serial));
        const Standard before = StandardFromRow(old);
        if (before.revision != standard.revision) {
            throw RecordsError(RecordsError::Conflict,
                               QStringLiteral("O padrão %1 foi alterado por %2 em %3, depois que "
                                              "foi aberto aqui; esta alteração não foi gravada. "
                                              "Abra o padrão de novo e refaça a alteração.")
                                   .arg(before.serial, old.value(5).toString(),
                                        When(InstantFromStored(old.value(6).toString()))));
        }
        old.finish();
        db_.Run(QStringLiteral("UPDATE standards SET serial = ?, kind = ?, description = ?, "
                               "changed_by = ?, changed_at = ?, revision = revision + 1 WHERE id "
                               "= ? AND revision = ?"),
                {standard.serial, StandardKindKey(standard.kind), standard.description, who, now,
                 standard.id, standard.revision});
        ++standard.revision;
        Audit(who, QStringLiteral("padrao"), standard.serial, QStringLiteral("alterado"),
              Json(StandardJson(before)), Json(StandardJson(standard)));
    });
    in = standard;
}

// All values are checked before the write opens. A certificate number may repeat only on a
// different standard.
void RecordsStore::AddStandardCertificate(const QString& serial, const StandardCertificate& c,
                                          const QString& who) {
    const QString number = c.number.trimmed();
    if (number.isEmpty())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O número do certificado do padrão %1 não pode ficar "
                                          "vazio.")
                               .arg(serial));
    // A certificate that is valid only on its own calibration day is accepted; one that expires
    // before that day is not.
    if (!c.calibratedOn.isValid() || !c.validUntil.isValid() || c.validUntil < c.calibratedOn)
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O certificado %1 precisa da data de calibração e de "
                                          "uma validade que não seja anterior a ela.")
                               .arg(number));
    // The comparisons are negated so that NaN is refused too. An uncertainty of 0 is accepted, but
    // k must be greater than 0.
    if (!(c.uncertainty >= 0.0) || !(c.k > 0.0))
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O certificado %1 precisa de uma incerteza expandida "
                                          "zero ou positiva e de um fator k maior que zero.")
                               .arg(number));
    db_.Write([&] {
        UserId(who);
        const QVariant id =
            db_.Value(QStringLiteral("SELECT id FROM standards WHERE serial = ?"), {serial});
        if (id.isNull())
            throw NoStandard(serial);
        if (!db_.Value(QStringLiteral("SELECT id FROM standard_certificates WHERE standard_id = ? "
                                      "AND number = ?"),
                       {id, number})
                 .isNull())
            throw RecordsError(RecordsError::Conflict,
                               QStringLiteral("O certificado %1 do padrão %2 já está registrado.")
                                   .arg(number, serial));
        db_.Run(QStringLiteral("INSERT INTO standard_certificates (standard_id, number, issuer, "
                               "calibrated_on, valid_until, uncertainty, coverage_k) VALUES (?, "
                               "?, ?, ?, ?, ?, ?)"),
                {id, number, c.issuer, Day(c.calibratedOn), Day(c.validUntil), c.uncertainty, c.k});
        // The audit records the trimmed number that was stored, not the number as it was passed
        // in.
        StandardCertificate stored = c;
        stored.number = number;
        Audit(who, QStringLiteral("padrao"), serial, QStringLiteral("certificado registrado"), {},
              Json(CertificateJson(stored)));
    });
}

// Loads every standard with its certificates and compares serials exactly, without trimming.
Standard RecordsStore::FindStandard(const QString& serial) {
    for (const Standard& s : Standards()) {
        if (s.serial == serial)
            return s;
    }
    throw NoStandard(serial);
}

// Runs two queries: the standards ordered by serial, then every certificate, attached to its
// standard by standard id. Certificates come ordered by calibration day and then id, so each list
// is oldest first. ValidOn's tie rule and the last certificate that Begin quotes both depend on
// that order.
QList<Standard> RecordsStore::Standards() {
    return db_.Read([&] {
        QList<Standard> list;
        QSqlQuery q =
            db_.Run(QStringLiteral("SELECT id, serial, kind, description, revision FROM "
                                   "standards ORDER BY serial"));
        while (q.next())
            list.append(StandardFromRow(q));
        QSqlQuery c =
            db_.Run(QStringLiteral("SELECT standard_id, id, number, issuer, "
                                   "calibrated_on, valid_until, uncertainty, coverage_k "
                                   "FROM standard_certificates ORDER BY calibrated_on, id"));
        while (c.next()) {
            // Each certificate row scans the list for its standard. A row whose standard is not in
            // the list is dropped.
            for (Standard& s : list) {
                if (s.id != c.value(0).toLongLong())
                    continue;
                s.certificates.append({c.value(1).toLongLong(), c.value(2).toString(),
                                       c.value(3).toString(), DayFromStored(c.value(4)),
                                       DayFromStored(c.value(5)), c.value(6).toDouble(),
                                       c.value(7).toDouble()});
            }
        }
        return list;
    });
}

// Returns the status, the tag and the procedure that was copied into the event when it began. An
// unknown id throws NotFound.
RecordsStore::EventRow RecordsStore::RequireEvent(qint64 eventId) {
    QSqlQuery q = db_.Run(QStringLiteral("SELECT e.status, e.procedure, i.tag FROM events e JOIN "
                                         "instruments i ON i.id = e.instrument_id WHERE e.id = ?"),
                          {eventId});
    if (!q.next())
        throw NoEvent(eventId);
    return {StatusFrom(q.value(0).toString()), q.value(2).toString(),
            Procedure::FromJson(ObjectFrom(q.value(1)))};
}

// Runs inside the caller's write. The user, the instrument, the absence of an open calibration and
// every standard are all checked before the first insert, so a refusal leaves no event behind.
qint64 RecordsStore::Begin(const QString& tag, const QString& technician,
                           const QStringList& serials, const QDateTime& started) {
    const qint64 technicianId = UserId(technician);
    const qint64 instrumentId = InstrumentId(tag);
    if (serials.isEmpty())
        throw RecordsError(
            RecordsError::Invalid,
            QStringLiteral("Escolha os padrões usados na calibração de %1.").arg(tag));
    // At most one calibration per instrument may be in progress. The refusal names who began the
    // open one and when.
    QSqlQuery open = db_.Run(QStringLiteral("SELECT u.name, e.started_at FROM events e JOIN users "
                                            "u ON u.id = e.technician_id WHERE e.instrument_id = ? "
                                            "AND e.status = 'em_andamento'"),
                             {instrumentId});
    if (open.next()) {
        throw RecordsError(RecordsError::Refused,
                           QStringLiteral("O instrumento %1 já tem uma calibração em andamento, "
                                          "começada por %2 em %3. Termine ou abandone essa "
                                          "calibração antes de começar outra.")
                               .arg(tag, open.value(0).toString(),
                                    When(InstantFromStored(open.value(1).toString()))));
    }
    open.finish();
    // Certificates are judged on the calendar day of `started`, not on the day the calibration
    // finishes.
    const QDate day = started.date();
    QList<std::pair<Standard, StandardCertificate>> chosen;
    const QList<Standard> all = Standards();
    for (const QString& serial : serials) {
        auto s = std::find_if(all.begin(), all.end(),
                              [&](const Standard& x) { return x.serial == serial; });
        if (s == all.end())
            throw NoStandard(serial);
        // Example: a certificate valid until day 40 covers a calibration started on day 40 but not
        // one started on day 41. The refusal then quotes the standard's last certificate and the
        // day it expired.
        const std::optional<StandardCertificate> valid = s->ValidOn(day);
        if (!valid) {
            QString last;
            if (!s->certificates.isEmpty()) {
                const StandardCertificate& c = s->certificates.last();
                last = QStringLiteral(" (o último, %1, vale até %2)")
                           .arg(c.number, c.validUntil.toString(QStringLiteral("dd/MM/yyyy")));
            }
            throw RecordsError(RecordsError::Refused,
                               QStringLiteral("O padrão %1 (%2) não tem certificado válido em "
                                              "%3%4. Registre o certificado novo do padrão ou "
                                              "escolha outro.")
                                   .arg(s->serial, StandardKindText(s->kind),
                                        day.toString(QStringLiteral("dd/MM/yyyy")), last));
        }
        chosen.append({*s, *valid});
    }
    // The instrument's current procedure is copied into the event, so later edits to the
    // instrument do not change how this calibration is judged.
    const Instrument instrument = FindInstrument(tag);
    const qint64 id =
        db_.Value(QStringLiteral("INSERT INTO events (instrument_id, technician_id, status, "
                                 "started_at, procedure) VALUES (?, ?, 'em_andamento', ?, ?) "
                                 "RETURNING id"),
                  {instrumentId, technicianId, StoredInstant(started),
                   Json(instrument.procedure.ToJson())})
            .toLongLong();
    // Each standard is linked with the certificate that was valid at the start. Complete and the
    // printed certificate use that certificate's uncertainty even after a newer one is registered.
    QJsonArray used;
    for (const auto& [standard, certificate] : chosen) {
        db_.Run(QStringLiteral("INSERT INTO event_standards (event_id, standard_id, "
                               "certificate_id) VALUES (?, ?, ?)"),
                {id, standard.id, certificate.id});
        used.append(standard.serial + QLatin1Char('/') + certificate.number);
    }
    Audit(technician, QStringLiteral("calibracao"), QString::number(id), QStringLiteral("iniciada"),
          {},
          Json({{QStringLiteral("tag"), tag},
                {QStringLiteral("started_at"), StoredInstant(started)},
                {QStringLiteral("standards"), used}}));
    return id;
}

qint64 RecordsStore::BeginCalibration(const QString& tag, const QString& technician,
                                      const QStringList& serials, const QDateTime& started) {
    // Only a Conflict is retried, once, in a new write. A second Conflict, or any other error,
    // reaches the caller.
    try {
        return db_.Write([&] { return Begin(tag, technician, serials, started); });
    } catch (const RecordsError& e) {
        // Another client started the same instrument between the check and the insert.
        if (e.What() != RecordsError::Conflict)
            throw;
        return db_.Write([&] { return Begin(tag, technician, serials, started); });
    }
}

// Runs inside the caller's write. Only an in-progress event can be completed. Acceptance uses the
// procedure stored with the event, not the instrument's current one.
void RecordsStore::Complete(qint64 eventId, const CalibrationData& data, const QString& who) {
    UserId(who);
    const EventRow e = RequireEvent(eventId);
    if (e.status != EventStatus::InProgress)
        throw RecordsError(RecordsError::Refused,
                           QStringLiteral("A calibração %1 de %2 já foi encerrada; ela não muda "
                                          "mais.")
                               .arg(eventId)
                               .arg(e.tag));
    const Procedure& procedure = e.procedure;
    const QString& tag = e.tag;

    // The temperature standard (a reference probe before a calibrator) and the meter.
    UncertaintyBudget budget;
    budget.referenceU = 0.0;
    budget.meterU = 0.0;
    bool haveProbe = false;
    // A meter row sets meterU and meterK. A probe row always sets the reference values, while a
    // calibrator sets them only until a probe has been seen. Example: a calibrator row then a
    // probe row end with the probe's values. A probe then a calibrator keep the probe's values.
    // Two calibrators and no probe keep the last one read.
    QSqlQuery s = db_.Run(QStringLiteral("SELECT s.kind, c.uncertainty, c.coverage_k FROM "
                                         "event_standards es JOIN standards s ON s.id = "
                                         "es.standard_id JOIN standard_certificates c ON c.id = "
                                         "es.certificate_id WHERE es.event_id = ?"),
                          {eventId});
    while (s.next()) {
        const StandardKind kind = KindFrom(s.value(0).toString());
        if (kind == StandardKind::Multimeter) {
            budget.meterU = s.value(1).toDouble();
            budget.meterK = s.value(2).toDouble();
        } else if (kind == StandardKind::Probe || !haveProbe) {
            haveProbe = haveProbe || kind == StandardKind::Probe;
            budget.referenceU = s.value(1).toDouble();
            budget.referenceK = s.value(2).toDouble();
        }
    }
    s.finish();
    const std::optional<OutputScale> scale = OutputScaleOf(data.configuration.outputType);
    // The range width comes from the transmitter's configuration when it is positive, otherwise
    // from the procedure. Example: a configuration with no width and a procedure of 0 to 150 °C
    // give 150.
    budget.rangeWidth = data.configuration.RangeWidth() > 0
                            ? data.configuration.RangeWidth()
                            : procedure.rangeHigh - procedure.rangeLow;
    // When the output type has no known scale, the span falls back to a fixed 16.0.
    budget.outputSpan = scale ? scale->Span() : 16.0;
    budget.resolution = procedure.resolution;

    bool pass = true;
    std::optional<double> largest;
    // Stores one phase's points along with each point's uncertainty and acceptance. A point is
    // accepted only when both its input error and its output error pass the rule with that
    // uncertainty. `judged` says whether this phase decides the overall result.
    auto store = [&](const QList<RecordedPoint>& points, const QString& phase, bool judged) {
        for (qsizetype i = 0; i < points.size(); ++i) {
            const CheckPoint& p = points[i].point;
            UncertaintyBudget b = budget;
            b.spread = points[i].spread;
            // The uncertainty is worked out on a copy of the shared budget with this point's own
            // settling spread added, so one point's spread never carries over into the next.
            const double u = EvaluateUncertainty(b).expanded;
            const bool accepted =
                Accepted(procedure.rule, p.inputErrorPercent, procedure.inputTolerance, u) &&
                Accepted(procedure.rule, p.outputErrorPercent, procedure.outputTolerance, u);
            if (judged)
                pass = pass && accepted;
            // The largest as-found error is the largest absolute input or output error over all
            // as-found points. Example: points with errors (-0.3, 0.1) and (0.2, -0.5) give 0.5.
            if (phase == QLatin1String("como_encontrado")) {
                const double worst =
                    std::max(std::abs(p.inputErrorPercent), std::abs(p.outputErrorPercent));
                largest = std::max(largest.value_or(worst), worst);
            }
            db_.Run(
                QStringLiteral("INSERT INTO event_points (event_id, phase, point_index, "
                               "percent, reference, reading, measured, expected, "
                               "input_error_pct, output_error_pct, spread, "
                               "expanded_uncertainty, accepted) VALUES (?, ?, ?, ?, ?, ?, ?, "
                               "?, ?, ?, ?, ?, ?)"),
                {eventId, phase, int(i), p.percent, p.reference, p.reading, p.measured, p.expected,
                 p.inputErrorPercent, p.outputErrorPercent, points[i].spread, u, accepted ? 1 : 0});
        }
    };
    // When as-left points exist they decide the result, and the as-found points are stored without
    // being judged. With no as-left points, the as-found points decide.
    const bool left = !data.asLeft.isEmpty();
    store(data.asFound, QStringLiteral("como_encontrado"), !left);
    store(data.asLeft, QStringLiteral("como_deixado"), left);
    // Example: a five-point procedure with only four points in the deciding phase is recorded as
    // failed, even when all four are accepted.
    const QList<RecordedPoint>& final = left ? data.asLeft : data.asFound;
    // Every test point of the procedure must have been checked to pass.
    if (final.size() < procedure.testPoints.size())
        pass = false;
    const QString result = pass ? QStringLiteral("aprovado") : QStringLiteral("reprovado");
    // Data with no valid finish time is stamped with the clock's current time, and its date
    // becomes performed_on.
    const QDateTime finished = data.finished.isValid() ? data.finished : clock_.Now();
    db_.Run(QStringLiteral("UPDATE events SET status = 'concluida', finished_at = ?, "
                           "performed_on = ?, result = ?, ambient_c = ?, humidity_pct = ?, "
                           "configuration = ?, trim_record = ?, largest_found_error = ?, revision "
                           "= revision + 1 WHERE id = ?"),
            {StoredInstant(finished), Day(finished.date()), result, Optional(data.ambientC),
             Optional(data.humidityPercent), Json(SnapshotJson(data.configuration)),
             Json(TrimJson(data.trim)), Optional(largest), eventId});
    // The before state in the audit is always in progress, since only such an event gets past the
    // status check above.
    Audit(who, QStringLiteral("calibracao"), QString::number(eventId), QStringLiteral("concluida"),
          Json({{QStringLiteral("status"), QStringLiteral("em_andamento")}}),
          Json({{QStringLiteral("status"), QStringLiteral("concluida")},
                {QStringLiteral("tag"), tag},
                {QStringLiteral("result"), result},
                {QStringLiteral("finished_at"), StoredInstant(finished)}}));
}

void RecordsStore::CompleteCalibration(qint64 eventId, const CalibrationData& data,
                                       const QString& who) {
    // Runs Complete in its own write, so the user check, the status check, the points and the
    // event update happen in that one write.
    db_.Write([&] { Complete(eventId, data, who); });
}

qint64 RecordsStore::StoreCalibration(const QString& tag, const QString& technician,
                                      const QStringList& serials, const QDateTime& started,
                                      const CalibrationData& data) {
    // Begin and Complete share one write, with the technician recorded as the one who completed
    // it.
    return db_.Write([&] {
        const qint64 id = Begin(tag, technician, serials, started);
        Complete(id, data, technician);
        return id;
    });
}

// Only an in-progress event can be abandoned; a missing id gets the same Refused as a finished
// one. finished_at is set to now and no points are stored.
void RecordsStore::AbandonCalibration(qint64 eventId, const QString& who) {
    db_.Write([&] {
        UserId(who);
        const QVariant status =
            db_.Value(QStringLiteral("SELECT status FROM events WHERE id = ?"), {eventId});
        if (status.isNull() || StatusFrom(status.toString()) != EventStatus::InProgress)
            throw RecordsError(
                RecordsError::Refused,
                QStringLiteral("A calibração %1 não está em andamento.").arg(eventId));
        db_.Run(QStringLiteral("UPDATE events SET status = 'abandonada', finished_at = ?, "
                               "revision = revision + 1 WHERE id = ?"),
                {Now(), eventId});
        Audit(who, QStringLiteral("calibracao"), QString::number(eventId),
              QStringLiteral("abandonada"),
              Json({{QStringLiteral("status"), QStringLiteral("em_andamento")}}),
              Json({{QStringLiteral("status"), QStringLiteral("abandonada")}}));
    });
}

// Three queries share the same `where` and `values`: the events, then their points, then their
// certificate numbers. The later two repeat the first query's joins so the clause can refer to e,
// i and u in all three. `index` maps an event id to its position in the list.
QList<CalibrationEvent> RecordsStore::Events(const QString& where, const QVariantList& values) {
    return db_.Read([&] {
        QList<CalibrationEvent> list;
        QSqlQuery q = db_.Run(QStringLiteral("SELECT %1 FROM events e JOIN instruments i ON i.id "
                                             "= e.instrument_id JOIN users u ON u.id = "
                                             "e.technician_id WHERE %2 ORDER BY e.started_at, e.id")
                                  .arg(QLatin1String(EventColumns), where),
                              values);
        QHash<qint64, qsizetype> index;
        while (q.next()) {
            CalibrationEvent e;
            e.id = q.value(0).toLongLong();
            e.tag = q.value(1).toString();
            e.technician = q.value(2).toString();
            e.status = StatusFrom(q.value(3).toString());
            e.started = InstantFromStored(q.value(4).toString());
            if (!q.value(5).isNull())
                e.finished = InstantFromStored(q.value(5).toString());
            e.performedOn = DayFromStored(q.value(6));
            if (!q.value(7).isNull())
                e.pass = q.value(7).toString() == QLatin1String("aprovado");
            e.ambientC = OptionalFrom(q.value(8));
            e.humidityPercent = OptionalFrom(q.value(9));
            e.largestFoundError = OptionalFrom(q.value(10));
            e.procedure = Procedure::FromJson(ObjectFrom(q.value(11)));
            index.insert(e.id, list.size());
            list.append(e);
        }
        q.finish();
        // With no events, the point and certificate queries are not run.
        if (list.isEmpty())
            return list;
        QSqlQuery p = db_.Run(QStringLiteral("SELECT p.event_id, p.phase, p.percent, p.reference, "
                                             "p.reading, p.measured, p.expected, "
                                             "p.input_error_pct, p.output_error_pct, p.spread, "
                                             "p.expanded_uncertainty, p.accepted FROM event_points "
                                             "p JOIN events e ON e.id = p.event_id JOIN "
                                             "instruments i ON i.id = e.instrument_id JOIN users "
                                             "u ON u.id = e.technician_id WHERE %1 ORDER BY "
                                             "p.event_id, p.phase, p.point_index")
                                  .arg(where),
                              values);
        while (p.next()) {
            const auto at = index.constFind(p.value(0).toLongLong());
            // Points of events not in the list are skipped.
            if (at == index.constEnd())
                continue;
            StoredPoint s;
            CheckPoint& c = s.recorded.point;
            c.percent = p.value(2).toDouble();
            c.reference = p.value(3).toDouble();
            c.reading = p.value(4).toDouble();
            c.measured = p.value(5).toDouble();
            c.expected = p.value(6).toDouble();
            // Only the input error's percent is stored, so the absolute input error is rebuilt as
            // reading minus reference.
            c.inputError = c.reading - c.reference;
            c.inputErrorPercent = p.value(7).toDouble();
            c.outputErrorPercent = p.value(8).toDouble();
            s.recorded.spread = p.value(9).toDouble();
            s.expandedUncertainty = p.value(10).toDouble();
            s.accepted = p.value(11).toInt() != 0;
            // Only one accepted flag is stored per point, so both the input and the output side
            // read back with it.
            c.inputPass = c.outputPass = s.accepted;
            CalibrationEvent& e = list[*at];
            (p.value(1).toString() == QLatin1String("como_encontrado") ? e.asFound : e.asLeft)
                .append(s);
        }
        p.finish();
        QSqlQuery c = db_.Run(QStringLiteral("SELECT c.event_id, c.number FROM certificates c "
                                             "JOIN events e ON e.id = c.event_id JOIN instruments "
                                             "i ON i.id = e.instrument_id JOIN users u ON u.id = "
                                             "e.technician_id WHERE %1 ORDER BY c.number")
                                  .arg(where),
                              values);
        while (c.next()) {
            const auto at = index.constFind(c.value(0).toLongLong());
            if (at != index.constEnd())
                list[*at].certificates.append(c.value(1).toLongLong());
        }
        return list;
    });
}

CalibrationEvent RecordsStore::Event(qint64 eventId) {
    const QList<CalibrationEvent> list = Events(QStringLiteral("e.id = ?"), {eventId});
    if (list.isEmpty())
        throw NoEvent(eventId);
    return list.front();
}

// An unknown tag throws NotFound from InstrumentId rather than returning an empty history.
QList<CalibrationEvent> RecordsStore::History(const QString& tag) {
    return db_.Read([&] {
        const qint64 id = InstrumentId(tag);
        return Events(QStringLiteral("e.instrument_id = ?"), {id});
    });
}

// Lists completed events only; in-progress and abandoned ones are left out.
QList<CalibrationEvent> RecordsStore::AllEvents() {
    return Events(QStringLiteral("e.status = 'concluida'"), {});
}

// Assembles everything a certificate prints into one JSON object. It draws on the event, the
// instrument's current details, the stored configuration and trim, the standards linked at the
// start with their certificates, and the lab. Issue stores this object with the certificate, and
// Certificate reads it back unchanged.
QJsonObject RecordsStore::CertificateContent(qint64 eventId, qint64 number, const QString& issuedAt,
                                             std::optional<qint64> replaces,
                                             const QString& reason) {
    const CalibrationEvent event = Event(eventId);
    const Instrument instrument = FindInstrument(event.tag);
    QSqlQuery e = db_.Run(
        QStringLiteral("SELECT configuration, trim_record FROM events WHERE id = ?"), {eventId});
    e.next();
    const QJsonObject configuration = ObjectFrom(e.value(0));
    const QJsonObject trim = ObjectFrom(e.value(1));
    e.finish();
    // The snapshot is rebuilt from the stored configuration to describe the sensor, the output and
    // the output unit.
    const TransmitterSnapshot snapshot = SnapshotFrom(configuration);
    QJsonArray standards;
    QSqlQuery s = db_.Run(QStringLiteral("SELECT s.serial, s.kind, s.description, c.number, "
                                         "c.issuer, c.calibrated_on, c.valid_until, "
                                         "c.uncertainty, c.coverage_k FROM event_standards es "
                                         "JOIN standards s ON s.id = es.standard_id JOIN "
                                         "standard_certificates c ON c.id = es.certificate_id "
                                         "WHERE es.event_id = ? ORDER BY s.kind, s.serial"),
                          {eventId});
    while (s.next()) {
        standards.append(
            QJsonObject{{QStringLiteral("serial"), s.value(0).toString()},
                        {QStringLiteral("kind"), StandardKindText(KindFrom(s.value(1).toString()))},
                        {QStringLiteral("description"), s.value(2).toString()},
                        {QStringLiteral("certificate"), s.value(3).toString()},
                        {QStringLiteral("issuer"), s.value(4).toString()},
                        {QStringLiteral("calibrated_on"), s.value(5).toString()},
                        {QStringLiteral("valid_until"), s.value(6).toString()},
                        {QStringLiteral("uncertainty"), s.value(7).toDouble()},
                        {QStringLiteral("k"), s.value(8).toDouble()}});
    }
    s.finish();
    const Lab lab = LabInfo();
    // found_out_of_tolerance is true when any as-found point was not accepted, even if the as-left
    // points all passed.
    bool foundOut = false;
    for (const StoredPoint& p : event.asFound)
        foundOut = foundOut || !p.accepted;
    const std::optional<OutputScale> scale = OutputScaleOf(snapshot.outputType);
    QJsonObject content{
        {QStringLiteral("number"), number},
        {QStringLiteral("issued_at"), issuedAt},
        {QStringLiteral("lab"), QJsonObject{{QStringLiteral("name"), lab.name},
                                            {QStringLiteral("address"), lab.address},
                                            {QStringLiteral("accreditation"), lab.accreditation}}},
        {QStringLiteral("customer"), instrument.owner},
        {QStringLiteral("instrument"),
         QJsonObject{{QStringLiteral("tag"), instrument.tag},
                     {QStringLiteral("serial"), instrument.serial},
                     {QStringLiteral("model"), instrument.model},
                     {QStringLiteral("description"), instrument.description},
                     {QStringLiteral("location"), instrument.location}}},
        {QStringLiteral("configuration"), configuration},
        {QStringLiteral("sensor"), SensorDescription(snapshot.sensorType)},
        {QStringLiteral("output"), OutputDescription(snapshot.outputType)},
        {QStringLiteral("output_unit"), scale ? scale->unit : QString()},
        {QStringLiteral("procedure"), event.procedure.ToJson()},
        {QStringLiteral("started_at"), StoredInstant(event.started)},
        {QStringLiteral("calibrated_on"), Day(event.performedOn)},
        {QStringLiteral("ambient_c"),
         event.ambientC ? QJsonValue(*event.ambientC) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("humidity_pct"),
         event.humidityPercent ? QJsonValue(*event.humidityPercent) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("as_found"), PointsJson(event.asFound)},
        {QStringLiteral("as_left"), PointsJson(event.asLeft)},
        {QStringLiteral("trim"), trim},
        {QStringLiteral("found_out_of_tolerance"), foundOut},
        {QStringLiteral("uncertainty_method"), UncertaintyMethodText()},
        {QStringLiteral("decision_rule"), DecisionRuleText(event.procedure.rule)},
        {QStringLiteral("standards"), standards},
        {QStringLiteral("traceability"),
         QStringLiteral("Os resultados são rastreáveis ao Sistema Internacional de Unidades (SI) "
                        "pelos padrões acima, calibrados por laboratórios que emitiram os "
                        "certificados indicados, válidos na data da calibração.")},
        {QStringLiteral("result"),
         event.pass.value_or(false) ? QStringLiteral("aprovado") : QStringLiteral("reprovado")},
        {QStringLiteral("technician"), event.technician},
    };
    // The due date this calibration sets: a failed one leaves the previous one.
    const QVariant lastPass = db_.Value(
        QStringLiteral("SELECT MAX(e.performed_on) FROM events e JOIN instruments i ON i.id = "
                       "e.instrument_id WHERE i.tag = ? AND e.status = 'concluida' AND e.result "
                       "= 'aprovado' AND e.performed_on <= ?"),
        {event.tag, Day(event.performedOn)});
    // Only completed, passing calibrations on or before this one's day count. Example: a pass on
    // day 100 followed by this failed calibration on day 300 gives next_due one interval after day
    // 100. With no pass at all, next_due is null.
    content.insert(
        QStringLiteral("next_due"),
        lastPass.isNull()
            ? QJsonValue(QJsonValue::Null)
            : QJsonValue(Day(NextDue(DayFromStored(lastPass), instrument.intervalMonths))));
    if (replaces) {
        content.insert(QStringLiteral("replaces"), *replaces);
        content.insert(QStringLiteral("reason"), reason);
    }
    return content;
}

// Runs inside the caller's write. The number is the 'certificado' row of number_series incremented
// by one and read back. The content is built with that number and the issue time before the
// certificate row is inserted with it.
qint64 RecordsStore::Issue(qint64 eventId, qint64 userId, const QString& who,
                           std::optional<qint64> replaces, const QString& reason) {
    const qint64 number =
        db_.Value(QStringLiteral("UPDATE number_series SET last = last + 1 WHERE name = "
                                 "'certificado' RETURNING last"))
            .toLongLong();
    const QString issuedAt = Now();
    const QJsonObject content = CertificateContent(eventId, number, issuedAt, replaces, reason);
    db_.Run(QStringLiteral("INSERT INTO certificates (number, event_id, issued_at, issued_by, "
                           "content, status, replaces, reason) VALUES (?, ?, ?, ?, ?, 'emitido', "
                           "?, ?)"),
            {number, eventId, issuedAt, userId, Json(content),
             replaces ? QVariant(*replaces) : QVariant(QMetaType::fromType<qint64>()),
             reason.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(reason)});
    Audit(who, QStringLiteral("certificado"), QString::number(number), QStringLiteral("emitido"),
          {},
          Json({{QStringLiteral("number"), number},
                {QStringLiteral("event"), eventId},
                {QStringLiteral("replaces"), replaces ? QJsonValue(*replaces) : QJsonValue()},
                {QStringLiteral("reason"), reason}}));
    return number;
}

// A certificate is issued only for a completed event, and only when the event has no certificate
// in the issued state. A correction goes through ReissueCertificate instead.
qint64 RecordsStore::IssueCertificate(qint64 eventId, const QString& who) {
    return db_.Write([&] {
        const qint64 userId = UserId(who);
        const EventRow e = RequireEvent(eventId);
        if (e.status != EventStatus::Done)
            throw RecordsError(RecordsError::Refused,
                               QStringLiteral("A calibração %1 de %2 não foi concluída; o "
                                              "certificado sai quando ela termina.")
                                   .arg(eventId)
                                   .arg(e.tag));
        const QVariant issued = db_.Value(QStringLiteral("SELECT number FROM certificates WHERE "
                                                         "event_id = ? AND status = 'emitido'"),
                                          {eventId});
        if (!issued.isNull())
            throw RecordsError(RecordsError::Refused,
                               QStringLiteral("A calibração %1 já tem o certificado nº %2; para "
                                              "corrigi-lo, reemita-o com o motivo.")
                                   .arg(eventId)
                                   .arg(issued.toLongLong()));
        return Issue(eventId, userId, who, std::nullopt, {});
    });
}

// Cancels an issued certificate and issues its replacement in the same write. The new certificate
// records the number it replaces and the trimmed reason. Example: reissuing 41 cancels 41 and
// issues the next number with replaces set to 41. Certificate(41) then reports that new number as
// replacedBy.
qint64 RecordsStore::ReissueCertificate(qint64 number, const QString& reason, const QString& who) {
    if (reason.trimmed().isEmpty())
        throw RecordsError(
            RecordsError::Invalid,
            QStringLiteral("Informe o motivo da reemissão do certificado nº %1.").arg(number));
    return db_.Write([&] {
        const qint64 userId = UserId(who);
        QSqlQuery c = db_.Run(QStringLiteral("SELECT event_id, status FROM certificates WHERE "
                                             "number = ?"),
                              {number});
        if (!c.next())
            throw NoCertificate(number);
        const qint64 eventId = c.value(0).toLongLong();
        if (c.value(1).toString() != QLatin1String("emitido"))
            throw RecordsError(RecordsError::Refused,
                               QStringLiteral("O certificado nº %1 já foi cancelado; reemita o "
                                              "que o substituiu.")
                                   .arg(number));
        c.finish();
        const QString now = Now();
        // Only the status and the cancellation change: what it printed stays as it was.
        db_.Run(QStringLiteral("UPDATE certificates SET status = 'cancelado', cancelled_at = ?, "
                               "cancelled_by = ? WHERE number = ? AND status = 'emitido'"),
                {now, userId, number});
        Audit(who, QStringLiteral("certificado"), QString::number(number),
              QStringLiteral("cancelado"),
              Json({{QStringLiteral("status"), QStringLiteral("emitido")}}),
              Json({{QStringLiteral("status"), QStringLiteral("cancelado")},
                    {QStringLiteral("reason"), reason.trimmed()}}));
        return Issue(eventId, userId, who, number, reason.trimmed());
    });
}

// Approval requires a user allowed to approve and a certificate that is still issued and not yet
// approved. The approver must not be the technician who performed the calibration.
void RecordsStore::ApproveCertificate(qint64 number, const QString& approver) {
    db_.Write([&] {
        const qint64 userId = UserId(approver);
        if (db_.Value(QStringLiteral("SELECT can_approve FROM users WHERE id = ?"), {userId})
                .toInt() == 0)
            throw RecordsError(
                RecordsError::Refused,
                QStringLiteral("%1 não tem permissão para aprovar certificados.").arg(approver));
        QSqlQuery c = db_.Run(QStringLiteral("SELECT c.status, c.approved_by, e.technician_id "
                                             "FROM certificates c JOIN events e ON e.id = "
                                             "c.event_id WHERE c.number = ?"),
                              {number});
        if (!c.next())
            throw NoCertificate(number);
        if (c.value(0).toString() != QLatin1String("emitido"))
            throw RecordsError(RecordsError::Refused,
                               QStringLiteral("O certificado nº %1 foi cancelado e não pode ser "
                                              "aprovado.")
                                   .arg(number));
        if (!c.value(1).isNull())
            throw RecordsError(RecordsError::Refused,
                               QStringLiteral("O certificado nº %1 já foi aprovado.").arg(number));
        if (c.value(2).toLongLong() == userId)
            throw RecordsError(RecordsError::Refused,
                               QStringLiteral("O certificado nº %1 deve ser aprovado por outro "
                                              "usuário, não por quem fez a calibração.")
                                   .arg(number));
        c.finish();
        const QString now = Now();
        db_.Run(QStringLiteral("UPDATE certificates SET approved_by = ?, approved_at = ? WHERE "
                               "number = ?"),
                {userId, now, number});
        Audit(approver, QStringLiteral("certificado"), QString::number(number),
              QStringLiteral("aprovado"), {},
              Json({{QStringLiteral("approved_by"), approver},
                    {QStringLiteral("approved_at"), now}}));
    });
}

// replacedBy is found as the certificate whose replaces column names this one. The approver comes
// through a LEFT JOIN, so an unapproved certificate still reads, with an empty approvedBy.
CertificateRecord RecordsStore::Certificate(qint64 number) {
    return db_.Read([&] {
        QSqlQuery c = db_.Run(
            QStringLiteral("SELECT c.number, c.event_id, c.status, c.issued_at, u.name, "
                           "c.content, c.replaces, c.reason, a.name, c.approved_at, "
                           "c.cancelled_at, (SELECT n.number FROM certificates n WHERE n.replaces "
                           "= c.number) FROM certificates c JOIN users u ON u.id = c.issued_by "
                           "LEFT JOIN users a ON a.id = c.approved_by WHERE c.number = ?"),
            {number});
        if (!c.next())
            throw NoCertificate(number);
        CertificateRecord r;
        r.number = c.value(0).toLongLong();
        r.eventId = c.value(1).toLongLong();
        r.status = c.value(2).toString() == QLatin1String("emitido") ? CertificateStatus::Issued
                                                                     : CertificateStatus::Cancelled;
        r.issuedAt = InstantFromStored(c.value(3).toString());
        r.issuedBy = c.value(4).toString();
        r.content = ObjectFrom(c.value(5));
        if (!c.value(6).isNull())
            r.replaces = c.value(6).toLongLong();
        r.reason = c.value(7).toString();
        r.approvedBy = c.value(8).toString();
        if (!c.value(9).isNull())
            r.approvedAt = InstantFromStored(c.value(9).toString());
        if (!c.value(10).isNull())
            r.cancelledAt = InstantFromStored(c.value(10).toString());
        if (!c.value(11).isNull())
            r.replacedBy = c.value(11).toLongLong();
        return r;
    });
}

// An instrument's last pass is its latest completed passing event, and its due date is that day
// plus its interval. An instrument that has never passed has no due date. inProgress is set when
// any of its events is still open.
QList<DueEntry> RecordsStore::Due(const QDate& today) {
    QList<DueEntry> list = db_.Read([&] {
        QList<DueEntry> rows;
        QSqlQuery q = db_.Run(QStringLiteral(
            "SELECT i.tag, i.serial, i.description, i.location, i.owner, i.interval_months, "
            "(SELECT MAX(e.performed_on) FROM events e WHERE e.instrument_id = i.id AND e.result "
            "= 'aprovado' AND e.status = 'concluida'), (SELECT COUNT(*) FROM events e WHERE "
            "e.instrument_id = i.id AND e.status = 'em_andamento') FROM instruments i"));
        while (q.next()) {
            DueEntry d;
            ReadInstrumentColumns(q, 0, d);
            if (!q.value(6).isNull()) {
                d.lastPass = DayFromStored(q.value(6));
                d.due = NextDue(*d.lastPass, d.intervalMonths);
            }
            d.inProgress = q.value(7).toInt() > 0;
            d.status = StatusOn(d.due, today);
            rows.append(d);
        }
        return rows;
    });
    // The sort runs after the read. Entries with no due date come first, then the earliest due
    // date, with ties broken by tag. Example: due dates of none, day 50 and day 20 sort as none,
    // day 20, day 50.
    std::sort(list.begin(), list.end(), [](const DueEntry& a, const DueEntry& b) {
        const QDate da = a.due.value_or(QDate());
        const QDate db = b.due.value_or(QDate());
        if (da != db)
            return !da.isValid() || (db.isValid() && da < db);
        return a.tag < b.tag;
    });
    return list;
}

// Returns the completed events performed between `from` and `to`, both included, that used the
// standard. Each entry carries the standard's certificate that was linked to the event and every
// certificate number issued for the event, cancelled ones included.
QList<TraceEntry> RecordsStore::EventsUsingStandard(const QString& serial, const QDate& from,
                                                    const QDate& to) {
    return db_.Read([&] {
        const QVariant id =
            db_.Value(QStringLiteral("SELECT id FROM standards WHERE serial = ?"), {serial});
        if (id.isNull())
            throw NoStandard(serial);
        QList<TraceEntry> list;
        QSqlQuery q =
            db_.Run(QStringLiteral("SELECT e.id, i.tag, e.performed_on, e.result, c.number FROM "
                                   "event_standards es JOIN events e ON e.id = es.event_id JOIN "
                                   "instruments i ON i.id = e.instrument_id JOIN "
                                   "standard_certificates c ON c.id = es.certificate_id WHERE "
                                   "es.standard_id = ? AND e.status = 'concluida' AND "
                                   "e.performed_on >= ? AND e.performed_on <= ? ORDER BY "
                                   "e.performed_on, i.tag"),
                    {id, Day(from), Day(to)});
        while (q.next()) {
            TraceEntry t;
            t.eventId = q.value(0).toLongLong();
            t.tag = q.value(1).toString();
            t.performedOn = DayFromStored(q.value(2));
            t.pass = q.value(3).toString() == QLatin1String("aprovado");
            t.standardCertificate = q.value(4).toString();
            list.append(t);
        }
        q.finish();
        // Certificate numbers are fetched with one query per event, after the first query has been
        // finished.
        for (TraceEntry& t : list) {
            QSqlQuery c = db_.Run(QStringLiteral("SELECT number FROM certificates WHERE event_id "
                                                 "= ? ORDER BY number"),
                                  {t.eventId});
            while (c.next())
                t.certificates.append(c.value(0).toLongLong());
        }
        return list;
    });
}

// Entries for one entity and key come in the order they were written, sorted by id.
QList<AuditEntry> RecordsStore::AuditTrail(const QString& entity, const QString& key) {
    return db_.Read([&] {
        QList<AuditEntry> list;
        QSqlQuery q = db_.Run(QStringLiteral("SELECT at, who, entity, entity_key, action, "
                                             "before_value, after_value FROM audit_trail WHERE "
                                             "entity = ? AND entity_key = ? ORDER BY id"),
                              {entity, key});
        while (q.next()) {
            list.append({InstantFromStored(q.value(0).toString()), q.value(1).toString(),
                         q.value(2).toString(), q.value(3).toString(), q.value(4).toString(),
                         q.value(5).toString(), q.value(6).toString()});
        }
        return list;
    });
}

}  // namespace kv480::records
