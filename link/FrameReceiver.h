#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <deque>

#include "link/FrameAssembler.h"

namespace kv480 {

/// Turns the reads of the serial line into notifications, one frame each, on the window
/// thread. Pending bytes are handed over once the line has been quiet for the quiet time.
/// Notifications leave one at a time in arrival order: one that comes up while another is
/// being handled (a message box runs its own event loop) waits until that one is done.
class FrameReceiver : public QObject {
    Q_OBJECT
public:
    explicit FrameReceiver(int quietMs = FrameAssembler::QuietMs, QObject* parent = nullptr);

    /// The bytes of one read.
    void Take(const QByteArray& bytes);
    /// Hands over what is pending now, as the quiet timer does.
    void Flush();

    bool HasPending() const { return assembler_.HasPending(); }
    /// A notification is being handled (a box it raised may be waiting for the operator).
    bool Delivering() const { return delivering_; }
    const QTimer& QuietTimer() const { return quiet_; }

signals:
    /// One batch for the receive processing.
    void Notification(const QByteArray& batch);

private:
    void Deliver(QList<QByteArray> batches);

    FrameAssembler assembler_;
    QTimer quiet_;
    std::deque<QByteArray> queue_;
    bool delivering_ = false;
};

}  // namespace kv480
