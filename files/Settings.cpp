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

// The file's bytes, none when it does not exist; throws `FileError` when it exists but
// cannot be read, since writing back what was read in part would lose the rest.
QByteArray ReadSettingsFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).exists())
        return {};
    OpenForReading(file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        const QString reason = SystemReason(file.errorString());
        throw FileError(QStringLiteral("Não foi possível ler o arquivo %1: %2.")
                            .arg(QDir::toNativeSeparators(path), reason),
                        path, reason);
    }
    return bytes;
}

// One line of the file as the reader and the writer both see it.
struct SettingsLine {
    enum Kind { Other, Section, Value };
    Kind kind = Other;
    QString section;  ///< the section a Section line opens, empty for [General]
    QString key;      ///< a Value line's key
    QString value;    ///< a Value line's text, unquoted
};

SettingsLine ReadSettingsLine(const QString& raw) {
    const QString line = raw.trimmed();
    SettingsLine out;
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
        return out;
    if (line.startsWith('[')) {
        const qsizetype end = line.indexOf(']');
        if (end < 0)
            return out;
        out.kind = SettingsLine::Section;
        out.section = line.mid(1, end - 1).trimmed();
        if (out.section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
            out.section.clear();
        return out;
    }
    const qsizetype eq = line.indexOf('=');
    out.key = line.left(eq).trimmed();
    if (eq < 0 || out.key.isEmpty())
        return out;
    out.kind = SettingsLine::Value;
    out.value = Unquoted(line.mid(eq + 1).trimmed());
    return out;
}

// The lines of `text`, each with its line end.
QList<QByteArrayView> LinesOf(QByteArrayView text) {
    QList<QByteArrayView> lines;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype nl = text.indexOf('\n', start);
        const qsizetype end = nl < 0 ? text.size() : nl + 1;
        lines.append(text.sliced(start, end - start));
        start = end;
    }
    return lines;
}

// The line end a line has: "\r\n", "\n" or none.
QByteArrayView LineEnd(QByteArrayView line) {
    if (line.endsWith("\r\n"))
        return line.last(2);
    return line.endsWith('\n') ? line.last(1) : QByteArrayView();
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
        const SettingsLine line = ReadSettingsLine(raw);
        if (line.kind == SettingsLine::Section)
            section = line.section;
        else if (line.kind == SettingsLine::Value)
            map.insert(section.isEmpty() ? line.key : section + '/' + line.key, line.value);
    }
    return map;
}

QByteArray SettingsTextWith(QByteArrayView text, const QString& name, const QString& value) {
    const qsizetype slash = name.lastIndexOf('/');
    const QString section = slash < 0 ? QString() : name.left(slash);
    const QString key = name.mid(slash + 1);
    const QList<QByteArrayView> lines = LinesOf(text);
    // New lines end as the file's first line does.
    const QByteArray eol = lines.isEmpty() || LineEnd(lines.front()).isEmpty()
                               ? QByteArray("\n")
                               : LineEnd(lines.front()).toByteArray();

    qsizetype keyLine = -1;                // the last line of the key, the one the reader takes
    qsizetype lastOfSection = -1;          // the section's last value or, without one, its header
    bool sectionSeen = section.isEmpty();  // [General] is there before any header
    QString current;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const SettingsLine line = ReadSettingsLine(QString::fromUtf8(lines[i]));
        if (line.kind == SettingsLine::Section) {
            current = line.section;
            if (current == section) {
                sectionSeen = true;
                lastOfSection = i;
            }
        } else if (line.kind == SettingsLine::Value && current == section) {
            lastOfSection = i;
            if (line.key == key)
                keyLine = i;
        }
    }

    const QByteArray quoted = Quoted(value).toUtf8();
    QByteArray out;
    out.reserve(text.size() + key.size() + quoted.size() + 16);
    if (keyLine < 0 && sectionSeen && lastOfSection < 0)
        out += key.toUtf8() + '=' + quoted + eol;  // [General] with no value yet
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        if (i == keyLine) {
            // The key as it was written, the new value, the line's own end; a comment after
            // the old value went with it.
            qsizetype start = line.indexOf('=') + 1;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
                ++start;
            out += line.first(start);
            out += quoted;
            out += LineEnd(line);
            continue;
        }
        out += line;
        if (i == lastOfSection && keyLine < 0) {
            if (LineEnd(line).isEmpty())
                out += eol;
            out += key.toUtf8() + '=' + quoted + eol;
        }
    }
    if (!sectionSeen) {
        if (!text.isEmpty()) {
            if (!text.endsWith('\n'))
                out += eol;
            out += eol;
        }
        out += '[' + (section.isEmpty() ? QStringLiteral("General") : section).toUtf8() + ']' +
               eol + key.toUtf8() + '=' + quoted + eol;
    }
    return out;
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
        values =
            ParseSettingsText(ReadSettingsFile(iniPath_.isEmpty() ? UserSettingsPath() : iniPath_));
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
        // Only this value's line changes: the rest may be another program's, or a person's.
        const QByteArray text = SettingsTextWith(ReadSettingsFile(path),
                                                 Group + QLatin1Char('/') + name, value.toString());
        QDir().mkpath(QFileInfo(path).absolutePath());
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
