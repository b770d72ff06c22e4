#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "calibration/CalibrationRun.h"
#include "sampling/Error.h"

class QWidget;

namespace kv480 {

/// The calibration records as the assistant uses them. The records themselves (the store,
/// its set-up panel, the certificate) live above the assistant; the program hands it this.
/// Every operation that the records refuse or cannot do throws an `Error` with the reason
/// in Portuguese.
class AssistantRecords {
public:
    virtual ~AssistantRecords() = default;

    /// The set-up's picking panel (instrument, procedure, customer, technician, standards);
    /// none when the records could not be opened.
    virtual QWidget* SetupPanel() = 0;
    /// One line for the set-up: where the records are, or why there are none.
    virtual QString Where() const = 0;

    /// What was picked, as the set-up is typed; throws when the pick cannot start (nothing
    /// picked, changes not saved).
    struct Picked {
        SetupEntry entry;
        qint64 stabilityWindowMs = 10'000;
    };
    virtual Picked Pick(QChar separator) = 0;

    /// The records cannot be written now (the server out, the disk full or read-only): what
    /// they said. A calibration may go on without them and be kept in a file.
    class Down : public Error {
    public:
        using Error::Error;
    };

    /// The calibration begins in the records; throws (nothing begun) when they refuse it: a
    /// standard with no valid certificate that day, the instrument already in calibration;
    /// `Down` when they cannot be written.
    virtual void Begin(const CalibrationSession& started) = 0;
    /// The calibration goes on without the records, which were down at its start; its
    /// certificate is issued when they work again, or it is kept in a file.
    virtual void BeginWithout() = 0;
    /// A calibration begun in the records and not finished there.
    virtual bool Begun() const = 0;
    /// Gives up the calibration begun (the instrument is free again); quiet when none is.
    virtual void Abandon() = 0;

    /// The calibration's certificate, issued once.
    struct Certificate {
        qint64 number = 0;
        QByteArray pdf;
        QString fileName;  ///< as offered in the save dialog
    };
    /// Completes the calibration from `results` and issues its certificate; the same
    /// certificate again once issued. When the records fail, the calibration is kept in a
    /// file and the error says where.
    virtual Certificate Issue(const CalibrationSession& results) = 0;

    /// How many calibrations wait in files for the records (the one of this run left out).
    virtual int KeptCount() const = 0;
    /// Stores the calibrations kept in files while the records were out, each with its
    /// certificate, telling one line each. Throws at the first the records refuse or cannot
    /// take (that file and the ones after it stay).
    virtual void StoreKept(const std::function<void(const QString&)>& told) = 0;
};

}  // namespace kv480
