#include "tools/Ctl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstdio>

namespace kv480::ctl {

namespace {

void Print(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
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
    Print(stdout, line);
}

void PrintErr(const QString& line) {
    Print(stderr, line);
}

JsonLine& JsonLine::Add(const QString& key, const QJsonValue& value) {
    members_.append(JsonText(key) + QLatin1Char(':') + JsonText(value));
    return *this;
}

QString JsonLine::Text() const {
    return QLatin1Char('{') + members_.join(QLatin1Char(',')) + QLatin1Char('}');
}

QJsonValue OrNull(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace kv480::ctl
