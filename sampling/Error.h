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

}  // namespace kv480
