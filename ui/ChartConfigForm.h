#pragma once

#include <QDialog>
#include <QFrame>

class QLabel;
class QPushButton;
class QSlider;

namespace kv480 {

class Operator;
class Settings;
class TrendChart;

/// Why "Aplicar" refuses a curve colour that cannot be told from the background.
QString CurveHiddenText();

/// A colour swatch: a flat rectangle of one colour that reports any mouse press.
class ColorShape : public QFrame {
    Q_OBJECT
public:
    explicit ColorShape(QWidget* parent = nullptr);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);

signals:
    void MouseDown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor color_ = Qt::white;
};

/// `TChartConfigForm`: width and colour of the trend curve and the chart's background.
/// It starts from the chart's current look; "Aplicar" applies and stores the choice.
class TChartConfigForm : public QDialog {
    Q_OBJECT
public:
    /// Shows and changes the look of `chart`; "Aplicar" stores it in `settings`.
    TChartConfigForm(Operator& operatorSide, TrendChart& chart, Settings& settings,
                     QWidget* parent = nullptr);

    QLabel* ChartFormLineWidthTrackBarLabel = nullptr;
    QLabel* ChartFormLineWidthLabel = nullptr;
    QSlider* ChartFormLineWidthTrackBar = nullptr;
    QLabel* ChartFormLineColorLabel = nullptr;
    ColorShape* ChartFormLineShape = nullptr;
    QLabel* ChartFormBackgroundColorLabel = nullptr;
    ColorShape* ChartFormBackgroundShape = nullptr;
    QPushButton* ChartFormApplyButton = nullptr;
    QPushButton* ChartFormCloseButton = nullptr;

public slots:
    void ChartFormLineWidthTrackBarChange();
    void ChartFormLineShapeMouseDown();
    void ChartFormBackgroundShapeMouseDown();
    void ChartFormApplyButtonClick();
    void ChartFormCloseButtonClick();

private:
    void FormCreate();
    void PickInto(ColorShape* shape, const QString& title);

    Operator& operator_;
    TrendChart& chart_;
    Settings& settings_;
};

/// The chart appearance dialog on screen, if any.
extern TChartConfigForm* ChartConfigForm;

}  // namespace kv480
