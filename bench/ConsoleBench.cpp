// The console holds every line of a run: appending must cost the same at line 1 and at
// line 5,000,000, and each line little more than its own bytes.
#include <QApplication>
#include <memory>

#include "app/ConsoleView.h"
#include "files/RunLog.h"
#include "sampling/Clock.h"
#include "support/BenchSupport.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

const QDateTime T0(QDate(2024, 3, 5), QTime(14, 25, 7));
const QString Line = QStringLiteral("Temperatura do Sensor: 0025.5 °C");

// Baseline: formatting the same line alone, without storing or writing it.
void FormatLine(benchmark::State& st) {
    for (auto _ : st)
        benchmark::DoNotOptimize(ConsoleLine(T0, Line).toUtf8());
}

// A run log with its file. An empty one is made afresh for every run; a long one is made
// once and kept, since writing millions of lines takes seconds.
RunLog& LogHolding(qint64 lines) {
    static int made = 0;
    static RunLog* longLog = nullptr;
    if (lines > 0 && longLog)
        return *longLog;
    RunLog& log = KeepForRun(std::make_unique<RunLog>(TempFolder()));
    log.SetName(QStringLiteral("console_%1").arg(++made));
    RunLog::Batch batch(log);
    for (qint64 i = 0; i < lines; ++i)
        log.WriteLog(Line, clBlue, T0);
    if (lines > 0)
        longLog = &log;
    return log;
}

// One line into the console and the run log file.
void Append(benchmark::State& st, qint64 lines) {
    RunLog& log = LogHolding(lines);
    for (auto _ : st)
        log.WriteLog(Line, clBlue, T0);
    st.counters["lines"] = double(log.RowCount());
}

// The same with the console on screen: the line is published, laid out and painted.
void AppendShown(benchmark::State& st, qint64 lines) {
    RunLog& log = LogHolding(lines);
    ConsoleView view(log);
    view.resize(900, 175);
    view.show();
    QApplication::processEvents();
    for (auto _ : st) {
        log.WriteLog(Line, clBlue, T0);
        QApplication::processEvents();
    }
    st.counters["lines"] = double(log.RowCount());
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        const auto us = benchmark::kMicrosecond;
        Register("Console/FormatLine", FormatLine, us);
        const qint64 empty = 0, full = LongConsoleLines();
        Register(
            "Console/Append/Empty", [=](auto& st) { Append(st, empty); }, us);
        Register(
            "Console/Append/LongConsole", [=](auto& st) { Append(st, full); }, us);
        Register(
            "Console/AppendShown/Empty", [=](auto& st) { AppendShown(st, empty); }, us);
        Register(
            "Console/AppendShown/LongConsole", [=](auto& st) { AppendShown(st, full); }, us);
    });
}
