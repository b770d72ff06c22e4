#include <QTest>
#include <cmath>

#include "app/TrendChart.h"
#include "support/ChartProbes.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// A chart of 800 by 400 pixels holding `count` points of a wave, in red at `width`.
struct Chart {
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
        chart.replot();
        image = chart.grab().toImage();
        plot = chart.axisRect()->rect().adjusted(2, 2, -2, -2);
    }
    /// Columns of the plot area with at least one pixel in the line colour.
    int ColumnsDrawn() const {
        int columns = 0;
        for (int x = plot.left(); x <= plot.right(); ++x) {
            for (int y = plot.top(); y <= plot.bottom(); ++y) {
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
        const Chart c(200'000, width);
        // Every column of the plot shows the curve (the margins of the axis range aside).
        QVERIFY2(c.ColumnsDrawn() >= c.plot.width() * 95 / 100,
                 qPrintable(QStringLiteral("%1 of %2").arg(c.ColumnsDrawn()).arg(c.plot.width())));
        QCOMPARE(c.BlendedPixels(), 0);
    }

    void theBackgroundColoursAroundThePlotWhichStaysWhite_data() {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("yellow") << QColor(255, 255, 0) << QColor(Qt::black);
        QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("dark blue") << QColor(0, 0, 128) << QColor(Qt::white);
    }
    void theBackgroundColoursAroundThePlotWhichStaysWhite() {
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        TrendChart chart;
        chart.SetBackgroundColor(background);
        for (int i = 0; i < 20; ++i)
            chart.AddPoint(i, 20.0 + (i % 3));
        const ChartPicture p(chart);
        QCOMPARE(p.Corner(), background);
        QVERIFY2(p.PlotShare(Qt::white) >= 80, qPrintable(QString::number(p.PlotShare(Qt::white))));
        // The title, the scales' numbers and their titles stand out in the text colour.
        QVERIFY(p.TextPixels(p.TitleStrip(), text) > 20);
        QVERIFY(p.TextPixels(p.LeftScale(), text) > 20);
        QVERIFY(p.TextPixels(p.BottomScale(), text) > 20);
        QCOMPARE(chart.BackgroundColor(), background);
    }

    void theSampleAxisShowsWholeSampleNumbersInPlainDigits_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("labels");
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
            return QRect(x - 1, p.plot.top() + 1, 3, p.plot.height() - 2);
        };
        // No solid grey line anywhere; the dotted black line at 0 as at 5.
        QCOMPARE(p.Count(p.plot, QColor(200, 200, 200)), 0);
        const int atZero = p.Count(column(0), Qt::black);
        const int atFive = p.Count(column(5), Qt::black);
        QVERIFY2(atZero > p.plot.height() / 4 && std::abs(atZero - atFive) <= 8,
                 qPrintable(QStringLiteral("%1 and %2").arg(atZero).arg(atFive)));
    }

    void aSparseCurveKeepsItsSmoothEdges() {
        const Chart c(40, 2);
        QVERIFY(c.ColumnsDrawn() > c.plot.width() / 2);
        QVERIFY(c.BlendedPixels() > 0);
    }
};

QTEST_MAIN(TrendChartTest)
#include "TrendChartTest.moc"
