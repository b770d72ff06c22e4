#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "calibration/BatchPoint.h"
#include "calibration/Calibration.h"
#include "calibration/CalibrationRun.h"
#include "session/TransmitterSession.h"

namespace kv480 {

/// One transmitter of a batch: the session on its port (it outlives the run) and how the
/// operator knows it.
struct BatchUnit {
    TransmitterSession* session = nullptr;
    QString port;
    QString tag;  ///< empty: the port names the unit
    QString serialNumber;
};

/// Several transmitters in one bath against one reference, with no window: the shared
/// procedure is started on every unit's configuration as read, then the bath points are
/// walked one after another (as found, then as left over the same points). At each point the
/// run asks every waiting unit and the reference for readings at the read interval and feeds
/// them to a `BatchPoint`, which records every unit from one window once the reference and
/// all of them are stable; a unit that does not settle, falls silent or loses its port is
/// marked with the reason and the others go on. A recorded unit's output comes from its meter
/// or is typed for it; each unit's calibration is a `CalibrationSession`, as a single run
/// gives, and each point keeps the reading window it was taken from. Like `CalibrationRun`
/// it never opens a box: operations return an `Outcome`.
class BatchRun : public QObject {
    Q_OBJECT
public:
    using Stage = CalibrationRun::Stage;
    using Outcome = CalibrationRun::Outcome;
    /// A unit's meter: the output its loop gives now, mA or V; nothing when it cannot tell.
    using Meter = std::function<std::optional<double>()>;

    /// Over `units` (sessions that outlive the run) against the transmitter on `reference`,
    /// or against values fed in with `FeedReference` when it is null. Numbers in texts with
    /// `separator`.
    BatchRun(const QList<BatchUnit>& units, TransmitterSession* reference, const BatchRules& rules,
             QChar separator, QObject* parent = nullptr);
    ~BatchRun() override;

    static constexpr int ReadIntervalMs = CalibrationRun::ReadIntervalMs;

    int Units() const { return int(units_.size()); }
    const BatchUnit& Unit(int unit) const;
    /// The unit's tag, or its port when it has none: how every line names it.
    QString UnitName(int unit) const;
    const BatchRules& Rules() const { return rules_; }
    QChar Separator() const { return separator_; }

    // Set-up.
    /// Asks every unit (and the reference transmitter) for its configuration.
    void ReadConfigurations();
    /// The unit's configuration came in since the run was made.
    bool ConfigurationSeen(int unit) const;
    /// Starts the batch with the shared set-up as typed (its tag and serial number are each
    /// unit's own): refused, nothing started, when a value is wrong, a unit's configuration
    /// has not been read or cannot be calibrated, or the units' ranges differ (one bath
    /// temperature must be the same point of every unit's range). Dropped units are left out.
    Outcome Start(const SetupEntry& shared);
    bool Started() const { return started_; }
    /// The shared set-up as accepted.
    const CalibrationSetup& Setup() const { return setup_; }

    // The bath points.
    /// The step the batch is on: set-up until started, then as found, trim, as left, report.
    Stage CurrentStage() const { return stage_; }
    /// Moves to `stage`; refused while a point is being measured.
    Outcome GoTo(Stage stage);
    /// The bath temperature of test point `index`: the same point of every unit's range.
    double BathTemperature(qsizetype index) const;
    /// Starts measuring test point `index` of `stage` (as found or as left) for every unit not
    /// dropped: they wait afresh; a unit already recorded there is measured again. Refused
    /// while another point is measured.
    Outcome StartPoint(Stage stage, qsizetype index);
    /// A point is being measured.
    bool PointActive() const { return pointOpen_; }
    qsizetype CurrentPoint() const { return pointIndex_; }
    /// The rules' state of the point being measured, or of the last one (null before the
    /// first).
    const BatchPoint* Point() const { return point_.get(); }
    /// Gives up the point being measured: what was recorded stays, the units still waiting are
    /// left unrecorded.
    Outcome AbandonPoint();

    /// The reading of the reference when no reference transmitter is on the run.
    void FeedReference(double value);
    /// Where the unit's output is read when its point is recorded; without one it is typed
    /// with `EnterOutput`.
    void SetMeter(int unit, Meter meter);
    /// The output measured on the unit's loop as typed, for the point being measured: used at
    /// once when its input is recorded already, otherwise when it is.
    Outcome EnterOutput(int unit, const QString& text);
    /// The unit's input is recorded at this point and its output is still to be entered.
    bool AwaitingOutput(int unit) const;

    /// A marked unit waits again at the last point, its earlier readings forgotten; a point
    /// that had finished opens again for it alone.
    Outcome Retry(int unit);
    /// Takes the unit out of the batch: from this point on it is neither asked nor waited
    /// for; everything it recorded stays.
    Outcome Drop(int unit);
    bool Dropped(int unit) const;
    /// Leaves the unit out of the batch for `reason` before it starts (its port cannot be
    /// opened, nothing answers on it): it is told as marked and never asked. Ignored once
    /// started.
    Outcome Exclude(int unit, const QString& reason);

    // What a window shows.
    /// The unit's state at the point being measured (or the last one).
    BatchUnitState UnitState(int unit) const;
    /// Why the unit is marked or stopped, in Portuguese; empty otherwise.
    QString Reason(int unit) const;
    std::optional<double> LastReading(int unit) const;
    /// The unit's readings over the stability window, as of now.
    StabilityWindow::State Stability(int unit);
    StabilityWindow::State ReferenceStability();
    std::optional<double> LastReference() const { return lastReference_; }

    // Results.
    /// The unit's calibration, as a single run gives it.
    const CalibrationSession& Results(int unit) const;
    /// The reading window each point of `stage` was recorded from, in test point order.
    const QList<std::optional<BatchUnitRecord>>& Windows(int unit, Stage stage) const;

    // The output trim of one unit, run by the guided trim of a calibration run.
    /// A calibration run on the unit's session for its trim, made on the first call: it is
    /// started with the unit's set-up once its configuration has been read (its `Started()`
    /// tells), then the window drives it to the trim and through it. Null before the batch is
    /// started, for a dropped unit, or while a point is measured.
    CalibrationRun* HoldTrim(int unit);
    /// Takes the trim as the run left it into the unit's results and lets the run go.
    void ReleaseTrim(int unit);

    /// Asks for readings and applies the point's rules (the read timer's tick; tests may
    /// call it).
    void Tick();
    QTimer& ReadTimer() { return read_; }

signals:
    /// A line for the console and the run log; it begins with the unit's name ("TT-101: ")
    /// or with "Lote: " when it is about the whole batch.
    void LogLine(const QString& text, kv480::TColor colour);
    /// Something shown on the unit's row changed (reading, state, output, result).
    void UnitChanged(int unit);
    /// The unit's point `index` of `stage` was recorded, output included.
    void PointRecorded(int unit, int stage, int index);
    /// The unit was marked at the point being measured, or stopped, for `reason`.
    void UnitMarked(int unit, const QString& reason);
    /// The unit's input is recorded at the point and its output is to be typed
    /// (`EnterOutput`): it has no meter, or its meter could not tell.
    void OutputWanted(int unit);
    /// Every unit of the point is recorded, marked or dropped and no output is awaited.
    void PointFinished(int stage, int index);

private:
    struct UnitRun;

    UnitRun& U(int unit);
    const UnitRun& U(int unit) const;
    qint64 NowMs() const { return steady_.elapsed(); }
    void Log(int unit, const QString& text, TColor colour);
    void ReadingArrived(int unit, double temperature);
    void ConfigurationArrived(int unit);
    void ReferenceArrived(double temperature);
    void Lost(int unit);
    /// Keeps the output entered or read for a unit recorded at this point.
    void Complete(int unit, double measured);
    void NoteMarks();
    void CheckFinished();
    void StopUnit(int unit, const QString& reason);
    CalibrationCheck& CheckOf(UnitRun& u, Stage stage);
    QString PointName(Stage stage, qsizetype index) const;

    std::vector<std::unique_ptr<UnitRun>> units_;
    TransmitterSession* reference_;
    BatchRules rules_;
    QChar separator_;
    QElapsedTimer steady_;
    bool started_ = false;
    CalibrationSetup setup_;
    Stage stage_ = CalibrationRun::SetupStage;
    SetupEntry entry_;
    TransmitterSnapshot bath_;  ///< the range every unit shares
    std::unique_ptr<BatchPoint> point_;
    bool pointOpen_ = false;
    Stage pointStage_ = CalibrationRun::AsFoundStage;
    qsizetype pointIndex_ = -1;
    StabilityWindow referenceWindow_;
    std::optional<double> lastReference_;
    QTimer read_;
};

}  // namespace kv480
