/*
 * Renders the terminal's temperature curve off screen and saves it as a PNG. The title row and
 * axis labels come from the curve titles for the current output type. The stored points are copied
 * into one red graph, and the axes are fitted with margins. The resulting pixmap is handed to
 * SaveImageSafely.
 */
#include "tools/ChartPicture.h"

#include <qcustomplot.h>

#include "files/ImageFile.h"
#include "sampling/Curve.h"
#include "sampling/Error.h"

namespace kv480::ctl {

void SaveChartPicture(const QString& path, const TerminalState& state, int width, int height) {
    QCustomPlot plot;
    const CurveTitles titles = *TitlesOf(TemperatureCurve, state.OutputType);
    plot.plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(&plot, titles.title);
    QFont titleFont = title->font();
    titleFont.setPixelSize(19);
    title->setFont(titleFont);
    plot.plotLayout()->addElement(0, 0, title);
    plot.xAxis->setLabel(QStringLiteral("Amostras"));
    plot.yAxis->setLabel(titles.axisTitle);
    for (QCPAxis* axis : {plot.xAxis, plot.yAxis})
        axis->grid()->setPen(QPen(Qt::black, 0, Qt::DotLine));
    plot.setBackground(Qt::white);

    // The points the terminal's curve holds: every sample at chart precision.
    QVector<double> x;
    QVector<double> y;
    AppendCurvePoints(state, TemperatureCurve, 0,
                      std::min(state.SampleCount, state.Store.Capacity()), x, y);
    QCPGraph* graph = plot.addGraph();
    graph->setPen(QPen(Qt::red, 2));
    graph->setAdaptiveSampling(true);
    // The third argument tells QCustomPlot the keys are already in order, so it does not sort them
    // again.
    graph->setData(x, y, true);
    if (!x.isEmpty()) {
        plot.rescaleAxes();
        // A margin keeps the first and last points off the frame; a flat curve gets a band.
        const QCPRange keys = plot.xAxis->range();
        // For keys 0..99 (size 99) the axis becomes -1.49..100.49, so the first and last samples
        // sit clear of the frame.
        plot.xAxis->setRange(keys.lower - keys.size() * 0.01 - 0.5,
                             keys.upper + keys.size() * 0.01 + 0.5);
        const QCPRange values = plot.yAxis->range();
        // A flat curve has a range of size 0 and gets a pad of 1: all values at 25 show as 24..26.
        // Otherwise 5% of the range is added on each side.
        const double pad = values.size() > 0 ? values.size() * 0.05 : 1.0;
        plot.yAxis->setRange(values.lower - pad, values.upper + pad);
    }

    SaveImageSafely(path, plot.toPixmap(width, height).toImage(), "png");
}

}  // namespace kv480::ctl
