#pragma once

#include <QList>

#include "link/PortList.h"
#include "link/SerialLink.h"

namespace kv480 {

/// What the port choice works on: the ports the system lists, the serial link whose port a
/// pick sets at once, and the stored choice. The main window provides it to "Comunicação".
class PortChoice {
public:
    virtual ~PortChoice() = default;

    /// The serial ports present on the system.
    virtual QList<PortInfo> SystemPorts() const = 0;
    /// The link to the transmitter; a pick sets its port.
    virtual SerialLink& Serial() = 0;
    /// Puts the link on the stored choice. Throws `Error` on an unreadable value.
    virtual void RestoreSerialPort() = 0;
    /// Stores the link's current port as the choice.
    virtual void StoreSerialPort() = 0;
};

}  // namespace kv480
