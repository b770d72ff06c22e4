/*
 * Runs the Transmitter model in real time. A monotonic clock gives the model its milliseconds;
 * Receive passes host bytes in, and Answer turns the frames returned into timed chunks through
 * Line, queues them and releases them from a single-shot timer as Send signals. An idle timer
 * calls LineIdle when a partial frame is left waiting. An unplug timer, armed by the first bytes
 * received when that fault is set, resets the session and emits Unplugged.
 */
#include "sim/TransmitterSession.h"

namespace kv480::sim {

TransmitterSession::TransmitterSession(const TransmitterSetup& setup, QObject* parent)
    : QObject(parent), model_(setup), line_(setup.seed), replyDelayMs_(setup.replyDelayMs) {
    clock_.start();
    for (QTimer* t : {&sendTimer_, &idleTimer_, &unplugTimer_}) {
        t->setSingleShot(true);
        // Precise timers keep delays of a few milliseconds close to what Line scheduled.
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&sendTimer_, &QTimer::timeout, this, &TransmitterSession::SendDue);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { Answer(model_.LineIdle(NowMs())); });
    connect(&unplugTimer_, &QTimer::timeout, this, [this] {
        Reset();
        emit Unplugged();
    });
}

void TransmitterSession::Receive(const QByteArray& bytes) {
    if (bytes.isEmpty() || model_.faults.silent)
        return;
    if (!unplugArmed_ && model_.faults.unplugAfterMs >= 0) {
        unplugArmed_ = true;
        unplugTimer_.start(model_.faults.unplugAfterMs);
    }
    const QList<QByteArray> frames = model_.Receive(bytes, NowMs());
    // Restarted on each arrival, so it fires only after FrameGapMs of quiet.
    if (model_.Pending())
        idleTimer_.start(Transmitter::FrameGapMs);
    Answer(frames);
}

void TransmitterSession::Answer(const QList<QByteArray>& frames) {
    if (frames.isEmpty())
        return;
    const int joinEvery = model_.faults.joinEvery;
    // With joinEvery 3 the third answer is held and leaves with the fourth in one write; answers
    // are counted only while nothing is held.
    if (held_.isEmpty() && joinEvery > 0 && ++answers_ % joinEvery == 0) {
        held_ = frames;
        return;
    }
    const bool joined = !held_.isEmpty();
    QList<QByteArray> all = held_ + frames;
    held_.clear();
    // What does not fit in the output buffer, noise that follows a frame included, is lost.
    const qsizetype noise = model_.faults.garbageBytes;
    qsizetype room = OutputBufferBytes - pendingBytes_;
    qsizetype kept = 0;
    // Stops at the first frame that does not fit, so later frames are dropped too and the order is
    // kept.
    while (kept < all.size() && all[kept].size() + noise <= room)
        room -= all[kept++].size() + noise;
    droppedAnswers_ += all.size() - kept;
    all.resize(kept);
    if (all.isEmpty())
        return;
    QList<Chunk> chunks = line_.Shape(all, NowMs(), replyDelayMs_, model_.faults);
    if (joined) {
        // One write: the host reads the answers together.
        for (qsizetype i = 1; i < chunks.size(); ++i)
            chunks.first().bytes += chunks[i].bytes;
        chunks.resize(1);
    }
    for (Chunk& c : chunks) {
        pendingBytes_ += c.bytes.size();
        queue_.push_back(std::move(c));
    }
    ArmSendTimer();
}

void TransmitterSession::Reset() {
    queue_.clear();
    pendingBytes_ = 0;
    line_.Reset();
    sendTimer_.stop();
    idleTimer_.stop();
    unplugTimer_.stop();
    unplugArmed_ = false;
    held_.clear();
    model_.DropPartial();
}

void TransmitterSession::ArmSendTimer() {
    if (queue_.empty())
        return;
    // A due time already past starts the timer at 0.
    sendTimer_.start(int(std::max<qint64>(0, queue_.front().dueMs - NowMs())));
}

void TransmitterSession::SendDue() {
    const qint64 now = NowMs();
    while (!queue_.empty() && queue_.front().dueMs <= now) {
        const QByteArray bytes = queue_.front().bytes;
        queue_.pop_front();
        pendingBytes_ -= bytes.size();
        emit Send(bytes);
    }
    ArmSendTimer();
}

}  // namespace kv480::sim
