/*
 * Converts UTF-16 text to Windows-1252 bytes one code unit at a time. AppendWindows1252 copies
 * ASCII and Latin-1 units straight through and passes every other unit to FromWindows1252Extra,
 * which maps a fixed set of code points onto bytes in 0x80–0x9F and gives '?' for everything else.
 */
#include "files/TextEncoding.h"

namespace kv480 {

namespace {

// Every byte this table returns lies in 0x80–0x9F, but 0x81, 0x8D, 0x8F, 0x90 and 0x9D never come
// out. Any unit not listed becomes '?', including the C1 controls U+0080–U+009F.
char FromWindows1252Extra(char16_t c) {
    switch (c) {
        case 0x20AC:
            return char(0x80);
        case 0x201A:
            return char(0x82);
        case 0x0192:
            return char(0x83);
        case 0x201E:
            return char(0x84);
        case 0x2026:
            return char(0x85);
        case 0x2020:
            return char(0x86);
        case 0x2021:
            return char(0x87);
        case 0x02C6:
            return char(0x88);
        case 0x2030:
            return char(0x89);
        case 0x0160:
            return char(0x8A);
        case 0x2039:
            return char(0x8B);
        case 0x0152:
            return char(0x8C);
        case 0x017D:
            return char(0x8E);
        case 0x2018:
            return char(0x91);
        case 0x2019:
            return char(0x92);
        case 0x201C:
            return char(0x93);
        case 0x201D:
            return char(0x94);
        case 0x2022:
            return char(0x95);
        case 0x2013:
            return char(0x96);
        case 0x2014:
            return char(0x97);
        case 0x02DC:
            return char(0x98);
        case 0x2122:
            return char(0x99);
        case 0x0161:
            return char(0x9A);
        case 0x203A:
            return char(0x9B);
        case 0x0153:
            return char(0x9C);
        case 0x017E:
            return char(0x9E);
        case 0x0178:
            return char(0x9F);
        default:
            return '?';
    }
}

}  // namespace

void AppendWindows1252(QByteArray& out, QStringView text) {
    const qsizetype start = out.size();
    // The output gets one byte per UTF-16 unit and grows by exactly text.size(). A surrogate pair
    // therefore falls to the default case twice and yields two '?' bytes.
    out.resize(start + text.size());
    char* p = out.data() + start;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            p[i] = char(c);
        } else {
            p[i] = FromWindows1252Extra(c);
        }
    }
}

}  // namespace kv480
