#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>

namespace kv480 {

/// The settings file's text as "section/key" (bare "key" in [General]) to text. Quoted values
/// lose their quotes and escapes, an unquoted ';' starts a comment, and a leading "@@" stands
/// for "@". Nothing is decoded further: a typed value ("@Variant(...)") stays text, since
/// decoding one from a damaged file could ask for gigabytes and end the program.
QMap<QString, QVariant> ParseSettingsText(QByteArrayView text);
/// `text` with `name` ("section/key", bare "key" in [General]) set to `value`, as
/// `ParseSettingsText` reads it back. Only the line the reader takes for that key changes
/// (the last one); a missing key is added after its section's last value, a missing section
/// at the end. Every other byte stays as it was: comments, typed values ("@Variant(...)"),
/// other programs' keys and sections, line ends, bytes that are no UTF-8.
QByteArray SettingsTextWith(QByteArrayView text, const QString& name, const QString& value);

/// The five small values kept between runs ("LW", "LC", "BC", "SK", "SP", and the port's
/// system name), under organisation "Norvale", application "KV-480 Terminal", group "Folders":
/// the registry on Windows, elsewhere the file "Norvale/KV-480 Terminal.conf" in the user's
/// configuration folder, read by `ParseSettingsText` and written by `SettingsTextWith`.
class Settings {
public:
    /// An empty path uses the user's own settings store; tests give a file instead.
    explicit Settings(QString iniPath = {});

    bool Contains(const QString& name) const;
    /// Throws `Error` when the value exists but is not a 32-bit integer.
    std::optional<qint32> ReadInteger(const QString& name) const;
    std::optional<QString> ReadString(const QString& name) const;
    /// Throw `Error` when the store cannot be written; the file keeps what it held then.
    void WriteInteger(const QString& name, qint32 value);
    void WriteString(const QString& name, const QString& value);

private:
    std::optional<QVariant> Value(const QString& name) const;
    void Write(const QString& name, const QVariant& value);
    QString iniPath_;
};

}  // namespace kv480
