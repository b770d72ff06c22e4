/*
 * Connects one serial port to the terminal's frame receiver and measurement processor, and runs
 * request-and-reply exchanges over it. Every read goes first to the onRead hook and then to the
 * receiver. Each batch the receiver cuts out goes to the processor and then to onBatch. Exchange
 * sets both hooks for its own run, waits in a local event loop driven by its settle, watchdog and
 * deadline timers, and clears the hooks before it returns.
 */
#include "tools/DeviceSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "link/PacedSender.h"
#include "link/Protocol.h"
#include "sampling/Error.h"
#include "tools/Ctl.h"

namespace kv480::ctl {

namespace {

const quint8* Bytes(const QByteArray& a) {
    return reinterpret_cast<const quint8*>(a.constData());
}

// The markers are searched anywhere in the read, not only at its first byte, so a read that holds
// a frame start part-way through still counts as frame bytes pending.
bool HoldsFrameStart(const QByteArray& bytes) {
    return bytes.contains(char(StartMarker)) || bytes.contains(char(ReplyMarker));
}

}  // namespace

// The length is checked first, so IsStatusFrame is only ever given at least StatusFrameLength
// bytes; longer batches can still qualify.
bool IsStatusBatch(const QByteArray& batch) {
    return batch.size() >= StatusFrameLength && IsStatusFrame(Bytes(batch));
}

bool IsGoodStatusBatch(const QByteArray& batch) {
    return IsStatusBatch(batch) && GoodStatusFrame(Bytes(batch));
}

// Unlike a status batch, a configuration batch must have exactly ConfigFrameLength bytes, and it
// must also pass the checksum and field checks.
bool IsConfigBatch(const QByteArray& batch) {
    return batch.size() == ConfigFrameLength && IsConfigFrame(Bytes(batch)) &&
           GoodConfigFrame(Bytes(batch));
}

// A batch too short for a reply and a reply code that does not decode both give 0, so callers
// cannot tell these two cases apart.
quint8 ReplyCodeOf(const QByteArray& batch) {
    if (batch.size() < ReplyLength)
        return 0;
    return DecodeReplyCode(Bytes(batch)).value_or(0);
}

// Scans from index `from` to the end; a `from` at or past the line count gives false.
bool ToolView::RedSince(qsizetype from) const {
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].colour == clRed)
            return true;
    }
    return false;
}

// Every line is kept for the command to print, whatever its colour.
void ToolView::WriteLog(const QString& text, TColor colour) {
    lines.append({text, colour});
    if (colour != clBlue)
        PrintErr(text);
}

// These hooks are optional; an unset hook makes the call do nothing.
void ToolView::StopSampleTimer() {
    if (stopTimer)
        stopTimer();
}

void ToolView::StartSampleTimer() {
    if (startTimer)
        startTimer();
}

void ToolView::StopSampling() {
    if (stopSampling)
        stopSampling();
}

DeviceSession::DeviceSession(const QString& port, quint32 capacity, QChar separator)
    : state_(capacity), processor_(state_, view_, view_, clock_, separator) {
    link_.SetPortName(port);
    // onRead sees the raw bytes before the receiver takes them. In Exchange, a frame start flagged
    // by this read can therefore be cleared by a batch cut from the same bytes.
    connect(&link_, &SerialLink::BytesReceived, this, [this](const QByteArray& bytes) {
        if (onRead)
            onRead(bytes);
        receiver_.Take(bytes);
    });
    connect(&receiver_, &FrameReceiver::Notification, this, [this](const QByteArray& batch) {
        // The batch is processed first, so onBatch and an Exchange's isAnswer already see the
        // state it produced.
        processor_.Receive(batch);
        if (onBatch)
            onBatch(batch);
    });
}

void DeviceSession::Open() {
    try {
        link_.Open();
    } catch (const Error& e) {
        throw Failure{ExitPortFailed, QStringLiteral("Erro: ") + e.Message()};
    }
}

// The lambda writes one byte per call and returns false once the port is closed.
void DeviceSession::Send(const QByteArray& bytes, int pauseAfterEachByteMs) {
    // The terminal's own paced queue, with its margin for the adapter's timing, run until
    // its last pause is over; received bytes go on being processed meanwhile.
    PacedSender sender([this](const QByteArray& byte) {
        if (!link_.IsOpen())
            return false;
        link_.Write(byte);
        return true;
    });
    // A pause of 0 stays 0, with no margin added; a pause of 5 ms becomes 5 + LineJitterMarginMs
    // after each byte.
    sender.Send(bytes, pauseAfterEachByteMs > 0 ? pauseAfterEachByteMs + LineJitterMarginMs : 0);
    while (!sender.Idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// `done` guards against a finish that happens before exec. The watchdog runs during Send's own
// event processing, and a quit then would be lost.
DeviceSession::Reply DeviceSession::Exchange(
    const QByteArray& bytes, int pauseAfterEachByteMs,
    const std::function<bool(const QByteArray& batch)>& isAnswer, int timeoutMs) {
    Reply reply;
    QEventLoop loop;
    bool done = false;
    auto finish = [&] {
        done = true;
        loop.quit();
    };
    // Frame bytes read since the last batch came out of the receiver.
    bool framePending = false;
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(SettleMs);
    // Fires after SettleMs without a read. It ends the exchange once answered, or when frame bytes
    // came that formed no batch; plain non-frame noise keeps it waiting for the deadline.
    connect(&settle, &QTimer::timeout, &loop, [&] {
        if (!reply.answered && framePending)
            reply.garbled = true;
        if (reply.answered || reply.garbled)
            finish();
    });
    onRead = [&](const QByteArray& read) {
        if (HoldsFrameStart(read))
            framePending = true;
        settle.start();
    };
    onBatch = [&](const QByteArray& batch) {
        framePending = false;
        // A damaged status batch marks the reply garbled, yet the same batch can still set
        // answered if isAnswer accepts it.
        if (IsStatusBatch(batch) && !IsGoodStatusBatch(batch))
            reply.garbled = true;
        if (isAnswer(batch))
            reply.answered = true;
    };
    QTimer watchdog;
    watchdog.setInterval(WatchdogMs);
    connect(&watchdog, &QTimer::timeout, &loop, [&] {
        if (!link_.IsOpen()) {
            reply.lost = true;
            finish();
        }
    });
    watchdog.start();

    Send(bytes, pauseAfterEachByteMs);
    QTimer deadline;
    deadline.setSingleShot(true);
    // The deadline starts only after Send returns, so timeoutMs counts from the end of the last
    // byte's pause; timedOut is set only when neither answered nor garbled.
    connect(&deadline, &QTimer::timeout, &loop, [&] {
        reply.timedOut = !reply.answered && !reply.garbled;
        finish();
    });
    deadline.start(timeoutMs);
    if (!done)
        loop.exec();
    // The hooks capture this call's locals by reference, so they must not outlive it.
    onRead = nullptr;
    onBatch = nullptr;
    return reply;
}

}  // namespace kv480::ctl
