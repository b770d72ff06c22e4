#include "files/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <optional>

namespace kv480 {

namespace {

QString NativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

std::optional<QString> NotRegularFile(mode_t mode) {
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return QStringLiteral("o caminho é uma pasta");
    if (S_ISFIFO(mode))
        return QStringLiteral("o caminho é um pipe nomeado (FIFO), não um arquivo comum");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("o caminho é um dispositivo, não um arquivo comum");
    if (S_ISSOCK(mode))
        return QStringLiteral("o caminho é um socket, não um arquivo comum");
    return QStringLiteral("o caminho não é um arquivo comum");
}

// Why `path` cannot be taken as a file, when it exists and is something else. A symbolic
// link counts as what it leads to.
std::optional<QString> NotRegularFile(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return NotRegularFile(st.st_mode);
}

// Qt's own texts are in English; the common causes are told in the operator's language and
// the system's text is kept for anything else.
QString WriteProblem(const QString& path, const QFileDevice& file) {
    if (auto kind = NotRegularFile(path))
        return *kind;
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return QStringLiteral("a pasta %1 não existe").arg(NativePath(folder.filePath()));
    if (!folder.isDir())
        return QStringLiteral("%1 é um arquivo, não uma pasta").arg(NativePath(folder.filePath()));
    // A folder on a read-only file system is not writable for anyone: said as such.
    if (::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK) != 0 &&
        errno == EROFS) {
        return SystemReason(EROFS);
    }
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return QStringLiteral("sem permissão de gravação");
    if (file.error() == QFileDevice::ResourceError)
        return SystemReason(ENOSPC);
    return SystemReason(file.errorString());
}

[[noreturn]] void ThrowCannotCreate(const QString& path, const QString& reason) {
    throw FileError(
        QStringLiteral("Não foi possível criar o arquivo %1: %2.").arg(NativePath(path), reason),
        path, reason);
}

[[noreturn]] void ThrowCannotWrite(const QString& path, const QString& reason) {
    throw FileError(
        QStringLiteral("Não foi possível gravar o arquivo %1: %2.").arg(NativePath(path), reason),
        path, reason);
}

[[noreturn]] void ThrowCannotRead(const QString& path, const QString& reason) {
    throw FileError(
        QStringLiteral("Não foi possível abrir o arquivo %1: %2.").arg(NativePath(path), reason),
        path, reason);
}

QString WriteFailure(const QFileDevice& file) {
    if (file.error() == QFileDevice::ResourceError)
        return SystemReason(ENOSPC);
    return SystemReason(file.errorString());
}

// A short write is no error to a file device, and a writer that does not check the count
// (the PDF writer stops at one and tells no one) would have a cut file committed as whole.
// The rest is written again here, so that a full disk fails the write with its reason.
class WholeWriteFile : public QSaveFile {
public:
    using QSaveFile::QSaveFile;
    bool WriteFailed() const { return failed_; }

protected:
    qint64 writeData(const char* data, qint64 len) override {
        qint64 done = 0;
        while (done < len) {
            const qint64 n = QSaveFile::writeData(data + done, len - done);
            if (n <= 0) {
                failed_ = true;
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    bool failed_ = false;
};

void OpenSaveFile(QSaveFile& file, const QString& path) {
    // Saving through a temporary file would put a regular file in place of a pipe or a
    // device (even a system one, run as root); writing into them is no save either.
    if (auto kind = NotRegularFile(path))
        ThrowCannotCreate(path, *kind);
    if (!file.open(QIODevice::WriteOnly))
        ThrowCannotCreate(path, WriteProblem(path, file));
}

}  // namespace

void SyncFolderOf(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    SyncFolder(QFileInfo(target.isEmpty() ? path : target).absolutePath());
}

void SyncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QString DeviceName(const QIODevice& device) {
    if (auto* file = qobject_cast<const QFileDevice*>(&device); file && !file->fileName().isEmpty())
        return QStringLiteral("o arquivo ") + NativePath(file->fileName());
    return QStringLiteral("os dados");
}

void CheckCanWrite(const QString& path) {
    QSaveFile file(path);
    OpenSaveFile(file, path);
    file.cancelWriting();
}

void WriteFileSafely(const QString& path, const std::function<void(QIODevice&)>& write) {
    WholeWriteFile file(path);
    OpenSaveFile(file, path);
    try {
        write(file);
    } catch (const Error&) {
        // A writer that stumbled over the file (an image writer says "Unknown error") is told
        // by the file's own reason.
        if (file.error() != QFileDevice::NoError || file.WriteFailed())
            ThrowCannotWrite(path, WriteFailure(file));
        throw;
    }
    // A writer that went on, or ended quietly, after a write failed.
    if (file.error() != QFileDevice::NoError || file.WriteFailed())
        ThrowCannotWrite(path, WriteFailure(file));
    // Bytes still buffered are written by commit, which does not report their failure: a
    // full disk would replace the earlier file with a short one. They are written here and
    // checked, then synced to the disk, and only then does the file take the name.
    if (!file.flush())
        ThrowCannotWrite(path, WriteFailure(file));
    if (::fsync(file.handle()) != 0)
        ThrowCannotWrite(path, SystemReason(errno));
    if (!file.commit())
        ThrowCannotWrite(path, WriteFailure(file));
    SyncFolderOf(path);
}

void WriteAll(QIODevice& out, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = out.write(data, size);
        if (written <= 0) {
            const auto* file = qobject_cast<const QFileDevice*>(&out);
            const QString reason = file ? WriteFailure(*file) : out.errorString();
            throw Error(
                QStringLiteral("Não foi possível gravar %1: %2.").arg(DeviceName(out), reason));
        }
        data += written;
        size -= written;
    }
}

void OpenForReading(QFile& file) {
    const QString path = file.fileName();
    if (auto kind = NotRegularFile(path))
        ThrowCannotRead(path, *kind);
    // Opened without waiting, so that a pipe put there since the check cannot hold the
    // window; what was opened is checked once more.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            ThrowCannotRead(path, QStringLiteral("o arquivo não existe"));
        if (error == EACCES)
            ThrowCannotRead(path, QStringLiteral("sem permissão de leitura"));
        ThrowCannotRead(path, SystemReason(error));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        ThrowCannotRead(path, SystemReason(error));
    }
    if (auto kind = NotRegularFile(st.st_mode)) {
        ::close(fd);
        ThrowCannotRead(path, *kind);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ThrowCannotRead(path, SystemReason(file.errorString()));
    }
}

qint64 ReadUpTo(QIODevice& in, char* data, qint64 size) {
    qint64 total = 0;
    while (total < size) {
        const qint64 got = in.read(data + total, size - total);
        if (got < 0) {
            throw Error(QStringLiteral("Não foi possível ler %1: %2.")
                            .arg(DeviceName(in), SystemReason(in.errorString())));
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

}  // namespace kv480
