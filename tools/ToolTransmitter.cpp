/*
 * Runs one request and answer with the transmitter through a session's send queue, and sorts the
 * batches that come back. Exchange listens to the session's BytesRead and BatchProcessed signals
 * inside a local event loop. A settle timer, restarted on every read, ends the exchange once the
 * line goes quiet after an answer or after garbled bytes. A watchdog ends it when the port closes,
 * and a deadline started only after the last byte was sent ends it otherwise. ToolTransmitter
 * wires clock, link, view and session together, and ToolView keeps the lines and panels the
 * session writes.
 */
#include "tools/ToolTransmitter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "link/Protocol.h"
#include "sampling/Error.h"
#include "tools/Ctl.h"

namespace kv480::ctl {

namespace {

// Gives the frame decoders an unsigned view of the array's data, valid only while `a` lives
// unchanged.
const quint8* Bytes(const QByteArray& a) {
    return reinterpret_cast<const quint8*>(a.constData());
}

// A chunk holding either marker means a frame has begun, so quiet without a batch afterwards can
// be judged garbled.
bool HoldsFrameStart(const QByteArray& bytes) {
    return bytes.contains(char(StartMarker)) || bytes.contains(char(ReplyMarker));
}

}  // namespace

bool IsStatusBatch(const QByteArray& batch) {
    // The length test comes first so IsStatusFrame never reads past a short batch; longer batches
    // still qualify, unlike configuration frames.
    return batch.size() >= StatusFrameLength && IsStatusFrame(Bytes(batch));
}

bool IsGoodStatusBatch(const QByteArray& batch) {
    return IsStatusBatch(batch) && GoodStatusFrame(Bytes(batch));
}

bool IsConfigBatch(const QByteArray& batch) {
    // Exact length, markers and checksum are all required, so a damaged configuration frame counts
    // as not a configuration batch.
    return batch.size() == ConfigFrameLength && IsConfigFrame(Bytes(batch)) &&
           GoodConfigFrame(Bytes(batch));
}

quint8 ReplyCodeOf(const QByteArray& batch) {
    // Both a too-short batch and an undecodable one give 0.
    if (batch.size() < ReplyLength)
        return 0;
    return DecodeReplyCode(Bytes(batch)).value_or(0);
}

bool ToolView::RedSince(qsizetype from) const {
    // Starting at or beyond the end finds nothing and returns false; callers note `lines.size()`
    // before an exchange and ask afterwards.
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].colour == clRed)
            return true;
    }
    return false;
}

void ToolView::WriteLog(const QString& text, TColor colour) {
    lines.append({text, colour});
    if (colour != clBlue)
        PrintErr(text);
}

ToolTransmitter::ToolTransmitter(const QString& port, quint32 capacity, QChar separator)
    : session_(link_, clock_, capacity, separator) {
    link_.SetPortName(port);
    session_.SetView(&view_);
    QObject::connect(&session_, &TransmitterSession::ConsoleLine, &session_,
                     [this](const QString& text, TColor colour) { view_.WriteLog(text, colour); });
}

void ToolTransmitter::Open() {
    try {
        link_.Open();
    } catch (const Error& e) {
        // The link's Error becomes a Failure carrying the port exit status.
        throw Failure{ExitPortFailed, QStringLiteral("Erro: ") + e.Message()};
    }
}

void SendAndWait(TransmitterSession& session, const QByteArray& bytes, int pauseAfterEachByteMs) {
    session.Send(bytes, pauseAfterEachByteMs);
    // WaitForMoreEvents blocks until something arrives instead of spinning, and incoming bytes
    // keep being processed during the send.
    while (!session.SendQueueIdle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

Reply Exchange(TransmitterSession& session, const QByteArray& bytes, int pauseAfterEachByteMs,
               const std::function<bool(const QByteArray& batch)>& isAnswer, int timeoutMs) {
    Reply reply;
    QEventLoop loop;
    bool done = false;
    // `done` records a finish that happens while SendAndWait is still pumping events, since quit
    // before exec has no effect.
    auto finish = [&] {
        done = true;
        loop.quit();
    };
    // Frame bytes read since the last batch came out of the receiver.
    bool framePending = false;
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(SettleMs);
    // Coarse timers may fire up to 5 % early; the quiet time and the time-out the operator
    // chose are minimums.
    settle.setTimerType(Qt::PreciseTimer);
    QObject::connect(&settle, &QTimer::timeout, &loop, [&] {
        // Example: a chunk with StartMarker arrives, no BatchProcessed follows, and SettleMs later
        // this marks the reply garbled.
        if (!reply.answered && framePending)
            reply.garbled = true;
        // Quiet with neither outcome keeps waiting, for the deadline or the watchdog.
        if (reply.answered || reply.garbled)
            finish();
    });
    QObject::connect(&session, &TransmitterSession::BytesRead, &loop, [&](const QByteArray& read) {
        if (HoldsFrameStart(read))
            framePending = true;
        // Restarting on every read makes the settle fire SettleMs after the last byte, not the
        // first.
        settle.start();
    });
    QObject::connect(&session, &TransmitterSession::BatchProcessed, &loop,
                     [&](const QByteArray& batch) {
                         framePending = false;
                         // A damaged status frame is garbled even when it also satisfies
                         // `isAnswer`.
                         if (IsStatusBatch(batch) && !IsGoodStatusBatch(batch))
                             reply.garbled = true;
                         if (isAnswer(batch))
                             reply.answered = true;
                     });
    QTimer watchdog;
    watchdog.setInterval(WatchdogMs);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        if (!session.Link().IsOpen()) {
            reply.lost = true;
            finish();
        }
    });
    watchdog.start();

    SendAndWait(session, bytes, pauseAfterEachByteMs);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        // An answer whose quiet time had not yet passed still ends as answered, not timed out.
        reply.timedOut = !reply.answered && !reply.garbled;
        finish();
    });
    // Started only after sending ends, so the time-out counts from the last byte.
    deadline.start(timeoutMs);
    // Skips exec when settle or watchdog already finished during SendAndWait.
    if (!done)
        loop.exec();
    return reply;
}

}  // namespace kv480::ctl
