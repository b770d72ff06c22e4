/*
 * Shows the sample table dialog, which holds a table model that formats each row from the sample
 * store when asked, a 4x3 summary grid of the minimum, average and maximum, and a curve of all
 * samples. Each show that does not come from the window system reloads all three from the terminal
 * state: the model is reset to the sample count, the summary texts are refilled, and the curve
 * points are rebuilt. Column widths come from font metrics, so the widest expected text always
 * fits. FormCreate copies the main chart's background and line colours once, at construction.
 */
#include "ui/SampleForm.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "sampling/NumberPicture.h"
#include "sampling/TerminalState.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"
#include "ui/TrendChart.h"

namespace kv480 {

// Starts null; nothing in this file assigns it.
TSampleForm* SampleForm = nullptr;

namespace {

// The leading spaces are padding that sets each text's position in its left-aligned column, and
// the column widths are measured on these padded strings.
const QString SampleHeaders[3] = {QStringLiteral("  Amostra"), QStringLiteral("Temperatura"),
                                  QStringLiteral("         Instante")};
// These are the minimum widths in pixels; ColumnWidth widens any column whose sample text needs
// more room.
constexpr int TableWidths[3] = {64, 77, 111};
constexpr int ResumeWidths[3] = {64, 70, 144};
constexpr int RowHeight = 24;

/// A column at least as wide as asked and wide enough for its widest text.
int ColumnWidth(const QFontMetrics& fm, int wanted, std::initializer_list<QString> texts) {
    // For example, with wanted 64 and a text measuring 70 pixels, the result is max(64, 70+10) =
    // 80.
    int w = wanted;
    for (const QString& t : texts)
        w = std::max(w, fm.horizontalAdvance(t) + 10);
    return w;
}

}  // namespace

SampleTableModel::SampleTableModel(const SampleStore& store, QChar separator, QObject* parent)
    : QAbstractTableModel(parent), store_(store), separator_(separator) {}

void SampleTableModel::SetSampleCount(quint32 count) {
    beginResetModel();
    // The count is capped at the store's capacity so no row reads past the store; for example, a
    // count of 1500 with a capacity of 1000 shows 1000 rows. The reset makes every view drop its
    // cached rows.
    count_ = std::min(count, store_.Capacity());
    endResetModel();
}

int SampleTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: an index with a valid parent has no rows and no columns.
    return parent.isValid() ? 0 : int(count_);
}

int SampleTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QString SampleTableModel::CellText(int row, int column) const {
    const auto i = quint32(row);
    switch (column) {
        case 0:
            // The number column is 1-based and zero-padded to 7 digits; for example, row 41 shows
            // "    0000042".
            return QStringLiteral("    ") +
                   QString::number(i + 1).rightJustified(7, QLatin1Char('0'));
        case 1:
            // The temperature is formatted with the mask "0000.0" and the model's separator.
            return QStringLiteral("   ") +
                   Picture(store_.SampleTemperatures()[i], "0000.0", separator_);
        default:
            return store_.SampleStamp(i);
    }
}

QVariant SampleTableModel::data(const QModelIndex& index, int role) const {
    // Rows past count_ return an empty value, so an index kept from before a reset yields no text.
    if (!index.isValid() || index.row() >= int(count_))
        return {};
    switch (role) {
        case Qt::DisplayRole:
            return CellText(index.row(), index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::BackgroundRole:
            // The number column reads as a fixed header column.
            if (index.column() == 0)
                return QApplication::palette().brush(QPalette::Button);
            return {};
        case Qt::ForegroundRole:
            if (index.column() == 0)
                return QApplication::palette().brush(QPalette::ButtonText);
            return {};
        default:
            return {};
    }
}

QVariant SampleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal sections 0 to 2 have header texts; the vertical header is hidden.
    if (orientation != Qt::Horizontal || section < 0 || section > 2)
        return {};
    if (role == Qt::DisplayRole)
        return SampleHeaders[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

TSampleForm::TSampleForm(Operator& operatorSide, const TerminalState& state,
                         const TrendChart& chart, QWidget* parent, QChar separator)
    : QDialog(parent, SystemMenuOnlyFlags | Qt::WindowMinimizeButtonHint),
      operator_(operatorSide),
      state_(state),
      chart_(chart),
      model_(state.Store, separator.isNull() ? SystemDecimalSeparator() : separator) {
    setObjectName(QStringLiteral("SampleForm"));
    setWindowTitle(QStringLiteral("Tabela de Amostras"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(3, 3, 3, 3);
    auto* all = new QGroupBox(QStringLiteral("Amostras"), this);
    all->setObjectName(QStringLiteral("SampleFormGroupBox"));
    outer->addWidget(all);
    auto* columns = new QHBoxLayout(all);
    columns->setContentsMargins(4, 4, 4, 4);

    auto* tableBox = new QGroupBox(QStringLiteral("Amostras"), all);
    tableBox->setObjectName(QStringLiteral("SampleFormTableGroupBox"));
    auto* tableLayout = new QVBoxLayout(tableBox);
    tableLayout->setContentsMargins(4, 4, 4, 4);
    SampleFormTable = new QTableView(tableBox);
    SampleFormTable->setObjectName(QStringLiteral("SampleFormTable"));
    SampleFormTable->setToolTip(
        QStringLiteral("Tabela de amostras contendo o valor e o instante de cada amostra."));
    SampleFormTable->setModel(&model_);
    SampleFormTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SampleFormTable->setWordWrap(false);
    SampleFormTable->setCornerButtonEnabled(false);
    SampleFormTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical bar is always shown so that the fixed width computed below, which includes it,
    // stays right at any row count; the horizontal bar is off because the columns are sized to
    // fit.
    SampleFormTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Every row the same fixed height: the view never measures a million rows.
    QHeaderView* rows = SampleFormTable->verticalHeader();
    rows->setVisible(false);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(RowHeight);
    rows->setDefaultSectionSize(RowHeight);
    QHeaderView* head = SampleFormTable->horizontalHeader();
    head->setSectionResizeMode(QHeaderView::Fixed);
    head->setFixedHeight(RowHeight);
    head->setHighlightSections(false);
    const QFontMetrics fm = SampleFormTable->fontMetrics();
    const QString sep = QString(model_.Separator());
    // Widths are measured on the widest expected cells: a 7-digit number, a negative temperature
    // with the chosen separator, and a full time stamp. A comma and a point can therefore give
    // different widths.
    const int tableColumns[3] = {
        ColumnWidth(fm, TableWidths[0], {SampleHeaders[0], QStringLiteral("    0000000")}),
        ColumnWidth(fm, TableWidths[1], {SampleHeaders[1], QStringLiteral("   -0000") + sep + "0"}),
        ColumnWidth(fm, TableWidths[2], {SampleHeaders[2], QStringLiteral("00:00:00 00/00/0000")}),
    };
    int tableWidth = 0;
    for (int c = 0; c < 3; ++c) {
        head->resizeSection(c, tableColumns[c]);
        tableWidth += tableColumns[c];
    }
    // The width is the sum of the columns plus the scrollbar and a frame on each side; for
    // example, with the minimum widths the columns give 64+77+111 = 252 pixels.
    SampleFormTable->setFixedWidth(tableWidth +
                                   SampleFormTable->verticalScrollBar()->sizeHint().width() +
                                   2 * SampleFormTable->frameWidth());
    tableLayout->addWidget(SampleFormTable);
    columns->addWidget(tableBox);

    auto* resumeBox = new QGroupBox(QStringLiteral("Resumo"), all);
    resumeBox->setObjectName(QStringLiteral("SampleFormResumeGroupBox"));
    auto* resumeLayout = new QVBoxLayout(resumeBox);
    resumeLayout->setContentsMargins(4, 4, 4, 4);
    // This is a fixed summary grid: row 0 holds headings, and rows 1 to 3 hold the minimum, the
    // average and the maximum.
    SampleFormResumeTable = new QTableWidget(4, 3, resumeBox);
    SampleFormResumeTable->setObjectName(QStringLiteral("SampleFormResumeTable"));
    SampleFormResumeTable->setToolTip(QStringLiteral("Resumo das amostras."));
    SampleFormResumeTable->horizontalHeader()->setVisible(false);
    SampleFormResumeTable->verticalHeader()->setVisible(false);
    SampleFormResumeTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SampleFormResumeTable->setWordWrap(false);
    SampleFormResumeTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SampleFormResumeTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int resumeColumns[3] = {
        ColumnWidth(fm, ResumeWidths[0], {QStringLiteral("    Máxima")}),
        ColumnWidth(fm, ResumeWidths[1], {SampleHeaders[1], QStringLiteral(" -0000") + sep + "0"}),
        ColumnWidth(fm, ResumeWidths[2],
                    {SampleHeaders[2], QStringLiteral("  00:00:00 00/00/0000")}),
    };
    int resumeWidth = 0;
    for (int c = 0; c < 3; ++c) {
        SampleFormResumeTable->setColumnWidth(c, resumeColumns[c]);
        resumeWidth += resumeColumns[c];
    }
    for (int r = 0; r < 4; ++r)
        SampleFormResumeTable->setRowHeight(r, RowHeight);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            // Row 0 and column 0 use the button palette, so they read as header cells, like the
            // number column of the sample table.
            if (r == 0 || c == 0) {
                item->setBackground(QApplication::palette().brush(QPalette::Button));
                item->setForeground(QApplication::palette().brush(QPalette::ButtonText));
            }
            SampleFormResumeTable->setItem(r, c, item);
        }
    }
    const int frame = 2 * SampleFormResumeTable->frameWidth();
    // Both scrollbars are off, so the grid is sized to show exactly its cells: for example, its
    // height is 4*24 = 96 pixels plus the frame.
    SampleFormResumeTable->setFixedSize(resumeWidth + frame, 4 * RowHeight + frame);
    resumeLayout->addWidget(SampleFormResumeTable);

    auto* curveBox = new QGroupBox(QStringLiteral("Curva"), resumeBox);
    curveBox->setObjectName(QStringLiteral("SampleFormCurveGroupBox"));
    auto* curveLayout = new QVBoxLayout(curveBox);
    curveLayout->setContentsMargins(4, 4, 4, 4);
    Chart1 = new QCustomPlot(curveBox);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setToolTip(QStringLiteral("Resumo do gráfico da amostragem."));
    Chart1->setCursor(Qt::CrossCursor);
    Chart1->setMinimumHeight(300);
    // A new top row is inserted above the axis rectangle, and the title element goes into it.
    Chart1->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(Chart1, QStringLiteral("Temperatura"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setTextColor(Qt::black);
    Chart1->plotLayout()->addElement(0, 0, title);
    for (QCPAxis* axis : {Chart1->xAxis, Chart1->yAxis})
        axis->setLabelColor(Qt::black);
    UseDottedGrid(*Chart1);
    Chart1->xAxis->setLabel(QStringLiteral("Amostras"));
    Chart1->yAxis->setLabel(QStringLiteral("Temperatura [°C]"));
    UseSampleNumberAxis(*Chart1->xAxis);
    Chart1->legend->setVisible(false);
    PaintChartBackground(*Chart1, Qt::white);
    Series1 = Chart1->addGraph();
    Series1->setName(QStringLiteral("Temperatura"));
    Series1->setLineStyle(QCPGraph::lsLine);
    Series1->setScatterStyle(QCPScatterStyle::ssNone);
    // Adaptive sampling lets QCustomPlot draw fewer points when many samples share a pixel column,
    // which keeps a long curve fast to redraw.
    Series1->setAdaptiveSampling(true);
    // This red pen is only a starting value: FormCreate keeps its width and replaces its colour
    // with the main chart's line colour.
    Series1->setPen(QPen(Qt::red, 1));
    curveLayout->addWidget(Chart1);
    resumeLayout->addWidget(curveBox, 1);

    SampleFormCloseGroupBox = MakeNamedButton(resumeBox, "SampleFormCloseGroupBox",
                                              QStringLiteral("Fechar"), QStringLiteral("Fechar."));
    SampleFormCloseGroupBox->setFixedWidth(121);
    resumeLayout->addWidget(SampleFormCloseGroupBox, 0, Qt::AlignRight);
    columns->addWidget(resumeBox, 1);
    connect(SampleFormCloseGroupBox, &QPushButton::clicked, this,
            &TSampleForm::SampleFormCloseGroupBoxClick);

    // The window is at least 619 pixels wide, or wider if the fixed-width tables need it, and 562
    // pixels tall.
    resize(std::max(619, sizeHint().width()), 562);
    // FormCreate runs last because it uses Chart1 and Series1, which must already exist.
    FormCreate();
}

void TSampleForm::FormCreate() {
    operator_.ErrorGuard([&] {
        PaintChartBackground(*Chart1, chart_.BackgroundColor());
        QPen pen = Series1->pen();
        pen.setColor(chart_.LineColor());
        Series1->setPen(pen);
    });
}

void TSampleForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show, such as restoring from minimized, comes from the window system and does
    // not reload; only a show made by the program refreshes the contents.
    if (!event->spontaneous())
        operator_.ErrorGuard([&] { FormShow(); });
}

void TSampleForm::FormShow() {
    model_.SetSampleCount(state_.SampleCount);
    FillResume();
    FillCurve();
}

void TSampleForm::FillResume() {
    const TerminalState& s = state_;
    const QChar separator = model_.Separator();
    const auto temperature = [separator](double t) {
        return QStringLiteral(" ") + Picture(t, "0000.0", separator);
    };
    // The average has no single instant, so its stamp cell shows "---"; the corner cell stays
    // empty.
    const QString cells[4][3] = {
        {QString(), QStringLiteral("Temperatura"), QStringLiteral("         Instante")},
        {QStringLiteral("    Mínima"), temperature(s.MinTemperature),
         QStringLiteral("  ") + s.MinStamp},
        {QStringLiteral("    Média"), temperature(s.AverageTemperature),
         QStringLiteral("           ---")},
        {QStringLiteral("    Máxima"), temperature(s.MaxTemperature),
         QStringLiteral("  ") + s.MaxStamp},
    };
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c)
            SampleFormResumeTable->item(r, c)->setText(cells[r][c]);
    }
}

void TSampleForm::FillCurve() {
    const TerminalState& s = state_;
    // The same cap as the model's keeps t[i] inside the store.
    const quint32 n = std::min(s.SampleCount, s.Store.Capacity());
    QVector<QCPGraphData> points(static_cast<qsizetype>(n));
    const double* t = s.Store.SampleTemperatures();
    for (quint32 i = 0; i < n; ++i)
        points[qsizetype(i)] = QCPGraphData(double(i), ChartPrecision(t[i]));
    // The second argument tells QCustomPlot the points are already in increasing x order, so it
    // skips sorting them.
    Series1->data()->set(points, true);
    Chart1->rescaleAxes();
    // A queued replot is merged with other replot requests and drawn once, on the next pass of the
    // event loop.
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

QString TSampleForm::ResumeCell(int row, int column) const {
    // All twelve items are created in the constructor, so item() returns a valid item for rows 0
    // to 3 and columns 0 to 2.
    return SampleFormResumeTable->item(row, column)->text();
}

void TSampleForm::SampleFormCloseGroupBoxClick() {
    close();
}

}  // namespace kv480
