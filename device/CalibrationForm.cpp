/*
 * Runs the calibration assistant window: a non-modal dialog with a step trail, a stack of five
 * pages (set-up, as found, output trim, as left, report) whose indices match
 * `CalibrationRun::Stage`, a simulated bench panel and the bottom buttons. The `CalibrationRun` it
 * owns does the work. Each button becomes a run operation passed through `Settle`, which keeps
 * asking the operator whatever the run asks. The pages are repainted from the run's state after
 * each outcome and on its signals. Optional `AssistantRecords` replace the typed set-up with a
 * pick and receive the calibration when it starts and when its certificate is issued. Set-up
 * fields are kept in `Settings` between runs, and show and hide events resume and pause the run.
 */
#include "device/CalibrationForm.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "calibration/CalibrationReport.h"
#include "device/CalibrationReportPdf.h"
#include "files/SafeFile.h"
#include "files/Settings.h"
#include "sampling/NumberPicture.h"
#include "session/TransmitterSession.h"
#include "sim/SimulatedLink.h"

namespace kv480 {

// The form built last; the destructor clears it only while it still points at that form.
TCalibrationForm* CalibrationForm = nullptr;

namespace {

// Cell backgrounds used by `SetRow`; a failing cell takes the first colour even when it is also
// unstable.
const QColor FailingBackground(246, 197, 197);
const QColor UnstableBackground(251, 227, 180);
// Label styles for passed, failed and waiting states, shared by the check, trim and report pages.
const QString PassStyle = QStringLiteral("color: #1e7b34; font-weight: bold;");
const QString FailStyle = QStringLiteral("color: #b3261e; font-weight: bold;");
const QString WaitStyle = QStringLiteral("color: #a35a00; font-weight: bold;");

// One name per page, in page order; `ShowPage` marks the name whose index equals the page shown,
// so this list must follow the order in which the pages are added to the stack.
const QStringList StepNames{QStringLiteral("Preparação"), QStringLiteral("Como encontrado"),
                            QStringLiteral("Ajuste da saída"), QStringLiteral("Como deixado"),
                            QStringLiteral("Relatório")};

// Object names matter here: `RememberSetup` and `RestoreSetup` find the set-up edits by these
// names through `findChild`.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text = {}) {
    return Named(new QLineEdit(text, parent), name);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    return Named(new QPushButton(caption, parent), name);
}

// Labels wrap by default; the unit labels beside edits turn wrapping off again.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
    auto* l = Named(new QLabel(text, parent), name);
    l->setWordWrap(true);
    return l;
}

/// Bold, `factor` times the usual size.
QLabel* Emphasized(QLabel* label, double factor) {
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * factor);
    f.setBold(true);
    label->setFont(f);
    return label;
}

QLabel* PageTitle(QWidget* parent, const QString& text) {
    return Emphasized(new QLabel(text, parent), 1.5);
}

// Every column at least as wide as its title's longest line and its widest cell, the room
// left shared out; a table too narrow for that scrolls instead of clipping.
void FitColumns(QTableWidget* t) {
    QHeaderView* header = t->horizontalHeader();
    const int n = t->columnCount();
    // An empty table returns here, which also keeps `extra / n` from dividing by zero.
    if (n == 0)
        return;
    QList<int> widths;
    int total = 0;
    for (int c = 0; c < n; ++c) {
        t->resizeColumnToContents(c);
        // Four pixels of padding on top of the width Qt measured, so text does not touch the grid
        // lines.
        const int w = header->sectionSize(c) + 4;
        widths << w;
        total += w;
    }
    // When the contents are wider than the viewport the extra is zero: columns keep their content
    // widths and the table scrolls horizontally.
    const int extra = std::max(0, t->viewport()->width() - total);
    for (int c = 0; c < n; ++c)
        header->resizeSection(c, widths[c] + extra / n + (c < extra % n ? 1 : 0));
}

// Keeps the columns fitted as the table changes size.
class ColumnFitter : public QObject {
public:
    // Parented to the table, so it is deleted with it; it watches the viewport because the
    // viewport's width is what `FitColumns` shares out.
    explicit ColumnFitter(QTableWidget* table) : QObject(table), table_(table) {
        table->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returns the base result, so the resize still reaches the viewport after the columns are
        // refitted.
        if (event->type() == QEvent::Resize)
            FitColumns(table_);
        return QObject::eventFilter(watched, event);
    }

private:
    QTableWidget* table_;
};

// Read-only, one whole row selected at a time, and no eliding, so wrapped titles and cells show in
// full; Interactive sections let `FitColumns` set each width itself.
QTableWidget* MakeTable(QWidget* parent, const QString& name) {
    auto* t = new QTableWidget(parent);
    t->setObjectName(name);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setWordWrap(false);
    t->setTextElideMode(Qt::ElideNone);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    t->horizontalHeader()->setStretchLastSection(false);
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    t->horizontalHeader()->setTextElideMode(Qt::ElideNone);
    new ColumnFitter(t);
    return t;
}

// Column titles in short lines, the unit kept whole, so every column fits the window.
QString Wrapped(const QString& title) {
    constexpr int lineLength = 10;
    // With no " [" in the title the whole title is split into words.
    const qsizetype unit = title.indexOf(QStringLiteral(" ["));
    QStringList words = title.left(unit < 0 ? title.size() : unit).split(QLatin1Char(' '));
    // A unit in brackets is one word ("[% do span]"), never broken.
    if (unit >= 0)
        words << title.mid(unit + 1);
    QStringList lines;
    for (const QString& w : words) {
        if (!lines.isEmpty() && lines.last().size() + 1 + w.size() <= lineLength)
            lines.last() += QLatin1Char(' ') + w;
        else
            lines << w;
    }
    return lines.join(QLatin1Char('\n'));
}

// The column count follows the titles; `ShowCheck` pads blank rows to this count.
void SetTitles(QTableWidget* table, const QStringList& titles) {
    QStringList shown;
    for (const QString& t : titles)
        shown << Wrapped(t);
    table->setColumnCount(int(shown.size()));
    table->setHorizontalHeaderLabels(shown);
}

// `QList::value` gives false past the end of a list, so short or omitted `failing`/`unstable`
// lists mark no cell.
void SetRow(QTableWidget* table, int row, const QStringList& cells, const QList<bool>& failing = {},
            const QList<bool>& unstable = {}) {
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setTextAlignment(Qt::AlignCenter);
        if (failing.value(c) || unstable.value(c)) {
            item->setBackground(failing.value(c) ? FailingBackground : UnstableBackground);
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
        table->setItem(row, c, item);
    }
}

// The set-up fields kept between runs (tag and serial number belong to one instrument).
const char* const RememberedFields[][2] = {
    {"CalibrationFormTechnicianEdit", "CALTEC"},
    {"CalibrationFormCalibratorEdit", "CALCAL"},
    {"CalibrationFormCalibratorCertificateEdit", "CALCALCERT"},
    {"CalibrationFormMultimeterEdit", "CALMUL"},
    {"CalibrationFormMultimeterCertificateEdit", "CALMULCERT"},
    {"CalibrationFormInputToleranceEdit", "CALTOLIN"},
    {"CalibrationFormOutputToleranceEdit", "CALTOLOUT"},
    {"CalibrationFormTestPointsEdit", "CALPTS"},
};

}  // namespace

// A null `separator` means the system's decimal separator. The run is parented to the form, so Qt
// deletes it with the form.
TCalibrationForm::TCalibrationForm(TransmitterSession& session, Operator& op, Settings& store,
                                   sim::SimulatedLink* bench, QWidget* parent, QChar separator,
                                   qint64 stabilityWindowMs)
    : QDialog(parent, Qt::Window),
      operator_(op),
      store_(store),
      bench_(bench),
      run_(new CalibrationRun(session, separator.isNull() ? SystemDecimalSeparator() : separator,
                              stabilityWindowMs, this)) {
    // Set before the pages are built, so the global points at this form from its construction on.
    CalibrationForm = this;
    setObjectName(QStringLiteral("CalibrationForm"));
    setWindowTitle(QStringLiteral("Assistente de calibração"));
    setModal(false);

    auto* v = new QVBoxLayout(this);
    CalibrationFormStepsLabel = MakeLabel(this, "CalibrationFormStepsLabel");
    CalibrationFormStepsLabel->setTextFormat(Qt::RichText);
    v->addWidget(CalibrationFormStepsLabel);
    CalibrationFormStopLabel = MakeLabel(this, "CalibrationFormStopLabel");
    CalibrationFormStopLabel->setStyleSheet(FailStyle);
    CalibrationFormStopLabel->hide();
    v->addWidget(CalibrationFormStopLabel);

    auto* body = new QHBoxLayout;
    // Pages are added in stage order, so a page index and a `CalibrationRun::Stage` are used
    // interchangeably (`ShowPage(run_->CurrentStage())`, `GoTo(Stage(page))`).
    CalibrationFormPages = Named(new QStackedWidget(this), "CalibrationFormPages");
    CalibrationFormPages->addWidget(BuildSetupPage());
    // `BuildCheckPage` fills the `AsFound` and `AsLeft` control sets; `ControlsOf` picks between
    // them by page.
    CalibrationFormPages->addWidget(BuildCheckPage(AsFound, "CalibrationFormAsFound",
                                                   QStringLiteral("Verificação como encontrado")));
    CalibrationFormPages->addWidget(BuildTrimPage());
    CalibrationFormPages->addWidget(BuildCheckPage(AsLeft, "CalibrationFormAsLeft",
                                                   QStringLiteral("Verificação como deixado")));
    CalibrationFormPages->addWidget(BuildReportPage());
    body->addWidget(CalibrationFormPages, 1);
    // The bench stays at its fixed width to the right of the pages and is hidden until `ShowBench`
    // finds an open simulated link.
    body->addWidget(BuildBench(), 0, Qt::AlignTop);
    v->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    CalibrationFormStoreCheckBox =
        Named(new QCheckBox(QStringLiteral("Guardar as leituras na memória de amostras"), this),
              "CalibrationFormStoreCheckBox");
    CalibrationFormStoreCheckBox->setToolTip(
        QStringLiteral("As leituras pedidas pelo assistente entram na memória de amostras do "
                       "terminal"));
    CalibrationFormBackButton =
        MakeButton(this, "CalibrationFormBackButton", QStringLiteral("< Voltar"));
    CalibrationFormNextButton =
        MakeButton(this, "CalibrationFormNextButton", QStringLiteral("Avançar >"));
    CalibrationFormCloseButton =
        MakeButton(this, "CalibrationFormCloseButton", QStringLiteral("Fechar"));
    bottom->addWidget(CalibrationFormStoreCheckBox);
    bottom->addStretch(1);
    bottom->addWidget(CalibrationFormBackButton);
    bottom->addWidget(CalibrationFormNextButton);
    bottom->addWidget(CalibrationFormCloseButton);
    v->addLayout(bottom);

    // The run's timers, under the names the assistant always had.
    CalibrationFormReadTimer = &run_->ReadTimer();
    CalibrationFormAdjustTimer = &run_->AdjustTimer();
    CalibrationFormApplyTimer = &run_->ApplyTimer();

    // The connections come after the pages are built because they use the buttons the `Build*`
    // methods create.
    connect(CalibrationFormNextButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormNextButtonClick);
    connect(CalibrationFormBackButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormBackButtonClick);
    connect(CalibrationFormCloseButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormCloseButtonClick);
    connect(CalibrationFormReadConfigButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormReadConfigButtonClick);
    connect(CalibrationFormRestartButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormRestartButtonClick);
    connect(AsFound.record, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormAsFoundRecordButtonClick);
    connect(AsLeft.record, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormAsLeftRecordButtonClick);
    connect(CalibrationFormTrimRecordButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormTrimRecordButtonClick);
    connect(CalibrationFormTrimAcceptButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormTrimAcceptButtonClick);
    connect(CalibrationFormTrimRestartButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormTrimRestartButtonClick);
    connect(CalibrationFormApplyButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormApplyButtonClick);
    connect(CalibrationFormSaveReportButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormSaveReportButtonClick);
    connect(CalibrationFormIssueButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormIssueButtonClick);
    connect(CalibrationFormCalibratorButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormCalibratorButtonClick);
    connect(CalibrationFormMeterButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormMeterButtonClick);
    // The box starts unchecked, which matches the run's `storeReadings_` default of false.
    connect(CalibrationFormStoreCheckBox, &QCheckBox::toggled, run_,
            &CalibrationRun::SetStoreReadings);
    // A click on a row of either check table makes that row's point the current one; `page` is
    // captured by value, so each table keeps its own page.
    for (int page : {AsFoundPage, AsLeftPage}) {
        connect(
            ControlsOf(page).table, &QTableWidget::cellClicked, this,
            [this, page](int row, int) { operator_.ErrorGuard([&] { SelectPoint(page, row); }); });
    }
    connect(run_, &CalibrationRun::LogLine, this,
            [this](const QString& text, TColor colour) { operator_.WriteLog(text, colour); });
    connect(run_, &CalibrationRun::Failed, this,
            [this](const QString& message) { operator_.ReportError(message); });
    // After the start, the set-up page shows the configuration frozen in the results, so a later
    // configuration does not repaint it.
    connect(run_, &CalibrationRun::ConfigurationChanged, this, [this] {
        if (!Started())
            ShowConfiguration();
    });
    // Before the start the set-up page repaints with every reading, because `ShowConfiguration`
    // then shows the session's live snapshot.
    connect(run_, &CalibrationRun::LiveChanged, this, [this] {
        if (!Started() && CurrentPage() == SetupPage)
            ShowConfiguration();
        ShowLive();
    });
    // Each tick refreshes the live reading and the stability shown, and the simulated instruments.
    connect(run_, &CalibrationRun::Ticked, this, [this] {
        ShowLive();
        ShowBench();
    });
    connect(run_, &CalibrationRun::TrimChanged, this, &TCalibrationForm::ShowTrim);
    // A new trim point starts with an empty reading, so a value typed for the previous point is
    // not recorded again.
    connect(run_, &CalibrationRun::TrimPointStarted, CalibrationFormTrimReadingEdit,
            &QLineEdit::clear);
    connect(run_, &CalibrationRun::ApplyConfirmed, this, &TCalibrationForm::ApplyConfirmed);
    connect(run_, &CalibrationRun::ApplyUnconfirmed, this, &TCalibrationForm::ApplyUnconfirmed);
    connect(run_, &CalibrationRun::Stopped, this, &TCalibrationForm::Stopped);

    // `ResetView` unlocks the set-up and empties the tables; `RestoreSetup` then fills the
    // remembered fields.
    ResetView();
    RestoreSetup();
    resize(1180, 680);
}

// The global is cleared only when it still points at this form, since a newer form may have
// replaced it.
TCalibrationForm::~TCalibrationForm() {
    if (CalibrationForm == this)
        CalibrationForm = nullptr;
    // The records let go of a calibration begun here before the panel goes.
    records_.reset();
}

// With no records the typed set-up stays. Without a panel only the label saying why is shown.
void TCalibrationForm::SetRecords(std::unique_ptr<AssistantRecords> records) {
    records_ = std::move(records);
    if (!records_)
        return;
    CalibrationFormRecordsLabel->setText(records_->Where());
    CalibrationFormRecordsLabel->show();
    recordsPanel_ = records_->SetupPanel();
    // The panel may have found the records unusable after all.
    CalibrationFormRecordsLabel->setText(records_->Where());
    if (!recordsPanel_)
        return;
    // Index 2 of the set-up layout comes after the title and the records label and before the grid
    // of boxes.
    recordsPanel_->setParent(CalibrationFormPages->widget(SetupPage));
    setupLayout_->insertWidget(2, recordsPanel_);
    // What the records give is not typed: only the ambient temperature stays.
    for (QLineEdit* e :
         {CalibrationFormTagEdit, CalibrationFormSerialEdit, CalibrationFormTechnicianEdit})
        identity_->setRowVisible(e, false);
    standardsBox_->hide();
    criteriaBox_->hide();
    // Under `ErrorGuard`, so a failing store of kept calibrations is shown to the operator and
    // does not throw out of `SetRecords`.
    operator_.ErrorGuard([&] { OfferKept(); });
}

// With zero kept calibrations nothing is asked. The question uses the singular or the plural form
// by count.
void TCalibrationForm::OfferKept() {
    const int kept = records_->KeptCount();
    if (kept == 0)
        return;
    const QString question =
        kept == 1 ? QStringLiteral(
                        "Há 1 calibração guardada em arquivo enquanto os registros não "
                        "respondiam. Registrá-la agora?")
                  : QStringLiteral(
                        "Há %1 calibrações guardadas em arquivo enquanto os registros "
                        "não respondiam. Registrá-las agora?")
                        .arg(kept);
    if (!Confirm(question))
        return;
    // `StoreKept` logs one line per calibration and throws at the first one the records refuse;
    // the calibrations from that one on stay kept for a later offer.
    records_->StoreKept([this](const QString& line) { operator_.WriteLog(line, clBlack); });
}

QWidget* TCalibrationForm::BuildSetupPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->addWidget(PageTitle(page, QStringLiteral("Preparação")));

    auto* grid = new QGridLayout;
    auto* config = new QGroupBox(QStringLiteral("Transmissor"), page);
    auto* cv = new QVBoxLayout(config);
    CalibrationFormConfigLabel = MakeLabel(config, "CalibrationFormConfigLabel");
    CalibrationFormReadConfigButton =
        MakeButton(config, "CalibrationFormReadConfigButton", QStringLiteral("Ler configuração"));
    cv->addWidget(CalibrationFormConfigLabel);
    cv->addWidget(CalibrationFormReadConfigButton, 0, Qt::AlignLeft);
    cv->addStretch(1);

    // `SetRecords` inserts the records panel into this layout.
    setupLayout_ = v;
    auto form = [&](const QString& title, QList<std::pair<QString, QLineEdit*>> rows) {
        auto* box = new QGroupBox(title, page);
        auto* f = new QFormLayout(box);
        identity_ = f;
        for (auto& [label, edit] : rows) {
            // The edits are created on the page and moved into their box here, so they are in
            // place before their rows are added.
            edit->setParent(box);
            f->addRow(label, edit);
        }
        return box;
    };
    CalibrationFormTagEdit = MakeEdit(page, "CalibrationFormTagEdit");
    CalibrationFormSerialEdit = MakeEdit(page, "CalibrationFormSerialEdit");
    CalibrationFormTechnicianEdit = MakeEdit(page, "CalibrationFormTechnicianEdit");
    CalibrationFormAmbientEdit = MakeEdit(page, "CalibrationFormAmbientEdit");
    CalibrationFormCalibratorEdit = MakeEdit(page, "CalibrationFormCalibratorEdit");
    CalibrationFormCalibratorCertificateEdit =
        MakeEdit(page, "CalibrationFormCalibratorCertificateEdit");
    CalibrationFormMultimeterEdit = MakeEdit(page, "CalibrationFormMultimeterEdit");
    CalibrationFormMultimeterCertificateEdit =
        MakeEdit(page, "CalibrationFormMultimeterCertificateEdit");
    // A default-constructed set-up supplies the tolerances and test points shown at first, written
    // with the form's separator.
    const CalibrationSetup defaults;
    CalibrationFormInputToleranceEdit =
        MakeEdit(page, "CalibrationFormInputToleranceEdit",
                 ShortNumber(defaults.inputTolerance, 3, Separator()));
    CalibrationFormOutputToleranceEdit =
        MakeEdit(page, "CalibrationFormOutputToleranceEdit",
                 ShortNumber(defaults.outputTolerance, 3, Separator()));
    CalibrationFormTestPointsEdit = MakeEdit(page, "CalibrationFormTestPointsEdit",
                                             TestPointsText(defaults.testPoints, Separator()));
    CalibrationFormTestPointsEdit->setToolTip(
        QStringLiteral("Pontos em % da faixa, separados por ponto e vírgula"));

    grid->addWidget(config, 0, 0);
    grid->addWidget(
        form(QStringLiteral("Identificação"),
             {{QStringLiteral("Tag:"), CalibrationFormTagEdit},
              {QStringLiteral("Número de série:"), CalibrationFormSerialEdit},
              {QStringLiteral("Técnico:"), CalibrationFormTechnicianEdit},
              {QStringLiteral("Temperatura ambiente [°C]:"), CalibrationFormAmbientEdit}}),
        0, 1);
    QFormLayout* identity = identity_;
    standardsBox_ =
        form(QStringLiteral("Instrumentos de referência"),
             {{QStringLiteral("Calibrador:"), CalibrationFormCalibratorEdit},
              {QStringLiteral("Certificado:"), CalibrationFormCalibratorCertificateEdit},
              {QStringLiteral("Multímetro:"), CalibrationFormMultimeterEdit},
              {QStringLiteral("Certificado:"), CalibrationFormMultimeterCertificateEdit}});
    grid->addWidget(standardsBox_, 1, 0);
    criteriaBox_ = form(
        QStringLiteral("Critérios"),
        {{QStringLiteral("Tolerância de entrada [% do span]:"), CalibrationFormInputToleranceEdit},
         {QStringLiteral("Tolerância de saída [% do span]:"), CalibrationFormOutputToleranceEdit},
         {QStringLiteral("Pontos de teste [% da faixa]:"), CalibrationFormTestPointsEdit}});
    grid->addWidget(criteriaBox_, 1, 1);
    identity_ = identity;
    // Hidden until `SetRecords` gives it the records' location or the reason they are missing.
    CalibrationFormRecordsLabel = MakeLabel(page, "CalibrationFormRecordsLabel");
    CalibrationFormRecordsLabel->hide();
    v->addWidget(CalibrationFormRecordsLabel);
    v->addLayout(grid);
    CalibrationFormRestartButton =
        MakeButton(page, "CalibrationFormRestartButton", QStringLiteral("Nova calibração"));
    v->addWidget(CalibrationFormRestartButton, 0, Qt::AlignLeft);
    v->addStretch(1);
    return page;
}

// Every object name is prefixed with `prefix`, so the two check pages' widgets have distinct
// names.
QWidget* TCalibrationForm::BuildCheckPage(CheckControls& c, const char* prefix,
                                          const QString& title) {
    const QString p = QLatin1String(prefix);
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->addWidget(PageTitle(page, title));
    c.point = Emphasized(MakeLabel(page, ""), 1.2);
    c.point->setObjectName(p + QStringLiteral("PointLabel"));
    v->addWidget(c.point);

    auto* live = new QHBoxLayout;
    c.reading = Emphasized(MakeLabel(page, ""), 1.2);
    c.reading->setObjectName(p + QStringLiteral("ReadingLabel"));
    c.stability = MakeLabel(page, "");
    c.stability->setObjectName(p + QStringLiteral("StabilityLabel"));
    live->addWidget(c.reading, 1);
    live->addWidget(c.stability, 1);
    v->addLayout(live);

    auto* entry = new QHBoxLayout;
    auto* refLabel = new QLabel(QStringLiteral("Referência aplicada [°C]:"), page);
    c.reference = new QLineEdit(page);
    c.reference->setObjectName(p + QStringLiteral("ReferenceEdit"));
    // The text here has a fixed unit; `StartSession` replaces it with the unit of the
    // transmitter's output scale.
    c.measuredLabel = MakeLabel(page, "", QStringLiteral("Saída medida [mA]:"));
    c.measuredLabel->setObjectName(p + QStringLiteral("MeasuredLabel"));
    c.measuredLabel->setWordWrap(false);
    c.measured = new QLineEdit(page);
    c.measured->setObjectName(p + QStringLiteral("MeasuredEdit"));
    c.record = new QPushButton(QStringLiteral("Registrar ponto"), page);
    c.record->setObjectName(p + QStringLiteral("RecordButton"));
    // Buddies let each label's mnemonic move focus to its edit.
    refLabel->setBuddy(c.reference);
    c.measuredLabel->setBuddy(c.measured);
    entry->addWidget(refLabel);
    entry->addWidget(c.reference);
    entry->addSpacing(12);
    entry->addWidget(c.measuredLabel);
    entry->addWidget(c.measured);
    entry->addSpacing(12);
    entry->addWidget(c.record);
    v->addLayout(entry);

    c.table = MakeTable(page, p + QStringLiteral("Table"));
    v->addWidget(c.table, 1);
    c.notes = MakeLabel(page, "");
    c.notes->setObjectName(p + QStringLiteral("NotesLabel"));
    c.notes->setStyleSheet(WaitStyle);
    v->addWidget(c.notes);
    c.result = MakeLabel(page, "");
    c.result->setObjectName(p + QStringLiteral("ResultLabel"));
    v->addWidget(c.result);
    return page;
}

// The reading label's text is set in `StartSession`, once the output's unit is known.
QWidget* TCalibrationForm::BuildTrimPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->addWidget(PageTitle(page, QStringLiteral("Ajuste da saída")));
    CalibrationFormTrimPointLabel =
        Emphasized(MakeLabel(page, "CalibrationFormTrimPointLabel"), 1.2);
    v->addWidget(CalibrationFormTrimPointLabel);

    auto* entry = new QHBoxLayout;
    CalibrationFormTrimReadingLabel = MakeLabel(page, "CalibrationFormTrimReadingLabel");
    CalibrationFormTrimReadingLabel->setWordWrap(false);
    CalibrationFormTrimReadingEdit = MakeEdit(page, "CalibrationFormTrimReadingEdit");
    CalibrationFormTrimReadingLabel->setBuddy(CalibrationFormTrimReadingEdit);
    CalibrationFormTrimRecordButton =
        MakeButton(page, "CalibrationFormTrimRecordButton", QStringLiteral("Registrar leitura"));
    CalibrationFormTrimAcceptButton =
        MakeButton(page, "CalibrationFormTrimAcceptButton", QStringLiteral("Aceitar contagem"));
    CalibrationFormTrimRestartButton =
        MakeButton(page, "CalibrationFormTrimRestartButton", QStringLiteral("Recomeçar ajuste"));
    entry->addWidget(CalibrationFormTrimReadingLabel);
    entry->addWidget(CalibrationFormTrimReadingEdit);
    entry->addWidget(CalibrationFormTrimRecordButton);
    entry->addSpacing(12);
    entry->addWidget(CalibrationFormTrimAcceptButton);
    entry->addWidget(CalibrationFormTrimRestartButton);
    entry->addStretch(1);
    v->addLayout(entry);

    CalibrationFormTrimStatusLabel = MakeLabel(page, "CalibrationFormTrimStatusLabel");
    v->addWidget(CalibrationFormTrimStatusLabel);
    CalibrationFormTrimTable = MakeTable(page, QStringLiteral("CalibrationFormTrimTable"));
    v->addWidget(CalibrationFormTrimTable, 1);

    auto* apply = new QHBoxLayout;
    CalibrationFormApplyButton =
        MakeButton(page, "CalibrationFormApplyButton", QStringLiteral("Aplicar ajuste"));
    CalibrationFormApplyStatusLabel = MakeLabel(page, "CalibrationFormApplyStatusLabel");
    apply->addWidget(CalibrationFormApplyButton);
    apply->addWidget(CalibrationFormApplyStatusLabel, 1);
    v->addLayout(apply);
    return page;
}

// The issue button stays hidden until `ShowReport` finds a records panel.
QWidget* TCalibrationForm::BuildReportPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->addWidget(PageTitle(page, QStringLiteral("Relatório")));
    CalibrationFormResultLabel = Emphasized(MakeLabel(page, "CalibrationFormResultLabel"), 1.6);
    CalibrationFormSummaryLabel = MakeLabel(page, "CalibrationFormSummaryLabel");
    CalibrationFormChartLabel = MakeLabel(page, "CalibrationFormChartLabel");
    CalibrationFormChartLabel->setAlignment(Qt::AlignCenter);
    CalibrationFormSaveReportButton =
        MakeButton(page, "CalibrationFormSaveReportButton", QStringLiteral("Salvar relatório"));
    CalibrationFormSaveReportButton->setToolTip(
        QStringLiteral("Grava o relatório em PDF e os dados em CSV ao lado dele"));
    v->addWidget(CalibrationFormResultLabel);
    v->addWidget(CalibrationFormSummaryLabel);
    v->addWidget(CalibrationFormChartLabel, 1);
    CalibrationFormIssueButton =
        MakeButton(page, "CalibrationFormIssueButton", QStringLiteral("Emitir certificado"));
    CalibrationFormIssueButton->setToolTip(
        QStringLiteral("Guarda a calibração nos registros, emite o certificado numerado e salva "
                       "o PDF"));
    CalibrationFormIssueButton->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CalibrationFormSaveReportButton);
    buttons->addWidget(CalibrationFormIssueButton);
    buttons->addStretch(1);
    v->addLayout(buttons);
    return page;
}

// The group's pointer is also the member `ShowBench` shows and hides.
QGroupBox* TCalibrationForm::BuildBench() {
    CalibrationFormBenchGroup =
        Named(new QGroupBox(QStringLiteral("Bancada simulada"), this), "CalibrationFormBenchGroup");
    auto* v = new QVBoxLayout(CalibrationFormBenchGroup);
    auto* note = new QLabel(QStringLiteral("Instrumentos do transmissor simulado, só na porta "
                                           "SIMULADOR: não medem nada real."),
                            CalibrationFormBenchGroup);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #555555;"));
    v->addWidget(note);
    CalibrationFormCalibratorLabel =
        MakeLabel(CalibrationFormBenchGroup, "CalibrationFormCalibratorLabel",
                  QStringLiteral("Calibrador simulado"));
    CalibrationFormCalibratorButton =
        MakeButton(CalibrationFormBenchGroup, "CalibrationFormCalibratorButton",
                   QStringLiteral("Aplicar a referência"));
    CalibrationFormMeterLabel = MakeLabel(CalibrationFormBenchGroup, "CalibrationFormMeterLabel",
                                          QStringLiteral("Multímetro simulado"));
    CalibrationFormMeterButton = MakeButton(CalibrationFormBenchGroup, "CalibrationFormMeterButton",
                                            QStringLiteral("Usar esta leitura"));
    v->addWidget(CalibrationFormCalibratorLabel);
    v->addWidget(CalibrationFormCalibratorButton);
    v->addSpacing(8);
    v->addWidget(CalibrationFormMeterLabel);
    v->addWidget(CalibrationFormMeterButton);
    CalibrationFormBenchGroup->setFixedWidth(250);
    CalibrationFormBenchGroup->hide();
    return CalibrationFormBenchGroup;
}

int TCalibrationForm::CurrentPage() const {
    return CalibrationFormPages->currentIndex();
}

void TCalibrationForm::SetStabilityWindowMs(qint64 ms) {
    run_->SetStabilityWindowMs(ms);
}

// The suggested file name is `ReportFileName` of the calibration plus ".pdf"; the same dialog
// description serves every report save.
Prompter::FileDialog TCalibrationForm::ReportSaveDialog(const CalibrationSession& session) {
    return {QStringLiteral("Salvar relatório de calibração"),
            QStringLiteral("Relatório PDF (*.pdf)"),
            0,
            QStringLiteral("pdf"),
            ReportFileName(session) + QStringLiteral(".pdf"),
            true,
            QString()};
}

QString TCalibrationForm::Pic(double value, int decimals) const {
    return Picture(value, 1, decimals, Separator());
}

// True only when Yes is pressed; closing the box counts as No.
bool TCalibrationForm::Confirm(const QString& text) {
    return operator_.DisplayMessage(text, Prompter::YesNoButtons, Prompter::QuestionIcon) ==
           Prompter::YesPressed;
}

void TCalibrationForm::Refuse(const QString& text) {
    operator_.DisplayMessage(text, Prompter::OkButton, Prompter::ErrorIcon);
}

// Example: a point already recorded with an unsteady reading. The first call (yes = 0) asks
// `ReplacePoint`; after Yes, yes = `ReplacePoint` and the call asks `RecordUnstable`. After Yes
// again, both bits are set and the third call returns Done. Answers accumulate, so each Yes stands
// for the calls that follow.
bool TCalibrationForm::Settle(const std::function<CalibrationRun::Outcome(unsigned)>& step) {
    unsigned yes = CalibrationRun::NoQuestion;
    for (;;) {
        const CalibrationRun::Outcome o = step(yes);
        switch (o.kind) {
            case CalibrationRun::Outcome::Done:
                return true;
            // Ignored returns false without a message: the run had nothing to do.
            case CalibrationRun::Outcome::Ignored:
                return false;
            case CalibrationRun::Outcome::Refused:
                Refuse(o.text);
                return false;
            case CalibrationRun::Outcome::Asking:
                // No ends the loop without calling the operation again, so nothing changes.
                if (!Confirm(o.text))
                    return false;
                yes |= o.question;
                break;
        }
    }
}

// Null when there is no simulated link or it is not open; every bench action checks this first.
sim::SimulatedLink* TCalibrationForm::OpenBench() const {
    return bench_ && bench_->IsOpen() ? bench_ : nullptr;
}

// `Resume` comes first, so the configuration or the identity is asked for before the page is
// repainted from the run.
void TCalibrationForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    operator_.ErrorGuard([&] {
        run_->Resume();
        ShowPage(CurrentPage());
        // Back on the trim page the output would be forced again: asked first, once the
        // window is up.
        if (CurrentPage() == TrimPage && run_->TrimDrives()) {
            // Deferred to the next turn of the event loop, so the question opens over a window
            // that is already up. It is asked only if the form is still visible, still on the trim
            // and no drive was agreed yet. If the operator declines, the form falls back to the
            // as-found page.
            QTimer::singleShot(0, this, [this] {
                operator_.ErrorGuard([&] {
                    if (isVisible() && CurrentPage() == TrimPage && !run_->DriveWanted() &&
                        !GoToPage(TrimPage)) {
                        GoToPage(AsFoundPage);
                    }
                });
            });
        }
    });
}

// A hide that comes from the window system, such as minimising, is spontaneous and keeps an
// awaited apply. A hide or close from code is not spontaneous, so the apply is dropped.
void TCalibrationForm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    run_->Pause(event->spontaneous());
}

void TCalibrationForm::CalibrationFormCloseButtonClick() {
    close();
}

// The step names are HTML-escaped because the trail is rich text: the current step is bold and
// underlined, the others grey.
void TCalibrationForm::ShowPage(int page) {
    CalibrationFormPages->setCurrentIndex(page);
    QStringList steps;
    for (int i = 0; i < StepNames.size(); ++i) {
        const QString text =
            QString::number(i + 1) + QLatin1Char(' ') + StepNames[i].toHtmlEscaped();
        steps << (i == page ? QStringLiteral("<b><u>") + text + QStringLiteral("</u></b>")
                            : QStringLiteral("<span style=\"color:#777777\">") + text +
                                  QStringLiteral("</span>"));
    }
    CalibrationFormStepsLabel->setText(steps.join(QStringLiteral(" &nbsp;›&nbsp; ")));
    // Back is disabled on the first page and Next on the last.
    CalibrationFormBackButton->setEnabled(page > SetupPage);
    CalibrationFormNextButton->setEnabled(page < ReportPage);
    const CalibrationSession& results = run_->Results();
    // A stopped run keeps its reason on every page until it is restarted.
    CalibrationFormStopLabel->setText(results.stopReason);
    CalibrationFormStopLabel->setVisible(results.Stopped());
    switch (page) {
        case SetupPage:
            ShowConfiguration();
            break;
        case AsFoundPage:
        case AsLeftPage:
            ShowCheck(page);
            ShowLive();
            break;
        case TrimPage:
            ShowTrim();
            break;
        case ReportPage:
            ShowReport();
            break;
        default:
            break;
    }
    ShowBench();
}

// On the set-up page before the start, Next first tries to start; if the set-up was refused or
// declined the page stays where it is.
void TCalibrationForm::CalibrationFormNextButtonClick() {
    operator_.ErrorGuard([&] {
        if (CurrentPage() == SetupPage && !Started()) {
            StartSession();
            if (!Started())
                return;
        }
        // The page shown is the stage the run reached, not simply the next index.
        if (Settle([&](unsigned yes) { return run_->Advance(yes); }))
            ShowPage(run_->CurrentStage());
    });
}

void TCalibrationForm::CalibrationFormBackButtonClick() {
    operator_.ErrorGuard([&] {
        if (Settle([&](unsigned yes) { return run_->Back(yes); }))
            ShowPage(run_->CurrentStage());
    });
}

// Returns false when the run refused or the operator declined, so `showEvent` can fall back to
// another page.
bool TCalibrationForm::GoToPage(int page) {
    if (!Settle([&](unsigned yes) { return run_->GoTo(CalibrationRun::Stage(page), yes); }))
        return false;
    ShowPage(run_->CurrentStage());
    return true;
}

// The page is repainted at once; the box waits for the event loop, as its comment says.
void TCalibrationForm::Stopped(const QString& reason) {
    ShowPage(CurrentPage());
    // Told once the frame that showed it has been dealt with: a box must not open in the
    // middle of the reception.
    QTimer::singleShot(0, this, [this, reason] { operator_.ErrorGuard([&] { Refuse(reason); }); });
}

// Until a configuration was read, and before the start, only a waiting line is shown.
void TCalibrationForm::ShowConfiguration() {
    if (!run_->ConfigurationSeen() && !Started()) {
        CalibrationFormConfigLabel->setText(
            QStringLiteral("Aguardando a configuração do transmissor..."));
        return;
    }
    // After the start, the configuration the calibration began on; before, the session's
    // configuration as it is now.
    const TransmitterSnapshot t = Started() ? run_->Results().snapshot : run_->LiveSnapshot();
    CalibrationFormConfigLabel->setText(
        QStringLiteral("Sensor: %1\nSaída: %2\nZero: %3 °C\nSpan: %4 °C\nContagens da saída: %5 "
                       "e %6")
            .arg(SensorDescription(t.sensorType), OutputDescription(t.outputType))
            .arg(t.rangeZero)
            .arg(t.rangeSpan)
            .arg(t.outputMinCount)
            .arg(t.outputMaxCount));
}

void TCalibrationForm::CalibrationFormReadConfigButtonClick() {
    operator_.ErrorGuard([&] { run_->ReadConfiguration(); });
}

// The aggregate follows `SetupEntry`'s field order, so an edit added or moved here must match the
// struct.
void TCalibrationForm::StartSession() {
    SetupEntry entry{CalibrationFormTagEdit->text(),
                     CalibrationFormSerialEdit->text(),
                     CalibrationFormTechnicianEdit->text(),
                     CalibrationFormAmbientEdit->text(),
                     CalibrationFormCalibratorEdit->text(),
                     CalibrationFormCalibratorCertificateEdit->text(),
                     CalibrationFormMultimeterEdit->text(),
                     CalibrationFormMultimeterCertificateEdit->text(),
                     CalibrationFormInputToleranceEdit->text(),
                     CalibrationFormOutputToleranceEdit->text(),
                     CalibrationFormTestPointsEdit->text()};
    // A records pick replaces every typed value except the ambient temperature, and sets the
    // stability window too.
    if (recordsPanel_) {
        try {
            const AssistantRecords::Picked picked = records_->Pick(Separator());
            entry = picked.entry;
            entry.ambientTemperature = CalibrationFormAmbientEdit->text();
            SetStabilityWindowMs(picked.stabilityWindowMs);
        } catch (const Error& e) {
            Refuse(e.Message());
            return;
        }
    }
    // `Start` takes no answers, so the `yes` from `Settle` is unused; a refusal is shown and the
    // set-up stays open.
    if (!Settle([&](unsigned) { return run_->Start(entry); }))
        return;
    if (recordsPanel_) {
        // Refused by the records (a standard out of date, the instrument already in
        // calibration): the run does not start either.
        try {
            records_->Begin(run_->Results());
        } catch (const AssistantRecords::Down& e) {
            // A calibration need not wait for the records: it is kept until they work.
            if (!Confirm(e.Message() +
                         QStringLiteral("\n\nCalibrar mesmo assim? A calibração fica guardada "
                                        "em arquivo e vai para os registros quando eles "
                                        "voltarem a funcionar."))) {
                // Restart is called with `DiscardRun` already answered, so dropping the run asks
                // nothing more.
                run_->Restart(CalibrationRun::DiscardRun);
                return;
            }
            // Only reached when the operator agreed to go on while the records are down.
            records_->BeginWithout();
        } catch (const Error& e) {
            // Any other refusal by the records drops the run that had just started and tells why.
            run_->Restart(CalibrationRun::DiscardRun);
            Refuse(e.Message());
            return;
        }
    }
    // The set-up is locked and remembered only once both the run and the records have accepted it.
    LockSetup(true);
    RememberSetup();

    const OutputScale scale = Scale();
    const qsizetype points = run_->Results().setup.testPoints.size();
    for (int page : {AsFoundPage, AsLeftPage}) {
        CheckControls& c = ControlsOf(page);
        // Each check table gets columns for the output's scale and one row per test point, and
        // point 0 becomes current on both pages.
        c.table->clear();
        SetTitles(c.table, CheckColumnTitles(scale));
        c.table->setRowCount(int(points));
        c.measuredLabel->setText(QStringLiteral("Saída medida [%1]:").arg(scale.unit));
        SelectPoint(page, 0);
    }
    CalibrationFormTrimReadingLabel->setText(
        QStringLiteral("Leitura do multímetro [%1]:").arg(scale.unit));
}

// The tables lose their columns too, so they stay empty until `StartSession` sets their titles
// again.
void TCalibrationForm::ResetView() {
    CalibrationFormStopLabel->hide();
    CalibrationFormApplyStatusLabel->clear();
    CalibrationFormTrimStatusLabel->clear();
    CalibrationFormTrimReadingEdit->clear();
    for (int page : {AsFoundPage, AsLeftPage}) {
        CheckControls& c = ControlsOf(page);
        c.table->clear();
        c.table->setRowCount(0);
        c.table->setColumnCount(0);
        c.reference->clear();
        c.measured->clear();
    }
    LockSetup(false);
}

// The fields are read-only rather than disabled, so their text can still be selected and read.
// Reading the configuration is allowed only before the start, and Restart only after it.
void TCalibrationForm::LockSetup(bool locked) {
    for (QLineEdit* e :
         {CalibrationFormTagEdit, CalibrationFormSerialEdit, CalibrationFormTechnicianEdit,
          CalibrationFormAmbientEdit, CalibrationFormCalibratorEdit,
          CalibrationFormCalibratorCertificateEdit, CalibrationFormMultimeterEdit,
          CalibrationFormMultimeterCertificateEdit, CalibrationFormInputToleranceEdit,
          CalibrationFormOutputToleranceEdit, CalibrationFormTestPointsEdit}) {
        e->setReadOnly(locked);
    }
    CalibrationFormReadConfigButton->setEnabled(!locked);
    CalibrationFormRestartButton->setEnabled(locked);
}

// Trimmed text is stored; a failing store is only logged in red, because the run has already
// started.
void TCalibrationForm::RememberSetup() {
    // Kept for the next run; a store that cannot be written costs only that.
    try {
        for (const auto& [edit, key] : RememberedFields) {
            store_.WriteString(QLatin1String(key),
                               findChild<QLineEdit*>(QLatin1String(edit))->text().trimmed());
        }
    } catch (const std::exception& e) {
        operator_.WriteLog(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

// Only keys present in the store are applied; the others keep the text they have.
void TCalibrationForm::RestoreSetup() {
    try {
        for (const auto& [edit, key] : RememberedFields) {
            if (const std::optional<QString> text = store_.ReadString(QLatin1String(key)))
                findChild<QLineEdit*>(QLatin1String(edit))->setText(*text);
        }
    } catch (const std::exception& e) {
        operator_.WriteLog(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

// The run asks before dropping a started calibration. Only when it is done are the view reset and
// the records' calibration abandoned; `Abandon` is quiet when none was begun.
void TCalibrationForm::CalibrationFormRestartButtonClick() {
    operator_.ErrorGuard([&] {
        if (!Settle([&](unsigned yes) { return run_->Restart(yes); }))
            return;
        ResetView();
        if (records_)
            records_->Abandon();
        // The next calibration is of another instrument.
        CalibrationFormTagEdit->clear();
        CalibrationFormSerialEdit->clear();
        ShowPage(SetupPage);
    });
}

// Any page other than the as-left page maps to the as-found controls.
TCalibrationForm::CheckControls& TCalibrationForm::ControlsOf(int page) {
    return page == AsLeftPage ? AsLeft : AsFound;
}

void TCalibrationForm::SelectPoint(int page, qsizetype index) {
    run_->SelectPoint(page, index);
    ShowPoint(page);
}

// A recorded point shows its own reference and measured output. An open point shows the target
// temperature for its percentage and an empty measured output. With no current point (-1 or past
// the end) the edits keep their text.
void TCalibrationForm::ShowPoint(int page) {
    CheckControls& c = ControlsOf(page);
    const CalibrationCheck& check = run_->CheckOf(page);
    const qsizetype index = run_->CurrentPoint(page);
    const CalibrationSession& results = run_->Results();
    if (index >= 0 && index < check.points.size()) {
        const auto& recorded = check.points[index];
        const double target = TargetTemperature(results.snapshot, results.setup.testPoints[index]);
        c.reference->setText(Pic(recorded ? recorded->reference : target, 2));
        c.measured->setText(recorded ? Pic(recorded->measured, 4) : QString());
    }
    ShowCheck(page);
    ShowLive();
}

// Nothing is painted before the start, because the table has no columns yet.
void TCalibrationForm::ShowCheck(int page) {
    CheckControls& c = ControlsOf(page);
    const CalibrationCheck& check = run_->CheckOf(page);
    if (!Started())
        return;
    const CalibrationSession& results = run_->Results();
    const QChar separator = Separator();
    const qsizetype n = check.points.size();
    for (qsizetype i = 0; i < n; ++i) {
        const double percent = results.setup.testPoints[i];
        if (check.points[i]) {
            SetRow(c.table, int(i), CheckCells(*check.points[i], separator),
                   FailingCells(*check.points[i]), UnstableCells(*check.points[i]));
        } else {
            // Example: with six columns an open row gets the percentage, the target, three blanks
            // and the dash in the last column.
            QStringList cells{ShortNumber(percent, 2, separator),
                              Pic(TargetTemperature(results.snapshot, percent), 2)};
            while (cells.size() < c.table->columnCount() - 1)
                cells << QString();
            cells << QStringLiteral("—");
            SetRow(c.table, int(i), cells);
        }
    }
    FitColumns(c.table);
    c.notes->setText(UnstableNotes(check, separator));
    c.notes->setVisible(!c.notes->text().isEmpty());
    const qsizetype current = run_->CurrentPoint(page);
    if (current >= 0 && current < n) {
        c.table->selectRow(int(current));
        const double percent = results.setup.testPoints[current];
        c.point->setText(QStringLiteral("Ponto %1 de %2: %3 % da faixa. Aplique %4 °C na entrada.")
                             .arg(current + 1)
                             .arg(n)
                             .arg(ShortNumber(percent, 2, separator),
                                  Pic(TargetTemperature(results.snapshot, percent), 2)));
        // Recording is allowed only while the run is running; a stopped run keeps its points
        // visible but frozen.
        c.record->setEnabled(run_->Running());
    } else {
        c.table->clearSelection();
        c.point->setText(QStringLiteral("Todos os pontos foram registrados."));
        c.record->setEnabled(false);
    }
    qsizetype recorded = 0;
    for (const auto& p : check.points)
        recorded += p ? 1 : 0;
    // Pass or fail is shown only once every point is recorded; until then, the count recorded.
    if (check.Complete()) {
        c.result->setText(QStringLiteral("Resultado: ") + ResultText(check.Pass()));
        c.result->setStyleSheet(check.Pass() ? PassStyle : FailStyle);
    } else {
        c.result->setText(QStringLiteral("Pontos registrados: %1 de %2").arg(recorded).arg(n));
        c.result->setStyleSheet(QString());
    }
}

// Only a check page of a started run has a live reading to show.
void TCalibrationForm::ShowLive() {
    const int page = CurrentPage();
    if (!IsCheckPage(page) || !Started())
        return;
    CheckControls& c = ControlsOf(page);
    const StabilityWindow::State s = run_->Stability();
    const std::optional<double> reading = run_->FreshReading();
    c.reading->setText(QStringLiteral("Leitura do transmissor: ") +
                       (reading ? Pic(*reading, 2) + QStringLiteral(" °C") : QStringLiteral("—")));
    // With no point to record, or none to be recorded any more, there is nothing to wait for.
    const qsizetype current = run_->CurrentPoint(page);
    // The cases are tried in order: no point to wait for, no recent readings, a steady reading,
    // and last the spread of readings that are not yet steady.
    if (!run_->Running() || current < 0 || current >= run_->CheckOf(page).points.size()) {
        c.stability->clear();
        c.stability->setStyleSheet(QString());
    } else if (!s.fresh) {
        c.stability->setText(QStringLiteral("Aguardando leituras do transmissor"));
        c.stability->setStyleSheet(WaitStyle);
    } else if (s.stable) {
        c.stability->setText(QStringLiteral("Estável"));
        c.stability->setStyleSheet(PassStyle);
    } else {
        c.stability->setText(
            QStringLiteral("Aguardando estabilizar (variação de %1 °C)").arg(Pic(s.spread, 2)));
        c.stability->setStyleSheet(WaitStyle);
    }
}

void TCalibrationForm::CalibrationFormAsFoundRecordButtonClick() {
    operator_.ErrorGuard([&] { RecordPoint(AsFoundPage); });
}

void TCalibrationForm::CalibrationFormAsLeftRecordButtonClick() {
    operator_.ErrorGuard([&] { RecordPoint(AsLeftPage); });
}

// The lambda reads the edits on each retry; on Done, `ShowPoint` shows the next open point the run
// chose.
void TCalibrationForm::RecordPoint(int page) {
    CheckControls& c = ControlsOf(page);
    if (Settle([&](unsigned yes) {
            return run_->RecordPoint(page, c.reference->text(), c.measured->text(), yes);
        })) {
        ShowPoint(page);
    }
}

// The edit the simulated multimeter's reading goes into: the current check's measured output or
// the trim reading. Null on any other page.
QLineEdit* TCalibrationForm::MeasuredEditOfPage() {
    const int page = CurrentPage();
    if (IsCheckPage(page))
        return ControlsOf(page).measured;
    if (page == TrimPage)
        return CalibrationFormTrimReadingEdit;
    return nullptr;
}

// Only Refused and Done change the view; any other outcome leaves it as it is.
void TCalibrationForm::TrimMoved(const CalibrationRun::Outcome& outcome) {
    if (outcome.kind == CalibrationRun::Outcome::Refused) {
        Refuse(outcome.text);
        return;
    }
    if (outcome.kind != CalibrationRun::Outcome::Done)
        return;
    CalibrationFormTrimReadingEdit->clear();
    // `ShowTrim` writes the status label first, and the outcome's text then replaces it. The
    // message that the low point ended thus stays until the next repaint.
    ShowTrim();
    // The low point's end is said until the high point's first reading.
    if (!outcome.text.isEmpty())
        CalibrationFormTrimStatusLabel->setText(outcome.text);
}

void TCalibrationForm::CalibrationFormTrimRecordButtonClick() {
    operator_.ErrorGuard(
        [&] { TrimMoved(run_->RecordTrimReading(CalibrationFormTrimReadingEdit->text())); });
}

void TCalibrationForm::CalibrationFormTrimAcceptButtonClick() {
    operator_.ErrorGuard([&] { TrimMoved(run_->AcceptTrim()); });
}

void TCalibrationForm::CalibrationFormTrimRestartButtonClick() {
    operator_.ErrorGuard([&] {
        // On any outcome but Done nothing is cleared.
        if (run_->RestartTrim().kind != CalibrationRun::Outcome::Done)
            return;
        CalibrationFormApplyStatusLabel->clear();
        ShowTrim();
    });
}

void TCalibrationForm::ShowTrim() {
    if (!Started())
        return;
    const OutputScale scale = Scale();
    const QChar separator = Separator();
    const TrimRecord& record = run_->Results().trim;
    const std::optional<OutputTrim>& trim = run_->Trim();
    const std::array<int, 2>& counts = run_->TrimCounts();
    SetTitles(CalibrationFormTrimTable,
              QStringList{QStringLiteral("Ponto")} + TrimColumnTitles(scale));
    // The low point's steps come first, then the high point's, each row named by its point.
    CalibrationFormTrimTable->setRowCount(int(record.lowSteps.size() + record.highSteps.size()));
    int row = 0;
    for (int point = 0; point < 2; ++point) {
        const QList<TrimStep>& steps = point == 0 ? record.lowSteps : record.highSteps;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            SetRow(CalibrationFormTrimTable, row++,
                   QStringList{TrimPointName(scale, point)} +
                       TrimCells(int(i + 1), steps[i], separator));
        }
    }
    FitColumns(CalibrationFormTrimTable);
    const bool done = run_->TrimDone();
    const bool applied = record.applied;
    const bool driving = run_->Driving();
    if (!trim) {
        CalibrationFormTrimPointLabel->clear();
    } else if (run_->TrimDrives() && !driving) {
        CalibrationFormTrimPointLabel->setText(
            run_->DriveWanted()
                ? QStringLiteral("Conferindo a configuração do transmissor antes de forçar a "
                                 "saída...")
                : QStringLiteral("A saída não está sendo forçada. Volte e avance para retomar o "
                                 "ajuste."));
    } else if (done) {
        CalibrationFormTrimPointLabel->setText(
            QStringLiteral("Os dois pontos estão ajustados: contagens %1 e %2. Aplique o ajuste "
                           "ao transmissor.")
                .arg(counts[0])
                .arg(counts[1]));
    } else {
        QString text =
            QStringLiteral(
                "%1: a saída está na contagem %2. Meça com o multímetro; o alvo é %3 %4.")
                .arg(TrimPointName(scale, trim->Point()))
                .arg(trim->Count())
                .arg(Pic(trim->Target(), OutputDecimals), scale.unit);
        // When the output stops at its low end, the text explains that the low point is trimmed
        // above that rail, at `TrimLow()`.
        if (trim->Point() == 0 && scale.railAtLow) {
            text += QStringLiteral(
                        " A saída não desce abaixo de %1 %2: o ponto baixo é ajustado em %3 %2 "
                        "e a contagem de %1 %2 sai da reta até o ponto alto.")
                        .arg(ShortNumber(scale.low, 2, separator), scale.unit,
                             ShortNumber(scale.TrimLow(), 2, separator));
        }
        CalibrationFormTrimPointLabel->setText(text);
    }
    if (trim) {
        QString status = trim->Message();
        // The low end's message is added only once both points are done.
        if (done && !run_->LowEndMessage().isEmpty())
            status += QLatin1Char(' ') + run_->LowEndMessage();
        CalibrationFormTrimStatusLabel->setText(status.trimmed());
        CalibrationFormTrimStatusLabel->setStyleSheet(
            trim->State() == OutputTrim::Status::Refused ? FailStyle : QString());
    }
    // Recording and accepting need a driven output in the measuring state. Apply also needs both
    // points done, no apply made and no apply timer running, so a second apply cannot be sent
    // while one is awaited.
    const bool measuring = driving && trim && trim->State() == OutputTrim::Status::Measuring;
    CalibrationFormTrimRecordButton->setEnabled(measuring);
    CalibrationFormTrimAcceptButton->setEnabled(measuring);
    CalibrationFormTrimRestartButton->setEnabled(driving && trim.has_value());
    CalibrationFormApplyButton->setEnabled(driving && done && !applied &&
                                           !CalibrationFormApplyTimer->isActive());
}

void TCalibrationForm::CalibrationFormApplyButtonClick() {
    operator_.ErrorGuard([&] {
        // `Apply` takes no answers; a refusal is shown and the status label is left as it was.
        if (!Settle([&](unsigned) { return run_->Apply(); }))
            return;
        CalibrationFormApplyStatusLabel->setText(
            QStringLiteral("Aguardando a confirmação do transmissor..."));
        CalibrationFormApplyStatusLabel->setStyleSheet(WaitStyle);
        ShowTrim();
    });
}

void TCalibrationForm::ApplyConfirmed(const QString& text) {
    CalibrationFormApplyStatusLabel->setText(text);
    CalibrationFormApplyStatusLabel->setStyleSheet(PassStyle);
    ShowTrim();
}

// The apply button is enabled again here so the operator can send the apply once more after the
// failure.
void TCalibrationForm::ApplyUnconfirmed(const QString& text) {
    operator_.ErrorGuard([&] {
        CalibrationFormApplyStatusLabel->setText(text);
        CalibrationFormApplyStatusLabel->setStyleSheet(FailStyle);
        CalibrationFormApplyButton->setEnabled(true);
        Refuse(text);
    });
}

// Before the start, the buttons are disabled, and the issue button is shown only with a records
// panel.
void TCalibrationForm::ShowReport() {
    if (!Started()) {
        CalibrationFormResultLabel->setText(QStringLiteral("A calibração ainda não começou."));
        CalibrationFormResultLabel->setStyleSheet(QString());
        CalibrationFormSummaryLabel->clear();
        CalibrationFormChartLabel->clear();
        CalibrationFormSaveReportButton->setEnabled(false);
        CalibrationFormIssueButton->setVisible(recordsPanel_ != nullptr);
        CalibrationFormIssueButton->setEnabled(false);
        return;
    }
    const CalibrationSession& results = run_->Results();
    const bool pass = results.Pass();
    CalibrationFormResultLabel->setText(QStringLiteral("Resultado: ") + SessionResultText(results));
    CalibrationFormResultLabel->setStyleSheet(pass ? PassStyle : FailStyle);
    // A check not started reads as not made. A started one gives its result with the count of
    // points recorded.
    auto checkLine = [&](const QString& name, const CalibrationCheck& check) {
        if (!check.Started())
            return name + QStringLiteral(": ") + CheckNotMadeText().toLower();
        qsizetype recorded = 0;
        for (const auto& p : check.points)
            recorded += p ? 1 : 0;
        return name + QStringLiteral(": %1 (%2 de %3 pontos registrados)")
                          .arg(ResultText(check.Pass()))
                          .arg(recorded)
                          .arg(check.points.size());
    };
    const TrimRecord& t = results.trim;
    QString trimLine = QStringLiteral("Ajuste da saída: ");
    // Applied trims report the counts before and after. Steps without an apply report "not
    // applied", and no steps at all report "not performed".
    if (t.applied) {
        trimLine += QStringLiteral("aplicado, contagens %1 e %2 passaram a %3 e %4")
                        .arg(t.lowBefore)
                        .arg(t.highBefore)
                        .arg(t.lowAfter)
                        .arg(t.highAfter);
    } else if (!t.lowSteps.isEmpty() || !t.highSteps.isEmpty()) {
        trimLine += QStringLiteral("não aplicado");
    } else {
        trimLine += QStringLiteral("não realizado");
    }
    CalibrationFormSummaryLabel->setText(
        QStringList{checkLine(QStringLiteral("Como encontrado"), results.asFound), trimLine,
                    checkLine(QStringLiteral("Como deixado"), results.asLeft)}
            .join(QLatin1Char('\n')));
    CalibrationFormChartLabel->setPixmap(
        QPixmap::fromImage(CalibrationChart(results, QSize(720, 300), Separator())));
    // A report can be saved as soon as the as-found check has begun. A certificate also needs a
    // run that was not stopped.
    CalibrationFormSaveReportButton->setEnabled(results.asFound.Started());
    CalibrationFormIssueButton->setVisible(recordsPanel_ != nullptr);
    CalibrationFormIssueButton->setEnabled(results.asFound.Started() && !results.Stopped());
}

void TCalibrationForm::CalibrationFormIssueButtonClick() {
    operator_.ErrorGuard([&] {
        if (!records_ || !Started())
            return;
        const CalibrationSession& results = run_->Results();
        // `Issue` throws when the records fail, and `ErrorGuard` shows where the calibration was
        // kept. A second click gets the certificate already issued.
        const AssistantRecords::Certificate c = records_->Issue(results);
        operator_.WriteLog(QStringLiteral("Certificado nº %1 emitido para %2.")
                               .arg(c.number)
                               .arg(results.setup.tag),
                           clBlack);
        const std::optional<QString> path =
            operator_.AskSaveFileName({QStringLiteral("Salvar certificado de calibração"),
                                       QStringLiteral("Certificado PDF (*.pdf)"), 0,
                                       QStringLiteral("pdf"), c.fileName, true, QString()});
        // Cancelling the save leaves the certificate issued in the records; clicking again offers
        // the same one.
        if (!path)
            return;
        WriteFileSafely(*path,
                        [&](QIODevice& out) { WriteAll(out, c.pdf.constData(), c.pdf.size()); });
        operator_.WriteLog(
            QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."), clBlack);
        // After an issue, the calibrations kept in files are offered to the records again.
        OfferKept();
    });
}

void TCalibrationForm::CalibrationFormSaveReportButtonClick() {
    operator_.ErrorGuard([&] {
        if (!Started())
            return;
        const CalibrationSession& results = run_->Results();
        const std::optional<QString> path = operator_.AskSaveFileName(ReportSaveDialog(results));
        if (!path)
            return;
        // The CSV is written next to the PDF, at the path `CsvPathBeside` derives from it.
        const QString csv = CsvPathBeside(*path);
        // The dialog asked about the PDF only; the CSV beside it is asked about here.
        if (QFileInfo::exists(csv) && !QFileInfo::exists(*path) &&
            !Confirm(QStringLiteral("O arquivo %1 já existe e será substituído pelos dados do "
                                    "relatório. Continuar?")
                         .arg(csv))) {
            return;
        }
        const QChar separator = Separator();
        // The PDF is written before the CSV; if the CSV then fails, the PDF stays written and
        // `ErrorGuard` reports the error.
        WriteFileSafely(*path,
                        [&](QIODevice& out) { WriteCalibrationPdf(out, results, separator); });
        operator_.WriteLog(
            QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."), clBlack);
        // Only the separator's low byte goes to the CSV writer, which takes a `char`; for ',' that
        // is 0x2C.
        const QByteArray bytes = CalibrationCsv(results, char(separator.unicode() & 0xFF));
        WriteFileSafely(csv,
                        [&](QIODevice& out) { WriteAll(out, bytes.constData(), bytes.size()); });
        operator_.WriteLog(QStringLiteral("Arquivo ") + csv + QStringLiteral(" salvo com sucesso."),
                           clBlack);
        operator_.DisplayMessage(
            QStringLiteral("Relatório de calibração salvo em PDF e em CSV:\n") + *path +
                QLatin1Char('\n') + csv,
            Prompter::OkButton, Prompter::InformationIcon);
    });
}

void TCalibrationForm::ShowBench() {
    sim::SimulatedLink* simulated = OpenBench();
    const int page = CurrentPage();
    // Shown from the as-found page to the as-left page, so on the trim page too, where only the
    // multimeter is useful.
    const bool show = simulated && Started() && page >= AsFoundPage && page <= AsLeftPage;
    CalibrationFormBenchGroup->setVisible(show);
    if (!show)
        return;
    const std::optional<double> input = simulated->Session().Model().InputTemperature();
    CalibrationFormCalibratorLabel->setText(
        QStringLiteral("Calibrador simulado: ") +
        (input ? Pic(*input, 2) + QStringLiteral(" °C") : QStringLiteral("desligado")));
    // The calibrator takes a reference only on a check page.
    CalibrationFormCalibratorButton->setEnabled(IsCheckPage(page));
    CalibrationFormMeterLabel->setText(QStringLiteral("Multímetro simulado: ") +
                                       Pic(simulated->MeterReading(), 4) + QLatin1Char(' ') +
                                       simulated->MeterUnit());
}

// The typed reference is parsed and applied to the simulated transmitter's input; a value that
// does not parse is refused, and the input stays as it was.
void TCalibrationForm::CalibrationFormCalibratorButtonClick() {
    operator_.ErrorGuard([&] {
        sim::SimulatedLink* simulated = OpenBench();
        const int page = CurrentPage();
        if (!simulated || !IsCheckPage(page))
            return;
        const QString text = ControlsOf(page).reference->text();
        const std::optional<double> t = ParseDecimal(text);
        if (!t) {
            Refuse(QStringLiteral("Referência aplicada inválida: '%1'.").arg(text));
            return;
        }
        simulated->ApplyInputTemperature(*t);
        ShowBench();
    });
}

// Copies the simulated multimeter's reading, with four decimals, into the edit of the current
// page; on a page with no such edit nothing is done.
void TCalibrationForm::CalibrationFormMeterButtonClick() {
    operator_.ErrorGuard([&] {
        sim::SimulatedLink* simulated = OpenBench();
        QLineEdit* edit = MeasuredEditOfPage();
        if (!simulated || !edit)
            return;
        edit->setText(Pic(simulated->MeterReading(), 4));
    });
}

}  // namespace kv480
