/*
 * Formats doubles as pictures of zero digits and supplies the separator and rounding helpers used
 * around them. WritePicture rounds the magnitude into a ScaledDigits string. It uses a fast
 * floating-point route, or FromDecimalDigits on 15 significant decimal digits when the scaled
 * value is near a half. It then pads the digits and lays out the sign, leading zeros, integer
 * digits, separator and decimals. The Picture overloads wrap it in a QString, and one of them
 * first parses a "000.0" template into digit counts.
 */
#include "sampling/NumberPicture.h"

#include <QLocale>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>

namespace kv480 {

namespace {

// Scale factors for 0 to 9 decimals, the range WritePicture clamps to.
constexpr double Pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Digits of a magnitude whose last digit weighs 10^-decimals, most significant first.
struct ScaledDigits {
    char digits[PictureBufferSize];
    int count = 0;
};

// Produces digits most significant first; zero yields the single digit "0" because the do-while
// body runs once.
void FromInteger(ScaledDigits& s, unsigned long long n) {
    char tmp[24];
    int len = 0;
    do {
        tmp[len++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    s.count = len;
    for (int i = 0; i < len; ++i)
        s.digits[i] = tmp[len - 1 - i];
}

// The exact route: round the value's 15 significant decimal digits half away from zero.
void FromDecimalDigits(ScaledDigits& s, double magnitude, int decimals) {
    char sci[40];
    // Scientific form with 14 fractional digits gives 15 significant digits as
    // d.dddddddddddddde±x, so the digits sit at index 0 and 2 to 15 and the exponent follows 'e'.
    auto res = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 14);
    *res.ptr = '\0';
    char digits[15];
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, 14);
    const int exponent = std::atoi(std::strchr(sci, 'e') + 1);

    // Digit i weighs 10^(exponent - i); keep those weighing at least 10^-decimals.
    const int keep = exponent + decimals + 1;
    // Here every digit weighs less than 10^-decimals, so the result is 0, or 1 in the last place
    // when keep is 0 and the leading digit is 5 or more: 0.06 with 1 decimal has exponent -2, keep
    // 0, and gives "1", printed later as 0.1.
    if (keep <= 0) {
        if (keep == 0 && digits[0] >= '5') {
            s.digits[0] = '1';
            s.count = 1;
        } else {
            s.digits[0] = '0';
            s.count = 1;
        }
        return;
    }
    // All 15 digits are kept and zeros fill the lower places, so no rounding is needed.
    if (keep >= 15) {
        std::memcpy(s.digits, digits, 15);
        for (int i = 15; i < keep; ++i)
            s.digits[i] = '0';
        s.count = keep;
        return;
    }
    // Slot 0 gives a carry room: 9.95 with 1 decimal keeps "99", the next digit is '5', and the
    // carry turns "099" into "100", printed as 10.0.
    std::memcpy(s.digits + 1, digits, keep);
    s.digits[0] = '0';
    if (digits[keep] >= '5') {
        int i = keep;
        while (s.digits[i] == '9')
            s.digits[i--] = '0';
        s.digits[i] += 1;
    }
    // With no carry into the slot, the slot is dropped and the kept digits move back to the front.
    if (s.digits[0] == '0') {
        std::memmove(s.digits, s.digits + 1, keep);
        s.count = keep;
    } else {
        s.count = keep + 1;
    }
}

}  // namespace

int WritePicture(char* out, double value, int intDigits, int decimals, char separator) {
    if (!std::isfinite(value)) {
        // Conversions refuse to produce these; never print garbage if one slips through.
        const char* text = std::isnan(value) ? "NaN" : (value > 0 ? "INF" : "-INF");
        const int len = int(std::strlen(text));
        std::memcpy(out, text, len);
        return len;
    }
    decimals = std::clamp(decimals, 0, 9);
    intDigits = std::clamp(intDigits, 0, 20);
    const double magnitude = std::fabs(value);

    ScaledDigits s;
    bool done = false;
    if (magnitude < 1e12) {
        // Fast route, taken unless the scaled value sits next to a half.
        const double x = magnitude * Pow10[decimals];
        const double whole = std::floor(x);
        const double fraction = x - whole;
        // Takes the fast route only when the fraction is clearly away from one half; the tolerance
        // grows with x so that binary error cannot flip the rounding. Otherwise the exact route
        // decides: 2.675 with 2 decimals scales to 267.5 or a hair below, which fast truncation
        // would print as 2.67, but the exact route gives 2.68.
        if (std::fabs(fraction - 0.5) > x * 1e-13 + 1e-9) {
            FromInteger(s, static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1 : 0));
            done = true;
        }
    }
    if (!done)
        FromDecimalDigits(s, magnitude, decimals);

    // Detects a result that rounded to all zeros, so -0.04 with 1 decimal prints "0.0" without a
    // minus sign.
    bool zero = true;
    for (int i = 0; i < s.count; ++i) {
        if (s.digits[i] != '0') {
            zero = false;
            break;
        }
    }

    // Left-pad so that there is at least one integer digit and every decimal exists.
    if (s.count < decimals + 1) {
        // For example, 0.05 with 2 decimals yields the digit "5", which is padded to "005" so that
        // the output is 0.05.
        const int pad = decimals + 1 - s.count;
        std::memmove(s.digits + pad, s.digits, s.count);
        std::memset(s.digits, '0', pad);
        s.count += pad;
    }
    const int intLen = s.count - decimals;

    int pos = 0;
    if (value < 0 && !zero)
        out[pos++] = '-';
    // Zeros pad only up to intDigits; a longer integer part is written in full, never truncated.
    for (int i = intLen; i < intDigits; ++i)
        out[pos++] = '0';
    std::memcpy(out + pos, s.digits, intLen);
    pos += intLen;
    if (decimals > 0) {
        out[pos++] = separator;
        std::memcpy(out + pos, s.digits + intLen, decimals);
        pos += decimals;
    }
    return pos;
}

QString Picture(double value, int intDigits, int decimals, QChar separator) {
    char buf[PictureBufferSize];
    const int len = WritePicture(buf, value, intDigits, decimals, char(separator.unicode()));
    return QString::fromLatin1(buf, len);
}

QString Picture(double value, const char* picture, QChar separator) {
    const char* point = std::strchr(picture, '.');
    // Characters before '.' count as integer places and those after it as decimals; they are
    // counted, not checked, so "0000.0" gives 4 and 1.
    const int intDigits = point ? int(point - picture) : int(std::strlen(picture));
    const int decimals = point ? int(std::strlen(point + 1)) : 0;
    return Picture(value, intDigits, decimals, separator);
}

double ChartPrecision(double value) {
    // nearbyint follows the current rounding mode, which by default sends halves to even: 2.25
    // becomes 22.5, then 22, then 2.2. This differs from Picture's halves away from zero.
    return std::nearbyint(value * 10.0) / 10.0;
}

void KeepCNumbersWithAPoint() {
    // Only LC_NUMERIC is reset, so the other locale categories the application set stay as they
    // are.
    std::setlocale(LC_NUMERIC, "C");
}

QChar SystemDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    // Falls back to '.' when the locale reports no decimal point, and uses only the first
    // character of a longer one.
    return point.isEmpty() ? QChar('.') : point.front();
}

}  // namespace kv480
