/*
 * Decides when one bath point can be recorded for several units at once. Each instrument's
 * readings go into a Source, which feeds its StabilityWindow and keeps the raw readings; Update,
 * called with the current time, marks silent or unsettled waiting units, then, only when the
 * reference and every still-waiting unit are stable, copies one shared reference window and each
 * unit's own window into the records. Units move from Waiting to Recorded or Marked, Retry puts a
 * marked one back to Waiting from scratch, and Drop ends any state.
 */
#include "calibration/BatchPoint.h"

#include <algorithm>

namespace kv480 {

BatchPoint::BatchPoint(const BatchRules& rules, double referenceLimit,
                       const QList<double>& unitLimits, qint64 startMs, QChar separator)
    : rules_(rules),
      referenceLimit_(referenceLimit),
      separator_(separator),
      reference_(rules.windowMs) {
    for (double limit : unitLimits)
        units_.emplace_back(rules.windowMs, limit, startMs);
}

// Readings more than one window older than the newest are dropped: with a 10000 ms window and
// readings at 0, 5000 and 12000, the one at 0 goes. One exactly a window old stays, matching
// Take's inclusive start.
void BatchPoint::Source::Add(qint64 atMs, double value) {
    window.Add(atMs, value);
    readings.push_back({atMs, value});
    lastMs = atMs;
    // Kept a little beyond the window: Take picks the readings the window holds.
    while (!readings.empty() && atMs - readings.front().atMs > window.WindowMs())
        readings.pop_front();
}

void BatchPoint::Source::Clear() {
    window.Clear();
    readings.clear();
    lastMs = -1;
}

// The mean, spread and count come from the caller's state; only the reading list is built here,
// cut to [nowMs - window, nowMs], since nowMs may be later than the last reading.
ReadingWindow BatchPoint::Source::Take(qint64 nowMs, const StabilityWindow::State& state) const {
    ReadingWindow w;
    w.fromMs = nowMs - window.WindowMs();
    w.toMs = nowMs;
    w.mean = state.mean;
    w.spread = state.spread;
    w.count = state.count;
    for (const TimedReading& r : readings) {
        if (r.atMs >= w.fromMs && r.atMs <= nowMs)
            w.readings.append(r);
    }
    return w;
}

void BatchPoint::AddReference(qint64 atMs, double value) {
    reference_.Add(atMs, value);
}

void BatchPoint::AddReading(int unit, qint64 atMs, double value) {
    Unit& u = units_.at(std::size_t(unit));
    // A marked unit's readings wait for a retry, which starts afresh anyway.
    if (u.state == BatchUnitState::Waiting)
        u.source.Add(atMs, value);
}

void BatchPoint::Unplugged(int unit) {
    Unit& u = units_.at(std::size_t(unit));
    if (u.state == BatchUnitState::Waiting)
        Mark(u, UnpluggedReason());
}

// Clearing the source forgets the unit's readings, so whatever comes next starts from nothing.
void BatchPoint::Mark(Unit& unit, const QString& reason) {
    unit.state = BatchUnitState::Marked;
    unit.reason = reason;
    unit.source.Clear();
}

QList<int> BatchPoint::Update(qint64 nowMs) {
    QList<StabilityWindow::State> states;
    for (Unit& u : units_) {
        // States are computed for every unit, whatever its state, so that states[i] lines up with
        // unit i in the second loop.
        StabilityWindow::State s = u.source.window.At(nowMs, u.limit);
        if (u.state == BatchUnitState::Waiting) {
            // A unit that never answered (lastMs -1) counts silence from when it began waiting:
            // with silenceMs 5000, sinceMs 1000 and no reading, it is marked at nowMs 6001.
            // Silence is checked first, so a silent unit is never also reported as unsettled.
            const qint64 heardMs = std::max(u.source.lastMs, u.sinceMs);
            if (nowMs - heardMs > rules_.silenceMs)
                Mark(u, SilentReason(rules_.silenceMs, separator_));
            else if (nowMs - u.sinceMs > rules_.settleLimitMs && !s.stable)
                Mark(u,
                     NotSettledReason(rules_.settleLimitMs, s.spread, rules_.windowMs, separator_));
        }
        states.append(s);
    }
    QList<int> waiting;
    for (int i = 0; i < Units(); ++i) {
        if (units_[std::size_t(i)].state != BatchUnitState::Waiting)
            continue;
        // All or nothing: one waiting unit still unstable holds back every other one.
        if (!states[i].stable)
            return {};
        waiting.append(i);
    }
    const StabilityWindow::State reference = reference_.window.At(nowMs, referenceLimit_);
    if (waiting.isEmpty() || !reference.stable)
        return {};
    // One reference window, taken once, goes into every record of this update.
    const ReadingWindow referenceWindow = reference_.Take(nowMs, reference);
    for (int i : waiting) {
        Unit& u = units_[std::size_t(i)];
        u.record = BatchUnitRecord{u.source.Take(nowMs, states[i]), referenceWindow};
        u.state = BatchUnitState::Recorded;
    }
    return waiting;
}

// Resetting sinceMs restarts both the silence and the settle clocks.
bool BatchPoint::Retry(int unit, qint64 nowMs) {
    Unit& u = units_.at(std::size_t(unit));
    if (u.state != BatchUnitState::Marked)
        return false;
    u.state = BatchUnitState::Waiting;
    u.reason.clear();
    u.sinceMs = nowMs;
    u.source.Clear();
    return true;
}

// A recorded unit keeps its record; only the state changes.
bool BatchPoint::Drop(int unit) {
    Unit& u = units_.at(std::size_t(unit));
    if (u.state == BatchUnitState::Dropped)
        return false;
    u.state = BatchUnitState::Dropped;
    u.reason.clear();
    return true;
}

// True also when there are no units.
bool BatchPoint::Done() const {
    return std::none_of(units_.begin(), units_.end(),
                        [](const Unit& u) { return u.state == BatchUnitState::Waiting; });
}

QString BatchPoint::NotSettledReason(qint64 limitMs, double spread, qint64 windowMs,
                                     QChar separator) {
    return QStringLiteral("Não estabilizou em %1 s: variação de %2 °C nos últimos %3 s.")
        .arg(ShortNumber(double(limitMs) / 1000.0, 1, separator),
             ShortNumber(spread, TemperatureDecimals, separator),
             ShortNumber(double(windowMs) / 1000.0, 1, separator));
}

QString BatchPoint::SilentReason(qint64 silenceMs, QChar separator) {
    return QStringLiteral("Sem resposta: nenhuma leitura em %1 s.")
        .arg(ShortNumber(double(silenceMs) / 1000.0, 1, separator));
}

QString BatchPoint::UnpluggedReason() {
    return QStringLiteral("Desconectada: a porta foi perdida.");
}

}  // namespace kv480
