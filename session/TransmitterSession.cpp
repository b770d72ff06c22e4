/*
 * One serial link wired end to end. Bytes read from the port are announced, cut into frames by the
 * FrameReceiver, and each batch is handed to the MeasurementProcessor. The processor shows its
 * results through the Processing adapter, which forwards them to the attached view or turns them
 * into session signals. Every outgoing byte passes through the single PacedSender, whose writer
 * refuses bytes while the port is closed. Six timers drive the rest: opening starts the
 * configuration read-back and the answer wait, programming restarts the read-back after the
 * frame's last pause, and timed sampling runs a sample timer watched by a stall watchdog.
 */
#include "session/TransmitterSession.h"

#include <QMetaMethod>

#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sampling/Error.h"
#include "sampling/TimedSampling.h"

namespace kv480 {

namespace {

QByteArray OneByte(quint8 b) {
    return QByteArray(1, char(b));
}

}  // namespace

// The processor is given this adapter twice, as its view and as its events. Without a view, a box
// answers 0, LogSamplesTicked is false and CurveItem is -1.
class TransmitterSession::Processing final : public MeasurementView, public MeasurementEvents {
public:
    explicit Processing(TransmitterSession& session) : s_(session) {}

    void WriteLog(const QString& text, TColor colour) override {
        emit s_.ConsoleLine(text, colour);
    }
    int DisplayMessage(const QString& text, int buttons, int icon) override {
        return s_.view_ ? s_.view_->DisplayMessage(text, buttons, icon) : 0;
    }
    void SetTemperaturePanel(const QString& text) override {
        if (s_.view_)
            s_.view_->SetTemperaturePanel(text);
    }
    void SetOutputSignalPanel(const QString& text) override {
        if (s_.view_)
            s_.view_->SetOutputSignalPanel(text);
    }
    void SetOutputLevelPanel(const QString& text) override {
        if (s_.view_)
            s_.view_->SetOutputLevelPanel(text);
    }
    void SetStatusPanel(int index, const QString& text) override {
        if (s_.view_)
            s_.view_->SetStatusPanel(index, text);
    }
    bool LogSamplesTicked() const override { return s_.view_ && s_.view_->LogSamplesTicked(); }
    int CurveItem() const override { return s_.view_ ? s_.view_->CurveItem() : -1; }
    void PlotPoint(double x, double y) override {
        if (s_.view_)
            s_.view_->PlotPoint(x, y);
    }
    void PlotPoints(const QVector<double>& x, const QVector<double>& y) override {
        if (s_.view_)
            s_.view_->PlotPoints(x, y);
    }
    void Progress(quint64 done, quint64 total) override {
        if (s_.view_)
            s_.view_->Progress(done, total);
    }

    // This stops only the sample timer. SamplingActive and the watchdog are left alone, so
    // CheckSampling treats the pause as excused while a delivery is running.
    void StopSampleTimer() override { s_.sample_.stop(); }
    void StartSampleTimer() override { s_.StartSampleTimer(); }
    void StopSampling() override { s_.StopSampling(); }
    void SampleStored(quint32 index) override { emit s_.SampleStored(index); }
    void ReadingAccepted(double temperature, quint32 outputCount) override {
        emit s_.ReadingAccepted(temperature, outputCount);
    }
    void ConfigurationAccepted() override { emit s_.ConfigurationAccepted(); }
    void ReplyArrived(quint8 code) override { emit s_.ReplyArrived(code); }

private:
    TransmitterSession& s_;
};

// Members are built in declaration order, so processing_ exists before processor_ binds to it.
// processing_ is declared between view_ and receiver_, ahead of processor_.
TransmitterSession::TransmitterSession(SerialLink& link, const Clock& clock, quint32 capacity,
                                       QChar separator, QObject* parent)
    : QObject(parent),
      link_(link),
      clock_(clock),
      state_(capacity),
      processing_(std::make_unique<Processing>(*this)),
      processor_(state_, *processing_, *processing_, clock, separator),
      sendQueue_([this](const QByteArray& byte) {
          // Returning false tells the queue the byte did not reach a closed port.
          if (!link_.IsOpen())
              return false;
          link_.Write(byte);
          return true;
      }) {
    // Making the member timers children of the session means a child lookup by the object names
    // set below finds them.
    for (QTimer* t :
         {&connectTimeout_, &getConfig_, &linkWatch_, &sample_, &sampleWatchdog_, &answer_}) {
        t->setParent(this);
    }
    connectTimeout_.setObjectName(QStringLiteral("ConnectTimeoutTimer"));
    connectTimeout_.setInterval(ConnectTimeoutMs);
    getConfig_.setObjectName(QStringLiteral("ConfigTimer"));
    getConfig_.setInterval(ReadBackDelayMs);
    // The transmitter needs the whole 100 ms after programming before it is asked again.
    getConfig_.setTimerType(Qt::PreciseTimer);
    linkWatch_.setObjectName(QStringLiteral("LinkWatchTimer"));
    linkWatch_.setInterval(LinkWatchMs);
    sample_.setObjectName(QStringLiteral("SampleTimer"));
    // Interval 0 marks that no interval has been chosen; StartSampleTimer refuses to start the
    // timer in that state.
    sample_.setInterval(0);
    // A coarse timer may fire up to 5 % early; the interval is the operator's promise.
    sample_.setTimerType(Qt::PreciseTimer);
    sampleWatchdog_.setObjectName(QStringLiteral("SampleWatchdogTimer"));
    answer_.setObjectName(QStringLiteral("AnswerTimer"));
    answer_.setSingleShot(true);
    // A second for the answer, counted from the request that goes out 100 ms after opening.
    answer_.setInterval(ReadBackDelayMs + ConfigAnswerWaitMs);
    // The operator is told how long was waited: never give up early.
    answer_.setTimerType(Qt::PreciseTimer);
    connectTimeout_.setTimerType(Qt::PreciseTimer);

    connect(&getConfig_, &QTimer::timeout, this, &TransmitterSession::SendConfigurationRequest);
    connect(&linkWatch_, &QTimer::timeout, this, &TransmitterSession::CheckLink);
    connect(&sample_, &QTimer::timeout, this, &TransmitterSession::SampleTick);
    connect(&sampleWatchdog_, &QTimer::timeout, this, &TransmitterSession::CheckSampling);
    connect(&answer_, &QTimer::timeout, this, &TransmitterSession::CheckAnswer);
    // An accepted configuration stops the answer wait, so CheckAnswer fires only when none came.
    connect(this, &TransmitterSession::ConfigurationAccepted, &answer_, &QTimer::stop);
    connect(&link_, &SerialLink::BytesReceived, this, [this](const QByteArray& bytes) {
        emit BytesRead(bytes);
        receiver_.Take(bytes);
    });
    // Receive reaches the processor only through the receiver's notification, never directly from
    // the port.
    connect(&receiver_, &FrameReceiver::Notification, this, &TransmitterSession::Receive);
}

TransmitterSession::~TransmitterSession() = default;

template <class Work>
void TransmitterSession::Guard(Work&& work) {
    try {
        // Only std::exception is caught. The message goes to ErrorRaised when it has a listener,
        // otherwise to a red console line prefixed "Erro: ".
        work();
    } catch (const std::exception& e) {
        const QString message = ErrorMessage(e);
        if (isSignalConnected(QMetaMethod::fromSignal(&TransmitterSession::ErrorRaised)))
            emit ErrorRaised(message);
        else
            emit ConsoleLine(QStringLiteral("Erro: ") + message, clRed);
    }
}

void TransmitterSession::Open() {
    // The connect time-out is started before opening and stopped only after link_.Open returns. If
    // Open throws, the time-out keeps running for the owner to report.
    connectTimeout_.start();
    link_.Open();
    // The configuration request goes out ReadBackDelayMs after opening; the answer wait, started
    // next, covers that delay too.
    getConfig_.start();
    connectTimeout_.stop();
    answer_.start();
    linkWatch_.start();
    SetConnected(true);
}

void TransmitterSession::Close() {
    link_.Close();
    answer_.stop();
    linkWatch_.stop();
    SetConnected(false);
}

void TransmitterSession::SetConnected(bool connected) {
    // Queued bytes are dropped first, listeners hear LinkChanged next, and Connected changes last.
    // Listeners therefore still see the old state.
    sendQueue_.Drop();
    emit LinkChanged();
    state_.Connected = connected;
}

void TransmitterSession::CheckLink() {
    // The watchdog only writes its errors to the console: a box every second would pile up.
    try {
        // Action is taken only when the state says connected but the port has gone. Stopping the
        // watch makes the loss reported once.
        if (!state_.Connected || link_.IsOpen())
            return;
        linkWatch_.stop();
        SetConnected(false);
        if (state_.SamplingActive)
            StopSampling();
        emit LinkLost();
        emit ConsoleLine(QStringLiteral("Problema na conexão USB."), clRed);
    } catch (const std::exception& e) {
        emit ConsoleLine(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

void TransmitterSession::CheckAnswer() {
    Guard([&] {
        // If the port was closed or disconnected in the meantime, no no-answer line is written.
        if (!state_.Connected || !link_.IsOpen())
            return;
        emit ConsoleLine(NoAnswerText(link_.PortName()), clRed);
    });
}

QString NoAnswerText(const QString& port) {
    return QStringLiteral("Nenhuma resposta do KV-480 em %1: verifique o cabo e a porta escolhida.")
        .arg(port);
}

void TransmitterSession::Send(const QByteArray& bytes, int pauseAfterEachByteMs,
                              std::function<void()> sent) {
    // The line margin is added only to a requested pause; a zero pause stays zero.
    sendQueue_.Send(bytes, pauseAfterEachByteMs > 0 ? pauseAfterEachByteMs + LineJitterMarginMs : 0,
                    std::move(sent));
}

void TransmitterSession::ReadTemperature() {
    // Stopping the sample timer keeps this one-off read from interleaving with timed requests.
    sample_.stop();
    Send(OneByte(ReadSampleCommand));
}

void TransmitterSession::RequestReading(bool store) {
    // The flag is set before the request goes out, so the reading that answers it is stored or not
    // as asked.
    processor_.SetNextReadingStored(store);
    Send(OneByte(ReadSampleCommand));
}

void TransmitterSession::Receive(const QByteArray& batch) {
    processor_.Receive(batch);
    emit BatchProcessed(batch);
}

void TransmitterSession::AwaitConfirmation(quint8 code, const QObject* requester) {
    processor_.AwaitConfirmation(code, requester);
}

void TransmitterSession::DropConfirmations(const QObject* requester) {
    processor_.DropConfirmations(requester);
}

void TransmitterSession::RequestConfiguration() {
    getConfig_.start();
}

void TransmitterSession::SendConfigurationRequest() {
    Guard([&] {
        Send(OneByte(ReadConfigCommand));
        // getConfig_ repeats, so stopping it after the send turns each start into one request.
        getConfig_.stop();
    });
}

QString RangeRefusedText() {
    return QStringLiteral("Valor fora da faixa permitida.");
}

std::optional<QString> TransmitterSession::ProgramRefusal(int sensor, int output, int zero,
                                                          int span) {
    // Both limits are inclusive; only a value strictly outside them is refused.
    const auto outside = [](int v) { return v < RangeLimitLow || v > RangeLimitHigh; };
    if (outside(zero) || outside(span))
        return RangeRefusedText();
    // An equal zero and span is refused as well.
    if (zero >= span)
        return QStringLiteral("O valor do ZERO deve ser menor que o valor do SPAN.");
    // Without a choice there is no code to send: the frame would name a sensor or an output
    // the transmitter does not know.
    if (sensor < 0 || sensor >= SensorChoices().size())
        return QStringLiteral("Selecione o tipo do sensor antes de programar o KV-480.");
    if (output < 0 || output >= OutputChoices().size())
        return QStringLiteral("Selecione o sinal de saída antes de programar o KV-480.");
    return std::nullopt;
}

std::optional<QString> TransmitterSession::Program(int sensor, int output, int zero, int span,
                                                   const QObject* requester) {
    if (auto refusal = ProgramRefusal(sensor, output, zero, span))
        return refusal;
    // The confirmation is registered before the frame is queued, so even an immediate reply is
    // acted on rather than treated as noise.
    AwaitConfirmation(ProgrammedReply, requester);
    // The read-back waits its 100 ms from the end of the frame and its last pause, not from
    // the request: the transmitter answers only after the whole frame.
    Send(BuildProgramFrame(sensor, output, zero, span), ProgramBytePauseMs,
         [this] { getConfig_.start(); });
    return std::nullopt;
}

bool TransmitterSession::StartSampling(int interval) {
    // A full store takes no sample: starting would only blank the count and statistics of
    // the samples it holds.
    if (state_.StoreFull()) {
        emit ConsoleLine(SamplingRefusedText(state_.Store.Capacity()), clRed);
        return false;
    }
    // The sample timer starts and one request goes out at once, so the first sample does not wait
    // a full interval.
    state_.SamplingActive = true;
    sample_.setInterval(interval);
    sample_.start();
    SendSampleRequest();
    // The watchdog ticks once per interval. For example, at 1000 ms a run is judged stalled after
    // 2000 ms without a request.
    sampleWatchdog_.start(interval);
    state_.SamplingStopped = false;
    emit SamplingStarted();
    emit ConsoleLine(SamplingStartedText(clock_.Now()), clBlack);
    return true;
}

void TransmitterSession::StopSampling() {
    state_.SamplingActive = false;
    sample_.stop();
    sampleWatchdog_.stop();
    state_.SamplingStopped = true;
    emit SamplingStopped();
    emit ConsoleLine(SamplingStoppedText(clock_.Now()), clBlack);
}

void TransmitterSession::StartSampleTimer() {
    if (sample_.interval() > 0)
        sample_.start();
}

void TransmitterSession::SampleTick() {
    Guard([&] {
        // A tick while the port is closed sends nothing but still counts as unanswered, so a dead
        // port also raises the warning.
        if (link_.IsOpen())
            SendSampleRequest();
        if (CountUnansweredRead(state_))
            emit ConsoleLine(ConnectionWarningText(), clRed);
    });
}

void TransmitterSession::SendSampleRequest() {
    Send(OneByte(ReadSampleCommand));
    // This restart is what CheckSampling measures the stall from.
    lastSampleRequest_.start();
}

void TransmitterSession::CheckSampling() {
    // Like the link watchdog, it only writes to the console: a box would hold the window.
    try {
        if (!state_.SamplingActive) {
            // A watchdog left running after sampling ended switches itself off here.
            sampleWatchdog_.stop();
            return;
        }
        // A running sample timer asks at its tick, however late; a box raised by the
        // reception holds the requests back on purpose, in plain view; a lost port is the
        // link watchdog's to tell.
        if (sample_.isActive() || receiver_.Delivering() || !link_.IsOpen()) {
            // The clock restarts while the run is excused, so the two intervals are counted from
            // when the excuse ends.
            lastSampleRequest_.start();
            return;
        }
        // Example: with a 500 ms interval, the run is stopped once 1000 ms pass without a request.
        if (lastSampleRequest_.elapsed() < 2 * qint64(sample_.interval()))
            return;
        emit ConsoleLine(SamplingStalledText(), clRed);
        StopSampling();
    } catch (const std::exception& e) {
        emit ConsoleLine(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

}  // namespace kv480
