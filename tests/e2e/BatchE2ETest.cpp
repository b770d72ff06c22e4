// A batch in one simulated bath: four kv480-sim units with their own settling lags, input
// errors and output errors, and a fifth as the reference probe, each on its own
// pseudo-terminal behind a transmitter session of its own; the batch point rules decide when
// a point is recorded. One unit is killed half-way through the second point.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <memory>

#include "calibration/BatchPoint.h"
#include "calibration/BatchRun.h"
#include "link/QtSerialLink.h"
#include "records/RecordsStore.h"
#include "sampling/NumberPicture.h"
#include "session/TransmitterSession.h"
#include "support/CtlProcess.h"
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

/// The four units of both tests: settling lags of 0.3 to 1.5 s, input errors and output
/// errors of their own.
const QList<Unit> Units{
    {0.3, 0.8, 0.5, 0.0}, {0.6, -1.2, -0.5, 0.0}, {0.9, 2.0, 0.0, 1.0}, {1.5, 0.0, 0.0, -1.0}};

/// kv480-sim arguments for a unit.
QStringList UnitArgs(const Unit& u) {
    return QStringList{"--noise",
                       "0",
                       "--start",
                       "50",
                       "--input",
                       "50",
                       "--input-settling",
                       QString::number(u.tau),
                       "--input-offset",
                       QString::number(u.inputOffset),
                       "--output-offset",
                       QString::number(u.outputOffset),
                       "--output-gain-error",
                       QString::number(u.gainError)};
}

/// The reference probe: quick, no error of its own.
const Unit ReferenceUnit{0.1, 0.0, 0.0, 0.0};

/// The multimeter on a unit's loop: the simulator's "meter?" ("12.0531 mA").
std::optional<double> MeterOf(Simulator& sim) {
    const QStringList answer = sim.Command(QStringLiteral("meter?")).split(QLatin1Char(' '));
    bool ok = false;
    const double value = answer.value(0).toDouble(&ok);
    return ok && answer.value(1) == QLatin1String("mA") ? std::optional<double>(value)
                                                        : std::nullopt;
}

/// The records of the bath's lab: technician Ana, the reference probe SR-01 and TT-101 ..
/// TT-104 with the batch's procedure (0-400 °C, 37,5 % and 25 %, ±0,5 %).
void SeedRecords(records::RecordsStore& store) {
    store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
    records::Standard probe{0,
                            QStringLiteral("SR-01"),
                            records::StandardKind::Probe,
                            QStringLiteral("Sonda de referência"),
                            0,
                            {}};
    store.SaveStandard(probe, QStringLiteral("Ana"));
    store.AddStandardCertificate(QStringLiteral("SR-01"),
                                 {0, QStringLiteral("S-1"), QStringLiteral("Lab Alfa"),
                                  QDate(2020, 1, 1), QDate(2100, 1, 1), 0.05, 2.0},
                                 QStringLiteral("Ana"));
    for (int i = 0; i < Units.size(); ++i) {
        records::Instrument instrument;
        instrument.tag = QStringLiteral("TT-10%1").arg(i + 1);
        instrument.serial = QStringLiteral("SN%1").arg(i + 1);
        instrument.procedure.rangeLow = 0;
        instrument.procedure.rangeHigh = 400;
        instrument.procedure.testPoints = {37.5, 25.0};
        instrument.procedure.inputTolerance = 0.5;
        instrument.procedure.outputTolerance = 0.5;
        store.SaveInstrument(instrument, QStringLiteral("Ana"));
    }
}

/// A folder holding the lab's records (`SeedRecords`) and the batch file `lote.json`.
struct BatchFolder {
    explicit BatchFolder(const QJsonObject& batch) {
        records = folder.filePath(QStringLiteral("registros.sqlite"));
        {
            records::RecordsStore store(records::ParseStoreAddress(records), clock);
            SeedRecords(store);
        }
        file = folder.filePath(QStringLiteral("lote.json"));
        QFile f(file);
        written = f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(batch).toJson()) > 0;
    }
    QTemporaryDir folder;
    SystemClock clock;
    QString records;
    QString file;
    bool written = false;
};

/// A number as a JSON line writes it.
QString JsonNumber(double value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

/// Sorts each run of lines between two lines holding `marker` (the units of one point answer
/// in their own order).
QStringList SortedWithin(QStringList list, const QString& marker) {
    qsizetype start = 0;
    for (qsizetype k = 0; k <= list.size(); ++k) {
        if (k == list.size() || list[k].contains(marker)) {
            std::sort(list.begin() + start, list.begin() + k);
            start = k + 1;
        }
    }
    return list;
}

}  // namespace

class BatchE2ETest : public QObject {
    Q_OBJECT

private slots:
    void eachPointWaitsForTheSlowestUnitAndAKilledUnitIsMarked() {
        const QList<Unit>& units = Units;
        Station reference(UnitArgs(ReferenceUnit));
        QVERIFY(reference.started);
        std::vector<std::unique_ptr<Station>> stations;
        for (const Unit& u : units) {
            stations.push_back(std::make_unique<Station>(UnitArgs(u)));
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

    // The same bath walked by a batch run: the units' own sessions, the reference's, each
    // unit's multimeter read as its point is recorded; the results are each unit's own
    // calibration.
    void aBatchRunRecordsEachUnitsOwnValuesAndMarksTheKilledOne() {
        Station reference(UnitArgs(ReferenceUnit));
        QVERIFY(reference.started);
        std::vector<std::unique_ptr<Station>> stations;
        QList<BatchUnit> batchUnits;
        for (int i = 0; i < Units.size(); ++i) {
            stations.push_back(std::make_unique<Station>(UnitArgs(Units[i])));
            QVERIFY(stations.back()->started);
            batchUnits.append({stations.back()->session.get(), stations.back()->sim.path,
                               QStringLiteral("TT-10%1").arg(i + 1),
                               QStringLiteral("SN%1").arg(i + 1)});
        }
        BatchRules rules;
        rules.windowMs = WindowMs;
        rules.settleLimitMs = 30'000;
        rules.silenceMs = 5'000;
        const QChar separator = SystemDecimalSeparator();
        BatchRun run(batchUnits, reference.session.get(), rules, separator);
        run.ReadTimer().setInterval(ReadingMs);
        for (int i = 0; i < Units.size(); ++i)
            run.SetMeter(i, [&, i] { return MeterOf(stations[std::size_t(i)]->sim); });
        QStringList lines;
        QObject::connect(&run, &BatchRun::LogLine,
                         [&](const QString& text, TColor) { lines << text; });
        QSignalSpy marked(&run, &BatchRun::UnitMarked);
        QSignalSpy finished(&run, &BatchRun::PointFinished);

        reference.session->Open();
        for (auto& s : stations)
            s->session->Open();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < run.Units(); ++i) {
                    if (!run.ConfigurationSeen(i))
                        return false;
                }
                return true;
            },
            5'000));
        SetupEntry entry;
        entry.technician = QStringLiteral("Ana");
        entry.inputTolerance = QStringLiteral("0,5");
        entry.outputTolerance = QStringLiteral("0,5");
        entry.testPoints = QStringLiteral("37,5; 25");
        const BatchRun::Outcome started = run.Start(entry);
        QVERIFY2(started.kind == BatchRun::Outcome::Done, qPrintable(started.text));
        QCOMPARE(run.BathTemperature(0), 150.0);
        QCOMPARE(run.BathTemperature(1), 100.0);

        // Every instrument is brought to the point's bath; `kill` dies `killAfterMs` after it.
        const auto walk = [&](qsizetype index, int kill, int killAfterMs) {
            const double bath = run.BathTemperature(index);
            QCOMPARE(reference.sim.Command(QStringLiteral("temp %1").arg(bath)),
                     QStringLiteral("ok"));
            for (auto& s : stations)
                QCOMPARE(s->sim.Command(QStringLiteral("temp %1").arg(bath)), QStringLiteral("ok"));
            const qsizetype before = finished.size();
            QCOMPARE(run.StartPoint(BatchRun::Stage::AsFoundStage, index).kind,
                     BatchRun::Outcome::Done);
            if (kill >= 0) {
                QTest::qWait(killAfterMs);
                stations[std::size_t(kill)]->sim.process.kill();
            }
            QVERIFY(QTest::qWaitFor([&] { return finished.size() > before; }, 40'000));
            QCOMPARE(finished.last(),
                     (QList<QVariant>{int(BatchRun::Stage::AsFoundStage), int(index)}));
        };
        // Each unit's point: its own reading and output, from one window shared by all.
        const auto check = [&](qsizetype index, const QList<int>& recorded) {
            const double bath = run.BathTemperature(index);
            const qint64 at =
                run.Windows(recorded.first(), BatchRun::Stage::AsFoundStage).at(index)->unit.toMs;
            for (int i : recorded) {
                const CalibrationSession& r = run.Results(i);
                QCOMPARE(r.setup.tag, QStringLiteral("TT-10%1").arg(i + 1));
                QCOMPARE(r.setup.technician, QStringLiteral("Ana"));
                const std::optional<CheckPoint>& p = r.asFound.points.at(index);
                QVERIFY(p);
                const BatchUnitRecord& w = *run.Windows(i, BatchRun::Stage::AsFoundStage).at(index);
                QCOMPARE(w.unit.toMs, at);
                QCOMPARE(w.reference.toMs, at);
                QCOMPARE(w.unit.readings.size(), w.unit.count);
                QVERIFY(w.unit.count >= 5);
                QCOMPARE(p->readings.count, w.unit.count);
                QCOMPARE(p->reading, std::round(w.unit.mean * 100.0) / 100.0);
                QCOMPARE(p->reference, std::round(w.reference.mean * 100.0) / 100.0);
                // Settled to within the stability limit (0.2 °C at 0.5 % of 400 °C) of the
                // unit's own error; the units' errors lie 0.8 °C and more apart.
                QVERIFY2(std::abs(p->reading - (bath + Units[i].inputOffset)) <= 0.2,
                         qPrintable(QString::number(p->reading)));
                QVERIFY2(std::abs(p->reference - bath) <= 0.05,
                         qPrintable(QString::number(p->reference)));
                QVERIFY2(
                    std::abs(p->measured - LoopAt(bath + Units[i].inputOffset, Units[i])) < 0.01,
                    qPrintable(QString::number(p->measured)));
            }
        };

        walk(0, -1, 0);
        if (QTest::currentTestFailed())
            return;
        check(0, {0, 1, 2, 3});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(marked.size(), 0);
        // 150 → 100 °C: TT-104, the slowest, is killed a second into the point.
        walk(1, 3, 1'000);
        if (QTest::currentTestFailed())
            return;
        check(1, {0, 1, 2});
        QCOMPARE(run.UnitState(3), BatchUnitState::Marked);
        QCOMPARE(run.Reason(3), BatchPoint::UnpluggedReason());
        QCOMPARE(marked.size(), 1);
        QCOMPARE(marked.first(), (QList<QVariant>{3, BatchPoint::UnpluggedReason()}));
        QVERIFY(lines.contains(QStringLiteral("TT-104: Desconectada: a porta foi perdida.")));
        QVERIFY(!run.Results(3).asFound.points.at(1));
        QVERIFY(run.Results(3).asFound.points.at(0));
        const QString pointLine = QStringLiteral(
            "Lote: ponto de 25 % (como encontrado): "
            "concluído (registradas: 3; marcadas: 1).");
        QVERIFY2(lines.contains(pointLine), qPrintable(lines.join(QLatin1Char('\n'))));

        // Into a real SQLite store: three events with consecutive certificates, TT-104 kept
        // in the batch with its reason and the point it recorded.
        QTemporaryDir folder;
        SystemClock wallClock;
        records::RecordsStore store(
            records::ParseStoreAddress(folder.filePath(QStringLiteral("registros.sqlite"))),
            wallClock);
        SeedRecords(store);
        const records::StoredBatch stored = store.StoreBatch(
            records::BatchEntryOf(run, QStringLiteral("Ana"), {QStringLiteral("SR-01")},
                                  reference.sim.path, QDateTime::currentDateTime()));
        QCOMPARE(stored.Certificates(), (QList<qint64>{1, 2, 3}));
        const records::StoredBatch read = store.Batch(stored.id);
        QCOMPARE(read.units.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(read.units[i].outcome, records::BatchUnitOutcome::Calibrated);
            QCOMPARE(read.units[i].certificate, qint64(i + 1));
            const records::CalibrationEvent e = store.Event(read.units[i].eventId);
            QCOMPARE(e.tag, QStringLiteral("TT-10%1").arg(i + 1));
            QCOMPARE(e.asFound.size(), 2);
            QCOMPARE(e.asFound[1].recorded.point.reading,
                     run.Results(i).asFound.points[1]->reading);
            QCOMPARE(e.asFound[1].recorded.point.measured,
                     run.Results(i).asFound.points[1]->measured);
        }
        QCOMPARE(read.units[3].outcome, records::BatchUnitOutcome::Marked);
        QCOMPARE(read.units[3].reason, BatchPoint::UnpluggedReason());
        QCOMPARE(read.units[3].eventId, qint64(0));
        QCOMPARE(read.units[3].windows.size(), 1);
        QCOMPARE(read.units[3].windows[0].toObject().value(QStringLiteral("percent")).toDouble(),
                 37.5);
        QCOMPARE(read.units[0]
                     .windows[1]
                     .toObject()
                     .value(QStringLiteral("unit"))
                     .toObject()
                     .value(QStringLiteral("readings"))
                     .toArray()
                     .size(),
                 run.Windows(0, BatchRun::Stage::AsFoundStage)[1]->unit.readings.size());

        // Every line names its unit or the batch.
        for (const QString& line : lines) {
            QVERIFY2(
                line.startsWith(QLatin1String("TT-10")) || line.startsWith(QLatin1String("Lote: ")),
                qPrintable(line));
        }
    }

    // kv480ctl batch from a batch file, headless, on the same bath: the bench (this test) sets
    // the bath when a point starts and types each unit's multimeter reading when it is asked
    // for; TT-104 is killed a second into the second point. The JSON lines tell every step
    // with the values the records keep, and the three certificates are consecutive.
    void kv480ctlBatchRunsTheBatchFileAndStoresTheCertificates() {
        Simulator reference;
        QVERIFY(reference.Start(UnitArgs(ReferenceUnit)));
        std::vector<std::unique_ptr<Simulator>> sims;
        QJsonArray units;
        for (int i = 0; i < Units.size(); ++i) {
            sims.push_back(std::make_unique<Simulator>());
            QVERIFY(sims.back()->Start(UnitArgs(Units[i])));
            units.append(QJsonObject{{"port", sims.back()->path},
                                     {"tag", QStringLiteral("TT-10%1").arg(i + 1)},
                                     {"serial", QStringLiteral("SN%1").arg(i + 1)}});
        }
        BatchFolder bench(QJsonObject{{"technician", "Ana"},
                                      {"reference", reference.path},
                                      {"units", units},
                                      {"points", QJsonArray{37.5, 25}},
                                      {"input_tolerance", 0.5},
                                      {"output_tolerance", 0.5},
                                      {"stability_window_s", 2},
                                      {"settle_limit_s", 30},
                                      {"silence_s", 5},
                                      {"standards", QJsonArray{"SR-01"}}});
        QVERIFY(bench.written);
        const QByteArray locale = qgetenv("LC_ALL");
        const QChar separator = SystemDecimalSeparator();
        Ctl ctl;
        QStringList lines;
        QByteArray pending;
        int points = 0;
        QObject::connect(&ctl.process, &QProcess::readyReadStandardOutput, [&] {
            pending += ctl.process.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                lines << QString::fromUtf8(line);
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                const QString state = o.value(QStringLiteral("state")).toString();
                if (state == QLatin1String("iniciado")) {
                    const QString temp =
                        QStringLiteral("temp %1").arg(o.value(QStringLiteral("bath")).toDouble());
                    reference.Command(temp);
                    for (auto& sim : sims) {
                        if (sim->process.state() == QProcess::Running)
                            sim->Command(temp);
                    }
                    if (++points == 2)
                        QTimer::singleShot(1'000, [&] { sims[3]->process.kill(); });
                } else if (state == QLatin1String("aguardando_saida")) {
                    const QString tag = o.value(QStringLiteral("unit")).toString();
                    const std::optional<double> meter =
                        MeterOf(*sims[std::size_t(tag.right(1).toInt() - 1)]);
                    // Typed as the operator types it, with the system's decimal mark.
                    const QString typed =
                        meter ? QString::number(*meter, 'f', 4).replace(QLatin1Char('.'), separator)
                              : QStringLiteral("?");
                    ctl.process.write(
                        (tag + QLatin1Char(' ') + typed + QLatin1Char('\n')).toUtf8());
                }
            }
        });
        ctl.Start({QStringLiteral("batch"), bench.file, QStringLiteral("--records"), bench.records,
                   QStringLiteral("--json")},
                  locale.isEmpty() ? QStringLiteral("C.UTF-8") : QString::fromLocal8Bit(locale));
        QVERIFY(
            QTest::qWaitFor([&] { return ctl.process.state() == QProcess::NotRunning; }, 120'000));
        const QString err = QString::fromUtf8(ctl.process.readAllStandardError());
        // TT-104 was left out: exit status 1.
        QCOMPARE(ctl.process.exitCode(), 1);

        records::RecordsStore store(records::ParseStoreAddress(bench.records), bench.clock);
        const records::StoredBatch batch = store.Batch(1);
        QCOMPARE(batch.Certificates(), (QList<qint64>{1, 2, 3}));
        const auto head = [&](int i) {
            return QStringLiteral("{\"unit\":\"TT-10%1\",\"port\":\"%2\"")
                .arg(i + 1)
                .arg(sims[std::size_t(i)]->path);
        };
        // What TT-104 recorded at the first point is kept in the batch, not in an event.
        const QJsonArray kept = batch.units[3].windows;
        QCOMPARE(kept.size(), 1);
        const QJsonObject keptPoint = kept[0].toObject().value(QStringLiteral("point")).toObject();
        QStringList expected;
        for (int p = 0; p < 2; ++p) {
            const QString percent = JsonNumber(p == 0 ? 37.5 : 25.0);
            expected << QStringLiteral(
                            "{\"phase\":\"como_encontrado\",\"point\":%1,\"bath\":%2,"
                            "\"state\":\"iniciado\"}")
                            .arg(percent, JsonNumber(p == 0 ? 150 : 100));
            for (int i = 0; i < 4; ++i) {
                const QString where =
                    QStringLiteral(",\"phase\":\"como_encontrado\",\"point\":%1").arg(percent);
                if (p == 1 && i == 3) {
                    expected << head(3) + where +
                                    QStringLiteral(
                                        ",\"value\":null,\"state\":\"marcada\","
                                        "\"reason\":\"Desconectada: a porta foi "
                                        "perdida.\"}");
                    continue;
                }
                expected << head(i) + where +
                                QStringLiteral(
                                    ",\"state\":\"aguardando_saida\","
                                    "\"output_unit\":\"mA\"}");
                double reading = 0;
                double ref = 0;
                double measured = 0;
                bool pass = false;
                if (i == 3) {
                    reading = keptPoint.value(QStringLiteral("reading")).toDouble();
                    ref = keptPoint.value(QStringLiteral("reference")).toDouble();
                    measured = keptPoint.value(QStringLiteral("measured")).toDouble();
                    pass = keptPoint.value(QStringLiteral("pass")).toBool();
                } else {
                    const CheckPoint point =
                        store.Event(batch.units[i].eventId).asFound[p].recorded.point;
                    reading = point.reading;
                    ref = point.reference;
                    measured = point.measured;
                    pass = point.Pass();
                }
                expected << head(i) + where +
                                QStringLiteral(
                                    ",\"value\":%1,\"reference\":%2,\"output\":%3,"
                                    "\"state\":\"registrada\",\"result\":\"%4\"}")
                                    .arg(JsonNumber(reading), JsonNumber(ref), JsonNumber(measured),
                                         pass ? QStringLiteral("aprovado")
                                              : QStringLiteral("reprovado"));
            }
        }
        for (int i = 0; i < 3; ++i) {
            const records::CalibrationEvent e = store.Event(batch.units[i].eventId);
            expected << head(i) + QStringLiteral(
                                      ",\"state\":\"calibrada\",\"result\":\"%1\","
                                      "\"reason\":\"\",\"certificate\":%2}")
                                      .arg(e.pass.value_or(false) ? QStringLiteral("aprovado")
                                                                  : QStringLiteral("reprovado"))
                                      .arg(i + 1);
        }
        expected << head(3) + QStringLiteral(
                                  ",\"state\":\"marcada\",\"result\":null,\"reason\":"
                                  "\"Desconectada: a porta foi perdida.\","
                                  "\"certificate\":null}");
        expected << QStringLiteral("{\"batch\":1,\"certificates\":[1,2,3]}");
        const QString marker = QStringLiteral("\"iniciado\"");
        QCOMPARE(SortedWithin(lines, marker).join(QLatin1Char('\n')),
                 SortedWithin(expected, marker).join(QLatin1Char('\n')));
        // Each unit's own values: its input error shows in its reading.
        for (int i = 0; i < 3; ++i) {
            const CheckPoint point = store.Event(batch.units[i].eventId).asFound[0].recorded.point;
            QVERIFY2(std::abs(point.reading - (150.0 + Units[i].inputOffset)) <= 0.2,
                     qPrintable(QString::number(point.reading)));
        }
        // Standard error: every line names its unit, the reference or the batch.
        for (const QString& line : Lines(err)) {
            QVERIFY2(line.startsWith(QLatin1String("TT-10")) ||
                         line.startsWith(QLatin1String("Lote: ")) ||
                         line.startsWith(QLatin1String("Referência: ")),
                     qPrintable(line));
        }
        QVERIFY2(err.contains(QStringLiteral("TT-104: Desconectada: a porta foi perdida.")),
                 qPrintable(err));
    }

    // Records that refuse the batch (a unit they do not know) lose nothing: each calibrated
    // unit is kept beside the batch file in the form 'records store' takes, and stores from
    // there once the records know it.
    void aBatchTheRecordsRefuseIsKeptForLater() {
        Simulator reference;
        QVERIFY(reference.Start(UnitArgs(ReferenceUnit)));
        Simulator unit;
        QVERIFY(unit.Start(UnitArgs(Units[0])));
        BatchFolder bench(
            QJsonObject{{"technician", "Ana"},
                        {"reference", reference.path},
                        {"units", QJsonArray{QJsonObject{{"port", unit.path}, {"tag", "TT-900"}}}},
                        {"points", QJsonArray{12.5}},
                        {"input_tolerance", 0.5},
                        {"output_tolerance", 0.5},
                        {"stability_window_s", 1},
                        {"standards", QJsonArray{"SR-01"}}});
        QVERIFY(bench.written);
        Ctl ctl;
        QObject::connect(&ctl.process, &QProcess::readyReadStandardOutput, [&] {
            const QString out = QString::fromUtf8(ctl.process.readAllStandardOutput());
            if (out.contains(QLatin1String("aguardando_saida")))
                ctl.process.write("TT-900 6,0\n");
        });
        ctl.Start({QStringLiteral("batch"), bench.file, QStringLiteral("--records"), bench.records,
                   QStringLiteral("--json")});
        QVERIFY(
            QTest::qWaitFor([&] { return ctl.process.state() == QProcess::NotRunning; }, 60'000));
        const QString err = QString::fromUtf8(ctl.process.readAllStandardError());
        const QString kept = bench.folder.filePath(QStringLiteral("lote-TT-900.json"));
        // Refused by the records: exit status 1, the message naming the tag.
        QCOMPARE(ctl.process.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("Erro: Nenhum instrumento com a etiqueta \"TT-900\" "
                                             "nos registros.\n")),
                 qPrintable(err));
        QVERIFY2(err.endsWith(QStringLiteral("As calibrações ficaram em %1; guarde-as depois com "
                                             "'kv480ctl records store ARQUIVO --issue'.\n")
                                  .arg(kept)),
                 qPrintable(err));
        {
            records::RecordsStore store(records::ParseStoreAddress(bench.records), bench.clock);
            QCOMPARE(store.Db().Value(QStringLiteral("SELECT COUNT(*) FROM batch_runs")).toInt(),
                     0);
            records::Instrument instrument;
            instrument.tag = QStringLiteral("TT-900");
            instrument.serial = QStringLiteral("SN900");
            instrument.procedure.rangeHigh = 400;
            instrument.procedure.testPoints = {12.5};
            instrument.procedure.inputTolerance = 0.5;
            instrument.procedure.outputTolerance = 0.5;
            store.SaveInstrument(instrument, QStringLiteral("Ana"));
        }
        const Result stored = Run({QStringLiteral("records"), QStringLiteral("store"), kept,
                                   QStringLiteral("--issue"), QStringLiteral("--records"),
                                   bench.records, QStringLiteral("--user"), QStringLiteral("Ana")});
        QVERIFY2(stored.status == 0, qPrintable(stored.err));
        records::RecordsStore store(records::ParseStoreAddress(bench.records), bench.clock);
        const QList<records::CalibrationEvent> history = store.History(QStringLiteral("TT-900"));
        QCOMPARE(history.size(), 1);
        QCOMPARE(history[0].certificates, QList<qint64>{1});
        QCOMPARE(history[0].asFound.size(), 1);
        QCOMPARE(history[0].asFound[0].recorded.point.measured, 6.0);
        QVERIFY(std::abs(history[0].asFound[0].recorded.point.reading - 50.8) <= 0.2);
    }
};

QTEST_MAIN(BatchE2ETest)
#include "BatchE2ETest.moc"
