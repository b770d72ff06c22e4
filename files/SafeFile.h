#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <functional>

#include "files/Progress.h"

namespace kv480 {

/// Writes `path` through a temporary file that replaces it only after `write` has returned
/// and every byte has reached the file: on any failure or exception the previous file stays
/// as it was and no partial file is left. Throws `Error` with the reason in Portuguese.
void WriteFileSafely(const QString& path, const std::function<void(QIODevice&)>& write);

/// Throws the `Error` that `WriteFileSafely` would throw for a file it cannot create at
/// `path`; changes nothing.
void CheckCanWrite(const QString& path);

/// Writes all `size` bytes or throws `Error` naming the file.
void WriteAll(QIODevice& out, const char* data, qint64 size);

/// Opens `file` for reading or throws `Error` saying why it cannot be read.
void OpenForReading(QFile& file);

/// Reads up to `size` bytes, fewer only at the end of the data; throws `Error` when the
/// device fails.
qint64 ReadUpTo(QIODevice& in, char* data, qint64 size);

/// "o arquivo X" or "os dados" for messages about a device.
QString DeviceName(const QIODevice& device);

}  // namespace kv480
