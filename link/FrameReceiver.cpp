/*
 * Feeds each read to the assembler and keeps a single-shot quiet timer running only while bytes
 * stay pending. Batches go through a queue, so a notification raised while another is being
 * handled waits its turn.
 */
#include "link/FrameReceiver.h"

namespace kv480 {

FrameReceiver::FrameReceiver(int quietMs, QObject* parent) : QObject(parent) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietMs);
    connect(&quiet_, &QTimer::timeout, this, &FrameReceiver::Flush);
}

void FrameReceiver::Take(const QByteArray& bytes) {
    QList<QByteArray> batches = assembler_.Take(bytes);
    if (assembler_.HasPending()) {
        quiet_.start();
    } else {
        quiet_.stop();
    }
    Deliver(std::move(batches));
}

void FrameReceiver::Flush() {
    quiet_.stop();
    Deliver(assembler_.Flush());
}

void FrameReceiver::Deliver(QList<QByteArray> batches) {
    for (QByteArray& b : batches)
        queue_.push_back(std::move(b));
    if (delivering_)
        return;
    delivering_ = true;
    // Batches queued by a nested Take or Flush during an emit are drained by this same loop, in
    // arrival order.
    while (!queue_.empty()) {
        const QByteArray batch = std::move(queue_.front());
        queue_.pop_front();
        try {
            emit Notification(batch);
        } catch (...) {
            // The receive processing never raises; should a slot do so, the line goes on.
        }
    }
    delivering_ = false;
}

}  // namespace kv480
