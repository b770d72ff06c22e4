#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

namespace kv480 {

/// The sensor list of the configuration dialog; the index is the sensor type code.
QStringList SensorChoices();
/// The output lists of both dialogs; the index is the output type code.
QStringList OutputChoices();

/// Limits of the Zero and Span spinners, whole degrees Celsius.
inline constexpr int RangeLimitLow = 0;
inline constexpr int RangeLimitHigh = 1000;
/// The range a freshly chosen sensor starts from.
inline constexpr int DefaultRangeZero = 0;
inline constexpr int DefaultRangeSpan = 100;

/// The question asked before programming, one line a field.
QString ProgramConfirmation(const QString& sensor, const QString& zero, const QString& span,
                            const QString& output);

/// The output calibration points lie in 0 to this many counts.
inline constexpr int OutputPointMaxCount = 4096;
/// The output adjustment interval between two adjustment frames.
inline constexpr int OutputAdjustIntervalMs = 500;

/// "Nível: " + a count as percent of `OutputPointMaxCount`, picture "00.0", + "%".
QString OutputLevelText(double count, QChar separator);

/// The end labels of the output adjustment for output type 0 or 1; empty for another.
QStringList OutputEndLabels(int outputType);

/// The two point frames sent when the output adjustment opens, low point first, for
/// output type 0 or 1; empty for another type, which has no points to name.
QByteArray OutputPointFrames(int outputType, quint16 low, quint16 high);

}  // namespace kv480
