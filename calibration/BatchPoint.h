#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <deque>
#include <optional>

#include "calibration/Calibration.h"

namespace kv480 {

/// A reading taken at `atMs` on a steady clock.
struct TimedReading {
    qint64 atMs = 0;
    double value = 0.0;
    bool operator==(const TimedReading&) const = default;
};

/// What one instrument gave over the window a point was recorded from.
struct ReadingWindow {
    qint64 fromMs = 0;  ///< the window's start: readings at or after it count
    qint64 toMs = 0;    ///< when the point was recorded
    double mean = 0.0;
    double spread = 0.0;  ///< largest minus smallest, °C
    int count = 0;
    QList<TimedReading> readings;  ///< every reading averaged, as taken
};

/// A unit's value at a bath point: its own readings, and the reference's over the same
/// window.
struct BatchUnitRecord {
    ReadingWindow unit;
    ReadingWindow reference;
};

/// How long a bath point waits, and for what.
struct BatchRules {
    qint64 windowMs = 10'000;        ///< the stability window
    qint64 settleLimitMs = 600'000;  ///< a unit not stable this long after it began waiting
    qint64 silenceMs = 5'000;        ///< a unit with no reading for this long answers nothing
};

enum class BatchUnitState {
    Waiting,   ///< included, not recorded yet
    Recorded,  ///< its value at this point is kept
    Marked,    ///< left out for a reason the operator is shown
    Dropped,   ///< taken out by the operator
};

/// One bath point of a batch: the readings of a reference and of N units come in over
/// time, and the point is recorded for every waiting unit at once, from the same window,
/// when the reference and each of them are stable over the whole window. A unit that does
/// not settle in time, answers nothing or is unplugged is marked with the reason and the
/// others go on without it; it can then be retried (it waits again, afresh) or dropped.
/// Nothing recorded is ever changed by what happens to another unit.
class BatchPoint {
public:
    /// `referenceLimit` and `unitLimits` (one a unit) are the largest spread, °C, that
    /// counts as stable. `separator` is the decimal one of the reasons' numbers.
    BatchPoint(const BatchRules& rules, double referenceLimit, const QList<double>& unitLimits,
               qint64 startMs, QChar separator);

    void AddReference(qint64 atMs, double value);
    void AddReading(int unit, qint64 atMs, double value);
    /// The unit's port went away.
    void Unplugged(int unit);

    /// Applies the rules at `nowMs`: marks the units that answer nothing or have not settled
    /// in time, then records the waiting ones if all of them and the reference are stable.
    /// Returns the units recorded now.
    QList<int> Update(qint64 nowMs);

    /// A marked unit waits again from `nowMs`, its earlier readings forgotten; false for a
    /// unit that is not marked.
    bool Retry(int unit, qint64 nowMs);
    /// Takes the unit out of the point; a value it already has stays. False when dropped
    /// already.
    bool Drop(int unit);

    int Units() const { return int(units_.size()); }
    BatchUnitState State(int unit) const { return units_.at(unit).state; }
    /// Why the unit is marked, in Portuguese; empty otherwise.
    QString Reason(int unit) const { return units_.at(unit).reason; }
    const std::optional<BatchUnitRecord>& Record(int unit) const { return units_.at(unit).record; }
    /// No unit is waiting any more.
    bool Done() const;

    /// Texts of the reasons.
    static QString NotSettledReason(qint64 limitMs, double spread, qint64 windowMs,
                                    QChar separator);
    static QString SilentReason(qint64 silenceMs, QChar separator);
    static QString UnpluggedReason();

private:
    /// The readings of one instrument: the stability rule over them, and the readings
    /// themselves for the record.
    struct Source {
        explicit Source(qint64 windowMs) : window(windowMs) {}
        void Add(qint64 atMs, double value);
        void Clear();
        /// The window at `nowMs`, with the readings it holds.
        ReadingWindow Take(qint64 nowMs, const StabilityWindow::State& state) const;

        StabilityWindow window;
        std::deque<TimedReading> readings;
        qint64 lastMs = -1;
    };
    struct Unit {
        Unit(qint64 windowMs, double limit, qint64 startMs)
            : source(windowMs), limit(limit), sinceMs(startMs) {}
        Source source;
        double limit;
        qint64 sinceMs;  ///< when it began waiting
        BatchUnitState state = BatchUnitState::Waiting;
        QString reason;
        std::optional<BatchUnitRecord> record;
    };
    void Mark(Unit& unit, const QString& reason);

    BatchRules rules_;
    double referenceLimit_;
    QChar separator_;
    Source reference_;
    std::deque<Unit> units_;
};

}  // namespace kv480
