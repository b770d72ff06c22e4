#pragma once

#include <QString>
#include <stdexcept>

namespace kv480 {

/// An error meant for the operator: the guards at the edge show its message after "Erro: ".
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

/// The text a guard shows for any exception: our own message, or what() read as UTF-8.
inline QString ErrorMessage(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

/// The common causes of a failed system call (missing, permission, busy, full disk, name
/// too long and a few more) in the operator's language; the system's own text otherwise.
QString SystemReason(int errorNumber);
/// The same for the text Qt gives for a failed system call (`errorString()`).
QString SystemReason(const QString& systemText);

}  // namespace kv480
