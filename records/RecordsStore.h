#pragma once

#include <memory>

#include "records/BatchRecords.h"
#include "records/Database.h"
#include "records/Records.h"
#include "sampling/Clock.h"

namespace kv480::records {

/// The calibration records: instruments, standards, users, calibrations, certificates and
/// the audit trail of every change. Every method is one short transaction; every failure is
/// a `RecordsError` in Portuguese and leaves the records as they were. `who` is a user of
/// the records, named in the audit trail.
class RecordsStore {
public:
    /// Opens (and migrates) the records at `address`.
    RecordsStore(const StoreAddress& address, const Clock& clock);

    Database& Db() { return db_; }

    // Users and the lab.
    User AddUser(const QString& name, bool canApprove, const QString& who);
    QList<User> Users();
    void SetLab(const Lab& lab, const QString& who);
    Lab LabInfo();

    // Instruments. A new one has id 0; a changed one is saved only when nobody saved it since
    // it was read (its revision), and comes back with the new revision.
    void SaveInstrument(Instrument& instrument, const QString& who);
    Instrument FindInstrument(const QString& tag);
    QList<Instrument> Instruments();

    // Reference standards and their certificates.
    void SaveStandard(Standard& standard, const QString& who);
    void AddStandardCertificate(const QString& serial, const StandardCertificate& certificate,
                                const QString& who);
    Standard FindStandard(const QString& serial);
    QList<Standard> Standards();

    /// Starts a calibration of `tag`: refused when one is already in progress or a standard
    /// has no certificate valid on the day it starts. Returns the event's id.
    qint64 BeginCalibration(const QString& tag, const QString& technician,
                            const QStringList& standardSerials, const QDateTime& started);
    /// Stores what the calibration found and did, judges every point by the procedure's
    /// decision rule with its uncertainty, and closes the event.
    void CompleteCalibration(qint64 eventId, const CalibrationData& data, const QString& who);
    void AbandonCalibration(qint64 eventId, const QString& who);
    /// Begin and complete in one transaction. Returns the event's id.
    qint64 StoreCalibration(const QString& tag, const QString& technician,
                            const QStringList& standardSerials, const QDateTime& started,
                            const CalibrationData& data);
    CalibrationEvent Event(qint64 eventId);

    /// Issues the certificate of a completed calibration with the next number of the series,
    /// in the same transaction. Returns the number.
    qint64 IssueCertificate(qint64 eventId, const QString& who);
    /// Cancels `number` and issues a new one naming it, with the reason. Returns the new number.
    qint64 ReissueCertificate(qint64 number, const QString& reason, const QString& who);
    /// Signs off an issued certificate: a user allowed to approve, not the one who calibrated.
    void ApproveCertificate(qint64 number, const QString& approver);
    CertificateRecord Certificate(qint64 number);

    /// Every instrument with its next due date, overdue first.
    QList<DueEntry> Due(const QDate& today);
    /// An instrument's calibrations, oldest first, with their points.
    QList<CalibrationEvent> History(const QString& tag);
    /// Calibrations that used the standard between two days (both included).
    QList<TraceEntry> EventsUsingStandard(const QString& serial, const QDate& from,
                                          const QDate& to);
    /// Every calibration for export: one row each, oldest first.
    QList<CalibrationEvent> AllEvents();
    QList<AuditEntry> AuditTrail(const QString& entity, const QString& key);

    // Batches.
    /// Stores a finished batch in one transaction: the batch run, one event for every unit
    /// calibrated to its end (linked to the batch) and its certificate, the numbers issued in
    /// unit order after the events so they are contiguous whatever another client issues
    /// meanwhile; a marked or dropped unit keeps its reason and readings in the batch only.
    /// Anything refused (an unknown tag or user, an expired standard, a calibration already
    /// in progress) stores nothing.
    StoredBatch StoreBatch(const BatchEntry& batch);
    StoredBatch Batch(qint64 id);

private:
    struct EventRow {
        EventStatus status;
        QString tag;
        Procedure procedure;
    };
    EventRow RequireEvent(qint64 eventId);
    qint64 UserId(const QString& name);
    qint64 InstrumentId(const QString& tag);
    void Audit(const QString& who, const QString& entity, const QString& key, const QString& action,
               const QString& before, const QString& after);
    QString Now() const;
    qint64 Begin(const QString& tag, const QString& technician, const QStringList& serials,
                 const QDateTime& started);
    void Complete(qint64 eventId, const CalibrationData& data, const QString& who);
    qint64 Issue(qint64 eventId, qint64 userId, const QString& who, std::optional<qint64> replaces,
                 const QString& reason);
    QJsonObject CertificateContent(qint64 eventId, qint64 number, const QString& issuedAt,
                                   std::optional<qint64> replaces, const QString& reason);
    QList<Instrument> InstrumentsWhere(const QString& where, const QVariantList& values);
    QList<CalibrationEvent> Events(const QString& where, const QVariantList& values);
    Standard StandardFromRow(QSqlQuery& q);

    Database db_;
    const Clock& clock_;
};

/// The instant as the records keep it: ISO 8601 in UTC.
QString StoredInstant(const QDateTime& when);
QDateTime InstantFromStored(const QString& text);

}  // namespace kv480::records
