#pragma once

#include <QChar>
#include <QString>

namespace kv480 {

/// Longest text a picture can produce for a finite double (sign, 309 digits, separator, decimals).
inline constexpr int PictureBufferSize = 352;

/// Writes `value` the way a picture of "0" digits does ("0000.0", "00.0", "0000000"):
/// rounded to `decimals` places with halves away from zero on the value's decimal digits
/// (15 significant digits, as the operator reads it), at least `intDigits` integer digits
/// with leading zeros, "-" before the zeros when the rounded value is negative, and
/// `separator` as the decimal point. Returns the length written to `out`.
int WritePicture(char* out, double value, int intDigits, int decimals, char separator);

/// The same as a QString.
QString Picture(double value, int intDigits, int decimals, QChar separator);

/// Picture given as text: Picture(25.5, "0000.0", ',') gives "0025,5".
QString Picture(double value, const char* picture, QChar separator);

/// One decimal place, a half going to the even neighbour: what the charts plot.
double ChartPrecision(double value);

/// The decimal separator of the operator's regional settings.
QChar SystemDecimalSeparator();

/// Gives the C library's numbers (printf, strtod and the libraries that use them) the decimal
/// point again after the application object took the user's locale for them; every program
/// calls it right after making that object. The operator's separator is untouched: it comes
/// from `SystemDecimalSeparator`.
void KeepCNumbersWithAPoint();

}  // namespace kv480
