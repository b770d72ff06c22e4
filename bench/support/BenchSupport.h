#pragma once

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "sampling/TerminalState.h"

namespace kv480::bench {

/// Samples of a full store in this run: `SampleCapacity`, or KV480_BENCH_SAMPLES when the
/// short mode asks for a smaller store.
quint32 Samples();
/// Console lines of a long console: five detail lines for every sample of a full store.
qint64 LongConsoleLines();

/// Fills the first `n` samples as a long run leaves them: a 4-20 mA transmitter with a
/// 0 to 400 °C range, a slow wave well inside it, one stamp a second from 05/03/2024 14:00:00.
void FillStore(TerminalState& state, quint32 n);

/// Status frames whose readings differ from one to the next, as a live transmitter sends them.
QList<QByteArray> StatusFrames();

/// The run's temporary folder, removed when the process ends.
QString TempFolder();
/// A path in it.
QString TempPath(const char* name);
/// A sample log of a full store (`FillStore`), written once per process.
QString FullSampleLog();

/// "VmRSS:" or "VmHWM:" of /proc/self/status, in bytes.
qint64 StatusBytes(const char* field);
/// Starts the peak (VmHWM) afresh at the present resident size.
void ResetPeakMemory();
/// Hands freed heap back to the system, so that later growth is not hidden in old pages.
void TrimHeap();
constexpr double MiB = 1024.0 * 1024.0;

/// The benchmark main: an offscreen QApplication, then `registerAll` (which may use
/// `Samples()`), then the benchmarks chosen on the command line.
int RunBenchmarks(int argc, char** argv, const std::function<void()>& registerAll);

/// Keeps `object` until the benchmarks are over, and frees it before the application object
/// goes: for set-ups that take seconds and are shared by every run of a benchmark.
void KeepForRun(std::shared_ptr<void> object);
template <class T>
T& KeepForRun(std::unique_ptr<T> object) {
    T& kept = *object;
    KeepForRun(std::shared_ptr<void>(std::move(object)));
    return kept;
}

/// Registers `fn` (called with the benchmark state) under `name`, timed in wall-clock `unit`.
template <class Fn>
benchmark::internal::Benchmark* Register(const char* name, Fn&& fn, benchmark::TimeUnit unit) {
    return benchmark::RegisterBenchmark(name, std::forward<Fn>(fn))->Unit(unit)->UseRealTime();
}

}  // namespace kv480::bench
