#include "tools/Ctl.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "files/SafeFile.h"
#include "sampling/Error.h"

namespace kv480::ctl {

namespace {

// The system's error number when the line could not be written, 0 when it was.
int Print(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream) !=
            std::size_t(bytes.size()) ||
        std::fflush(stream) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

QString JsonText(const QJsonValue& value) {
    if (value.isDouble() && !std::isfinite(value.toDouble()))
        return QStringLiteral("null");
    // The document writer escapes and formats; an array of one value is the shortest way in.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

void PrintOut(const QString& line) {
    if (const int error = Print(stdout, line)) {
        throw Failure{ExitFailed,
                      QStringLiteral("Erro: Não foi possível escrever na saída padrão: %1.")
                          .arg(SystemReason(error))};
    }
}

void PrintErr(const QString& line) {
    // Nowhere is left to tell that this failed.
    Print(stderr, line);
}

JsonLine& JsonLine::Add(const QString& key, const QJsonValue& value) {
    members_.append(JsonText(key) + QLatin1Char(':') + JsonText(value));
    return *this;
}

QString JsonLine::Text() const {
    return QLatin1Char('{') + members_.join(QLatin1Char(',')) + QLatin1Char('}');
}

QByteArray ReadInputFile(const QString& path) {
    QFile file(path);
    try {
        OpenForReading(file);
        return file.readAll();
    } catch (const Error& e) {
        throw Failure{ExitBadFile, QStringLiteral("Erro: ") + e.Message()};
    }
}

QJsonValue OrNull(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace kv480::ctl
