/*
 * Saves a calibration as a JSON file in a folder beside the records and later puts such a file
 * into the store. ToJson and FromJson map the whole calibration to and from one JSON object,
 * reading and writing the numeric fields of points and trim steps through the same field tables.
 * WriteKept names each file from its UTC start time and cleaned tag, KeptFiles lists the files in
 * name order, and StoreKept stores one and issues its certificate inside a single write
 * transaction.
 */
#include "records/KeptCalibration.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "files/SafeFile.h"

namespace kv480::records {

namespace {

// The file name and the listing filter share this suffix, so every file WriteKept makes is one
// KeptFiles lists.
const QLatin1String Suffix(".json");

// The fields of a point and of a trim step, by name, in the file's order: one table read and
// written the same way.
template <class T>
struct Field {
    const char* key;
    // A pointer to a double member, so one entry both reads and writes that member of any item.
    double T::*value;
};

// Every key in this table must be present and numeric when a file is read, so adding an entry
// makes files written without it fail to load.
const Field<CheckPoint> PointFields[] = {
    {"percent", &CheckPoint::percent},
    {"reference", &CheckPoint::reference},
    {"reading", &CheckPoint::reading},
    {"measured", &CheckPoint::measured},
    {"expected", &CheckPoint::expected},
    {"input_error", &CheckPoint::inputError},
    {"input_error_pct", &CheckPoint::inputErrorPercent},
    {"output_error_pct", &CheckPoint::outputErrorPercent},
};

// The step's count is an integer and is handled apart, as an optional key, outside this table.
const Field<TrimStep> StepFields[] = {
    {"reading", &TrimStep::reading},
    {"error", &TrimStep::error},
    {"error_pct", &TrimStep::errorPercent},
};

template <class T, size_t N>
QJsonObject Write(const T& item, const Field<T> (&fields)[N]) {
    QJsonObject o;
    for (const Field<T>& f : fields)
        o.insert(QLatin1String(f.key), item.*(f.value));
    return o;
}

template <class T, size_t N>
T Read(const QJsonObject& o, const Field<T> (&fields)[N], const QString& path) {
    // Value-initialised, so members not named in the table keep their defaults.
    T item{};
    for (const Field<T>& f : fields) {
        const QJsonValue v = o.value(QLatin1String(f.key));
        // A missing key gives an undefined value, which fails this test too, so the one message
        // covers both an absent and a non-numeric field.
        if (!v.isDouble())
            throw RecordsError(RecordsError::Invalid,
                               QStringLiteral("O arquivo %1 não é uma calibração guardada: falta "
                                              "\"%2\" numérico.")
                                   .arg(path, QLatin1String(f.key)));
        item.*(f.value) = v.toDouble();
    }
    return item;
}

QJsonArray PointsJson(const QList<RecordedPoint>& points) {
    QJsonArray array;
    for (const RecordedPoint& r : points) {
        QJsonObject o = Write(r.point, PointFields);
        // The keys outside the table: the window's spread, both pass flags, and the reading count
        // and stability of the window.
        o.insert(QStringLiteral("spread"), r.spread);
        o.insert(QStringLiteral("input_pass"), r.point.inputPass);
        o.insert(QStringLiteral("output_pass"), r.point.outputPass);
        o.insert(QStringLiteral("readings"), r.point.readings.count);
        o.insert(QStringLiteral("stable"), r.point.readings.stable);
        array.append(o);
    }
    return array;
}

QList<RecordedPoint> PointsFrom(const QJsonArray& array, const QString& path) {
    QList<RecordedPoint> points;
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        // A missing spread reads as 0, not as an error.
        RecordedPoint r{Read(o, PointFields, path), o.value(QStringLiteral("spread")).toDouble()};
        r.point.inputPass = o.value(QStringLiteral("input_pass")).toBool();
        r.point.outputPass = o.value(QStringLiteral("output_pass")).toBool();
        // Files lacking these keys load as one reading and stable; the window's spread is set from
        // the point's spread.
        r.point.readings = {o.value(QStringLiteral("readings")).toInt(1), r.spread,
                            o.value(QStringLiteral("stable")).toBool(true)};
        points.append(r);
    }
    return points;
}

QJsonArray StepsJson(const QList<TrimStep>& steps) {
    QJsonArray array;
    for (const TrimStep& s : steps) {
        QJsonObject o = Write(s, StepFields);
        o.insert(QStringLiteral("count"), s.count);
        array.append(o);
    }
    return array;
}

QList<TrimStep> StepsFrom(const QJsonArray& array, const QString& path) {
    QList<TrimStep> steps;
    for (const QJsonValue& v : array) {
        TrimStep s = Read(v.toObject(), StepFields, path);
        // The count is optional: a missing one reads as 0.
        s.count = v.toObject().value(QStringLiteral("count")).toInt();
        steps.append(s);
    }
    return steps;
}

QString Instant(const QDateTime& when) {
    // Times go out in UTC with milliseconds, so a file reads back as the same instant wherever it
    // is loaded.
    return when.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

QByteArray KeptCalibration::ToJson() const {
    const TransmitterSnapshot& s = data.configuration;
    const TrimRecord& t = data.trim;
    QJsonArray serials;
    for (const QString& serial : standards)
        serials.append(serial);
    QJsonArray sent;
    // Each sent pair becomes a two-element array, low first, the form FromJson reads back.
    for (const auto& [low, high] : t.sent)
        sent.append(QJsonArray{low, high});
    QJsonObject o{
        {QStringLiteral("event"), eventId},
        {QStringLiteral("tag"), tag},
        {QStringLiteral("technician"), technician},
        {QStringLiteral("standards"), serials},
        {QStringLiteral("started"), Instant(started)},
        {QStringLiteral("finished"), Instant(data.finished)},
        {QStringLiteral("configuration"),
         QJsonObject{{QStringLiteral("sensor_type"), s.sensorType},
                     {QStringLiteral("output_type"), s.outputType},
                     {QStringLiteral("range_zero"), s.rangeZero},
                     {QStringLiteral("range_span"), s.rangeSpan},
                     {QStringLiteral("output_min"), qint64(s.outputMinCount)},
                     {QStringLiteral("output_max"), qint64(s.outputMaxCount)}}},
        {QStringLiteral("as_found"), PointsJson(data.asFound)},
        {QStringLiteral("as_left"), PointsJson(data.asLeft)},
        {QStringLiteral("trim"), QJsonObject{{QStringLiteral("low_before"), qint64(t.lowBefore)},
                                             {QStringLiteral("high_before"), qint64(t.highBefore)},
                                             {QStringLiteral("low_after"), t.lowAfter},
                                             {QStringLiteral("high_after"), t.highAfter},
                                             {QStringLiteral("low_steps"), StepsJson(t.lowSteps)},
                                             {QStringLiteral("high_steps"), StepsJson(t.highSteps)},
                                             {QStringLiteral("sent"), sent},
                                             {QStringLiteral("applied"), t.applied}}},
    };
    // The two optional measurements are written only when present, and FromJson sets them only
    // from numeric values, so absence survives the round trip.
    if (data.ambientC)
        o.insert(QStringLiteral("ambient_c"), *data.ambientC);
    if (data.humidityPercent)
        o.insert(QStringLiteral("humidity_pct"), *data.humidityPercent);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

KeptCalibration KeptCalibration::FromJson(const QByteArray& bytes, const QString& path) {
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // Bytes that are not JSON, or JSON whose top value is not an object, are refused with the
    // parser's reason.
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O arquivo %1 não é uma calibração guardada (JSON "
                                          "inválido: %2).")
                               .arg(path, parse.errorString()));
    const QJsonObject o = doc.object();
    KeptCalibration k;
    // A missing event reads as 0, which StoreKept takes as no event.
    k.eventId = o.value(QStringLiteral("event")).toInteger();
    k.tag = o.value(QStringLiteral("tag")).toString();
    k.technician = o.value(QStringLiteral("technician")).toString();
    for (const QJsonValue& v : o.value(QStringLiteral("standards")).toArray())
        k.standards << v.toString();
    k.started =
        QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
    k.data.finished =
        QDateTime::fromString(o.value(QStringLiteral("finished")).toString(), Qt::ISODateWithMs);
    // Only the tag, the technician and the two times are required here; configuration and trim
    // keys that are missing read as 0 or false.
    if (k.tag.isEmpty() || k.technician.isEmpty() || !k.started.isValid() ||
        !k.data.finished.isValid())
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("O arquivo %1 não é uma calibração guardada: faltam a "
                                          "tag, o técnico ou as datas.")
                               .arg(path));
    const QJsonObject c = o.value(QStringLiteral("configuration")).toObject();
    TransmitterSnapshot& s = k.data.configuration;
    // Narrowed without range checks: a value too large for the field wraps.
    s.sensorType = quint8(c.value(QStringLiteral("sensor_type")).toInt());
    s.outputType = quint8(c.value(QStringLiteral("output_type")).toInt());
    s.rangeZero = qint16(c.value(QStringLiteral("range_zero")).toInt());
    s.rangeSpan = qint16(c.value(QStringLiteral("range_span")).toInt());
    s.outputMinCount = quint32(c.value(QStringLiteral("output_min")).toInteger());
    s.outputMaxCount = quint32(c.value(QStringLiteral("output_max")).toInteger());
    k.data.asFound = PointsFrom(o.value(QStringLiteral("as_found")).toArray(), path);
    k.data.asLeft = PointsFrom(o.value(QStringLiteral("as_left")).toArray(), path);
    const QJsonObject t = o.value(QStringLiteral("trim")).toObject();
    TrimRecord& trim = k.data.trim;
    trim.lowBefore = quint32(t.value(QStringLiteral("low_before")).toInteger());
    trim.highBefore = quint32(t.value(QStringLiteral("high_before")).toInteger());
    trim.lowAfter = t.value(QStringLiteral("low_after")).toInt();
    trim.highAfter = t.value(QStringLiteral("high_after")).toInt();
    trim.lowSteps = StepsFrom(t.value(QStringLiteral("low_steps")).toArray(), path);
    trim.highSteps = StepsFrom(t.value(QStringLiteral("high_steps")).toArray(), path);
    for (const QJsonValue& v : t.value(QStringLiteral("sent")).toArray())
        trim.sent.append({v.toArray().at(0).toInt(), v.toArray().at(1).toInt()});
    trim.applied = t.value(QStringLiteral("applied")).toBool();
    if (o.value(QStringLiteral("ambient_c")).isDouble())
        k.data.ambientC = o.value(QStringLiteral("ambient_c")).toDouble();
    if (o.value(QStringLiteral("humidity_pct")).isDouble())
        k.data.humidityPercent = o.value(QStringLiteral("humidity_pct")).toDouble();
    return k;
}

QString DefaultKeptFolder() {
    // The folder sits beside the default records file.
    return QFileInfo(DefaultStorePath()).dir().filePath(QStringLiteral("calibracoes-pendentes"));
}

QString WriteKept(const KeptCalibration& kept, const QString& folder) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(folder));
    QString tag = kept.tag;
    // Every character but letters, digits, underscore and hyphen becomes an underscore, so the tag
    // "TT 101/A" becomes "TT_101_A".
    tag.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    // The name starts with the UTC start time as yyyyMMdd-HHmmss, so sorting names sorts files by
    // start time.
    const QString path = QDir(folder).filePath(QStringLiteral("%1 %2%3").arg(
        kept.started.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")), tag, Suffix));
    const QByteArray bytes = kept.ToJson();
    WriteFileSafely(path, [&](QIODevice& out) { WriteAll(out, bytes.constData(), bytes.size()); });
    return path;
}

QStringList KeptFiles(const QString& folder) {
    QStringList paths;
    const QDir dir(folder);
    // Only regular files ending in .json, sorted by name, which for WriteKept's names means oldest
    // start first.
    for (const QString& name :
         dir.entryList({QStringLiteral("*") + Suffix}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

qint64 StoreKept(RecordsStore& store, const KeptCalibration& kept) {
    // Everything runs in one write transaction, so the event lookup, the storing and the
    // certificate commit together or are all rolled back.
    return store.Db().Write([&] {
        qint64 event = kept.eventId;
        bool open = false;
        // An id of 0 means no event; an id the store no longer knows is treated the same, while
        // any other records error aborts the transaction.
        if (event != 0) {
            try {
                open = store.Event(event).status == EventStatus::InProgress;
            } catch (const RecordsError& e) {
                if (e.What() != RecordsError::NotFound)
                    throw;
            }
        }
        // An event still in progress is completed with the kept data; with no event, an unknown
        // one or one no longer in progress, a new calibration is stored under the tag.
        if (open)
            store.CompleteCalibration(event, kept.data, kept.technician);
        else
            event = store.StoreCalibration(kept.tag, kept.technician, kept.standards, kept.started,
                                           kept.data);
        // The certificate goes to whichever event was completed or created, and its number is the
        // result.
        return store.IssueCertificate(event, kept.technician);
    });
}

}  // namespace kv480::records
