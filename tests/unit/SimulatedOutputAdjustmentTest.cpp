#include <QTest>

#include "link/PacedSender.h"
#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sim/Transmitter.h"

using namespace kv480;
using namespace kv480::sim;

namespace {

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

/// The simulated transmitter on the terminal's line: bytes arrive one at a time as the
/// terminal paces them, and a quiet line is noticed as the session notices it.
struct PacedLine {
    explicit PacedLine(TransmitterSetup setup = Steady()) : t(setup) {}

    static TransmitterSetup Steady() {
        TransmitterSetup s;
        s.startTemperature = s.setPoint = 200.0;
        s.noise = 0.0;
        return s;
    }

    /// Sends `bytes` with `pauseMs` (plus the terminal's margin) after each; returns what
    /// the transmitter answered, hex, one answer after the other.
    QByteArray Send(const QByteArray& bytes, int pauseMs) {
        QByteArray answers;
        for (char b : bytes) {
            for (const QByteArray& a : t.Receive(QByteArray(1, b), now))
                answers += a;
            now += pauseMs > 0 ? pauseMs + LineJitterMarginMs : 0;
        }
        return answers.toHex(' ').toUpper();
    }
    /// The line stays quiet for `ms`.
    QByteArray Quiet(int ms) {
        now += ms;
        QByteArray answers;
        for (const QByteArray& a : t.LineIdle(now))
            answers += a;
        return answers.toHex(' ').toUpper();
    }
    /// What the transmitter drives its output at now, in counts.
    quint32 OutputCount() { return t.Measure(now).OutputMilliCount / 1000; }
    ConfigFrame Config() const { return t.Config(); }

    Transmitter t;
    qint64 now = 1000;
};

QByteArray Points(int type, quint16 low, quint16 high) {
    return OutputPointFrames(type, low, high);
}

}  // namespace

class SimulatedOutputAdjustmentTest : public QObject {
    Q_OBJECT
private slots:
    void theOpeningsPointFramesDriveTheOutputAndAnswerNothing_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("4-20 mA as calibrated") << 0 << 819 << 4095;
        QTest::newRow("4-20 mA, low point below 256") << 0 << 200 << 4000;
        QTest::newRow("4-20 mA, low point 256 to 511") << 0 << 300 << 4000;
        QTest::newRow("4-20 mA, low point 5") << 0 << 5 << 4000;
        QTest::newRow("4-20 mA, uncalibrated") << 0 << 0 << 0;
        QTest::newRow("4-20 mA, high point at the top") << 0 << 819 << 4096;
        QTest::newRow("0-10 V") << 1 << 0 << 4000;
    }
    void theOpeningsPointFramesDriveTheOutputAndAnswerNothing() {
        QFETCH(int, type);
        QFETCH(int, low);
        QFETCH(int, high);
        PacedLine line;
        QCOMPARE(line.Send(Points(type, quint16(low), quint16(high)), OutputBytePauseMs),
                 QByteArray());
        QCOMPARE(line.Quiet(Transmitter::FrameGapMs), QByteArray());
        // The last point named is the high one: the output sits there.
        QVERIFY(line.t.Trimming(line.now));
        QCOMPARE(line.OutputCount(), quint32(high));
        // "Aplicar" right away keeps exactly the points that were named.
        QCOMPARE(line.Send(Hex("F9"), 0), QByteArray("BA F9"));
        QCOMPARE(line.t.Calibration(type), (std::array<quint16, 2>{quint16(low), quint16(high)}));
    }

    void aplicarRightAfterOpeningOnAnUncalibratedOutputKeepsTheNamedPoints() {
        PacedLine line;
        line.t.Uncalibrate();
        // The second point frame is known for what it is as soon as it is complete.
        QCOMPARE(line.Send(Points(0, 0, 0) + Hex("F9"), OutputBytePauseMs), QByteArray("BA F9"));
        QCOMPARE(line.t.Calibration(0), (std::array<quint16, 2>{0, 0}));
        QCOMPARE(line.Quiet(Transmitter::FrameGapMs), QByteArray());
    }

    void adjustmentFramesMoveTheOutputAndAplicarStoresThem() {
        PacedLine line;
        QCOMPARE(line.Send(Points(0, 819, 4095), OutputBytePauseMs), QByteArray());
        line.Quiet(OutputAdjustIntervalMs - 8 * (OutputBytePauseMs + LineJitterMarginMs));
        QCOMPARE(line.Send(BuildOutputAdjustFrame(0, 0, 1000, 4095), OutputBytePauseMs),
                 QByteArray());
        QCOMPARE(line.OutputCount(), 1000u);
        line.Quiet(OutputAdjustIntervalMs - 7 * (OutputBytePauseMs + LineJitterMarginMs));
        QCOMPARE(line.Send(BuildOutputAdjustFrame(0, 1, 1000, 4000), OutputBytePauseMs),
                 QByteArray());
        QCOMPARE(line.OutputCount(), 4000u);
        // "Aplicar" right behind a frame, and a reading from timed sampling.
        QCOMPARE(line.Send(Hex("F9"), 0), QByteArray("BA F9"));
        QCOMPARE(line.t.Calibration(0), (std::array<quint16, 2>{1000, 4000}));
        line.Quiet(OutputAdjustIntervalMs);
        QCOMPARE(line.Config(), (ConfigFrame{1000, 4000, 0, 400, 1, 0}));
    }

    void adjustmentFramesOfEveryShapeAreTakenWhole_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("low point moved") << 0 << 0 << 800 << 4000;
        QTest::newRow("low point 0") << 0 << 0 << 0 << 4000;
        QTest::newRow("both at 0") << 0 << 0 << 0 << 0;
        QTest::newRow("low byte of low point F8") << 0 << 0 << 0x03F8 << 4000;
        QTest::newRow("0-10 V, high point") << 1 << 1 << 0 << 4096;
        // F8 00 00 00 F8 01 00: two point frames would start the same way; the quiet line
        // after the seventh byte says it was one adjustment.
        QTest::newRow("reads like two point frames") << 0 << 0 << 0x00F8 << 0x0100;
    }
    void adjustmentFramesOfEveryShapeAreTakenWhole() {
        QFETCH(int, type);
        QFETCH(int, point);
        QFETCH(int, low);
        QFETCH(int, high);
        PacedLine line;
        QCOMPARE(line.Send(BuildOutputAdjustFrame(quint8(type), quint8(point), quint16(low),
                                                  quint16(high)),
                           OutputBytePauseMs),
                 QByteArray());
        line.Quiet(OutputAdjustIntervalMs);
        QCOMPARE(line.OutputCount(), quint32(point == 0 ? low : high));
        QCOMPARE(line.Send(Hex("F9"), 0), QByteArray("BA F9"));
        QCOMPARE(line.t.Calibration(type), (std::array<quint16, 2>{quint16(low), quint16(high)}));
    }

    void programmingIsAcknowledgedAndReadBack() {
        PacedLine line;
        QCOMPARE(line.Send(BuildProgramFrame(3, 1, 20, 250), ProgramBytePauseMs),
                 QByteArray("BA F3"));
        QCOMPARE(line.Send(Hex("FA"), 0).left(2), QByteArray("AA"));
        QCOMPARE(line.Config(), (ConfigFrame{0, 4095, 20, 250, 3, 1}));
    }
};

QTEST_APPLESS_MAIN(SimulatedOutputAdjustmentTest)
#include "SimulatedOutputAdjustmentTest.moc"
