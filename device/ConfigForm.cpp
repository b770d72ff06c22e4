/*
 * Builds and runs the transmitter configuration dialog: a sensor list, an output list, and Zero
 * and Span edits, each bound to an UpDown limited to RangeLimitLow..RangeLimitHigh. An opening
 * (not a restore) copies the session's TerminalState into the controls. Each edit change is
 * range-checked, and a value out of range is replaced. "Programar" reads the UpDown positions and
 * list indexes, asks TransmitterSession for a refusal, then for the operator's yes, and then has
 * the session program the transmitter with this dialog as the owner of the reply. Closing drops
 * any reply still awaited for this dialog.
 */
#include "device/ConfigForm.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "device/UpDown.h"
#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sampling/NumberPicture.h"
#include "session/TransmitterSession.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"

namespace kv480 {

TConfigForm* ConfigForm = nullptr;

namespace {

// Creates a named list holding `items`; callers set the starting index themselves.
QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items,
                    const QString& hint) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->addItems(items);
    c->setToolTip(hint);
    return c;
}

// The validator lets through only digits, so no sign or decimal separator can be typed, and at
// most four of them. The pattern also accepts an empty text, which EditNumber then rejects.
QLineEdit* MakeNumberEdit(QWidget* parent, const QString& name, const QString& text,
                          const QString& hint) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setAlignment(Qt::AlignCenter);
    e->setMaxLength(4);
    e->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setToolTip(hint);
    return e;
}

/// The edit's text as a whole number, as the operator typed it.
int EditNumber(const QLineEdit* edit) {
    // An empty or non-numeric text throws an Error quoting that text instead of returning the 0
    // that toInt gives on failure.
    bool ok = false;
    const int v = edit->text().toInt(&ok);
    if (!ok)
        throw Error(QStringLiteral("'%1' não é um valor inteiro válido.").arg(edit->text()));
    return v;
}

}  // namespace

TConfigForm::TConfigForm(TransmitterSession& session, Operator& operatorSide, QWidget* parent)
    : QDialog(parent, SystemMenuOnlyFlags), session_(session), operator_(operatorSide) {
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(QStringLiteral("Configuração"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(3, 3, 3, 6);
    v->setSpacing(3);
    Label2 = MakeNamedLabel(this, "Label2", QStringLiteral("Sensor"), Qt::AlignLeft);
    ConfigFormSensorComboBox =
        MakeList(this, "ConfigFormSensorComboBox", SensorChoices(),
                 QStringLiteral("Seleciona o tipo do sensor de temperatura"));
    // No sensor is selected until FormShow picks the stored one.
    ConfigFormSensorComboBox->setCurrentIndex(-1);
    Label1 = MakeNamedLabel(this, "Label1", QStringLiteral("Sinal de Saída"), Qt::AlignLeft);
    ConfigFormOutputComboBox = MakeList(this, "ConfigFormOutputComboBox", OutputChoices(),
                                        QStringLiteral("Seleciona o sinal de saída do transdutor"));
    ConfigFormOutputComboBox->setCurrentIndex(0);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::NoFrame);
    // The fixed height holds the two label-and-edit rows of the grid.
    Panel2->setFixedHeight(88);
    auto* grid = new QGridLayout(Panel2);
    grid->setContentsMargins(0, 2, 0, 2);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(1);
    // Each call fills two grid rows: the label across both columns in row 2*at, and the edit with
    // its spinner in row 2*at+1. For example, at = 1 puts the Span label in row 2 and its edit in
    // row 3. The UpDown clamps `position` into RangeLimitLow..RangeLimitHigh.
    auto row = [&](int at, const QString& part, const QString& caption, int position,
                   const QString& hint, QLabel*& label, QLineEdit*& edit, UpDown*& upDown) {
        edit = MakeNumberEdit(Panel2, "ConfigForm" + part + "LabeledEdit",
                              QString::number(position), hint);
        label = MakeNamedLabel(Panel2, "", caption, Qt::AlignLeft);
        // The label is named only after the edit, so its name is the edit's name followed by
        // "Label".
        label->setObjectName(edit->objectName() + QStringLiteral("Label"));
        label->setBuddy(edit);
        upDown = new UpDown(edit, RangeLimitLow, RangeLimitHigh, position, Panel2);
        upDown->setObjectName("ConfigForm" + part + "UpDown");
        grid->addWidget(label, 2 * at, 0, 1, 2);
        grid->addWidget(edit, 2 * at + 1, 0);
        grid->addWidget(upDown, 2 * at + 1, 1);
    };
    row(0, QStringLiteral("Zero"), QStringLiteral("Zero (0%)"), DefaultRangeZero,
        QStringLiteral("Valor de temperatura que representa 0% do sinal de saída"),
        ConfigFormZeroLabel, ConfigFormZeroLabeledEdit, ConfigFormZeroUpDown);
    row(1, QStringLiteral("Span"), QStringLiteral("Span (100%)"), DefaultRangeSpan,
        QStringLiteral("Valor de temperatura que representa 100% do sinal de saída"),
        ConfigFormSpanLabel, ConfigFormSpanLabeledEdit, ConfigFormSpanUpDown);
    // Only the edit column stretches, so the spinner keeps its fixed width.
    grid->setColumnStretch(0, 1);

    ConfigFormProgButton =
        MakeNamedButton(this, "ConfigFormProgButton", QStringLiteral("Programar"),
                        QStringLiteral("Programa o KV-480"));
    ConfigFormCloseButton = MakeNamedButton(this, "ConfigFormCloseButton", QStringLiteral("Fechar"),
                                            QStringLiteral("Fechar"));
    v->addWidget(Label2);
    v->addWidget(ConfigFormSensorComboBox);
    v->addWidget(Label1);
    v->addWidget(ConfigFormOutputComboBox);
    v->addWidget(Panel2);
    FinishSmallDialog(this, v, ConfigFormProgButton, ConfigFormCloseButton, QSize(184, 248));

    // Only the operator's pick of a sensor resets the range, never the dialog filling it.
    connect(ConfigFormSensorComboBox, &QComboBox::activated, this,
            &TConfigForm::ConfigFormSensorComboBoxSelect);
    // textChanged also fires for texts set in code, so FormShow's and GetSensorLimits' texts are
    // range-checked too. CheckRange's own fallback text fires it again, but that value is in
    // range, so the second check passes.
    connect(ConfigFormZeroLabeledEdit, &QLineEdit::textChanged, this,
            &TConfigForm::ConfigFormZeroLabeledEditChange);
    connect(ConfigFormSpanLabeledEdit, &QLineEdit::textChanged, this,
            &TConfigForm::ConfigFormSpanLabeledEditChange);
    connect(ConfigFormProgButton, &QPushButton::clicked, this,
            &TConfigForm::ConfigFormProgButtonClick);
    connect(ConfigFormCloseButton, &QPushButton::clicked, this,
            &TConfigForm::ConfigFormCloseButtonClick);
}

void TConfigForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring the minimised dialog (or the window behind it) shows it again too; only an
    // opening fills it, or it would undo what the operator set.
    if (!event->spontaneous())
        FormShow();
}

void TConfigForm::FormShow() {
    operator_.ErrorGuard([&] {
        TerminalState& state = session_.State();
        // A span of 0 counts as unset and is replaced by the default in the session state itself,
        // not only on screen.
        if (state.RangeSpan == 0)
            state.RangeSpan = DefaultRangeSpan;
        const QChar separator = SystemDecimalSeparator();
        // SetPosition clamps the stored value into the range and writes it to the edit. The next
        // line then rewrites that text through Picture, so an out-of-range stored zero shows up
        // clamped.
        ConfigFormZeroUpDown->SetPosition(state.RangeZero);
        ConfigFormZeroLabeledEdit->setText(
            Picture(ConfigFormZeroUpDown->Position(), "0", separator));
        ConfigFormSpanUpDown->SetPosition(state.RangeSpan);
        ConfigFormSpanLabeledEdit->setText(
            Picture(ConfigFormSpanUpDown->Position(), "000", separator));
        // A code past the end of the list clears the selection instead of showing a wrong item.
        // For example, with three items, code 5 gives -1.
        const auto select = [](QComboBox* list, int code) {
            list->setCurrentIndex(code < list->count() ? code : -1);
        };
        select(ConfigFormSensorComboBox, state.SensorType);
        select(ConfigFormOutputComboBox, state.OutputType);
    });
}

void TConfigForm::ConfigFormSensorComboBoxSelect() {
    // Connected to `activated`, so only the operator's pick of a sensor gets here.
    operator_.ErrorGuard([&] { GetSensorLimits(); });
}

void TConfigForm::GetSensorLimits() {
    // Both texts fire textChanged, so each default goes through CheckRange.
    ConfigFormZeroLabeledEdit->setText(QString::number(DefaultRangeZero));
    ConfigFormSpanLabeledEdit->setText(QString::number(DefaultRangeSpan));
}

void TConfigForm::CheckRange(QLineEdit* edit, const UpDown* upDown, int fallback) {
    operator_.ErrorGuard([&] {
        // A text that is not a number throws here, before any range test.
        const int value = EditNumber(edit);
        // The bounds are the spinner's own, so the edit accepts exactly what the UpDown can hold.
        if (value > upDown->Max() || value < upDown->Min()) {
            operator_.DisplayMessage(RangeRefusedText(), Prompter::OkButton, Prompter::ErrorIcon);
            edit->setText(QString::number(fallback));
        }
    });
}

void TConfigForm::ConfigFormZeroLabeledEditChange() {
    // An out-of-range Zero falls back to the low end of the range.
    CheckRange(ConfigFormZeroLabeledEdit, ConfigFormZeroUpDown, ConfigFormZeroUpDown->Min());
}

void TConfigForm::ConfigFormSpanLabeledEditChange() {
    // An out-of-range Span falls back to the high end of the range.
    CheckRange(ConfigFormSpanLabeledEdit, ConfigFormSpanUpDown, ConfigFormSpanUpDown->Max());
}

QString TConfigForm::ConfirmedValue(const QLineEdit* edit, int position) {
    bool ok = false;
    // The `ok` test matters because toInt gives 0 on failure. Without it, an empty edit with a
    // position of 0 would put an empty text in the question; with it, the question shows "0".
    return edit->text().toInt(&ok) == position && ok ? edit->text() : QString::number(position);
}

void TConfigForm::ConfigFormProgButtonClick() {
    operator_.ErrorGuard([&] {
        // The values sent are the spinner positions, not the edit texts. An invalid text therefore
        // sends the last valid position.
        const int zero = ConfigFormZeroUpDown->Position();
        const int span = ConfigFormSpanUpDown->Position();
        // With no sensor chosen this is -1, and ProgramRefusal sees it before any question is
        // asked.
        const int sensor = ConfigFormSensorComboBox->currentIndex();
        const int output = ConfigFormOutputComboBox->currentIndex();
        if (const auto refusal = TransmitterSession::ProgramRefusal(sensor, output, zero, span)) {
            operator_.DisplayMessage(*refusal, Prompter::OkButton, Prompter::ErrorIcon);
            return;
        }
        const QString question =
            ProgramConfirmation(ConfigFormSensorComboBox->currentText(),
                                ConfirmedValue(ConfigFormZeroLabeledEdit, zero),
                                ConfirmedValue(ConfigFormSpanLabeledEdit, span),
                                ConfigFormOutputComboBox->currentText());
        if (operator_.DisplayMessage(question, Prompter::YesNoButtons, Prompter::QuestionIcon) !=
            Prompter::YesPressed)
            return;
        // Passing `this` ties any awaited reply to the dialog, so done() can drop it.
        session_.Program(sensor, output, zero, span, this);
    });
}

void TConfigForm::ConfigFormCloseButtonClick() {
    close();
}

// Every way of closing the dialog passes through done(), so none of them leaves a confirmation
// waiting.
void TConfigForm::done(int result) {
    // A confirmation that comes after the dialog closed is no longer awaited.
    session_.DropConfirmations(this);
    QDialog::done(result);
}

}  // namespace kv480
