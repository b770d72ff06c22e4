// The sample table and its small curve at a full store: opening it on its first rows,
// jumping to the last row, scrolling and replotting the curve.
#include <qcustomplot.h>
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <memory>

#include "support/BenchSupport.h"
#include "support/Fakes.h"
#include "ui/SampleForm.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

struct Terminal {
    explicit Terminal(quint32 samples) : form(f.Create(Samples())) {
        FillStore(form.State(), samples);
    }
    test::MainFormFixture f;
    TMainForm& form;
};

Terminal& FullTerminal() {
    static Terminal& t = KeepForRun(std::make_unique<Terminal>(Samples()));
    return t;
}

// What the operator would see of the table right now, painted.
void PaintTable(TSampleForm& table) {
    benchmark::DoNotOptimize(table.SampleFormTable->viewport()->grab());
}

// The window opened: table, summary and curve filled, laid out and painted once.
void OpenTable(benchmark::State& st, Terminal& t) {
    for (auto _ : st) {
        TSampleForm table(t.form, t.form.State(), t.form.Chart(), &t.form, QChar('.'));
        table.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(table.grab());
    }
    st.counters["rows"] = double(t.form.State().SampleCount);
}

void Open(benchmark::State& st) {
    OpenTable(st, FullTerminal());
}

// Baseline: the same window on an empty store.
void OpenEmpty(benchmark::State& st) {
    Terminal empty(0);
    OpenTable(st, empty);
}

struct ShownTable {
    ShownTable() : ShownTable(FullTerminal().form) {}
    explicit ShownTable(TMainForm& form)
        : table(form, form.State(), form.Chart(), &form, QChar('.')) {
        table.show();
        QApplication::processEvents();
    }
    TSampleForm table;
};

void JumpToLastRow(benchmark::State& st) {
    ShownTable t;
    QTableView* view = t.table.SampleFormTable;
    for (auto _ : st) {
        view->scrollToTop();
        view->scrollToBottom();
        PaintTable(t.table);
    }
    const QModelIndex last = view->indexAt(QPoint(5, view->viewport()->height() - 3));
    if (last.data().toString() != QStringLiteral("    %1").arg(Samples(), 7, 10, QChar('0')))
        st.SkipWithError("the last row is not the last sample");
}

// Baseline: painting the rows where they stand, without moving.
void RepaintRows(benchmark::State& st) {
    ShownTable t;
    for (auto _ : st)
        PaintTable(t.table);
}

void ScrollOnePage(benchmark::State& st) {
    ShownTable t;
    QScrollBar* bar = t.table.SampleFormTable->verticalScrollBar();
    int page = 0;
    for (auto _ : st) {
        bar->setValue((page++ * bar->pageStep()) % std::max(bar->maximum(), 1));
        PaintTable(t.table);
    }
}

void ReplotCurve(benchmark::State& st) {
    ShownTable t;
    for (auto _ : st)
        t.table.Chart1->replot(QCustomPlot::rpImmediateRefresh);
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        const auto ms = benchmark::kMillisecond;
        Register("Table/Open", Open, ms);
        Register("Table/OpenEmpty", OpenEmpty, ms);
        Register("Table/JumpToLastRow", JumpToLastRow, ms);
        Register("Table/RepaintRows", RepaintRows, ms);
        Register("Table/ScrollOnePage", ScrollOnePage, ms);
        Register("Table/ReplotCurve", ReplotCurve, ms);
    });
}
