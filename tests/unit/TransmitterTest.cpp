/*
 * Checks the simulated transmitter. Transmitter takes command bytes with a millisecond time and
 * returns its answer frames: F1 reads a status frame, FA reads the configuration, AA frames
 * program it, F8 frames trim the output points and F9 stores them. The time lets it notice a quiet
 * line, settle the sensor and end a trim. Line turns answers into timed chunks, optionally split
 * or followed by noise. TransmitterSession runs these on timers and emits Send, bounded by its
 * output buffer. Bench commands set a calibrator at the input and read a meter on the loop.
 */
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "link/Protocol.h"
#include "sim/BenchCommands.h"
#include "sim/Transmitter.h"
#include "sim/TransmitterSession.h"

using namespace kv480;
using namespace kv480::sim;

namespace {

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
// The decode and checksum functions take unsigned bytes. The pointer is valid only while the array
// lives.
const quint8* Bytes(const QByteArray& a) {
    return reinterpret_cast<const quint8*>(a.constData());
}
// Frames are joined with " | " so that a failed comparison shows where one frame ends and the next
// begins.
QString Spaced(const QList<QByteArray>& frames) {
    QStringList out;
    for (const QByteArray& f : frames)
        out << QString::fromLatin1(f.toHex(' ').toUpper());
    return out.join(QStringLiteral(" | "));
}

/// A transmitter at a steady temperature with no noise, so every byte is known.
TransmitterSetup Steady(double temperature) {
    TransmitterSetup s;
    s.startTemperature = temperature;
    s.setPoint = temperature;
    s.noise = 0.0;
    return s;
}

StatusFrame ReadStatus(Transmitter& t, qint64 nowMs) {
    const QList<QByteArray> out = t.Receive(Hex("F1"), nowMs);
    // qFatal stops the whole run at once, because every later check would depend on the frame that
    // is missing.
    if (out.size() != 1 || out[0].size() != StatusFrameLength)
        qFatal("no status frame: %s", qPrintable(Spaced(out)));
    return DecodeStatus(Bytes(out[0]));
}

ConfigFrame ReadConfig(Transmitter& t, qint64 nowMs) {
    const QList<QByteArray> out = t.Receive(Hex("FA"), nowMs);
    if (out.size() != 1 || out[0].size() != ConfigFrameLength)
        qFatal("no config frame: %s", qPrintable(Spaced(out)));
    return DecodeConfig(Bytes(out[0]));
}

}  // namespace

class TransmitterTest : public QObject {
    Q_OBJECT
private slots:
    void readConfigAnswersTheConfiguredFrame() {
        Transmitter t;
        // The default configuration: AA, 819 as 03 33, 4095 as 0F FF, zero 0, span 400 as 01 90,
        // sensor 1, output 0, then the checksum and 55.
        QCOMPARE(Spaced(t.Receive(Hex("FA"), 0)),
                 QStringLiteral("AA 03 33 0F FF 00 00 01 90 01 00 AF 55"));
    }

    void readSampleAnswersAStatusFrameOfTheMeasurement() {
        Transmitter t(Steady(200.0));
        const QList<QByteArray> out = t.Receive(Hex("F1"), 0);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].size(), StatusFrameLength);
        QVERIFY(IsStatusFrame(Bytes(out[0])));
        QVERIFY(ChecksumOk(Bytes(out[0]), StatusFrameLength));
        const StatusFrame s = DecodeStatus(Bytes(out[0]));
        QCOMPARE(s.SensorMilli, 200000);
        QCOMPARE(s.CircuitMilli, 28000);
        // At 200 °C in a 0-to-400 range: 819 + (4095 − 819) / 2 = 2457 counts, reported in
        // thousandths.
        QCOMPARE(s.OutputMilliCount, 2457000u);  // half way between 819 and 4095
        QCOMPARE(s.OutputMinCount, quint16(819));
        QCOMPARE(s.OutputMaxCount, quint16(4095));
        QCOMPARE(s.RangeZero, qint16(0));
        QCOMPARE(s.RangeSpan, qint16(400));
        QCOMPARE(s.SensorType, quint8(1));
        QCOMPARE(s.OutputType, quint8(0));
    }

    void outputCountFollowsRangeAndCalibration_data() {
        QTest::addColumn<double>("temperature");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("zero");
        QTest::addColumn<int>("span");
        QTest::addColumn<quint32>("milliCounts");
        QTest::newRow("4-20 bottom") << 0.0 << 0 << 0 << 400 << 819000u;
        QTest::newRow("4-20 top") << 400.0 << 0 << 0 << 400 << 4095000u;
        // The reading is in milli-counts, so a fraction survives. For example 0-10 V at a quarter
        // is 4095 / 4 = 1023.75 counts.
        QTest::newRow("4-20 quarter keeps the fraction") << 100.0 << 0 << 0 << 400 << 1638000u;
        // 4095 − 819 counts cover 16 mA, which is 204.75 counts per mA. So 3.8 mA is 819 − 40.95 =
        // 778.05 counts, and 20.5 mA is 4095 + 102.375 = 4197.375.
        QTest::newRow("4-20 below the range saturates at 3.8 mA")
            << -100.0 << 0 << 0 << 400 << 778050u;
        QTest::newRow("4-20 above the range saturates at 20.5 mA")
            << 1000.0 << 0 << 0 << 400 << 4197375u;
        QTest::newRow("4-20 negative zero") << -50.0 << 0 << -50 << 150 << 819000u;
        QTest::newRow("0-10 quarter") << 100.0 << 1 << 0 << 400 << 1023750u;
        QTest::newRow("0-10 below the range stays at 0 V") << -20.0 << 1 << 0 << 400 << 0u;
        QTest::newRow("empty range sits at the bottom") << 30.0 << 0 << 100 << 100 << 819000u;
    }
    void outputCountFollowsRangeAndCalibration() {
        QFETCH(double, temperature);
        QFETCH(int, outputType);
        QFETCH(int, zero);
        QFETCH(int, span);
        QFETCH(quint32, milliCounts);
        TransmitterSetup setup = Steady(temperature);
        setup.outputType = quint8(outputType);
        setup.rangeZero = qint16(zero);
        setup.rangeSpan = qint16(span);
        Transmitter t(setup);
        QCOMPARE(ReadStatus(t, 0).OutputMilliCount, milliCounts);
        QCOMPARE(t.OutputMilliCount(temperature), milliCounts);
    }

    void programFrameIsAppliedAcknowledgedAndReportedFromThenOn() {
        Transmitter t(Steady(50.0));
        // This frame sets a span of 100. 50 °C is then the middle, and the status shows sensor 0.
        // Programming output 1 then reports that output's 0…4095 pair.
        QCOMPARE(Spaced(t.Receive(Hex("AA 00 00 00 00 00 00 64 9B 55"), 0)),
                 QStringLiteral("BA F3"));
        QCOMPARE(ReadConfig(t, 10), (ConfigFrame{819, 4095, 0, 100, 0, 0}));
        const StatusFrame s = ReadStatus(t, 20);
        QCOMPARE(s.SensorType, quint8(0));
        QCOMPARE(s.RangeSpan, qint16(100));
        QCOMPARE(s.OutputMilliCount, 2457000u);  // 50 °C is now half the range

        // Switching to 0-10 V reports that output's own calibration.
        QCOMPARE(Spaced(t.Receive(BuildProgramFrame(2, 1, -50, 300), 30)), QStringLiteral("BA F3"));
        QCOMPARE(ReadConfig(t, 40), (ConfigFrame{0, 4095, -50, 300, 2, 1}));
    }

    void badProgramFramesAreIgnored_data() {
        QTest::addColumn<QByteArray>("frame");
        QByteArray wrongSum = BuildProgramFrame(0, 0, 0, 100);
        // Byte 8 is the checksum and byte 9 the end marker. Each bad frame gets no answer and
        // leaves the default configuration.
        wrongSum[8] = char(wrongSum[8] ^ 0x01);
        QByteArray noEnd = BuildProgramFrame(0, 0, 0, 100);
        noEnd[9] = 0x54;
        QTest::newRow("checksum") << wrongSum;
        QTest::newRow("end marker") << noEnd;
        QTest::newRow("unknown sensor") << BuildProgramFrame(5, 0, 0, 100);
        QTest::newRow("unknown output") << BuildProgramFrame(0, 2, 0, 100);
    }
    void badProgramFramesAreIgnored() {
        QFETCH(QByteArray, frame);
        Transmitter t;
        QCOMPARE(Spaced(t.Receive(frame, 0)), QString());
        QCOMPARE(ReadConfig(t, 10), (ConfigFrame{819, 4095, 0, 400, 1, 0}));
    }

    void framesArriveInAnyPieces() {
        Transmitter t;
        const QByteArray frame = BuildProgramFrame(3, 0, 0, 200);
        // The bytes arrive 5 ms apart and the last one 10 ms after the one before. These gaps are
        // shorter than FrameGapMs, or the frame would have been dropped.
        for (int i = 0; i < frame.size() - 1; ++i)
            QVERIFY(t.Receive(frame.mid(i, 1), i * 5).isEmpty());
        QCOMPARE(Spaced(t.Receive(frame.right(1), 50)), QStringLiteral("BA F3"));
        // Two commands in one read get two answers, in order.
        const QList<QByteArray> both = t.Receive(Hex("FA F1"), 60);
        QCOMPARE(both.size(), 2);
        QCOMPARE(both[0].size(), ConfigFrameLength);
        QCOMPARE(both[1].size(), StatusFrameLength);
    }

    void noiseBetweenCommandsIsIgnored() {
        Transmitter t;
        // 00, 13 and 77 are counted and skipped, and F1 is still answered.
        const QList<QByteArray> out = t.Receive(Hex("00 13 F1 77"), 0);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].size(), StatusFrameLength);
        QCOMPARE(t.IgnoredBytes(), 3);
    }

    void aPartialFrameIsDroppedWhenTheLineGoesQuiet() {
        Transmitter t;
        QVERIFY(t.Receive(Hex("AA 00 00"), 0).isEmpty());
        QVERIFY(t.Pending());
        // At FrameGapMs the gap is noticed before the new byte is read. The partial frame is
        // dropped and F1 starts fresh.
        QCOMPARE(t.Receive(Hex("F1"), Transmitter::FrameGapMs).size(), 1);
        QVERIFY(!t.Pending());
    }

    void outputFollowsTheTrimmedPoints_data() {
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<quint32>("milliCounts");
        // Four-byte point frames drive the named point. Seven-byte adjustment frames drive the
        // point their third byte names: for example 00 drives the low count 03 20 = 800.
        QTest::newRow("point frames drive the last point")
            << Hex("F8 00 03 20 F8 01 0F A0") << 4000000u;
        QTest::newRow("0-10 V high point") << Hex("F8 03 0F A0") << 4000000u;
        QTest::newRow("adjust frame, low point moved") << Hex("F8 00 00 03 20 0F A0") << 800000u;
        QTest::newRow("adjust frame, high point moved") << Hex("F8 00 01 03 20 0F A0") << 4000000u;
        // F8 00 01 90 also reads as the start of an adjustment frame. Only a quiet line settles it
        // as a point frame, driving the low point at 0x190 = 400 counts.
        QTest::newRow("short frame with a small count ends on a quiet line")
            << Hex("F8 00 01 90") << 400000u;
        QTest::newRow("short frame with a small count, then another")
            << Hex("F8 00 01 90 F8 01 0F A0") << 4000000u;
        QTest::newRow("points then an adjust frame")
            << Hex("F8 00 03 33 F8 01 0F FF F8 00 00 03 20 0F FF") << 800000u;
    }
    void outputFollowsTheTrimmedPoints() {
        QFETCH(QByteArray, frames);
        QFETCH(quint32, milliCounts);
        Transmitter t(Steady(200.0));
        QVERIFY(t.Receive(frames, 0).isEmpty());
        QVERIFY(t.LineIdle(Transmitter::FrameGapMs).isEmpty());
        QVERIFY(!t.Pending());
        QVERIFY(t.Trimming(Transmitter::FrameGapMs));
        QCOMPARE(ReadStatus(t, Transmitter::FrameGapMs).OutputMilliCount, milliCounts);
        // Without adjustment frames the output goes back to the measurement.
        QCOMPARE(ReadStatus(t, TrimHoldMs + 1).OutputMilliCount, 2457000u);
        QCOMPARE(ReadConfig(t, TrimHoldMs + 2), (ConfigFrame{819, 4095, 0, 400, 1, 0}));
    }

    void aCommandAfterAShortFrameIsAnsweredOnceTheLineGoesQuiet() {
        Transmitter t(Steady(200.0));
        // The F1 waits behind the unsettled short frame. It is answered only when LineIdle reaches
        // FrameGapMs, with the output at the 400 counts that frame drove.
        QVERIFY(t.Receive(Hex("F8 00 01 90 F1"), 0).isEmpty());
        QVERIFY(t.LineIdle(Transmitter::FrameGapMs - 1).isEmpty());
        const QList<QByteArray> out = t.LineIdle(Transmitter::FrameGapMs);
        QCOMPARE(out.size(), 1);
        QCOMPARE(DecodeStatus(Bytes(out[0])).OutputMilliCount, 400000u);
        // The same when the next byte, not a timer, finds the line was quiet.
        QVERIFY(t.Receive(Hex("F8 01 01 00 FA"), 1000).isEmpty());
        // The late F1 first settles the short frame and its FA, so two answers come back. Without
        // F9 the calibration is unchanged.
        QCOMPARE(t.Receive(Hex("F1"), 1000 + Transmitter::FrameGapMs).size(), 2);
        QCOMPARE(t.Calibration(0), (std::array<quint16, 2>{819, 4095}));
    }

    void applyStoresTheAdjustmentAndAnswers() {
        Transmitter t(Steady(200.0));
        QVERIFY(t.Receive(Hex("F8 00 01 03 20 0F A0"), 0).isEmpty());
        // F9 stores the low and high counts (800 and 4000) that the adjustment frame carried.
        QCOMPARE(Spaced(t.Receive(Hex("F9"), 10)), QStringLiteral("BA F9"));
        QCOMPARE(ReadConfig(t, 20), (ConfigFrame{800, 4000, 0, 400, 1, 0}));
        // The 0-10 V pair is stored for that output and leaves the 4-20 mA pair alone.
        QVERIFY(t.Receive(Hex("F8 01 00 00 10 0F F0"), 30).isEmpty());
        QCOMPARE(Spaced(t.Receive(Hex("F9"), 40)), QStringLiteral("BA F9"));
        // The 0-10 V frame carries 00 10 = 16 and 0F F0 = 4080. The configuration still reports
        // the 4-20 mA pair because output 0 is the one programmed.
        QCOMPARE(t.Calibration(1), (std::array<quint16, 2>{16, 4080}));
        QCOMPARE(ReadConfig(t, 50), (ConfigFrame{800, 4000, 0, 400, 1, 0}));
        // Once the trim ends, the output follows the temperature on the new calibration.
        QCOMPARE(ReadStatus(t, 40 + TrimHoldMs + 1).OutputMilliCount, 2400000u);
    }

    void applyWithoutAdjustmentOnlyAnswers() {
        Transmitter t;
        QCOMPARE(Spaced(t.Receive(Hex("F9"), 0)), QStringLiteral("BA F9"));
        QCOMPARE(ReadConfig(t, 10), (ConfigFrame{819, 4095, 0, 400, 1, 0}));
    }

    void faultsShowInTheAnswers() {
        Transmitter sensor;
        sensor.faults.sensorFault = true;
        // A sensor fault replaces the status frame with BA F7 but still answers FA. An output
        // fault sends BA F6 after the status frame.
        QCOMPARE(Spaced(sensor.Receive(Hex("F1"), 0)), QStringLiteral("BA F7"));
        QCOMPARE(sensor.Receive(Hex("FA"), 0).size(), 1);

        Transmitter output;
        output.faults.outputFault = true;
        const QList<QByteArray> out = output.Receive(Hex("F1"), 0);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[0].size(), StatusFrameLength);
        QCOMPARE(out[1], Hex("BA F6"));

        TransmitterSetup setup = Steady(100.0);
        setup.uncalibrated = true;
        Transmitter uncalibrated(setup);
        const StatusFrame s = ReadStatus(uncalibrated, 0);
        QCOMPARE(s.OutputMaxCount, quint16(0));
        QCOMPARE(s.OutputMilliCount, 0u);
        QCOMPARE(ReadConfig(uncalibrated, 0).OutputMaxCount, quint16(0));

        Transmitter silent;
        silent.faults.silent = true;
        QVERIFY(silent.Receive(Hex("F1 FA F9"), 0).isEmpty());
    }

    void everyNthMarkedFrameCarriesAWrongChecksum() {
        Transmitter t;
        t.faults.corruptEvery = 2;
        QList<bool> good;
        for (const QByteArray& f : t.Receive(Hex("F1 FA F9 F1 F1"), 0)) {
            // Only frames longer than ReplyLength are checked, so the two-byte answer to F9 is
            // left out. The four long frames alternate good and bad.
            if (f.size() > ReplyLength)
                good << ChecksumOk(Bytes(f), int(f.size()));
        }
        QCOMPARE(good, (QList<bool>{true, false, true, false}));
    }

    void sensorSettlesTowardsTheSetPointWithALittleNoise() {
        TransmitterSetup setup;  // 25 °C towards 150 °C, 60 s, ±0.05 °C
        Transmitter t(setup);
        struct Expect {
            qint64 ms;
            double temperature;
        };
        // With a 60 s time constant the sensor is 125 / e short of 150 °C after 60 s, about 104.0.
        // The 0.051 tolerance covers the ±0.05 noise.
        for (const Expect& e : {Expect{0, 25.0}, Expect{60'000, 150.0 - 125.0 / std::exp(1.0)},
                                Expect{3'600'000, 150.0}}) {
            const StatusFrame s = ReadStatus(t, e.ms);
            QVERIFY2(std::abs(s.SensorMilli * 0.001 - e.temperature) <= 0.051,
                     qPrintable(QString::number(s.SensorMilli)));
            QVERIFY(s.CircuitMilli >= 27'990 && s.CircuitMilli <= 32'010);
        }
        QSet<qint32> readings;
        for (int i = 0; i < 10; ++i)
            readings.insert(ReadStatus(t, 3'600'000).SensorMilli);
        // Reads at the same moment still differ, so noise is drawn for each read.
        QVERIFY(readings.size() > 1);
    }

    void theLoopCarriesTheOutputStagesError_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<double>("temperature");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("loop");
        QTest::addColumn<QString>("unit");
        // 4-20 mA at 819..4095 counts: 0 % is 819 counts, 3.9990 mA on an ideal stage.
        QTest::newRow("ideal stage, 0 %") << 0 << 0.0 << 0.0 << 0.0 << 3.9990234375 << "mA";
        QTest::newRow("default stage, 0 %") << 0 << 0.0 << 0.125 << 0.3 << 4.0310205078 << "mA";
        QTest::newRow("default stage, 50 %") << 0 << 200.0 << 0.125 << 0.3 << 12.0530615234 << "mA";
        QTest::newRow("default stage, 100 %")
            << 0 << 400.0 << 0.125 << 0.3 << 20.0751025391 << "mA";
        // 0-10 V at 0..4095 counts.
        QTest::newRow("0-10 V, 50 %") << 1 << 200.0 << 0.125 << 0.3 << 5.0262756348 << "V";
        // A −1 % offset would go negative, but the voltage is clamped at 0 V.
        QTest::newRow("0-10 V cannot go below 0 V") << 1 << 0.0 << -1.0 << 0.0 << 0.0 << "V";
    }
    void theLoopCarriesTheOutputStagesError() {
        QFETCH(int, outputType);
        QFETCH(double, temperature);
        QFETCH(double, offset);
        QFETCH(double, gain);
        QFETCH(double, loop);
        QFETCH(QString, unit);
        TransmitterSetup setup = Steady(25.0);
        setup.outputType = quint8(outputType);
        setup.outputOffsetPercent = offset;
        setup.outputGainErrorPercent = gain;
        setup.inputTemperature = temperature;
        Transmitter t(setup);
        QVERIFY2(std::abs(t.LoopOutput(0) - loop) < 1e-9,
                 qPrintable(QString::number(t.LoopOutput(0), 'f', 10)));
        QCOMPARE(t.LoopUnit(0), unit);
        // The counts the transmitter reports know nothing of the stage's error.
        const quint32 ideal = t.OutputMilliCount(temperature);
        QCOMPARE(ReadStatus(t, 0).OutputMilliCount, ideal);
    }

    void theLoopFollowsTheTrimAndItsApplication() {
        Transmitter t(Steady(25.0));  // the default stage: +0.125 % offset, +0.3 % gain
        t.SetInputTemperature(400.0, 0);
        QVERIFY(t.Receive(Hex("F8 00 03 33 F8 01 0F FF"), 0).isEmpty());
        // The adjustment moves the pair to 0x32D = 813 and 0xFF0 = 4080. Driven at 4080: 4080 × 20
        // / 4096 × 1.003 + 0.02 = 20.0016 mA.
        QVERIFY(t.Receive(Hex("F8 00 01 03 2D 0F F0"), 500).isEmpty());
        // Driven at the high point, 4080 counts: 20.0016 mA.
        QCOMPARE(QString::number(t.LoopOutput(600), 'f', 4), QStringLiteral("20.0016"));
        QCOMPARE(Spaced(t.Receive(Hex("F9"), 700)), QStringLiteral("BA F9"));
        QCOMPARE(t.Calibration(0), (std::array<quint16, 2>{813, 4080}));
        // Once the trim is over the loop follows the input on the new calibration.
        QCOMPARE(QString::number(t.LoopOutput(500 + TrimHoldMs + 1), 'f', 4),
                 QStringLiteral("20.0016"));
        t.SetInputTemperature(0.0, 500 + TrimHoldMs + 1);
        // After the trim, 0 °C sits on the new low count: 813 × 20 / 4096 × 1.003 + 0.02 = 4.0016
        // mA.
        QCOMPARE(QString::number(t.LoopOutput(500 + TrimHoldMs + 1), 'f', 4),
                 QStringLiteral("4.0016"));
    }

    void aCalibratorAtTheInputReplacesTheWarming() {
        TransmitterSetup setup;  // 25 °C towards 150 °C, ±0.05 °C
        Transmitter t(setup);
        QCOMPARE(t.TrueTemperature(0), 25.0);
        QVERIFY(!t.InputTemperature());
        // A set input replaces the warming towards the set point, but the noise stays, so the read
        // is within 50 milli-degrees.
        t.SetInputTemperature(300.0, 0);
        QCOMPARE(t.TrueTemperature(60'000), 300.0);
        for (int i = 0; i < 20; ++i) {
            const qint32 milli = ReadStatus(t, 60'000 + i * 500).SensorMilli;
            QVERIFY2(std::abs(milli - 300'000) <= 50, qPrintable(QString::number(milli)));
        }
        setup.noise = 0.0;
        setup.inputTemperature = 123.456;
        Transmitter fixed(setup);
        // With no noise, a setup input is reported exactly in milli-degrees.
        QCOMPARE(ReadStatus(fixed, 0).SensorMilli, 123'456);
    }

    void theSensorFollowsTheInputWithItsSettlingLag_data() {
        QTest::addColumn<double>("settlingSeconds");
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QList<qint32>>("sensorMilli");
        // The calibrator goes from 25 °C to 125 °C at 1 s, then to 50 °C at 11 s.
        QTest::newRow("a 10 s lag: one time constant, then five from where it was")
            << 10.0 << QList<qint64>{1'000, 11'000, 21'000, 61'000}
            << QList<qint32>{25'000, 88'212, 64'057, 50'257};
        QTest::newRow("no lag: the input at once")
            << 0.0 << QList<qint64>{1'000, 10'999, 11'000, 21'000}
            << QList<qint32>{125'000, 125'000, 50'000, 50'000};
    }
    void theSensorFollowsTheInputWithItsSettlingLag() {
        QFETCH(double, settlingSeconds);
        QFETCH(QList<qint64>, times);
        QFETCH(QList<qint32>, sensorMilli);
        TransmitterSetup setup = Steady(25.0);
        setup.inputSettlingSeconds = settlingSeconds;
        Transmitter t(setup);
        QList<qint32> got;
        for (qint64 at : times) {
            // Each change is made at its own time before the read at that time, so the read at 11
            // s shows where the sensor was when the input changed.
            if (at >= 1'000 && !t.InputTemperature())
                t.SetInputTemperature(125.0, 1'000);
            if (at >= 11'000 && t.InputTemperature() == 125.0)
                t.SetInputTemperature(50.0, 11'000);
            got << ReadStatus(t, at).SensorMilli;
        }
        QCOMPARE(got, sensorMilli);
    }

    void eachUnitsInputOffsetAndOutputErrorAreInWhatItSends_data() {
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("inputOffset");
        QTest::addColumn<double>("outputOffset");
        QTest::addColumn<double>("outputGainError");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<qint32>("sensorMilli");
        QTest::addColumn<quint32>("outputMilliCount");
        QTest::addColumn<QString>("meter");
        QTest::newRow("reads 1.5 °C high, default stage")
            << 200.0 << 1.5 << 0.125 << 0.3 << 0 << 201'500 << 2'469'285u << "12.1132 mA";
        QTest::newRow("reads 2 °C low, stage -0.5 % offset +1 % gain")
            << 200.0 << -2.0 << -0.5 << 1.0 << 0 << 198'000 << 2'440'620u << "11.9563 mA";
        QTest::newRow("0-10 V output")
            << 100.0 << 0.75 << 0.2 << -0.4 << 1 << 100'750 << 1'031'428u << "2.5281 V";
        QTest::newRow("a perfect unit")
            << 0.0 << 0.0 << 0.0 << 0.0 << 0 << 0 << 819'000u << "3.9990 mA";
    }
    void eachUnitsInputOffsetAndOutputErrorAreInWhatItSends() {
        QFETCH(double, input);
        QFETCH(double, inputOffset);
        QFETCH(double, outputOffset);
        QFETCH(double, outputGainError);
        QFETCH(int, outputType);
        QFETCH(qint32, sensorMilli);
        QFETCH(quint32, outputMilliCount);
        QFETCH(QString, meter);
        TransmitterSetup setup = Steady(25.0);
        setup.inputTemperature = input;
        setup.inputOffset = inputOffset;
        setup.outputOffsetPercent = outputOffset;
        setup.outputGainErrorPercent = outputGainError;
        setup.outputType = quint8(outputType);
        // The session holds the model, and Model() gives direct access to it, so a read needs no
        // timers.
        TransmitterSession session(setup);
        const StatusFrame s = ReadStatus(session.Model(), 1'000);
        QCOMPARE(s.SensorMilli, sensorMilli);
        QCOMPARE(s.OutputMilliCount, outputMilliCount);
        QCOMPARE(BenchCommand(session, QStringLiteral("meter?")), meter);
        // The bench's own thermometer sees the input, not the unit's error.
        QCOMPARE(BenchCommand(session, QStringLiteral("temp?")), QString::number(input, 'f', 3));
    }

    void benchCommandsSetTheCalibratorAndReadTheMeter_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("answers");
        // 100 °C is a quarter of the range, 1638 counts: 1638 × 20 / 4096 × 1.003 + 0.02 = 8.0420
        // mA.
        QTest::newRow("the calibrator, then the meter")
            << QStringList{"temp 100.0", "temp?", "meter?"}
            << QStringList{"ok", "100.000", "8.0420 mA"};
        QTest::newRow("blanks and upper case")
            << QStringList{"  TEMP   -12.5 ", "temp?"} << QStringList{"ok", "-12.500"};
        QTest::newRow("an empty line answers nothing")
            << QStringList{"", "   "} << QStringList{"", ""};
        // NaN, a decimal comma and values above 2000 are refused. "temp" with no value is an
        // unknown command. The input stays at 25.000.
        QTest::newRow("refused temperatures")
            << QStringList{"temp nan", "temp 100,5", "temp 2001", "temp", "temp?"}
            << QStringList{"erro: temperatura inválida: 'nan' (de -273 a 2000 °C)",
                           "erro: temperatura inválida: '100,5' (de -273 a 2000 °C)",
                           "erro: temperatura inválida: '2001' (de -273 a 2000 °C)",
                           "erro: comando desconhecido: 'temp' (help lista os comandos)", "25.000"};
        QTest::newRow("help") << QStringList{"help"} << QStringList{BenchHelp()};
    }
    void benchCommandsSetTheCalibratorAndReadTheMeter() {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, answers);
        TransmitterSession session(Steady(25.0));
        QStringList got;
        for (const QString& line : lines)
            got << BenchCommand(session, line);
        QCOMPARE(got, answers);
    }

    void sameSeedSameReadings() {
        Transmitter a;
        Transmitter b;
        // Both units start from the same default seed, so even their noisy readings match.
        QCOMPARE(a.Receive(Hex("F1 F1 F1"), 500), b.Receive(Hex("F1 F1 F1"), 500));
    }

    void lineSpacesFramesAtTheLineRate() {
        Line line;
        Faults none;
        const QList<Chunk> chunks =
            line.Shape({QByteArray(25, '\xAA'), Hex("BA F6")}, 1000, 15, none);
        QCOMPARE(chunks.size(), 2);
        QCOMPARE(chunks[0].dueMs, 1015);
        QCOMPARE(chunks[0].bytes.size(), 25);
        QCOMPARE(chunks[1].dueMs, 1015 + TransmissionMs(25));
        QCOMPARE(TransmissionMs(25), 14);
        // An answer to a later command waits for the line to be free.
        const QList<Chunk> next = line.Shape({Hex("BA F3")}, 1001, 15, none);
        QCOMPARE(next[0].dueMs, 1015 + 14 + TransmissionMs(2));
    }

    void lineSplitsFramesAndSendsNoiseBetweenThem() {
        Line line;
        Faults f;
        f.splitSize = 10;
        f.splitDelayMs = 16;
        f.garbageBytes = 6;
        f.garbageDelayMs = 5;
        const QByteArray frame = BuildProgramFrame(0, 0, 0, 100) + QByteArray(15, '\x11');
        // The 25 bytes go out as 10, 10 and 5, each piece 16 ms after the one before. Six noise
        // bytes follow 5 ms after the last piece ends.
        const QList<Chunk> chunks = line.Shape({frame}, 0, 15, f);
        QCOMPARE(chunks.size(), 4);
        QCOMPARE(chunks[0].bytes + chunks[1].bytes + chunks[2].bytes, frame);
        QCOMPARE(chunks[0].dueMs, 15);
        QCOMPARE(chunks[1].dueMs, 31);
        QCOMPARE(chunks[2].dueMs, 47);
        QCOMPARE(chunks[2].bytes.size(), 5);
        QCOMPARE(chunks[3].dueMs, 47 + TransmissionMs(5) + 5);
        QCOMPARE(chunks[3].bytes.size(), 6);
        for (char c : chunks[3].bytes)
            QVERIFY(quint8(c) != StartMarker && quint8(c) != ReplyMarker);
    }

    void sessionAnswersLaterNeverInsideReceive() {
        TransmitterSession session;
        QSignalSpy sent(&session, &TransmitterSession::Send);
        // Receive only queues the answer. Send comes later from the event loop, so the count is
        // still 0 here.
        session.Receive(Hex("FA"));
        QCOMPARE(sent.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 2000);
        QCOMPARE(sent[0][0].toByteArray(), Hex("AA 03 33 0F FF 00 00 01 90 01 00 AF 55"));
    }

    void sessionSendsSplitFramesPieceByPiece() {
        TransmitterSession session;
        session.LineFaults().splitSize = 5;
        session.LineFaults().splitDelayMs = 16;
        QSignalSpy sent(&session, &TransmitterSession::Send);
        session.Receive(Hex("FA"));
        // The 13-byte configuration frame, split at 5, goes out as 5, 5 and 3 bytes.
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, 2000);
        QByteArray joined;
        for (const QList<QVariant>& args : sent) {
            QVERIFY(args[0].toByteArray().size() <= 5);
            joined += args[0].toByteArray();
        }
        QCOMPARE(joined, Hex("AA 03 33 0F FF 00 00 01 90 01 00 AF 55"));
    }

    void aFloodOfCommandsKeepsNoMoreThanTheOutputBuffer_data() {
        QTest::addColumn<int>("garbage");
        QTest::addColumn<qsizetype>("kept");
        // 4096 bytes hold 163 status frames, or 32 with 100 bytes of noise behind each.
        QTest::newRow("frames alone") << 0 << qsizetype(163);
        QTest::newRow("frames followed by noise") << 100 << qsizetype(32);
    }
    void aFloodOfCommandsKeepsNoMoreThanTheOutputBuffer() {
        QFETCH(int, garbage);
        QFETCH(qsizetype, kept);
        TransmitterSession session;
        session.LineFaults().garbageBytes = garbage;
        for (int read = 0; read < 20; ++read)
            session.Receive(QByteArray(512, char(ReadSampleCommand)));
        QCOMPARE(TransmitterSession::OutputBufferBytes, 4096);
        QCOMPARE(session.PendingBytes(), kept * (StatusFrameLength + garbage));
        QCOMPARE(session.DroppedAnswers(), 20 * 512 - kept);
        session.Reset();
        QCOMPARE(session.PendingBytes(), 0);
    }

    void sessionCompletesAShortFrameOnAQuietLine() {
        TransmitterSetup setup = Steady(200.0);
        TransmitterSession session(setup);
        session.Receive(Hex("F8 00 01 90"));
        QVERIFY(session.Model().Pending());
        // The session's own timer notices the quiet line, so the short frame drives 400 counts
        // without any further byte.
        QTRY_VERIFY_WITH_TIMEOUT(!session.Model().Pending(), 2000);
        QCOMPARE(session.Model().Measure(session.NowMs()).OutputMilliCount, 400000u);
    }

    void resetForgetsWhatWasNotSent() {
        TransmitterSession session;
        QSignalSpy sent(&session, &TransmitterSession::Send);
        session.Receive(Hex("F1"));
        // Reset discards the queued status frame before its timer fires.
        session.Reset();
        QTest::qWait(100);
        QCOMPARE(sent.size(), 0);
    }

    void sessionUnplugsAfterItsTime() {
        TransmitterSession session;
        session.LineFaults().unplugAfterMs = 50;
        QSignalSpy unplugged(&session, &TransmitterSession::Unplugged);
        QTest::qWait(80);
        // The unplug delay starts at the first byte received, so 80 ms of silence does not unplug
        // the session.
        QCOMPARE(unplugged.size(), 0);  // counted from the first byte, not from the start
        session.Receive(Hex("F1"));
        QTRY_COMPARE_WITH_TIMEOUT(unplugged.size(), 1, 2000);
    }
};

// An application object is created without a GUI, which supplies the event loop that QTRY, qWait
// and the session's timers need.
QTEST_GUILESS_MAIN(TransmitterTest)
#include "TransmitterTest.moc"
