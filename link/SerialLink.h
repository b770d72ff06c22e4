#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "sampling/Error.h"

namespace kv480 {

/// A port the system would not open for the user's permissions; its message says how to get
/// access.
class PortAccessDenied : public Error {
public:
    using Error::Error;
};

/// The serial line to the transmitter as the terminal sees it: a port chosen by name,
/// opened at 19200 8N1, bytes written and bytes received. Implementations: a real serial
/// port, the built-in simulated transmitter, and scripted links in tests.
class SerialLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The chosen port's system name ("/dev/ttyUSB0", "COM3", the simulator's name).
    virtual QString PortName() const = 0;
    /// Switches ports; an open port is closed, switched and opened again (which may throw).
    virtual void SetPortName(const QString& name) = 0;

    /// Opens the port. Throws `Error` naming the port and the reason when it cannot.
    virtual void Open() = 0;
    /// Closes the port; nothing happens when it is closed already.
    virtual void Close() = 0;
    /// True while the port is open; turns false by itself when the device is lost.
    virtual bool IsOpen() const = 0;
    /// Writes at once; on a closed port nothing is sent and nothing is reported.
    virtual void Write(const QByteArray& bytes) = 0;

signals:
    /// A batch of bytes as the operating system delivered it.
    void BytesReceived(const QByteArray& bytes);
};

}  // namespace kv480
