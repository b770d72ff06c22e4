// The calibration records at a lab's size (10,000 instruments, 100,000 calibrations; fewer in
// the short mode): the due list, one instrument's history and a certificate's issue, on an
// SQLite file and on a local PostgreSQL server, each beside a bare SELECT of the same rows.
#include <QJsonDocument>
#include <QSqlRecord>
#include <map>

#include "records/RecordsStore.h"
#include "sampling/TerminalState.h"
#include "support/BenchSupport.h"
#include "support/PostgresCluster.h"

using namespace kv480;
using namespace kv480::bench;
using namespace kv480::records;

namespace {

// Returns one fixed instant, so the due list and every issued stamp come out the same in each run
// and on both databases.
class BenchClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime(QDate(2026, 12, 13), QTime(9, 0)); }
};

// Scales the lab with the sample count, but never below 100 instruments. At full capacity this
// gives 10,000 instruments; at a tenth of capacity it gives 1,000.
int Instruments() {
    return std::max(100, int(10000.0 * Samples() / SampleCapacity));
}

// A recursive CTE that yields rows i = 1 to %1. Prefixed to an INSERT … SELECT, it fills a whole
// table in one statement instead of one statement a row.
const QString Generate =
    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");

// The records as ten years of a lab leave them: every instrument calibrated once a year, one
// in seven of those failed, five as-found points each. Filled in bulk, the way a migration
// from spreadsheets would.
void Fill(RecordsStore& store) {
    const int n = Instruments();
    store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
    // This standard and its certificate must be the first rows of a fresh store. Every generated
    // event is linked to standard id 1 and certificate id 1 below.
    Standard s{0, QStringLiteral("CAL-01"), StandardKind::Calibrator, QString(), 0, {}};
    store.SaveStandard(s, QStringLiteral("Ana"));
    store.AddStandardCertificate(QStringLiteral("CAL-01"),
                                 {0, QStringLiteral("C-1"), QStringLiteral("Lab Alfa"),
                                  QDate(2015, 1, 1), QDate(2030, 1, 1), 0.1, 2.0},
                                 QStringLiteral("Ana"));
    // The procedure is serialised once as compact JSON text and bound into every instrument row
    // and every event row.
    const QString procedure =
        QString::fromUtf8(QJsonDocument(Procedure().ToJson()).toJson(QJsonDocument::Compact));
    Database& db = store.Db();
    db.Write([&] {
        db.Run(Generate.arg(n) +
                   QStringLiteral("INSERT INTO instruments (tag, serial, description, "
                                  "interval_months, procedure, changed_by, changed_at) SELECT "
                                  "'TT-' || i, 'SN-' || i, 'Transmissor ' || i, 12, ?, 'Ana', "
                                  "'2016-01-01T00:00:00.000Z' FROM n"),
               {procedure});
        // Each pass adds one event per instrument, so the loop leaves ten times Instruments()
        // events. The month is the year's remainder by 12 plus one, zero-padded to two digits. A
        // row fails when (id + year) % 7 is 0, so each instrument fails once in any seven
        // consecutive years.
        for (int year = 2016; year < 2026; ++year) {
            const QString day =
                QStringLiteral("%1-%2-15").arg(year).arg(year % 12 + 1, 2, 10, QLatin1Char('0'));
            db.Run(QStringLiteral("INSERT INTO events (instrument_id, technician_id, status, "
                                  "started_at, finished_at, performed_on, result, procedure, "
                                  "configuration, trim_record, largest_found_error) SELECT id, 1, "
                                  "'concluida', ?, ?, ?, CASE WHEN (id + ?) % 7 = 0 THEN "
                                  "'reprovado' ELSE 'aprovado' END, ?, '{}', '{}', 0.1 FROM "
                                  "instruments"),
                   {day + QStringLiteral("T09:00:00.000Z"), day + QStringLiteral("T10:00:00.000Z"),
                    day, year, procedure});
        }
        // Every event gets the one standard under its one certificate.
        db.Run(
            QStringLiteral("INSERT INTO event_standards (event_id, standard_id, "
                           "certificate_id) SELECT id, 1, 1 FROM events"));
        // Five as-found points per event. Percent runs 0, 25, 50, 75, 100, and expected runs 4, 8,
        // 12, 16, 20. Measured equals expected.
        db.Run(Generate.arg(5) +
               QStringLiteral("INSERT INTO event_points (event_id, phase, point_index, percent, "
                              "reference, reading, measured, expected, input_error_pct, "
                              "output_error_pct, spread, expanded_uncertainty, accepted) SELECT "
                              "e.id, 'como_encontrado', n.i - 1, (n.i - 1) * 25, (n.i - 1) * "
                              "25, (n.i - 1) * 25 + 0.1, 4 + (n.i - 1) * 4, 4 + (n.i - 1) * 4, "
                              "0.1, 0, 0.05, 0.12, 1 FROM events e, n"));
    });
    // Refreshes PostgreSQL's planner statistics after the bulk load, so the measured queries are
    // planned against the filled tables.
    if (db.Kind() == Dialect::Postgres)
        db.Run(QStringLiteral("ANALYZE"));
}

// Members are destroyed in reverse order, so the store goes before the clock and the cluster.
struct Lab {
    std::unique_ptr<test::PostgresCluster> cluster;  // stopped after the store closes
    BenchClock clock;
    std::unique_ptr<RecordsStore> store;
    // Each Issue iteration takes the next id, so no event is issued twice. Ids from 1 upward are
    // the events Fill created.
    qint64 nextEvent = 1;
    // The reason the server could not be started; every benchmark of that dialect reports it.
    QString skipped;
};

// Builds one Lab per dialect on first use and returns the same Lab afterwards. Filling therefore
// happens once, before any timed loop. A Lab whose server would not start has no store.
Lab& Records(Dialect dialect) {
    static std::map<Dialect, Lab*> labs;
    Lab*& lab = labs[dialect];
    if (lab)
        return *lab;
    // Kept for the run: the store closes, then the server stops, before the application goes.
    lab = &KeepForRun(std::make_unique<Lab>());
    // SQLite uses a file in the temporary folder; PostgreSQL replaces this with the address of a
    // new database.
    QString url = TempPath("registros.sqlite");
    if (dialect == Dialect::Postgres) {
        lab->cluster = std::make_unique<test::PostgresCluster>();
        if (!lab->cluster->Running()) {
            lab->skipped = QString::fromUtf8(lab->cluster->Why());
            return *lab;
        }
        url = lab->cluster->NewDatabase();
    }
    lab->store = std::make_unique<RecordsStore>(ParseStoreAddress(url), lab->clock);
    Fill(*lab->store);
    return *lab;
}

template <class Work>
void Measure(benchmark::State& st, Dialect dialect, Work&& work) {
    Lab& lab = Records(dialect);
    // Without a store, the benchmark is skipped with the recorded reason instead of running.
    if (!lab.store) {
        st.SkipWithError(lab.skipped.toUtf8().constData());
        return;
    }
    for (auto _ : st)
        work(lab);
}

// Reads every column of every row, as the store's own code does.
qint64 Drain(QSqlQuery query) {
    // Counts the non-null cells. This makes every value get fetched and gives the baseline a
    // result that cannot be optimised away.
    qint64 cells = 0;
    while (query.next()) {
        for (int c = 0; c < query.record().count(); ++c)
            cells += query.value(c).isNull() ? 0 : 1;
    }
    return cells;
}

// Registers the six benchmarks under the names "Records/<what>/<dialect>". Each registered lambda
// copies dialect and fn, because it runs after RegisterFor has returned.
void RegisterFor(Dialect dialect, const char* name) {
    auto reg = [&](const char* what, auto fn) {
        Register(
            qPrintable(
                QStringLiteral("Records/%1/%2").arg(QLatin1String(what), QLatin1String(name))),
            [dialect, fn](benchmark::State& st) { Measure(st, dialect, fn); },
            benchmark::kMillisecond);
    };
    // The middle instrument's tag, for example "TT-5000" of 10,000. It always exists, since tags
    // run from 1 to n.
    const QString middle = QStringLiteral("TT-%1").arg(Instruments() / 2);
    reg("Due", [](Lab& lab) { benchmark::DoNotOptimize(lab.store->Due(QDate(2026, 12, 13))); });
    reg("DueSelect", [](Lab& lab) {
        benchmark::DoNotOptimize(lab.store->Db().Read([&] {
            return Drain(lab.store->Db().Run(QStringLiteral(
                "SELECT tag, serial, description, location, owner, interval_months FROM "
                "instruments")));
        }));
    });
    reg("History", [middle](Lab& lab) { benchmark::DoNotOptimize(lab.store->History(middle)); });
    // Baseline for History: the events and the points of one tag, read as two bare selects.
    reg("HistorySelect", [middle](Lab& lab) {
        Database& db = lab.store->Db();
        benchmark::DoNotOptimize(db.Read([&] {
            return Drain(db.Run(QStringLiteral("SELECT e.* FROM events e JOIN instruments i ON "
                                               "i.id = e.instrument_id WHERE i.tag = ?"),
                                {middle})) +
                   Drain(db.Run(QStringLiteral("SELECT p.* FROM event_points p JOIN events e ON "
                                               "e.id = p.event_id JOIN instruments i ON i.id = "
                                               "e.instrument_id WHERE i.tag = ?"),
                                {middle}));
        }));
    });
    reg("Issue", [](Lab& lab) {
        benchmark::DoNotOptimize(
            lab.store->IssueCertificate(lab.nextEvent++, QStringLiteral("Ana")));
    });
    // Baseline for Issue: sets the certificate series to its own value and returns it. This is one
    // write round trip that consumes no number.
    reg("IssueSelect", [](Lab& lab) {
        Database& db = lab.store->Db();
        benchmark::DoNotOptimize(db.Write([&] {
            return db.Value(
                QStringLiteral("UPDATE number_series SET last = last WHERE name = "
                               "'certificado' RETURNING last"));
        }));
    });
}

}  // namespace

// Registers both dialects; the PostgreSQL benchmarks skip themselves when no server could start.
int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        RegisterFor(Dialect::Sqlite, "SQLite");
        RegisterFor(Dialect::Postgres, "PostgreSQL");
    });
}
