/*
 * Builds a one-series QCustomPlot line chart with a title row, labelled axes and dotted black
 * grids, and lets callers read and change the line's pen width and colour, the background and the
 * title. Each setter edits a copy of the current pen or element and then asks for a queued replot,
 * so several changes made in one event-loop pass lead to one redraw.
 */
#include "app/TrendChart.h"

namespace kv480 {

TrendChart::TrendChart(QWidget* parent) : QCustomPlot(parent) {
    setObjectName(QStringLiteral("MainFormChart"));
    setToolTip(QStringLiteral("Gráfico dos sinais"));
    setCursor(Qt::CrossCursor);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    // Inserting a new row 0 pushes the axis rect down a row, so the title element placed at (0, 0)
    // sits above the plot area.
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
        axis->grid()->setPen(QPen(Qt::black, 0, Qt::DotLine));
    }
    xAxis->setLabel(QStringLiteral("Amostras"));
    yAxis->setLabel(QStringLiteral("Termperatura [°C]"));
    legend->setVisible(false);

    series_ = addGraph();
    series_->setName(QStringLiteral("Temperatura"));
    series_->setLineStyle(QCPGraph::lsLine);
    series_->setScatterStyle(QCPScatterStyle::ssNone);
    series_->setAdaptiveSampling(true);
    series_->setPen(QPen(Qt::red, 2));
    // Goes through the setter so that background_, the outer widget and the axis rect all start
    // with the same colour.
    SetBackgroundColor(Qt::white);
}

int TrendChart::LineWidth() const {
    // The int cast truncates toward zero, so a pen width of 2.7 reads back as 2.
    return int(series_->pen().widthF());
}

void TrendChart::SetLineWidth(int width) {
    // The pen is copied so its colour and style are kept and only the width changes.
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
    setBackground(QBrush(color));
    axisRect()->setBackground(QBrush(color));
    replot(QCustomPlot::rpQueuedReplot);
}

QString TrendChart::Title() const {
    return title_->text();
}

void TrendChart::SetTitle(const QString& title) {
    title_->setText(title);
    // The text is set even when empty, and the element is hidden for it, so a later non-empty
    // title makes it visible again.
    title_->setVisible(!title.isEmpty());
    replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace kv480
