#include "files/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "files/SafeFile.h"
#include "sampling/Error.h"

#ifdef Q_OS_WIN
#include <QSettings>
#include <memory>
#endif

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

const QString Group = QStringLiteral("Folders");

QString UserSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Norvale/KV-480 Terminal.conf");
}

// The file's values; throws `FileError` when it exists but cannot be read.
QMap<QString, QVariant> ReadSettingsFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).exists())
        return {};
    OpenForReading(file);
    return ParseSettingsText(file.readAll());
}

#ifdef Q_OS_WIN
std::unique_ptr<QSettings> Registry() {
    auto s =
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                    QStringLiteral("Norvale"), QStringLiteral("KV-480 Terminal"));
    s->beginGroup(Group);
    return s;
}
#endif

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

std::optional<QVariant> Settings::Value(const QString& name) const {
#ifdef Q_OS_WIN
    if (iniPath_.isEmpty()) {
        auto s = Registry();
        return s->contains(name) ? std::optional(s->value(name)) : std::nullopt;
    }
#endif
    // A file that cannot be read (or a pipe in its place, which would hold the start) holds
    // no values, as a registry key that cannot be opened.
    QMap<QString, QVariant> values;
    try {
        values = ReadSettingsFile(iniPath_.isEmpty() ? UserSettingsPath() : iniPath_);
    } catch (const Error&) {
        return std::nullopt;
    }
    const auto it = values.constFind(Group + QLatin1Char('/') + name);
    return it == values.constEnd() ? std::nullopt : std::optional(*it);
}

void Settings::Write(const QString& name, const QVariant& value) {
#ifdef Q_OS_WIN
    if (iniPath_.isEmpty()) {
        auto s = Registry();
        s->setValue(name, value);
        s->sync();
        if (s->status() != QSettings::NoError) {
            throw Error(QStringLiteral("Não foi possível gravar %1 nas configurações.").arg(name));
        }
        return;
    }
#endif
    const QString path = iniPath_.isEmpty() ? UserSettingsPath() : iniPath_;
    try {
        // The other values in the file, this program's or not, are kept.
        QMap<QString, QVariant> values = ReadSettingsFile(path);
        values.insert(Group + QLatin1Char('/') + name, value.toString());
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray text = SettingsText(values);
        WriteFileSafely(path,
                        [&](QIODevice& out) { WriteAll(out, text.constData(), text.size()); });
    } catch (const FileError& e) {
        throw Error(QStringLiteral("Não foi possível gravar %1 nas configurações (%2): %3.")
                        .arg(name, QDir::toNativeSeparators(path), e.Reason()));
    }
}

bool Settings::Contains(const QString& name) const {
    return Value(name).has_value();
}

std::optional<qint32> Settings::ReadInteger(const QString& name) const {
    const std::optional<QVariant> v = Value(name);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const qlonglong n = v->toString().trimmed().toLongLong(&ok);
    if (!ok || n < INT32_MIN || n > UINT32_MAX) {
        throw Error(
            QStringLiteral("'%1' não é um valor inteiro válido para %2.").arg(v->toString(), name));
    }
    return qint32(quint32(n));  // a stored DWORD above 2^31 reads back as its 32-bit pattern
}

std::optional<QString> Settings::ReadString(const QString& name) const {
    const std::optional<QVariant> v = Value(name);
    return v ? std::optional(v->toString()) : std::nullopt;
}

void Settings::WriteInteger(const QString& name, qint32 value) {
    Write(name, value);
}

void Settings::WriteString(const QString& name, const QString& value) {
    Write(name, value);
}

}  // namespace kv480
