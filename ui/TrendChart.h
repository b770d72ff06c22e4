#pragma once

#include <qcustomplot.h>

namespace kv480 {

/// Colours the whole chart, plot area included, with `background`; on a dark background the
/// titles, the scales, their numbers and the grid turn light, so a light curve shows too.
void PaintChartBackground(QCustomPlot& chart, const QColor& background);
/// True for a colour on which black text is hard to read.
bool IsDarkColor(const QColor& color);
/// True when a curve in `line` can be told apart from a `background` plot area.
bool CurveVisibleOn(const QColor& line, const QColor& background);
/// A colour value as stored ("LC", "BC"): red in the lowest byte, then green, then blue.
QColor ColorFromValue(qint32 value);
qint32 ColorToValue(const QColor& color);
/// The axis of sample numbers: whole numbers in plain digits (no 2.5, no 1e+06), never more
/// of them than fit side by side in the axis' width.
void UseSampleNumberAxis(QCPAxis& axis);
/// The axis of values: steps of at least `minimumStep` while the range holds two of them;
/// a narrower range (a zoom) gets finer steps, so at least two numbered lines always show.
void UseValueAxis(QCPAxis& axis, double minimumStep);
/// Grid lines of the chart's two axes, the line through zero drawn like all the others.
void UseDottedGrid(QCustomPlot& chart);

/// The line of `Series1`: a smooth curve through its points while they are far enough
/// apart to see the difference; dense data is drawn as the component's fast polyline.
class SmoothGraph : public QCPGraph {
    Q_OBJECT
public:
    SmoothGraph(QCPAxis* keyAxis, QCPAxis* valueAxis);

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;
};

/// `MainFormChart` with its one line series `Series1`. The axes follow the data until the
/// operator zooms (wheel) or pans (drag); a double click brings the automatic range back.
class TrendChart : public QCustomPlot {
    Q_OBJECT
public:
    explicit TrendChart(QWidget* parent = nullptr);

    QCPGraph* Series1() const { return series_; }

    int LineWidth() const;
    void SetLineWidth(int width);
    QColor LineColor() const;
    void SetLineColor(const QColor& color);
    QColor BackgroundColor() const { return background_; }
    void SetBackgroundColor(const QColor& color);

    /// The one-line chart title; empty shows no title line.
    QString Title() const;
    void SetTitle(const QString& title);
    QString LeftAxisTitle() const { return yAxis->label(); }
    void SetLeftAxisTitle(const QString& title) { yAxis->setLabel(title); }

    /// Appends points; x is the sample index. Costs the same whatever the curve holds.
    void AddPoint(double x, double y);
    void AddPoints(const QVector<double>& x, const QVector<double>& y);
    /// Removes every point.
    void ClearPoints();
    int PointCount() const;
    /// Point `index` of the series, in ascending x.
    QPointF PointAt(int index) const;

    /// True while the axes follow the data.
    bool AutoRange() const { return autoRange_; }
    /// Shows every point again and follows the data from now on.
    void RestoreAutoRange();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ApplyAutoRange();

    QCPGraph* series_ = nullptr;
    QCPTextElement* title_ = nullptr;
    QColor background_ = Qt::white;
    bool autoRange_ = true;
    // Bounds of the data, kept as points come so that following them never walks the curve.
    double minX_ = 0.0, maxX_ = 0.0, minY_ = 0.0, maxY_ = 0.0;
    bool empty_ = true;
};

}  // namespace kv480
