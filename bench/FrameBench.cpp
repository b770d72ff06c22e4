// One status frame from the serial line to the chart point: store, statistics, panels,
// console lines when ticked, the point, and with the journal on its record. The window is shown, as
// in the terminal; the repaints it queues are measured by the chart and console benchmarks.
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <array>
#include <memory>
#include <vector>

#include "files/SampleJournal.h"
#include "link/Protocol.h"
#include "support/BenchSupport.h"
#include "support/Fakes.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

// Baseline: what the frame itself costs, checked and decoded with nothing done with it.
void DecodeFrame(benchmark::State& st) {
    const QList<QByteArray> frames = StatusFrames();
    std::array<quint8, StatusFrameLength> b{};
    qsizetype k = 0;
    for (auto _ : st) {
        const QByteArray& frame = frames[k++ % frames.size()];
        std::memcpy(b.data(), frame.constData(), b.size());
        if (!IsStatusFrame(b.data()) || !ChecksumOk(b.data(), StatusFrameLength))
            st.SkipWithError("the frame does not decode");
        benchmark::DoNotOptimize(DecodeStatus(b.data()));
    }
}

struct Terminal {
    explicit Terminal(bool journal = false) : form(Create(f, journal)) {
        form.resize(1280, 720);
        form.show();
        QApplication::processEvents();
    }
    static TMainForm& Create(test::MainFormFixture& f, bool journal) {
        MainFormServices services = f.Services(f.serial, Samples());
        services.journal = journal;
        f.form = std::make_unique<TMainForm>(services);
        return *f.form;
    }
    test::MainFormFixture f;
    TMainForm& form;
};

// A terminal whose console already holds a long run's lines; built once, it takes seconds.
Terminal& LongConsoleTerminal() {
    static Terminal& t = KeepForRun([] {
        auto terminal = std::make_unique<Terminal>();
        RunLog& log = terminal->form.Console();
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 25, 7));
        const QString line = QStringLiteral("Temperatura do Sensor: 0025.5 °C");
        RunLog::Batch batch(log);
        while (log.RowCount() < LongConsoleLines())
            log.WriteLog(line, clBlue, when);
        return terminal;
    }());
    return t;
}

enum class Store { Empty, NearlyFull };

void ProcessFrames(benchmark::State& st, TMainForm& form, test::FakeSerialLink& serial,
                   bool console, Store store) {
    form.MainFormLogSampleCheckBox->setChecked(console);
    const quint32 prefill = store == Store::Empty ? 0 : Samples() - Samples() / 10;
    auto refill = [&] {
        FillStore(form.State(), prefill);
        form.MainFormDataRadioGroupClick();
        // A journal holds the whole store, as after a load.
        form.RestartJournal(true);
    };
    refill();
    const QList<QByteArray> frames = StatusFrames();
    qsizetype k = 0;
    const quint32 before = form.State().SampleCount;
    for (auto _ : st) {
        if (form.State().StoreFull()) {
            st.PauseTiming();
            refill();
            st.ResumeTiming();
        }
        serial.Deliver(frames[k++ % frames.size()]);
    }
    if (form.State().SampleCount == before)
        st.SkipWithError("no sample was stored");
    st.counters["console_lines"] = double(form.Console().RowCount());
}

template <bool Console, Store S, bool Journal = false>
void Frame(benchmark::State& st) {
    Terminal t(Journal);
    ProcessFrames(st, t.form, t.f.serial, Console, S);
}

// What making a second of frames durable costs at 10,000 frames a second: their records
// handed to the system and synced to the disk. The terminal does this on a thread of its own,
// off the frame's path, at least once a second.
void JournalDurableSecond(benchmark::State& st) {
    constexpr quint32 PerSecond = 10'000;
    TerminalState s(PerSecond);
    FillStore(s, PerSecond);
    auto journal =
        SampleJournal::CreateIn(TempFolder(), "bench", 1, QDateTime::currentDateTime(), s);
    for (auto _ : st) {
        for (quint32 i = 0; i < PerSecond; ++i)
            journal->Append(s, i);
        journal->Sync();
    }
    journal->Remove();
    st.SetItemsProcessed(st.iterations() * PerSecond);
}

// The longest a sample waits from being stored to being on the disk, samples stored every
// 7 ms for about 5 s. bash scripts/bench.sh runs it a second time with every fdatasync made to
// take 100 ms more (strace), the disk the promise "on the disk within a second" is made for.
void JournalWorstDelay(benchmark::State& st) {
    constexpr quint32 Samples = 700;
    TerminalState s(Samples);
    FillStore(s, Samples);
    for (auto _ : st) {
        // What one sync takes on this disk in this run.
        {
            QFile probe(TempPath("probe"));
            if (!probe.open(QIODevice::WriteOnly) || probe.write("x", 1) != 1 || !probe.flush())
                qFatal("cannot write the probe");
            QElapsedTimer took;
            took.start();
            ::fdatasync(probe.handle());
            st.counters["one_sync_ms"] = double(took.nsecsElapsed()) / 1e6;
        }
        auto journal =
            SampleJournal::CreateIn(TempFolder(), "atraso", 1, QDateTime::currentDateTime(), s);
        std::vector<qint64> stored(Samples, 0);
        QElapsedTimer clock;
        clock.start();
        quint32 next = 0;
        quint64 seen = 0;
        qint64 worst = 0;
        QEventLoop loop;
        QTimer feed;
        feed.setTimerType(Qt::PreciseTimer);
        feed.setInterval(7);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            if (next < Samples) {
                stored[next] = clock.nsecsElapsed();
                journal->Append(s, next++);
            }
        });
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const quint64 durable = std::min<quint64>(journal->DurableRecords(), Samples);
            const qint64 now = clock.nsecsElapsed();
            for (; seen < durable; ++seen)
                worst = std::max(worst, now - stored[seen]);
            if (seen == Samples)
                loop.quit();
        });
        feed.start();
        poll.start();
        loop.exec();
        st.SetIterationTime(double(worst) / 1e9);
        journal->Remove();
    }
}

template <bool Console>
void FrameLongConsole(benchmark::State& st) {
    Terminal& t = LongConsoleTerminal();
    ProcessFrames(st, t.form, t.f.serial, Console, Store::Empty);
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        const auto us = benchmark::kMicrosecond;
        Register("Frame/Decode", DecodeFrame, benchmark::kNanosecond);
        Register("Frame/ConsoleOff/EmptyStore", Frame<false, Store::Empty>, us);
        Register("Frame/ConsoleOff/NearlyFullStore", Frame<false, Store::NearlyFull>, us);
        Register("Frame/ConsoleOff/EmptyStore/Journal", Frame<false, Store::Empty, true>, us);
        Register("Frame/ConsoleOff/NearlyFullStore/Journal", Frame<false, Store::NearlyFull, true>,
                 us);
        Register("Journal/DurableSecond", JournalDurableSecond, benchmark::kMillisecond);
        // Named after the disk it runs on: bench.sh slows the syncs for the second name.
        benchmark::RegisterBenchmark(qEnvironmentVariableIsSet("KV480_BENCH_SLOW_SYNC")
                                         ? "Journal/WorstDelay/SlowSync"
                                         : "Journal/WorstDelay",
                                     JournalWorstDelay)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
        Register("Frame/ConsoleOff/LongConsole", FrameLongConsole<false>, us);
        Register("Frame/ConsoleOn/EmptyStore", Frame<true, Store::Empty>, us);
        Register("Frame/ConsoleOn/NearlyFullStore", Frame<true, Store::NearlyFull>, us);
        Register("Frame/ConsoleOn/LongConsole", FrameLongConsole<true>, us);
    });
}
