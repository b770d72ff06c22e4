#include "ui/TrendChart.h"

#include <algorithm>
#include <cmath>

#include "ui/Themes.h"

namespace kv480 {

namespace {

// 1, 2 or 5 times a power of ten, the smallest such step not below `step`.
double NiceStepAtLeast(double step) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
    const double m = step / magnitude;
    constexpr double slack = 1e-9;
    const double nice = m <= 1.0 + slack   ? 1.0
                        : m <= 2.0 + slack ? 2.0
                        : m <= 5.0 + slack ? 5.0
                                           : 10.0;
    return nice * magnitude;
}

// The next nice step below `step` (0.5 before 1, 0.2 before 0.5, 0.1 before 0.2).
double FinerStep(double step) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / magnitude;
    return m > 4.0 ? 2.0 * magnitude : m > 1.5 ? magnitude : 0.5 * magnitude;
}

// Ticks the component draws inside `range` at multiples of `step`, counted as it places them
// (at most three: only "fewer than two" matters).
int TicksInside(const QCPRange& range, double step) {
    int n = 0;
    for (auto k = qint64(std::floor(range.lower / step)); n < 3 && double(k) * step <= range.upper;
         ++k) {
        if (double(k) * step >= range.lower)
            ++n;
    }
    return n;
}

// The component's "nice" steps, never finer than `minimum` while the range holds two of them.
class ValueTicker : public QCPAxisTicker {
public:
    explicit ValueTicker(double minimum) : minimum_(minimum) {}

protected:
    double getTickStep(const QCPRange& range) override {
        double step = std::max(minimum_, QCPAxisTicker::getTickStep(range));
        if (!(range.size() > 0.0) || !std::isfinite(range.size()))
            return step;
        // A range narrower than two steps would show no number at all: 25.1 to 25.3 °C
        // between the lines of 25.0 and 25.5.
        while (TicksInside(range, step) < 2 && step > range.size() * 1e-6)
            step = FinerStep(step);
        return step;
    }

private:
    double minimum_;
};

// Whole steps of 1, 2 or 5 times a power of ten: sample numbers have no fractions. The
// numbers of a full store are long: the step grows until they fit side by side.
class SampleNumberTicker : public QCPAxisTicker {
public:
    explicit SampleNumberTicker(QCPAxis& axis) : axis_(axis) {}

protected:
    double getTickStep(const QCPRange& range) override {
        const double exact = range.size() / (double(tickCount()) + 1e-10);
        double step = 1.0;
        if (exact > 1.0) {
            const double magnitude = std::pow(10.0, std::floor(std::log10(exact)));
            const double m = exact / magnitude;
            const double nice = m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0;
            step = nice * magnitude;
        }
        const double pixels = AxisPixels();
        if (pixels > 0.0 && range.size() > 0.0)
            step = std::max(step, NiceStepAtLeast(LabelRoom(range) * range.size() / pixels));
        return std::max(1.0, step);
    }

private:
    // Width of the widest number in `range` and a gap of two digits after it.
    double LabelRoom(const QCPRange& range) const {
        const QFontMetricsF fm(axis_.tickLabelFont());
        const double widest = std::max(std::abs(range.lower), std::abs(range.upper));
        QString text = QString::number(qint64(std::ceil(widest)));
        if (range.lower < 0.0)
            text.prepend(QLatin1Char('-'));
        return fm.horizontalAdvance(text) + fm.horizontalAdvance(QStringLiteral("00"));
    }
    // Ticks are placed before the layout: the axis will span the chart less the margins it
    // had last time.
    double AxisPixels() const {
        const QCPAxisRect* rect = axis_.axisRect();
        const QRect viewport = axis_.parentPlot()->viewport();
        if (axis_.orientation() != Qt::Horizontal)
            return 0.0;
        const int margins =
            rect->outerRect().width() > 0 ? rect->outerRect().width() - rect->width() : 0;
        return double(std::max(0, viewport.width() - margins));
    }

    QCPAxis& axis_;
};

// The scale's numbers of the curve's values go by at least half a unit; an automatic range
// spans at least one unit, so readings a tenth apart look like what they are.
constexpr double MinimumValueStep = 0.5;
constexpr double LeastValueSpan = 1.0;

// Smoothing only pays while points are a few pixels apart and not too many are visible.
constexpr int MaxSmoothPoints = 2000;
constexpr double MinSmoothSpacing = 4.0;
// More line points than this a pixel column: the strokes overlap (the component reduces dense
// data to about two points a column, the extremes of the samples behind it).
constexpr double DenseLinesPerPixel = 1.5;

}  // namespace

bool IsDarkColor(const QColor& color) {
    return qGray(color.rgb()) < 128;
}

namespace {

// Below this a line of a pixel or two is lost in the background: yellow on white is 1.07,
// cyan on white 1.25, navy on black 1.31.
constexpr double LeastCurveContrast = 1.2;

}  // namespace

bool CurveVisibleOn(const QColor& line, const QColor& background) {
    return ColorContrast(line, background) >= LeastCurveContrast;
}

QColor ColorFromValue(qint32 value) {
    const quint32 v = quint32(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

qint32 ColorToValue(const QColor& color) {
    return qint32(quint32(color.red()) | (quint32(color.green()) << 8) |
                  (quint32(color.blue()) << 16));
}

void PaintChartBackground(QCustomPlot& chart, const QColor& background) {
    chart.setBackground(QBrush(background));
    chart.axisRect()->setBackground(QBrush(background));
    const QColor text = IsDarkColor(background) ? QColor(Qt::white) : QColor(Qt::black);
    for (QCPLayoutElement* e : chart.plotLayout()->elements(true)) {
        if (auto* title = qobject_cast<QCPTextElement*>(e))
            title->setTextColor(text);
    }
    for (QCPAxis* axis : chart.axisRect()->axes()) {
        axis->setLabelColor(text);
        axis->setTickLabelColor(text);
        axis->setBasePen(QPen(text, 0));
        axis->setTickPen(QPen(text, 0));
        axis->setSubTickPen(QPen(text, 0));
        QPen grid = axis->grid()->pen();
        grid.setColor(text);
        axis->grid()->setPen(grid);
    }
}

void UseSampleNumberAxis(QCPAxis& axis) {
    axis.setTicker(QSharedPointer<QCPAxisTicker>(new SampleNumberTicker(axis)));
    axis.setNumberFormat(QStringLiteral("f"));
    axis.setNumberPrecision(0);
}

void UseValueAxis(QCPAxis& axis, double minimumStep) {
    axis.setTicker(QSharedPointer<QCPAxisTicker>(new ValueTicker(minimumStep)));
}

void UseDottedGrid(QCustomPlot& chart) {
    for (QCPAxis* axis : {chart.xAxis, chart.yAxis}) {
        axis->grid()->setPen(QPen(Qt::black, 0, Qt::DotLine));
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }
}

SmoothGraph::SmoothGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {}

void SmoothGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    const qsizetype n = lines.size();
    if (n < 2 || painter->pen().style() == Qt::NoPen || painter->pen().color().alpha() == 0)
        return;
    const double span = std::abs(lines.last().x() - lines.first().x());
    if (n > DenseLinesPerPixel * (span + 1.0)) {
        // Points this close make a band of short strokes where smoothing edges shows nothing,
        // and smoothing wide lines takes the rasterizer most of a full-range replot.
        painter->setAntialiasing(false);
        drawPolyline(painter, lines);
        return;
    }
    if (n < 3 || n > MaxSmoothPoints || span < MinSmoothSpacing * double(n - 1)) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    // A Catmull-Rom spline through the points, written as cubic Bezier segments.
    QPainterPath path(lines[0]);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF& p0 = lines[std::max<qsizetype>(i - 1, 0)];
        const QPointF& p1 = lines[i];
        const QPointF& p2 = lines[i + 1];
        const QPointF& p3 = lines[std::min(i + 2, n - 1)];
        path.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
    }
    applyDefaultAntialiasingHint(painter);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
}

TrendChart::TrendChart(QWidget* parent) : QCustomPlot(parent) {
    setObjectName(QStringLiteral("MainFormChart"));
    setToolTip(QStringLiteral("Gráfico dos sinais"));
    setCursor(Qt::CrossCursor);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // A 2-pixel polyline through a million points stroked as one path takes the rasterizer
    // most of a second; drawn segment by segment it takes a few milliseconds.
    setPlottingHint(QCP::phFastPolylines, true);

    plotLayout()->insertRow(0);
    title_ = new QCPTextElement(this, QStringLiteral("Temperatura"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(19);
    title_->setFont(titleFont);
    title_->setTextColor(Qt::black);
    plotLayout()->addElement(0, 0, title_);

    QFont axisFont = font();
    axisFont.setPixelSize(13);
    axisFont.setBold(true);
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setLabelFont(axisFont);
        axis->setLabelColor(Qt::black);
    }
    UseDottedGrid(*this);
    xAxis->setLabel(QStringLiteral("Amostras"));
    yAxis->setLabel(QStringLiteral("Temperatura [°C]"));
    UseSampleNumberAxis(*xAxis);
    UseValueAxis(*yAxis, MinimumValueStep);
    legend->setVisible(false);

    series_ = new SmoothGraph(xAxis, yAxis);
    series_->setName(QStringLiteral("Temperatura"));
    series_->setLineStyle(QCPGraph::lsLine);
    series_->setScatterStyle(QCPScatterStyle::ssNone);
    series_->setAdaptiveSampling(true);
    series_->setPen(QPen(Qt::red, 2));
    SetBackgroundColor(Qt::white);
}

int TrendChart::LineWidth() const {
    return int(series_->pen().widthF());
}

void TrendChart::SetLineWidth(int width) {
    QPen pen = series_->pen();
    pen.setWidth(width);
    series_->setPen(pen);
    replot(QCustomPlot::rpQueuedReplot);
}

QColor TrendChart::LineColor() const {
    return series_->pen().color();
}

void TrendChart::SetLineColor(const QColor& color) {
    QPen pen = series_->pen();
    pen.setColor(color);
    series_->setPen(pen);
    replot(QCustomPlot::rpQueuedReplot);
}

void TrendChart::SetBackgroundColor(const QColor& color) {
    background_ = color;
    PaintChartBackground(*this, color);
    replot(QCustomPlot::rpQueuedReplot);
}

QString TrendChart::Title() const {
    return title_->text();
}

void TrendChart::SetTitle(const QString& title) {
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    replot(QCustomPlot::rpQueuedReplot);
}

void TrendChart::AddPoint(double x, double y) {
    series_->addData(x, y);
    if (empty_) {
        minX_ = maxX_ = x;
        minY_ = maxY_ = y;
        empty_ = false;
    } else {
        minX_ = std::min(minX_, x);
        maxX_ = std::max(maxX_, x);
        minY_ = std::min(minY_, y);
        maxY_ = std::max(maxY_, y);
    }
    ApplyAutoRange();
}

void TrendChart::AddPoints(const QVector<double>& x, const QVector<double>& y) {
    const qsizetype n = std::min(x.size(), y.size());
    if (n == 0)
        return;
    // One pass straight into the component's own layout: a million points cost one copy and
    // no call per point.
    QVector<QCPGraphData> points(n, QCPGraphData(0.0, 0.0));
    QCPGraphData* p = points.data();
    const double* xs = x.constData();
    const double* ys = y.constData();
    if (empty_) {
        minX_ = maxX_ = xs[0];
        minY_ = maxY_ = ys[0];
        empty_ = false;
    }
    double minX = minX_, maxX = maxX_, minY = minY_, maxY = maxY_;
    bool sorted = true;
    for (qsizetype i = 0; i < n; ++i) {
        p[i].key = xs[i];
        p[i].value = ys[i];
        minX = std::min(minX, xs[i]);
        maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]);
        maxY = std::max(maxY, ys[i]);
        if (i > 0 && xs[i] < xs[i - 1])
            sorted = false;
    }
    minX_ = minX;
    maxX_ = maxX;
    minY_ = minY;
    maxY_ = maxY;
    series_->data()->add(points, sorted);
    ApplyAutoRange();
}

void TrendChart::ClearPoints() {
    series_->data()->clear();
    empty_ = true;
    replot(QCustomPlot::rpQueuedReplot);
}

int TrendChart::PointCount() const {
    return series_->dataCount();
}

QPointF TrendChart::PointAt(int index) const {
    const auto it = series_->data()->at(index);
    return {it->key, it->value};
}

void TrendChart::RestoreAutoRange() {
    autoRange_ = true;
    ApplyAutoRange();
}

void TrendChart::ApplyAutoRange() {
    if (autoRange_ && !empty_) {
        // A small margin keeps the first and last points clickable off the frame, and a flat
        // curve still gets a readable band around it.
        const double xPad = (maxX_ - minX_) * 0.01 + 0.5;
        const double yPad = maxY_ > minY_ ? (maxY_ - minY_) * 0.05 : 1.0;
        double low = minY_ - yPad, high = maxY_ + yPad;
        if (high - low < LeastValueSpan) {
            const double middle = (low + high) / 2.0;
            low = middle - LeastValueSpan / 2.0;
            high = middle + LeastValueSpan / 2.0;
        }
        xAxis->setRange(minX_ - xPad, maxX_ + xPad);
        yAxis->setRange(low, high);
    }
    replot(QCustomPlot::rpQueuedReplot);
}

namespace {

bool SameRanges(const QCPRange& x0, const QCPRange& y0, const QCPAxis* x, const QCPAxis* y) {
    return x0 == x->range() && y0 == y->range();
}

}  // namespace

void TrendChart::wheelEvent(QWheelEvent* event) {
    const QCPRange x = xAxis->range(), y = yAxis->range();
    QCustomPlot::wheelEvent(event);
    if (!SameRanges(x, y, xAxis, yAxis))
        autoRange_ = false;
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
    const QCPRange x = xAxis->range(), y = yAxis->range();
    QCustomPlot::mouseMoveEvent(event);
    if (!SameRanges(x, y, xAxis, yAxis))
        autoRange_ = false;
}

void TrendChart::mouseDoubleClickEvent(QMouseEvent* event) {
    QCustomPlot::mouseDoubleClickEvent(event);
    RestoreAutoRange();
}

}  // namespace kv480
