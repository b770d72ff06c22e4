#pragma once

#include <QList>
#include <QString>

namespace kv480 {

struct PortInfo {
    QString name;         ///< what the serial layer opens ("/dev/ttyUSB0", "COM3")
    QString description;  ///< what the system says of it
};

/// The serial ports present on the system.
QList<PortInfo> AvailablePorts();

}  // namespace kv480
