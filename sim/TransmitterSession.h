#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>

#include "sim/Transmitter.h"

namespace kv480::sim {

/// The simulated instrument at work on a line: bytes from the host go to the model, its
/// answers leave later through `Send`, chunk by chunk, on timers. Shared by the in-app
/// simulated port and the kv480-sim program.
class TransmitterSession : public QObject {
    Q_OBJECT
public:
    explicit TransmitterSession(const TransmitterSetup& setup = {}, QObject* parent = nullptr);

    Transmitter& Model() { return model_; }
    Faults& LineFaults() { return model_.faults; }

    /// Bytes from the host; answers are never sent from inside this call.
    void Receive(const QByteArray& bytes);
    /// Forgets everything not yet sent and the partial frame (the port was closed).
    void Reset();
    /// Milliseconds since the session began: the model's clock.
    qint64 NowMs() const { return clock_.elapsed(); }
    /// Bytes waiting to leave on the line.
    qsizetype PendingBytes() const { return pendingBytes_; }
    /// Answers dropped because the output buffer was full.
    qint64 DroppedAnswers() const { return droppedAnswers_; }

    /// The instrument's output buffer: about two seconds of the line at 19200 baud. Answers
    /// that do not fit are lost, so a flood of commands cannot pile them up without end.
    static constexpr qsizetype OutputBufferBytes = 4096;

signals:
    /// Bytes leaving the instrument, one write on the line.
    void Send(const QByteArray& bytes);
    /// The device went away (the unplug fault).
    void Unplugged();

private:
    void Answer(const QList<QByteArray>& frames);
    void SendDue();
    void ArmSendTimer();

    Transmitter model_;
    Line line_;
    int replyDelayMs_;
    QElapsedTimer clock_;
    std::deque<Chunk> queue_;
    QTimer sendTimer_;
    QTimer idleTimer_;
    QTimer unplugTimer_;
    bool unplugArmed_ = false;
    QList<QByteArray> held_;  ///< an answer waiting to leave with the next one
    int answers_ = 0;
    qsizetype pendingBytes_ = 0;  ///< bytes in `queue_`
    qint64 droppedAnswers_ = 0;
};

}  // namespace kv480::sim
