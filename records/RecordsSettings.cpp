/*
 * Decides where the records live, keeps that address in the settings, and writes database
 * passwords into the password file the PostgreSQL client library reads. ChosenStoreAddress falls
 * through from an explicit value to the environment variable, then the saved setting, then the
 * default path. RememberPassword rebuilds the password file with the new entry first, writing it
 * to a temporary file that is created readable by its owner only. It then renames that file over
 * the old one.
 */
#include "records/RecordsSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>

#include "files/SafeFile.h"
#include "records/RecordsError.h"

namespace kv480::records {

namespace {

// A password file field: ':' and '\' escaped with '\'.
QString Field(const QString& text) {
    // Example: "a:b\c" becomes "a\:b\\c", so a colon inside a host, database, user or password is
    // not read as a field boundary.
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char(':') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString PasswordFileError(const QString& path, const QString& reason) {
    return QStringLiteral("Não foi possível gravar a senha em %1: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

}  // namespace

// Each source is used only when it is not empty, so an empty --records value or variable falls
// through to the next source. A non-empty value that cannot be parsed throws from
// ParseStoreAddress rather than falling back.
StoreAddress ChosenStoreAddress(const Settings& settings, const QString& given) {
    if (!given.isEmpty())
        return ParseStoreAddress(given);
    const QString variable = qEnvironmentVariable(RecordsVariable);
    if (!variable.isEmpty())
        return ParseStoreAddress(variable);
    return SavedStoreAddress(settings);
}

StoreAddress SavedStoreAddress(const Settings& settings) {
    const std::optional<QString> saved = settings.ReadString(QLatin1String(RecordsSetting));
    // A missing setting, or one that is only whitespace, gives the default path.
    return ParseStoreAddress(saved && !saved->trimmed().isEmpty() ? *saved : DefaultStorePath());
}

void SaveStoreAddress(Settings& settings, const StoreAddress& address) {
    settings.WriteString(QLatin1String(RecordsSetting), address.Url());
}

QString PasswordFilePath() {
    // PGPASSFILE takes precedence on every platform. Without it, the platform's usual location is
    // used.
    const QString variable = qEnvironmentVariable("PGPASSFILE");
    if (!variable.isEmpty())
        return variable;
#ifdef Q_OS_WIN
    return QDir(qEnvironmentVariable("APPDATA")).filePath(QStringLiteral("postgresql/pgpass.conf"));
#else
    return QDir::home().filePath(QStringLiteral(".pgpass"));
#endif
}

void RememberPassword(const StoreAddress& address, const QString& password, const QString& path) {
    // A line break would split the entry across two lines of the file, so it is refused before the
    // file is read or written.
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r'))) {
        throw RecordsError(RecordsError::Invalid,
                           QStringLiteral("A senha não pode ter quebra de linha."));
    }
    // The key ends with ':', so it matches only lines for the same four fields. The key for user
    // "u" is not a prefix of a line for user "u2". Example: host h, port 5432, database d and user
    // u give "h:5432:d:u:".
    const QString key = Field(address.host) + QLatin1Char(':') + QString::number(address.port) +
                        QLatin1Char(':') + Field(address.database) + QLatin1Char(':') +
                        Field(address.user) + QLatin1Char(':');
    // The new entry goes first, ahead of every line kept from the old file.
    QByteArray text = (key + Field(password)).toUtf8() + '\n';
    if (QFileInfo::exists(path)) {
        QFile old(path);
        OpenForReading(old);
        const QByteArray bytes = old.readAll();
        if (old.error() != QFileDevice::NoError)
            throw Error(PasswordFileError(path, SystemReason(old.errorString())));
        const QByteArray prefix = key.toUtf8();
        // Lines that begin with the same key are dropped and empty lines disappear. All other
        // lines keep their order and each gets a trailing newline.
        for (const QByteArray& line : bytes.split('\n')) {
            if (!line.isEmpty() && !line.startsWith(prefix))
                text += line + '\n';
        }
    }
    // Created readable by its owner alone before the password is in it, so no other user can
    // open it at any moment; then synced and renamed over the old file.
    const QString temporary = path + QStringLiteral(".kv480-novo");
    const QByteArray name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a link
    // placed at that name. Mode 0600 is set at creation, before any byte of the password is
    // written.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(PasswordFileError(path, SystemReason(errno)));
    qint64 done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at `done` until the whole text
    // is written.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (n <= 0) {
            // A write that returns 0 makes no progress, so it is reported as a full disk instead
            // of looping forever. On any write failure the temporary file is closed and removed.
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(name.constData());
            throw Error(PasswordFileError(path, SystemReason(error)));
        }
        done += n;
    }
    // fsync puts the contents on disk before rename makes them the password file. On any failure
    // here the temporary file is removed and the old password file is left as it was.
    if (::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        throw Error(PasswordFileError(path, SystemReason(error)));
    }
}

}  // namespace kv480::records
