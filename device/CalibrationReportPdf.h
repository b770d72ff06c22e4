#pragma once

#include <QChar>
#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QString>

class QPdfWriter;
class QTextDocument;

#include "calibration/Calibration.h"

namespace kv480 {

/// The output error of every recorded point against its test point, as found and as left,
/// between the tolerance lines.
QImage CalibrationChart(const CalibrationSession& session, QSize size, QChar separator);

/// Sets `pdf` up as the reports' A4 page (title, creator, margins, 300 dpi) and `doc` to be
/// laid out on it in the reports' font, leaving room for a footer.
void SetUpReportPdf(QPdfWriter& pdf, QTextDocument& doc, const QString& title);
/// Draws `doc` page by page with `footerText` at the bottom left of each page and
/// "Página x de y" at the bottom right.
void PrintPages(QPdfWriter& pdf, QTextDocument& doc, const QString& footerText);

/// The calibration report as PDF, A4: title, head, both checks, the trim, the chart, the
/// result and the signature lines. Drawn in memory first and then written whole to `out`;
/// a write that fails throws `Error` naming the device.
void WriteCalibrationPdf(QIODevice& out, const CalibrationSession& session, QChar separator);

}  // namespace kv480
