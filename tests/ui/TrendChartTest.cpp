/*
 * Checks how TrendChart draws. Each test builds a chart, feeds it points and renders it, then
 * inspects either the pixels of the picture or the axis ticks and labels. The Chart helper renders
 * a sine curve and counts pure and blended line pixels inside the plot area. LeftScaleLines pairs
 * each left-axis tick with evidence of its grid line and its number in a ChartPicture. One test
 * goes through the main form fixture instead: it stores samples and picks a curve with the radio
 * group, so the chart is filled as the application fills it.
 */
#include <QTest>
#include <cmath>

#include "support/ChartProbes.h"
#include "support/Fakes.h"
#include "ui/RadioGroup.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// A chart of 800 by 400 pixels holding `count` points of a wave, in red at `width`.
struct Chart {
    // The curve spans 12 radians of sine whatever the count, so dense and sparse charts cover the
    // same shape. Odd samples sit 3 higher, so with many points the line zigzags and fills a band
    // rather than a thin trace.
    Chart(int count, int width) {
        chart.resize(800, 400);
        chart.SetLineColor(Qt::red);
        chart.SetLineWidth(width);
        QVector<double> x, y;
        for (int i = 0; i < count; ++i) {
            x << i;
            y << 100.0 + 50.0 * std::sin(i * 12.0 / count) + (i % 2) * 3.0;
        }
        chart.AddPoints(x, y);
        // The chart is replotted before grabbing, so the picture holds the points just added.
        chart.replot();
        image = chart.grab().toImage();
        // The plot rectangle is shrunk by 2 pixels on each side so the axis lines on its border
        // are not counted.
        plot = chart.axisRect()->rect().adjusted(2, 2, -2, -2);
    }
    /// Columns of the plot area with at least one pixel in the line colour.
    int ColumnsDrawn() const {
        int columns = 0;
        for (int x = plot.left(); x <= plot.right(); ++x) {
            for (int y = plot.top(); y <= plot.bottom(); ++y) {
                // Only an exact pure red counts, so smoothed edge pixels are left out. The break
                // makes each column count once however many red pixels it has.
                if (image.pixel(x, y) == qRgb(255, 0, 0)) {
                    ++columns;
                    break;
                }
            }
        }
        return columns;
    }
    /// Pixels blended between the line and the white background (smoothed edges).
    int BlendedPixels() const {
        int blended = 0;
        for (int x = plot.left(); x <= plot.right(); ++x) {
            for (int y = plot.top(); y <= plot.bottom(); ++y) {
                const QRgb p = image.pixel(x, y);
                // A pixel counts as blended when red is full and green equals blue strictly
                // between 0 and 255, as when pure red is mixed with white. Pure red (green and
                // blue 0) and pure white (255) both fail the test.
                if (qRed(p) == 255 && qGreen(p) == qBlue(p) && qGreen(p) > 0 && qGreen(p) < 255)
                    ++blended;
            }
        }
        return blended;
    }
    TrendChart chart;
    QImage image;
    QRect plot;
};

/// The numbered lines of the left scale as drawn: their numbers, and for each whether its
/// number stands left of the plot and its dotted grid line crosses the plot.
struct LeftScaleLines {
    LeftScaleLines(QCustomPlot& chart, const ChartPicture& p, const QColor& ink) {
        const QVector<double> ticks = chart.yAxis->tickVector();
        labels = QStringList(chart.yAxis->tickVectorLabels().toList());
        for (double tick : ticks) {
            // Each tick's value is turned into the nearest pixel row, where its grid line should
            // lie.
            const int row = int(std::lround(chart.yAxis->coordToPixel(tick)));
            const QRect across(p.plot.left() + 2, row, p.plot.width() - 4, 1);
            // The number box runs from the chart's left edge to 3 pixels short of the plot and is
            // 11 rows tall, from row-5 to row+5 around the tick.
            const QRect number(0, row - 5, p.plot.left() - 3, 11);
            // A tick counts as drawn only if its line covers more than a quarter of the inset
            // width in the ink colour and its number box holds more than 5 text pixels; a quarter
            // leaves room for the gaps of a dotted line. For example, a plot 600 wide gives an
            // inset of 596, so more than 149 pixels are needed.
            if (p.Count(across, ink, 40) > across.width() / 4 && p.TextPixels(number, ink) > 5)
                ++drawn;
        }
    }
    QStringList labels;
    int drawn = 0;
};

}  // namespace

class TrendChartTest : public QObject {
    Q_OBJECT
private slots:
    void aDenseCurveIsACrispBandAcrossThePlot_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("1 pixel") << 1;
        QTest::newRow("2 pixels") << 2;
        QTest::newRow("10 pixels") << 10;
    }
    void aDenseCurveIsACrispBandAcrossThePlot() {
        QFETCH(int, width);
        // 200 000 points are far more than the plot has columns, so every column receives points
        // and the curve should draw as a solid band.
        const Chart c(200'000, width);
        // Every column of the plot shows the curve (the margins of the axis range aside).
        QVERIFY2(c.ColumnsDrawn() >= c.plot.width() * 95 / 100,
                 qPrintable(QStringLiteral("%1 of %2").arg(c.ColumnsDrawn()).arg(c.plot.width())));
        // No blended pixel at any width means the dense curve is drawn without smoothed edges.
        QCOMPARE(c.BlendedPixels(), 0);
    }

    void theBackgroundColoursTheWholeChartAndALightCurveShowsOnIt_data() {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("line");
        QTest::newRow("red on white") << QColor(Qt::white) << QColor(Qt::black) << QColor(Qt::red);
        QTest::newRow("blue on yellow")
            << QColor(255, 255, 0) << QColor(Qt::black) << QColor(Qt::blue);
        QTest::newRow("white on black")
            << QColor(Qt::black) << QColor(Qt::white) << QColor(Qt::white);
        QTest::newRow("yellow on dark blue")
            << QColor(0, 0, 128) << QColor(Qt::white) << QColor(255, 255, 0);
    }
    void theBackgroundColoursTheWholeChartAndALightCurveShowsOnIt() {
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        QFETCH(QColor, line);
        TrendChart chart;
        chart.SetBackgroundColor(background);
        chart.SetLineColor(line);
        // A level line between two lines of the grid.
        for (int i = 0; i < 20; ++i)
            chart.AddPoint(i, 20.25);
        // Building the picture renders the chart; the checks below read its pixels and the axis
        // positions it settled on.
        const ChartPicture p(chart);
        QCOMPARE(p.Corner(), background);
        // PlotShare must report at least 80 for the background colour, so the grid and curve take
        // only a small part of the plot.
        QVERIFY2(p.PlotShare(background) >= 80,
                 qPrintable(QString::number(p.PlotShare(background))));
        // The title, the scales' numbers and their titles stand out in the text colour.
        QVERIFY(p.TextPixels(p.TitleStrip(), text) > 20);
        QVERIFY(p.TextPixels(p.LeftScale(), text) > 20);
        QVERIFY(p.TextPixels(p.BottomScale(), text) > 20);
        // The curve crosses the plot in its own colour.
        const int row = int(std::lround(chart.yAxis->coordToPixel(20.25)));
        // A band three rows tall around the curve's row allows for rounding of the line's
        // position. More than three quarters of the plot width must match the line colour, e.g.
        // more than 450 pixels of a plot 600 wide.
        const QRect band(p.plot.left(), row - 1, p.plot.width(), 3);
        QVERIFY2(p.Count(band, line, 40) > p.plot.width() * 3 / 4,
                 qPrintable(QString::number(p.Count(band, line, 40))));
        // The getter must report the colour that was set.
        QCOMPARE(chart.BackgroundColor(), background);
    }

    void theSampleAxisShowsWholeSampleNumbersInPlainDigits_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("labels");
        // Few samples step by 1 and 20 samples by 5; a million samples must read as whole numbers
        // like 200000, with no exponent or fraction.
        QTest::newRow("3 samples") << 3 << QStringList{"0", "1", "2"};
        QTest::newRow("20 samples") << 20 << QStringList{"0", "5", "10", "15"};
        QTest::newRow("1000 samples")
            << 1000 << QStringList{"0", "200", "400", "600", "800", "1000"};
        QTest::newRow("a full store")
            << 1'000'000 << QStringList{"0", "200000", "400000", "600000", "800000", "1000000"};
    }
    void theSampleAxisShowsWholeSampleNumbersInPlainDigits() {
        QFETCH(int, count);
        QFETCH(QStringList, labels);
        TrendChart chart;
        QVector<double> x(count), y(count);
        for (int i = 0; i < count; ++i) {
            x[i] = i;
            y[i] = 20.0 + (i % 7) * 0.1;
        }
        chart.AddPoints(x, y);
        // The picture is taken before the labels are read; p itself is not inspected.
        const ChartPicture p(chart);
        QCOMPARE(QStringList(chart.xAxis->tickVectorLabels().toList()), labels);
    }

    void theLineAtSampleZeroIsDrawnLikeTheOtherGridLines() {
        TrendChart chart;
        for (int i = 0; i < 20; ++i)
            chart.AddPoint(i, 20.0 + (i % 3));
        const ChartPicture p(chart);
        const auto column = [&](double sample) {
            const int x = int(chart.xAxis->coordToPixel(sample));
            // Each column is 3 pixels wide around the sample's x and skips the plot's top and
            // bottom rows, which border the axes.
            return QRect(x - 1, p.plot.top() + 1, 3, p.plot.height() - 2);
        };
        // No solid grey line anywhere; the dotted black line at 0 as at 5.
        QCOMPARE(p.Count(p.plot, QColor(200, 200, 200)), 0);
        const int atZero = p.Count(column(0), Qt::black);
        const int atFive = p.Count(column(5), Qt::black);
        // The zero line must cover more than a quarter of the plot's height and differ from the
        // line at 5 by at most 8 pixels, so it is dotted like the others rather than solid or
        // missing.
        QVERIFY2(atZero > p.plot.height() / 4 && std::abs(atZero - atFive) <= 8,
                 qPrintable(QStringLiteral("%1 and %2").arg(atZero).arg(atFive)));
    }

    void everyCurveKeepsANumberedScaleAtNarrowRanges_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<QColor>("background");
        QTest::newRow("temperature, 25.1 to 25.3 °C") << 0 << QColor(Qt::white);
        QTest::newRow("output signal, 9.8 to 9.9 mA") << 1 << QColor(Qt::white);
        QTest::newRow("output level, 49.1 to 49.4 %") << 2 << QColor(Qt::white);
        QTest::newRow("temperature on a dark background") << 0 << QColor(20, 20, 60);
    }
    void everyCurveKeepsANumberedScaleAtNarrowRanges() {
        QFETCH(int, item);
        QFETCH(QColor, background);
        MainFormFixture f;
        TMainForm& form = f.Create();
        TerminalState& s = form.State();
        s.OutputType = 0;
        s.OutputMaxCount = 4000;
        // 300 readings of noise a fifth of a degree and a tenth of a milliampere wide: 25.1 to
        // 25.3 °C, 9.8 to 9.9 mA, 49.1 to 49.4 %.
        for (quint32 i = 0; i < 300; ++i) {
            s.Store.SampleTemperatures()[i] = 25.1 + 0.1 * (i % 3);
            s.Store.SampleOutputs()[i] = 1964 + 12 * (i % 2);
        }
        s.SampleCount = 300;
        form.Chart().SetBackgroundColor(background);
        // Setting the index and then calling the click handler fills the chart with the chosen
        // curve, as a user's click would.
        form.MainFormDataRadioGroup->SetItemIndex(item);
        form.MainFormDataRadioGroupClick();
        // All 300 stored samples must reach the chart.
        QCOMPARE(form.Chart().PointCount(), 300);
        const ChartPicture p(form.Chart(), QSize(700, 300));
        const LeftScaleLines lines(form.Chart(), p,
                                   IsDarkColor(background) ? QColor(Qt::white) : QColor(Qt::black));
        QVERIFY2(lines.labels.size() >= 2, qPrintable(lines.labels.join(QLatin1Char(' '))));
        // Every labelled tick must show both its number and its grid line.
        QCOMPARE(lines.drawn, lines.labels.size());
    }

    void aZoomNarrowerThanHalfAUnitStillShowsTwoNumberedLines_data() {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("a fifth of a degree") << 25.09 << 25.31;
        QTest::newRow("two hundredths") << 25.121 << 25.139;
        QTest::newRow("between two half units") << 25.51 << 25.99;
    }
    void aZoomNarrowerThanHalfAUnitStillShowsTwoNumberedLines() {
        QFETCH(double, low);
        QFETCH(double, high);
        TrendChart chart;
        // The curve stays out of the window, so it covers no line of the grid.
        for (int i = 0; i < 300; ++i)
            chart.AddPoint(i, 30.0 + 0.1 * (i % 3));
        // The range is set after the points, so the chart shows only this window whatever the
        // data.
        chart.yAxis->setRange(low, high);
        const ChartPicture p(chart, QSize(700, 300));
        const LeftScaleLines lines(chart, p, Qt::black);
        QVERIFY2(lines.labels.size() >= 2, qPrintable(lines.labels.join(QLatin1Char(' '))));
        QCOMPARE(lines.drawn, lines.labels.size());
    }

    void aWideRangeKeepsHalfUnitsOrMore() {
        TrendChart chart;
        for (int i = 0; i < 300; ++i)
            chart.AddPoint(i, 20.0 + (i % 2));
        const ChartPicture p(chart, QSize(700, 300));
        const QVector<double> ticks = chart.yAxis->tickVector();
        QVERIFY(ticks.size() >= 2);
        // The second tick minus the first is the step. The 1e-9 allows for floating-point error,
        // so a step of exactly 0.5 passes.
        QVERIFY(ticks[1] - ticks[0] >= 0.5 - 1e-9);
    }

    void aSparseCurveKeepsItsSmoothEdges() {
        // With only 40 points the curve is thin and spread out, so just over half the columns need
        // to show red.
        const Chart c(40, 2);
        QVERIFY(c.ColumnsDrawn() > c.plot.width() / 2);
        // Blended pixels here show that smoothing is kept for sparse curves.
        QVERIFY(c.BlendedPixels() > 0);
    }
};

QTEST_MAIN(TrendChartTest)
#include "TrendChartTest.moc"
