#include "files/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "sampling/Error.h"

namespace kv480 {

namespace {

QString NativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Qt's own texts are in English; the common causes are told in the operator's language and
// the system's text is kept for anything else.
QString WriteProblem(const QString& path, const QFileDevice& file) {
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("o caminho é uma pasta");
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return QStringLiteral("a pasta %1 não existe").arg(NativePath(folder.filePath()));
    if (!folder.isDir())
        return QStringLiteral("%1 é um arquivo, não uma pasta").arg(NativePath(folder.filePath()));
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return QStringLiteral("sem permissão de gravação");
    if (file.error() == QFileDevice::ResourceError)
        return QStringLiteral("espaço em disco insuficiente");
    return file.errorString();
}

QString ReadProblem(const QString& path, const QFileDevice& file) {
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("o caminho é uma pasta");
    if (!info.exists())
        return QStringLiteral("o arquivo não existe");
    if (!info.isReadable())
        return QStringLiteral("sem permissão de leitura");
    return file.errorString();
}

}  // namespace

QString DeviceName(const QIODevice& device) {
    if (auto* file = qobject_cast<const QFileDevice*>(&device); file && !file->fileName().isEmpty())
        return QStringLiteral("o arquivo ") + NativePath(file->fileName());
    return QStringLiteral("os dados");
}

namespace {

void OpenSaveFile(QSaveFile& file, const QString& path) {
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error(QStringLiteral("Não foi possível criar o arquivo %1: %2.")
                        .arg(NativePath(path), WriteProblem(path, file)));
    }
}

}  // namespace

void CheckCanWrite(const QString& path) {
    QSaveFile file(path);
    OpenSaveFile(file, path);
    file.cancelWriting();
}

void WriteFileSafely(const QString& path, const std::function<void(QIODevice&)>& write) {
    QSaveFile file(path);
    OpenSaveFile(file, path);
    write(file);
    if (!file.commit()) {
        throw Error(QStringLiteral("Não foi possível gravar o arquivo %1: %2.")
                        .arg(NativePath(path), WriteProblem(path, file)));
    }
}

void WriteAll(QIODevice& out, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = out.write(data, size);
        if (written <= 0) {
            const auto* file = qobject_cast<const QFileDevice*>(&out);
            const QString reason = file && file->error() == QFileDevice::ResourceError
                                       ? QStringLiteral("espaço em disco insuficiente")
                                       : out.errorString();
            throw Error(
                QStringLiteral("Não foi possível gravar %1: %2.").arg(DeviceName(out), reason));
        }
        data += written;
        size -= written;
    }
}

void OpenForReading(QFile& file) {
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Não foi possível abrir o arquivo %1: %2.")
                        .arg(NativePath(file.fileName()), ReadProblem(file.fileName(), file)));
    }
}

qint64 ReadUpTo(QIODevice& in, char* data, qint64 size) {
    qint64 total = 0;
    while (total < size) {
        const qint64 got = in.read(data + total, size - total);
        if (got < 0) {
            throw Error(QStringLiteral("Não foi possível ler %1: %2.")
                            .arg(DeviceName(in), in.errorString()));
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

}  // namespace kv480
