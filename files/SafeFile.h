#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <functional>

#include "files/Progress.h"
#include "sampling/Error.h"

namespace kv480 {

/// A file that cannot be created, written or read. The message names the file and says why;
/// the path and the reason alone are kept for callers that tell it their own way.
class FileError : public Error {
public:
    FileError(const QString& message, QString path, QString reason)
        : Error(message), path_(std::move(path)), reason_(std::move(reason)) {}
    const QString& Path() const { return path_; }
    const QString& Reason() const { return reason_; }

private:
    QString path_;
    QString reason_;
};

/// Writes `path` through a temporary file that replaces it only after `write` has returned
/// and every byte has reached the disk: on any failure or exception the previous file stays
/// as it was and no partial file is left. A path that exists but is no regular file (a
/// pipe, a device, a socket) is refused before anything is opened; a symbolic link is
/// followed, its target replaced and the link kept. Throws `FileError` with the reason in
/// Portuguese, or what `write` threw.
void WriteFileSafely(const QString& path, const std::function<void(QIODevice&)>& write);

/// Throws the `FileError` that `WriteFileSafely` would throw for a file it cannot create at
/// `path`; changes nothing.
void CheckCanWrite(const QString& path);

/// Writes all `size` bytes or throws `Error` naming the file.
void WriteAll(QIODevice& out, const char* data, qint64 size);

/// Opens `file` for reading or throws `FileError` saying why it cannot be read. Only a
/// regular file is opened: a pipe or a device would block or never end.
void OpenForReading(QFile& file);

/// Reads up to `size` bytes, fewer only at the end of the data; throws `Error` when the
/// device fails.
qint64 ReadUpTo(QIODevice& in, char* data, qint64 size);

/// "o arquivo X" or "os dados" for messages about a device.
QString DeviceName(const QIODevice& device);

/// Makes the name of the file at `path` durable: the entry in its folder (the folder of the
/// link's target when `path` is a symbolic link) reaches the disk. A failure is not told:
/// the file itself is whole either way.
void SyncFolderOf(const QString& path);
/// Makes the entries of `folder` durable: names made or removed in it reach the disk.
void SyncFolder(const QString& folder);

}  // namespace kv480
