#pragma once

#include <QByteArray>
#include <QStringList>

#include "records/RecordsStore.h"

namespace kv480::records {

/// A finished calibration the records could not take (the server out, the disk full or
/// read-only), kept in a file of its own until they can. The file is JSON with the keys
/// `kv480ctl records store` reads, plus every field of the points and the trim, so what is
/// stored later is exactly what was measured.
struct KeptCalibration {
    qint64 eventId = 0;  ///< the calibration begun in the records; 0 when none was
    QString tag;
    QString technician;
    QStringList standards;  ///< serials
    QDateTime started;
    CalibrationData data;

    QByteArray ToJson() const;
    /// Throws `RecordsError` (Invalid) naming the file when it is not one of these.
    static KeptCalibration FromJson(const QByteArray& bytes, const QString& path);
};

/// Where kept calibrations wait: "calibracoes-pendentes" beside the default records file.
QString DefaultKeptFolder();

/// Writes `kept` whole or not at all in `folder` (made when missing), named after its tag
/// and start; returns the file's path. Throws `Error` when it cannot be written.
QString WriteKept(const KeptCalibration& kept, const QString& folder);
/// The kept calibrations in `folder`, oldest first.
QStringList KeptFiles(const QString& folder);

/// Puts a kept calibration in the records and issues its certificate, in one transaction:
/// the calibration begun is completed when it is still in progress, otherwise (abandoned
/// meanwhile, or never begun) it is stored whole. Returns the certificate's number.
qint64 StoreKept(RecordsStore& store, const KeptCalibration& kept);

}  // namespace kv480::records
