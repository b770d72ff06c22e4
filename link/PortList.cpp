/*
 * Lists the serial ports the system reports, each as its system location and description.
 */
#include "link/PortList.h"

#include <QSerialPortInfo>

namespace kv480 {

QList<PortInfo> AvailablePorts() {
    QList<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.append({info.systemLocation(), info.description()});
    }
    return ports;
}

}  // namespace kv480
