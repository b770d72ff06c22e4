#pragma once

#include <qcustomplot.h>
#include <QImage>
#include <cstdlib>

namespace kv480::test {

/// A chart drawn at a given size, read as the operator sees it.
struct ChartPicture {
    explicit ChartPicture(QCustomPlot& chart, QSize size = QSize(600, 400)) {
        chart.resize(size);
        chart.replot();
        image = chart.toPixmap(size.width(), size.height()).toImage();
        plot = chart.axisRect()->rect();
    }

    /// Pixels of `colour` in `area`, each channel within `tolerance` (smoothed text has few
    /// pixels of its exact colour).
    int Count(const QRect& area, const QColor& colour, int tolerance = 0) const {
        int n = 0;
        const QRect a = area.intersected(image.rect());
        for (int y = a.top(); y <= a.bottom(); ++y) {
            for (int x = a.left(); x <= a.right(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.red() - colour.red()) <= tolerance &&
                    std::abs(p.green() - colour.green()) <= tolerance &&
                    std::abs(p.blue() - colour.blue()) <= tolerance)
                    ++n;
            }
        }
        return n;
    }
    /// Pixels of text in `colour` in `area`.
    int TextPixels(const QRect& area, const QColor& colour) const {
        return Count(area, colour, 64);
    }
    /// Share of the plot area, in percent, that is `colour`.
    int PlotShare(const QColor& colour) const {
        const QRect inside = plot.adjusted(1, 1, -1, -1);
        return Count(inside, colour) * 100 / (inside.width() * inside.height());
    }
    /// The strip left of the plot, where the left scale and its title stand.
    QRect LeftScale() const { return QRect(0, plot.top(), plot.left() - 1, plot.height()); }
    /// The strip under the plot, with the bottom scale and its title.
    QRect BottomScale() const {
        return QRect(plot.left(), plot.bottom() + 2, plot.width(),
                     image.height() - plot.bottom() - 2);
    }
    /// The strip over the plot, with the chart's title.
    QRect TitleStrip() const { return QRect(0, 0, image.width(), plot.top() - 1); }
    QColor Corner() const { return image.pixelColor(1, 1); }

    QImage image;
    QRect plot;
};

}  // namespace kv480::test
