#pragma once

#include <QChar>
#include <QIODevice>
#include <QImage>
#include <QSize>

#include "sampling/Calibration.h"

namespace kv480 {

/// The output error of every recorded point against its test point, as found and as left,
/// between the tolerance lines.
QImage CalibrationChart(const CalibrationSession& session, QSize size, QChar separator);

/// The calibration report as PDF, A4: title, head, both checks, the trim, the chart, the
/// result and the signature lines. A device that fails is told by the device itself (the
/// safe write checks every byte).
void WriteCalibrationPdf(QIODevice& out, const CalibrationSession& session, QChar separator);

}  // namespace kv480
