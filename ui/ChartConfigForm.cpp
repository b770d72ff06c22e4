/*
 * Builds a dialog that edits the trend chart's curve width, curve colour and background colour,
 * plus the clickable colour swatch it uses. The constructor creates the widgets, connects their
 * signals and then loads the chart's current look, so the form opens showing what is on screen.
 * Clicking a swatch opens a colour prompt that changes only that swatch, and moving the slider
 * changes only its two-digit label. Nothing reaches the chart or the settings until the apply
 * button is pressed. Apply first refuses a curve colour that CurveVisibleOn rejects against the
 * background. Otherwise it sets all three values on the chart and writes them to the settings.
 */
#include "ui/ChartConfigForm.h"

#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include "files/Settings.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"
#include "ui/TrendChart.h"

namespace kv480 {

// Starts null, and nothing in this file assigns it.
TChartConfigForm* ChartConfigForm = nullptr;

// The height is fixed at 20 pixels, and the layout decides the width.
ColorShape::ColorShape(QWidget* parent) : QFrame(parent) {
    setFixedHeight(20);
    setCursor(Qt::PointingHandCursor);
}

// update() schedules a repaint so the new colour shows, and Color() hands this same value to the
// apply step.
void ColorShape::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void ColorShape::paintEvent(QPaintEvent*) {
    // Painted by hand so that no theme can tint the colour it shows.
    QPainter p(this);
    p.fillRect(rect(), color_);
    p.setPen(QPen(Qt::black, 1));
    // A 1-pixel pen draws a rectangle one pixel wider and taller than the rect it is given, so
    // shrinking the rect by one keeps the right and bottom edges inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Any mouse button emits MouseDown, wherever the press lands, and the event is not passed on to
// QFrame.
void ColorShape::mousePressEvent(QMouseEvent*) {
    emit MouseDown();
}

// The dialog keeps references to the operator, the chart and the settings, so all three must
// outlive it.
TChartConfigForm::TChartConfigForm(Operator& operatorSide, TrendChart& chart, Settings& settings,
                                   QWidget* parent)
    : QDialog(parent, SystemMenuOnlyFlags),
      operator_(operatorSide),
      chart_(chart),
      settings_(settings) {
    setObjectName(QStringLiteral("ChartConfigForm"));
    setWindowTitle(QStringLiteral("Gráfico"));

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(3, 6, 3, 6);
    v->setSpacing(4);
    ChartFormLineWidthTrackBarLabel = MakeNamedLabel(this, "ChartFormLineWidthTrackBarLabel",
                                                     QStringLiteral("Espessura da Curva"));
    ChartFormLineWidthLabel = MakeNamedLabel(this, "ChartFormLineWidthLabel", QStringLiteral("01"));
    ChartFormLineWidthLabel->setToolTip(QStringLiteral("Espessura da curva do gráfico"));
    ChartFormLineWidthTrackBar = new QSlider(Qt::Horizontal, this);
    ChartFormLineWidthTrackBar->setObjectName(QStringLiteral("ChartFormLineWidthTrackBar"));
    ChartFormLineWidthTrackBar->setToolTip(
        QStringLiteral("Ajusta a espessura da curva do gráfico"));
    // The label above the slider shows this 1 to 10 value as two digits.
    ChartFormLineWidthTrackBar->setRange(1, 10);
    // At width 1, FormCreate's setValue changes nothing and emits no valueChanged, so the label
    // keeps its initial "01", which already matches. Widths outside 1 to 10 are clamped by the
    // slider.
    ChartFormLineWidthTrackBar->setValue(1);
    ChartFormLineWidthTrackBar->setPageStep(1);
    ChartFormLineWidthTrackBar->setTickPosition(QSlider::TicksAbove);
    ChartFormLineWidthTrackBar->setTickInterval(1);
    ChartFormLineColorLabel =
        MakeNamedLabel(this, "ChartFormLineColorLabel", QStringLiteral("Cor da curva"));
    ChartFormLineShape = new ColorShape(this);
    ChartFormLineShape->setObjectName(QStringLiteral("ChartFormLineShape"));
    ChartFormLineShape->setToolTip(QStringLiteral("Seleciona a cor da curva do gráfico"));
    ChartFormBackgroundColorLabel =
        MakeNamedLabel(this, "ChartFormBackgroundColorLabel", QStringLiteral("Cor do fundo"));
    ChartFormBackgroundShape = new ColorShape(this);
    ChartFormBackgroundShape->setObjectName(QStringLiteral("ChartFormBackgroundShape"));
    ChartFormBackgroundShape->setToolTip(QStringLiteral("Seleciona a cor do fundo do gráfico"));
    ChartFormApplyButton = MakeNamedButton(this, "ChartFormApplyButton", QStringLiteral("Aplicar"),
                                           QStringLiteral("Aplica as alterações no gráfico"));
    ChartFormCloseButton = MakeNamedButton(this, "ChartFormCloseButton", QStringLiteral("Fechar"),
                                           QStringLiteral("Fechar"));

    v->addWidget(ChartFormLineWidthTrackBarLabel);
    v->addWidget(ChartFormLineWidthLabel);
    v->addWidget(ChartFormLineWidthTrackBar);
    v->addWidget(ChartFormLineColorLabel);
    v->addWidget(ChartFormLineShape);
    v->addWidget(ChartFormBackgroundColorLabel);
    v->addWidget(ChartFormBackgroundShape);
    v->addSpacing(4);
    // Stacks the two buttons under the swatches and keeps the dialog at least 184x216 and wide
    // enough for its title.
    FinishSmallDialog(this, v, ChartFormApplyButton, ChartFormCloseButton, QSize(184, 216));

    // This connection is made before FormCreate, so loading the chart's width also updates the
    // label.
    connect(ChartFormLineWidthTrackBar, &QSlider::valueChanged, this,
            &TChartConfigForm::ChartFormLineWidthTrackBarChange);
    connect(ChartFormLineShape, &ColorShape::MouseDown, this,
            &TChartConfigForm::ChartFormLineShapeMouseDown);
    connect(ChartFormBackgroundShape, &ColorShape::MouseDown, this,
            &TChartConfigForm::ChartFormBackgroundShapeMouseDown);
    connect(ChartFormApplyButton, &QPushButton::clicked, this,
            &TChartConfigForm::ChartFormApplyButtonClick);
    connect(ChartFormCloseButton, &QPushButton::clicked, this,
            &TChartConfigForm::ChartFormCloseButtonClick);
    // Runs last, once every widget exists and the slider is connected.
    FormCreate();
}

void TChartConfigForm::FormCreate() {
    // All three loads share one lambda, so if one of them throws, the later ones do not run and
    // their swatches stay white.
    operator_.ErrorGuard([&] {
        ChartFormLineWidthTrackBar->setValue(chart_.LineWidth());
        ChartFormLineShape->SetColor(chart_.LineColor());
        ChartFormBackgroundShape->SetColor(chart_.BackgroundColor());
    });
}

void TChartConfigForm::ChartFormLineWidthTrackBarChange() {
    operator_.ErrorGuard([&] {
        // Pads the value to two digits: 7 becomes "07", and 10 stays "10".
        ChartFormLineWidthLabel->setText(QString::number(ChartFormLineWidthTrackBar->value())
                                             .rightJustified(2, QLatin1Char('0')));
    });
}

// Shared by both swatches. When PickColor returns an empty optional, the swatch keeps its colour.
// A picked colour changes only the swatch, never the chart.
void TChartConfigForm::PickInto(ColorShape* shape, const QString& title) {
    operator_.ErrorGuard([&] {
        if (auto picked = operator_.Prompts().PickColor(title))
            shape->SetColor(*picked);
    });
}

void TChartConfigForm::ChartFormLineShapeMouseDown() {
    PickInto(ChartFormLineShape, QStringLiteral("Cor da curva"));
}

void TChartConfigForm::ChartFormBackgroundShapeMouseDown() {
    PickInto(ChartFormBackgroundShape, QStringLiteral("Cor do fundo"));
}

QString CurveHiddenText() {
    return QStringLiteral(
        "A curva não apareceria: a cor da curva e a cor do fundo são parecidas demais. "
        "Escolha uma cor da curva que se destaque do fundo.");
}

// Reads the colours from the swatches rather than the chart, so the unapplied picks are what gets
// checked and applied.
void TChartConfigForm::ChartFormApplyButtonClick() {
    const QColor line = ChartFormLineShape->Color();
    const QColor background = ChartFormBackgroundShape->Color();
    if (!CurveVisibleOn(line, background)) {
        // Nothing is applied or stored; the dialog stays open for another choice.
        operator_.ErrorGuard([&] {
            operator_.Prompts().Message(CurveHiddenText(), AppTitle, Prompter::OkButton,
                                        Prompter::ErrorIcon);
        });
        return;
    }
    // The chart is updated first, then the settings under LW, LC and BC. If a chart setter throws,
    // the settings lines after it do not run.
    operator_.ErrorGuard([&] {
        const int width = ChartFormLineWidthTrackBar->value();
        chart_.SetLineColor(line);
        chart_.SetBackgroundColor(background);
        chart_.SetLineWidth(width);
        settings_.WriteInteger(QStringLiteral("LW"), width);
        settings_.WriteInteger(QStringLiteral("LC"), ColorToValue(line));
        settings_.WriteInteger(QStringLiteral("BC"), ColorToValue(background));
        operator_.Prompts().Message(QStringLiteral("Gráfico alterado"), AppTitle,
                                    Prompter::OkButton, Prompter::InformationIcon);
    });
    // Reached only after the colours have passed the visibility check.
    close();
}

// Discards any unapplied picks, so the chart and the settings keep their values.
void TChartConfigForm::ChartFormCloseButtonClick() {
    close();
}

}  // namespace kv480
