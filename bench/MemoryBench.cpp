// Resident memory at a full store. Run one benchmark a process (scripts/bench.sh does), so
// that one measurement's peak never hides in another's pages.
#include <QApplication>
#include <QCheckBox>
#include <memory>
#include <vector>

#include "files/RunLog.h"
#include "files/SampleLogFile.h"
#include "support/BenchSupport.h"
#include "support/Fakes.h"
#include "ui/SampleForm.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

// Resident growth of the process while `work` runs and what it made is still held.
template <class Work>
double GrowthMiB(Work&& work) {
    TrimHeap();
    const qint64 before = StatusBytes("VmRSS:");
    work();
    return double(StatusBytes("VmRSS:") - before) / MiB;
}

void Store(benchmark::State& st) {
    for (auto _ : st) {
        std::unique_ptr<TerminalState> state;
        st.counters["resident_MB"] = GrowthMiB([&] {
            state = std::make_unique<TerminalState>(Samples());
            FillStore(*state, Samples());
        });
    }
}

// Baseline: the store's own bytes (two doubles and a 19-byte stamp a sample), written once.
void StoreBaseline(benchmark::State& st) {
    for (auto _ : st) {
        std::unique_ptr<char[]> bytes;
        st.counters["resident_MB"] = GrowthMiB([&] {
            const std::size_t size = std::size_t(Samples()) * SampleLogBytesPerSample;
            bytes = std::make_unique<char[]>(size);
            std::memset(bytes.get(), 1, size);
            benchmark::DoNotOptimize(bytes.get());
        });
    }
}

// Eight transmitters calibrated at once: eight stores of the full capacity, each holding a
// calibration's worth of samples. What a batch takes before its stores fill.
constexpr quint32 BatchStores = 8;
constexpr quint32 BatchSamples = 1000;

void EightStores(benchmark::State& st) {
    for (auto _ : st) {
        std::vector<std::unique_ptr<TerminalState>> states;
        st.counters["resident_MB"] = GrowthMiB([&] {
            for (quint32 k = 0; k < BatchStores; ++k) {
                states.push_back(std::make_unique<TerminalState>(SampleCapacity));
                FillStore(*states.back(), BatchSamples);
            }
        });
    }
}

// Baseline: those samples' own bytes, written once.
void EightStoresBaseline(benchmark::State& st) {
    for (auto _ : st) {
        std::unique_ptr<char[]> bytes;
        st.counters["resident_MB"] = GrowthMiB([&] {
            const std::size_t size =
                std::size_t(BatchStores) * BatchSamples * SampleLogBytesPerSample;
            bytes = std::make_unique<char[]>(size);
            std::memset(bytes.get(), 1, size);
            benchmark::DoNotOptimize(bytes.get());
        });
    }
}

// The terminal as the operator uses it at a full store: shown, a full sample log loaded and
// replayed, the curve plotted and the sample table open. The peak of the whole process.
void TerminalPeak(benchmark::State& st, bool load) {
    const QString log = FullSampleLog();
    for (auto _ : st) {
        TrimHeap();
        ResetPeakMemory();
        test::MainFormFixture f;
        TMainForm& form = f.Create(Samples());
        form.resize(1280, 720);
        form.show();
        QApplication::processEvents();
        if (load) {
            f.prompter.fileNames.push_back(log);
            form.LoadData();
            if (form.Chart().PointCount() != int(Samples()))
                st.SkipWithError("the curve was not plotted");
        }
        form.Chart().replot();
        QApplication::processEvents();
        TSampleForm table(form, form.State(), form.Chart(), &form, QChar('.'));
        table.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(table.grab());
        benchmark::DoNotOptimize(form.grab());
        st.counters["peak_MB"] = double(StatusBytes("VmHWM:")) / MiB;
    }
}

const QDateTime T0(QDate(2024, 3, 5), QTime(14, 25, 7));
const QString Line = QStringLiteral("Temperatura do Sensor: 0025.5 °C");

// A long console: its lines held, without a run log file.
void Console(benchmark::State& st) {
    for (auto _ : st) {
        std::unique_ptr<RunLog> log;
        st.counters["resident_MB"] = GrowthMiB([&] {
            log = std::make_unique<RunLog>(QString());
            for (qint64 i = 0; i < LongConsoleLines(); ++i)
                log->WriteLog(Line, clBlue, T0);
        });
        st.counters["lines"] = double(log->RowCount());
        st.counters["bytes_per_line"] = double(log->BytesHeld()) / double(log->RowCount());
    }
}

// Baseline: the same lines' bytes, end to end in one buffer.
void ConsoleBaseline(benchmark::State& st) {
    const qsizetype lineBytes = ConsoleLine(T0, Line).toUtf8().size();
    for (auto _ : st) {
        std::unique_ptr<char[]> bytes;
        st.counters["resident_MB"] = GrowthMiB([&] {
            const std::size_t size = std::size_t(LongConsoleLines()) * std::size_t(lineBytes);
            bytes = std::make_unique<char[]>(size);
            std::memset(bytes.get(), 1, size);
            benchmark::DoNotOptimize(bytes.get());
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        const auto ms = benchmark::kMillisecond;
        Register("Memory/Store", Store, ms)->Iterations(1);
        Register("Memory/StoreBaseline", StoreBaseline, ms)->Iterations(1);
        Register("Memory/EightStores", EightStores, ms)->Iterations(1);
        Register("Memory/EightStoresBaseline", EightStoresBaseline, ms)->Iterations(1);
        Register(
            "Memory/Terminal", [](auto& st) { TerminalPeak(st, true); }, ms)
            ->Iterations(1);
        Register(
            "Memory/TerminalEmpty", [](auto& st) { TerminalPeak(st, false); }, ms)
            ->Iterations(1);
        Register("Memory/Console", Console, ms)->Iterations(1);
        Register("Memory/ConsoleBaseline", ConsoleBaseline, ms)->Iterations(1);
    });
}
