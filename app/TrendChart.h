#pragma once

#include <qcustomplot.h>

namespace kv480 {

/// `MainFormChart` with its one line series `Series1`.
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

private:
    QCPGraph* series_ = nullptr;
    QCPTextElement* title_ = nullptr;
    QColor background_ = Qt::white;
};

}  // namespace kv480
