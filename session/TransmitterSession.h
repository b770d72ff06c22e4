#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "link/FrameReceiver.h"
#include "link/MeasurementProcessor.h"
#include "link/PacedSender.h"
#include "link/SerialLink.h"
#include "sampling/Clock.h"
#include "sampling/MeasurementView.h"
#include "sampling/TerminalState.h"

namespace kv480 {

/// One transmitter on one port, with no window: the link, the frame receiver, the
/// measurement processing on a terminal state of its own, the one paced send queue of the
/// port (a command never slips between the bytes of a frame), and the timers of the
/// connection, the configuration read-back and timed sampling. The main window holds one,
/// kv480ctl holds one, a batch of transmitters holds several. Listeners hear of readings,
/// configurations, replies, a lost link and console lines through its signals; what the
/// processing shows (panels, curve, its boxes) goes to the view the owner attaches.
class TransmitterSession : public QObject {
    Q_OBJECT
public:
    /// On `link`, which the owner keeps for the session's life; the store holds `capacity`
    /// samples; numbers are shown with `separator` as the decimal mark.
    TransmitterSession(SerialLink& link, const Clock& clock, quint32 capacity, QChar separator,
                       QObject* parent = nullptr);
    ~TransmitterSession() override;

    TerminalState& State() { return state_; }
    const TerminalState& State() const { return state_; }
    SerialLink& Link() { return link_; }
    const Clock& Time() const { return clock_; }
    /// Turns the serial reads into notifications (tests flush it instead of waiting).
    FrameReceiver& Reception() { return receiver_; }
    MeasurementProcessor& Processor() { return processor_; }

    /// Where the panels, the curve and the processing's boxes are shown; none: nowhere
    /// (a box then counts as answered with nothing).
    void SetView(MeasurementView* view) { view_ = view; }

    // The connection.
    /// Opens the port; throws `Error` when it cannot (the connect time-out then keeps
    /// running for its owner to tell). Once open: connected, the configuration is asked for
    /// after the read-back delay and awaited, and the link is watched.
    void Open();
    /// Closes the port and stops waiting and watching; disconnected.
    void Close();
    /// Marks the line connected or not. Bytes still queued were meant for the line as it
    /// was and are dropped; `LinkChanged` is told before the state changes.
    void SetConnected(bool connected);
    /// The link watchdog's tick: a port lost while connected ends the connection and timed
    /// sampling, with a red line. Never raises: errors become red lines.
    void CheckLink();
    /// The answer wait's end: a red line when no configuration came.
    void CheckAnswer();

    // Sending.
    /// Sends bytes to the transmitter in order, pausing `pauseAfterEachByteMs` after every
    /// byte (plus the line's margin) without blocking; `sent` runs once the last byte and its
    /// pause are over, or once the bytes were dropped for a closed port.
    void Send(const QByteArray& bytes, int pauseAfterEachByteMs = 0,
              std::function<void()> sent = nullptr);
    /// True when every byte handed to `Send` has gone out with its pause.
    bool SendQueueIdle() const { return sendQueue_.Idle(); }

    // Readings.
    /// Stops the sample timer and asks for one sample.
    void ReadTemperature();
    /// Asks for one reading that becomes a sample only when `store`; the sample timer is
    /// left alone.
    void RequestReading(bool store);
    /// One batch from the frame receiver: processed, then told as `BatchProcessed`.
    void Receive(const QByteArray& batch);

    // Confirmations.
    /// `requester` sent what confirmation `code` (0xF3, 0xF9) answers: until it comes, or
    /// until the requester drops it on leaving, that confirmation is acted on; at any other
    /// time it is line noise, told on the console as ignored.
    void AwaitConfirmation(quint8 code, const QObject* requester);
    void DropConfirmations(const QObject* requester);

    // Configuration.
    /// Asks for the configuration once the read-back delay has run out.
    void RequestConfiguration();
    /// The configuration timer's tick: asks for the configuration now.
    void SendConfigurationRequest();
    /// Why this configuration cannot be programmed, in the operator's words; none when it
    /// can. `sensor` and `output` are list positions (-1: none chosen).
    static std::optional<QString> ProgramRefusal(int sensor, int output, int zero, int span);
    /// Programs the configuration unless `ProgramRefusal` refuses it (returned, nothing
    /// sent): the confirmation is awaited for `requester`, the frame goes out with its byte
    /// pauses, and the configuration is read back the read-back delay after its last pause.
    std::optional<QString> Program(int sensor, int output, int zero, int span,
                                   const QObject* requester);

    // Timed sampling.
    /// Starts timed sampling every `interval` ms; a full store refuses with a red line
    /// (false).
    bool StartSampling(int interval);
    /// The stop steps of timed sampling (the "Parar" command, a lost link, a full store).
    void StopSampling();
    /// Starts the sample timer unless no interval was ever chosen (interval 0 never ticks).
    void StartSampleTimer();
    /// The sample timer's tick: the next request, and a warning after many unanswered.
    void SampleTick();
    /// The sampling watchdog's tick: a run that sent no request for two intervals is
    /// stopped with a red line. Never raises.
    void CheckSampling();

    // The timers, for the owner's presentation and tests.
    QTimer& ConnectTimeoutTimer() { return connectTimeout_; }
    QTimer& ConfigTimer() { return getConfig_; }
    QTimer& LinkWatchTimer() { return linkWatch_; }
    QTimer& SampleTimer() { return sample_; }
    QTimer& SampleWatchdogTimer() { return sampleWatchdog_; }
    QTimer& AnswerTimer() { return answer_; }

    /// The delay between a request or the end of a programming and the configuration read.
    static constexpr int ReadBackDelayMs = 100;
    /// How long a transmitter has to answer the configuration request after connecting.
    static constexpr int ConfigAnswerWaitMs = 1000;
    /// How long opening the port may take before the owner says it failed.
    static constexpr int ConnectTimeoutMs = 2000;
    /// How often a lost port is looked for.
    static constexpr int LinkWatchMs = 1000;

signals:
    /// A reading came in and was accepted, stored as a sample or not.
    void ReadingAccepted(double temperature, quint32 outputCount);
    /// A configuration frame came in and was accepted.
    void ConfigurationAccepted();
    /// A reply code came in (told before the reply's own console line and box).
    void ReplyArrived(quint8 code);
    /// The line was connected or disconnected: whatever is on it may be another transmitter
    /// now. Told before the state changes.
    void LinkChanged();
    /// The port went away while connected; told after the connection and timed sampling
    /// ended, before the red line.
    void LinkLost();
    /// A console line of the session or of its processing.
    void ConsoleLine(const QString& text, kv480::TColor colour);
    /// Timed sampling started or stopped; told before its console line.
    void SamplingStarted();
    void SamplingStopped();
    /// Sample `index` was just stored.
    void SampleStored(quint32 index);
    /// Bytes read from the port, told before they are cut into frames.
    void BytesRead(const QByteArray& bytes);
    /// A batch from the receiver was processed.
    void BatchProcessed(const QByteArray& batch);
    /// A guarded step failed with `message` (without "Erro: "); with nobody listening it
    /// becomes a red console line.
    void ErrorRaised(const QString& message);

private:
    /// What the processing shows and drives, passed on to the session and its view.
    class Processing;

    void SendSampleRequest();
    template <class Work>
    void Guard(Work&& work);

    SerialLink& link_;
    const Clock& clock_;
    TerminalState state_;
    MeasurementView* view_ = nullptr;
    std::unique_ptr<Processing> processing_;
    FrameReceiver receiver_;
    MeasurementProcessor processor_;
    PacedSender sendQueue_;
    QTimer connectTimeout_;
    QTimer getConfig_;
    QTimer linkWatch_;
    QTimer sample_;
    QTimer sampleWatchdog_;
    QTimer answer_;
    QElapsedTimer lastSampleRequest_;
};

/// The red console line for a port where no transmitter answered the configuration request.
QString NoAnswerText(const QString& port);
/// A Zero or Span outside what the transmitter takes.
QString RangeRefusedText();

}  // namespace kv480
