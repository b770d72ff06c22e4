// The batch side of the records: a finished batch stored in one transaction, and read back.

#include <QJsonDocument>

#include "records/RecordsStore.h"

namespace kv480::records {

namespace {

QString Compact(const QJsonDocument& document) {
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QJsonDocument Parsed(const QVariant& value) {
    return QJsonDocument::fromJson(value.toString().toUtf8());
}

}  // namespace

StoredBatch RecordsStore::StoreBatch(const BatchEntry& batch) {
    if (batch.units.isEmpty())
        throw RecordsError(RecordsError::Invalid, QStringLiteral("O lote não tem unidades."));
    return db_.Write([&] {
        const qint64 technicianId = UserId(batch.technician);
        StoredBatch stored;
        stored.started = batch.started;
        stored.finished = batch.finished;
        stored.technician = batch.technician;
        stored.reference = batch.reference;
        stored.procedure = batch.procedure;
        stored.standards = batch.standardSerials;
        stored.id =
            db_.Value(QStringLiteral("INSERT INTO batch_runs (started_at, finished_at, "
                                     "technician_id, procedure, reference, standards) "
                                     "VALUES (?, ?, ?, ?, ?, ?) RETURNING id"),
                      {StoredInstant(batch.started), StoredInstant(batch.finished), technicianId,
                       Compact(QJsonDocument(batch.procedure)), batch.reference,
                       Compact(QJsonDocument(QJsonArray::fromStringList(batch.standardSerials)))})
                .toLongLong();
        for (const BatchUnitEntry& u : batch.units) {
            StoredBatchUnit s;
            s.port = u.port;
            s.tag = u.tag;
            s.outcome = u.outcome;
            s.reason = u.reason;
            s.windows = u.windows;
            if (u.outcome == BatchUnitOutcome::Calibrated) {
                s.eventId = Begin(u.tag, batch.technician, batch.standardSerials, batch.started);
                Complete(s.eventId, u.data, batch.technician);
                db_.Run(QStringLiteral("UPDATE events SET batch_id = ? WHERE id = ?"),
                        {stored.id, s.eventId});
            }
            stored.units.append(s);
        }
        // The numbers last, in unit order: from the first one on, this transaction holds the
        // series until it commits, so they follow one another.
        QJsonArray certificates;
        for (qsizetype i = 0; i < stored.units.size(); ++i) {
            StoredBatchUnit& s = stored.units[i];
            if (s.eventId != 0) {
                s.certificate = Issue(s.eventId, technicianId, batch.technician, std::nullopt, {});
                certificates.append(s.certificate);
            }
            db_.Run(QStringLiteral("INSERT INTO batch_units (batch_id, position, port, tag, "
                                   "outcome, reason, event_id, windows) VALUES (?, ?, ?, ?, ?, ?, "
                                   "?, ?)"),
                    {stored.id, int(i), s.port, s.tag, BatchUnitOutcomeKey(s.outcome), s.reason,
                     s.eventId != 0 ? QVariant(s.eventId) : QVariant(QMetaType::fromType<qint64>()),
                     Compact(QJsonDocument(s.windows))});
        }
        Audit(batch.technician, QStringLiteral("lote"), QString::number(stored.id),
              QStringLiteral("guardado"), {},
              Compact(QJsonDocument(QJsonObject{{QStringLiteral("units"), int(batch.units.size())},
                                                {QStringLiteral("certificates"), certificates}})));
        return stored;
    });
}

StoredBatch RecordsStore::Batch(qint64 id) {
    return db_.Read([&] {
        QSqlQuery b = db_.Run(QStringLiteral("SELECT b.started_at, b.finished_at, u.name, "
                                             "b.procedure, b.reference, b.standards FROM "
                                             "batch_runs b JOIN users u ON u.id = "
                                             "b.technician_id WHERE b.id = ?"),
                              {id});
        if (!b.next())
            throw RecordsError(RecordsError::NotFound,
                               QStringLiteral("O lote %1 não existe nos registros.").arg(id));
        StoredBatch stored;
        stored.id = id;
        stored.started = InstantFromStored(b.value(0).toString());
        stored.finished = InstantFromStored(b.value(1).toString());
        stored.technician = b.value(2).toString();
        stored.procedure = Parsed(b.value(3)).object();
        stored.reference = b.value(4).toString();
        for (const QJsonValue& v : Parsed(b.value(5)).array())
            stored.standards.append(v.toString());
        b.finish();
        QSqlQuery u = db_.Run(QStringLiteral("SELECT bu.port, bu.tag, bu.outcome, bu.reason, "
                                             "bu.event_id, bu.windows, c.number FROM batch_units "
                                             "bu LEFT JOIN certificates c ON c.event_id = "
                                             "bu.event_id AND c.status = 'emitido' WHERE "
                                             "bu.batch_id = ? ORDER BY bu.position"),
                              {id});
        while (u.next()) {
            StoredBatchUnit s;
            s.port = u.value(0).toString();
            s.tag = u.value(1).toString();
            s.outcome = BatchUnitOutcomeFrom(u.value(2).toString());
            s.reason = u.value(3).toString();
            s.eventId = u.value(4).toLongLong();
            s.windows = Parsed(u.value(5)).array();
            s.certificate = u.value(6).toLongLong();
            stored.units.append(s);
        }
        return stored;
    });
}

}  // namespace kv480::records
