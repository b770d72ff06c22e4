/*
 * Runs a guided calibration of one transmitter through stages from SetupStage to ReportStage,
 * keeping every result in results_ so the report can be built from it. The run follows the
 * TransmitterSession's readings, configurations, replies and link changes, and uses three timers.
 * read_ polls readings while a check stage is shown, adjust_ streams output-adjust frames during
 * the trim, and the single-shot apply_ limits the wait for an apply confirmation. Operator actions
 * return an Outcome that is done, ignored, refused with a message, or a question. Calling the
 * action again with that question's bit set in `yes` passes the question. Nothing is sent to drive
 * the output until the live configuration has been checked against the run's snapshot on the
 * current port.
 */
#include "calibration/CalibrationRun.h"

#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"

namespace kv480 {

CalibrationRun::CalibrationRun(TransmitterSession& session, QChar separator,
                               qint64 stabilityWindowMs, QObject* parent)
    : QObject(parent),
      session_(session),
      separator_(separator),
      window_(stabilityWindowMs),
      read_(this),
      adjust_(this),
      apply_(this) {
    // Stability timestamps are milliseconds on this monotonic clock, counted from the run's
    // construction.
    steady_.start();
    read_.setObjectName(QStringLiteral("CalibrationFormReadTimer"));
    read_.setInterval(ReadIntervalMs);
    adjust_.setObjectName(QStringLiteral("CalibrationFormAdjustTimer"));
    adjust_.setInterval(OutputAdjustIntervalMs);
    apply_.setObjectName(QStringLiteral("CalibrationFormApplyTimer"));
    apply_.setInterval(ApplyTimeoutMs);
    // The apply timer fires once per Apply, and only if no confirmation stops it first.
    apply_.setSingleShot(true);
    // The text says how long was waited for the confirmation: never give up early.
    apply_.setTimerType(Qt::PreciseTimer);
    connect(&read_, &QTimer::timeout, this, &CalibrationRun::ReadTick);
    connect(&adjust_, &QTimer::timeout, this, &CalibrationRun::AdjustTick);
    connect(&apply_, &QTimer::timeout, this, &CalibrationRun::ApplyTick);
    // The session's signals are the only way readings, configurations and replies reach the run.
    connect(&session_, &TransmitterSession::ReadingAccepted, this,
            &CalibrationRun::ReadingAccepted);
    connect(&session_, &TransmitterSession::ConfigurationAccepted, this,
            &CalibrationRun::ConfigurationAccepted);
    connect(&session_, &TransmitterSession::ReplyArrived, this, &CalibrationRun::ReplyArrived);
    connect(&session_, &TransmitterSession::LinkChanged, this, &CalibrationRun::LinkChanged);
}

// The session may be gone already when its owner's children go: nothing of it is touched.
CalibrationRun::~CalibrationRun() = default;

// An exception thrown by timer-driven work becomes a Failed message instead of leaving the slot
// through the event loop.
template <class Work>
void CalibrationRun::Guard(Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        emit Failed(ErrorMessage(e));
    }
}

// A new window starts empty, so samples gathered under the old width are discarded.
void CalibrationRun::SetStabilityWindowMs(qint64 ms) {
    window_ = StabilityWindow(ms);
}

// Formats numbers with the run's decimal separator.
QString CalibrationRun::Pic(double value, int decimals) const {
    return Picture(value, 1, decimals, separator_);
}

// Uses the output scale of the snapshot taken at Start, with a default scale when the output type
// has none.
OutputScale CalibrationRun::Scale() const {
    return OutputScaleOf(results_.snapshot.outputType).value_or(OutputScale{});
}

// Copies only the configuration fields that bind a run to a transmitter and that the report
// prints.
TransmitterSnapshot SnapshotOf(const TerminalState& s) {
    TransmitterSnapshot t;
    t.sensorType = s.SensorType;
    t.outputType = s.OutputType;
    t.rangeZero = s.RangeZero;
    t.rangeSpan = s.RangeSpan;
    t.outputMinCount = s.OutputMinCount;
    t.outputMaxCount = s.OutputMaxCount;
    return t;
}

TransmitterSnapshot CalibrationRun::LiveSnapshot() const {
    return SnapshotOf(session_.State());
}

// Unlike ReadConfiguration, sends nothing while the link is closed.
void CalibrationRun::SendConfigurationRequest() {
    if (session_.Link().IsOpen())
        session_.Send(QByteArray(1, char(ReadConfigCommand)));
}

// Returns the first problem as text, or nullopt when every entry is valid. Tolerances and test
// points are parsed first, so a failure later on can leave `setup` partly filled. A blank ambient
// temperature leaves that field untouched, and all text fields are stored trimmed.
std::optional<QString> ReadSetupEntry(const SetupEntry& entry, CalibrationSetup& setup) {
    try {
        setup.inputTolerance = ParseTolerance(entry.inputTolerance, QStringLiteral("entrada"));
        setup.outputTolerance = ParseTolerance(entry.outputTolerance, QStringLiteral("saída"));
        setup.testPoints = ParseTestPoints(entry.testPoints);
    } catch (const Error& e) {
        return e.Message();
    }
    const QString ambient = entry.ambientTemperature.trimmed();
    if (!ambient.isEmpty()) {
        setup.ambientTemperature = ParseDecimal(ambient);
        if (!setup.ambientTemperature)
            return QStringLiteral("Temperatura ambiente inválida: '%1'.").arg(ambient);
    }
    setup.tag = entry.tag.trimmed();
    setup.serialNumber = entry.serialNumber.trimmed();
    setup.technician = entry.technician.trimmed();
    setup.calibrator = entry.calibrator.trimmed();
    setup.calibratorCertificate = entry.calibratorCertificate.trimmed();
    setup.multimeter = entry.multimeter.trimmed();
    setup.multimeterCertificate = entry.multimeterCertificate.trimmed();
    return std::nullopt;
}

// ---- The operator's presence

void CalibrationRun::Resume() {
    // The configuration is requested only the first time the operator is present. Every Resume
    // also clears the verification, and Arrive restarts whichever timers the current stage needs.
    attended_ = true;
    // The set-up starts from what the transmitter says now.
    if (!attendedBefore_) {
        attendedBefore_ = true;
        SendConfigurationRequest();
    }
    RequestVerification();
    Arrive();
}

// Clearing pointsSent_ makes the trim points go out again once the operator is back. With
// keepApply set, a pending apply confirmation is still accepted.
void CalibrationRun::Pause(bool keepApply) {
    attended_ = false;
    read_.stop();
    adjust_.stop();
    driveWanted_ = false;
    pointsSent_ = false;
    if (!keepApply)
        LeaveApply();
}

// Withdraws the confirmation wait that Apply registered with the session.
void CalibrationRun::LeaveApply() {
    // Left, an apply is no longer awaited: a confirmation after this is line noise.
    awaitingApply_ = false;
    session_.DropConfirmations(this);
}

// Leaving the trim stage abandons any apply wait. Entering a check stage empties the window, so
// only new readings can make the point steady.
void CalibrationRun::Arrive() {
    if (stage_ != TrimStage)
        LeaveApply();
    if (IsCheck(stage_)) {
        // Readings taken elsewhere say nothing about this step's point.
        window_.Clear();
        lastReading_.reset();
    }
    UpdateTimers();
}

// read_ runs only while the operator is present, the run is running and a check stage is shown.
// adjust_ is only stopped here; SendTrimPoints is what starts it.
void CalibrationRun::UpdateTimers() {
    if (attended_ && Running() && IsCheck(stage_)) {
        if (!read_.isActive())
            read_.start();
    } else {
        read_.stop();
    }
    if (!(attended_ && stage_ == TrimStage && trim_ && Running() && driveWanted_))
        adjust_.stop();
}

// ---- The steps

void CalibrationRun::ReadConfiguration() {
    // Before Start this asks for the configuration even when the link is closed. After Start it
    // does nothing.
    if (!started_)
        session_.Send(QByteArray(1, char(ReadConfigCommand)));
}

// Refusals come in this order: no configuration seen yet, a problem with the live snapshot, then
// an invalid set-up entry. Nothing of the run changes until all three checks pass.
CalibrationRun::Outcome CalibrationRun::Start(const SetupEntry& entry) {
    if (started_)
        return {Outcome::Ignored, {}, NoQuestion};
    if (!configurationSeen_) {
        return Refuse(
            QStringLiteral("A configuração do transmissor ainda não foi lida. Aguarde um "
                           "instante ou pressione \"Ler configuração\"."));
    }
    const TransmitterSnapshot snapshot = LiveSnapshot();
    const QString problem = SnapshotProblem(snapshot);
    if (!problem.isEmpty())
        return Refuse(problem);
    CalibrationSetup setup;
    if (const std::optional<QString> wrong = ReadSetupEntry(entry, setup))
        return Refuse(*wrong);

    results_ = CalibrationSession{};
    results_.setup = setup;
    results_.snapshot = snapshot;
    results_.started = session_.Time().Now();
    // Each check gets one empty slot per test point, and the "before" counts are the ones the
    // transmitter reports now.
    results_.asFound.Reset(setup.testPoints.size());
    results_.asLeft.Reset(setup.testPoints.size());
    results_.trim.lowBefore = snapshot.outputMinCount;
    results_.trim.highBefore = snapshot.outputMaxCount;
    currentPoint_ = {0, 0};
    trim_.reset();
    awaitingApply_ = false;
    started_ = true;
    // Both checks start at their first point, and each SelectPoint also empties the stability
    // window.
    for (int stage : {AsFoundStage, AsLeftStage})
        SelectPoint(stage, 0);
    emit LogLine(
        QStringLiteral("Assistente de calibração: calibração iniciada (%1, %2, %3 a "
                       "%4 °C).")
            .arg(SensorDescription(snapshot.sensorType), OutputDescription(snapshot.outputType))
            .arg(snapshot.rangeZero)
            .arg(snapshot.rangeSpan),
        clBlack);
    return {};
}

// The question bits in `yes` are passed on to GoTo. Example: Advance(LeaveUnfinishedCheck) gets
// past the first question, but if the next stage is a driving trim GoTo asks ForceOutput. The
// caller then sends LeaveUnfinishedCheck|ForceOutput.
CalibrationRun::Outcome CalibrationRun::Advance(unsigned yes) {
    if (Running() && IsCheck(stage_) && CheckOf(stage_).Started() && !CheckOf(stage_).Complete() &&
        !(yes & LeaveUnfinishedCheck)) {
        return Ask(LeaveUnfinishedCheck,
                   QStringLiteral("Nem todos os pontos foram registrados. Avançar mesmo assim?"));
    }
    if (Running() && stage_ == TrimStage && trim_ && !results_.trim.applied &&
        !(yes & LeaveUnappliedTrim)) {
        return Ask(LeaveUnappliedTrim,
                   QStringLiteral("O ajuste não foi aplicado ao transmissor. Avançar mesmo "
                                  "assim?"));
    }
    // Advancing from ReportStage stays at ReportStage, but still passes through GoTo.
    return GoTo(Stage(std::min(int(stage_) + 1, int(ReportStage))), yes);
}

CalibrationRun::Outcome CalibrationRun::Back(unsigned yes) {
    // Going back from SetupStage stays at SetupStage. Going back into the trim stage asks the same
    // ForceOutput question as advancing into it.
    return GoTo(Stage(std::max(int(stage_) - 1, int(SetupStage))), yes);
}

// Refusing ForceOutput returns before any state changes. Otherwise the drive stops and the
// verification is cleared before the stage changes.
CalibrationRun::Outcome CalibrationRun::GoTo(Stage stage, unsigned yes) {
    // Nothing is forced on the output before the operator says the loop may take it; "Não"
    // leaves everything as it was.
    if (stage == TrimStage && TrimDrives() && !(yes & ForceOutput))
        return Ask(ForceOutput, ForcedOutputQuestion());
    driveWanted_ = false;
    pointsSent_ = false;
    adjust_.stop();
    RequestVerification();
    // The stage is set before Arrive, so Arrive abandons an apply wait when the stage is no longer
    // the trim and empties the window for a new check.
    stage_ = stage;
    Arrive();
    if (stage == TrimStage)
        EnterTrim();
    return {};
}

// Reset drops every result. Then the configuration is requested again, because the next Start
// needs a current snapshot.
CalibrationRun::Outcome CalibrationRun::Restart(unsigned yes) {
    if (!started_)
        return {Outcome::Ignored, {}, NoQuestion};
    if (!(yes & DiscardRun)) {
        return Ask(DiscardRun,
                   QStringLiteral("Descartar a calibração em andamento e começar outra? O que "
                                  "não foi salvo no relatório será perdido."));
    }
    Reset();
    SendConfigurationRequest();
    stage_ = SetupStage;
    Arrive();
    return {};
}

// configurationSeen_ and the operator's presence survive a reset. Start resets the current points.
void CalibrationRun::Reset() {
    results_ = CalibrationSession{};
    started_ = false;
    trim_.reset();
    awaitingApply_ = false;
    driveWanted_ = false;
    pointsSent_ = false;
    verified_ = false;
    lowEndMessage_.clear();
    apply_.stop();
    adjust_.stop();
}

// ---- Binding to the transmitter

bool CalibrationRun::LineVerified() const {
    // A verification holds only while the link stays open on the port where it was made.
    return verified_ && session_.Link().IsOpen() && session_.Link().PortName() == verifiedPort_;
}

// The next accepted configuration or reading checks the transmitter again through
// CheckTransmitter.
void CalibrationRun::RequestVerification() {
    verified_ = false;
    if (Running())
        SendConfigurationRequest();
}

// A transmitter that differs from the run's snapshot stops the run. A match records the port and
// sends trim points that were waiting for this check.
bool CalibrationRun::CheckTransmitter() {
    if (!Running())
        return false;
    const QString problem = BindingProblem(results_, LiveSnapshot());
    if (!problem.isEmpty()) {
        Stop(problem);
        return false;
    }
    verified_ = true;
    verifiedPort_ = session_.Link().PortName();
    if (driveWanted_ && !pointsSent_ && stage_ == TrimStage && attended_)
        SendTrimPoints();
    return true;
}

// Every timer and drive stops and any apply wait is withdrawn. LogLine is emitted before Stopped.
void CalibrationRun::Stop(const QString& reason) {
    results_.stopReason = reason;
    driveWanted_ = false;
    pointsSent_ = false;
    verified_ = false;
    LeaveApply();
    adjust_.stop();
    apply_.stop();
    read_.stop();
    emit LogLine(QStringLiteral("Assistente de calibração: ") + reason, clRed);
    Arrive();
    emit Stopped(reason);
}

// A configuration arriving before Start only marks itself seen, since CheckTransmitter returns
// false when the run is not running.
void CalibrationRun::ConfigurationAccepted() {
    configurationSeen_ = true;
    emit ConfigurationChanged();
    CheckTransmitter();
}

void CalibrationRun::LinkChanged() {
    // Whatever answers next may be another transmitter: nothing more is driven until its
    // configuration has been read and found to be the run's.
    verified_ = false;
    // With pointsSent_ cleared, AdjustTick sends both trim points again once the transmitter has
    // been verified.
    pointsSent_ = false;
}

// ---- The checks

const CalibrationCheck& CalibrationRun::CheckOf(int stage) const {
    // Any stage other than AsLeftStage maps to the as-found check.
    return stage == AsLeftStage ? results_.asLeft : results_.asFound;
}

CalibrationCheck& CalibrationRun::MutableCheckOf(int stage) {
    return stage == AsLeftStage ? results_.asLeft : results_.asFound;
}

// Slot 0 holds the as-found point and slot 1 the as-left point, matching CheckOf.
qsizetype CalibrationRun::CurrentPoint(int stage) const {
    return currentPoint_[stage == AsLeftStage ? 1 : 0];
}

void CalibrationRun::SelectPoint(int stage, qsizetype index) {
    currentPoint_[stage == AsLeftStage ? 1 : 0] = index;
    // A new point is steady only on readings taken since it was chosen.
    window_.Clear();
    lastReading_.reset();
}

// The spread limit comes from the snapshot and the input tolerance. Samples are judged at the
// current time on steady_.
StabilityWindow::State CalibrationRun::Stability() {
    return window_.At(steady_.elapsed(),
                      StabilityLimit(results_.snapshot, results_.setup.inputTolerance));
}

// A reading counts only while the window still reports it as fresh.
std::optional<double> CalibrationRun::FreshReading() {
    if (lastReading_ && Stability().fresh)
        return lastReading_;
    return std::nullopt;
}

// Before Start a reading is still collected and also counts as a configuration seen, which is
// enough for Start.
void CalibrationRun::ReadingAccepted(double temperature, quint32) {
    // A reading carries the configuration too: one from another transmitter stops the run
    // before it counts for a point.
    if (started_ && !CheckTransmitter())
        return;
    // Each sample is stamped with steady_, the same clock that Stability uses to judge freshness.
    window_.Add(steady_.elapsed(), temperature);
    lastReading_ = temperature;
    configurationSeen_ = true;
    emit LiveChanged();
}

// Polls for a reading only while a check stage is shown. Ticked is emitted even when no request is
// sent.
void CalibrationRun::ReadTick() {
    Guard([&] {
        if (!attended_ || !IsCheck(stage_) || !Running())
            return;
        // Timed sampling brings readings of its own; asking as well would double them.
        if (!session_.State().SamplingActive && session_.Link().IsOpen())
            session_.RequestReading(storeReadings_);
        emit Ticked();
    });
}

// Checks come in this order: stage and point index, reference, measured value, fresh reading, then
// the replace and unstable questions. An index outside the check's points is ignored without a
// message.
CalibrationRun::Outcome CalibrationRun::RecordPoint(int stage, const QString& referenceText,
                                                    const QString& measuredText, unsigned yes) {
    if (!Running() || !IsCheck(stage))
        return {Outcome::Ignored, {}, NoQuestion};
    CalibrationCheck& check = MutableCheckOf(stage);
    const qsizetype index = CurrentPoint(stage);
    if (index < 0 || index >= check.points.size())
        return {Outcome::Ignored, {}, NoQuestion};
    const OutputScale scale = Scale();
    const std::optional<double> reference = ParseDecimal(referenceText);
    if (!reference)
        return Refuse(QStringLiteral("Referência aplicada inválida: '%1'.").arg(referenceText));
    if (measuredText.trimmed().isEmpty())
        return Refuse(
            QStringLiteral("Digite a saída medida com o multímetro, em %1.").arg(scale.unit));
    const std::optional<double> measured = ParseDecimal(measuredText);
    if (!measured)
        return Refuse(QStringLiteral("Saída medida inválida: '%1'.").arg(measuredText));
    const StabilityWindow::State live = Stability();
    if (!live.fresh)
        return Refuse(
            QStringLiteral("Nenhuma leitura recente do transmissor: verifique a conexão."));
    // The test point's percent has the same index as the check slot.
    const double percent = results_.setup.testPoints[index];
    if (check.points[index] && !(yes & ReplacePoint)) {
        return Ask(ReplacePoint, QStringLiteral("O ponto de %1 % já foi registrado. Substituir?")
                                     .arg(ShortNumber(percent, 2, separator_)));
    }
    if (!live.stable && !(yes & RecordUnstable)) {
        return Ask(RecordUnstable,
                   QStringLiteral("A leitura do transmissor ainda não está estável (variação de "
                                  "%1 °C). Registrar o ponto assim mesmo?")
                       .arg(Pic(live.spread, 2)));
    }
    // The transmitter's side of the point is the window's mean, not the last single reading.
    const CheckPoint point =
        EvaluatePoint(results_.snapshot, results_.setup, percent, *reference, live.mean, *measured,
                      PointReadings{live.count, live.spread, live.stable});
    check.points[index] = point;
    emit LogLine(QStringLiteral("Assistente de calibração: %1, ponto de %2 %: %3 (erro de "
                                "entrada %4 %, erro de saída %5 % do span).")
                         .arg(stage == AsLeftStage ? QStringLiteral("como deixado")
                                                   : QStringLiteral("como encontrado"),
                              ShortNumber(percent, 2, separator_), ResultText(point.Pass()),
                              Pic(point.inputErrorPercent, ErrorPercentDecimals),
                              Pic(point.outputErrorPercent, ErrorPercentDecimals)) +
                     (point.readings.stable
                          ? QString()
                          : QStringLiteral(" Registrado sem estabilidade: variação de %1 °C "
                                           "em %2 leituras.")
                                .arg(Pic(point.readings.spread, TemperatureDecimals))
                                .arg(point.readings.count)),
                 clBlack);
    // Moving on empties the window again, so the next point needs its own readings.
    SelectPoint(stage, check.NextOpen(index));
    return {};
}

// ---- The output trim

bool CalibrationRun::TrimDone() const {
    // Only the high point (1) being done counts as the whole trim being done.
    return trim_ && trim_->Point() == 1 && trim_->State() == OutputTrim::Status::Done;
}

// The start counts for both points are computed only on first entry. Coming back to the stage
// keeps the trim's progress and only asks for the drive again.
void CalibrationRun::EnterTrim() {
    if (!TrimDrives())
        return;
    if (!trim_) {
        const TransmitterSnapshot& t = results_.snapshot;
        trimCounts_ = {TrimStartCount(Scale(), 0, t.outputMinCount, t.outputMaxCount),
                       TrimStartCount(Scale(), 1, t.outputMinCount, t.outputMaxCount)};
        lowEndMessage_.clear();
        StartTrimPoint(0);
    }
    // The points go out once the transmitter has been found to be the run's.
    driveWanted_ = true;
    // Without a verified line, the points go out later from CheckTransmitter or AdjustTick.
    if (LineVerified())
        SendTrimPoints();
}

// The frames go out one OutputPointFrameLength slice at a time, with OutputBytePauseMs between
// bytes. The adjust stream starts only while the operator is present.
void CalibrationRun::SendTrimPoints() {
    // The transmitter is told both points first, then the stream follows.
    const QByteArray points = OutputPointFrames(results_.snapshot.outputType,
                                                quint16(trimCounts_[0]), quint16(trimCounts_[1]));
    for (qsizetype at = 0; at < points.size(); at += OutputPointFrameLength)
        session_.Send(points.mid(at, OutputPointFrameLength), OutputBytePauseMs);
    pointsSent_ = true;
    if (attended_)
        adjust_.start();
    emit TrimChanged();
}

// Replaces any trim in progress. The count the new trim reports is stored back as the point's
// current count.
void CalibrationRun::StartTrimPoint(int point) {
    trim_.emplace(Scale(), point, trimCounts_[std::size_t(point)], results_.setup.outputTolerance,
                  separator_);
    trimCounts_[std::size_t(point)] = trim_->Count();
    emit TrimPointStarted();
}

// If verified_ is still set or the port changed, a new verification is requested. Otherwise one is
// already pending, so nothing more is sent until it is answered.
void CalibrationRun::AdjustTick() {
    Guard([&] {
        if (!trim_ || stage_ != TrimStage || !driveWanted_ || !Running())
            return;
        if (!LineVerified()) {
            // Another port, or a link made again: read who is there before anything else.
            if (verified_ || session_.Link().PortName() != verifiedPort_) {
                pointsSent_ = false;
                RequestVerification();
            }
            return;
        }
        if (!pointsSent_) {
            SendTrimPoints();
            return;
        }
        // Every tick repeats the active point and both current counts, so the output follows the
        // latest count.
        session_.Send(BuildOutputAdjustFrame(results_.snapshot.outputType, quint8(trim_->Point()),
                                             quint16(trimCounts_[0]), quint16(trimCounts_[1])),
                      OutputBytePauseMs);
        emit Ticked();
    });
}

// An empty entry gets a prompt with the unit, and any other unreadable text is quoted back.
CalibrationRun::Outcome CalibrationRun::RecordTrimReading(const QString& text) {
    if (!trim_ || !TrimDrives() || !driveWanted_)
        return {Outcome::Ignored, {}, NoQuestion};
    const std::optional<double> reading = ParseDecimal(text);
    if (!reading) {
        return Refuse(
            text.trimmed().isEmpty()
                ? QStringLiteral("Digite a leitura do multímetro, em %1.").arg(Scale().unit)
                : QStringLiteral("Leitura do multímetro inválida: '%1'.").arg(text));
    }
    trim_->Record(*reading);
    return {Outcome::Done, TrimMoved(), NoQuestion};
}

CalibrationRun::Outcome CalibrationRun::AcceptTrim() {
    if (!trim_ || !TrimDrives() || !driveWanted_)
        return {Outcome::Ignored, {}, NoQuestion};
    trim_->Accept();
    return {Outcome::Done, TrimMoved(), NoQuestion};
}

// Copies the trim's count and steps into the run after each change. When the low point finishes,
// its count is kept in trimLowCount_, the high point starts, and the low message is returned.
QString CalibrationRun::TrimMoved() {
    const int point = trim_->Point();
    trimCounts_[std::size_t(point)] = trim_->Count();
    (point == 0 ? results_.trim.lowSteps : results_.trim.highSteps) = trim_->Steps();
    if (trim_->State() == OutputTrim::Status::Done && point == 0) {
        const QString low = trim_->Message();
        trimLowCount_ = trimCounts_[0];
        StartTrimPoint(1);
        return QStringLiteral("Ponto baixo concluído na contagem %1. ").arg(trimCounts_[0]) + low;
    }
    if (trim_->State() == OutputTrim::Status::Done && point == 1) {
        // An output that stops at its low end was trimmed above it: its low count follows
        // from both trimmed points.
        const LowEnd low = ExtrapolatedLowEnd(Scale(), trimLowCount_, trimCounts_[1], separator_);
        // From here on the extrapolated low count is what the adjust frames and Apply send.
        trimCounts_[0] = low.count;
        lowEndMessage_ = low.message;
    }
    return {};
}

// Resetting trim_ makes EnterTrim compute fresh start counts and send both points again.
CalibrationRun::Outcome CalibrationRun::RestartTrim() {
    if (!trim_ || !TrimDrives() || !driveWanted_)
        return {Outcome::Ignored, {}, NoQuestion};
    results_.trim.lowSteps.clear();
    results_.trim.highSteps.clear();
    trim_.reset();
    pointsSent_ = false;
    EnterTrim();
    return {};
}

// Without a verified line, the press only starts a verification and is refused. The operator
// presses again afterwards.
CalibrationRun::Outcome CalibrationRun::Apply() {
    if (!trim_ || !TrimDrives() || !driveWanted_)
        return {Outcome::Ignored, {}, NoQuestion};
    if (!LineVerified()) {
        RequestVerification();
        return Refuse(
            QStringLiteral("A configuração do transmissor está sendo conferida: pressione "
                           "\"Aplicar ajuste\" de novo em instantes."));
    }
    awaitingApply_ = true;
    // Each attempt's counts are kept, and a confirmation is credited to the most recent one.
    results_.trim.sent.append({trimCounts_[0], trimCounts_[1]});
    // The confirmation wait is registered before the apply command is sent.
    session_.AwaitConfirmation(OutputAdjustedReply, this);
    session_.Send(QByteArray(1, char(ApplyOutputCommand)));
    apply_.start();
    return {};
}

// ApplyTick leaves awaitingApply_ set, so a confirmation arriving after the timeout is still
// recorded. The "after" counts are the last pair sent, not the current counts.
void CalibrationRun::ReplyArrived(quint8 code) {
    // Only a confirmation the run asked for counts; a late one is still the truth.
    if (code != OutputAdjustedReply || !awaitingApply_ || !Running() ||
        results_.trim.sent.isEmpty())
        return;
    awaitingApply_ = false;
    apply_.stop();
    results_.trim.applied = true;
    results_.trim.lowAfter = results_.trim.sent.last().first;
    results_.trim.highAfter = results_.trim.sent.last().second;
    emit LogLine(QStringLiteral("Assistente de calibração: ajuste da saída aplicado (contagens "
                                "%1 e %2).")
                     .arg(trimCounts_[0])
                     .arg(trimCounts_[1]),
                 clBlack);
    emit ApplyConfirmed(QStringLiteral("Ajuste aplicado pelo transmissor: contagens %1 e %2.")
                            .arg(trimCounts_[0])
                            .arg(trimCounts_[1]));
}

// The message only reports the missing confirmation. The wait stays open, and pressing Apply again
// sends the command once more.
void CalibrationRun::ApplyTick() {
    Guard([&] {
        if (!awaitingApply_ || !Running())
            return;
        const QString text = QStringLiteral(
            "O transmissor não confirmou o ajuste em 2 s: não se sabe se foi aplicado (uma "
            "confirmação que chegue depois ainda vale). Verifique a conexão e pressione "
            "\"Aplicar ajuste\" de novo.");
        emit LogLine(QStringLiteral("Assistente de calibração: ") + text, clRed);
        emit ApplyUnconfirmed(text);
    });
}

}  // namespace kv480
