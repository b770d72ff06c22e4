#pragma once

#include <QString>
#include <memory>
#include <optional>

class QSettings;

namespace kv480 {

/// The five small values kept between runs ("LW", "LC", "BC", "SK", "SP", and the port's
/// system name), under organisation "Norvale", application "KV-480 Terminal", group "Folders".
class Settings {
public:
    /// An empty path uses the user's own settings store; tests give an INI file instead.
    explicit Settings(QString iniPath = {});

    bool Contains(const QString& name) const;
    /// Throws `Error` when the value exists but is not a 32-bit integer.
    std::optional<qint32> ReadInteger(const QString& name) const;
    std::optional<QString> ReadString(const QString& name) const;
    /// Throw `Error` when the store cannot be written.
    void WriteInteger(const QString& name, qint32 value);
    void WriteString(const QString& name, const QString& value);

    const QString& IniPath() const { return iniPath_; }

private:
    std::unique_ptr<QSettings> Open() const;
    void Commit(QSettings& s, const QString& name);
    QString iniPath_;
};

}  // namespace kv480
