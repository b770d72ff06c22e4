#include "files/Settings.h"

#include <QSettings>

#include "sampling/Error.h"

namespace kv480 {

Settings::Settings(QString iniPath) : iniPath_(std::move(iniPath)) {}

std::unique_ptr<QSettings> Settings::Open() const {
    std::unique_ptr<QSettings> s;
    if (iniPath_.isEmpty()) {
        s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                        QStringLiteral("Norvale"),
                                        QStringLiteral("KV-480 Terminal"));
    } else {
        s = std::make_unique<QSettings>(iniPath_, QSettings::IniFormat);
    }
    s->beginGroup(QStringLiteral("Folders"));
    return s;
}

bool Settings::Contains(const QString& name) const {
    return Open()->contains(name);
}

std::optional<qint32> Settings::ReadInteger(const QString& name) const {
    auto s = Open();
    if (!s->contains(name))
        return std::nullopt;
    const QVariant v = s->value(name);
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (!ok || n < INT32_MIN || n > UINT32_MAX) {
        throw Error(
            QStringLiteral("'%1' não é um valor inteiro válido para %2.").arg(v.toString(), name));
    }
    return qint32(quint32(n));  // a stored DWORD above 2^31 reads back as its 32-bit pattern
}

std::optional<QString> Settings::ReadString(const QString& name) const {
    auto s = Open();
    if (!s->contains(name))
        return std::nullopt;
    return s->value(name).toString();
}

void Settings::Commit(QSettings& s, const QString& name) {
    s.sync();
    if (s.status() != QSettings::NoError) {
        throw Error(QStringLiteral("Não foi possível gravar %1 nas configurações (%2).")
                        .arg(name, s.fileName()));
    }
}

void Settings::WriteInteger(const QString& name, qint32 value) {
    auto s = Open();
    s->setValue(name, value);
    Commit(*s, name);
}

void Settings::WriteString(const QString& name, const QString& value) {
    auto s = Open();
    s->setValue(name, value);
    Commit(*s, name);
}

}  // namespace kv480
