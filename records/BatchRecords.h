#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "calibration/BatchRun.h"
#include "records/Records.h"

namespace kv480::records {

/// How a unit left a batch.
enum class BatchUnitOutcome {
    Calibrated,  ///< every point of its final check recorded: an event and a certificate
    Marked,      ///< left incomplete for a reason (no event: what it recorded stays in the batch)
    Dropped,     ///< taken out by the operator
};
/// "calibrada", "marcada", "retirada" as stored.
QString BatchUnitOutcomeKey(BatchUnitOutcome outcome);
BatchUnitOutcome BatchUnitOutcomeFrom(const QString& key);

/// One unit of a finished batch, as handed to the records.
struct BatchUnitEntry {
    QString port;
    QString tag;
    BatchUnitOutcome outcome = BatchUnitOutcome::Calibrated;
    QString reason;        ///< why it was marked; empty when calibrated
    CalibrationData data;  ///< what it recorded
    QJsonArray windows;    ///< the reading windows of its recorded points
};

/// A finished batch: who ran it, against what, with which procedure, and every unit in the
/// order of the batch.
struct BatchEntry {
    QString technician;
    QStringList standardSerials;
    QDateTime started;
    QDateTime finished;
    QString reference;      ///< the reference's port, or how its values came in
    QJsonObject procedure;  ///< test points, tolerances, stability window as run
    QList<BatchUnitEntry> units;
};

/// One unit of a stored batch.
struct StoredBatchUnit {
    QString port;
    QString tag;
    BatchUnitOutcome outcome = BatchUnitOutcome::Calibrated;
    QString reason;
    qint64 eventId = 0;      ///< 0: no event (marked or dropped)
    qint64 certificate = 0;  ///< its number; 0: none
    QJsonArray windows;
};

struct StoredBatch {
    qint64 id = 0;
    QDateTime started;
    QDateTime finished;
    QString technician;
    QString reference;
    QJsonObject procedure;
    QStringList standards;
    QList<StoredBatchUnit> units;

    /// The certificate numbers issued, in unit order.
    QList<qint64> Certificates() const;
};

/// A unit's calibration as the records take it: the points recorded, in test point order.
CalibrationData CalibrationDataOf(const CalibrationSession& session, const QDateTime& finished);

/// The reading windows of a unit's recorded points: one object a point with its phase, its
/// percent, and the unit's and the reference's readings over the window; with `results`, the
/// point as recorded too (reading, reference, output measured, pass), so that a unit that has
/// no event keeps what it found.
QJsonArray WindowsJson(const CalibrationSetup& setup,
                       const QList<std::optional<BatchUnitRecord>>& asFound,
                       const QList<std::optional<BatchUnitRecord>>& asLeft,
                       const CalibrationSession* results = nullptr);

/// What a finished batch run hands to the records.
BatchEntry BatchEntryOf(const BatchRun& run, const QString& technician,
                        const QStringList& standardSerials, const QString& reference,
                        const QDateTime& finished);

}  // namespace kv480::records
