#include "link/QtSerialLink.h"

#include <QCoreApplication>
#include <cerrno>

#include "sampling/Error.h"

namespace kv480 {

namespace {

bool AccessDenied(QSerialPort::SerialPortError error, const QString& systemText) {
    const QString text = systemText.trimmed();
    return error == QSerialPort::PermissionError &&
           (text == qt_error_string(EACCES) || text == qt_error_string(EPERM));
}

}  // namespace

QString SerialErrorText(QSerialPort::SerialPortError error, const QString& systemText) {
    // Qt's kinds are broad (a port held by another program is a permission error too); the
    // system's reason tells them apart.
    const QString text = systemText.trimmed();
    const bool denied = AccessDenied(error, systemText);
    const bool busy = text == qt_error_string(EBUSY) ||
                      text == QCoreApplication::translate(
                                  "QSerialPort", "Permission error while locking the device");
    QString reason;
    switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return QStringLiteral("a porta não existe");
        case QSerialPort::PermissionError:
            if (denied) {
#ifdef Q_OS_LINUX
                return QStringLiteral(
                    "sem permissão para usar a porta; no Linux, o acesso às portas seriais vem "
                    "do grupo dialout: inclua o usuário nele (sudo usermod -a -G dialout "
                    "USUÁRIO) e entre de novo na sessão");
#else
                return QStringLiteral("sem permissão para usar a porta");
#endif
            }
            if (busy)
                return QStringLiteral("a porta está em uso por outro programa");
            reason = QStringLiteral("acesso negado ou porta em uso por outro programa");
            break;
        case QSerialPort::OpenError:
            return QStringLiteral("a porta já está aberta");
        case QSerialPort::UnsupportedOperationError:
            reason = QStringLiteral("configuração não suportada pela porta");
            break;
        case QSerialPort::ResourceError:
            reason = QStringLiteral("o dispositivo foi removido ou deixou de responder");
            break;
        default:
            reason = QStringLiteral("falha na porta serial");
            break;
    }
    if (!text.isEmpty())
        reason += QStringLiteral(" (") + SystemReason(text) + QLatin1Char(')');
    return reason;
}

QtSerialLink::QtSerialLink(QObject* parent) : SerialLink(parent) {
    port_.setReadBufferSize(BufferSize);
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        const QByteArray bytes = port_.readAll();
        if (bytes.isEmpty())
            return;
        // Handed on from the event loop, after this notification has returned. The processing
        // may open a message box; inside the notification the port would neither notify again
        // nor be read, its buffer would fill and its reading would stay off for good: no more
        // frames, and no error when the device goes away.
        QMetaObject::invokeMethod(
            this, [this, bytes] { emit BytesReceived(bytes); }, Qt::QueuedConnection);
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLink::OnError);
}

void QtSerialLink::SetPortName(const QString& name) {
    if (name == portName_)
        return;
    const bool wasOpen = IsOpen();
    Close();
    portName_ = name;
    if (wasOpen)
        Open();
}

void QtSerialLink::Open() {
    if (IsOpen())
        return;
    port_.setPortName(portName_);
    port_.setBaudRate(QSerialPort::Baud19200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        const QString reason = SerialErrorText(port_.error(), port_.errorString());
        const bool denied = AccessDenied(port_.error(), port_.errorString());
        port_.clearError();
        const QString message =
            QStringLiteral("Não foi possível abrir a porta %1: %2.").arg(portName_, reason);
        if (denied)
            throw PortAccessDenied(message);
        throw Error(message);
    }
}

void QtSerialLink::Close() {
    if (port_.isOpen())
        port_.close();
    port_.clearError();
}

void QtSerialLink::Write(const QByteArray& bytes) {
    if (!port_.isOpen())
        return;
    // Like a full output buffer: what does not fit is lost, without a report.
    const qint64 room = BufferSize - port_.bytesToWrite();
    if (room <= 0)
        return;
    port_.write(bytes.left(qsizetype(room)));
    // Out to the system now, not when the event loop next gets round to it: the pause after
    // a paced byte must start when the byte has left.
    port_.flush();
}

void QtSerialLink::OnError(QSerialPort::SerialPortError error) {
    // A device that vanished cannot come back on this handle: a pulled adapter reports a
    // resource error, a closed pseudo-terminal an end of file (a read error). Closing the
    // port lets the watchdog report the lost link.
    switch (error) {
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
            if (port_.isOpen())
                port_.close();
            break;
        default:
            break;
    }
}

}  // namespace kv480
