/*
 * Checks TerminalState and its SampleStore. Appending a sample updates the count, the extremes
 * with their stamps and the running average, and stores temperature, output count and stamp in
 * preallocated slots. ResetSampleStore clears the statistics but leaves those slots as they were.
 * The tests also cover refusal once the store is full, conversions from output counts to signal
 * and level, the warning counter for unanswered reads, and how stamp bytes are kept. Append must
 * set SensorMilli before calling AppendSample, because AppendSample takes only the time and reads
 * the temperature from the state.
 */
#include <QTest>
#include <cmath>

#include "sampling/Error.h"
#include "sampling/TerminalState.h"
#include "sampling/TimedSampling.h"

using namespace kv480;

namespace {

// A fixed local time, so every stamp a test expects can be written out: hours, minutes and seconds
// first, then day, month and year.
const QDateTime T0(QDate(2024, 3, 5), QTime(14, 25, 1));

// The state as the main window leaves it after start-up.
TerminalState StartedState(quint32 capacity = 16) {
    // These starting extremes are ordinary numbers, not infinities. A sample only counts as a new
    // minimum if it is below 500, or as a new maximum if it is above −10.
    TerminalState s(capacity);
    s.MinTemperature = 500.0;
    s.MaxTemperature = -10.0;
    return s;
}

quint32 Append(TerminalState& s, double celsius, const QDateTime& when) {
    // Degrees become rounded milli-degrees, for example 23.5 → 23500. The return value is the slot
    // the sample went into, which is 0 for the first one.
    s.SensorMilli = qint32(std::lround(celsius * 1000));
    return s.AppendSample(when);
}

}  // namespace

class TerminalStateTest : public QObject {
    Q_OBJECT
private slots:
    // A state built directly, not through StartedState, has both extremes at zero. Its capacity is
    // allocated up front, so even the last slot, index 3, reads as 0 with an empty stamp.
    void startValuesAreZeroAndEmpty() {
        TerminalState s(4);
        QCOMPARE(s.SampleCount, 0u);
        QCOMPARE(s.MinTemperature, 0.0);
        QCOMPARE(s.MaxTemperature, 0.0);
        QVERIFY(s.MinStamp.isEmpty());
        QVERIFY(!s.SamplesUnsaved);
        QVERIFY(!s.Connected);
        QVERIFY(!s.SamplingActive);
        QCOMPARE(s.Store.Capacity(), 4u);
        QCOMPARE(s.Store.SampleTemperatures()[3], 0.0);
        QVERIFY(s.Store.SampleStamp(3).isEmpty());
    }

    // With a single sample, minimum, maximum and average all equal it. The output count is stored
    // beside it as a double.
    void firstSampleSetsEveryStatisticAndItsStamp() {
        TerminalState s = StartedState();
        s.OutputCount = 2048;
        const quint32 i = Append(s, 23.5, T0);
        QCOMPARE(i, 0u);
        QCOMPARE(s.SampleCount, 1u);
        QCOMPARE(s.MinTemperature, 23.5);
        QCOMPARE(s.MaxTemperature, 23.5);
        QCOMPARE(s.AverageTemperature, 23.5);
        QCOMPARE(s.MinStamp, QStringLiteral("14:25:01 05/03/2024"));
        QCOMPARE(s.MaxStamp, s.MinStamp);
        QCOMPARE(s.Store.SampleStamp(0), s.MinStamp);
        QCOMPARE(s.Store.SampleOutputs()[0], 2048.0);
        QCOMPARE(s.Store.SampleDate(0), QStringLiteral("05/03/2024"));
        QCOMPARE(s.Store.SampleTime(0), QStringLiteral("14:25:01"));
    }

    // 612 is above the starting maximum of −10 but not below the starting minimum of 500. So only
    // the maximum moves, and the minimum stamp stays empty.
    void startValuesAreOrdinaryNumbersNotInfinities() {
        TerminalState s = StartedState();
        Append(s, 612.0, T0);
        QCOMPARE(s.MaxTemperature, 612.0);
        QCOMPARE(s.MinTemperature, 500.0);
        QVERIFY(s.MinStamp.isEmpty());

        // Reset starts the extremes at 1500 and 0. −5 then lowers the minimum, but it is not above
        // 0, so the old maximum stamp survives.
        s.ResetSampleStore();
        QCOMPARE(s.MinTemperature, 1500.0);
        QCOMPARE(s.MaxTemperature, 0.0);
        const QString oldMax = s.MaxStamp;
        Append(s, -5.0, T0.addSecs(1));
        QCOMPARE(s.MinTemperature, -5.0);
        QCOMPARE(s.MaxTemperature, 0.0);
        QCOMPARE(s.MaxStamp, oldMax);
    }

    // The comparison is strict, so a later sample equal to an extreme keeps the earlier stamp.
    void equalExtremeKeepsTheFirstStamp() {
        TerminalState s = StartedState();
        Append(s, 20.0, T0);
        Append(s, 20.0, T0.addSecs(5));
        QCOMPARE(s.MinStamp, QStringLiteral("14:25:01 05/03/2024"));
        QCOMPARE(s.MaxStamp, QStringLiteral("14:25:01 05/03/2024"));
    }

    // The average is the sum divided by the count: (20 + 22) / 2 = 21, then (20 + 22 + 27) / 3 =
    // 23.
    void averageFollowsEveryAppend() {
        TerminalState s = StartedState();
        const double temps[] = {20.0, 22.0, 27.0};
        const double averages[] = {20.0, 21.0, 23.0};
        for (int k = 0; k < 3; ++k) {
            Append(s, temps[k], T0.addSecs(k));
            QCOMPARE(s.AverageTemperature, averages[k]);
        }
    }

    void resetKeepsEntriesStampsAndConfiguration() {
        TerminalState s = StartedState();
        s.RangeSpan = 400;
        s.OutputReversed = 1;
        Append(s, 30.0, T0);
        // Count, sum and average are reset. Slot 0 still holds 30.0, and the extreme's stamp text
        // and the range settings are left as they were.
        s.ResetSampleStore();
        QCOMPARE(s.SampleCount, 0u);
        QCOMPARE(s.Store.SampleTemperatures()[0], 30.0);
        QCOMPARE(s.MinStamp, QStringLiteral("14:25:01 05/03/2024"));
        QCOMPARE(s.RangeSpan, 400);
        QCOMPARE(s.OutputReversed, 1);
        QCOMPARE(s.AverageTemperature, 0.0);
        QCOMPARE(s.TemperatureSum, 0.0);
    }

    void fullStoreRefusesTheNextSampleAndWritesNothing() {
        TerminalState s = StartedState(2);
        Append(s, 1.0, T0);
        Append(s, 2.0, T0);
        QVERIFY(s.StoreFull());
        bool refused = false;
        try {
            // The third sample exceeds capacity 2 and throws Error, whose message gives the
            // capacity. Nothing is written, so the average stays (1 + 2) / 2 = 1.5.
            Append(s, 3.0, T0);
        } catch (const Error& e) {
            refused = true;
            QCOMPARE(e.Message(), QStringLiteral("A memória de amostras está cheia (2 amostras)."));
        }
        QVERIFY(refused);
        QCOMPARE(s.SampleCount, 2u);
        QCOMPARE(s.AverageTemperature, 1.5);
    }

    // A store of the full million: its samples stay where a reader found them while it fills
    // to the last one, the next sample is refused with the exact count, and a store moved to
    // another owner keeps its samples at the same place.
    void millionSamplesStayInPlaceUntilTheStoreIsFull() {
        // A UTC start keeps the 999,999 added seconds free of clock shifts. The last stamp is 11
        // days 13:46:39 after the first.
        const QDateTime start(QDate(2024, 3, 5), QTime(14, 25, 1), Qt::UTC);
        TerminalState s = StartedState(SampleCapacity);
        QCOMPARE(s.Store.Capacity(), 1'000'000u);
        // These pointers are taken before filling begins. Comparing them afterwards shows the
        // buffers were never reallocated.
        const double* temperatures = s.Store.SampleTemperatures();
        const double* outputs = s.Store.SampleOutputs();
        const char* firstStamp = s.Store.StampBytes(0);
        for (quint32 i = 0; i < SampleCapacity; ++i) {
            // The readings cycle through −1000 … 999 milli-degrees, so index 1999 holds 0.999. The
            // extremes end at −1.0 and 0.999.
            s.SensorMilli = qint32(i % 2000) - 1000;
            s.OutputCount = i;
            s.AppendSample(start.addSecs(i));
        }
        QVERIFY(s.StoreFull());
        QCOMPARE(s.Store.SampleTemperatures(), temperatures);
        QCOMPARE(s.Store.SampleOutputs(), outputs);
        QCOMPARE(s.Store.StampBytes(0), firstStamp);
        QCOMPARE(temperatures[0], -1.0);
        QCOMPARE(temperatures[1999], 0.999);
        QCOMPARE(outputs[999'999], 999'999.0);
        QCOMPARE(s.Store.SampleStamp(0), QStringLiteral("14:25:01 05/03/2024"));
        QCOMPARE(s.Store.SampleStamp(999'999), QStringLiteral("04:11:40 17/03/2024"));
        QCOMPARE(s.MinTemperature, -1.0);
        QCOMPARE(s.MaxTemperature, 0.999);

        try {
            s.AppendSample(T0);
            QFAIL("a sample went into a full store");
        } catch (const Error& e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("A memória de amostras está cheia (1000000 amostras)."));
        }
        QCOMPARE(s.SampleCount, 1'000'000u);
        QCOMPARE(outputs[999'999], 999'999.0);
        QCOMPARE(s.Store.SampleStamp(999'999), QStringLiteral("04:11:40 17/03/2024"));

        // Moving the state hands over the same buffers, so the earlier pointer still matches.
        const TerminalState moved = std::move(s);
        QCOMPARE(moved.Store.SampleTemperatures(), temperatures);
        QCOMPARE(moved.Store.SampleOutputs()[999'999], 999'999.0);
        QCOMPARE(moved.Store.SampleStamp(0), QStringLiteral("14:25:01 05/03/2024"));
    }

    void outputConversions_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<double>("count");
        QTest::addColumn<double>("signal");
        QTest::addColumn<double>("level");
        // OutputSignal is count / maximum count × full scale, and OutputLevel is the same ratio ×
        // 100. Here 2000 / 4000 gives 10 mA, 5 V and 50 %.
        QTest::newRow("4-20 mA 2000/4000") << 0 << 2000.0 << 10.0 << 50.0;
        QTest::newRow("0-10 V 2000/4000") << 1 << 2000.0 << 5.0 << 50.0;
        QTest::newRow("4-20 mA full") << 0 << 4000.0 << 20.0 << 100.0;
    }
    void outputConversions() {
        QFETCH(int, outputType);
        QFETCH(double, count);
        QFETCH(double, signal);
        QFETCH(double, level);
        TerminalState s(1);
        s.OutputType = quint8(outputType);
        s.OutputMaxCount = 4000;
        QCOMPARE(s.OutputSignal(count), signal);
        QCOMPARE(s.OutputLevel(count), level);
    }

    void levelPanelAndSignalUnitFollowTheOutputType_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<double>("count");
        QTest::addColumn<std::optional<double>>("level");
        QTest::addColumn<QString>("unit");
        // Calibrated at 800 and 4000 counts.
        QTest::newRow("4-20 mA: between the calibration counts")
            << 0 << 2400.0 << std::optional(50.0) << "mA";
        // For 4-20 mA the level lies between the calibration counts: (640 − 800) × 100 / (4000 −
        // 800) = −5. For 0-10 V it is a share of the maximum: 2400 / 4000 = 60 %. An unknown type
        // gives no level and no unit.
        QTest::newRow("4-20 mA below the low count") << 0 << 640.0 << std::optional(-5.0) << "mA";
        QTest::newRow("0-10 V: of the full scale") << 1 << 2400.0 << std::optional(60.0) << "V";
        QTest::newRow("another output type") << 7 << 2400.0 << std::optional<double>() << QString();
    }
    void levelPanelAndSignalUnitFollowTheOutputType() {
        QFETCH(int, outputType);
        QFETCH(double, count);
        QFETCH(std::optional<double>, level);
        QFETCH(QString, unit);
        TerminalState s(1);
        s.OutputType = quint8(outputType);
        s.OutputMinCount = 800;
        s.OutputMaxCount = 4000;
        QCOMPARE(s.ShownOutputLevel(count), level);
        QCOMPARE(OutputSignalUnit(outputType), unit);
    }

    void unansweredReadsWarnEveryTenthTick() {
        TerminalState s(1);
        QList<int> warnings;
        // The counter starts again from zero after each warning, and at tick 13 a status frame
        // sets it to 0. So the warnings fall on ticks 10 and 22, and ticks 23 to 25 leave it at 3.
        for (int tick = 1; tick <= 25; ++tick) {
            if (tick == 13)
                s.UnansweredReads = 0;  // a status frame came
            if (CountUnansweredRead(s))
                warnings << tick;
        }
        QCOMPARE(warnings, (QList<int>{10, 22}));
        QCOMPARE(s.UnansweredReads, 3);
        QCOMPARE(ConnectionWarningText(),
                 QStringLiteral("Erro: Verifique a conexão com o KV-480."));
    }

    void zeroFullScaleRaisesADescribedErrorNotInfinity() {
        TerminalState s(1);
        s.OutputMaxCount = 0;
        // Both conversions divide by OutputMaxCount. When it is 0 they throw a described Error
        // instead of returning an infinity.
        for (auto convert : {&TerminalState::OutputSignal, &TerminalState::OutputLevel}) {
            try {
                const double v = (s.*convert)(100.0);
                QFAIL(qPrintable(QStringLiteral("converted to %1").arg(v)));
            } catch (const Error& e) {
                QCOMPARE(e.Message(),
                         QStringLiteral("Divisão por zero na conversão da saída: a contagem "
                                        "máxima de calibração é 0."));
            }
        }
        s.OutputMinCount = 819;
        s.OutputMaxCount = 819;
        // Equal calibration counts make the denominator zero. Once they differ, the level is (2048
        // − 819) × 100 / (4095 − 819).
        QVERIFY_THROWS_EXCEPTION(Error, s.OutputLevelBetweenCalibration(700.0));
        s.OutputMaxCount = 4095;
        QCOMPARE(s.OutputLevelBetweenCalibration(2048.0), (2048.0 - 819) * 100 / (4095 - 819));
    }

    void stampsKeepNineteenLowBytesAndEndAtAZeroByte() {
        SampleStore store(3);
        // A stamp keeps at most 19 bytes and is zero-padded after shorter text. Each character
        // keeps only the low byte of its code, so U+20AC is stored as 0xAC.
        store.SetSampleStamp(0, QStringLiteral("14:30:05 10/12/2025 and more"));
        QCOMPARE(store.SampleStamp(0), QStringLiteral("14:30:05 10/12/2025"));
        store.SetSampleStamp(1, QStringLiteral("12:00"));
        QCOMPARE(store.SampleStamp(1), QStringLiteral("12:00"));
        QCOMPARE(store.StampLengthOf(1), 5);
        QCOMPARE(QByteArray(store.StampBytes(1), 19),
                 QByteArray("12:00", 5) + QByteArray(14, '\0'));
        store.SetSampleStamp(2, QString(QChar(0x20AC)));  // euro sign keeps its low byte
        QCOMPARE(quint8(store.StampBytes(2)[0]), quint8(0xAC));
        QCOMPARE(store.SampleTime(1), QStringLiteral("12:00"));
        // SampleTime and SampleDate split the stamp at its space, so a stamp with no date part
        // gives an empty date.
        QCOMPARE(store.SampleDate(1), QString());
    }

    void sensorShortNames() {
        // Codes 0 to 4 have names, and code 5 gives an empty name.
        const QStringList expected = {"TCJ", "TCK", "RTD-2", "RTD-3", "RTD-4", ""};
        for (int code = 0; code < 6; ++code)
            QCOMPARE(SensorShortName(code), expected[code]);
    }
};

// The slots use no event loop, timers or signals, so no application object is created.
QTEST_APPLESS_MAIN(TerminalStateTest)
#include "TerminalStateTest.moc"
