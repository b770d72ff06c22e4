#pragma once

// Header only: it needs Qt's image classes, which the programs that draw the chart link and
// the core library does not.

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "files/SafeFile.h"

namespace kv480 {

/// Saves `image` at `path` in `format` ("bmp", "png") through `WriteFileSafely`. The image is
/// encoded in memory first, so the file gets whole bytes and a failure to write them is the
/// file's own (the image libraries would tell a full disk in English on standard error).
inline void SaveImageSafely(const QString& path, const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (image.isNull() || !writer.write(image)) {
        throw Error(QStringLiteral("Não foi possível gravar a imagem do gráfico: %1.")
                        .arg(image.isNull() ? QStringLiteral("o gráfico não tem tamanho")
                                            : SystemReason(writer.errorString())));
    }
    WriteFileSafely(path, [&](QIODevice& out) { WriteAll(out, bytes.constData(), bytes.size()); });
}

}  // namespace kv480
