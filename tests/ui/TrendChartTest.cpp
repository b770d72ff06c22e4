#include <QTest>
#include <cmath>

#include "app/TrendChart.h"

using namespace kv480;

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

    void aSparseCurveKeepsItsSmoothEdges() {
        const Chart c(40, 2);
        QVERIFY(c.ColumnsDrawn() > c.plot.width() / 2);
        QVERIFY(c.BlendedPixels() > 0);
    }
};

QTEST_MAIN(TrendChartTest)
#include "TrendChartTest.moc"
