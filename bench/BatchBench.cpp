// A batch bench at its busiest: sixteen transmitters (kv480-sim on pseudo-terminals of their
// own), each on a session sampling at the shortest interval the terminal allows, every sample
// journaled, against one transmitter alone. Measured per reading: from the request leaving
// for the line to the reading's text on the panel; for the run: the CPU the terminal's
// process took (the simulators are other processes) and frames lost (a request never
// answered on the panel).
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "files/SampleJournal.h"
#include "link/Protocol.h"
#include "sampling/Clock.h"
#include "sampling/MeasurementView.h"
#include "sampling/TimedSampling.h"
#include "session/TransmitterSession.h"
#include "support/BenchSupport.h"
#include "support/SimulatorProcess.h"
#include "support/WatchedLink.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

/// A unit's panels: the moment the temperature's text is set is when the reading shows.
class PanelView final : public MeasurementView {
public:
    std::function<void()> shown;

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
    std::deque<double> asked;  ///< requests not answered on the panel yet, when they left
    qsizetype requestsSeen = 0;
    qint64 requests = 0;
    qint64 shown = 0;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RunUntil(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void Sampling(benchmark::State& st, int units) {
    const bool shortMode = Samples() < SampleCapacity;
    const int seconds = shortMode ? 4 : 20;
    for (auto _ : st) {
        std::vector<std::unique_ptr<Unit>> bench;
        std::vector<double> latencies;
        SystemClock clock;
        for (int i = 0; i < units; ++i) {
            auto u = std::make_unique<Unit>();
            if (!u->sim.Start({"--noise", "0.2", "--input", QString::number(100 + i)})) {
                st.SkipWithError("kv480-sim did not start");
                return;
            }
            u->link.SetPortName(u->sim.path);
            u->session =
                std::make_unique<TransmitterSession>(u->link, clock, 100'000, QLatin1Char(','));
            u->session->SetView(&u->view);
            Unit* raw = u.get();
            u->view.shown = [raw, &latencies] {
                // Requests leave one at a time: the oldest unanswered one is this reading's.
                const auto& writes = raw->link.writes;
                for (; raw->requestsSeen < writes.size(); ++raw->requestsSeen) {
                    if (writes[raw->requestsSeen].bytes == QByteArray(1, char(ReadSampleCommand)))
                        raw->asked.push_back(writes[raw->requestsSeen].begun);
                }
                if (raw->asked.empty())
                    return;
                latencies.push_back(test::MonotonicMs() - raw->asked.front());
                raw->asked.pop_front();
                ++raw->shown;
            };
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
        RunUntil(500);  // the last answers come in
        qint64 lost = 0, shown = 0;
        for (auto& u : bench) {
            const qint64 asked = u->link.written.count(char(ReadSampleCommand));
            lost += asked - u->shown;
            shown += u->shown;
            u->session->Close();
            u->journal->Remove();
        }
        st.SetIterationTime(Percentile(latencies, 0.5) / 1000.0);
        st.counters["p99_ms"] = Percentile(latencies, 0.99);
        st.counters["max_ms"] = Percentile(latencies, 1.0);
        st.counters["cpu_pct"] = 100.0 * cpu / elapsed;
        st.counters["readings"] = double(shown);
        st.counters["lost"] = double(lost);
        if (lost > 0) {
            st.SkipWithError(qPrintable(QStringLiteral("%1 quadros perdidos").arg(lost)));
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        for (int units : {1, 16}) {
            benchmark::RegisterBenchmark(qPrintable(QStringLiteral("Batch/Sampling/%1").arg(units)),
                                         [units](benchmark::State& st) { Sampling(st, units); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    });
}
