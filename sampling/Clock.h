#pragma once

#include <QDateTime>
#include <QString>

namespace kv480 {

/// Where "now" comes from: the system clock in the terminal, a settable one in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime Now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

/// Stamps are always "HH:mm:ss dd/MM/yyyy": 19 characters, the width the sample log keeps.
inline constexpr int StampLength = 19;

/// "dd/MM/yyyy"
QString DateText(const QDateTime& when);
/// "HH:mm:ss"
QString TimeText(const QDateTime& when);
/// "HH:mm:ss dd/MM/yyyy"
QString StampText(const QDateTime& when);
/// Writes the 19 stamp characters to `out`.
void WriteStamp(char* out, const QDateTime& when);
/// "DDMMYYYY_hhmmss", the part of file names that tells when they were made.
QString FileNameStamp(const QDateTime& when);
/// A console line: "dd/MM/yyyy - HH:mm:ss: " followed by the text.
QString ConsoleLine(const QDateTime& when, const QString& text);
/// The 23 characters a console line starts with.
inline constexpr int ConsolePrefixLength = 23;
void WriteConsolePrefix(char* out, const QDateTime& when);

}  // namespace kv480
