/*
 * Drives BatchPoint, which records one calibration point for a batch of units against a reference,
 * using simulated instruments on a 500 ms clock. Each tick feeds operator actions, then the
 * reference reading, then each unit's unplug event and reading, and then calls Update, which
 * returns the units recorded at that time. At the end each unit is described by its state, its
 * reason when marked and its recorded window, and the list is compared with the expected text.
 * Further tests check the readings kept in one record, which changes Retry and Drop allow, and how
 * reasons write decimals.
 */
#include <QTest>

#include "calibration/BatchPoint.h"

using namespace kv480;

namespace {

/// How an instrument reads in a case: it swings ±0.25 °C around `value` until `settleMs`
/// (for ever when -1), then holds `value`; it says nothing from `silentFromMs` until
/// `backFromMs`; its port goes at `unplugMs`.
struct Instrument {
    qint64 settleMs = 0;
    double value = 100.0;
    qint64 silentFromMs = -1;
    qint64 backFromMs = -1;
    qint64 unplugMs = -1;

    // An unplugged port wins over silence. Silence covers times from silentFromMs up to but not
    // including backFromMs, or for ever when backFromMs is -1.
    std::optional<double> At(qint64 t) const {
        if (unplugMs >= 0 && t >= unplugMs)
            return std::nullopt;
        if (silentFromMs >= 0 && t >= silentFromMs && (backFromMs < 0 || t < backFromMs))
            return std::nullopt;
        if (settleMs < 0 || t < settleMs)
            return value + ((t / ReadingMs) % 2 == 0 ? 0.25 : -0.25);
        return value;
    }
    static constexpr qint64 ReadingMs = 500;
};

/// The operator's hand: retry or drop a unit at a time.
struct Action {
    qint64 atMs = 0;
    QString what;  // "retry" or "drop"
    int unit = 0;
};

}  // namespace

Q_DECLARE_METATYPE(Instrument)
Q_DECLARE_METATYPE(QList<Action>)

namespace {

constexpr QChar Comma = QLatin1Char(',');

BatchRules Rules() {
    BatchRules r;
    // Windows of 10 s, a 60 s settling limit and 5 s of silence; the expected times in the cases
    // follow from these.
    r.windowMs = 10'000;
    r.settleLimitMs = 60'000;
    r.silenceMs = 5'000;
    return r;
}

/// A unit as the operator would be told about it, the recorded window included.
QString Describe(const BatchPoint& point, int unit) {
    QString text;
    switch (point.State(unit)) {
        case BatchUnitState::Waiting:
            text = QStringLiteral("aguardando");
            break;
        case BatchUnitState::Recorded:
            text = QStringLiteral("registrada");
            break;
        case BatchUnitState::Marked:
            text = QStringLiteral("marcada: ") + point.Reason(unit);
            break;
        case BatchUnitState::Dropped:
            text = QStringLiteral("retirada");
            break;
    }
    // The record is added whatever the state, so a unit dropped after being recorded still shows
    // its window.
    if (const auto& r = point.Record(unit)) {
        text += QStringLiteral(" | %1 a %2 ms, média %3, %4 leituras | referência %5")
                    .arg(r->unit.fromMs)
                    .arg(r->unit.toMs)
                    .arg(QString::number(r->unit.mean, 'f', 3))
                    .arg(r->unit.count)
                    .arg(QString::number(r->reference.mean, 'f', 3));
    }
    return text;
}

}  // namespace

class BatchPointTest : public QObject {
    Q_OBJECT

private slots:
    void aPointIsRecordedForEveryUnitFromOneWindow_data() {
        QTest::addColumn<Instrument>("reference");
        QTest::addColumn<QList<Instrument>>("units");
        QTest::addColumn<QList<Action>>("actions");
        QTest::addColumn<QStringList>("expected");

        // The reference settles at 2 s on 100.0, before every unit.
        const Instrument reference{2'000, 100.0};
        // Four units each with its own error, settling at 5, 12, 30 and 8 s.
        const QList<Instrument> four{
            {5'000, 100.10}, {12'000, 99.85}, {30'000, 100.40}, {8'000, 100.0}};

        // All four share the window from 30 s, when the slowest unit settles, to 40 s. A 10 s
        // window at 500 ms steps holds 10000/500 + 1 = 21 readings, both ends included.
        QTest::newRow("the slowest unit decides")
            << reference << four << QList<Action>{}
            << QStringList{
                   "registrada | 30000 a 40000 ms, média 100.100, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 99.850, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 100.400, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 100.000, 21 leituras | referência "
                   "100.000"};

        QList<Instrument> restless = four;
        restless[2].settleMs = -1;
        // Unit 2 keeps swinging by 0.5 and is marked at the 60 s limit, after which the other
        // three are recorded from one shared window.
        QTest::newRow("a unit that never settles is marked at its limit and the others go on")
            << reference << restless << QList<Action>{}
            << QStringList{
                   "registrada | 50500 a 60500 ms, média 100.100, 21 leituras | referência 100.000",
                   "registrada | 50500 a 60500 ms, média 99.850, 21 leituras | referência 100.000",
                   "marcada: Não estabilizou em 60 s: variação de 0,5 °C nos últimos 10 s.",
                   "registrada | 50500 a 60500 ms, média 100.000, 21 leituras | referência "
                   "100.000"};

        QList<Instrument> quiet = four;
        quiet[1].silentFromMs = 12'000;  // the last reading at 11.5 s, inside a window
        QTest::newRow("a unit that goes silent mid-window is marked and the others go on")
            << reference << quiet << QList<Action>{}
            << QStringList{
                   "registrada | 30000 a 40000 ms, média 100.100, 21 leituras | referência 100.000",
                   "marcada: Sem resposta: nenhuma leitura em 5 s.",
                   "registrada | 30000 a 40000 ms, média 100.400, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 100.000, 21 leituras | referência "
                   "100.000"};

        QList<Instrument> pulled = four;
        pulled[2].unplugMs = 7'000;
        // With unit 2 out, the slowest remaining unit settles at 12 s, so the window runs from 12
        // to 22 s.
        QTest::newRow("an unplugged unit is marked at once; the others wait only for themselves")
            << reference << pulled << QList<Action>{}
            << QStringList{
                   "registrada | 12000 a 22000 ms, média 100.100, 21 leituras | referência 100.000",
                   "registrada | 12000 a 22000 ms, média 99.850, 21 leituras | referência 100.000",
                   "marcada: Desconectada: a porta foi perdida.",
                   "registrada | 12000 a 22000 ms, média 100.000, 21 leituras | referência "
                   "100.000"};

        QList<Instrument> back = quiet;
        // Unit 1 answers again from 45 s and is retried at that tick. Its window starts at the
        // retry, while the other units keep their window from 30 to 40 s.
        back[1].backFromMs = 45'000;
        QTest::newRow(
            "a retried unit is recorded from its own later window; the others keep theirs")
            << reference << back << QList<Action>{{45'000, "retry", 1}}
            << QStringList{
                   "registrada | 30000 a 40000 ms, média 100.100, 21 leituras | referência 100.000",
                   "registrada | 45000 a 55000 ms, média 99.850, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 100.400, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 100.000, 21 leituras | referência "
                   "100.000"};

        // Dropping the restless unit at 30 s lets the others be recorded at once, from the 10 s
        // ending at the drop.
        QTest::newRow("a unit dropped before its limit lets the others be recorded at once")
            << reference << restless << QList<Action>{{30'000, "drop", 2}}
            << QStringList{
                   "registrada | 20000 a 30000 ms, média 100.100, 21 leituras | referência 100.000",
                   "registrada | 20000 a 30000 ms, média 99.850, 21 leituras | referência 100.000",
                   "retirada",
                   "registrada | 20000 a 30000 ms, média 100.000, 21 leituras | referência "
                   "100.000"};

        QTest::newRow("a unit dropped after its point keeps its value")
            << reference << four << QList<Action>{{50'000, "drop", 0}}
            << QStringList{
                   "retirada | 30000 a 40000 ms, média 100.100, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 99.850, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 100.400, 21 leituras | referência 100.000",
                   "registrada | 30000 a 40000 ms, média 100.000, 21 leituras | referência "
                   "100.000"};

        // The reference settles only at 70 s, after the 60 s limit, yet no unit is marked: the
        // units wait for it and share the window from 70 to 80 s.
        QTest::newRow("a slow reference holds every unit and marks none")
            << Instrument{70'000, 150.0} << four << QList<Action>{}
            << QStringList{
                   "registrada | 70000 a 80000 ms, média 100.100, 21 leituras | referência 150.000",
                   "registrada | 70000 a 80000 ms, média 99.850, 21 leituras | referência 150.000",
                   "registrada | 70000 a 80000 ms, média 100.400, 21 leituras | referência 150.000",
                   "registrada | 70000 a 80000 ms, média 100.000, 21 leituras | referência "
                   "150.000"};
    }

    void aPointIsRecordedForEveryUnitFromOneWindow() {
        QFETCH(Instrument, reference);
        QFETCH(QList<Instrument>, units);
        QFETCH(QList<Action>, actions);
        QFETCH(QStringList, expected);

        // One 0.1 is passed per unit, sized to the number of units, and Comma is the decimal
        // separator the reasons are written with.
        BatchPoint point(Rules(), 0.1, QList<double>(units.size(), 0.1), 0, Comma);
        // -1 means not yet recorded; the tick of recording is stored so that a second recording
        // can be caught.
        QList<qint64> recordedAt(units.size(), -1);
        // The clock runs to 120 s, past every case's last event, so each point must be finished by
        // then.
        for (qint64 t = 0; t <= 120'000; t += Instrument::ReadingMs) {
            // Actions come first in a tick, so a retry at 45 s is in place before that tick's
            // readings arrive.
            for (const Action& a : actions) {
                if (a.atMs == t)
                    QVERIFY(a.what == "retry" ? point.Retry(a.unit, t) : point.Drop(a.unit));
            }
            if (const auto v = reference.At(t))
                point.AddReference(t, *v);
            for (int i = 0; i < units.size(); ++i) {
                // The unplug is reported at its exact tick, before the unit's readings stop.
                if (units[i].unplugMs == t)
                    point.Unplugged(i);
                if (const auto v = units[i].At(t))
                    point.AddReading(i, t, *v);
            }
            for (int i : point.Update(t)) {
                QCOMPARE(recordedAt[i], -1);  // a value once recorded is never taken again
                recordedAt[i] = t;
            }
        }
        QStringList got;
        for (int i = 0; i < units.size(); ++i)
            got << Describe(point, i);
        QCOMPARE(got, expected);
        // After every case each unit is recorded, marked or dropped, and Done must then hold.
        QVERIFY(point.Done());
    }

    void aRecordKeepsEveryReadingOfItsWindowAsTaken() {
        BatchPoint point(Rules(), 0.1, {0.1, 0.1}, 0, Comma);
        // Unit 1 ripples inside its limit, so its mean and spread are its own readings'.
        for (qint64 t = 0; t <= 10'000; t += 500) {
            point.AddReference(t, 200.0);
            point.AddReading(0, t, 199.5);
            point.AddReading(1, t, 201.0 + (t % 1000 == 0 ? 0.04 : 0.0));
            QCOMPARE(point.Update(t), t < 10'000 ? QList<int>() : QList<int>({0, 1}));
        }
        const BatchUnitRecord one = *point.Record(1);
        QCOMPARE(one.unit.count, 21);
        QCOMPARE(one.unit.readings.size(), 21);
        // Readings are kept in order with their own times and values, so the first and last carry
        // the ripple.
        QCOMPARE(one.unit.readings.first(), (TimedReading{0, 201.0 + 0.04}));
        QCOMPARE(one.unit.readings[1], (TimedReading{500, 201.0}));
        QCOMPARE(one.unit.readings.last(), (TimedReading{10'000, 201.0 + 0.04}));
        QCOMPARE(QString::number(one.unit.spread, 'f', 6), QStringLiteral("0.040000"));
        // Eleven of the 21 readings, one at each whole second from 0 to 10 s, carry +0.04. The
        // mean is 201 + 0.04 × 11 / 21 = 201.020952, and the spread, highest minus lowest, is
        // 0.04.
        QCOMPARE(QString::number(one.unit.mean, 'f', 6), QStringLiteral("201.020952"));
        // Both units share the reference's window.
        QCOMPARE(point.Record(0)->reference.readings, one.reference.readings);
        QCOMPARE(one.reference.readings.size(), 21);
        // Unit 0 reads a constant 199.5, so its mean is exact.
        QCOMPARE(point.Record(0)->unit.mean, 199.5);
    }

    void onlyAMarkedUnitCanBeRetriedAndADroppedOneStaysOut() {
        BatchPoint point(Rules(), 0.1, {0.1, 0.1}, 0, Comma);
        QVERIFY(!point.Retry(0, 0));  // waiting, not marked
        point.Unplugged(0);
        // Unplugged marks a waiting unit with the disconnection reason.
        QCOMPARE(point.Reason(0), QStringLiteral("Desconectada: a porta foi perdida."));
        QVERIFY(point.Drop(0));
        // A second drop is refused, and so is a retry of a dropped unit.
        QVERIFY(!point.Drop(0));
        QVERIFY(!point.Retry(0, 1'000));
        QCOMPARE(point.State(0), BatchUnitState::Dropped);
        // Dropping clears the reason.
        QCOMPARE(point.Reason(0), QString());
        // Readings of a unit out of the point change nothing.
        for (qint64 t = 0; t <= 10'000; t += 500) {
            point.AddReference(t, 100.0);
            point.AddReading(0, t, 100.0);
            point.AddReading(1, t, 100.0);
            point.Update(t);
        }
        // Unit 0 gets no record though its readings are steady, while unit 1 beside it is
        // recorded.
        QVERIFY(!point.Record(0));
        QVERIFY(point.Record(1));
    }

    void reasonsSpeakTheOperatorsDecimals_data() {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("notSettled");
        QTest::addColumn<QString>("silent");
        QTest::newRow("comma")
            << QChar(',') << "Não estabilizou em 90,5 s: variação de 1,25 °C nos últimos 7,5 s."
            << "Sem resposta: nenhuma leitura em 2,5 s.";
        QTest::newRow("point")
            << QChar('.') << "Não estabilizou em 90.5 s: variação de 1.25 °C nos últimos 7.5 s."
            << "Sem resposta: nenhuma leitura em 2.5 s.";
    }
    void reasonsSpeakTheOperatorsDecimals() {
        QFETCH(QChar, separator);
        QFETCH(QString, notSettled);
        QFETCH(QString, silent);
        // Times in milliseconds are written in seconds: 90500 ms is 90,5 s with a comma and 90.5 s
        // with a point. The variation 1.25 uses the same separator.
        QCOMPARE(BatchPoint::NotSettledReason(90'500, 1.25, 7'500, separator), notSettled);
        QCOMPARE(BatchPoint::SilentReason(2'500, separator), silent);
    }
};

QTEST_GUILESS_MAIN(BatchPointTest)
#include "BatchPointTest.moc"
