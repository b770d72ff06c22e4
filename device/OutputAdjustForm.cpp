/*
 * Runs the analogue-output trim dialog: an output-type list and two sliders,
 * 0..OutputPointMaxCount, for the low and high calibration points, each with a level label. An
 * opening fills them from TerminalState and sends OutputPointFrames to the transmitter one frame
 * at a time. A slider change records which point moved, updates its label and starts a repeating
 * timer; each tick sends one adjustment frame carrying both slider values. "Aplicar" registers the
 * awaited reply and then sends the apply command. done() stops the timer and drops the awaited
 * replies for this dialog, however it closes.
 */
#include "device/OutputAdjustForm.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sampling/NumberPicture.h"
#include "session/TransmitterSession.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"

namespace kv480 {

// The destructor clears this only while it still points at the instance being destroyed.
TOutputAdjustForm* OutputAdjustForm = nullptr;

namespace {

QSlider* MakeSlider(QWidget* parent, const char* name, const QString& hint) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QLatin1String(name));
    s->setToolTip(hint);
    // The slider's value is the raw output count sent in the frames, not a percentage.
    s->setRange(0, OutputPointMaxCount);
    s->setValue(0);
    s->setFixedHeight(45);
    s->setTickPosition(QSlider::TicksBelow);
    // Integer division: one tick for every sixteenth of the range.
    s->setTickInterval(OutputPointMaxCount / 16);
    return s;
}

QLabel* MakeLevelLabel(QWidget* parent, const char* name) {
    QLabel* l = MakeNamedLabel(parent, name, QStringLiteral("Nível: 00.0%"));
    l->setToolTip(QStringLiteral("Valor em % do range da saída"));
    return l;
}

int SliderCount(quint32 count) {
    // Clamping before the cast keeps a huge count from turning negative as an int. For example,
    // 0xFFFFFFFF would become -1; clamped, it puts the slider at its top.
    return int(std::min<quint32>(count, OutputPointMaxCount));
}

}  // namespace

TOutputAdjustForm::TOutputAdjustForm(TransmitterSession& session, Operator& operatorSide,
                                     QWidget* parent, QChar separator)
    : QDialog(parent, SystemMenuOnlyFlags),
      session_(session),
      operator_(operatorSide),
      separator_(separator.isNull() ? SystemDecimalSeparator() : separator) {
    setObjectName(QStringLiteral("OutputAdjustForm"));
    setWindowTitle(QStringLiteral("Ajustar Saída"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(3, 3, 3, 6);
    v->setSpacing(3);
    OutputAdjustFormOutputLabel = MakeNamedLabel(this, "OutputAdjustFormOutputLabel",
                                                 QStringLiteral("Tipo da Saída"), Qt::AlignLeft);
    OutputAdjustOutputComboBox = new QComboBox(this);
    OutputAdjustOutputComboBox->setObjectName(QStringLiteral("OutputAdjustOutputComboBox"));
    OutputAdjustOutputComboBox->addItems(OutputChoices());
    OutputAdjustOutputComboBox->setCurrentIndex(0);
    OutputAdjustOutputComboBox->setToolTip(QStringLiteral("Selecione o tipo de saída"));
    OutputAdjustFormMinOutputLevelLabel =
        MakeLevelLabel(this, "OutputAdjustFormMinOutputLevelLabel");
    OutputAdjustFormMinLabel =
        MakeNamedLabel(this, "OutputAdjustFormMinLabel", QStringLiteral("4 mA"));
    OutputAdjustFormMinTrackBar =
        MakeSlider(this, "OutputAdjustFormMinTrackBar", QStringLiteral("Ajuste do sinal mínimo"));
    OutputAdjustFormMaxOutputLevelLabel =
        MakeLevelLabel(this, "OutputAdjustFormMaxOutputLevelLabel");
    OutputAdjustFormMaxLabel =
        MakeNamedLabel(this, "OutputAdjustFormMaxLabel", QStringLiteral("20 mA"));
    OutputAdjustFormMaxTrackBar =
        MakeSlider(this, "OutputAdjustFormMaxTrackBar", QStringLiteral("Ajuste do sinal máximo"));
    OutputAdjustFormApplyButton =
        MakeNamedButton(this, "OutputAdjustFormApplyButton", QStringLiteral("Aplicar"),
                        QStringLiteral("Confirma os ajustes"));
    OutputAdjustFormCloseButton = MakeNamedButton(this, "OutputAdjustFormCloseButton",
                                                  QStringLiteral("Sair"), QStringLiteral("Fechar"));
    OutputAdjustCommTimer = new QTimer(this);
    OutputAdjustCommTimer->setObjectName(QStringLiteral("OutputAdjustCommTimer"));
    OutputAdjustCommTimer->setInterval(OutputAdjustIntervalMs);
    // A coarse timer may end each period up to 5 % early or late; the frames keep time.
    OutputAdjustCommTimer->setTimerType(Qt::PreciseTimer);

    v->addWidget(OutputAdjustFormOutputLabel);
    v->addWidget(OutputAdjustOutputComboBox);
    v->addWidget(OutputAdjustFormMinOutputLevelLabel);
    v->addWidget(OutputAdjustFormMinLabel);
    v->addWidget(OutputAdjustFormMinTrackBar);
    v->addWidget(OutputAdjustFormMaxOutputLevelLabel);
    v->addWidget(OutputAdjustFormMaxLabel);
    v->addWidget(OutputAdjustFormMaxTrackBar);
    FinishSmallDialog(this, v, OutputAdjustFormApplyButton, OutputAdjustFormCloseButton,
                      QSize(184, 286));
    // Return must never store a trim: no button answers it, not even the one with the focus.
    for (QPushButton* b : {OutputAdjustFormApplyButton, OutputAdjustFormCloseButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // Unlike a list connected to `activated`, currentIndexChanged also fires when FormShow sets
    // the index in code.
    connect(OutputAdjustOutputComboBox, &QComboBox::currentIndexChanged, this,
            &TOutputAdjustForm::OutputAdjustOutputComboBoxChange);
    // valueChanged fires whenever the slider's value really changes, including from FormShow's
    // setValue. An opening that moves either slider therefore sets AdjustedPoint and starts the
    // adjustment timer; when both move, the high point is set last.
    connect(OutputAdjustFormMinTrackBar, &QSlider::valueChanged, this,
            &TOutputAdjustForm::TrackBar1Change);
    connect(OutputAdjustFormMaxTrackBar, &QSlider::valueChanged, this,
            &TOutputAdjustForm::OutputAdjustFormMaxTrackBarChange);
    connect(OutputAdjustFormApplyButton, &QPushButton::clicked, this,
            &TOutputAdjustForm::OutputAdjustFormApplyButtonClick);
    connect(OutputAdjustFormCloseButton, &QPushButton::clicked, this,
            &TOutputAdjustForm::OutputAdjustFormCloseButtonClick);
    connect(OutputAdjustCommTimer, &QTimer::timeout, this,
            &TOutputAdjustForm::OutputAdjustCommTimerTimer);
}

TOutputAdjustForm::~TOutputAdjustForm() {
    if (OutputAdjustForm == this)
        OutputAdjustForm = nullptr;
}

void TOutputAdjustForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring the minimised dialog (or the window behind it) shows it again too; only an
    // opening fills it, or it would undo what the operator set.
    if (!event->spontaneous())
        FormShow();
}

void TOutputAdjustForm::FormShow() {
    operator_.ErrorGuard([&] {
        const TerminalState& state = session_.State();
        const int type = state.OutputType;
        // A stored type past the end of the list clears the selection, and that blocks the timer's
        // frames.
        OutputAdjustOutputComboBox->setCurrentIndex(
            type < OutputAdjustOutputComboBox->count() ? type : -1);
        OutputAdjustFormMinTrackBar->setValue(SliderCount(state.OutputMinCount));
        OutputAdjustFormMaxTrackBar->setValue(SliderCount(state.OutputMaxCount));
        // The level texts come from the stored counts themselves, not from the clamped slider
        // values.
        OutputAdjustFormMinOutputLevelLabel->setText(
            OutputLevelText(state.OutputMinCount, separator_));
        OutputAdjustFormMaxOutputLevelLabel->setText(
            OutputLevelText(state.OutputMaxCount, separator_));
        // Called directly because setting an unchanged index emits no signal, so the end labels
        // would otherwise keep stale text.
        OutputAdjustOutputComboBoxChange();
        const QByteArray points = OutputPointFrames(OutputAdjustOutputComboBox->currentIndex(),
                                                    quint16(OutputAdjustFormMinTrackBar->value()),
                                                    quint16(OutputAdjustFormMaxTrackBar->value()));
        // The buffer goes out one frame per Send. For example, a buffer twice
        // OutputPointFrameLength long takes two sends; a shorter tail would go out as its own
        // final chunk.
        for (qsizetype at = 0; at < points.size(); at += OutputPointFrameLength)
            session_.Send(points.mid(at, OutputPointFrameLength), OutputBytePauseMs);
    });
}

void TOutputAdjustForm::OutputAdjustOutputComboBoxChange() {
    operator_.ErrorGuard([&] {
        const QStringList ends = OutputEndLabels(OutputAdjustOutputComboBox->currentIndex());
        // Any other count, such as for no selection, leaves both end labels as they were.
        if (ends.size() == 2) {
            OutputAdjustFormMinLabel->setText(ends[0]);
            OutputAdjustFormMaxLabel->setText(ends[1]);
        }
    });
}

void TOutputAdjustForm::SliderChanged(quint8 point, const QSlider* slider, QLabel* level) {
    operator_.ErrorGuard([&] {
        AdjustedPoint = point;
        level->setText(OutputLevelText(slider->value(), separator_));
        // The timer starts only when idle, so a slider drag does not restart its period. It keeps
        // running until FormClose.
        if (!OutputAdjustCommTimer->isActive())
            OutputAdjustCommTimer->start();
    });
}

void TOutputAdjustForm::TrackBar1Change() {
    SliderChanged(0, OutputAdjustFormMinTrackBar, OutputAdjustFormMinOutputLevelLabel);
}

void TOutputAdjustForm::OutputAdjustFormMaxTrackBarChange() {
    SliderChanged(1, OutputAdjustFormMaxTrackBar, OutputAdjustFormMaxOutputLevelLabel);
}

void TOutputAdjustForm::OutputAdjustCommTimerTimer() {
    operator_.ErrorGuard([&] {
        // No output chosen (a type the transmitter reported but this list lacks): there is
        // no output type to name, so nothing goes out until the operator picks one.
        const int type = OutputAdjustOutputComboBox->currentIndex();
        if (type < 0)
            return;
        // Each frame carries both slider values; AdjustedPoint tells which of them is being
        // trimmed.
        session_.Send(BuildOutputAdjustFrame(quint8(type), AdjustedPoint,
                                             quint16(OutputAdjustFormMinTrackBar->value()),
                                             quint16(OutputAdjustFormMaxTrackBar->value())),
                      OutputBytePauseMs);
    });
}

void TOutputAdjustForm::OutputAdjustFormApplyButtonClick() {
    operator_.ErrorGuard([&] {
        // The reply is registered as awaited before the command byte goes out.
        session_.AwaitConfirmation(OutputAdjustedReply, this);
        session_.Send(QByteArray(1, char(ApplyOutputCommand)), 0);
    });
}

void TOutputAdjustForm::OutputAdjustFormCloseButtonClick() {
    close();
}

void TOutputAdjustForm::done(int result) {
    // The timer is stopped before the dialog closes, so no frame is sent for a closed dialog.
    FormClose();
    QDialog::done(result);
}

void TOutputAdjustForm::FormClose() {
    operator_.ErrorGuard([&] {
        OutputAdjustCommTimer->stop();
        session_.DropConfirmations(this);
    });
}

}  // namespace kv480
