#pragma once

#include <QSerialPort>

#include "link/SerialLink.h"

namespace kv480 {

/// A real serial port (USB adapter, pseudo-terminal) at 19200 8N1 with 8192-byte buffers.
/// A device that goes away closes the port, which the link watchdog then notices. Received
/// bytes are emitted from the event loop, never from inside the port's read notification.
class QtSerialLink final : public SerialLink {
    Q_OBJECT
public:
    explicit QtSerialLink(QObject* parent = nullptr);

    QString PortName() const override { return portName_; }
    void SetPortName(const QString& name) override;
    void Open() override;
    void Close() override;
    bool IsOpen() const override { return port_.isOpen(); }
    void Write(const QByteArray& bytes) override;

    /// Bytes the port holds in each direction; beyond that, written bytes are dropped.
    static constexpr qint64 BufferSize = 8192;

private:
    void OnError(QSerialPort::SerialPortError error);
    QSerialPort port_;
    QString portName_ = QStringLiteral("COM1");
};

/// The reason a port could not be opened, in the operator's language.
QString SerialErrorText(QSerialPort::SerialPortError error, const QString& systemText);

}  // namespace kv480
