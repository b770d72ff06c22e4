// A batch bench at its busiest, sixteen transmitters (kv480-sim on pseudo-terminals of their
// own) against one alone:
// - each on a session sampling at the shortest interval the terminal allows, every sample
//   journaled: per reading, from the request leaving for the line to the reading's text on
//   the panel; frames lost (a request never answered on the panel);
// - all of them in the batch window at a bath point that does not settle, so every unit is
//   read at each tick: per reading, from the tick that asks for it to its row shown again.
// For both, the CPU the terminal's process took (the simulators are other processes).
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "batchui/BatchForm.h"
#include "batchui/BatchSetupForm.h"
#include "files/SampleJournal.h"
#include "link/Protocol.h"
#include "sampling/Clock.h"
#include "sampling/MeasurementView.h"
#include "sampling/NumberPicture.h"
#include "sampling/TimedSampling.h"
#include "session/TransmitterSession.h"
#include "support/BenchSupport.h"
#include "support/Fakes.h"
#include "support/SimulatorProcess.h"
#include "support/WatchedLink.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

/// A unit's panels: the moment the temperature's text is set is when the reading shows.
class PanelView final : public MeasurementView {
public:
    // Called each time the temperature panel is set. In Sampling it closes the latency of the
    // oldest request still open.
    std::function<void()> shown;

    // Everything except the three panel texts is ignored, because only the moment a reading
    // reaches the panel is measured. Sample logging reports off and no curve is chosen (-1).
    void WriteLog(const QString&, TColor) override {}
    int DisplayMessage(const QString&, int, int) override { return 0; }
    void SetTemperaturePanel(const QString& text) override {
        temperature = text;
        if (shown)
            shown();
    }
    void SetOutputSignalPanel(const QString& text) override { signal = text; }
    void SetOutputLevelPanel(const QString& text) override { level = text; }
    void SetStatusPanel(int, const QString&) override {}
    bool LogSamplesTicked() const override { return false; }
    int CurveItem() const override { return -1; }
    void PlotPoint(double, double) override {}
    void PlotPoints(const QVector<double>&, const QVector<double>&) override {}

    QString temperature, signal, level;
};

/// One transmitter of the bench: its simulator, the port, the session and its journal.
struct Unit {
    test::Simulator sim;
    test::WatchedLink link;
    PanelView view;
    std::unique_ptr<TransmitterSession> session;
    std::unique_ptr<SampleJournal> journal;
    // Holds MonotonicMs times, oldest first. The front entry is the request that the next panel
    // update answers.
    std::deque<double> asked;  ///< requests not answered on the panel yet, when they left
    // How far into link.writes the panel callback has scanned, so each write is queued only once.
    qsizetype requestsSeen = 0;
    qint64 requests = 0;
    qint64 shown = 0;
};

// User plus system time of this process, in seconds; for example, 1 s 500000 µs of user time and 0
// s 250000 µs of system time give 1.75.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` so that timers, serial reads and sessions move on. PreciseTimer
// keeps the wait close to `ms`.
void RunUntil(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Nearest rank with rounding: the index is p·(n−1)+0.5, truncated and clamped to the last value.
// With 5 values, p=0.5 gives index 2, p=0.99 gives 4.46, so 4, and p=1 gives the maximum. An empty
// list gives 0. The vector is taken by value, so sorting leaves the caller's order alone.
double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void Report(benchmark::State& st, std::vector<double>& latencies, double cpu, double elapsed,
            qint64 readings) {
    // Latencies are in ms. The manual iteration time is the median converted to seconds, the
    // counters stay in ms, and CPU is a share of wall time: 0.4 s of CPU over 20 s gives 2 %.
    st.SetIterationTime(Percentile(latencies, 0.5) / 1000.0);
    st.counters["p99_ms"] = Percentile(latencies, 0.99);
    st.counters["max_ms"] = Percentile(latencies, 1.0);
    st.counters["cpu_pct"] = 100.0 * cpu / elapsed;
    st.counters["readings"] = double(readings);
}

void Sampling(benchmark::State& st, int units) {
    // Runs for 4 s when Samples() is below SampleCapacity, and for 20 s otherwise.
    const bool shortMode = Samples() < SampleCapacity;
    const int seconds = shortMode ? 4 : 20;
    for (auto _ : st) {
        std::vector<std::unique_ptr<Unit>> bench;
        std::vector<double> latencies;
        SystemClock clock;
        for (int i = 0; i < units; ++i) {
            auto u = std::make_unique<Unit>();
            // Each simulator gets an input of its own, 100 + i, and the same noise.
            if (!u->sim.Start({"--noise", "0.2", "--input", QString::number(100 + i)})) {
                st.SkipWithError("kv480-sim did not start");
                return;
            }
            u->link.SetPortName(u->sim.path);
            u->session =
                std::make_unique<TransmitterSession>(u->link, clock, 100'000, QLatin1Char(','));
            u->session->SetView(&u->view);
            Unit* raw = u.get();
            // The raw pointer stays valid after the Unit is moved into `bench`, because the Unit
            // sits behind a unique_ptr. `latencies` outlives every unit within the iteration.
            u->view.shown = [raw, &latencies] {
                // Requests leave one at a time: the oldest unanswered one is this reading's.
                const auto& writes = raw->link.writes;
                // Only the writes added since the last update are scanned. Each one-byte
                // ReadSampleCommand write queues the moment it began.
                for (; raw->requestsSeen < writes.size(); ++raw->requestsSeen) {
                    if (writes[raw->requestsSeen].bytes == QByteArray(1, char(ReadSampleCommand)))
                        raw->asked.push_back(writes[raw->requestsSeen].begun);
                }
                // A panel update with no request open is not counted as a reading.
                if (raw->asked.empty())
                    return;
                latencies.push_back(test::MonotonicMs() - raw->asked.front());
                raw->asked.pop_front();
                ++raw->shown;
            };
            // Each stored sample is appended to the journal. The journal is created only after
            // Open, so samples stored before then are skipped.
            QObject::connect(u->session.get(), &TransmitterSession::SampleStored, u->session.get(),
                             [raw](quint32 i) {
                                 if (raw->journal)
                                     raw->journal->Append(raw->session->State(), i);
                             });
            bench.push_back(std::move(u));
        }
        for (auto& u : bench) {
            u->session->Open();
            u->journal = SampleJournal::CreateIn(TempFolder(), "lote", 1,
                                                 QDateTime::currentDateTime(), u->session->State());
        }
        RunUntil(1500);  // every configuration read back
        // CPU and wall time cover only the sampling span, after the configuration reads are over.
        const double cpuBefore = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        for (auto& u : bench)
            u->session->StartSampling(ShortestSampleInterval);
        RunUntil(seconds * 1000);
        for (auto& u : bench)
            u->session->StopSampling();
        const double cpu = CpuSeconds() - cpuBefore;
        const double elapsed = double(wall.elapsed()) / 1000.0;
        // Waiting here lets the answers to requests still in flight at StopSampling reach the
        // panels and be matched. Without it they would be counted as lost.
        RunUntil(500);  // the last answers come in
        qint64 lost = 0, shown = 0;
        for (auto& u : bench) {
            // Counts ReadSampleCommand bytes in everything written. For example, 200 requests
            // against 198 readings shown gives 2 lost.
            const qint64 asked = u->link.written.count(char(ReadSampleCommand));
            lost += asked - u->shown;
            shown += u->shown;
            u->session->Close();
            u->journal->Remove();
        }
        Report(st, latencies, cpu, elapsed, shown);
        st.counters["lost"] = double(lost);
        // The counters are reported first, so a run with any lost frame still shows its numbers
        // before it is marked as an error.
        if (lost > 0) {
            st.SkipWithError(qPrintable(QStringLiteral("%1 quadros perdidos").arg(lost)));
            return;
        }
    }
}

void Window(benchmark::State& st, int units) {
    const bool shortMode = Samples() < SampleCapacity;
    const int seconds = shortMode ? 4 : 20;
    const QChar separator = SystemDecimalSeparator();
    for (auto _ : st) {
        std::vector<std::unique_ptr<test::Simulator>> sims;
        test::MainFormFixture f;
        f.Create();
        // `setup` owns the stations, while `list` points at their sessions. The session's address
        // stays valid when `u` is moved, because the station is held on the heap.
        BatchSetup setup;
        QList<BatchUnit> list;
        for (int i = 0; i < units; ++i) {
            // Noisy enough never to be stable: every unit stays waiting and is read at each tick.
            sims.push_back(std::make_unique<test::Simulator>());
            if (!sims.back()->Start({"--noise", "2", "--input", "100"})) {
                st.SkipWithError("kv480-sim did not start");
                return;
            }
            BatchSetup::Unit u;
            u.station = std::make_unique<BatchStation>(sims.back()->path, f.clock, separator);
            // Each session is opened before the run is built over it.
            u.station->Session().Open();
            u.tag = QStringLiteral("TT-%1").arg(i + 1);
            u.serialNumber = QStringLiteral("S-%1").arg(i + 1);
            list.append({&u.station->Session(), sims.back()->path, u.tag, u.serialNumber});
            setup.units.push_back(std::move(u));
        }
        BatchRules rules;
        // The run takes the set-up's default window of 10000 ms.
        rules.windowMs = setup.windowMs;
        setup.run = std::make_unique<BatchRun>(list, nullptr, rules, separator);
        setup.run->ReadConfigurations();
        // Gives the configuration reads time to come back before Start is called.
        RunUntil(1500);
        SetupEntry entry;
        entry.technician = QStringLiteral("Ana");
        entry.ambientTemperature = QStringLiteral("23");
        entry.calibrator = QStringLiteral("SR-1");
        entry.multimeter = QStringLiteral("MM-1");
        // Built with the system's separator, so it is "0,25" or "0.25", whichever the parsing side
        // expects.
        entry.inputTolerance = QStringLiteral("0") + separator + QStringLiteral("25");
        entry.outputTolerance = entry.inputTolerance;
        entry.testPoints = QStringLiteral("0; 50; 100");
        const BatchRun::Outcome started = setup.run->Start(entry);
        if (started.kind == BatchRun::Outcome::Refused) {
            st.SkipWithError(qPrintable(started.text));
            return;
        }
        // The snapshots are copied from each session's state after the reads, so the form's rows
        // can show each configuration.
        for (BatchSetup::Unit& u : setup.units) {
            const TerminalState& s = u.station->Session().State();
            u.snapshot = {s.SensorType, s.OutputType,     s.RangeZero,
                          s.RangeSpan,  s.OutputMinCount, s.OutputMaxCount};
        }
        // `setup` is moved into the form here and must not be used after this line.
        TBatchForm form(std::move(setup), *f.form, f.clock, nullptr);
        form.show();
        // Each tick of the run asks every waiting unit; its reading shows when its row is
        // shown again after that.
        std::vector<std::optional<double>> asked(static_cast<std::size_t>(units));
        std::vector<double> latencies;
        qint64 readings = 0;
        // On each tick, every unit without an open ask gets the tick's time. A unit whose ask is
        // still open keeps its older time, so its latency covers the ticks it missed.
        QObject::connect(&form.Run().ReadTimer(), &QTimer::timeout, &form, [&] {
            const double now = test::MonotonicMs();
            for (auto& a : asked) {
                if (!a)
                    a = now;
            }
        });
        // The first change after an ask closes it. Further changes before the next tick are not
        // counted.
        QObject::connect(&form.Run(), &BatchRun::UnitChanged, &form, [&](int unit) {
            std::optional<double>& since = asked[std::size_t(unit)];
            if (!since)
                return;
            latencies.push_back(test::MonotonicMs() - *since);
            since.reset();
            ++readings;
        });
        // A bath value is typed and confirmed before recording begins.
        form.BatchFormReferenceEdit->setText(QStringLiteral("200"));
        form.BatchFormReferenceButton->click();
        const double cpuBefore = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // Recording starts the window, and the CPU and wall times are measured from here.
        form.BatchFormRecordButton->click();
        RunUntil(seconds * 1000);
        const double cpu = CpuSeconds() - cpuBefore;
        Report(st, latencies, cpu, double(wall.elapsed()) / 1000.0, readings);
        // At least one reading per unit per second is required: 16 units over 20 s need 320.
        if (readings < qint64(units) * seconds) {
            st.SkipWithError(
                qPrintable(QStringLiteral("%1 leituras mostradas de %2 unidades em %3 s")
                               .arg(readings)
                               .arg(units)
                               .arg(seconds)));
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        // Each case is registered for 1 and for 16 units, runs once, and reports the manual time
        // set by Report in milliseconds.
        for (int units : {1, 16}) {
            benchmark::RegisterBenchmark(qPrintable(QStringLiteral("Batch/Sampling/%1").arg(units)),
                                         [units](benchmark::State& st) { Sampling(st, units); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
            benchmark::RegisterBenchmark(qPrintable(QStringLiteral("Batch/Window/%1").arg(units)),
                                         [units](benchmark::State& st) { Window(st, units); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    });
}
