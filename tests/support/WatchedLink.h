#pragma once

#include <QByteArray>
#include <QList>
#include <chrono>

#include "link/QtSerialLink.h"
#include "link/SerialLink.h"

namespace kv480::test {

/// Now on the system's monotonic clock, the one kv480-sim states its record against.
inline double MonotonicMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The real serial port, keeping every write made while it was open: the bytes in order, and
/// when each write began and ended on the monotonic clock.
class WatchedLink final : public SerialLink {
public:
    struct Sent {
        double begun;
        double ended;
        QByteArray bytes;
    };

    WatchedLink() { connect(&port_, &SerialLink::BytesReceived, this, &SerialLink::BytesReceived); }
    QString PortName() const override { return port_.PortName(); }
    void SetPortName(const QString& name) override { port_.SetPortName(name); }
    void Open() override { port_.Open(); }
    void Close() override { port_.Close(); }
    bool IsOpen() const override { return port_.IsOpen(); }
    void Write(const QByteArray& bytes) override {
        const double begun = MonotonicMs();
        const bool open = port_.IsOpen();
        port_.Write(bytes);
        if (open) {
            written += bytes;
            writes.append({begun, MonotonicMs(), bytes});
        }
    }

    QByteArray written;
    QList<Sent> writes;

private:
    QtSerialLink port_;
};

}  // namespace kv480::test
