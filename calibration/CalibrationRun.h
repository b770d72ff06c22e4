#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <optional>

#include "calibration/Calibration.h"
#include "session/TransmitterSession.h"

namespace kv480 {

/// The set-up as the technician typed it; `CalibrationRun::Start` reads and checks it.
struct SetupEntry {
    QString tag;
    QString serialNumber;
    QString technician;
    QString ambientTemperature;
    QString calibrator;
    QString calibratorCertificate;
    QString multimeter;
    QString multimeterCertificate;
    QString inputTolerance;
    QString outputTolerance;
    QString testPoints;
};

/// The transmitter's configuration as `state` holds it now.
TransmitterSnapshot SnapshotOf(const TerminalState& state);

/// Reads the set-up as typed into `setup`: the message of the first value that is wrong, or
/// nothing when all are right.
std::optional<QString> ReadSetupEntry(const SetupEntry& entry, CalibrationSetup& setup);

/// One calibration of the transmitter on a session, with no window: the steps (set-up, as
/// found, output trim, as left, report), the points and their stability, the guided trim with
/// its adjustment stream, the apply and its wait, and the binding to the transmitter the run
/// started on (another one on the line stops the run). It never opens a box: an operation
/// that needs the operator's word returns the question, and is done again with the answer.
/// What it found is `Results()`, whole, for a report or a records store.
class CalibrationRun : public QObject {
    Q_OBJECT
public:
    /// The steps in the order they are walked.
    enum Stage { SetupStage, AsFoundStage, TrimStage, AsLeftStage, ReportStage };

    /// What the operator may be asked; a set of them, said Yes to, goes back with the call.
    enum Question : unsigned {
        NoQuestion = 0,
        ReplacePoint = 1u << 0,    ///< a point recorded already is recorded again
        RecordUnstable = 1u << 1,  ///< the reading has not settled
        ForceOutput = 1u << 2,     ///< the trim is about to drive the output
        LeaveUnfinishedCheck = 1u << 3,
        LeaveUnappliedTrim = 1u << 4,
        DiscardRun = 1u << 5,
    };

    /// What an operation came to.
    struct Outcome {
        enum Kind {
            Done,     ///< `text`, when there is one, says what happened
            Ignored,  ///< nothing to do now (not running, not on that step)
            Refused,  ///< `text` tells the operator why; nothing changed
            Asking,   ///< `text` asks `question`; Yes: the same call again with it answered
        };
        Kind kind = Done;
        QString text;
        Question question = NoQuestion;
    };

    /// Over `session`, which outlives the run. Numbers in its texts with `separator`.
    CalibrationRun(TransmitterSession& session, QChar separator, qint64 stabilityWindowMs,
                   QObject* parent = nullptr);
    ~CalibrationRun() override;

    static constexpr int ReadIntervalMs = 500;
    static constexpr int ApplyTimeoutMs = 2000;

    // The operator's presence. A run is attended while its window is open: readings are asked
    // for and the output is driven only then.
    /// The operator is at the run (again): the configuration is read the first time, and the
    /// transmitter's identity at every return.
    void Resume();
    /// The operator left: no more readings asked, nothing driven. With `keepApply` an apply
    /// already sent is still awaited (the window was only minimised).
    void Pause(bool keepApply);
    bool Attended() const { return attended_; }

    QChar Separator() const { return separator_; }
    void SetSeparator(QChar separator) { separator_ = separator; }
    void SetStabilityWindowMs(qint64 ms);
    /// Readings asked for by the run become samples of the session's store too.
    void SetStoreReadings(bool store) { storeReadings_ = store; }

    // The steps.
    Stage CurrentStage() const { return stage_; }
    /// The configuration was read since the run was made; the set-up may start.
    bool ConfigurationSeen() const { return configurationSeen_; }
    /// Asks for the configuration while the set-up is open.
    void ReadConfiguration();
    /// Starts the calibration on the transmitter's configuration as read and the set-up as
    /// typed; refused (nothing started) on a value that is wrong or a configuration that
    /// cannot be calibrated.
    Outcome Start(const SetupEntry& entry);
    /// On to the next step: asks before leaving a check with points open or a trim not
    /// applied, and before the trim drives the output.
    Outcome Advance(unsigned yes = NoQuestion);
    /// Back to the previous step (the trim asks before it drives the output).
    Outcome Back(unsigned yes = NoQuestion);
    /// Straight to `stage`, the transmitter's configuration read again on the way.
    Outcome GoTo(Stage stage, unsigned yes = NoQuestion);
    /// Drops the calibration (asked first) and opens the set-up for the next instrument.
    Outcome Restart(unsigned yes = NoQuestion);

    /// True once the set-up was accepted.
    bool Started() const { return started_; }
    /// Started and not stopped.
    bool Running() const { return started_ && !results_.Stopped(); }
    const CalibrationSession& Results() const { return results_; }
    /// The transmitter's configuration as the session holds it now.
    TransmitterSnapshot LiveSnapshot() const;
    OutputScale Scale() const;

    // The checks.
    static bool IsCheck(int stage) { return stage == AsFoundStage || stage == AsLeftStage; }
    const CalibrationCheck& CheckOf(int stage) const;
    /// The point of the check being measured; -1 or the count when all are recorded.
    qsizetype CurrentPoint(int stage) const;
    /// Chooses the point to measure; it is steady only on readings taken from now on.
    void SelectPoint(int stage, qsizetype index);
    /// The reading shown: the last one while it is recent.
    std::optional<double> FreshReading();
    /// The readings of the point so far, as of now.
    StabilityWindow::State Stability();
    /// Records the current point of `stage` with the reference and the multimeter's output
    /// as typed and the transmitter's steady reading; asks before replacing a point and before
    /// taking an unsteady one; the next open point is chosen.
    Outcome RecordPoint(int stage, const QString& reference, const QString& measured,
                        unsigned yes = NoQuestion);

    // The output trim.
    const std::optional<OutputTrim>& Trim() const { return trim_; }
    /// The low and high counts being driven.
    const std::array<int, 2>& TrimCounts() const { return trimCounts_; }
    /// How the low end of an output that stops there was found; empty otherwise.
    const QString& LowEndMessage() const { return lowEndMessage_; }
    /// Entering the trim would drive the output.
    bool TrimDrives() const { return Running() && !results_.trim.applied; }
    /// The operator agreed to force the output on this visit of the trim.
    bool DriveWanted() const { return driveWanted_; }
    /// The output is being driven at the trim's counts.
    bool Driving() const { return TrimDrives() && driveWanted_ && pointsSent_; }
    /// Both points are trimmed.
    bool TrimDone() const;
    /// The multimeter's reading at the count driven, as typed. Done with a text when the low
    /// point was finished and the high one begins.
    Outcome RecordTrimReading(const QString& reading);
    /// Keeps the count driven now.
    Outcome AcceptTrim();
    /// Forgets the steps of both points and starts the trim over.
    Outcome RestartTrim();
    /// Sends "Aplicar ajuste" and waits `ApplyTimeoutMs` for the transmitter's confirmation;
    /// refused while the transmitter on the line has not been found to be the run's.
    Outcome Apply();
    /// An apply was sent and its confirmation has not come.
    bool AwaitingApply() const { return awaitingApply_; }

    QTimer& ReadTimer() { return read_; }
    QTimer& AdjustTimer() { return adjust_; }
    QTimer& ApplyTimer() { return apply_; }

signals:
    /// A line for the console and the run log.
    void LogLine(const QString& text, kv480::TColor colour);
    /// A configuration came in.
    void ConfigurationChanged();
    /// A reading came in.
    void LiveChanged();
    /// The read or the adjustment timer ticked.
    void Ticked();
    /// The trim's state changed outside an operation (its points were sent).
    void TrimChanged();
    /// A trim point starts from its first step.
    void TrimPointStarted();
    /// The transmitter confirmed the apply; `text` says so.
    void ApplyConfirmed(const QString& text);
    /// No confirmation within `ApplyTimeoutMs`; `text` says what that means.
    void ApplyUnconfirmed(const QString& text);
    /// The run was stopped for `reason` (another transmitter on the line).
    void Stopped(const QString& reason);
    /// A timer's step failed with `message`.
    void Failed(const QString& message);

private:
    static Outcome Ask(Question question, const QString& text) {
        return {Outcome::Asking, text, question};
    }
    static Outcome Refuse(const QString& text) { return {Outcome::Refused, text, NoQuestion}; }

    void ReadingAccepted(double temperature, quint32 outputCount);
    void ConfigurationAccepted();
    void ReplyArrived(quint8 code);
    void LinkChanged();
    void ReadTick();
    void AdjustTick();
    void ApplyTick();
    template <class Work>
    void Guard(Work&& work);

    void SendConfigurationRequest();
    /// What arriving at the current step does: an apply awaited elsewhere is dropped, a check
    /// starts from fresh readings, the timers follow.
    void Arrive();
    void UpdateTimers();
    void LeaveApply();
    void Reset();
    bool LineVerified() const;
    void RequestVerification();
    bool CheckTransmitter();
    void Stop(const QString& reason);
    CalibrationCheck& MutableCheckOf(int stage);
    void EnterTrim();
    void SendTrimPoints();
    void StartTrimPoint(int point);
    QString TrimMoved();
    QString Pic(double value, int decimals) const;

    TransmitterSession& session_;
    QChar separator_;
    CalibrationSession results_;
    Stage stage_ = SetupStage;
    bool started_ = false;
    bool configurationSeen_ = false;
    bool attended_ = false;
    bool attendedBefore_ = false;
    bool storeReadings_ = false;
    std::array<qsizetype, 2> currentPoint_{0, 0};  ///< as found, as left

    StabilityWindow window_;
    QElapsedTimer steady_;
    std::optional<double> lastReading_;

    std::optional<OutputTrim> trim_;
    std::array<int, 2> trimCounts_{0, 0};
    int trimLowCount_ = 0;  ///< where the low end was trimmed (above a rail)
    QString lowEndMessage_;
    bool awaitingApply_ = false;

    // Binding to the transmitter the run started on.
    bool verified_ = false;
    QString verifiedPort_;
    bool driveWanted_ = false;
    bool pointsSent_ = false;  ///< the trim's point frames went out since the last check

    QTimer read_;
    QTimer adjust_;
    QTimer apply_;
};

}  // namespace kv480
