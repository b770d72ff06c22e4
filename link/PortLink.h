#pragma once

#include "link/SerialLink.h"

namespace kv480 {

/// The main window's one serial port: the real port, or the simulated transmitter when the
/// chosen name is the simulator's own. Switching while open closes the old link and opens
/// the new one.
class PortLink final : public SerialLink {
    Q_OBJECT
public:
    PortLink(SerialLink& real, SerialLink& simulated, QObject* parent = nullptr);

    QString PortName() const override { return name_; }
    void SetPortName(const QString& name) override;
    void Open() override { Active().Open(); }
    void Close() override;
    bool IsOpen() const override { return Active().IsOpen(); }
    void Write(const QByteArray& bytes) override { Active().Write(bytes); }

    bool Simulated() const { return name_ == simulated_.PortName(); }

private:
    SerialLink& Active() const { return Simulated() ? simulated_ : real_; }

    SerialLink& real_;
    SerialLink& simulated_;
    QString name_;
};

/// `SerialPortIndex`, the stored "SP": 0 to 7 for COM1 to COM8, 8 for any other port.
qint32 SerialPortIndex(const QString& portName);

}  // namespace kv480
