/*
 * Routes the single port's calls to either the real link or the simulated one, chosen by comparing
 * the stored name with the simulator's own name. Bytes from both links arrive here but are passed
 * on only from whichever link is active at that moment. Renaming closes both links, hands the name
 * to the real port unless it now names the simulator, and reopens when it was open.
 */
#include "link/PortLink.h"

#include <QRegularExpression>

namespace kv480 {

PortLink::PortLink(SerialLink& real, SerialLink& simulated, QObject* parent)
    : SerialLink(parent), real_(real), simulated_(simulated), name_(real.PortName()) {
    // Bytes of the link not in use (a late answer after a switch) are not the port's.
    for (SerialLink* link : {&real_, &simulated_}) {
        connect(link, &SerialLink::BytesReceived, this, [this, link](const QByteArray& bytes) {
            if (link == &Active())
                emit BytesReceived(bytes);
        });
    }
}

void PortLink::SetPortName(const QString& name) {
    if (name == name_)
        return;
    const bool wasOpen = IsOpen();
    Close();
    // `name_` is set before `Simulated()` is asked, since that check compares `name_`, so the new
    // name picks the link that is reopened.
    name_ = name;
    if (!Simulated())
        real_.SetPortName(name);
    if (wasOpen)
        Open();
}

void PortLink::Close() {
    real_.Close();
    simulated_.Close();
}

// A case-insensitive match gives the digit less one: "com3" gives 2, while "COM9", "COM10" or
// "/dev/ttyUSB0" give 8.
qint32 SerialPortIndex(const QString& portName) {
    static const QRegularExpression com(QStringLiteral("^COM([1-8])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(portName);
    return m.hasMatch() ? m.captured(1).toInt() - 1 : 8;
}

}  // namespace kv480
