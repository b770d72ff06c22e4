/*
 * Shows the calibration records in a two-tab dialog: the instruments with their due status,
 * history and as-found drift, and the standards with their validity and the calibrations that used
 * them. Reload reads the due list and the standards into due_ and standards_, fills the standards
 * table and calls the filter handler. That handler fills the instrument table and calls the
 * selection handler, which reads the selected tag's history into history_, fills the history table
 * and redraws the chart. The reprint and trace handlers index history_ and standards_ by table
 * row, so those tables must keep one row per cached entry, in the same order. Every store call
 * runs through Guarded, so a records Error becomes a message box and the handler goes on with
 * whatever state it has.
 */
#include "recordsui/RecordsForm.h"

#include <qcustomplot.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTabWidget>
#include <QVBoxLayout>

#include "files/SafeFile.h"
#include "recordsui/CertificatePdf.h"
#include "sampling/NumberPicture.h"
#include "ui/Operator.h"

namespace kv480 {

namespace {

using namespace kv480::records;

// Every table is read-only, with whole-row single selection and no row header. The column count
// comes from the titles, so each row handed to Fill should have that many cells.
QTableWidget* MakeTable(const char* name, const QStringList& titles, QWidget* parent) {
    auto* table = new QTableWidget(0, int(titles.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(titles);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// Replaces the whole contents. The row count is set to the new list first, so rows left from an
// earlier fill beyond it are dropped, and each cell gets a fresh item. Columns are resized after
// every fill.
void Fill(QTableWidget* table, const QList<QStringList>& rows) {
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    }
    table->resizeColumnsToContents();
}

// An absent or invalid date shows as a dash, so a missing due date and a missing pass date look
// the same.
QString Day(const std::optional<QDate>& day) {
    return day && day->isValid() ? day->toString(QStringLiteral("dd/MM/yyyy"))
                                 : QStringLiteral("—");
}

// Certificate numbers are joined with commas, e.g. {12, 15} gives "12, 15"; an empty list gives an
// empty cell.
QString Numbers(const QList<qint64>& numbers) {
    QStringList list;
    for (qint64 n : numbers)
        list << QString::number(n);
    return list.join(QStringLiteral(", "));
}

}  // namespace

TRecordsForm::TRecordsForm(RecordsStore& store, Prompter& prompter, const Clock& clock,
                           QWidget* parent)
    : QDialog(parent), store_(store), prompter_(prompter), clock_(clock) {
    setObjectName(QStringLiteral("RecordsForm"));
    setWindowTitle(QStringLiteral("Registros de calibração"));
    resize(980, 640);
    auto* tabs = new QTabWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);

    auto* instruments = new QWidget(tabs);
    auto* left = new QVBoxLayout(instruments);
    RecordsFormFilterCombo = new QComboBox(instruments);
    RecordsFormFilterCombo->setObjectName(QStringLiteral("RecordsFormFilterCombo"));
    // The item order must match DueFilter, because the filter handler casts the current index
    // straight to it.
    RecordsFormFilterCombo->addItems({QStringLiteral("Todos"), QStringLiteral("Vencidos"),
                                      QStringLiteral("Vencem este mês"),
                                      QStringLiteral("Vencem no próximo mês")});
    left->addWidget(RecordsFormFilterCombo);
    RecordsFormInstrumentTable = MakeTable(
        "RecordsFormInstrumentTable",
        {QStringLiteral("Etiqueta"), QStringLiteral("Situação"),
         QStringLiteral("Próxima calibração"), QStringLiteral("Última aprovação"),
         QStringLiteral("Número de série"), QStringLiteral("Descrição"), QStringLiteral("Local")},
        instruments);
    left->addWidget(RecordsFormInstrumentTable, 2);
    RecordsFormHistoryTable = MakeTable(
        "RecordsFormHistoryTable",
        {QStringLiteral("Calibração"), QStringLiteral("Data"), QStringLiteral("Técnico"),
         QStringLiteral("Resultado"), QStringLiteral("Maior erro como encontrado (% do span)"),
         QStringLiteral("Certificados")},
        instruments);
    left->addWidget(RecordsFormHistoryTable, 1);
    auto* row = new QHBoxLayout;
    RecordsFormReprintButton =
        new QPushButton(QStringLiteral("Reimprimir certificado..."), instruments);
    RecordsFormReprintButton->setObjectName(QStringLiteral("RecordsFormReprintButton"));
    row->addWidget(RecordsFormReprintButton);
    row->addStretch();
    left->addLayout(row);
    RecordsFormDriftChart = new QCustomPlot(instruments);
    RecordsFormDriftChart->setObjectName(QStringLiteral("RecordsFormDriftChart"));
    RecordsFormDriftChart->setMinimumHeight(160);
    // Graph 0 holds the as-found points and graph 1 the dashed tolerance line; the selection
    // handler fills them by these indices.
    RecordsFormDriftChart->addGraph();
    RecordsFormDriftChart->graph(0)->setName(QStringLiteral("Maior erro como encontrado"));
    RecordsFormDriftChart->graph(0)->setScatterStyle(QCPScatterStyle::ssDisc);
    RecordsFormDriftChart->addGraph();
    RecordsFormDriftChart->graph(1)->setName(QStringLiteral("Tolerância"));
    RecordsFormDriftChart->graph(1)->setPen(QPen(QColor(190, 30, 30), 1, Qt::DashLine));
    // The x axis is in seconds since the epoch, shown as month/year, which matches the values the
    // selection handler plots.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("MM/yyyy"));
    RecordsFormDriftChart->xAxis->setTicker(ticker);
    RecordsFormDriftChart->yAxis->setLabel(QStringLiteral("% do span"));
    left->addWidget(RecordsFormDriftChart, 1);
    tabs->addTab(instruments, QStringLiteral("Instrumentos"));

    auto* standards = new QWidget(tabs);
    auto* right = new QVBoxLayout(standards);
    RecordsFormStandardTable =
        MakeTable("RecordsFormStandardTable",
                  {QStringLiteral("Série"), QStringLiteral("Tipo"), QStringLiteral("Descrição"),
                   QStringLiteral("Certificado vigente"), QStringLiteral("Válido até"),
                   QStringLiteral("Situação")},
                  standards);
    right->addWidget(RecordsFormStandardTable, 1);
    auto* trace = new QHBoxLayout;
    trace->addWidget(new QLabel(QStringLiteral("De"), standards));
    // The trace range defaults to the year ending today, taken from the injected clock rather than
    // the system date.
    RecordsFormTraceFromEdit = new QDateEdit(clock.Now().date().addYears(-1), standards);
    RecordsFormTraceFromEdit->setObjectName(QStringLiteral("RecordsFormTraceFromEdit"));
    RecordsFormTraceFromEdit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    trace->addWidget(RecordsFormTraceFromEdit);
    trace->addWidget(new QLabel(QStringLiteral("até"), standards));
    RecordsFormTraceToEdit = new QDateEdit(clock.Now().date(), standards);
    RecordsFormTraceToEdit->setObjectName(QStringLiteral("RecordsFormTraceToEdit"));
    RecordsFormTraceToEdit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    trace->addWidget(RecordsFormTraceToEdit);
    RecordsFormTraceButton =
        new QPushButton(QStringLiteral("Calibrações que usaram este padrão"), standards);
    RecordsFormTraceButton->setObjectName(QStringLiteral("RecordsFormTraceButton"));
    trace->addWidget(RecordsFormTraceButton);
    trace->addStretch();
    right->addLayout(trace);
    RecordsFormTraceTable =
        MakeTable("RecordsFormTraceTable",
                  {QStringLiteral("Data"), QStringLiteral("Etiqueta"), QStringLiteral("Calibração"),
                   QStringLiteral("Resultado"), QStringLiteral("Certificado do padrão"),
                   QStringLiteral("Certificados")},
                  standards);
    right->addWidget(RecordsFormTraceTable, 1);
    tabs->addTab(standards, QStringLiteral("Padrões"));

    auto* where = new QHBoxLayout;
    RecordsFormWhereLabel = new QLabel(
        QStringLiteral("Local dos registros: %1.").arg(store.Db().Address().Description()), this);
    RecordsFormWhereLabel->setObjectName(QStringLiteral("RecordsFormWhereLabel"));
    where->addWidget(RecordsFormWhereLabel, 1);
    RecordsFormSettingsButton =
        new QPushButton(QStringLiteral("Configurações dos registros..."), this);
    RecordsFormSettingsButton->setObjectName(QStringLiteral("RecordsFormSettingsButton"));
    where->addWidget(RecordsFormSettingsButton);
    layout->addLayout(where);

    connect(RecordsFormFilterCombo, &QComboBox::currentIndexChanged, this,
            &TRecordsForm::RecordsFormFilterComboChange);
    connect(RecordsFormInstrumentTable, &QTableWidget::itemSelectionChanged, this,
            &TRecordsForm::RecordsFormInstrumentTableSelect);
    connect(RecordsFormReprintButton, &QPushButton::clicked, this,
            &TRecordsForm::RecordsFormReprintButtonClick);
    connect(RecordsFormTraceButton, &QPushButton::clicked, this,
            &TRecordsForm::RecordsFormTraceButtonClick);
    // Runs last, after the tables exist and the handlers are connected, so the first fill takes
    // the same path as every later reload.
    Reload();
}

// Runs work and returns true. An Error thrown by work is shown to the operator and false is
// returned; other exception types pass through. The callers here ignore the result and continue
// with whatever state work left behind.
template <class F>
bool TRecordsForm::Guarded(F&& work) {
    try {
        work();
        return true;
    } catch (const Error& e) {
        prompter_.Message(e.Message(), AppTitle, Prompter::OkButton, Prompter::ErrorIcon);
    }
    return false;
}

void TRecordsForm::Reload() {
    // If Standards throws after Due has succeeded, due_ is new while standards_ keeps the previous
    // read. If the very first read fails, both stay empty.
    Guarded([&] {
        due_ = store_.Due(clock_.Now().date());
        standards_ = store_.Standards();
    });
    // Refills the instrument table from due_ even when the read failed, which in turn refreshes
    // the history table and the chart.
    RecordsFormFilterComboChange();
    const QDate today = clock_.Now().date();
    QList<QStringList> rows;
    for (const Standard& s : standards_) {
        const std::optional<StandardCertificate> valid = s.ValidOn(today);
        const std::optional<StandardCertificate> last =
            s.certificates.isEmpty() ? std::nullopt : std::optional(s.certificates.last());
        // Shows the certificate valid today or, failing that, the last one in the list, while the
        // status reads Válido only when one is valid today. For example, a standard whose only
        // certificate has expired shows that number and date but Vencido.
        const std::optional<StandardCertificate>& shown = valid ? valid : last;
        rows.append({s.serial, StandardKindText(s.kind), s.description,
                     shown ? shown->number : QStringLiteral("—"),
                     shown ? Day(shown->validUntil) : QStringLiteral("—"),
                     valid ? QStringLiteral("Válido") : QStringLiteral("Vencido")});
    }
    Fill(RecordsFormStandardTable, rows);
}

void TRecordsForm::RecordsFormFilterComboChange() {
    const DueFilter filter = DueFilter(RecordsFormFilterCombo->currentIndex());
    QList<QStringList> rows;
    for (const DueEntry& d : due_) {
        if (!Matches(filter, d.status))
            continue;
        QString status = DueStatusText(d.status);
        if (d.inProgress)
            status += QStringLiteral(" (em calibração)");
        rows.append(
            {d.tag, status, Day(d.due), Day(d.lastPass), d.serial, d.description, d.location});
    }
    Fill(RecordsFormInstrumentTable, rows);
    RecordsFormInstrumentTableSelect();
}

QString TRecordsForm::SelectedTag() const {
    // The filtered table does not line up with due_, so the tag is read from column 0 of the
    // current row. The selection check is needed because currentRow can stay set after the
    // selection is cleared.
    const int row = RecordsFormInstrumentTable->currentRow();
    const QTableWidgetItem* item = row >= 0 ? RecordsFormInstrumentTable->item(row, 0) : nullptr;
    return item && RecordsFormInstrumentTable->selectionModel()->hasSelection() ? item->text()
                                                                                : QString();
}

void TRecordsForm::RecordsFormInstrumentTableSelect() {
    // Cleared first, so a failed read leaves an empty history rather than the previous
    // instrument's.
    history_.clear();
    const QString tag = SelectedTag();
    // Stays 0 when no tag is selected or when FindInstrument throws. History can succeed while
    // FindInstrument fails, which leaves real rows next to a tolerance line at zero.
    double tolerance = 0.0;
    if (!tag.isEmpty()) {
        Guarded([&] {
            history_ = store_.History(tag);
            tolerance = store_.FindInstrument(tag).procedure.inputTolerance;
        });
    }
    QList<QStringList> rows;
    QVector<double> x, y;
    const QChar separator = SystemDecimalSeparator();
    for (const CalibrationEvent& e : history_) {
        // Abandoned takes precedence over any pass value. An event with no pass value that is not
        // abandoned shows as in progress.
        QString result = QStringLiteral("Em andamento");
        if (e.status == EventStatus::Abandoned)
            result = QStringLiteral("Abandonada");
        else if (e.pass)
            result = ResultText(*e.pass);
        rows.append({QString::number(e.id),
                     Day(e.performedOn.isValid() ? e.performedOn : e.started.date()), e.technician,
                     result,
                     e.largestFoundError ? Picture(*e.largestFoundError, 1, 3, separator)
                                         : QStringLiteral("—"),
                     Numbers(e.certificates)});
        // Only events with both an as-found error and a valid performed date are plotted, placed
        // at noon of that day in seconds since the epoch.
        if (e.largestFoundError && e.performedOn.isValid()) {
            x.append(QDateTime(e.performedOn, QTime(12, 0)).toSecsSinceEpoch());
            y.append(*e.largestFoundError);
        }
    }
    Fill(RecordsFormHistoryTable, rows);
    // Enabled when any event in the history has at least one certificate, which matches the
    // fallback search of the reprint handler.
    RecordsFormReprintButton->setEnabled(false);
    for (const CalibrationEvent& e : history_)
        RecordsFormReprintButton->setEnabled(RecordsFormReprintButton->isEnabled() ||
                                             !e.certificates.isEmpty());
    RecordsFormDriftChart->graph(0)->setData(x, y);
    QVector<double> tx, ty;
    // With no plotted points the tolerance graph is emptied and both axes keep their previous
    // ranges.
    if (!x.isEmpty()) {
        // The tolerance line runs from 30 days (86400 s each) before the first plotted point to 30
        // days after the last one, taken in history_ order.
        tx = {x.front() - 86400.0 * 30, x.back() + 86400.0 * 30};
        ty = {tolerance, tolerance};
        RecordsFormDriftChart->xAxis->setRange(tx.front(), tx.back());
        // The y range starts at 0 and ends 20% above the larger of the tolerance and the largest
        // error. For example, tolerance 0.5 with errors 0.3 and 0.8 gives 0 to 0.96.
        double top = tolerance;
        for (double v : y)
            top = std::max(top, v);
        RecordsFormDriftChart->yAxis->setRange(0.0, top * 1.2);
    }
    RecordsFormDriftChart->graph(1)->setData(tx, ty);
    RecordsFormDriftChart->replot();
}

void TRecordsForm::RecordsFormReprintButtonClick() {
    // The selected calibration's certificate, or the instrument's last one.
    const int row = RecordsFormHistoryTable->currentRow();
    qint64 number = 0;
    // Takes the last certificate of the selected history row. The bounds check guards against a
    // current row that outlasted a refill.
    if (row >= 0 && row < history_.size() && !history_[row].certificates.isEmpty())
        number = history_[row].certificates.last();
    // Otherwise scans back from the end of history_ for the nearest event that has a certificate
    // and takes its last one; 0 means none was found, and the click does nothing.
    for (qsizetype i = history_.size() - 1; number == 0 && i >= 0; --i) {
        if (!history_[i].certificates.isEmpty())
            number = history_[i].certificates.last();
    }
    if (number == 0)
        return;
    Guarded([&] {
        // The certificate is read before the save dialog opens, so a records error appears before
        // the operator picks a path.
        const CertificateRecord certificate = store_.Certificate(number);
        Prompter::FileDialog dialog;
        dialog.title = QStringLiteral("Salvar certificado");
        dialog.filter = QStringLiteral("Documento PDF (*.pdf)");
        dialog.defaultSuffix = QStringLiteral("pdf");
        dialog.initialName = QStringLiteral("certificado-%1.pdf").arg(number);
        const std::optional<QString> path = prompter_.SaveFileName(dialog);
        // Cancelling the save dialog returns from the lambda without writing anything.
        if (!path)
            return;
        const QByteArray pdf = CertificatePdf(certificate);
        WriteFileSafely(*path, [&](QIODevice& out) { WriteAll(out, pdf.constData(), pdf.size()); });
    });
}

void TRecordsForm::RecordsFormTraceButtonClick() {
    const int row = RecordsFormStandardTable->currentRow();
    // standards_ and the standards table share row order, so the current row indexes the cache
    // directly.
    if (row < 0 || row >= standards_.size())
        return;
    QList<TraceEntry> trace;
    // If the read fails, trace stays empty and the trace table is cleared.
    Guarded([&] {
        trace = store_.EventsUsingStandard(standards_[row].serial, RecordsFormTraceFromEdit->date(),
                                           RecordsFormTraceToEdit->date());
    });
    QList<QStringList> rows;
    for (const TraceEntry& t : trace) {
        rows.append({Day(t.performedOn), t.tag, QString::number(t.eventId),
                     ResultText(t.pass.value_or(false)), t.standardCertificate,
                     Numbers(t.certificates)});
    }
    Fill(RecordsFormTraceTable, rows);
}

}  // namespace kv480
