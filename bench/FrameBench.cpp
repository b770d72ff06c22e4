// One status frame from the serial line to the chart point: store, statistics, panels,
// console lines when ticked, the point, and with the journal on its record. The window is shown, as
// in the terminal; the repaints it queues are measured by the chart and console benchmarks.
#include <QCheckBox>
#include <array>
#include <memory>

#include "app/TrendChart.h"
#include "files/SampleJournal.h"
#include "link/Protocol.h"
#include "support/BenchSupport.h"
#include "support/Fakes.h"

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
        Register("Frame/ConsoleOff/LongConsole", FrameLongConsole<false>, us);
        Register("Frame/ConsoleOn/EmptyStore", Frame<true, Store::Empty>, us);
        Register("Frame/ConsoleOn/NearlyFullStore", Frame<true, Store::NearlyFull>, us);
        Register("Frame/ConsoleOn/LongConsole", FrameLongConsole<true>, us);
    });
}
