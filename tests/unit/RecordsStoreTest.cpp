// The calibration records on a real SQLite file and on a real PostgreSQL server this program
// starts: numbering under two clients, stale saves, one calibration at a time, expired
// standards, reissues, migrations and the faults a lab meets (read-only, full, newer, gone).

#include <sys/mount.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <latch>
#include <memory>
#include <thread>

#include "records/RecordsStore.h"
#include "support/FaultFiles.h"
#include "support/PostgresCluster.h"

using namespace kv480;
using namespace kv480::records;

namespace {

class FixedClock final : public Clock {
public:
    QDateTime now{QDate(2026, 12, 13), QTime(8, 40, 12)};
    QDateTime Now() const override { return now; }
};

struct Undo {};

TransmitterSnapshot Snapshot() {
    TransmitterSnapshot s;
    s.sensorType = 1;
    s.outputType = 0;
    s.rangeZero = 0;
    s.rangeSpan = 100;
    s.outputMinCount = 200;
    s.outputMaxCount = 4000;
    return s;
}

// Five points with the reading off by `inputError` °C and the output exact.
QList<RecordedPoint> Points(double inputError) {
    const TransmitterSnapshot s = Snapshot();
    const OutputScale scale = *OutputScaleOf(0);
    CalibrationSetup setup;
    QList<RecordedPoint> points;
    for (double percent : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        const double reference = TargetTemperature(s, percent);
        const double measured = ExpectedOutput(s, scale, reference);
        points.append(
            {EvaluatePoint(s, setup, percent, reference, reference + inputError, measured), 0.05});
    }
    return points;
}

CalibrationData Data(double inputError, const QDateTime& finished) {
    CalibrationData d;
    d.finished = finished;
    d.ambientC = 23.0;
    d.humidityPercent = 45.0;
    d.configuration = Snapshot();
    d.asFound = Points(inputError);
    return d;
}

QDateTime At(int y, int m, int d) {
    return QDateTime(QDate(y, m, d), QTime(10, 0));
}

// Runs `client(0)` and `client(1)` at once on two threads, each opening its own connection;
// false when one is still running after `ms`.
template <class Client>
bool RunTwoClients(const Client& client, unsigned long ms) {
    std::unique_ptr<QThread> threads[2] = {std::unique_ptr<QThread>(QThread::create(client, 0)),
                                           std::unique_ptr<QThread>(QThread::create(client, 1))};
    for (auto& t : threads)
        t->start();
    bool finished = true;
    for (auto& t : threads)
        finished = t->wait(ms) && finished;
    return finished;
}

// Runs `work(store, 0)` and `work(store, 1)` at once, each on its own connection to
// `address`, both opened before either works; the error each client ended with (empty: none),
// or a note when one did not finish in `ms`.
template <class Work>
QStringList RunTwoStores(const StoreAddress& address, const Clock& clock, const Work& work,
                         unsigned long ms) {
    QStringList errors{QString(), QString()};
    std::latch start(2);
    auto client = [&](int c) {
        try {
            RecordsStore store(address, clock);
            start.arrive_and_wait();
            work(store, c);
        } catch (const std::exception& e) {
            errors[c] = QString::fromUtf8(e.what());
        }
    };
    if (!RunTwoClients(client, ms))
        return {QStringLiteral("still running after %1 ms").arg(ms)};
    return errors;
}

void Seed(RecordsStore& store) {
    store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
    store.AddUser(QStringLiteral("Bruno"), true, QStringLiteral("Ana"));
    store.AddUser(QStringLiteral("Carla"), false, QStringLiteral("Ana"));
    store.AddUser(QStringLiteral("Diego"), true, QStringLiteral("Ana"));
    store.SetLab({QStringLiteral("Laboratório de Metrologia Norvale"),
                  QStringLiteral("Rua das Indústrias, 480"), QString()},
                 QStringLiteral("Ana"));
    Instrument tt;
    tt.tag = QStringLiteral("TT-101");
    tt.serial = QStringLiteral("SN-1001");
    tt.description = QStringLiteral("Transmissor da caldeira 1");
    tt.model = QStringLiteral("KV-480");
    tt.owner = QStringLiteral("Usina Norte");
    tt.intervalMonths = 12;
    store.SaveInstrument(tt, QStringLiteral("Ana"));
    // Each standard with its certificates: number, calibrated on, valid until, U (k = 2).
    struct Certificate {
        const char* number;
        QDate on;
        QDate until;
        double u;
    };
    auto standard = [&](const char* serial, StandardKind kind, const char* description,
                        const QList<Certificate>& certificates) {
        Standard s{0, QString::fromUtf8(serial), kind, QString::fromUtf8(description), 0, {}};
        store.SaveStandard(s, QStringLiteral("Ana"));
        for (const Certificate& c : certificates) {
            store.AddStandardCertificate(s.serial,
                                         {0, QString::fromUtf8(c.number),
                                          QStringLiteral("Lab Alfa"), c.on, c.until, c.u, 2.0},
                                         QStringLiteral("Ana"));
        }
    };
    standard("CAL-01", StandardKind::Calibrator, "Calibrador de bloco seco",
             {{"C-2024-01", QDate(2023, 1, 10), QDate(2024, 12, 31), 0.1},
              {"C-2026-01", QDate(2025, 1, 1), QDate(2027, 1, 10), 0.1}});
    standard("MM-01", StandardKind::Multimeter, "Multímetro de 6½ dígitos",
             {{"M-77", QDate(2023, 1, 1), QDate(2027, 12, 31), 0.002}});
    standard("CAL-OLD", StandardKind::Calibrator, "Calibrador antigo",
             {{"C-2025-09", QDate(2025, 6, 30), QDate(2026, 6, 30), 0.2}});
}

const QStringList Standards{QStringLiteral("CAL-01"), QStringLiteral("MM-01")};

// Registers TT-201 .. TT-20n for a batch.
void BatchInstruments(RecordsStore& store, int n) {
    for (int i = 1; i <= n; ++i) {
        Instrument instrument;
        instrument.tag = QStringLiteral("TT-20%1").arg(i);
        instrument.serial = QStringLiteral("SN-20%1").arg(i);
        store.SaveInstrument(instrument, QStringLiteral("Ana"));
    }
}

// A batch of TT-201 .. TT-20n, on /dev/ttyUSB0 .. , each unit's reading off by its own error;
// the units at `marked` were marked with a lost port and keep only their first point.
BatchEntry Batch(int n, const QList<int>& marked, const QDateTime& started) {
    BatchEntry batch;
    batch.technician = QStringLiteral("Ana");
    batch.standardSerials = Standards;
    batch.started = started;
    batch.finished = started.addSecs(1800);
    batch.reference = QStringLiteral("/dev/ttyUSB9");
    batch.procedure =
        QJsonObject{{QStringLiteral("test_points"), QJsonArray{0.0, 25.0, 50.0, 75.0, 100.0}},
                    {QStringLiteral("stability_window_ms"), 10000}};
    for (int i = 0; i < n; ++i) {
        BatchUnitEntry u;
        u.port = QStringLiteral("/dev/ttyUSB%1").arg(i);
        u.tag = QStringLiteral("TT-20%1").arg(i + 1);
        u.data = Data(0.01 * (i + 1), batch.finished);
        ReadingWindow w;
        w.fromMs = 1000;
        w.toMs = 11000;
        w.mean = 0.01 * (i + 1);
        w.count = 2;
        w.readings = {{1500, w.mean}, {10500, w.mean}};
        u.windows = WindowsJson(CalibrationSetup{}, {BatchUnitRecord{w, w}}, {});
        if (marked.contains(i)) {
            u.outcome = BatchUnitOutcome::Marked;
            u.reason = QStringLiteral("Desconectada: a porta foi perdida.");
            u.data.asFound = u.data.asFound.mid(0, 1);
        }
        batch.units.append(u);
    }
    return batch;
}

// What the call throws, or "" when it throws nothing.
template <class F>
QString Thrown(F&& call, RecordsError::Kind* kind = nullptr) {
    try {
        call();
    } catch (const RecordsError& e) {
        if (kind)
            *kind = e.What();
        return e.Message();
    }
    return {};
}

}  // namespace

class RecordsStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PostgresCluster> cluster_;
    std::unique_ptr<QTemporaryDir> folder_;
    FixedClock clock_;

    StoreAddress Address(const QString& backend) {
        if (backend == QLatin1String("sqlite"))
            return ParseStoreAddress(folder_->filePath(QStringLiteral("registros.sqlite")));
        if (!cluster_)
            cluster_ = std::make_unique<test::PostgresCluster>();
        if (!cluster_->Running())
            return {};
        return ParseStoreAddress(cluster_->NewDatabase());
    }

    static void Backends() {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

// Skipped only where the server's programs are missing; a server that does not start fails.
#define KV480_ADDRESS(address)                                            \
    QFETCH(QString, backend);                                             \
    const StoreAddress address = Address(backend);                        \
    if (backend == QLatin1String("postgresql") && !cluster_->Running()) { \
        if (!cluster_->Installed())                                       \
            QSKIP(cluster_->Why());                                       \
        QFAIL(cluster_->Why());                                           \
    }

private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
    }

    void cleanupTestCase() {
        cluster_.reset();
    }

    void certificateNumbersHaveNoGapsUnderTwoClients_data() {
        Backends();
    }
    void certificateNumbersHaveNoGapsUnderTwoClients() {
        KV480_ADDRESS(address);
        constexpr int PerClient = 100;
        QList<qint64> events;
        {
            RecordsStore store(address, clock_);
            Seed(store);
            store.Db().Write([&] {
                for (int i = 0; i < 2 * PerClient; ++i) {
                    const QString tag =
                        QStringLiteral("TT-C%1").arg(i % 20, 2, 10, QLatin1Char('0'));
                    if (i < 20) {
                        Instrument instrument;
                        instrument.tag = tag;
                        instrument.serial = QStringLiteral("S-") + tag;
                        store.SaveInstrument(instrument, QStringLiteral("Ana"));
                    }
                    events.append(store.StoreCalibration(
                        tag, QStringLiteral("Ana"), Standards, At(2026, 12, 1).addSecs(i),
                        Data(0.1, At(2026, 12, 1).addSecs(i + 1))));
                }
            });
        }
        QList<qint64> issued[2];
        int undone[2] = {0, 0};
        const auto client = [&](RecordsStore& store, int c) {
            for (int i = c, k = 0; i < events.size(); i += 2, ++k) {
                qint64 number = 0;
                try {
                    store.Db().Write([&] {
                        number = store.IssueCertificate(events[i], QStringLiteral("Ana"));
                        // Every tenth issue is undone after its number was taken.
                        if (k % 10 == 7)
                            throw Undo{};
                    });
                    issued[c].append(number);
                } catch (const Undo&) {
                    ++undone[c];
                }
            }
        };
        QCOMPARE(RunTwoStores(address, clock_, client, 300000),
                 (QStringList{QString(), QString()}));
        QCOMPARE(undone[0], PerClient / 10);
        QCOMPARE(undone[1], PerClient / 10);

        RecordsStore store(address, clock_);
        QList<qint64> stored;
        QSqlQuery q =
            store.Db().Run(QStringLiteral("SELECT number FROM certificates ORDER BY number"));
        while (q.next())
            stored.append(q.value(0).toLongLong());
        q.finish();
        const qsizetype n = 2 * PerClient - undone[0] - undone[1];
        QCOMPARE(stored.size(), n);
        for (qsizetype i = 0; i < n; ++i)
            QCOMPARE(stored[i], qint64(i + 1));
        QList<qint64> both = issued[0] + issued[1];
        std::sort(both.begin(), both.end());
        QCOMPARE(both, stored);
        QCOMPARE(
            store.Db()
                .Value(QStringLiteral("SELECT last FROM number_series WHERE name = 'certificado'"))
                .toLongLong(),
            qint64(n));
    }

    // One client stores batches of four units (the third marked) while another issues
    // certificates one by one: each batch's numbers follow one another in unit order, the
    // series has no gap and no duplicate, and each batch reads back as stored.
    void batchCertificatesAreContiguousWhileAnotherClientIssues_data() {
        Backends();
    }
    void batchCertificatesAreContiguousWhileAnotherClientIssues() {
        KV480_ADDRESS(address);
        constexpr int Batches = 12;
        constexpr int Singles = 40;
        QList<qint64> events;
        {
            RecordsStore store(address, clock_);
            Seed(store);
            BatchInstruments(store, 4);
            store.Db().Write([&] {
                for (int i = 0; i < Singles; ++i) {
                    events.append(
                        store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"),
                                               Standards, At(2026, 12, 1).addSecs(10 * i),
                                               Data(0.1, At(2026, 12, 1).addSecs(10 * i + 5))));
                }
            });
        }
        QList<StoredBatch> batches;
        QList<qint64> singles;
        const auto client = [&](RecordsStore& store, int c) {
            if (c == 0) {
                for (int b = 0; b < Batches; ++b)
                    batches.append(
                        store.StoreBatch(Batch(4, {2}, At(2026, 12, 2).addSecs(3600 * b))));
            } else {
                for (qint64 event : events)
                    singles.append(store.IssueCertificate(event, QStringLiteral("Ana")));
            }
        };
        QCOMPARE(RunTwoStores(address, clock_, client, 300000),
                 (QStringList{QString(), QString()}));
        QCOMPARE(batches.size(), Batches);

        RecordsStore store(address, clock_);
        QList<qint64> all = singles;
        for (const StoredBatch& b : batches) {
            const QList<qint64> numbers = b.Certificates();
            QCOMPARE(numbers.size(), 3);
            QCOMPARE(numbers[1], numbers[0] + 1);
            QCOMPARE(numbers[2], numbers[0] + 2);
            all += numbers;
        }
        std::sort(all.begin(), all.end());
        QCOMPARE(all.size(), Singles + 3 * Batches);
        for (qsizetype i = 0; i < all.size(); ++i)
            QCOMPARE(all[i], qint64(i + 1));

        // Read back: every unit in its place, the marked one with its reason and no event.
        const StoredBatch& last = batches.last();
        const StoredBatch read = store.Batch(last.id);
        QCOMPARE(read.technician, QStringLiteral("Ana"));
        QCOMPARE(read.reference, QStringLiteral("/dev/ttyUSB9"));
        QCOMPARE(read.standards, Standards);
        QCOMPARE(read.started, At(2026, 12, 2).addSecs(3600 * (Batches - 1)));
        QCOMPARE(read.procedure.value(QStringLiteral("stability_window_ms")).toInt(), 10000);
        QCOMPARE(read.units.size(), 4);
        QCOMPARE(read.Certificates(), last.Certificates());
        for (int i = 0; i < 4; ++i) {
            const StoredBatchUnit& u = read.units[i];
            QCOMPARE(u.tag, QStringLiteral("TT-20%1").arg(i + 1));
            QCOMPARE(u.port, QStringLiteral("/dev/ttyUSB%1").arg(i));
            QCOMPARE(u.eventId, last.units[i].eventId);
            QCOMPARE(u.certificate, last.units[i].certificate);
            QCOMPARE(QJsonDocument(u.windows).toJson(QJsonDocument::Compact),
                     QStringLiteral("[{\"percent\":0,\"phase\":\"como_encontrado\",\"reference\":"
                                    "{\"count\":2,\"mean\":%1,\"readings\":[[500,%1],[9500,%1]],"
                                    "\"spread\":0,\"window_ms\":10000},\"unit\":{\"count\":2,"
                                    "\"mean\":%1,\"readings\":[[500,%1],[9500,%1]],\"spread\":0,"
                                    "\"window_ms\":10000}}]")
                         .arg(QStringLiteral("0.0%1").arg(i + 1))
                         .toUtf8());
            if (i == 2) {
                QCOMPARE(u.outcome, BatchUnitOutcome::Marked);
                QCOMPARE(u.reason, QStringLiteral("Desconectada: a porta foi perdida."));
                QCOMPARE(u.eventId, qint64(0));
                QCOMPARE(u.certificate, qint64(0));
                continue;
            }
            QCOMPARE(u.outcome, BatchUnitOutcome::Calibrated);
            QCOMPARE(u.reason, QString());
            QCOMPARE(
                store.Db()
                    .Value(QStringLiteral("SELECT batch_id FROM events WHERE id = ?"), {u.eventId})
                    .toLongLong(),
                last.id);
            const CalibrationEvent e = store.Event(u.eventId);
            QCOMPARE(e.tag, u.tag);
            QCOMPARE(e.pass, std::optional<bool>(true));
            QCOMPARE(e.asFound.size(), 5);
            QCOMPARE(e.asFound[1].recorded.point.reading,
                     Data(0.01 * (i + 1), At(2026, 12, 2)).asFound[1].point.reading);
            QCOMPARE(e.certificates, QList<qint64>{u.certificate});
        }
        QCOMPARE(store.History(QStringLiteral("TT-203")).size(), 0);
    }

    // A batch with a unit the records do not know stores nothing: no batch, no event, no
    // number taken; the message names the tag.
    void refusedBatchStoresNothing_data() {
        Backends();
    }
    void refusedBatchStoresNothing() {
        KV480_ADDRESS(address);
        RecordsStore store(address, clock_);
        Seed(store);
        BatchInstruments(store, 2);
        BatchEntry batch = Batch(3, {}, At(2026, 12, 2));
        RecordsError::Kind kind{};
        const QString message = Thrown([&] { store.StoreBatch(batch); }, &kind);
        QVERIFY2(message.contains(QStringLiteral("TT-203")), qPrintable(message));
        QCOMPARE(store.Db().Value(QStringLiteral("SELECT COUNT(*) FROM batch_runs")).toInt(), 0);
        QCOMPARE(store.Db().Value(QStringLiteral("SELECT COUNT(*) FROM events")).toInt(), 0);
        QCOMPARE(
            store.Db()
                .Value(QStringLiteral("SELECT last FROM number_series WHERE name = 'certificado'"))
                .toLongLong(),
            qint64(0));
        batch.units.removeLast();
        const StoredBatch stored = store.StoreBatch(batch);
        QCOMPARE(stored.Certificates(), (QList<qint64>{1, 2}));
        QCOMPARE(Thrown([&] { store.StoreBatch(BatchEntry{}); }),
                 QStringLiteral("O lote não tem unidades."));
    }

    void twoClientsStartingTogetherMigrateOnce_data() {
        Backends();
    }
    void twoClientsStartingTogetherMigrateOnce() {
        KV480_ADDRESS(address);
        QString errors[2];
        std::latch start(2);
        auto client = [&](int c) {
            start.arrive_and_wait();
            try {
                RecordsStore store(address, clock_);
                store.AddUser(QStringLiteral("Usuário %1").arg(c), false, QStringLiteral("teste"));
            } catch (const std::exception& e) {
                errors[c] = QString::fromUtf8(e.what());
            }
        };
        QVERIFY(RunTwoClients(client, 60000));
        QCOMPARE(errors[0], QString());
        QCOMPARE(errors[1], QString());
        RecordsStore store(address, clock_);
        QCOMPARE(store.Db().Value(QStringLiteral("SELECT COUNT(*) FROM schema_version")).toInt(),
                 Database::KnownSchemaVersion());
        QCOMPARE(store.Db().Value(QStringLiteral("SELECT COUNT(*) FROM number_series")).toInt(), 1);
        QCOMPARE(store.Users().size(), 2);
    }

    // Records turn to write-ahead logging when first opened, which fails at once rather than
    // waiting while another client is writing to the file: the opening waits for it instead.
    void newRecordsOpenWhileAnotherClientHoldsTheFile() {
        const QString file = folder_->filePath(QStringLiteral("registros.sqlite"));
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                           QStringLiteral("outro cliente"));
            other.setDatabaseName(file);
            QVERIFY(other.open());
            QSqlQuery hold(other);
            // The other client is writing, the file not yet turned to write-ahead logging (as
            // while that client turns it).
            QVERIFY(hold.exec(QStringLiteral("CREATE TABLE outra (x INTEGER)")));
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(hold.exec(QStringLiteral("INSERT INTO outra VALUES (1)")));
            QTimer::singleShot(400, [&] {
                hold.finish();
                QVERIFY(QSqlQuery(other).exec(QStringLiteral("COMMIT")));
            });
            QString error;
            std::thread opening([&] {
                try {
                    RecordsStore store(ParseStoreAddress(file), clock_);
                    store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                }
            });
            QTest::qWait(600);
            opening.join();
            QCOMPARE(error, QString());
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outro cliente"));
        RecordsStore store(ParseStoreAddress(file), clock_);
        QCOMPARE(store.Users().size(), 1);
        QCOMPARE(store.Db().Value(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
    }

    void staleSaveIsRefusedNamingWhoChangedTheRecord_data() {
        Backends();
    }
    void staleSaveIsRefusedNamingWhoChangedTheRecord() {
        KV480_ADDRESS(address);
        RecordsStore first(address, clock_);
        Seed(first);
        RecordsStore second(address, clock_);
        Instrument mine = first.FindInstrument(QStringLiteral("TT-101"));
        Instrument theirs = second.FindInstrument(QStringLiteral("TT-101"));
        mine.description = QStringLiteral("Transmissor da caldeira 1, lado A");
        first.SaveInstrument(mine, QStringLiteral("Carla"));
        QCOMPARE(mine.revision, 2);
        theirs.location = QStringLiteral("Casa de máquinas");
        RecordsError::Kind kind{};
        QCOMPARE(Thrown([&] { second.SaveInstrument(theirs, QStringLiteral("Ana")); }, &kind),
                 QStringLiteral("O instrumento TT-101 foi alterado por Carla em 13/12/2026 às "
                                "08:40:12, depois que foi aberto aqui; esta alteração não foi "
                                "gravada. Abra o instrumento de novo e refaça a alteração."));
        QCOMPARE(kind, RecordsError::Conflict);
        const Instrument now = second.FindInstrument(QStringLiteral("TT-101"));
        QCOMPARE(now.description, mine.description);
        QCOMPARE(now.location, QString());
        QCOMPARE(now.changedBy, QStringLiteral("Carla"));
        // The change that went in is in the audit trail with both sides.
        const QList<AuditEntry> trail =
            second.AuditTrail(QStringLiteral("instrumento"), QStringLiteral("TT-101"));
        QCOMPARE(trail.size(), 2);
        QCOMPARE(trail[1].who, QStringLiteral("Carla"));
        QCOMPARE(trail[1].action, QStringLiteral("alterado"));
        QVERIFY(trail[1].before.contains(
            QStringLiteral("\"description\":\"Transmissor da caldeira 1\"")));
        QVERIFY(trail[1].after.contains(QStringLiteral("lado A")));
        // Read again, the second technician's change goes in.
        Instrument again = second.FindInstrument(QStringLiteral("TT-101"));
        again.location = QStringLiteral("Casa de máquinas");
        second.SaveInstrument(again, QStringLiteral("Ana"));
        QCOMPARE(first.FindInstrument(QStringLiteral("TT-101")).location,
                 QStringLiteral("Casa de máquinas"));
    }

    void secondCalibrationInProgressIsRefused_data() {
        Backends();
    }
    void secondCalibrationInProgressIsRefused() {
        KV480_ADDRESS(address);
        RecordsStore first(address, clock_);
        Seed(first);
        RecordsStore second(address, clock_);
        const qint64 id = first.BeginCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"),
                                                 Standards, clock_.now);
        RecordsError::Kind kind{};
        QCOMPARE(Thrown(
                     [&] {
                         second.BeginCalibration(QStringLiteral("TT-101"), QStringLiteral("Carla"),
                                                 Standards, clock_.now.addSecs(60));
                     },
                     &kind),
                 QStringLiteral("O instrumento TT-101 já tem uma calibração em andamento, começada "
                                "por Ana em 13/12/2026 às 08:40:12. Termine ou abandone essa "
                                "calibração antes de começar outra."));
        QCOMPARE(kind, RecordsError::Refused);
        // The database itself holds the rule, whatever a client skips.
        QCOMPARE(Thrown(
                     [&] {
                         second.Db().Run(QStringLiteral("INSERT INTO events (instrument_id, "
                                                        "technician_id, status, started_at) SELECT "
                                                        "instrument_id, technician_id, status, "
                                                        "started_at FROM events WHERE id = ?"),
                                         {id});
                     },
                     &kind)
                     .isEmpty(),
                 false);
        QCOMPARE(kind, RecordsError::Conflict);
        QCOMPARE(second.History(QStringLiteral("TT-101")).size(), 1);
        // Once the first is done, the next one starts.
        first.CompleteCalibration(id, Data(0.1, clock_.now.addSecs(600)), QStringLiteral("Ana"));
        const qint64 next = second.BeginCalibration(
            QStringLiteral("TT-101"), QStringLiteral("Carla"), Standards, clock_.now.addSecs(900));
        QVERIFY(next > id);
    }

    void standardWithoutValidCertificateIsRefused_data() {
        Backends();
    }
    void standardWithoutValidCertificateIsRefused() {
        KV480_ADDRESS(address);
        RecordsStore store(address, clock_);
        Seed(store);
        RecordsError::Kind kind{};
        QCOMPARE(Thrown(
                     [&] {
                         store.BeginCalibration(
                             QStringLiteral("TT-101"), QStringLiteral("Ana"),
                             {QStringLiteral("CAL-OLD"), QStringLiteral("MM-01")}, clock_.now);
                     },
                     &kind),
                 QStringLiteral("O padrão CAL-OLD (Calibrador) não tem certificado válido em "
                                "13/12/2026 (o último, C-2025-09, vale até 30/06/2026). Registre o "
                                "certificado novo do padrão ou escolha outro."));
        QCOMPARE(kind, RecordsError::Refused);
        QVERIFY(store.History(QStringLiteral("TT-101")).isEmpty());
        // The same standard was fine on a day its certificate covered.
        store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"),
                               {QStringLiteral("CAL-OLD"), QStringLiteral("MM-01")}, At(2026, 3, 2),
                               Data(0.1, At(2026, 3, 2)));
        // The certificate used is the one valid that day, not the newest.
        const QList<TraceEntry> trace = store.EventsUsingStandard(
            QStringLiteral("CAL-01"), QDate(2024, 1, 1), QDate(2026, 12, 31));
        QVERIFY(trace.isEmpty());
        const qint64 id =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                                   At(2024, 6, 3), Data(0.1, At(2024, 6, 3)));
        const QList<TraceEntry> used = store.EventsUsingStandard(
            QStringLiteral("CAL-01"), QDate(2024, 1, 1), QDate(2026, 12, 31));
        QCOMPARE(used.size(), 1);
        QCOMPARE(used[0].eventId, id);
        QCOMPARE(used[0].standardCertificate, QStringLiteral("C-2024-01"));
        QVERIFY(store
                    .EventsUsingStandard(QStringLiteral("CAL-01"), QDate(2024, 6, 4),
                                         QDate(2026, 12, 31))
                    .isEmpty());
    }

    void reissueCancelsAndKeepsTheOriginalReadable_data() {
        Backends();
    }
    void reissueCancelsAndKeepsTheOriginalReadable() {
        KV480_ADDRESS(address);
        RecordsStore store(address, clock_);
        Seed(store);
        const qint64 id =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                                   At(2026, 12, 10), Data(0.1, At(2026, 12, 10)));
        const qint64 first = store.IssueCertificate(id, QStringLiteral("Ana"));
        QCOMPARE(first, qint64(1));
        const QJsonObject original = store.Certificate(first).content;
        QCOMPARE(original.value(QStringLiteral("customer")).toString(),
                 QStringLiteral("Usina Norte"));
        QCOMPARE(original.value(QStringLiteral("next_due")).toString(),
                 QStringLiteral("2027-12-10"));
        QCOMPARE(Thrown([&] { store.IssueCertificate(id, QStringLiteral("Ana")); }),
                 QStringLiteral("A calibração %1 já tem o certificado nº 1; para corrigi-lo, "
                                "reemita-o com o motivo.")
                     .arg(id));

        Instrument tt = store.FindInstrument(QStringLiteral("TT-101"));
        tt.owner = QStringLiteral("Usina Norte S.A.");
        store.SaveInstrument(tt, QStringLiteral("Ana"));
        QCOMPARE(Thrown([&] {
                     store.ReissueCertificate(first, QStringLiteral("  "), QStringLiteral("Ana"));
                 }),
                 QStringLiteral("Informe o motivo da reemissão do certificado nº 1."));
        const qint64 second = store.ReissueCertificate(
            first, QStringLiteral("Nome do cliente corrigido"), QStringLiteral("Ana"));
        QCOMPARE(second, qint64(2));

        const CertificateRecord old = store.Certificate(first);
        QCOMPARE(old.status, CertificateStatus::Cancelled);
        QCOMPARE(old.content, original);
        QCOMPARE(old.replacedBy, std::optional<qint64>(2));
        const CertificateRecord now = store.Certificate(second);
        QCOMPARE(now.status, CertificateStatus::Issued);
        QCOMPARE(now.replaces, std::optional<qint64>(1));
        QCOMPARE(now.reason, QStringLiteral("Nome do cliente corrigido"));
        QCOMPARE(now.content.value(QStringLiteral("customer")).toString(),
                 QStringLiteral("Usina Norte S.A."));
        QCOMPARE(now.content.value(QStringLiteral("replaces")).toInteger(), qint64(1));
        QCOMPARE(
            Thrown([&] {
                store.ReissueCertificate(first, QStringLiteral("de novo"), QStringLiteral("Ana"));
            }),
            QStringLiteral("O certificado nº 1 já foi cancelado; reemita o que o substituiu."));
        QCOMPARE(Thrown([&] { store.ApproveCertificate(first, QStringLiteral("Bruno")); }),
                 QStringLiteral("O certificado nº 1 foi cancelado e não pode ser aprovado."));
        QStringList actions;
        for (const AuditEntry& a :
             store.AuditTrail(QStringLiteral("certificado"), QStringLiteral("1")))
            actions << a.action + QLatin1Char('/') + a.who;
        QCOMPARE(actions,
                 (QStringList{QStringLiteral("emitido/Ana"), QStringLiteral("cancelado/Ana")}));
    }

    void approvalNeedsAnotherUserAllowedToApprove_data() {
        Backends();
    }
    void approvalNeedsAnotherUserAllowedToApprove() {
        KV480_ADDRESS(address);
        RecordsStore store(address, clock_);
        Seed(store);
        const qint64 id =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Diego"), Standards,
                                   At(2026, 12, 10), Data(0.1, At(2026, 12, 10)));
        const qint64 n = store.IssueCertificate(id, QStringLiteral("Diego"));
        QCOMPARE(Thrown([&] { store.ApproveCertificate(n, QStringLiteral("Ana")); }),
                 QStringLiteral("Ana não tem permissão para aprovar certificados."));
        QCOMPARE(Thrown([&] { store.ApproveCertificate(n, QStringLiteral("Diego")); }),
                 QStringLiteral("O certificado nº 1 deve ser aprovado por outro usuário, não por "
                                "quem fez a calibração."));
        QCOMPARE(Thrown([&] { store.ApproveCertificate(n, QStringLiteral("Zeca")); }),
                 QStringLiteral("O usuário \"Zeca\" não está cadastrado nos registros."));
        store.ApproveCertificate(n, QStringLiteral("Bruno"));
        const CertificateRecord c = store.Certificate(n);
        QCOMPARE(c.approvedBy, QStringLiteral("Bruno"));
        QCOMPARE(c.approvedAt, clock_.now);
        QCOMPARE(Thrown([&] { store.ApproveCertificate(n, QStringLiteral("Bruno")); }),
                 QStringLiteral("O certificado nº 1 já foi aprovado."));
    }

    void dueDateFollowsTheLastPassingCalibration_data() {
        Backends();
    }
    void dueDateFollowsTheLastPassingCalibration() {
        KV480_ADDRESS(address);
        RecordsStore store(address, clock_);
        Seed(store);
        for (const char* tag : {"TT-102", "TT-103"}) {
            Instrument i;
            i.tag = QString::fromLatin1(tag);
            i.serial = QStringLiteral("SN-") + i.tag;
            i.intervalMonths = i.tag == QLatin1String("TT-103") ? 1 : 12;
            store.SaveInstrument(i, QStringLiteral("Ana"));
        }
        store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                               At(2025, 2, 28), Data(0.1, At(2025, 2, 28)));
        // A failed calibration later does not move the due date.
        const qint64 failed =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                                   At(2025, 12, 1), Data(0.4, At(2025, 12, 1)));
        store.StoreCalibration(QStringLiteral("TT-103"), QStringLiteral("Ana"), Standards,
                               At(2026, 12, 1), Data(-0.25, At(2026, 12, 1)));
        store.BeginCalibration(QStringLiteral("TT-103"), QStringLiteral("Carla"), Standards,
                               clock_.now);

        const QList<DueEntry> due = store.Due(QDate(2026, 12, 13));
        QStringList rows;
        for (const DueEntry& d : due) {
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(d.tag, d.due ? d.due->toString(Qt::ISODate) : QStringLiteral("-"),
                             DueStatusText(d.status),
                             d.inProgress ? QStringLiteral("*") : QString());
        }
        QCOMPARE(rows, (QStringList{QStringLiteral("TT-102 - Sem calibração aprovada "),
                                    QStringLiteral("TT-101 2026-02-28 Vencido "),
                                    QStringLiteral("TT-103 2027-01-01 Vence no próximo mês *")}));

        const QList<CalibrationEvent> history = store.History(QStringLiteral("TT-101"));
        QCOMPARE(history.size(), 2);
        QCOMPARE(history[0].pass, std::optional<bool>(true));
        QCOMPARE(history[1].id, failed);
        QCOMPARE(history[1].pass, std::optional<bool>(false));
        QCOMPARE(history[1].asFound.size(), 5);
        QCOMPARE(history[1].largestFoundError, std::optional<double>(0.4));
        QCOMPARE(history[1].asFound[2].recorded.point.reference, 50.0);
        QCOMPARE(history[1].asFound[2].recorded.point.reading, 50.4);
        QCOMPARE(history[1].asFound[2].accepted, false);
        QCOMPARE(history[1].ambientC, std::optional<double>(23.0));
        // 0,1 °C (k = 2) on 100 °C, 0,002 mA (k = 2) on 16 mA, 0,1 °C of resolution and a
        // spread of 0,05 °C: 0,1196784 % of the span.
        QVERIFY(std::abs(history[1].asFound[0].expandedUncertainty - 0.1196783885) < 1e-9);
    }

    void guardBandRejectsWhatSimpleAcceptancePasses_data() {
        Backends();
    }
    void guardBandRejectsWhatSimpleAcceptancePasses() {
        KV480_ADDRESS(address);
        RecordsStore store(address, clock_);
        Seed(store);
        const qint64 simple =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                                   At(2026, 12, 1), Data(0.2, At(2026, 12, 1)));
        Instrument tt = store.FindInstrument(QStringLiteral("TT-101"));
        tt.procedure.rule = DecisionRule::GuardBand;
        store.SaveInstrument(tt, QStringLiteral("Ana"));
        const qint64 guarded =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                                   At(2026, 12, 2), Data(0.2, At(2026, 12, 2)));
        QCOMPARE(store.Event(simple).pass, std::optional<bool>(true));
        // 0,25 − 0,120 leaves 0,13 %: an error of 0,2 % is outside the band.
        QCOMPARE(store.Event(guarded).pass, std::optional<bool>(false));
        QCOMPARE(store.Event(guarded).procedure.rule, DecisionRule::GuardBand);
    }

    void badInputGetsAClearMessage_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("months");
        QTest::addColumn<QString>("message");
        for (const char* backend : {"sqlite", "postgresql"}) {
            const QString b = QString::fromLatin1(backend);
            QTest::addRow("%s: empty tag", backend)
                << b << QStringLiteral("  ") << QStringLiteral("SN-9") << 12
                << QStringLiteral("A etiqueta do instrumento não pode ficar vazia.");
            QTest::addRow("%s: empty serial", backend)
                << b << QStringLiteral("TT-200") << QString() << 12
                << QStringLiteral("O número de série do instrumento TT-200 não pode ficar vazio.");
            QTest::addRow("%s: duplicate serial", backend)
                << b << QStringLiteral("TT-200") << QStringLiteral("SN-1001") << 12
                << QStringLiteral(
                       "O número de série SN-1001 já está cadastrado, no instrumento "
                       "TT-101.");
            QTest::addRow("%s: duplicate tag", backend)
                << b << QStringLiteral("TT-101") << QStringLiteral("SN-9") << 12
                << QStringLiteral("Já existe um instrumento com a etiqueta TT-101.");
            QTest::addRow("%s: interval 0", backend)
                << b << QStringLiteral("TT-200") << QStringLiteral("SN-9") << 0
                << QStringLiteral(
                       "O intervalo de calibração do instrumento TT-200 deve ser de 1 "
                       "a 120 meses, não 0.");
        }
    }
    void badInputGetsAClearMessage() {
        KV480_ADDRESS(address);
        QFETCH(QString, tag);
        QFETCH(QString, serial);
        QFETCH(int, months);
        QFETCH(QString, message);
        RecordsStore store(address, clock_);
        Seed(store);
        Instrument i;
        i.tag = tag;
        i.serial = serial;
        i.intervalMonths = months;
        QCOMPARE(Thrown([&] { store.SaveInstrument(i, QStringLiteral("Ana")); }), message);
        QCOMPARE(i.id, qint64(0));
        QCOMPARE(store.Instruments().size(), 1);
        QCOMPARE(store.FindInstrument(QStringLiteral("TT-101")).serial, QStringLiteral("SN-1001"));
    }

    void newerSchemaIsRefused_data() {
        Backends();
    }
    void newerSchemaIsRefused() {
        KV480_ADDRESS(address);
        {
            RecordsStore store(address, clock_);
            Seed(store);
            store.Db().Run(QStringLiteral("INSERT INTO schema_version (version, applied_at) VALUES "
                                          "(?, 'depois')"),
                           {Database::KnownSchemaVersion() + 1});
        }
        RecordsError::Kind kind{};
        QCOMPARE(Thrown([&] { RecordsStore again(address, clock_); }, &kind),
                 QStringLiteral("%1 está no esquema %2, de uma versão mais nova do KV-480 Terminal "
                                "(esta versão conhece até o esquema %3). Atualize o programa para "
                                "usar estes registros; nada foi alterado.")
                     .arg(Capitalised(address.Description()))
                     .arg(Database::KnownSchemaVersion() + 1)
                     .arg(Database::KnownSchemaVersion()));
        QCOMPARE(kind, RecordsError::NewerSchema);
    }

    void rolledBackWorkLeavesNothing_data() {
        Backends();
    }
    void rolledBackWorkLeavesNothing() {
        KV480_ADDRESS(address);
        RecordsStore store(address, clock_);
        Seed(store);
        QVERIFY_THROWS_EXCEPTION(Undo, store.Db().Write([&] {
            const qint64 id =
                store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                                       At(2026, 12, 10), Data(0.1, At(2026, 12, 10)));
            store.IssueCertificate(id, QStringLiteral("Ana"));
            throw Undo{};
        }));
        QVERIFY(store.History(QStringLiteral("TT-101")).isEmpty());
        QCOMPARE(store.AuditTrail(QStringLiteral("certificado"), QStringLiteral("1")).size(), 0);
        const qint64 id =
            store.StoreCalibration(QStringLiteral("TT-101"), QStringLiteral("Ana"), Standards,
                                   At(2026, 12, 10), Data(0.1, At(2026, 12, 10)));
        QCOMPARE(store.IssueCertificate(id, QStringLiteral("Ana")), qint64(1));
        // Foreign keys hold on every connection.
        RecordsError::Kind kind{};
        Thrown(
            [&] {
                store.Db().Run(
                    QStringLiteral("INSERT INTO event_standards (event_id, standard_id, "
                                   "certificate_id) VALUES (999, 999, 999)"));
            },
            &kind);
        QCOMPARE(kind, RecordsError::Conflict);
    }

    void serverThatDoesNotAnswerIsTold() {
        const int port = test::PostgresCluster::FreePort();
        const StoreAddress address =
            ParseStoreAddress(QStringLiteral("postgresql://tecnico@127.0.0.1:%1/kv480").arg(port));
        RecordsError::Kind kind{};
        const QString message = Thrown([&] { RecordsStore store(address, clock_); }, &kind);
        QCOMPARE(kind, RecordsError::Unreachable);
        QVERIFY2(message.startsWith(QStringLiteral("Sem conexão com o servidor de registros "
                                                   "127.0.0.1:%1 (banco kv480): o servidor não "
                                                   "respondeu ou recusou a conexão. Verifique o "
                                                   "servidor, a porta, o banco, o usuário e a "
                                                   "senha. (")
                                        .arg(port)),
                 qPrintable(message));
    }

    void readOnlySqliteFileIsReadButNotWritten() {
        test::SmallDisk disk(1024);
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const StoreAddress address =
            ParseStoreAddress(disk.FilePath(QStringLiteral("registros.sqlite")));
        {
            RecordsStore store(address, clock_);
            Seed(store);
        }
        QVERIFY(::mount("tmpfs", QFile::encodeName(disk.Path()).constData(), "tmpfs",
                        MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        RecordsStore store(address, clock_);
        QCOMPARE(store.Due(QDate(2026, 12, 13)).size(), 1);
        QCOMPARE(store.FindInstrument(QStringLiteral("TT-101")).serial, QStringLiteral("SN-1001"));
        RecordsError::Kind kind{};
        QCOMPARE(
            Thrown([&] { store.AddUser(QStringLiteral("Elisa"), false, QStringLiteral("Ana")); },
                   &kind),
            QStringLiteral("O arquivo de registros %1 está somente leitura: os registros podem "
                           "ser consultados, mas nada pode ser gravado.")
                .arg(address.path));
        QCOMPARE(kind, RecordsError::ReadOnly);
    }

    void fullDiskRefusesTheWriteAndKeepsTheRecords() {
        test::SmallDisk disk(1024);
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const StoreAddress address =
            ParseStoreAddress(disk.FilePath(QStringLiteral("registros.sqlite")));
        RecordsStore store(address, clock_);
        Seed(store);
        disk.Fill();
        RecordsError::Kind kind{};
        const QString message = Thrown(
            [&] {
                store.Db().Write([&] {
                    for (int i = 0; i < 200; ++i) {
                        Instrument instrument;
                        instrument.tag = QStringLiteral("TT-F%1").arg(i);
                        instrument.serial = QStringLiteral("SN-F%1").arg(i);
                        instrument.description = QString(400, QLatin1Char('x'));
                        store.SaveInstrument(instrument, QStringLiteral("Ana"));
                    }
                });
            },
            &kind);
        QCOMPARE(message, QStringLiteral("Não há espaço para gravar o arquivo de registros %1: o "
                                         "disco está cheio. Nada foi gravado; libere espaço e "
                                         "tente de novo.")
                              .arg(address.path));
        QCOMPARE(kind, RecordsError::Full);
        QFile::remove(disk.FilePath(QStringLiteral("enchimento")));
        QCOMPARE(store.Instruments().size(), 1);
        Instrument later;
        later.tag = QStringLiteral("TT-102");
        later.serial = QStringLiteral("SN-1002");
        store.SaveInstrument(later, QStringLiteral("Ana"));
        QCOMPARE(RecordsStore(address, clock_).Instruments().size(), 2);
    }

    void addressesAreRead_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("described");
        QTest::addRow("path") << "/srv/lab/registros.sqlite"
                              << "o arquivo de registros /srv/lab/registros.sqlite";
        QTest::addRow("sqlite:") << "sqlite:/srv/r.sqlite"
                                 << "o arquivo de registros /srv/r.sqlite";
        QTest::addRow("sqlite://") << "sqlite:///srv/r.sqlite"
                                   << "o arquivo de registros /srv/r.sqlite";
        QTest::addRow("postgresql") << "postgresql://ana:segredo@lab.local:5433/metrologia"
                                    << "o servidor de registros lab.local:5433 (banco metrologia)";
        QTest::addRow("default port")
            << "postgres://ana@lab.local/metrologia"
            << "o servidor de registros lab.local:5432 (banco metrologia)";
        QTest::addRow("no database")
            << "postgresql://ana@lab.local"
            << "Endereço de registros inválido \"postgresql://ana@lab.local\": "
               "falta o nome do banco depois do servidor.";
        QTest::addRow("other scheme") << "mysql://x/y"
                                      << "Endereço de registros inválido \"mysql://x/y\": use "
                                         "postgresql://, sqlite: ou o caminho de um arquivo.";
        QTest::addRow("empty") << " "
                               << "Endereço de registros inválido \" \": está vazio.";
    }
    void addressesAreRead() {
        QFETCH(QString, text);
        QFETCH(QString, described);
        QString got;
        try {
            const StoreAddress a = ParseStoreAddress(text);
            got = a.Description();
            QVERIFY(!a.Url().contains(QStringLiteral("segredo")));
        } catch (const RecordsError& e) {
            got = e.Message();
        }
        QCOMPARE(got, described);
    }

private:
    static QString Capitalised(QString text) {
        text[0] = text[0].toUpper();
        return text;
    }
};

QTEST_GUILESS_MAIN(RecordsStoreTest)
#include "RecordsStoreTest.moc"
