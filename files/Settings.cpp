#include "files/Settings.h"

#include <QIODevice>
#include <QSettings>
#include <algorithm>

#include "sampling/Error.h"

namespace kv480 {

namespace {

QString Unquoted(const QString& value) {
    QString out;
    if (value.startsWith('"')) {
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value[i];
            if (c == '"')
                break;
            if (c != '\\' || i + 1 == value.size()) {
                out += c;
                continue;
            }
            const QChar e = value[++i];
            out += e == 'n' ? QChar('\n') : e == 't' ? QChar('\t') : e == 'r' ? QChar('\r') : e;
        }
    } else {
        out = value.left(value.indexOf(';')).trimmed();
    }
    return out.startsWith(QLatin1String("@@")) ? out.mid(1) : out;
}

QString Quoted(const QString& value) {
    static const QString special = QStringLiteral(";,\"\\=#\n\r\t");
    const bool plain =
        value == value.trimmed() && !value.startsWith('@') &&
        std::none_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); });
    if (plain)
        return value;
    QString out = QStringLiteral("\"");
    if (value.startsWith('@'))
        out += '@';
    for (QChar c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c == '\n'   ? QStringLiteral("\\n")
               : c == '\r' ? QStringLiteral("\\r")
               : c == '\t' ? QStringLiteral("\\t")
                           : QString(c);
    }
    return out + '"';
}

bool ReadSettingsFile(QIODevice& device, QSettings::SettingsMap& map) {
    map = ParseSettingsText(device.readAll());
    return true;
}

bool WriteSettingsFile(QIODevice& device, const QSettings::SettingsMap& map) {
    const QByteArray text = SettingsText(map);
    return device.write(text) == text.size();
}

// The settings file, read and written by the functions above and never by Qt's own INI
// reader, which decodes typed values.
QSettings::Format SettingsFileFormat() {
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("conf"), ReadSettingsFile, WriteSettingsFile, Qt::CaseSensitive);
    return format;
}

}  // namespace

QMap<QString, QVariant> ParseSettingsText(QByteArrayView text) {
    QMap<QString, QVariant> map;
    QString section;
    for (const QString& raw : QString::fromUtf8(text).split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const qsizetype end = line.indexOf(']');
            if (end < 0)
                continue;
            section = line.mid(1, end - 1).trimmed();
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        const QString key = line.left(eq).trimmed();
        if (eq < 0 || key.isEmpty())
            continue;
        map.insert(section.isEmpty() ? key : section + '/' + key,
                   Unquoted(line.mid(eq + 1).trimmed()));
    }
    return map;
}

QByteArray SettingsText(const QMap<QString, QVariant>& values) {
    // Keys of one section stay together, [General] first.
    QMap<QString, QString> sections;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const qsizetype slash = it.key().lastIndexOf('/');
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        sections[section] += it.key().mid(slash + 1) + '=' + Quoted(it.value().toString()) + '\n';
    }
    QString out;
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        if (!out.isEmpty())
            out += '\n';
        out +=
            '[' + (it.key().isEmpty() ? QStringLiteral("General") : it.key()) + "]\n" + it.value();
    }
    return out.toUtf8();
}

Settings::Settings(QString iniPath) : iniPath_(std::move(iniPath)) {}

std::unique_ptr<QSettings> Settings::Open() const {
    std::unique_ptr<QSettings> s;
    if (iniPath_.isEmpty()) {
#ifdef Q_OS_WIN
        const QSettings::Format format = QSettings::NativeFormat;
#else
        const QSettings::Format format = SettingsFileFormat();
#endif
        s = std::make_unique<QSettings>(format, QSettings::UserScope, QStringLiteral("Norvale"),
                                        QStringLiteral("KV-480 Terminal"));
    } else {
        s = std::make_unique<QSettings>(iniPath_, SettingsFileFormat());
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
