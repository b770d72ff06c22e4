// The console holds every line of a run: appending must cost the same at line 1 and at
// line 5,000,000, and each line little more than its own bytes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "files/RunLog.h"
#include "sampling/Clock.h"

using namespace kv480;

namespace {

const QDateTime T0(QDate(2024, 3, 5), QTime(14, 25, 7));
const QString Line = QStringLiteral("Temperatura do Sensor: 0025.5 °C");

// Appending one line (console and run log file) after `range(0)` lines already exist.
void BM_ConsoleAppend(benchmark::State& state) {
    QTemporaryDir dir;
    RunLog log(dir.path());
    log.SetName(QStringLiteral("bench"));
    for (qint64 i = 0; i < state.range(0); ++i)
        log.WriteLog(Line, clBlue, T0);
    for (auto _ : state)
        log.WriteLog(Line, clBlue, T0);
    state.counters["lines"] = double(log.RowCount());
}
BENCHMARK(BM_ConsoleAppend)->Arg(0)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMicrosecond);

// Baseline: formatting the same line alone, without storing or writing it.
void BM_FormatLineOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ConsoleLine(T0, Line).toUtf8());
}
BENCHMARK(BM_FormatLineOnly)->Unit(benchmark::kMicrosecond);

// Memory held by 5,000,000 lines, per line, against the line's own bytes.
void BM_ConsoleMemory(benchmark::State& state) {
    for (auto _ : state) {
        RunLog log{QString()};
        for (int i = 0; i < 5'000'000; ++i)
            log.WriteLog(Line, clBlue, T0);
        state.counters["bytes_per_line"] = double(log.BytesHeld()) / double(log.RowCount());
        state.counters["line_bytes"] = double(log.RowBytes(0).size());
    }
}
BENCHMARK(BM_ConsoleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
