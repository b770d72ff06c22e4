// A batch in one simulated bath: four kv480-sim units with their own settling lags, input
// errors and output errors, and a fifth as the reference probe, each on its own
// pseudo-terminal behind a transmitter session of its own; the batch point rules decide when
// a point is recorded. One unit is killed half-way through the second point.

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <memory>

#include "calibration/BatchPoint.h"
#include "link/QtSerialLink.h"
#include "sampling/NumberPicture.h"
#include "session/TransmitterSession.h"
#include "support/Fakes.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

constexpr qint64 WindowMs = 2'000;
constexpr double Limit = 0.2;  // °C
constexpr int ReadingMs = 250;

/// One instrument in the bath: the simulator, its port and a session on it.
struct Station {
    explicit Station(const QStringList& args) {
        started = sim.Start(args);
        link.SetPortName(sim.path);
        session = std::make_unique<TransmitterSession>(link, clock, 64, SystemDecimalSeparator());
    }
    Simulator sim;
    bool started = false;
    FixedClock clock;
    QtSerialLink link;
    std::unique_ptr<TransmitterSession> session;
};

struct Unit {
    double tau;          // s
    double inputOffset;  // °C
    double outputOffset;
    double gainError;
};

/// When a unit lagging with `tau` after a step of `step` °C has a spread below the limit over
/// the window: the point cannot be recorded earlier than this after the step, in ms.
double SettledAfterMs(double tau, double step) {
    const double w = WindowMs / 1000.0;
    return 1000.0 * (w + tau * std::log(step * (1.0 - std::exp(-w / tau)) / Limit));
}

/// What the loop of a 4-20 mA unit at `celsius` reads through its own output stage.
double LoopAt(double celsius, const Unit& u) {
    const double count = std::round((819.0 + celsius / 400.0 * 3276.0) * 1000.0) / 1000.0;
    return count * 20.0 / 4096.0 * (1.0 + u.gainError / 100.0) + u.outputOffset / 100.0 * 16.0;
}

}  // namespace

class BatchE2ETest : public QObject {
    Q_OBJECT

private slots:
    void eachPointWaitsForTheSlowestUnitAndAKilledUnitIsMarked() {
        const QList<Unit> units{{0.3, 0.8, 0.5, 0.0},
                                {0.6, -1.2, -0.5, 0.0},
                                {0.9, 2.0, 0.0, 1.0},
                                {1.5, 0.0, 0.0, -1.0}};
        const QStringList common{"--noise", "0", "--start", "50", "--input", "50"};
        Station reference(common + QStringList{"--input-settling", "0.1", "--output-offset", "0",
                                               "--output-gain-error", "0"});
        QVERIFY(reference.started);
        std::vector<std::unique_ptr<Station>> stations;
        for (const Unit& u : units) {
            stations.push_back(std::make_unique<Station>(
                common + QStringList{"--input-settling", QString::number(u.tau), "--input-offset",
                                     QString::number(u.inputOffset), "--output-offset",
                                     QString::number(u.outputOffset), "--output-gain-error",
                                     QString::number(u.gainError)}));
            QVERIFY(stations.back()->started);
        }
        reference.session->Open();
        for (auto& s : stations)
            s->session->Open();

        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<BatchPoint> point;
        QList<QString> meters(units.size());
        QObject::connect(reference.session.get(), &TransmitterSession::ReadingAccepted,
                         [&](double t, quint32) {
                             if (point)
                                 point->AddReference(clock.elapsed(), t);
                         });
        for (int i = 0; i < units.size(); ++i) {
            TransmitterSession* s = stations[std::size_t(i)]->session.get();
            QObject::connect(s, &TransmitterSession::ReadingAccepted, [&, i](double t, quint32) {
                if (point)
                    point->AddReading(i, clock.elapsed(), t);
            });
            QObject::connect(s, &TransmitterSession::LinkLost, [&, i] {
                if (point)
                    point->Unplugged(i);
            });
        }
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            reference.session->RequestReading(false);
            for (auto& s : stations) {
                if (s->session->State().Connected)
                    s->session->RequestReading(false);
            }
            if (!point)
                return;
            for (int i : point->Update(clock.elapsed())) {
                // The output entered from this unit's own multimeter as the point is taken.
                meters[i] = stations[std::size_t(i)]->sim.Command(QStringLiteral("meter?"));
            }
        });
        tick.start(ReadingMs);

        BatchRules rules;
        rules.windowMs = WindowMs;
        rules.settleLimitMs = 30'000;
        rules.silenceMs = 5'000;
        const QChar separator = SystemDecimalSeparator();
        // Every instrument steps to `bath` together; `kill` is killed `killAfterMs` after the
        // step.
        qint64 stepMs = 0;
        const auto runPoint = [&](double bath, int kill, int killAfterMs) {
            meters.fill(QString());
            QCOMPARE(reference.sim.Command(QStringLiteral("temp %1").arg(bath)),
                     QStringLiteral("ok"));
            for (auto& s : stations)
                QCOMPARE(s->sim.Command(QStringLiteral("temp %1").arg(bath)), QStringLiteral("ok"));
            stepMs = clock.elapsed();
            point = std::make_unique<BatchPoint>(rules, Limit, QList<double>(units.size(), Limit),
                                                 stepMs, separator);
            bool killed = false;
            while (!point->Done() && clock.elapsed() - stepMs < 40'000) {
                if (kill >= 0 && !killed && clock.elapsed() - stepMs >= killAfterMs) {
                    stations[std::size_t(kill)]->sim.process.kill();  // SIGKILL, no goodbye
                    killed = true;
                }
                QTest::qWait(20);
            }
            QVERIFY(point->Done());
        };
        // The point's values: one window for all, each unit's own reading and output.
        const auto checkRecords = [&](double bath, const QList<int>& recorded) {
            const qint64 at = point->Record(recorded.first())->unit.toMs;
            for (int i : recorded) {
                QCOMPARE(point->State(i), BatchUnitState::Recorded);
                const BatchUnitRecord& r = *point->Record(i);
                QCOMPARE(r.unit.toMs, at);
                QCOMPARE(r.reference.toMs, at);
                QCOMPARE(r.unit.fromMs, at - WindowMs);
                QVERIFY(r.unit.count >= 5);
                // A window's mean still lags a little behind the bath; the units' own errors
                // lie 0.8 °C and more apart.
                QVERIFY2(std::abs(r.unit.mean - (bath + units[i].inputOffset)) < 0.3,
                         qPrintable(QString::number(r.unit.mean)));
                QVERIFY2(std::abs(r.reference.mean - bath) < 0.05,
                         qPrintable(QString::number(r.reference.mean)));
                const QStringList meter = meters[i].split(QLatin1Char(' '));
                QCOMPARE(meter.value(1), QStringLiteral("mA"));
                QVERIFY2(std::abs(meter[0].toDouble() -
                                  LoopAt(bath + units[i].inputOffset, units[i])) < 0.01,
                         qPrintable(meters[i]));
            }
        };

        // 50 → 150 °C: nothing is recorded before the slowest unit (1.5 s) has settled,
        // although the next slowest (0.9 s) settled some three seconds earlier.
        runPoint(150.0, -1, 0);
        if (QTest::currentTestFailed())
            return;
        checkRecords(150.0, {0, 1, 2, 3});
        if (QTest::currentTestFailed())
            return;
        const qint64 firstAfter = point->Record(0)->unit.toMs - stepMs;
        QVERIFY2(firstAfter >= SettledAfterMs(1.5, 100.0) - 300 &&
                     firstAfter <= SettledAfterMs(1.5, 100.0) + 3'000,
                 qPrintable(QStringLiteral("%1 ms, esperado %2 ms")
                                .arg(firstAfter)
                                .arg(SettledAfterMs(1.5, 100.0))));
        const std::unique_ptr<BatchPoint> first = std::move(point);

        // 150 → 100 °C with the slowest unit killed after a second: it is marked for its lost
        // port, the others are recorded as soon as the next slowest has settled.
        runPoint(100.0, 3, 1'000);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(point->State(3), BatchUnitState::Marked);
        QCOMPARE(point->Reason(3), BatchPoint::UnpluggedReason());
        QVERIFY(!point->Record(3));
        checkRecords(100.0, {0, 1, 2});
        if (QTest::currentTestFailed())
            return;
        const qint64 secondAfter = point->Record(0)->unit.toMs - stepMs;
        QVERIFY2(secondAfter >= SettledAfterMs(0.9, 50.0) - 300 &&
                     secondAfter < SettledAfterMs(1.5, 50.0),
                 qPrintable(QStringLiteral("%1 ms, esperado %2 ms")
                                .arg(secondAfter)
                                .arg(SettledAfterMs(0.9, 50.0))));
        // What the killed unit gave at the first point stays as it was.
        QCOMPARE(first->State(3), BatchUnitState::Recorded);
        QVERIFY(std::abs(first->Record(3)->unit.mean - 150.0) < 0.3);
    }
};

QTEST_MAIN(BatchE2ETest)
#include "BatchE2ETest.moc"
