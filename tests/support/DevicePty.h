#pragma once

#include <QByteArray>
#include <QString>

namespace kv480::test {

/// A pseudo-terminal whose device end the test holds: it reads what a program writes to the
/// port and writes what a transmitter would send, byte for byte, whenever it likes. The
/// event loop keeps running while it waits, so a window on the same thread keeps working.
class DevicePty {
public:
    DevicePty();
    ~DevicePty();
    DevicePty(const DevicePty&) = delete;
    DevicePty& operator=(const DevicePty&) = delete;

    /// The port to open; empty when no pseudo-terminal could be made.
    QString path;

    /// Waits until `count` bytes have come from the program, or `timeoutMs` has passed; returns
    /// what came.
    QByteArray Read(qsizetype count, int timeoutMs = 3000);
    /// Writes every byte, waiting while the line is full; false when not all left in time.
    bool Write(const QByteArray& bytes, int timeoutMs = 5000);
    /// Pulls the plug: the device end goes away and the port sees the line hang up.
    void Pull();

private:
    int master_ = -1;
};

}  // namespace kv480::test
