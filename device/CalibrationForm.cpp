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

#include "app/MainForm.h"
#include "calibration/CalibrationReport.h"
#include "device/CalibrationReportPdf.h"
#include "files/SafeFile.h"
#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"

namespace kv480 {

TCalibrationForm* CalibrationForm = nullptr;

namespace {

const QColor FailingBackground(246, 197, 197);
const QColor UnstableBackground(251, 227, 180);
const QString PassStyle = QStringLiteral("color: #1e7b34; font-weight: bold;");
const QString FailStyle = QStringLiteral("color: #b3261e; font-weight: bold;");
const QString WaitStyle = QStringLiteral("color: #a35a00; font-weight: bold;");

const QStringList StepNames{QStringLiteral("Preparação"), QStringLiteral("Como encontrado"),
                            QStringLiteral("Ajuste da saída"), QStringLiteral("Como deixado"),
                            QStringLiteral("Relatório")};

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
    if (n == 0)
        return;
    QList<int> widths;
    int total = 0;
    for (int c = 0; c < n; ++c) {
        t->resizeColumnToContents(c);
        const int w = header->sectionSize(c) + 4;
        widths << w;
        total += w;
    }
    const int extra = std::max(0, t->viewport()->width() - total);
    for (int c = 0; c < n; ++c)
        header->resizeSection(c, widths[c] + extra / n + (c < extra % n ? 1 : 0));
}

// Keeps the columns fitted as the table changes size.
class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QTableWidget* table) : QObject(table), table_(table) {
        table->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            FitColumns(table_);
        return QObject::eventFilter(watched, event);
    }

private:
    QTableWidget* table_;
};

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

void SetTitles(QTableWidget* table, const QStringList& titles) {
    QStringList shown;
    for (const QString& t : titles)
        shown << Wrapped(t);
    table->setColumnCount(int(shown.size()));
    table->setHorizontalHeaderLabels(shown);
}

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

TCalibrationForm::TCalibrationForm(TMainForm& main, QChar separator, qint64 stabilityWindowMs)
    : QDialog(&main, Qt::Window),
      main_(main),
      separator_(separator.isNull() ? SystemDecimalSeparator() : separator),
      window_(stabilityWindowMs) {
    CalibrationForm = this;
    setObjectName(QStringLiteral("CalibrationForm"));
    setWindowTitle(QStringLiteral("Assistente de calibração"));
    setModal(false);
    steady_.start();

    auto* v = new QVBoxLayout(this);
    CalibrationFormStepsLabel = MakeLabel(this, "CalibrationFormStepsLabel");
    CalibrationFormStepsLabel->setTextFormat(Qt::RichText);
    v->addWidget(CalibrationFormStepsLabel);
    CalibrationFormStopLabel = MakeLabel(this, "CalibrationFormStopLabel");
    CalibrationFormStopLabel->setStyleSheet(FailStyle);
    CalibrationFormStopLabel->hide();
    v->addWidget(CalibrationFormStopLabel);

    auto* body = new QHBoxLayout;
    CalibrationFormPages = Named(new QStackedWidget(this), "CalibrationFormPages");
    CalibrationFormPages->addWidget(BuildSetupPage());
    CalibrationFormPages->addWidget(BuildCheckPage(AsFound, "CalibrationFormAsFound",
                                                   QStringLiteral("Verificação como encontrado")));
    CalibrationFormPages->addWidget(BuildTrimPage());
    CalibrationFormPages->addWidget(BuildCheckPage(AsLeft, "CalibrationFormAsLeft",
                                                   QStringLiteral("Verificação como deixado")));
    CalibrationFormPages->addWidget(BuildReportPage());
    body->addWidget(CalibrationFormPages, 1);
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

    CalibrationFormReadTimer = Named(new QTimer(this), "CalibrationFormReadTimer");
    CalibrationFormReadTimer->setInterval(ReadIntervalMs);
    CalibrationFormAdjustTimer = Named(new QTimer(this), "CalibrationFormAdjustTimer");
    CalibrationFormAdjustTimer->setInterval(OutputAdjustIntervalMs);
    CalibrationFormApplyTimer = Named(new QTimer(this), "CalibrationFormApplyTimer");
    CalibrationFormApplyTimer->setInterval(ApplyTimeoutMs);
    CalibrationFormApplyTimer->setSingleShot(true);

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
    connect(CalibrationFormCalibratorButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormCalibratorButtonClick);
    connect(CalibrationFormMeterButton, &QPushButton::clicked, this,
            &TCalibrationForm::CalibrationFormMeterButtonClick);
    connect(CalibrationFormReadTimer, &QTimer::timeout, this,
            &TCalibrationForm::CalibrationFormReadTimerTimer);
    connect(CalibrationFormAdjustTimer, &QTimer::timeout, this,
            &TCalibrationForm::CalibrationFormAdjustTimerTimer);
    connect(CalibrationFormApplyTimer, &QTimer::timeout, this,
            &TCalibrationForm::CalibrationFormApplyTimerTimer);
    for (int page : {AsFoundPage, AsLeftPage}) {
        connect(ControlsOf(page).table, &QTableWidget::cellClicked, this,
                [this, page](int row, int) { main_.ErrorGuard([&] { SelectPoint(page, row); }); });
    }
    connect(&main_, &TMainForm::ReadingAccepted, this, &TCalibrationForm::ReadingAccepted);
    connect(&main_, &TMainForm::ConfigurationAccepted, this,
            &TCalibrationForm::ConfigurationAccepted);
    connect(&main_, &TMainForm::ReplyArrived, this, &TCalibrationForm::ReplyArrived);
    connect(&main_, &TMainForm::LinkChanged, this, &TCalibrationForm::LinkChanged);

    ResetSession();
    RestoreSetup();
    resize(1180, 680);
}

TCalibrationForm::~TCalibrationForm() {
    if (CalibrationForm == this)
        CalibrationForm = nullptr;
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

    auto form = [&](const QString& title, QList<std::pair<QString, QLineEdit*>> rows) {
        auto* box = new QGroupBox(title, page);
        auto* f = new QFormLayout(box);
        for (auto& [label, edit] : rows) {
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
    const CalibrationSetup defaults;
    CalibrationFormInputToleranceEdit =
        MakeEdit(page, "CalibrationFormInputToleranceEdit",
                 ShortNumber(defaults.inputTolerance, 3, separator_));
    CalibrationFormOutputToleranceEdit =
        MakeEdit(page, "CalibrationFormOutputToleranceEdit",
                 ShortNumber(defaults.outputTolerance, 3, separator_));
    CalibrationFormTestPointsEdit = MakeEdit(page, "CalibrationFormTestPointsEdit",
                                             TestPointsText(defaults.testPoints, separator_));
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
    grid->addWidget(
        form(QStringLiteral("Instrumentos de referência"),
             {{QStringLiteral("Calibrador:"), CalibrationFormCalibratorEdit},
              {QStringLiteral("Certificado:"), CalibrationFormCalibratorCertificateEdit},
              {QStringLiteral("Multímetro:"), CalibrationFormMultimeterEdit},
              {QStringLiteral("Certificado:"), CalibrationFormMultimeterCertificateEdit}}),
        1, 0);
    grid->addWidget(
        form(QStringLiteral("Critérios"),
             {{QStringLiteral("Tolerância de entrada [% do span]:"),
               CalibrationFormInputToleranceEdit},
              {QStringLiteral("Tolerância de saída [% do span]:"),
               CalibrationFormOutputToleranceEdit},
              {QStringLiteral("Pontos de teste [% da faixa]:"), CalibrationFormTestPointsEdit}}),
        1, 1);
    v->addLayout(grid);
    CalibrationFormRestartButton =
        MakeButton(page, "CalibrationFormRestartButton", QStringLiteral("Nova calibração"));
    v->addWidget(CalibrationFormRestartButton, 0, Qt::AlignLeft);
    v->addStretch(1);
    return page;
}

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
    c.measuredLabel = MakeLabel(page, "", QStringLiteral("Saída medida [mA]:"));
    c.measuredLabel->setObjectName(p + QStringLiteral("MeasuredLabel"));
    c.measuredLabel->setWordWrap(false);
    c.measured = new QLineEdit(page);
    c.measured->setObjectName(p + QStringLiteral("MeasuredEdit"));
    c.record = new QPushButton(QStringLiteral("Registrar ponto"), page);
    c.record->setObjectName(p + QStringLiteral("RecordButton"));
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
    v->addWidget(CalibrationFormSaveReportButton, 0, Qt::AlignLeft);
    return page;
}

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
    window_ = StabilityWindow(ms);
}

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
    return Picture(value, 1, decimals, separator_);
}

OutputScale TCalibrationForm::Scale() const {
    return OutputScaleOf(session_.snapshot.outputType).value_or(OutputScale{});
}

bool TCalibrationForm::Confirm(const QString& text) {
    return main_.DisplayMessage(text, Prompter::YesNoButtons, Prompter::QuestionIcon) ==
           Prompter::YesPressed;
}

void TCalibrationForm::Refuse(const QString& text) {
    main_.DisplayMessage(text, Prompter::OkButton, Prompter::ErrorIcon);
}

void TCalibrationForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    main_.ErrorGuard([&] {
        if (!shownBefore_) {
            shownBefore_ = true;
            // The set-up starts from what the transmitter says now.
            if (main_.Serial().IsOpen())
                main_.SendToTransmitter(QByteArray(1, char(ReadConfigCommand)));
        }
        RequestVerification();
        ShowPage(CurrentPage());
        // Back on the trim page the output would be forced again: asked first, once the
        // window is up.
        if (CurrentPage() == TrimPage && TrimDrives()) {
            QTimer::singleShot(0, this, [this] {
                main_.ErrorGuard([&] {
                    if (isVisible() && CurrentPage() == TrimPage && !driveWanted_ &&
                        !GoToPage(TrimPage)) {
                        GoToPage(AsFoundPage);
                    }
                });
            });
        }
    });
}

void TCalibrationForm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    CalibrationFormReadTimer->stop();
    CalibrationFormAdjustTimer->stop();
    driveWanted_ = false;
    pointsSent_ = false;
    if (!event->spontaneous())
        LeaveApply();
}

void TCalibrationForm::LeaveApply() {
    // Left, an apply is no longer awaited: a confirmation after this is line noise.
    awaitingApply_ = false;
    main_.DropConfirmations(this);
}

void TCalibrationForm::CalibrationFormCloseButtonClick() {
    close();
}

void TCalibrationForm::ShowPage(int page) {
    if (page != TrimPage)
        LeaveApply();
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
    CalibrationFormBackButton->setEnabled(page > SetupPage);
    CalibrationFormNextButton->setEnabled(page < ReportPage);
    CalibrationFormStopLabel->setText(session_.stopReason);
    CalibrationFormStopLabel->setVisible(session_.Stopped());
    switch (page) {
        case SetupPage:
            ShowConfiguration();
            break;
        case AsFoundPage:
        case AsLeftPage:
            // Readings taken elsewhere say nothing about this page's point.
            window_.Clear();
            lastReading_.reset();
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
    UpdateTimers();
}

void TCalibrationForm::UpdateTimers() {
    const int page = CurrentPage();
    if (isVisible() && Running() && IsCheckPage(page)) {
        if (!CalibrationFormReadTimer->isActive())
            CalibrationFormReadTimer->start();
    } else {
        CalibrationFormReadTimer->stop();
    }
    if (!(isVisible() && page == TrimPage && trim_ && Running() && driveWanted_))
        CalibrationFormAdjustTimer->stop();
}

void TCalibrationForm::CalibrationFormNextButtonClick() {
    main_.ErrorGuard([&] {
        const int page = CurrentPage();
        if (page == SetupPage && !started_) {
            StartSession();
            if (!started_)
                return;
        }
        if (Running() && IsCheckPage(page) && CheckOf(page).Started() &&
            !CheckOf(page).Complete() &&
            !Confirm(QStringLiteral("Nem todos os pontos foram registrados. Avançar mesmo "
                                    "assim?"))) {
            return;
        }
        if (Running() && page == TrimPage && trim_ && !session_.trim.applied &&
            !Confirm(QStringLiteral("O ajuste não foi aplicado ao transmissor. Avançar mesmo "
                                    "assim?"))) {
            return;
        }
        GoToPage(std::min(page + 1, int(ReportPage)));
    });
}

void TCalibrationForm::CalibrationFormBackButtonClick() {
    main_.ErrorGuard([&] { GoToPage(std::max(CurrentPage() - 1, int(SetupPage))); });
}

bool TCalibrationForm::GoToPage(int page) {
    // Nothing is forced on the output before the operator says the loop may take it; "Não"
    // leaves everything as it was.
    if (page == TrimPage && TrimDrives() && !Confirm(ForcedOutputQuestion()))
        return false;
    driveWanted_ = false;
    pointsSent_ = false;
    CalibrationFormAdjustTimer->stop();
    RequestVerification();
    ShowPage(page);
    if (page == TrimPage)
        EnterTrim();
    return true;
}

bool TCalibrationForm::LineVerified() const {
    return verified_ && main_.Serial().IsOpen() && main_.Serial().PortName() == verifiedPort_;
}

void TCalibrationForm::RequestVerification() {
    verified_ = false;
    if (Running() && main_.Serial().IsOpen())
        main_.SendToTransmitter(QByteArray(1, char(ReadConfigCommand)));
}

bool TCalibrationForm::CheckTransmitter() {
    if (!Running())
        return false;
    const QString problem = BindingProblem(session_, LiveSnapshot());
    if (!problem.isEmpty()) {
        StopSession(problem);
        return false;
    }
    verified_ = true;
    verifiedPort_ = main_.Serial().PortName();
    if (driveWanted_ && !pointsSent_ && CurrentPage() == TrimPage && isVisible())
        SendTrimPoints();
    return true;
}

void TCalibrationForm::StopSession(const QString& reason) {
    session_.stopReason = reason;
    driveWanted_ = false;
    pointsSent_ = false;
    verified_ = false;
    LeaveApply();
    CalibrationFormAdjustTimer->stop();
    CalibrationFormApplyTimer->stop();
    CalibrationFormReadTimer->stop();
    main_.WriteLog(QStringLiteral("Assistente de calibração: ") + reason, clRed);
    ShowPage(CurrentPage());
    // Told once the frame that showed it has been dealt with: a box must not open in the
    // middle of the reception.
    QTimer::singleShot(0, this, [this, reason] { main_.ErrorGuard([&] { Refuse(reason); }); });
}

void TCalibrationForm::ConfigurationAccepted() {
    configurationSeen_ = true;
    if (!started_)
        ShowConfiguration();
    CheckTransmitter();
}

void TCalibrationForm::LinkChanged() {
    // Whatever answers next may be another transmitter: nothing more is driven until its
    // configuration has been read and found to be the session's.
    verified_ = false;
    pointsSent_ = false;
}

TransmitterSnapshot TCalibrationForm::LiveSnapshot() const {
    const TerminalState& s = main_.State();
    TransmitterSnapshot t;
    t.sensorType = s.SensorType;
    t.outputType = s.OutputType;
    t.rangeZero = s.RangeZero;
    t.rangeSpan = s.RangeSpan;
    t.outputMinCount = s.OutputMinCount;
    t.outputMaxCount = s.OutputMaxCount;
    return t;
}

void TCalibrationForm::ShowConfiguration() {
    if (!configurationSeen_ && !started_) {
        CalibrationFormConfigLabel->setText(
            QStringLiteral("Aguardando a configuração do transmissor..."));
        return;
    }
    const TransmitterSnapshot t = started_ ? session_.snapshot : LiveSnapshot();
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
    main_.ErrorGuard([&] {
        if (started_)
            return;
        main_.SendToTransmitter(QByteArray(1, char(ReadConfigCommand)));
    });
}

void TCalibrationForm::StartSession() {
    if (!configurationSeen_) {
        Refuse(
            QStringLiteral("A configuração do transmissor ainda não foi lida. Aguarde um "
                           "instante ou pressione \"Ler configuração\"."));
        return;
    }
    const TransmitterSnapshot snapshot = LiveSnapshot();
    const QString problem = SnapshotProblem(snapshot);
    if (!problem.isEmpty()) {
        Refuse(problem);
        return;
    }
    CalibrationSetup setup;
    try {
        setup.inputTolerance =
            ParseTolerance(CalibrationFormInputToleranceEdit->text(), QStringLiteral("entrada"));
        setup.outputTolerance =
            ParseTolerance(CalibrationFormOutputToleranceEdit->text(), QStringLiteral("saída"));
        setup.testPoints = ParseTestPoints(CalibrationFormTestPointsEdit->text());
    } catch (const Error& e) {
        Refuse(e.Message());
        return;
    }
    const QString ambient = CalibrationFormAmbientEdit->text().trimmed();
    if (!ambient.isEmpty()) {
        setup.ambientTemperature = ParseDecimal(ambient);
        if (!setup.ambientTemperature) {
            Refuse(QStringLiteral("Temperatura ambiente inválida: '%1'.").arg(ambient));
            return;
        }
    }
    setup.tag = CalibrationFormTagEdit->text().trimmed();
    setup.serialNumber = CalibrationFormSerialEdit->text().trimmed();
    setup.technician = CalibrationFormTechnicianEdit->text().trimmed();
    setup.calibrator = CalibrationFormCalibratorEdit->text().trimmed();
    setup.calibratorCertificate = CalibrationFormCalibratorCertificateEdit->text().trimmed();
    setup.multimeter = CalibrationFormMultimeterEdit->text().trimmed();
    setup.multimeterCertificate = CalibrationFormMultimeterCertificateEdit->text().trimmed();

    session_ = CalibrationSession{};
    session_.setup = setup;
    session_.snapshot = snapshot;
    session_.started = main_.Time().Now();
    session_.asFound.Reset(setup.testPoints.size());
    session_.asLeft.Reset(setup.testPoints.size());
    session_.trim.lowBefore = snapshot.outputMinCount;
    session_.trim.highBefore = snapshot.outputMaxCount;
    currentPoint_ = {0, 0};
    trim_.reset();
    awaitingApply_ = false;
    started_ = true;
    LockSetup(true);
    RememberSetup();

    const OutputScale scale = Scale();
    for (int page : {AsFoundPage, AsLeftPage}) {
        CheckControls& c = ControlsOf(page);
        c.table->clear();
        SetTitles(c.table, CheckColumnTitles(scale));
        c.table->setRowCount(int(setup.testPoints.size()));
        c.measuredLabel->setText(QStringLiteral("Saída medida [%1]:").arg(scale.unit));
        SelectPoint(page, 0);
    }
    CalibrationFormTrimReadingLabel->setText(
        QStringLiteral("Leitura do multímetro [%1]:").arg(scale.unit));
    main_.WriteLog(
        QStringLiteral("Assistente de calibração: calibração iniciada (%1, %2, %3 a "
                       "%4 °C).")
            .arg(SensorDescription(snapshot.sensorType), OutputDescription(snapshot.outputType))
            .arg(snapshot.rangeZero)
            .arg(snapshot.rangeSpan),
        clBlack);
}

void TCalibrationForm::ResetSession() {
    session_ = CalibrationSession{};
    started_ = false;
    trim_.reset();
    awaitingApply_ = false;
    driveWanted_ = false;
    pointsSent_ = false;
    verified_ = false;
    lowEndMessage_.clear();
    CalibrationFormStopLabel->hide();
    CalibrationFormApplyTimer->stop();
    CalibrationFormAdjustTimer->stop();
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

void TCalibrationForm::RememberSetup() {
    // Kept for the next run; a store that cannot be written costs only that.
    try {
        for (const auto& [edit, key] : RememberedFields) {
            main_.Store().WriteString(QLatin1String(key),
                                      findChild<QLineEdit*>(QLatin1String(edit))->text().trimmed());
        }
    } catch (const std::exception& e) {
        main_.WriteLog(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

void TCalibrationForm::RestoreSetup() {
    try {
        for (const auto& [edit, key] : RememberedFields) {
            if (const std::optional<QString> text = main_.Store().ReadString(QLatin1String(key)))
                findChild<QLineEdit*>(QLatin1String(edit))->setText(*text);
        }
    } catch (const std::exception& e) {
        main_.WriteLog(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

void TCalibrationForm::CalibrationFormRestartButtonClick() {
    main_.ErrorGuard([&] {
        if (!started_)
            return;
        if (!Confirm(QStringLiteral("Descartar a calibração em andamento e começar outra? O que "
                                    "não foi salvo no relatório será perdido."))) {
            return;
        }
        ResetSession();
        // The next calibration is of another instrument.
        CalibrationFormTagEdit->clear();
        CalibrationFormSerialEdit->clear();
        if (main_.Serial().IsOpen())
            main_.SendToTransmitter(QByteArray(1, char(ReadConfigCommand)));
        ShowPage(SetupPage);
    });
}

CalibrationCheck& TCalibrationForm::CheckOf(int page) {
    return page == AsLeftPage ? session_.asLeft : session_.asFound;
}

TCalibrationForm::CheckControls& TCalibrationForm::ControlsOf(int page) {
    return page == AsLeftPage ? AsLeft : AsFound;
}

qsizetype& TCalibrationForm::CurrentPointOf(int page) {
    return currentPoint_[page == AsLeftPage ? 1 : 0];
}

void TCalibrationForm::SelectPoint(int page, qsizetype index) {
    CheckControls& c = ControlsOf(page);
    CalibrationCheck& check = CheckOf(page);
    CurrentPointOf(page) = index;
    // A new point is steady only on readings taken since it was chosen.
    window_.Clear();
    lastReading_.reset();
    if (index >= 0 && index < check.points.size()) {
        const auto& recorded = check.points[index];
        const double target =
            TargetTemperature(session_.snapshot, session_.setup.testPoints[index]);
        c.reference->setText(Pic(recorded ? recorded->reference : target, 2));
        c.measured->setText(recorded ? Pic(recorded->measured, 4) : QString());
    }
    ShowCheck(page);
    ShowLive();
}

void TCalibrationForm::ShowCheck(int page) {
    CheckControls& c = ControlsOf(page);
    const CalibrationCheck& check = CheckOf(page);
    if (!started_)
        return;
    const qsizetype n = check.points.size();
    for (qsizetype i = 0; i < n; ++i) {
        const double percent = session_.setup.testPoints[i];
        if (check.points[i]) {
            SetRow(c.table, int(i), CheckCells(*check.points[i], separator_),
                   FailingCells(*check.points[i]), UnstableCells(*check.points[i]));
        } else {
            QStringList cells{ShortNumber(percent, 2, separator_),
                              Pic(TargetTemperature(session_.snapshot, percent), 2)};
            while (cells.size() < c.table->columnCount() - 1)
                cells << QString();
            cells << QStringLiteral("—");
            SetRow(c.table, int(i), cells);
        }
    }
    FitColumns(c.table);
    c.notes->setText(UnstableNotes(check, separator_));
    c.notes->setVisible(!c.notes->text().isEmpty());
    const qsizetype current = CurrentPointOf(page);
    if (current >= 0 && current < n) {
        c.table->selectRow(int(current));
        const double percent = session_.setup.testPoints[current];
        c.point->setText(QStringLiteral("Ponto %1 de %2: %3 % da faixa. Aplique %4 °C na entrada.")
                             .arg(current + 1)
                             .arg(n)
                             .arg(ShortNumber(percent, 2, separator_),
                                  Pic(TargetTemperature(session_.snapshot, percent), 2)));
        c.record->setEnabled(Running());
    } else {
        c.table->clearSelection();
        c.point->setText(QStringLiteral("Todos os pontos foram registrados."));
        c.record->setEnabled(false);
    }
    qsizetype recorded = 0;
    for (const auto& p : check.points)
        recorded += p ? 1 : 0;
    if (check.Complete()) {
        c.result->setText(QStringLiteral("Resultado: ") + ResultText(check.Pass()));
        c.result->setStyleSheet(check.Pass() ? PassStyle : FailStyle);
    } else {
        c.result->setText(QStringLiteral("Pontos registrados: %1 de %2").arg(recorded).arg(n));
        c.result->setStyleSheet(QString());
    }
}

void TCalibrationForm::ShowLive() {
    const int page = CurrentPage();
    if (!IsCheckPage(page) || !started_)
        return;
    CheckControls& c = ControlsOf(page);
    const StabilityWindow::State s = window_.At(
        steady_.elapsed(), StabilityLimit(session_.snapshot, session_.setup.inputTolerance));
    c.reading->setText(QStringLiteral("Leitura do transmissor: ") +
                       (lastReading_ && s.fresh ? Pic(*lastReading_, 2) + QStringLiteral(" °C")
                                                : QStringLiteral("—")));
    // With no point to record, or none to be recorded any more, there is nothing to wait for.
    const qsizetype current = CurrentPointOf(page);
    if (!Running() || current < 0 || current >= CheckOf(page).points.size()) {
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

void TCalibrationForm::ReadingAccepted(double temperature, quint32) {
    // A reading carries the configuration too: one from another transmitter stops the session
    // before it counts for a point.
    if (started_ && !CheckTransmitter())
        return;
    window_.Add(steady_.elapsed(), temperature);
    lastReading_ = temperature;
    configurationSeen_ = true;
    if (!started_ && CurrentPage() == SetupPage)
        ShowConfiguration();
    ShowLive();
}

void TCalibrationForm::CalibrationFormReadTimerTimer() {
    main_.ErrorGuard([&] {
        if (!isVisible() || !IsCheckPage(CurrentPage()) || !Running())
            return;
        // Timed sampling brings readings of its own; asking as well would double them.
        if (!main_.State().SamplingActive && main_.Serial().IsOpen())
            main_.RequestReading(CalibrationFormStoreCheckBox->isChecked());
        ShowLive();
        ShowBench();
    });
}

void TCalibrationForm::CalibrationFormAsFoundRecordButtonClick() {
    main_.ErrorGuard([&] { RecordPoint(AsFoundPage); });
}

void TCalibrationForm::CalibrationFormAsLeftRecordButtonClick() {
    main_.ErrorGuard([&] { RecordPoint(AsLeftPage); });
}

void TCalibrationForm::RecordPoint(int page) {
    if (!Running())
        return;
    CheckControls& c = ControlsOf(page);
    CalibrationCheck& check = CheckOf(page);
    const qsizetype index = CurrentPointOf(page);
    if (index < 0 || index >= check.points.size())
        return;
    const OutputScale scale = Scale();
    const std::optional<double> reference = ParseDecimal(c.reference->text());
    if (!reference) {
        Refuse(QStringLiteral("Referência aplicada inválida: '%1'.").arg(c.reference->text()));
        return;
    }
    if (c.measured->text().trimmed().isEmpty()) {
        Refuse(QStringLiteral("Digite a saída medida com o multímetro, em %1.").arg(scale.unit));
        return;
    }
    const std::optional<double> measured = ParseDecimal(c.measured->text());
    if (!measured) {
        Refuse(QStringLiteral("Saída medida inválida: '%1'.").arg(c.measured->text()));
        return;
    }
    const StabilityWindow::State live = window_.At(
        steady_.elapsed(), StabilityLimit(session_.snapshot, session_.setup.inputTolerance));
    if (!live.fresh) {
        Refuse(QStringLiteral("Nenhuma leitura recente do transmissor: verifique a conexão."));
        return;
    }
    const double percent = session_.setup.testPoints[index];
    if (check.points[index] &&
        !Confirm(QStringLiteral("O ponto de %1 % já foi registrado. Substituir?")
                     .arg(ShortNumber(percent, 2, separator_)))) {
        return;
    }
    if (!live.stable &&
        !Confirm(QStringLiteral("A leitura do transmissor ainda não está estável (variação de %1 "
                                "°C). Registrar o ponto assim mesmo?")
                     .arg(Pic(live.spread, 2)))) {
        return;
    }
    const CheckPoint point =
        EvaluatePoint(session_.snapshot, session_.setup, percent, *reference, live.mean, *measured,
                      PointReadings{live.count, live.spread, live.stable});
    check.points[index] = point;
    main_.WriteLog(QStringLiteral("Assistente de calibração: %1, ponto de %2 %: %3 (erro de "
                                  "entrada %4 %, erro de saída %5 % do span).")
                           .arg(page == AsLeftPage ? QStringLiteral("como deixado")
                                                   : QStringLiteral("como encontrado"),
                                ShortNumber(percent, 2, separator_), ResultText(point.Pass()),
                                Pic(point.inputErrorPercent, ErrorPercentDecimals),
                                Pic(point.outputErrorPercent, ErrorPercentDecimals)) +
                       (point.readings.stable
                            ? QString()
                            : QStringLiteral(" Registrado sem estabilidade: variação de %1 °C "
                                             "em %2 leituras.")
                                  .arg(Pic(point.readings.spread, TemperatureDecimals))
                                  .arg(point.readings.count)),
                   clBlack);
    SelectPoint(page, check.NextOpen(index));
}

QLineEdit* TCalibrationForm::MeasuredEditOfPage() {
    const int page = CurrentPage();
    if (IsCheckPage(page))
        return ControlsOf(page).measured;
    if (page == TrimPage)
        return CalibrationFormTrimReadingEdit;
    return nullptr;
}

bool TCalibrationForm::TrimDrives() const {
    return Running() && !session_.trim.applied;
}

void TCalibrationForm::EnterTrim() {
    if (!started_)
        return;
    if (TrimDrives()) {
        if (!trim_) {
            const TransmitterSnapshot& t = session_.snapshot;
            trimCounts_ = {TrimStartCount(Scale(), 0, t.outputMinCount, t.outputMaxCount),
                           TrimStartCount(Scale(), 1, t.outputMinCount, t.outputMaxCount)};
            lowEndMessage_.clear();
            StartTrimPoint(0);
        }
        // The points go out once the transmitter has been found to be the session's.
        driveWanted_ = true;
        if (LineVerified())
            SendTrimPoints();
    }
    ShowTrim();
}

void TCalibrationForm::SendTrimPoints() {
    // The transmitter is told both points first, then the stream follows.
    const QByteArray points = OutputPointFrames(session_.snapshot.outputType,
                                                quint16(trimCounts_[0]), quint16(trimCounts_[1]));
    for (qsizetype at = 0; at < points.size(); at += OutputPointFrameLength)
        main_.SendToTransmitter(points.mid(at, OutputPointFrameLength), OutputBytePauseMs);
    pointsSent_ = true;
    if (isVisible())
        CalibrationFormAdjustTimer->start();
    ShowTrim();
}

void TCalibrationForm::StartTrimPoint(int point) {
    trim_.emplace(Scale(), point, trimCounts_[std::size_t(point)], session_.setup.outputTolerance,
                  separator_);
    trimCounts_[std::size_t(point)] = trim_->Count();
    CalibrationFormTrimReadingEdit->clear();
}

void TCalibrationForm::CalibrationFormAdjustTimerTimer() {
    main_.ErrorGuard([&] {
        if (!trim_ || CurrentPage() != TrimPage || !driveWanted_ || !Running())
            return;
        if (!LineVerified()) {
            // Another port, or a link made again: read who is there before anything else.
            if (verified_ || main_.Serial().PortName() != verifiedPort_) {
                pointsSent_ = false;
                RequestVerification();
            }
            return;
        }
        if (!pointsSent_) {
            SendTrimPoints();
            return;
        }
        main_.SendToTransmitter(
            BuildOutputAdjustFrame(session_.snapshot.outputType, quint8(trim_->Point()),
                                   quint16(trimCounts_[0]), quint16(trimCounts_[1])),
            OutputBytePauseMs);
        ShowBench();
    });
}

void TCalibrationForm::CalibrationFormTrimRecordButtonClick() {
    main_.ErrorGuard([&] {
        if (!trim_ || !TrimDrives() || !driveWanted_)
            return;
        const QString text = CalibrationFormTrimReadingEdit->text();
        const std::optional<double> reading = ParseDecimal(text);
        if (!reading) {
            Refuse(text.trimmed().isEmpty()
                       ? QStringLiteral("Digite a leitura do multímetro, em %1.").arg(Scale().unit)
                       : QStringLiteral("Leitura do multímetro inválida: '%1'.").arg(text));
            return;
        }
        trim_->Record(*reading);
        TrimMoved();
    });
}

void TCalibrationForm::CalibrationFormTrimAcceptButtonClick() {
    main_.ErrorGuard([&] {
        if (!trim_ || !TrimDrives() || !driveWanted_)
            return;
        trim_->Accept();
        TrimMoved();
    });
}

void TCalibrationForm::TrimMoved() {
    const int point = trim_->Point();
    trimCounts_[std::size_t(point)] = trim_->Count();
    (point == 0 ? session_.trim.lowSteps : session_.trim.highSteps) = trim_->Steps();
    CalibrationFormTrimReadingEdit->clear();
    if (trim_->State() == OutputTrim::Status::Done && point == 0) {
        const QString low = trim_->Message();
        trimLowCount_ = trimCounts_[0];
        StartTrimPoint(1);
        ShowTrim();
        CalibrationFormTrimStatusLabel->setText(
            QStringLiteral("Ponto baixo concluído na contagem %1. ").arg(trimCounts_[0]) + low);
        return;
    }
    if (trim_->State() == OutputTrim::Status::Done && point == 1) {
        // An output that stops at its low end was trimmed above it: its low count follows
        // from both trimmed points.
        const LowEnd low = ExtrapolatedLowEnd(Scale(), trimLowCount_, trimCounts_[1], separator_);
        trimCounts_[0] = low.count;
        lowEndMessage_ = low.message;
    }
    ShowTrim();
}

void TCalibrationForm::CalibrationFormTrimRestartButtonClick() {
    main_.ErrorGuard([&] {
        if (!trim_ || !TrimDrives() || !driveWanted_)
            return;
        session_.trim.lowSteps.clear();
        session_.trim.highSteps.clear();
        trim_.reset();
        CalibrationFormApplyStatusLabel->clear();
        pointsSent_ = false;
        EnterTrim();
    });
}

void TCalibrationForm::ShowTrim() {
    if (!started_)
        return;
    const OutputScale scale = Scale();
    SetTitles(CalibrationFormTrimTable,
              QStringList{QStringLiteral("Ponto")} + TrimColumnTitles(scale));
    CalibrationFormTrimTable->setRowCount(
        int(session_.trim.lowSteps.size() + session_.trim.highSteps.size()));
    int row = 0;
    for (int point = 0; point < 2; ++point) {
        const QList<TrimStep>& steps =
            point == 0 ? session_.trim.lowSteps : session_.trim.highSteps;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            SetRow(CalibrationFormTrimTable, row++,
                   QStringList{TrimPointName(scale, point)} +
                       TrimCells(int(i + 1), steps[i], separator_));
        }
    }
    FitColumns(CalibrationFormTrimTable);
    const bool done = trim_ && trim_->Point() == 1 && trim_->State() == OutputTrim::Status::Done;
    const bool applied = session_.trim.applied;
    const bool driving = TrimDrives() && driveWanted_ && pointsSent_;
    if (!trim_) {
        CalibrationFormTrimPointLabel->clear();
    } else if (TrimDrives() && !driving) {
        CalibrationFormTrimPointLabel->setText(
            driveWanted_ ? QStringLiteral("Conferindo a configuração do transmissor antes de "
                                          "forçar a saída...")
                         : QStringLiteral("A saída não está sendo forçada. Volte e avance para "
                                          "retomar o ajuste."));
    } else if (done) {
        CalibrationFormTrimPointLabel->setText(
            QStringLiteral("Os dois pontos estão ajustados: contagens %1 e %2. Aplique o ajuste "
                           "ao transmissor.")
                .arg(trimCounts_[0])
                .arg(trimCounts_[1]));
    } else {
        QString text =
            QStringLiteral(
                "%1: a saída está na contagem %2. Meça com o multímetro; o alvo é %3 %4.")
                .arg(TrimPointName(scale, trim_->Point()))
                .arg(trim_->Count())
                .arg(Pic(trim_->Target(), OutputDecimals), scale.unit);
        if (trim_->Point() == 0 && scale.railAtLow) {
            text += QStringLiteral(
                        " A saída não desce abaixo de %1 %2: o ponto baixo é ajustado em %3 %2 "
                        "e a contagem de %1 %2 sai da reta até o ponto alto.")
                        .arg(ShortNumber(scale.low, 2, separator_), scale.unit,
                             ShortNumber(scale.TrimLow(), 2, separator_));
        }
        CalibrationFormTrimPointLabel->setText(text);
    }
    if (trim_) {
        QString status = trim_->Message();
        if (done && !lowEndMessage_.isEmpty())
            status += QLatin1Char(' ') + lowEndMessage_;
        CalibrationFormTrimStatusLabel->setText(status.trimmed());
        CalibrationFormTrimStatusLabel->setStyleSheet(
            trim_->State() == OutputTrim::Status::Refused ? FailStyle : QString());
    }
    const bool measuring = driving && trim_ && trim_->State() == OutputTrim::Status::Measuring;
    CalibrationFormTrimRecordButton->setEnabled(measuring);
    CalibrationFormTrimAcceptButton->setEnabled(measuring);
    CalibrationFormTrimRestartButton->setEnabled(driving && trim_.has_value());
    CalibrationFormApplyButton->setEnabled(driving && done && !applied &&
                                           !CalibrationFormApplyTimer->isActive());
}

void TCalibrationForm::CalibrationFormApplyButtonClick() {
    main_.ErrorGuard([&] {
        if (!trim_ || !TrimDrives() || !driveWanted_)
            return;
        if (!LineVerified()) {
            RequestVerification();
            Refuse(
                QStringLiteral("A configuração do transmissor está sendo conferida: pressione "
                               "\"Aplicar ajuste\" de novo em instantes."));
            return;
        }
        awaitingApply_ = true;
        session_.trim.sent.append({trimCounts_[0], trimCounts_[1]});
        CalibrationFormApplyStatusLabel->setText(
            QStringLiteral("Aguardando a confirmação do transmissor..."));
        CalibrationFormApplyStatusLabel->setStyleSheet(WaitStyle);
        main_.AwaitConfirmation(OutputAdjustedReply, this);
        main_.SendToTransmitter(QByteArray(1, char(ApplyOutputCommand)));
        CalibrationFormApplyTimer->start();
        ShowTrim();
    });
}

void TCalibrationForm::ReplyArrived(quint8 code) {
    // Only a confirmation the assistant asked for counts; a late one is still the truth.
    if (code != OutputAdjustedReply || !awaitingApply_ || !Running() ||
        session_.trim.sent.isEmpty())
        return;
    awaitingApply_ = false;
    CalibrationFormApplyTimer->stop();
    session_.trim.applied = true;
    session_.trim.lowAfter = session_.trim.sent.last().first;
    session_.trim.highAfter = session_.trim.sent.last().second;
    CalibrationFormApplyStatusLabel->setText(
        QStringLiteral("Ajuste aplicado pelo transmissor: contagens %1 e %2.")
            .arg(trimCounts_[0])
            .arg(trimCounts_[1]));
    CalibrationFormApplyStatusLabel->setStyleSheet(PassStyle);
    main_.WriteLog(QStringLiteral("Assistente de calibração: ajuste da saída aplicado "
                                  "(contagens %1 e %2).")
                       .arg(trimCounts_[0])
                       .arg(trimCounts_[1]),
                   clBlack);
    ShowTrim();
}

void TCalibrationForm::CalibrationFormApplyTimerTimer() {
    main_.ErrorGuard([&] {
        if (!awaitingApply_ || !Running())
            return;
        const QString text = QStringLiteral(
            "O transmissor não confirmou o ajuste em 2 s: não se sabe se foi aplicado (uma "
            "confirmação que chegue depois ainda vale). Verifique a conexão e pressione "
            "\"Aplicar ajuste\" de novo.");
        CalibrationFormApplyStatusLabel->setText(text);
        CalibrationFormApplyStatusLabel->setStyleSheet(FailStyle);
        CalibrationFormApplyButton->setEnabled(true);
        main_.WriteLog(QStringLiteral("Assistente de calibração: ") + text, clRed);
        Refuse(text);
    });
}

void TCalibrationForm::ShowReport() {
    if (!started_) {
        CalibrationFormResultLabel->setText(QStringLiteral("A calibração ainda não começou."));
        CalibrationFormResultLabel->setStyleSheet(QString());
        CalibrationFormSummaryLabel->clear();
        CalibrationFormChartLabel->clear();
        CalibrationFormSaveReportButton->setEnabled(false);
        return;
    }
    const bool pass = session_.Pass();
    CalibrationFormResultLabel->setText(QStringLiteral("Resultado: ") +
                                        SessionResultText(session_));
    CalibrationFormResultLabel->setStyleSheet(pass ? PassStyle : FailStyle);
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
    const TrimRecord& t = session_.trim;
    QString trimLine = QStringLiteral("Ajuste da saída: ");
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
        QStringList{checkLine(QStringLiteral("Como encontrado"), session_.asFound), trimLine,
                    checkLine(QStringLiteral("Como deixado"), session_.asLeft)}
            .join(QLatin1Char('\n')));
    CalibrationFormChartLabel->setPixmap(
        QPixmap::fromImage(CalibrationChart(session_, QSize(720, 300), separator_)));
    CalibrationFormSaveReportButton->setEnabled(session_.asFound.Started());
}

void TCalibrationForm::CalibrationFormSaveReportButtonClick() {
    main_.ErrorGuard([&] {
        if (!started_)
            return;
        const std::optional<QString> path = main_.AskSaveFileName(ReportSaveDialog(session_));
        if (!path)
            return;
        const QString csv = CsvPathBeside(*path);
        // The dialog asked about the PDF only; the CSV beside it is asked about here.
        if (QFileInfo::exists(csv) && !QFileInfo::exists(*path) &&
            !Confirm(QStringLiteral("O arquivo %1 já existe e será substituído pelos dados do "
                                    "relatório. Continuar?")
                         .arg(csv))) {
            return;
        }
        WriteFileSafely(*path,
                        [&](QIODevice& out) { WriteCalibrationPdf(out, session_, separator_); });
        main_.WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."),
                       clBlack);
        const QByteArray bytes = CalibrationCsv(session_, char(separator_.unicode() & 0xFF));
        WriteFileSafely(csv,
                        [&](QIODevice& out) { WriteAll(out, bytes.constData(), bytes.size()); });
        main_.WriteLog(QStringLiteral("Arquivo ") + csv + QStringLiteral(" salvo com sucesso."),
                       clBlack);
        main_.DisplayMessage(QStringLiteral("Relatório de calibração salvo em PDF e em CSV:\n") +
                                 *path + QLatin1Char('\n') + csv,
                             Prompter::OkButton, Prompter::InformationIcon);
    });
}

void TCalibrationForm::ShowBench() {
    sim::SimulatedLink* simulated = main_.OpenSimulatedPort();
    const int page = CurrentPage();
    const bool show = simulated && started_ && page >= AsFoundPage && page <= AsLeftPage;
    CalibrationFormBenchGroup->setVisible(show);
    if (!show)
        return;
    const std::optional<double> input = simulated->Session().Model().InputTemperature();
    CalibrationFormCalibratorLabel->setText(
        QStringLiteral("Calibrador simulado: ") +
        (input ? Pic(*input, 2) + QStringLiteral(" °C") : QStringLiteral("desligado")));
    CalibrationFormCalibratorButton->setEnabled(IsCheckPage(page));
    CalibrationFormMeterLabel->setText(QStringLiteral("Multímetro simulado: ") +
                                       Pic(simulated->MeterReading(), 4) + QLatin1Char(' ') +
                                       simulated->MeterUnit());
}

void TCalibrationForm::CalibrationFormCalibratorButtonClick() {
    main_.ErrorGuard([&] {
        sim::SimulatedLink* simulated = main_.OpenSimulatedPort();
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

void TCalibrationForm::CalibrationFormMeterButtonClick() {
    main_.ErrorGuard([&] {
        sim::SimulatedLink* simulated = main_.OpenSimulatedPort();
        QLineEdit* edit = MeasuredEditOfPage();
        if (!simulated || !edit)
            return;
        edit->setText(Pic(simulated->MeterReading(), 4));
    });
}

}  // namespace kv480
