#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "calibration/Calibration.h"
#include "records/Schedule.h"
#include "records/Uncertainty.h"

namespace kv480::records {

/// How an instrument is calibrated, kept with it so points and tolerances are not retyped.
struct Procedure {
    QString name;  ///< the lab's procedure code, "PC-07"
    int version = 1;
    double rangeLow = 0.0;  ///< °C
    double rangeHigh = 100.0;
    QList<double> testPoints{0.0, 25.0, 50.0, 75.0, 100.0};  ///< % of the range
    double inputTolerance = 0.25;                            ///< ± % of the span
    double outputTolerance = 0.25;                           ///< ± % of the output span
    int stabilitySeconds = 10;
    double resolution = 0.1;  ///< °C, the smallest step of the transmitter's reading
    DecisionRule rule = DecisionRule::SimpleAcceptance;

    QJsonObject ToJson() const;
    static Procedure FromJson(const QJsonObject& json);
    /// What is wrong with it in Portuguese; empty when nothing is.
    QString Problem() const;
};

struct Instrument {
    qint64 id = 0;  ///< 0 until stored
    QString tag;
    QString serial;
    QString description;
    QString model;
    QString location;
    QString owner;  ///< the customer the certificate is issued to
    int intervalMonths = 12;
    Procedure procedure;
    int revision = 0;  ///< as read; a save with an older one is refused
    QString changedBy;
    QDateTime changedAt;

    QJsonObject ToJson() const;
};

enum class StandardKind { Calibrator, Multimeter, Probe };
/// "calibrador", "multimetro", "sonda" as stored.
QString StandardKindKey(StandardKind kind);
/// "Calibrador", "Multímetro", "Sonda de referência".
QString StandardKindText(StandardKind kind);

struct StandardCertificate {
    qint64 id = 0;
    QString number;
    QString issuer;
    QDate calibratedOn;
    QDate validUntil;
    double uncertainty = 0.0;  ///< expanded, °C for a calibrator or probe, mA/V for a meter
    double k = 2.0;
};

struct Standard {
    qint64 id = 0;
    QString serial;
    StandardKind kind = StandardKind::Calibrator;
    QString description;
    int revision = 0;
    QList<StandardCertificate> certificates;  ///< oldest first

    /// The certificate valid on `day`, the one issued last when several are.
    std::optional<StandardCertificate> ValidOn(const QDate& day) const;
};

struct User {
    qint64 id = 0;
    QString name;
    bool canApprove = false;
};

/// A point as the calibration recorded it, with how much the reading moved while it settled.
struct RecordedPoint {
    CheckPoint point;
    double spread = 0.0;  ///< °C
};

/// What a finished calibration hands to the records.
struct CalibrationData {
    QDateTime finished;
    std::optional<double> ambientC;
    std::optional<double> humidityPercent;
    TransmitterSnapshot configuration;
    QList<RecordedPoint> asFound;
    QList<RecordedPoint> asLeft;
    TrimRecord trim;
};

/// A stored point with what the records worked out for it.
struct StoredPoint {
    RecordedPoint recorded;
    double expandedUncertainty = 0.0;  ///< % of the span, k = 2
    bool accepted = false;             ///< by the procedure's decision rule
};

enum class EventStatus { InProgress, Done, Abandoned };

/// One calibration of an instrument as its history shows it.
struct CalibrationEvent {
    qint64 id = 0;
    QString tag;
    QString technician;
    EventStatus status = EventStatus::InProgress;
    QDateTime started;
    QDateTime finished;
    QDate performedOn;
    std::optional<bool> pass;
    std::optional<double> ambientC;
    std::optional<double> humidityPercent;
    std::optional<double> largestFoundError;  ///< % of the span, as found
    Procedure procedure;
    QList<StoredPoint> asFound;
    QList<StoredPoint> asLeft;
    QList<qint64> certificates;  ///< numbers, oldest first
};

/// An instrument in the due list.
struct DueEntry {
    QString tag;
    QString serial;
    QString description;
    QString location;
    QString owner;
    int intervalMonths = 0;
    std::optional<QDate> lastPass;
    std::optional<QDate> due;
    DueStatus status = DueStatus::Never;
    bool inProgress = false;
};

enum class CertificateStatus { Issued, Cancelled };

struct CertificateRecord {
    qint64 number = 0;
    qint64 eventId = 0;
    CertificateStatus status = CertificateStatus::Issued;
    QDateTime issuedAt;
    QString issuedBy;
    QJsonObject content;  ///< everything it printed, as it was issued
    std::optional<qint64> replaces;
    std::optional<qint64> replacedBy;
    QString reason;  ///< why it replaced another, or why it was cancelled
    QString approvedBy;
    QDateTime approvedAt;
    QDateTime cancelledAt;
};

/// A calibration that used a standard, for tracing back from a standard found faulty.
struct TraceEntry {
    qint64 eventId = 0;
    QString tag;
    QDate performedOn;
    std::optional<bool> pass;
    QString standardCertificate;
    QList<qint64> certificates;
};

struct AuditEntry {
    QDateTime at;
    QString who;
    QString entity;
    QString key;
    QString action;
    QString before;  ///< JSON, empty for a new record
    QString after;   ///< JSON
};

/// The lab the certificates are issued by.
struct Lab {
    QString name;
    QString address;
    QString accreditation;
};

}  // namespace kv480::records
