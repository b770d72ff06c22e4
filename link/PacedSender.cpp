#include "link/PacedSender.h"

#include <utility>

namespace kv480 {

QtPaceTimer::QtPaceTimer() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
}

void QtPaceTimer::Start(int ms, std::function<void()> elapsed) {
    elapsed_ = std::move(elapsed);
    since_.start();
    dueNs_ = qint64(ms) * 1'000'000;
    timer_.start(ms);
}

void QtPaceTimer::Check() {
    const qint64 left = dueNs_ - since_.nsecsElapsed();
    if (left > 0) {
        // Woken early: wait for the rest, rounded up to whole milliseconds.
        timer_.start(int((left + 999'999) / 1'000'000));
        return;
    }
    if (auto done = std::exchange(elapsed_, nullptr))
        done();
}

PacedSender::PacedSender(Writer write, std::unique_ptr<PaceTimer> timer)
    : write_(std::move(write)),
      timer_(timer ? std::move(timer) : std::make_unique<QtPaceTimer>()) {}

void PacedSender::Send(const QByteArray& bytes, int pauseAfterEachByteMs) {
    Send(bytes, pauseAfterEachByteMs, nullptr);
}

void PacedSender::Send(const QByteArray& bytes, int pauseAfterEachByteMs,
                       std::function<void()> sent) {
    for (char b : bytes)
        queue_.push_back({b, pauseAfterEachByteMs > 0 ? pauseAfterEachByteMs : 0, nullptr});
    if (sent) {
        if (bytes.isEmpty()) {
            sent();
            return;
        }
        queue_.back().sent = std::move(sent);
    }
    Pump();
}

void PacedSender::Drop() {
    std::deque<Item> dropped;
    dropped.swap(queue_);
    for (Item& item : dropped) {
        if (item.sent)
            item.sent();
    }
}

void PacedSender::Clear() {
    queue_.clear();
    timer_->Stop();
    pausing_ = false;
}

bool PacedSender::WriteOne(char byte) {
    // A write that fails counts as a closed port: the line reports nothing, and a pause's
    // timer must never carry an exception into the event loop.
    try {
        return write_(QByteArray(1, byte));
    } catch (...) {
        return false;
    }
}

void PacedSender::Pump() {
    // A write may deliver an answer at once (a fake port, the simulated one), and the answer
    // may send again: that send only queues, this loop carries on in order.
    if (pumping_)
        return;
    pumping_ = true;
    while (!pausing_ && !queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (!WriteOne(item.byte)) {
            if (item.sent)
                item.sent();
            Drop();
            break;
        }
        if (item.pauseMs > 0) {
            pausing_ = true;
            timer_->Start(item.pauseMs, [this, sent = std::move(item.sent)] {
                pausing_ = false;
                if (sent)
                    sent();
                Pump();
            });
        } else if (item.sent) {
            item.sent();
        }
    }
    pumping_ = false;
}

}  // namespace kv480
