/*
 * Formats dates and times as fixed-width digit runs written straight into caller buffers, then
 * wraps them as QStrings. Two and Four write the low two or four decimal digits of an int.
 * WriteDate and WriteTime build "dd/MM/yyyy" and "HH:mm:ss" from them, and the public functions
 * place those pieces and their separators at fixed offsets. The Write* functions write no
 * terminating null, so each buffer must hold exactly the stated length.
 */
#include "sampling/Clock.h"

namespace kv480 {

namespace {

// Writes exactly two characters; a value above 99 keeps only its last two digits, so 123 gives
// "23".
inline void Two(char* out, int v) {
    out[0] = char('0' + (v / 10) % 10);
    out[1] = char('0' + v % 10);
}

// A year above 9999 keeps only its last four digits, so 12345 gives "2345".
inline void Four(char* out, int v) {
    out[0] = char('0' + (v / 1000) % 10);
    out[1] = char('0' + (v / 100) % 10);
    out[2] = char('0' + (v / 10) % 10);
    out[3] = char('0' + v % 10);
}

void WriteDate(char* out, const QDate& date) {
    // One conversion from the day number instead of one for each of the three parts.
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    Two(out, d);
    out[2] = '/';
    Two(out + 3, m);
    out[5] = '/';
    Four(out + 6, y);
}

void WriteTime(char* out, const QTime& t) {
    Two(out, t.hour());
    out[2] = ':';
    Two(out + 3, t.minute());
    out[5] = ':';
    Two(out + 6, t.second());
}

}  // namespace

QString DateText(const QDateTime& when) {
    char buf[10];
    WriteDate(buf, when.date());
    return QString::fromLatin1(buf, 10);
}

QString TimeText(const QDateTime& when) {
    char buf[8];
    WriteTime(buf, when.time());
    return QString::fromLatin1(buf, 8);
}

// Time comes first: HH:mm:ss at offsets 0-7, a space at 8 and dd/MM/yyyy at 9-18, which fills
// exactly StampLength (19) characters.
void WriteStamp(char* out, const QDateTime& when) {
    WriteTime(out, when.time());
    out[8] = ' ';
    WriteDate(out + 9, when.date());
}

QString StampText(const QDateTime& when) {
    char buf[StampLength];
    WriteStamp(buf, when);
    return QString::fromLatin1(buf, StampLength);
}

// Uses no separators except '_' at offset 8: day at 0-1, month at 2-3, year at 4-7, then hour,
// minute and second at 9-14.
QString FileNameStamp(const QDateTime& when) {
    char buf[15];
    const QDate d = when.date();
    const QTime t = when.time();
    Two(buf, d.day());
    Two(buf + 2, d.month());
    Four(buf + 4, d.year());
    buf[8] = '_';
    Two(buf + 9, t.hour());
    Two(buf + 11, t.minute());
    Two(buf + 13, t.second());
    return QString::fromLatin1(buf, 15);
}

// Date comes first here, unlike in WriteStamp: dd/MM/yyyy at 0-9, " - " at 10-12, HH:mm:ss at
// 13-20 and ": " at 21-22, which is ConsolePrefixLength (23) characters.
void WriteConsolePrefix(char* out, const QDateTime& when) {
    WriteDate(out, when.date());
    out[10] = ' ';
    out[11] = '-';
    out[12] = ' ';
    WriteTime(out + 13, when.time());
    out[21] = ':';
    out[22] = ' ';
}

QString ConsoleLine(const QDateTime& when, const QString& text) {
    char buf[ConsolePrefixLength];
    WriteConsolePrefix(buf, when);
    return QString::fromLatin1(buf, ConsolePrefixLength) + text;
}

}  // namespace kv480
