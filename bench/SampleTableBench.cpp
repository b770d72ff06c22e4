// The sample table and its small curve at a full store: opening, first rows, jumping to
// the last row, and the memory the open window takes.
#include <benchmark/benchmark.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <cmath>

#include "support/Fakes.h"
#include "ui/SampleForm.h"

using namespace kv480;

namespace {

test::MainFormFixture* Fixture = nullptr;

TMainForm& FullMainForm() {
    return *Fixture->form;
}

/// Resident memory of this process in bytes.
double ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 : 0;
}

/// Paints what the operator would see of the table right now.
void PaintTable(TSampleForm& table) {
    benchmark::DoNotOptimize(table.SampleFormTable->viewport()->grab());
}

void OpenAndShowFirstRows(benchmark::State& state) {
    double grown = 0;
    for (auto _ : state) {
        const double before = ResidentBytes();
        TSampleForm table(FullMainForm(), QChar('.'));
        table.show();
        QApplication::processEvents();
        PaintTable(table);
        benchmark::DoNotOptimize(table.Chart1->toPixmap(300, 300));
        grown = std::max(grown, ResidentBytes() - before);
    }
    state.counters["rows"] = double(FullMainForm().State().SampleCount);
    state.counters["rss_growth_MB"] = grown / (1024.0 * 1024.0);
}
BENCHMARK(OpenAndShowFirstRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void FillTableSummaryAndCurve(benchmark::State& state) {
    TSampleForm table(FullMainForm(), QChar('.'));
    for (auto _ : state)
        table.FormShow();
}
BENCHMARK(FillTableSummaryAndCurve)->Unit(benchmark::kMillisecond);

void JumpToLastRow(benchmark::State& state) {
    TSampleForm table(FullMainForm(), QChar('.'));
    table.show();
    QApplication::processEvents();
    for (auto _ : state) {
        table.SampleFormTable->scrollToTop();
        table.SampleFormTable->scrollToBottom();
        PaintTable(table);
    }
    const QModelIndex last =
        table.SampleFormTable->indexAt(QPoint(5, table.SampleFormTable->viewport()->height() - 3));
    if (last.data().toString() != QStringLiteral("    1000000"))
        state.SkipWithError("the last row is not sample 1000000");
}
BENCHMARK(JumpToLastRow)->Unit(benchmark::kMillisecond);

void ScrollOnePage(benchmark::State& state) {
    TSampleForm table(FullMainForm(), QChar('.'));
    table.show();
    QApplication::processEvents();
    QScrollBar* bar = table.SampleFormTable->verticalScrollBar();
    int page = 0;
    for (auto _ : state) {
        bar->setValue((page++ * bar->pageStep()) % bar->maximum());
        PaintTable(table);
    }
}
BENCHMARK(ScrollOnePage)->Unit(benchmark::kMicrosecond);

void ReplotCurve(benchmark::State& state) {
    TSampleForm table(FullMainForm(), QChar('.'));
    table.FormShow();
    table.show();
    QApplication::processEvents();
    for (auto _ : state)
        table.Chart1->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(ReplotCurve)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::MainFormFixture fixture;
    Fixture = &fixture;
    TMainForm& form = fixture.Create(SampleCapacity);
    TerminalState& s = form.State();
    for (quint32 i = 0; i < SampleCapacity; ++i) {
        s.Store.SampleTemperatures()[i] = 25.0 + 10.0 * std::sin(i / 5000.0);
        s.Store.SetSampleStamp(i, QStringLiteral("12:00:00 01/01/2024"));
    }
    s.SampleCount = SampleCapacity;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Fixture = nullptr;
    return 0;
}
