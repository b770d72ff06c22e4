#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

namespace kv480 {

/// Waits out the pause after a byte. The terminal's is a precise single-shot timer; tests
/// give their own to step through the pauses on a clock of their own.
class PaceTimer {
public:
    virtual ~PaceTimer() = default;
    /// Calls `elapsed` once, no earlier than `ms` milliseconds from now.
    virtual void Start(int ms, std::function<void()> elapsed) = 0;
    virtual void Stop() = 0;
};

/// A single-shot timer that never ends a pause early, even when the system wakes it a
/// little before time.
class QtPaceTimer final : public PaceTimer {
public:
    QtPaceTimer();
    void Start(int ms, std::function<void()> elapsed) override;
    void Stop() override { timer_.stop(); }

private:
    void Check();

    QTimer timer_;
    QElapsedTimer since_;
    qint64 dueNs_ = 0;
    std::function<void()> elapsed_;
};

/// Added to every pause the protocol asks for: a USB adapter carries the bytes in 1 ms
/// frames, which can bring two bytes up to a millisecond closer than they were written,
/// and the transmitter must still see the full pause.
inline constexpr int LineJitterMarginMs = 1;

/// The bytes for the transmitter, leaving one at a time in the order they were handed
/// over, each followed by its own pause, while the window keeps running. A byte that
/// cannot go out (the port is closed, the write failed) is dropped with everything queued
/// behind it, without a report.
class PacedSender {
public:
    /// Writes one byte; false when it could not go out.
    using Writer = std::function<bool(const QByteArray&)>;

    explicit PacedSender(Writer write, std::unique_ptr<PaceTimer> timer = nullptr);

    /// Queues `bytes`; each one is followed by `pauseAfterEachByteMs` (0: none) before the
    /// next byte of any sender goes out.
    void Send(const QByteArray& bytes, int pauseAfterEachByteMs);
    /// As `Send`, then runs `sent` once the last of these bytes has gone out and its pause
    /// has run out, or once the bytes were dropped for a closed port.
    void Send(const QByteArray& bytes, int pauseAfterEachByteMs, std::function<void()> sent);
    /// True when nothing is queued and no pause is running.
    bool Idle() const { return queue_.empty() && !pausing_; }
    /// Bytes still waiting.
    qsizetype Queued() const { return qsizetype(queue_.size()); }
    /// Forgets the waiting bytes and the running pause.
    void Clear();
    /// Drops everything queued, as a closed port does; the batches waiting to hear of it
    /// are told. For a line that now leads elsewhere: the rest of a frame must not reach
    /// another device.
    void Drop();

private:
    void Pump();
    bool WriteOne(char byte);

    struct Item {
        char byte;
        int pauseMs;
        std::function<void()> sent;  ///< on the last byte of a batch that asked for it
    };
    Writer write_;
    std::unique_ptr<PaceTimer> timer_;
    std::deque<Item> queue_;
    bool pausing_ = false;
    bool pumping_ = false;
};

}  // namespace kv480
