#pragma once

#include <QString>
#include <QVector>
#include <optional>

#include "sampling/TerminalState.h"

namespace kv480 {

/// Items of the curve choice.
enum CurveItemIndex { TemperatureCurve = 0, OutputSignalCurve = 1, OutputLevelCurve = 2 };

/// The chart title and left-axis title of a curve; nullopt when a redraw sets neither
/// (the output signal of an unknown output type, or no selection).
struct CurveTitles {
    QString title;
    QString axisTitle;
};
std::optional<CurveTitles> TitlesOf(int item, quint8 outputType);

/// Whether the curve has points at all for this output type.
bool CurveHasPoints(int item, quint8 outputType);

/// `CurveValue`(i): the vertical value of sample `i` on curve `item`, at chart precision;
/// nullopt where the curve has no points. Throws `Error` for an output curve while the
/// output is not calibrated.
std::optional<double> CurveValue(const TerminalState& state, int item, quint32 i);

/// Appends the points of samples `first` to `last` - 1 to `x` and `y`. When a conversion
/// throws, the points before the failing sample are already in `x` and `y`.
void AppendCurvePoints(const TerminalState& state, int item, quint32 first, quint32 last,
                       QVector<double>& x, QVector<double>& y);

/// The text of the chart click message: the value under the mouse, the sample's number and
/// its stamp (nullopt when the sample is no longer in the store).
QString ChartClickText(double valueUnderMouse, quint32 sample, const std::optional<QString>& stamp,
                       QChar separator);

}  // namespace kv480
