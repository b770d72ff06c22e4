/*
 * Runs one calibration over a batch of transmitters in a shared bath, measured against an optional
 * reference session. The constructor routes each unit's readings, configurations and link losses
 * by index to the handlers below; Start validates the units and seeds one CalibrationSession each;
 * StartPoint then builds a BatchPoint for one test point and starts the read timer, whose Tick
 * polls readings, lets the point record, and completes each record with a typed or metered output
 * or asks the operator for it. CheckFinished closes the point once no unit waits or owes an
 * output, and between points a unit's output trim can be held in its own CalibrationRun.
 */
#include "calibration/BatchRun.h"

#include <QSet>

#include "sampling/Error.h"

namespace kv480 {

// Everything kept about one unit across all points of the run; Out() is true once the operator
// dropped it or its results report Stopped, and Start, StartPoint and HoldTrim leave such a unit
// alone.
struct BatchRun::UnitRun {
    BatchUnit unit;
    Meter meter;
    bool configurationSeen = false;
    bool dropped = false;
    CalibrationSession results;
    // One slot per test point, sized in Start and filled by Complete with the windows the point
    // was recorded from.
    QList<std::optional<BatchUnitRecord>> asFoundWindows;
    QList<std::optional<BatchUnitRecord>> asLeftWindows;
    // Fed by every reading, point open or not, for Stability(); the open point keeps windows of
    // its own.
    StabilityWindow window;
    std::optional<double> last;
    /// The output typed before the input was recorded.
    std::optional<double> typedOutput;
    bool awaitingOutput = false;
    /// The state last told, so that a mark is told once.
    BatchUnitState told = BatchUnitState::Waiting;
    // Non-null while HoldTrim holds the unit's trim; StartPoint refuses to open a point while any
    // is held.
    std::unique_ptr<CalibrationRun> trim;

    UnitRun(const BatchUnit& u, qint64 windowMs) : unit(u), window(windowMs) {}
    bool Out() const { return dropped || results.Stopped(); }
};

BatchRun::BatchRun(const QList<BatchUnit>& units, TransmitterSession* reference,
                   const BatchRules& rules, QChar separator, QObject* parent)
    : QObject(parent),
      reference_(reference),
      rules_(rules),
      separator_(separator),
      referenceWindow_(rules.windowMs),
      read_(this) {
    steady_.start();
    read_.setObjectName(QStringLiteral("BatchRunReadTimer"));
    read_.setInterval(ReadIntervalMs);
    connect(&read_, &QTimer::timeout, this, &BatchRun::Tick);
    // The lambdas capture the index, so unit i is fixed by its place in units for the whole run.
    for (int i = 0; i < units.size(); ++i) {
        units_.push_back(std::make_unique<UnitRun>(units[i], rules.windowMs));
        TransmitterSession* s = units[i].session;
        connect(s, &TransmitterSession::ReadingAccepted, this,
                [this, i](double t, quint32) { ReadingArrived(i, t); });
        connect(s, &TransmitterSession::ConfigurationAccepted, this,
                [this, i] { ConfigurationArrived(i); });
        connect(s, &TransmitterSession::LinkLost, this, [this, i] { Lost(i); });
    }
    // With no reference session, reference values come only through FeedReference.
    if (reference_) {
        connect(reference_, &TransmitterSession::ReadingAccepted, this,
                [this](double t, quint32) { ReferenceArrived(t); });
    }
}

// The sessions may be gone already when their owner's children go: none is touched.
BatchRun::~BatchRun() = default;

// at() throws std::out_of_range for an index outside the batch.
BatchRun::UnitRun& BatchRun::U(int unit) {
    return *units_.at(std::size_t(unit));
}

const BatchRun::UnitRun& BatchRun::U(int unit) const {
    return *units_.at(std::size_t(unit));
}

const BatchUnit& BatchRun::Unit(int unit) const {
    return U(unit).unit;
}

QString BatchRun::UnitName(int unit) const {
    const BatchUnit& u = Unit(unit);
    return u.tag.isEmpty() ? u.port : u.tag;
}

// Unit -1 stands for the whole batch and is prefixed "Lote"; otherwise the tag, or the port when
// the tag is empty.
void BatchRun::Log(int unit, const QString& text, TColor colour) {
    emit LogLine((unit < 0 ? QStringLiteral("Lote") : UnitName(unit)) + QStringLiteral(": ") + text,
                 colour);
}

// ---- Set-up

void BatchRun::ReadConfigurations() {
    // Only open links are asked; each answer comes back through ConfigurationArrived and sets
    // configurationSeen.
    for (auto& u : units_) {
        if (u->unit.session->Link().IsOpen())
            u->unit.session->SendConfigurationRequest();
    }
    if (reference_ && reference_->Link().IsOpen())
        reference_->SendConfigurationRequest();
}

bool BatchRun::ConfigurationSeen(int unit) const {
    return U(unit).configurationSeen;
}

BatchRun::Outcome BatchRun::Start(const SetupEntry& shared) {
    // Start runs once; every check below returns before any member changes, so a refused batch can
    // be fixed and started again.
    if (started_)
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    const auto refuse = [](const QString& text) {
        return Outcome{Outcome::Refused, text, CalibrationRun::NoQuestion};
    };
    CalibrationSetup setup;
    if (const std::optional<QString> wrong = ReadSetupEntry(shared, setup))
        return refuse(*wrong);
    int first = -1;
    QSet<QString> tags;
    for (int i = 0; i < Units(); ++i) {
        const UnitRun& u = U(i);
        if (u.Out())
            continue;
        if (!u.configurationSeen) {
            return refuse(UnitName(i) +
                          QStringLiteral(": a configuração do transmissor ainda não foi lida."));
        }
        const TransmitterSnapshot snapshot = SnapshotOf(u.unit.session->State());
        const QString problem = SnapshotProblem(snapshot);
        if (!problem.isEmpty())
            return refuse(UnitName(i) + QStringLiteral(": ") + problem);
        const QString tag = u.unit.tag.trimmed();
        // Empty tags are never counted as repeats.
        if (!tag.isEmpty() && tags.contains(tag))
            return refuse(QStringLiteral("Etiqueta repetida no lote: %1.").arg(tag));
        tags.insert(tag);
        if (first < 0) {
            first = i;
            continue;
        }
        // Every unit is compared with the first included one, so all ranges end up equal: a 0 to
        // 400 unit after a 0 to 200 first one is refused.
        const TransmitterSnapshot other = SnapshotOf(U(first).unit.session->State());
        if (snapshot.rangeZero != other.rangeZero || snapshot.rangeSpan != other.rangeSpan) {
            return refuse(QStringLiteral("%1: faixa de %2 a %3 °C, diferente da de %4 (%5 a "
                                         "%6 °C): um mesmo banho não é o mesmo ponto das duas.")
                              .arg(UnitName(i))
                              .arg(snapshot.rangeZero)
                              .arg(snapshot.rangeSpan)
                              .arg(UnitName(first))
                              .arg(other.rangeZero)
                              .arg(other.rangeSpan));
        }
    }
    // Refused also when every unit was dropped or excluded.
    if (first < 0)
        return refuse(QStringLiteral("Nenhuma unidade no lote."));

    entry_ = shared;
    setup_ = setup;
    // The first unit's snapshot stands for the bath: its range gives the target temperatures and
    // the reference's stability limit.
    bath_ = SnapshotOf(U(first).unit.session->State());
    for (int i = 0; i < Units(); ++i) {
        UnitRun& u = U(i);
        if (u.Out())
            continue;
        CalibrationSession& r = u.results;
        r = CalibrationSession{};
        r.setup = setup;
        r.setup.tag = u.unit.tag.trimmed();
        r.setup.serialNumber = u.unit.serialNumber.trimmed();
        r.snapshot = SnapshotOf(u.unit.session->State());
        r.started = u.unit.session->Time().Now();
        r.asFound.Reset(setup.testPoints.size());
        r.asLeft.Reset(setup.testPoints.size());
        // The counts before the trim come from the snapshot at start; ReleaseTrim keeps them when
        // it copies a trim's record in.
        r.trim.lowBefore = r.snapshot.outputMinCount;
        r.trim.highBefore = r.snapshot.outputMaxCount;
        u.asFoundWindows = QList<std::optional<BatchUnitRecord>>(setup.testPoints.size());
        u.asLeftWindows = u.asFoundWindows;
    }
    started_ = true;
    stage_ = CalibrationRun::AsFoundStage;
    // The count leaves out units that are dropped or stopped.
    Log(-1,
        QStringLiteral("calibração em lote iniciada (%1 unidades, %2 a %3 °C, pontos %4 %).")
            .arg(Units() - int(std::count_if(units_.begin(), units_.end(),
                                             [](const auto& u) { return u->Out(); })))
            .arg(bath_.rangeZero)
            .arg(bath_.rangeSpan)
            .arg(TestPointsText(setup.testPoints, separator_)),
        clBlack);
    return {};
}

// ---- The bath points

BatchRun::Outcome BatchRun::GoTo(Stage stage) {
    if (!started_)
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    // Refused while a point is open, so the stage of a point being measured cannot change under
    // it.
    if (pointOpen_) {
        return {Outcome::Refused,
                QStringLiteral("Um ponto do banho está sendo medido: conclua-o ou abandone-o "
                               "antes."),
                CalibrationRun::NoQuestion};
    }
    stage_ = stage;
    return {};
}

// QList::value gives 0 for an index outside the test points.
double BatchRun::BathTemperature(qsizetype index) const {
    return TargetTemperature(bath_, setup_.testPoints.value(index));
}

QString BatchRun::PointName(Stage stage, qsizetype index) const {
    return QStringLiteral("ponto de %1 % (%2)")
        .arg(ShortNumber(setup_.testPoints.value(index), 2, separator_),
             stage == CalibrationRun::AsLeftStage ? QStringLiteral("como deixado")
                                                  : QStringLiteral("como encontrado"));
}

BatchRun::Outcome BatchRun::StartPoint(Stage stage, qsizetype index) {
    if (!started_ || !CalibrationRun::IsCheck(stage) || index < 0 ||
        index >= setup_.testPoints.size())
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    if (pointOpen_) {
        return {Outcome::Refused,
                QStringLiteral("Outro ponto do banho está sendo medido: conclua-o ou abandone-o "
                               "antes."),
                CalibrationRun::NoQuestion};
    }
    // A held trim runs its own CalibrationRun on the same session, so no point may open until it
    // is released.
    for (int i = 0; i < Units(); ++i) {
        if (U(i).trim) {
            return {Outcome::Refused,
                    UnitName(i) + QStringLiteral(": o ajuste da saída ainda está aberto."),
                    CalibrationRun::NoQuestion};
        }
    }
    // Limits for every unit, out ones too, so that indexes in BatchPoint match the batch's.
    QList<double> limits;
    for (const auto& u : units_)
        limits.append(StabilityLimit(u->results.snapshot, setup_.inputTolerance));
    stage_ = stage;
    pointStage_ = stage;
    pointIndex_ = index;
    // Replaces the previous point; what that point recorded was already copied into results and
    // the windows by Complete.
    point_ = std::make_unique<BatchPoint>(rules_, StabilityLimit(bath_, setup_.inputTolerance),
                                          limits, NowMs(), separator_);
    pointOpen_ = true;
    Log(-1,
        PointName(stage, index) +
            QStringLiteral(": banho a %1 °C.")
                .arg(ShortNumber(BathTemperature(index), TemperatureDecimals, separator_)),
        clBlack);
    for (int i = 0; i < Units(); ++i) {
        UnitRun& u = U(i);
        // An output typed for an earlier point must not complete this one.
        u.typedOutput.reset();
        u.awaitingOutput = false;
        u.told = BatchUnitState::Waiting;
        // Out units are dropped from the point at once, and a unit whose link is already closed is
        // marked as unplugged, so NoteMarks reports it before any tick.
        if (u.Out()) {
            point_->Drop(i);
            u.told = BatchUnitState::Dropped;
        } else if (!u.unit.session->Link().IsOpen()) {
            point_->Unplugged(i);
        }
    }
    NoteMarks();
    for (int i = 0; i < Units(); ++i)
        emit UnitChanged(i);
    read_.start();
    // Closes the point at once when no unit is left waiting.
    CheckFinished();
    return {};
}

// The point object stays, so Retry can still reopen it; outputs already completed stay in the
// results.
BatchRun::Outcome BatchRun::AbandonPoint() {
    if (!pointOpen_)
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    pointOpen_ = false;
    read_.stop();
    for (auto& u : units_)
        u->awaitingOutput = false;
    Log(-1, PointName(pointStage_, pointIndex_) + QStringLiteral(": abandonado."), clRed);
    for (int i = 0; i < Units(); ++i)
        emit UnitChanged(i);
    return {};
}

void BatchRun::Tick() {
    if (!pointOpen_)
        return;
    // The reference is polled on every tick of an open point unless it is sampling on its own.
    if (reference_ && reference_->Link().IsOpen() && !reference_->State().SamplingActive)
        reference_->RequestReading(false);
    for (int i = 0; i < Units(); ++i) {
        TransmitterSession& s = *U(i).unit.session;
        // Timed sampling brings readings of its own; asking as well would double them.
        if (point_->State(i) == BatchUnitState::Waiting && s.Link().IsOpen() &&
            !s.State().SamplingActive)
            s.RequestReading(false);
    }
    const QList<int> recorded = point_->Update(NowMs());
    NoteMarks();
    // A typed output wins over the meter; with neither, the unit waits for EnterOutput and
    // CheckFinished will not close the point.
    for (int i : recorded) {
        UnitRun& u = U(i);
        u.told = BatchUnitState::Recorded;
        std::optional<double> measured = u.typedOutput;
        if (!measured && u.meter)
            measured = u.meter();
        if (measured) {
            Complete(i, *measured);
            continue;
        }
        u.awaitingOutput = true;
        const OutputScale scale =
            OutputScaleOf(u.results.snapshot.outputType).value_or(OutputScale{});
        Log(i,
            QStringLiteral("%1: entrada registrada (%2 °C); digite a saída medida, em %3.")
                .arg(PointName(pointStage_, pointIndex_),
                     ShortNumber(point_->Record(i)->unit.mean, TemperatureDecimals, separator_),
                     scale.unit),
            clBlack);
        emit UnitChanged(i);
        emit OutputWanted(i);
    }
    CheckFinished();
}

// told makes each mark reported once per wait; Retry and StartPoint set it back to Waiting so a
// later mark is reported again.
void BatchRun::NoteMarks() {
    if (!point_)
        return;
    for (int i = 0; i < Units(); ++i) {
        UnitRun& u = U(i);
        if (point_->State(i) != BatchUnitState::Marked || u.told == BatchUnitState::Marked)
            continue;
        u.told = BatchUnitState::Marked;
        const QString reason = point_->Reason(i);
        Log(i, reason, clRed);
        emit UnitMarked(i, reason);
        emit UnitChanged(i);
    }
}

CalibrationCheck& BatchRun::CheckOf(UnitRun& u, Stage stage) {
    return stage == CalibrationRun::AsLeftStage ? u.results.asLeft : u.results.asFound;
}

// Uses the reference and unit means of the recorded windows plus the measured output; if
// EvaluatePoint throws, nothing is stored and the unit keeps awaiting output so the operator can
// type another value.
void BatchRun::Complete(int unit, double measured) {
    UnitRun& u = U(unit);
    const BatchUnitRecord& record = *point_->Record(unit);
    const double percent = setup_.testPoints[pointIndex_];
    CheckPoint point;
    try {
        point = EvaluatePoint(u.results.snapshot, u.results.setup, percent, record.reference.mean,
                              record.unit.mean, measured,
                              PointReadings{record.unit.count, record.unit.spread, true});
    } catch (const std::exception& e) {
        u.awaitingOutput = true;
        Log(unit, ErrorMessage(e), clRed);
        return;
    }
    u.awaitingOutput = false;
    u.typedOutput.reset();
    CheckOf(u, pointStage_).points[pointIndex_] = point;
    (pointStage_ == CalibrationRun::AsLeftStage ? u.asLeftWindows : u.asFoundWindows)[pointIndex_] =
        record;
    const OutputScale scale = OutputScaleOf(u.results.snapshot.outputType).value_or(OutputScale{});
    Log(unit,
        QStringLiteral("%1: %2 (leitura %3 °C, referência %4 °C, saída %5 %6; erro de entrada "
                       "%7 %, erro de saída %8 % do span).")
            .arg(PointName(pointStage_, pointIndex_), ResultText(point.Pass()),
                 ShortNumber(point.reading, TemperatureDecimals, separator_),
                 ShortNumber(point.reference, TemperatureDecimals, separator_),
                 ShortNumber(point.measured, OutputDecimals, separator_), scale.unit,
                 ShortNumber(point.inputErrorPercent, ErrorPercentDecimals, separator_),
                 ShortNumber(point.outputErrorPercent, ErrorPercentDecimals, separator_)),
        point.Pass() ? clBlack : clRed);
    emit PointRecorded(unit, pointStage_, int(pointIndex_));
    emit UnitChanged(unit);
}

void BatchRun::CheckFinished() {
    if (!pointOpen_ || !point_->Done())
        return;
    // An output still owed keeps the point open even after every unit has left Waiting.
    if (std::any_of(units_.begin(), units_.end(), [](const auto& u) { return u->awaitingOutput; }))
        return;
    pointOpen_ = false;
    read_.stop();
    int recorded = 0;
    int marked = 0;
    // Dropped units count as neither recorded nor marked.
    for (int i = 0; i < Units(); ++i) {
        if (point_->State(i) == BatchUnitState::Recorded)
            ++recorded;
        else if (point_->State(i) == BatchUnitState::Marked)
            ++marked;
    }
    Log(-1,
        PointName(pointStage_, pointIndex_) +
            QStringLiteral(": concluído (registradas: %1; marcadas: %2).")
                .arg(recorded)
                .arg(marked),
        clBlack);
    emit PointFinished(pointStage_, int(pointIndex_));
}

// ---- What comes in

void BatchRun::ReadingArrived(int unit, double temperature) {
    // A reading proves the transmitter answers, so it also counts as its configuration being seen.
    // BatchPoint ignores it unless the unit is still waiting.
    UnitRun& u = U(unit);
    const qint64 now = NowMs();
    u.window.Add(now, temperature);
    u.last = temperature;
    u.configurationSeen = true;
    if (pointOpen_)
        point_->AddReading(unit, now, temperature);
    emit UnitChanged(unit);
}

void BatchRun::ReferenceArrived(double temperature) {
    const qint64 now = NowMs();
    referenceWindow_.Add(now, temperature);
    lastReference_ = temperature;
    if (pointOpen_)
        point_->AddReference(now, temperature);
}

void BatchRun::FeedReference(double value) {
    ReferenceArrived(value);
}

void BatchRun::ConfigurationArrived(int unit) {
    UnitRun& u = U(unit);
    u.configurationSeen = true;
    // While its trim is held, the trim's run watches the transmitter (the counts it sends
    // are not in the results yet).
    if (started_ && !u.Out() && !u.trim) {
        // After Start, a configuration that no longer matches the unit's results stops the unit
        // through StopUnit.
        const QString problem = BindingProblem(u.results, SnapshotOf(u.unit.session->State()));
        if (!problem.isEmpty())
            StopUnit(unit, problem);
    }
    emit UnitChanged(unit);
}

// Outside an open point a lost link changes nothing here; StartPoint marks the unit if its link is
// still closed then.
void BatchRun::Lost(int unit) {
    if (pointOpen_) {
        point_->Unplugged(unit);
        NoteMarks();
        CheckFinished();
    }
}

// The stop reason makes Out() true, so later points drop this unit too.
void BatchRun::StopUnit(int unit, const QString& reason) {
    UnitRun& u = U(unit);
    u.results.stopReason = reason;
    u.awaitingOutput = false;
    if (pointOpen_)
        point_->Drop(unit);
    Log(unit, reason, clRed);
    emit UnitMarked(unit, reason);
    emit UnitChanged(unit);
    CheckFinished();
}

// ---- The operator's word on a unit

void BatchRun::SetMeter(int unit, Meter meter) {
    U(unit).meter = std::move(meter);
}

// Output can be typed before the input is recorded: it is kept in typedOutput and used, with no
// prompt, by the Tick that records the unit.
BatchRun::Outcome BatchRun::EnterOutput(int unit, const QString& text) {
    UnitRun& u = U(unit);
    if (!pointOpen_ || u.Out() || point_->State(unit) == BatchUnitState::Marked ||
        point_->State(unit) == BatchUnitState::Dropped)
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    const OutputScale scale = OutputScaleOf(u.results.snapshot.outputType).value_or(OutputScale{});
    // Checks run in order: empty text, then unparsable text, each refused with a message.
    if (text.trimmed().isEmpty()) {
        return {Outcome::Refused,
                QStringLiteral("Digite a saída medida com o multímetro, em %1.").arg(scale.unit),
                CalibrationRun::NoQuestion};
    }
    const std::optional<double> measured = ParseDecimal(text);
    if (!measured) {
        return {Outcome::Refused, QStringLiteral("Saída medida inválida: '%1'.").arg(text),
                CalibrationRun::NoQuestion};
    }
    if (!u.awaitingOutput) {
        u.typedOutput = measured;
        return {};
    }
    Complete(unit, *measured);
    CheckFinished();
    return {};
}

bool BatchRun::AwaitingOutput(int unit) const {
    return U(unit).awaitingOutput;
}

BatchRun::Outcome BatchRun::Retry(int unit) {
    // A point that finished with the unit marked opens again for it alone: the others keep
    // what they recorded.
    if (!point_ || U(unit).Out() || !point_->Retry(unit, NowMs()))
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    // Reopening a finished point restarts the read timer.
    if (!pointOpen_) {
        pointOpen_ = true;
        read_.start();
    }
    U(unit).told = BatchUnitState::Waiting;
    Log(unit, PointName(pointStage_, pointIndex_) + QStringLiteral(": aguardando de novo."),
        clBlack);
    emit UnitChanged(unit);
    return {};
}

// Unlike a mark, a drop lasts for the whole run: the dropped flag makes Out() true, so every later
// point drops the unit too.
BatchRun::Outcome BatchRun::Drop(int unit) {
    UnitRun& u = U(unit);
    if (u.dropped)
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    u.dropped = true;
    u.awaitingOutput = false;
    if (pointOpen_)
        point_->Drop(unit);
    u.told = BatchUnitState::Dropped;
    Log(unit, QStringLiteral("retirada do lote; o que foi registrado fica."), clBlack);
    emit UnitChanged(unit);
    CheckFinished();
    return {};
}

bool BatchRun::Dropped(int unit) const {
    return U(unit).dropped;
}

// Only before Start; the stop reason set here makes Start skip the unit.
BatchRun::Outcome BatchRun::Exclude(int unit, const QString& reason) {
    UnitRun& u = U(unit);
    if (started_ || u.Out())
        return {Outcome::Ignored, {}, CalibrationRun::NoQuestion};
    u.results.stopReason = reason;
    Log(unit, reason, clRed);
    emit UnitMarked(unit, reason);
    emit UnitChanged(unit);
    return {};
}

// ---- What a window shows

BatchUnitState BatchRun::UnitState(int unit) const {
    // Precedence: dropped, then stopped, then the point's state; before any point every unit shows
    // Waiting.
    const UnitRun& u = U(unit);
    if (u.dropped)
        return BatchUnitState::Dropped;
    if (u.results.Stopped())
        return BatchUnitState::Marked;
    return point_ ? point_->State(unit) : BatchUnitState::Waiting;
}

QString BatchRun::Reason(int unit) const {
    const UnitRun& u = U(unit);
    if (u.results.Stopped())
        return u.results.stopReason;
    return point_ && !u.dropped ? point_->Reason(unit) : QString();
}

std::optional<double> BatchRun::LastReading(int unit) const {
    return U(unit).last;
}

// Before Start the live configuration and the default tolerance set the limit; after it, the
// snapshot and tolerance of the results.
StabilityWindow::State BatchRun::Stability(int unit) {
    UnitRun& u = U(unit);
    const TransmitterSnapshot snapshot =
        started_ ? u.results.snapshot : SnapshotOf(u.unit.session->State());
    return u.window.At(NowMs(),
                       StabilityLimit(snapshot, started_ ? setup_.inputTolerance
                                                         : CalibrationSetup{}.inputTolerance));
}

StabilityWindow::State BatchRun::ReferenceStability() {
    return referenceWindow_.At(
        NowMs(), StabilityLimit(
                     bath_, started_ ? setup_.inputTolerance : CalibrationSetup{}.inputTolerance));
}

const CalibrationSession& BatchRun::Results(int unit) const {
    return U(unit).results;
}

const QList<std::optional<BatchUnitRecord>>& BatchRun::Windows(int unit, Stage stage) const {
    const UnitRun& u = U(unit);
    return stage == CalibrationRun::AsLeftStage ? u.asLeftWindows : u.asFoundWindows;
}

// ---- The output trim

CalibrationRun* BatchRun::HoldTrim(int unit) {
    // Only after Start, between points and for a unit still in; a second call returns the run
    // already held.
    UnitRun& u = U(unit);
    if (!started_ || u.Out() || pointOpen_)
        return nullptr;
    if (u.trim)
        return u.trim.get();
    u.trim = std::make_unique<CalibrationRun>(*u.unit.session, separator_, rules_.windowMs);
    CalibrationRun* run = u.trim.get();
    connect(run, &CalibrationRun::LogLine, this,
            [this, unit](const QString& text, TColor colour) { Log(unit, text, colour); });
    // The batch's entry with this unit's own tag and serial number, captured by value for the
    // run's Start.
    SetupEntry entry = entry_;
    entry.tag = u.results.setup.tag;
    entry.serialNumber = u.results.setup.serialNumber;
    // Started on the configuration it reads itself, the run binds itself to this transmitter.
    connect(run, &CalibrationRun::ConfigurationChanged, this, [run, entry] {
        if (!run->Started())
            run->Start(entry);
    });
    stage_ = CalibrationRun::TrimStage;
    run->Resume();
    return run;
}

void BatchRun::ReleaseTrim(int unit) {
    UnitRun& u = U(unit);
    if (!u.trim)
        return;
    const TrimRecord& trim = u.trim->Results().trim;
    // A trim run that never started or sent nothing leaves the batch's trim record untouched.
    if (u.trim->Started() && (!trim.sent.isEmpty() || !trim.lowSteps.isEmpty())) {
        // The counts before are the batch's own: the trim's run started later.
        const quint32 low = u.results.trim.lowBefore;
        const quint32 high = u.results.trim.highBefore;
        u.results.trim = trim;
        u.results.trim.lowBefore = low;
        u.results.trim.highBefore = high;
    }
    u.trim->Pause(false);
    // Destroying the run drops its connections, the log forwarding above included.
    u.trim.reset();
    Log(unit,
        u.results.trim.applied ? QStringLiteral("ajuste da saída encerrado (contagens %1 e %2).")
                                     .arg(u.results.trim.lowAfter)
                                     .arg(u.results.trim.highAfter)
                               : QStringLiteral("ajuste da saída encerrado sem ser aplicado."),
        clBlack);
    emit UnitChanged(unit);
}

}  // namespace kv480
