/*
 * A non-modal window that drives one batch calibration: a bath panel (stage, current test point,
 * reference reading) above a table with one row per unit, with the operator's buttons forwarded to
 * the BatchRun held in setup_. The form keeps the current stage and point itself in stage_ and
 * point_ and asks the run to start, abandon or advance; each outcome passes through Settle, which
 * redraws and reports refusals. A timer firing every BatchRun::ReadIntervalMs feeds the bath
 * reference when there is no reference transmitter and repaints everything, while the run's
 * UnitChanged and PointFinished signals repaint one row or the bath panel. Once calibrated, the
 * batch can be stored in the records through the records_ closure and written out as a PDF
 * summary.
 */
#include "batchui/BatchForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "files/SafeFile.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"

namespace kv480 {

namespace {

// Shown in any cell or label that has nothing to show.
const QString Nothing = QStringLiteral("—");

// Any stage other than the three named, ReportStage included, reads as "Relatório".
QString StageName(int stage) {
    switch (stage) {
        case CalibrationRun::AsFoundStage:
            return QStringLiteral("Verificação como encontrado");
        case CalibrationRun::TrimStage:
            return QStringLiteral("Ajuste da saída (unidade por unidade)");
        case CalibrationRun::AsLeftStage:
            return QStringLiteral("Verificação como deixado");
        default:
            return QStringLiteral("Relatório");
    }
}

}  // namespace

// certificates_ is built from setup_.run after setup_ has taken the moved set-up, which relies on
// setup_ being initialised before certificates_.
TBatchForm::TBatchForm(BatchSetup setup, Operator& operatorSide, const Clock& clock,
                       BatchRecordsAccess records, QWidget* parent)
    : QDialog(parent, Qt::Window),
      setup_(std::move(setup)),
      operator_(operatorSide),
      clock_(clock),
      records_(std::move(records)),
      certificates_(setup_.run->Units()) {
    setObjectName(QStringLiteral("BatchForm"));
    setWindowTitle(QStringLiteral("Calibração em lote"));
    BatchRun& run = Run();

    auto* bath = new QGroupBox(QStringLiteral("Banho"), this);
    auto* top = new QVBoxLayout(bath);
    BatchFormStageLabel = MakeNamedLabel(bath, "BatchFormStageLabel", QString(), Qt::AlignLeft);
    BatchFormPointLabel = MakeNamedLabel(bath, "BatchFormPointLabel", QString(), Qt::AlignLeft);
    BatchFormReferenceLabel =
        MakeNamedLabel(bath, "BatchFormReferenceLabel", QString(), Qt::AlignLeft);
    top->addWidget(BatchFormStageLabel);
    top->addWidget(BatchFormPointLabel);
    auto* reference = new QHBoxLayout;
    reference->addWidget(BatchFormReferenceLabel, 1);
    BatchFormReferenceEdit = new QLineEdit(bath);
    BatchFormReferenceEdit->setObjectName(QStringLiteral("BatchFormReferenceEdit"));
    BatchFormReferenceButton =
        MakeNamedButton(bath, "BatchFormReferenceButton", QStringLiteral("Informar referência"),
                        QStringLiteral("A temperatura do banho lida na referência, °C."));
    reference->addWidget(BatchFormReferenceEdit);
    reference->addWidget(BatchFormReferenceButton);
    // A reference transmitter gives its own readings; otherwise they are typed.
    BatchFormReferenceEdit->setVisible(!setup_.reference);
    BatchFormReferenceButton->setVisible(!setup_.reference);
    top->addLayout(reference);
    auto* pointButtons = new QHBoxLayout;
    BatchFormRecordButton =
        MakeNamedButton(bath, "BatchFormRecordButton", QStringLiteral("Registrar ponto"),
                        QStringLiteral("Mede o ponto do banho em todas as unidades do lote."));
    BatchFormAbandonButton =
        MakeNamedButton(bath, "BatchFormAbandonButton", QStringLiteral("Abandonar ponto"),
                        QStringLiteral("Desiste do ponto; o que foi registrado fica."));
    BatchFormNextButton =
        MakeNamedButton(bath, "BatchFormNextButton", QStringLiteral("Próximo ponto >"),
                        QStringLiteral("Passa ao próximo ponto ou à próxima etapa."));
    pointButtons->addWidget(BatchFormRecordButton);
    pointButtons->addWidget(BatchFormAbandonButton);
    pointButtons->addStretch(1);
    pointButtons->addWidget(BatchFormNextButton);
    top->addLayout(pointButtons);

    // The column count is StateColumn() + 1: the fixed columns up to FirstPoint, one per test
    // point for the as-found check, one per test point for the as-left check, then the state
    // column; with 3 test points that is FirstPoint + 7 columns.
    BatchFormUnitTable = new QTableWidget(run.Units(), StateColumn() + 1, this);
    BatchFormUnitTable->setObjectName(QStringLiteral("BatchFormUnitTable"));
    QStringList titles{QStringLiteral("Porta"), QStringLiteral("Tag"),
                       QStringLiteral("Leitura (°C)"), QStringLiteral("Saída"),
                       QStringLiteral("Estável")};
    const QChar separator = run.Separator();
    // The header order must match PointColumn: all as-found titles first, then all as-left titles,
    // each labelled with its point's percentage.
    for (const QString& check : {QStringLiteral("Encontrado"), QStringLiteral("Deixado")}) {
        for (double p : run.Setup().testPoints)
            titles << check + QLatin1Char(' ') + ShortNumber(p, 2, separator) +
                          QStringLiteral(" %");
    }
    titles << QStringLiteral("Estado");
    BatchFormUnitTable->setHorizontalHeaderLabels(titles);
    BatchFormUnitTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    BatchFormUnitTable->setSelectionMode(QAbstractItemView::SingleSelection);
    BatchFormUnitTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    BatchFormUnitTable->verticalHeader()->hide();
    BatchFormUnitTable->horizontalHeader()->setStretchLastSection(true);
    // Every cell gets an empty item up front, because ShowUnit writes through item(row, column)
    // and never creates one.
    for (int row = 0; row < run.Units(); ++row) {
        for (int column = 0; column <= StateColumn(); ++column)
            BatchFormUnitTable->setItem(row, column, new QTableWidgetItem);
    }
    BatchFormUnitTable->resizeColumnsToContents();
    BatchFormUnitTable->setMinimumSize(900, 160);

    auto* unitButtons = new QHBoxLayout;
    unitButtons->addWidget(new QLabel(QStringLiteral("Unidade selecionada:"), this));
    BatchFormOutputEdit = new QLineEdit(this);
    BatchFormOutputEdit->setObjectName(QStringLiteral("BatchFormOutputEdit"));
    BatchFormOutputButton = MakeNamedButton(
        this, "BatchFormOutputButton", QStringLiteral("Informar saída"),
        QStringLiteral("A saída medida no laço da unidade, como o multímetro mostra."));
    BatchFormRetryButton =
        MakeNamedButton(this, "BatchFormRetryButton", QStringLiteral("Repetir unidade"),
                        QStringLiteral("A unidade marcada aguarda de novo neste ponto."));
    BatchFormDropButton =
        MakeNamedButton(this, "BatchFormDropButton", QStringLiteral("Retirar unidade"),
                        QStringLiteral("Tira a unidade do lote; o que ela registrou fica."));
    BatchFormStoreButton = MakeNamedButton(
        this, "BatchFormStoreButton", QStringLiteral("Guardar nos registros"),
        records_
            ? QStringLiteral("Um evento e um certificado para cada unidade calibrada até o fim.")
            : QStringLiteral("Os registros não abriram."));
    // Without a records closure the store button stays disabled, and its tooltip says why.
    BatchFormStoreButton->setEnabled(bool(records_));
    BatchFormSummaryButton =
        MakeNamedButton(this, "BatchFormSummaryButton", QStringLiteral("Salvar resumo (PDF)..."),
                        QStringLiteral("Unidades × pontos, aprovação e certificados, em PDF."));
    BatchFormCloseButton = MakeNamedButton(this, "BatchFormCloseButton", QStringLiteral("Fechar"),
                                           QStringLiteral("Fecha o lote e as suas portas."));
    unitButtons->addWidget(BatchFormOutputEdit);
    unitButtons->addWidget(BatchFormOutputButton);
    unitButtons->addWidget(BatchFormRetryButton);
    unitButtons->addWidget(BatchFormDropButton);
    unitButtons->addStretch(1);
    unitButtons->addWidget(BatchFormStoreButton);
    unitButtons->addWidget(BatchFormSummaryButton);
    unitButtons->addWidget(BatchFormCloseButton);

    auto* v = new QVBoxLayout(this);
    v->addWidget(bath);
    v->addWidget(BatchFormUnitTable, 1);
    v->addLayout(unitButtons);

    for (int unit = 0; unit < run.Units(); ++unit) {
        BatchStation& station = Station(unit);
        // A simulated unit's loop is read by its own simulated multimeter.
        if (sim::SimulatedLink* bench = station.Simulated())
            run.SetMeter(unit, [bench] { return std::optional<double>(bench->MeterReading()); });
        // unit is captured by value, so each unit's console lines are logged under its own name.
        connect(&station.Session(), &TransmitterSession::ConsoleLine, this,
                [this, unit](const QString& text, TColor colour) {
                    operator_.WriteLog(Run().UnitName(unit) + QStringLiteral(": ") + text, colour);
                });
    }
    connect(&run, &BatchRun::LogLine, this,
            [this](const QString& text, TColor colour) { operator_.WriteLog(text, colour); });
    connect(&run, &BatchRun::UnitChanged, this, &TBatchForm::ShowUnit);
    connect(&run, &BatchRun::PointFinished, this, &TBatchForm::ShowTop);

    // Parented to the form, so the timer stops and is deleted along with the window.
    BatchFormShowTimer = new QTimer(this);
    BatchFormShowTimer->setObjectName(QStringLiteral("BatchFormShowTimer"));
    BatchFormShowTimer->start(BatchRun::ReadIntervalMs);
    connect(BatchFormShowTimer, &QTimer::timeout, this, &TBatchForm::Tick);

    connect(BatchFormRecordButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormRecordButtonClick);
    connect(BatchFormAbandonButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormAbandonButtonClick);
    connect(BatchFormNextButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormNextButtonClick);
    connect(BatchFormOutputButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormOutputButtonClick);
    connect(BatchFormRetryButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormRetryButtonClick);
    connect(BatchFormDropButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormDropButtonClick);
    connect(BatchFormReferenceButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormReferenceButtonClick);
    connect(BatchFormStoreButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormStoreButtonClick);
    connect(BatchFormSummaryButton, &QPushButton::clicked, this,
            &TBatchForm::BatchFormSummaryButtonClick);
    // Close goes through accept and so reaches the overridden done, with its confirmation.
    connect(BatchFormCloseButton, &QPushButton::clicked, this, &QDialog::accept);
    // Fills the labels and every row before the first timer tick.
    ShowAll();
}

TBatchForm::~TBatchForm() {
    // The run lets go of the sessions before they close.
    setup_.run.reset();
}

// Any stage other than AsLeftStage falls in the as-found block; with 4 test points, index 1 is
// FirstPoint + 1 as found and FirstPoint + 5 as left.
int TBatchForm::PointColumn(int stage, qsizetype index) const {
    const qsizetype points = setup_.run->Setup().testPoints.size();
    return FirstPoint + int(index) + (stage == CalibrationRun::AsLeftStage ? int(points) : 0);
}

// The state column comes right after both point blocks; with 2 test points it is FirstPoint + 4.
int TBatchForm::StateColumn() const {
    return FirstPoint + 2 * int(setup_.run->Setup().testPoints.size());
}

// Returns -1 after telling the operator when no row is current (currentRow gives -1) or the row is
// past the last unit; callers act only on unit >= 0.
int TBatchForm::SelectedUnit() const {
    const int row = BatchFormUnitTable->currentRow();
    if (row < 0 || row >= setup_.run->Units()) {
        operator_.DisplayMessage(QStringLiteral("Selecione uma unidade na tabela."),
                                 Prompter::OkButton, Prompter::ErrorIcon);
        return -1;
    }
    return row;
}

// The display is redrawn whatever the outcome. Only Done returns true; Refused shows its text as
// an error and returns false, and any other kind returns false without a message.
bool TBatchForm::Settle(const BatchRun::Outcome& outcome) {
    ShowAll();
    if (outcome.kind == BatchRun::Outcome::Refused) {
        operator_.DisplayMessage(outcome.text, Prompter::OkButton, Prompter::ErrorIcon);
        return false;
    }
    return outcome.kind == BatchRun::Outcome::Done;
}

QString TBatchForm::Pic(double value, int decimals) const {
    return Picture(value, 1, decimals, setup_.run->Separator());
}

// Only the as-found and as-left checks have bath points; in other stages the press is refused.
void TBatchForm::BatchFormRecordButtonClick() {
    BatchRun& run = Run();
    if (!CalibrationRun::IsCheck(stage_)) {
        Settle({BatchRun::Outcome::Refused,
                QStringLiteral("Nesta etapa não há ponto do banho a registrar."),
                CalibrationRun::NoQuestion});
        return;
    }
    // The simulated units sit in a simulated bath: it goes to the point's temperature.
    const double bathTemperature = run.BathTemperature(point_);
    for (int unit = 0; unit < run.Units(); ++unit) {
        if (sim::SimulatedLink* bench = Station(unit).Simulated())
            bench->ApplyInputTemperature(bathTemperature);
    }
    if (setup_.reference && setup_.reference->Simulated())
        setup_.reference->Simulated()->ApplyInputTemperature(bathTemperature);
    // A reference typed for another point says nothing of this one.
    typedReference_.reset();
    // The edit is cleared only when the reference is typed by hand: with a reference transmitter
    // it is hidden, and with a simulated bath Tick fills it in again.
    if (!setup_.reference && !SimulatedBath())
        BatchFormReferenceEdit->clear();
    // The true/false result is not needed here; Settle still redraws and reports a refusal.
    Settle(run.StartPoint(stage_, point_));
}

// True only when every unit is simulated; with zero units the loop never runs and it is also true.
bool TBatchForm::SimulatedBath() {
    for (int unit = 0; unit < Run().Units(); ++unit) {
        if (!Station(unit).Simulated())
            return false;
    }
    return true;
}

// Nothing is fed between points or when a reference transmitter exists. A typed value is fed again
// on each tick until the next recorded point clears it.
void TBatchForm::Tick() {
    BatchRun& run = Run();
    if (!setup_.reference && run.PointActive()) {
        if (SimulatedBath()) {
            // The simulated bath's own probe reads the bath exactly.
            const double bath = run.BathTemperature(point_);
            run.FeedReference(bath);
            BatchFormReferenceEdit->setText(Pic(bath, 2));
        } else if (typedReference_) {
            run.FeedReference(*typedReference_);
        }
    }
    ShowAll();
}

void TBatchForm::BatchFormAbandonButtonClick() {
    Settle(Run().AbandonPoint());
}

// Moves through the points of a check stage; after the last point, or outside a check, it asks the
// run for the next stage and takes it, at point 0, only on Done. With 3 points at index 2, 2 + 1 <
// 3 fails, so GoTo is asked. In ReportStage nothing happens.
void TBatchForm::BatchFormNextButtonClick() {
    BatchRun& run = Run();
    if (run.PointActive()) {
        Settle({BatchRun::Outcome::Refused,
                QStringLiteral("Um ponto do banho está sendo medido: aguarde-o ou abandone-o."),
                CalibrationRun::NoQuestion});
        return;
    }
    const qsizetype points = run.Setup().testPoints.size();
    if (CalibrationRun::IsCheck(stage_) && point_ + 1 < points) {
        ++point_;
        ShowAll();
        return;
    }
    if (stage_ == CalibrationRun::ReportStage)
        return;
    // Relies on the Stage values running consecutively in stage order.
    const auto next = CalibrationRun::Stage(int(stage_) + 1);
    if (Settle(run.GoTo(next))) {
        stage_ = next;
        point_ = 0;
        ShowAll();
    }
}

void TBatchForm::BatchFormOutputButtonClick() {
    const int unit = SelectedUnit();
    // The edit is cleared only when the run accepts the value; a refused value stays to be
    // corrected.
    if (unit >= 0 && Settle(Run().EnterOutput(unit, BatchFormOutputEdit->text())))
        BatchFormOutputEdit->clear();
}

void TBatchForm::BatchFormRetryButtonClick() {
    const int unit = SelectedUnit();
    if (unit >= 0)
        Settle(Run().Retry(unit));
}

void TBatchForm::BatchFormDropButtonClick() {
    const int unit = SelectedUnit();
    if (unit < 0)
        return;
    const QString question =
        QStringLiteral("Retirar %1 do lote? O que ela registrou fica.").arg(Run().UnitName(unit));
    if (operator_.DisplayMessage(question, Prompter::YesNoButtons, Prompter::QuestionIcon) ==
        Prompter::YesPressed)
        Settle(Run().Drop(unit));
}

void TBatchForm::BatchFormReferenceButtonClick() {
    // The text is trimmed before parsing, so surrounding spaces do not make a valid number fail.
    const QString text = BatchFormReferenceEdit->text().trimmed();
    const std::optional<double> value = ParseDecimal(text);
    if (!value) {
        Settle({BatchRun::Outcome::Refused,
                QStringLiteral("Temperatura da referência inválida: '%1'.").arg(text),
                CalibrationRun::NoQuestion});
        return;
    }
    // Kept so that Tick goes on feeding it; it is also fed at once, and only the bath panel is
    // redrawn.
    typedReference_ = *value;
    Run().FeedReference(*value);
    ShowTop();
}

// Every close that passes through done (Close, reject, the window's close box) is checked here. A
// unit counts as recorded once either of its checks has started; if any unit has and the batch was
// not stored, only Yes closes, and otherwise the window stays open.
void TBatchForm::done(int result) {
    const BatchRun& run = *setup_.run;
    bool recorded = false;
    for (int unit = 0; unit < run.Units(); ++unit) {
        recorded =
            recorded || run.Results(unit).asFound.Started() || run.Results(unit).asLeft.Started();
    }
    if (recorded && !stored_ &&
        operator_.DisplayMessage(
            QStringLiteral("Fechar o lote? Os pontos registrados e não guardados nos registros "
                           "se perdem."),
            Prompter::YesNoButtons, Prompter::QuestionIcon) != Prompter::YesPressed)
        return;
    QDialog::done(result);
}

// The text saved in the batch entry as its reference when storing.
QString TBatchForm::ReferenceText() const {
    return setup_.reference ? setup_.reference->Port()
                            : QStringLiteral("temperatura do banho digitada");
}

// summary.started is the earliest valid start among the units: of two valid starts the earlier
// wins, and units whose start is invalid are skipped.
BatchSummary TBatchForm::Summary() const {
    const BatchRun& run = *setup_.run;
    BatchSummary summary;
    summary.setup = run.Setup();
    // Left empty when the bath temperature was typed.
    summary.reference = setup_.reference ? setup_.reference->Port() : QString();
    for (int unit = 0; unit < run.Units(); ++unit) {
        BatchSummaryUnit u;
        u.port = run.Unit(unit).port;
        u.results = run.Results(unit);
        u.dropped = run.Dropped(unit);
        u.reason = run.Reason(unit);
        u.certificate = certificates_.value(unit);
        if (u.results.started.isValid() &&
            (!summary.started.isValid() || u.results.started < summary.started))
            summary.started = u.results.started;
        summary.units.append(u);
    }
    return summary;
}

// The suggested file name comes from BatchSummaryFileName on the current summary, with ".pdf"
// added.
Prompter::FileDialog TBatchForm::SummarySaveDialog() const {
    return {QStringLiteral("Salvar resumo do lote"),
            QStringLiteral("Resumo PDF (*.pdf)"),
            0,
            QStringLiteral("pdf"),
            BatchSummaryFileName(Summary()) + QStringLiteral(".pdf"),
            true,
            QString()};
}

void TBatchForm::BatchFormStoreButtonClick() {
    BatchRun& run = Run();
    if (!records_)
        return;
    // Storing while a point is being measured is refused, like moving to the next point.
    if (run.PointActive()) {
        Settle({BatchRun::Outcome::Refused,
                QStringLiteral("Um ponto do banho está sendo medido: aguarde-o ou abandone-o."),
                CalibrationRun::NoQuestion});
        return;
    }
    if (operator_.DisplayMessage(
            QStringLiteral("Guardar o lote nos registros? Cada unidade calibrada até o fim recebe "
                           "um evento e um certificado; as outras ficam no lote com o motivo."),
            Prompter::YesNoButtons, Prompter::QuestionIcon) != Prompter::YesPressed)
        return;
    QStringList standards;
    // Empty calibrator or multimeter serials are left out of the standards list.
    for (const QString& serial : {run.Setup().calibrator, run.Setup().multimeter}) {
        if (!serial.isEmpty())
            standards << serial;
    }
    // What the records refuse is told and the batch stays as it is, to be stored again.
    operator_.ErrorGuard([&] {
        // A tag shared by two units keeps the serial of the later unit, since QHash::insert
        // replaces the value.
        QHash<QString, QString> serials;
        for (int unit = 0; unit < run.Units(); ++unit)
            serials.insert(run.Unit(unit).tag, run.Unit(unit).serialNumber);
        const records::StoredBatch stored =
            records_(records::BatchEntryOf(run, run.Setup().technician, standards, ReferenceText(),
                                           clock_.Now()),
                     serials);
        QStringList numbers;
        // Bounded by both counts, so fewer units returned by the records cannot index past
        // stored.units; a certificate number of 0 is skipped.
        for (int unit = 0; unit < run.Units() && unit < stored.units.size(); ++unit) {
            if (stored.units[unit].certificate != 0) {
                certificates_[unit] = stored.units[unit].certificate;
                numbers << QString::number(stored.units[unit].certificate);
            }
        }
        // Reached only after records_ has returned, so when it throws, the button stays enabled
        // and stored_ stays false.
        BatchFormStoreButton->setEnabled(false);
        stored_ = true;
        operator_.WriteLog(
            QStringLiteral("Lote: guardado nos registros (lote %1); certificados: %2.")
                .arg(stored.id)
                .arg(numbers.isEmpty() ? QStringLiteral("nenhum")
                                       : numbers.join(QStringLiteral(", "))),
            clBlack);
    });
}

// Cancelling the file dialog ends here without writing; the summary is taken only after a path is
// chosen.
void TBatchForm::BatchFormSummaryButtonClick() {
    operator_.ErrorGuard([&] {
        const std::optional<QString> path = operator_.AskSaveFileName(SummarySaveDialog());
        if (!path)
            return;
        const BatchSummary summary = Summary();
        const QChar separator = Run().Separator();
        WriteFileSafely(*path,
                        [&](QIODevice& out) { WriteBatchSummaryPdf(out, summary, separator); });
        operator_.WriteLog(
            QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."), clBlack);
    });
}

void TBatchForm::ShowTop() {
    BatchRun& run = Run();
    BatchFormStageLabel->setText(QStringLiteral("Etapa: ") + StageName(stage_));
    const qsizetype points = run.Setup().testPoints.size();
    if (CalibrationRun::IsCheck(stage_)) {
        // The point number is shown one-based; point_ 0 of 3 reads as "Ponto 1 de 3".
        QString text =
            QStringLiteral("Ponto %1 de %2: %3 % da faixa, banho a %4 °C")
                .arg(point_ + 1)
                .arg(points)
                .arg(ShortNumber(run.Setup().testPoints.value(point_), 2, run.Separator()),
                     Pic(run.BathTemperature(point_), 1));
        if (run.PointActive())
            text += QStringLiteral(" — medindo");
        BatchFormPointLabel->setText(text);
    } else {
        BatchFormPointLabel->setText(Nothing);
    }
    // With no reading yet the label says so instead of showing the stability.
    const std::optional<double> reference = run.LastReference();
    const StabilityWindow::State stability = run.ReferenceStability();
    BatchFormReferenceLabel->setText(
        reference ? QStringLiteral("Referência: %1 °C, estável: %2")
                        .arg(Pic(*reference, 2),
                             stability.stable ? QStringLiteral("sim") : QStringLiteral("não"))
                  : QStringLiteral("Referência: sem leitura"));
}

void TBatchForm::ShowUnit(int unit) {
    BatchRun& run = Run();
    const auto set = [&](int column, const QString& text) {
        BatchFormUnitTable->item(unit, column)->setText(text);
    };
    set(PortColumn, run.Unit(unit).port);
    set(TagColumn, run.Unit(unit).tag);
    const std::optional<double> reading = run.LastReading(unit);
    set(ReadingColumn, reading ? Pic(*reading, 2) : Nothing);
    const TerminalState& state = Station(unit).Session().State();
    QString output = Nothing;
    // The output column is filled only for a connected unit that has a reading; any exception from
    // OutputSignal leaves the dash.
    if (state.Connected && reading) {
        try {
            output = Pic(state.OutputSignal(state.OutputCount), 3) + QLatin1Char(' ') +
                     OutputSignalUnit(state.OutputType);
        } catch (const std::exception&) {
            output = Nothing;
        }
    }
    set(OutputColumn, output);
    // A recorded unit is no longer read: it is shown as it was when recorded, stable, not as
    // its readings age out of the window.
    const bool stable =
        run.UnitState(unit) == BatchUnitState::Recorded || run.Stability(unit).stable;
    set(StableColumn, stable ? QStringLiteral("sim") : QStringLiteral("não"));
    const CalibrationSession& results = run.Results(unit);
    for (const int stage : {int(CalibrationRun::AsFoundStage), int(CalibrationRun::AsLeftStage)}) {
        const CalibrationCheck& check =
            stage == CalibrationRun::AsFoundStage ? results.asFound : results.asLeft;
        // A point not yet measured is an empty optional and leaves its cell blank.
        for (qsizetype i = 0; i < check.points.size(); ++i) {
            const std::optional<CheckPoint>& p = check.points[i];
            set(PointColumn(stage, i), p ? ResultText(p->Pass()) : QString());
        }
    }
    QString text;
    // Dropped is checked before the unit state, so a dropped unit reads as withdrawn whatever
    // state it holds.
    if (run.Dropped(unit)) {
        text = QStringLiteral("Retirada do lote");
    } else {
        switch (run.UnitState(unit)) {
            case BatchUnitState::Waiting:
                text = run.PointActive() ? QStringLiteral("Aguardando estabilidade")
                                         : QStringLiteral("Pronta");
                break;
            case BatchUnitState::Recorded:
                text = run.AwaitingOutput(unit) ? QStringLiteral("Aguardando a saída")
                                                : QStringLiteral("Registrada");
                break;
            case BatchUnitState::Marked:
                text = QStringLiteral("Marcada: ") + run.Reason(unit);
                break;
            case BatchUnitState::Dropped:
                text = QStringLiteral("Retirada do lote");
                break;
        }
    }
    set(StateColumn(), text);
}

// Redraws the bath panel and then every row; Settle and Tick both call it, so the whole form is
// repainted after each action and on every tick.
void TBatchForm::ShowAll() {
    ShowTop();
    for (int unit = 0; unit < Run().Units(); ++unit)
        ShowUnit(unit);
}

}  // namespace kv480
