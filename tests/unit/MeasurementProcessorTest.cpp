/*
 * Drives MeasurementProcessor with whole notifications and checks what it shows, stores and
 * changes. Each test builds a Rig, which holds a TerminalState, a RecordingView that records
 * panels, lines, timer calls, messages and replies, a hand-moved clock, and the processor wired to
 * all three. It then feeds bytes and compares the recording. Status frames start from the worked
 * example, are changed one field at a time with With and are encoded with EncodeStatusFrame;
 * configuration frames and two-byte replies are mostly written directly. The tests cover
 * formatting, range warnings, storing or skipping samples, field checks beyond the check byte,
 * stale bytes in the receive buffer, awaited and stray confirmations, and errors thrown by the
 * view.
 */
#include <QTest>
#include <limits>

#include "UnitFakes.h"
#include "link/MeasurementProcessor.h"
#include "link/Protocol.h"

using namespace kv480;
using namespace kv480::test;
using Line = RecordingView::Line;

namespace {

// Spaces are removed, then pairs of hex digits become bytes.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Gives ChecksumOk and GoodStatusFrame an unsigned view of the bytes; the pointer is valid only
// while the array lives and is unchanged.
const quint8* Bytes(const QByteArray& a) {
    return reinterpret_cast<const quint8*>(a.constData());
}

// The worked example: 25.5 °C, circuit 30 °C, 2048 counts, 819..4095, 0..400 °C, K, 4-20 mA.
const StatusFrame Example{25500, 30000, 2048000, 819, 4095, 0, 400, 1, 0};
// Written out by hand rather than encoded, so the tests that use it read the bytes without
// depending on EncodeStatusFrame.
const QByteArray ExampleBytes =
    Hex("AA 00 00 63 9C 00 00 75 30 00 1F 40 00 03 33 0F FF 00 00 01 90 01 00 4A 55");

// The frame is taken by value, so the shared Example is never changed.
StatusFrame With(StatusFrame f, const std::function<void(StatusFrame&)>& change) {
    change(f);
    return f;
}

// The unit tests' clock, moved on by hand.
class SettableClock final : public Clock {
public:
    QDateTime Now() const override { return now; }
    // Starts at the fixed clock's time; tests assign now to move time forward.
    QDateTime now = FixedClock().Now();
};

// A terminal as the main window leaves it after start-up.
struct Rig {
    explicit Rig(quint32 capacity = 16, QChar separator = QLatin1Char('.'))
        : state(capacity), processor(state, view, view, clock, separator) {
        // Start-up extremes: a minimum of 500 and a maximum of -10, so the first readings are
        // compared against them; a reading of 612 °C does not lower the minimum.
        state.MinTemperature = 500.0;
        state.MaxTemperature = -10.0;
    }
    void Receive(const QByteArray& bytes) { processor.Receive(bytes); }
    void Receive(const StatusFrame& f) { processor.Receive(EncodeStatusFrame(f)); }

    TerminalState state;
    RecordingView view;
    SettableClock clock;
    // Declared last because members are built in declaration order, and the processor's
    // constructor takes state, view and clock, which must already exist.
    MeasurementProcessor processor;
};

// A requester of confirmations: a dialog or a command.
const int ConfigDialog = 0;
const int AdjustDialog = 0;

// The exact red lines expected for the sensor and output fault replies.
const QString SensorFault = QStringLiteral(
    "ERRO: Problema no sensor. \nVerifique se o sensor está conectado corretamente ou se o "
    "sensor selecionado está correto.");
const QString OutputFault =
    QStringLiteral("ERRO: Problema no sinal de saída. \nVerifique a conexão dos fios.");

}  // namespace

// Lets QFETCH carry these types in data columns.
Q_DECLARE_METATYPE(StatusFrame)
Q_DECLARE_METATYPE(ConfigFrame)
Q_DECLARE_METATYPE(QList<Line>)

class MeasurementProcessorTest : public QObject {
    Q_OBJECT
private slots:
    // Panels in order: temperature, signal, level, then status panels 1 (sensor), 3 (sample
    // count), 5 (minimum), 7 (average) and 9 (maximum). Signal is 20 × 2048 / 4096 = 10.0 mA. The
    // level panel is (2048 − 819) / (4095 − 819) = 37.5 %, while the detail line is 2048 / 4096 =
    // 50.0 %. The separator replaces the decimal point everywhere.
    void workedExampleShowsPanelsDetailLinesAndPoint_data() {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QStringList>("panels");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("point") << QChar('.')
                               << QStringList{"0025.5 °C", "10.0mA",    "37.5%",     "TCK",
                                              "0000001",   "0025.5 °C", "0025.5 °C", "0025.5 °C"}
                               << QStringList{"Instante: 14:25:01 05/03/2024",
                                              "Temperatura do Sensor: 0025.5 °C",
                                              "Temperatura do circuito: 030.0 °C",
                                              "Saída 4 ~ 20 mA. Sinal: 10.0mA",
                                              "Nível do sinal de saída: 50.0%",
                                              "Intervalo de operação: 0000 °C ~ 0400 °C",
                                              "--------------------------------"};
        QTest::newRow("comma") << QChar(',')
                               << QStringList{"0025,5 °C", "10,0mA",    "37,5%",     "TCK",
                                              "0000001",   "0025,5 °C", "0025,5 °C", "0025,5 °C"}
                               << QStringList{"Instante: 14:25:01 05/03/2024",
                                              "Temperatura do Sensor: 0025,5 °C",
                                              "Temperatura do circuito: 030,0 °C",
                                              "Saída 4 ~ 20 mA. Sinal: 10,0mA",
                                              "Nível do sinal de saída: 50,0%",
                                              "Intervalo de operação: 0000 °C ~ 0400 °C",
                                              "--------------------------------"};
    }
    void workedExampleShowsPanelsDetailLinesAndPoint() {
        QFETCH(QChar, separator);
        QFETCH(QStringList, panels);
        QFETCH(QStringList, lines);
        Rig r(16, separator);
        // A new log, so minimum, average and maximum all show this one sample.
        r.state.ResetSampleStore();
        // With the log ticked, the processor writes the detail lines, in blue.
        r.view.logTicked = true;
        r.Receive(ExampleBytes);
        QCOMPARE((QStringList{r.view.temperaturePanel, r.view.signalPanel, r.view.levelPanel,
                              r.view.Status(1), r.view.Status(3), r.view.Status(5),
                              r.view.Status(7), r.view.Status(9)}),
                 panels);
        QCOMPARE(r.view.Texts(), lines);
        for (const Line& l : r.view.lines)
            QCOMPARE(l.colour, clBlue);
        // The x value is the sample's index in the store, 0 for the first.
        QCOMPARE(r.view.points, (QList<QPointF>{{0.0, 25.5}}));
        // The timer is stopped while the frame is handled and started again afterwards.
        QCOMPARE(r.view.timer, (QStringList{"stop", "start"}));
        QCOMPARE(r.state.SampleCount, 1u);
        // The store keeps degrees: the milli value times 0.001.
        QCOMPARE(r.state.Store.SampleTemperatures()[0], 25500 * 0.001);
        QCOMPARE(r.state.Store.SampleOutputs()[0], 2048.0);
        QCOMPARE(r.state.CircuitMilli, 30000);
        QCOMPARE(r.state.OutputMinCount, 819u);
        QCOMPARE(r.state.RangeSpan, qint16(400));
        QCOMPARE(r.state.SensorType, quint8(1));
        QVERIFY(r.state.SamplesUnsaved);
    }

    void panelsAndWarningsFollowTheFrame_data() {
        QTest::addColumn<StatusFrame>("frame");
        QTest::addColumn<QStringList>("panels");  // temperature, signal, level, sensor
        QTest::addColumn<QStringList>("warnings");
        auto row = [](const char* name, StatusFrame f, QStringList panels, QStringList warnings) {
            QTest::newRow(name) << f << panels << warnings;
        };
        row("example", Example, {"0025.5 °C", "10.0mA", "37.5%", "TCK"}, {});
        // 700 counts give 20 × 700 / 4096 = 3.4 mA and (700 − 819) / 3276 = −3.6 %, so the level
        // can go negative.
        row("level below the low calibration count",
            With(Example, [](auto& f) { f.OutputMilliCount = 700000; }),
            {"0025.5 °C", "03.4mA", "-03.6%", "TCK"}, {});
        // With 0-10 V the signal is 10 × 2048 / 4096 = 5.0 V and the level is 2048 / 4096 = 50.0
        // %, not measured between the calibration counts.
        row("0-10 V measures the level against the full scale",
            With(Example, [](auto& f) { f.OutputType = 1; }),
            {"0025.5 °C", "05.0V", "50.0%", "TCK"}, {});
        row("sensor code 4", With(Example, [](auto& f) { f.SensorType = 4; }),
            {"0025.5 °C", "10.0mA", "37.5%", "RTD-4"}, {});
        // −12.345 °C shows as −0012.3; the field keeps four integer digits after the sign.
        row("negative temperature",
            With(Example,
                 [](auto& f) {
                     f.SensorMilli = -12345;
                     f.RangeZero = -50;
                 }),
            {"-0012.3 °C", "10.0mA", "37.5%", "TCK"}, {});
        // 25.250 °C rounds to 25.3, not 25.2.
        row("half a tenth goes away from zero",
            With(Example, [](auto& f) { f.SensorMilli = 25250; }),
            {"0025.3 °C", "10.0mA", "37.5%", "TCK"}, {});
        // The warning states the range zero as a temperature, −0050.0 °C.
        row("below the range zero",
            With(Example,
                 [](auto& f) {
                     f.SensorMilli = -60000;
                     f.RangeZero = -50;
                 }),
            {"-0060.0 °C", "10.0mA", "37.5%", "TCK"},
            {"Cuidado: Temperatura abaixo do limite mínimo de -0050.0 °C"});
        // 400.001 °C shows as 0400.0 yet still warns, so the comparison uses the unrounded value.
        row("above the range span", With(Example, [](auto& f) { f.SensorMilli = 400001; }),
            {"0400.0 °C", "10.0mA", "37.5%", "TCK"},
            {"Cuidado: Temperatura acima do limite máximo de 0400.0 °C"});
        // The bounds are inclusive: a reading equal to the zero or the span gives no warning.
        row("equal to the range zero", With(Example, [](auto& f) { f.SensorMilli = 0; }),
            {"0000.0 °C", "10.0mA", "37.5%", "TCK"}, {});
        row("equal to the range span", With(Example, [](auto& f) { f.SensorMilli = 400000; }),
            {"0400.0 °C", "10.0mA", "37.5%", "TCK"}, {});
    }
    void panelsAndWarningsFollowTheFrame() {
        QFETCH(StatusFrame, frame);
        QFETCH(QStringList, panels);
        QFETCH(QStringList, warnings);
        Rig r;
        r.Receive(frame);
        QCOMPARE((QStringList{r.view.temperaturePanel, r.view.signalPanel, r.view.levelPanel,
                              r.view.Status(1)}),
                 panels);
        QCOMPARE(r.view.Texts(), warnings);
        // Without the log ticked, the only lines are warnings, in black.
        for (const Line& l : r.view.lines)
            QCOMPARE(l.colour, clBlack);
        QCOMPARE(r.state.SampleCount, 1u);
    }

    void detailLinesFollowTheOutputType_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<QStringList>("outputLines");
        QTest::newRow("4-20 mA uses the full scale for the level")
            << 0 << QStringList{"Saída 4 ~ 20 mA. Sinal: 10.0mA", "Nível do sinal de saída: 50.0%"};
        QTest::newRow("0-10 V") << 1
                                << QStringList{"Saída 0 ~ 10 V. Sinal: 05.0V",
                                               "Nível do sinal de saída: 50.0%"};
    }
    void detailLinesFollowTheOutputType() {
        QFETCH(int, outputType);
        QFETCH(QStringList, outputLines);
        Rig r;
        r.view.logTicked = true;
        // Circuit −1500 shows as −001.5 °C, with three integer digits against the sensor's four;
        // the range line has no decimals.
        r.Receive(With(Example, [&](auto& f) {
            f.OutputType = quint8(outputType);
            f.RangeZero = -50;
            f.CircuitMilli = -1500;
        }));
        const QStringList expected =
            QStringList{"Instante: 14:25:01 05/03/2024", "Temperatura do Sensor: 0025.5 °C",
                        "Temperatura do circuito: -001.5 °C"} +
            outputLines +
            QStringList{"Intervalo de operação: -0050 °C ~ 0400 °C",
                        "--------------------------------"};
        QCOMPARE(r.view.Texts(), expected);
    }

    void acceptedFrameStoresASampleAndRestartsTheTimerUnlessStopped_data() {
        QTest::addColumn<bool>("samplingStopped");
        QTest::addColumn<QStringList>("timer");
        QTest::newRow("sampling runs") << false << QStringList{"stop", "start"};
        QTest::newRow("sampling was stopped") << true << QStringList{"stop", "stop"};
    }
    void acceptedFrameStoresASampleAndRestartsTheTimerUnlessStopped() {
        QFETCH(bool, samplingStopped);
        QFETCH(QStringList, timer);
        Rig r;
        // A stopped sampling turns the restart into a second stop.
        r.state.SamplingStopped = samplingStopped;
        // Any accepted frame clears the count of unanswered reads.
        r.state.UnansweredReads = 4;
        r.Receive(ExampleBytes);
        QCOMPARE(r.view.timer, timer);
        QCOMPARE(r.state.SampleCount, 1u);
        QCOMPARE(r.state.UnansweredReads, 0);
    }

    void aReadingNotStoredIsShownButLeavesTheStore() {
        Rig r;
        r.state.UnansweredReads = 2;
        // The reading is still shown and reported to readings as a pair of temperature and output
        // count, but it writes no lines, no point and no count, and it stores no sample. At 400.03
        // °C it even omits the range warning.
        r.processor.SetNextReadingStored(false);
        // Above the range, as a calibration applies it on purpose: no warning.
        const StatusFrame top = With(Example, [](auto& f) { f.SensorMilli = 400030; });
        r.Receive(top);
        QCOMPARE(r.view.temperaturePanel, QStringLiteral("0400.0 °C"));
        QCOMPARE(r.view.signalPanel, QStringLiteral("10.0mA"));
        QCOMPARE(r.view.levelPanel, QStringLiteral("37.5%"));
        QCOMPARE(r.view.Status(1), QStringLiteral("TCK"));
        QVERIFY(r.view.lines.isEmpty());
        QVERIFY(r.view.points.isEmpty());
        QCOMPARE(r.view.Status(3), QString());
        QCOMPARE(r.view.timer, (QStringList{"stop", "start"}));
        // The processor still copies the reading into state.SensorMilli and clears the unanswered
        // reads.
        QCOMPARE(r.view.readings, (QList<std::pair<double, quint32>>{{400030 * 0.001, 2048u}}));
        QCOMPARE(r.state.SampleCount, 0u);
        QVERIFY(!r.state.SamplesUnsaved);
        QCOMPARE(r.state.UnansweredReads, 0);
        QCOMPARE(r.state.SensorMilli, 400030);

        // The choice holds for one reading: the next one is a sample again, warning and all.
        r.Receive(top);
        QCOMPARE(r.state.SampleCount, 1u);
        QVERIFY(r.state.SamplesUnsaved);
        QCOMPARE(r.view.Texts(),
                 QStringList{"Cuidado: Temperatura acima do limite máximo de 0400.0 °C"});
        QCOMPARE(r.view.readings.size(), 2);
    }

    // Timed sampling overrides the choice, so the reading is stored anyway.
    void timedSamplingStoresEveryReading() {
        Rig r;
        r.state.SamplingActive = true;
        r.processor.SetNextReadingStored(false);
        r.Receive(ExampleBytes);
        QCOMPARE(r.state.SampleCount, 1u);
        QVERIFY(r.state.SamplesUnsaved);
        QCOMPARE(r.view.readings.size(), 1);
    }

    void aDamagedFrameLeavesTheChoiceToTheNextGoodOne() {
        Rig r;
        r.processor.SetNextReadingStored(false);
        QByteArray damaged = ExampleBytes;
        damaged[6] = char(0x01);
        // A frame that fails its check does not use up the choice.
        r.Receive(damaged);
        QVERIFY(!r.state.SamplesUnsaved);
        QVERIFY(r.view.readings.isEmpty());
        // The first good frame after the damaged one is the unstored one; the second good frame is
        // stored.
        r.Receive(ExampleBytes);
        QCOMPARE(r.state.SampleCount, 0u);
        QCOMPARE(r.view.readings.size(), 1);
        r.Receive(ExampleBytes);
        QCOMPARE(r.state.SampleCount, 1u);
    }

    // The valid configuration is told once and the damaged one not at all. The awaited F9 and the
    // fault F7 are told, with second values 0 and 1, while BA 01 is not told. F9's confirmation
    // opens the one message box.
    void configurationAndRepliesAreToldBeforeTheirBoxes() {
        Rig r;
        r.Receive(Hex("AA 03 33 0F FF 00 00 01 90 01 00 AF 55"));
        QCOMPARE(r.view.configurations, 1);
        QByteArray damaged = Hex("AA 03 33 0F FF 00 00 01 90 01 00 AE 55");
        r.Receive(damaged);
        QCOMPARE(r.view.configurations, 1);
        r.processor.AwaitConfirmation(OutputAdjustedReply, &AdjustDialog);
        r.Receive(Hex("BA F9"));
        r.Receive(Hex("BA F7"));
        r.Receive(Hex("BA 01"));
        QCOMPARE(r.view.replies, (QList<std::pair<quint8, qsizetype>>{{0xF9, 0}, {0xF7, 1}}));
        QCOMPARE(r.view.messages.size(), 1);
    }

    void newLogFirstSampleShowsItselfAsTheStatistics() {
        Rig r;
        r.Receive(With(Example, [](auto& f) { f.SensorMilli = 612000; }));
        // After start-up 612 °C cannot be the minimum (500.0 stands).
        QCOMPARE(r.view.Status(5), QStringLiteral("0500.0 °C"));
        QCOMPARE(r.view.Status(9), QStringLiteral("0612.0 °C"));
        // Resetting also clears the old sample from the average and restarts the x index: after 21
        // and 24 the average is (21 + 24) / 2 = 22.5.
        r.state.ResetSampleStore();
        r.Receive(With(Example, [](auto& f) { f.SensorMilli = 21000; }));
        QCOMPARE(r.view.Status(3), QStringLiteral("0000001"));
        QCOMPARE(r.view.Status(5), QStringLiteral("0021.0 °C"));
        QCOMPARE(r.view.Status(7), QStringLiteral("0021.0 °C"));
        QCOMPARE(r.view.Status(9), QStringLiteral("0021.0 °C"));
        r.Receive(With(Example, [](auto& f) { f.SensorMilli = 24000; }));
        QCOMPARE(r.view.Status(3), QStringLiteral("0000002"));
        QCOMPARE(r.view.Status(7), QStringLiteral("0022.5 °C"));
        // 612 is plotted at index 0; after the reset, 21 and 24 are plotted at indexes 0 and 1.
        QCOMPARE(r.view.points, (QList<QPointF>{{0, 612.0}, {0, 21.0}, {1, 24.0}}));
    }

    void changedPayloadByteDropsTheFrameSilently() {
        Rig r;
        r.state.UnansweredReads = 7;
        QByteArray bytes = ExampleBytes;
        bytes[6] = char(0x01);
        // Byte 6 fails the check byte: the view is untouched, no sample is stored and SensorMilli
        // stays 0.
        r.Receive(bytes);
        QVERIFY(r.view.Untouched());
        QCOMPARE(r.state.SampleCount, 0u);
        // The unanswered reads are still cleared by a frame that is dropped.
        QCOMPARE(r.state.UnansweredReads, 0);
        QVERIFY(r.state.SamplesUnsaved);
        QCOMPARE(r.state.SensorMilli, 0);
    }

    // Fields a transmitter cannot send are rejected even when the check byte matches. The limits
    // are sensor code at most 4, output code 0 or 1, counts at most 4096, an output of at most
    // 8,192,000 (4096 counts in thousandths, doubled), and temperatures within ±10,000,000
    // thousandths, which is ±10,000 °C.
    void framesWithImpossibleFieldsAreDroppedThoughTheirCheckBytesMatch_data() {
        QTest::addColumn<StatusFrame>("frame");
        QTest::addColumn<bool>("stored");
        auto row = [](const char* name, const std::function<void(StatusFrame&)>& change,
                      bool stored) { QTest::newRow(name) << With(Example, change) << stored; };
        row(
            "sensor code 5", [](auto& f) { f.SensorType = 5; }, false);
        row(
            "sensor code 255", [](auto& f) { f.SensorType = 255; }, false);
        row(
            "sensor code 9", [](auto& f) { f.SensorType = 9; }, false);
        row(
            "output code 2", [](auto& f) { f.OutputType = 2; }, false);
        row(
            "output code 3", [](auto& f) { f.OutputType = 3; }, false);
        row(
            "output code 5", [](auto& f) { f.OutputType = 5; }, false);
        row(
            "output code 7", [](auto& f) { f.OutputType = 7; }, false);
        row(
            "output code 0xFF", [](auto& f) { f.OutputType = 0xFF; }, false);
        // 4097 is one past the highest count accepted.
        row(
            "minimum count 4097", [](auto& f) { f.OutputMinCount = 4097; }, false);
        row(
            "maximum count 4097", [](auto& f) { f.OutputMaxCount = 4097; }, false);
        row(
            "maximum count 65535", [](auto& f) { f.OutputMaxCount = 65535; }, false);
        row(
            "output value beyond twice the scale", [](auto& f) { f.OutputMilliCount = 8'192'001; },
            false);
        row(
            "output value 0xFFFFFFFF", [](auto& f) { f.OutputMilliCount = 0xFFFFFFFFu; }, false);
        row(
            "sensor at 2,000,000 °C", [](auto& f) { f.SensorMilli = 2'000'000'000; }, false);
        row(
            "sensor at -2,000,000 °C", [](auto& f) { f.SensorMilli = -2'000'000'000; }, false);
        row(
            "sensor just beyond 10,000 °C", [](auto& f) { f.SensorMilli = 10'000'001; }, false);
        row(
            "sensor just below -10,000 °C", [](auto& f) { f.SensorMilli = -10'000'001; }, false);
        row(
            "circuit at 2,000,000 °C", [](auto& f) { f.CircuitMilli = 2'000'000'000; }, false);
        row(
            "circuit at the lowest the field carries",
            [](auto& f) { f.CircuitMilli = std::numeric_limits<qint32>::min(); }, false);
        // The bounds themselves are possible.
        row(
            "sensor code 4, 0-10 V",
            [](auto& f) {
                f.SensorType = 4;
                f.OutputType = 1;
            },
            true);
        // Equal counts would divide by zero for 4-20 mA, but with 0-10 V the level uses the full
        // scale, so this frame is stored.
        row(
            "counts of 4096 and an output of 8192",
            [](auto& f) {
                f.OutputMinCount = 4096;
                f.OutputMaxCount = 4096;
                f.OutputType = 1;
                f.OutputMilliCount = 8'192'000;
            },
            true);
        row(
            "10,000 °C and -10,000 °C",
            [](auto& f) {
                f.SensorMilli = 10'000'000;
                f.CircuitMilli = -10'000'000;
                f.RangeSpan = 32767;
            },
            true);
    }
    void framesWithImpossibleFieldsAreDroppedThoughTheirCheckBytesMatch() {
        QFETCH(StatusFrame, frame);
        QFETCH(bool, stored);
        Rig r;
        r.state.UnansweredReads = 7;
        const QByteArray bytes = EncodeStatusFrame(frame);
        // The check byte is confirmed first, so a drop can come only from the field checks.
        QVERIFY(ChecksumOk(Bytes(bytes), StatusFrameLength));
        // GoodStatusFrame alone must give the same verdict as the processor.
        QCOMPARE(GoodStatusFrame(Bytes(bytes)), stored);
        r.Receive(bytes);
        QCOMPARE(r.state.SampleCount, stored ? 1u : 0u);
        QCOMPARE(r.state.UnansweredReads, 0);
        if (stored)
            return;
        // Dropped as a damaged frame is: nothing shown, nothing changed, the timer untouched.
        QVERIFY(r.view.Untouched());
        QVERIFY(r.view.readings.isEmpty());
        // A rejected frame leaves state as it was: no reading and no configuration copied.
        QCOMPARE(r.state.SensorMilli, 0);
        QCOMPARE(r.state.OutputMaxCount, 0u);
        QCOMPARE(r.state.SensorType, quint8(0));
    }

    void configurationFramesWithImpossibleFieldsChangeNothing_data() {
        QTest::addColumn<ConfigFrame>("frame");
        QTest::newRow("sensor code 5") << ConfigFrame{819, 4095, 0, 400, 5, 0};
        QTest::newRow("output code 2") << ConfigFrame{819, 4095, 0, 400, 1, 2};
        QTest::newRow("minimum count 4097") << ConfigFrame{4097, 4095, 0, 400, 1, 0};
        // 0xF9F3 is far above the 4096 limit.
        QTest::newRow("maximum count 0xF9F3") << ConfigFrame{819, 0xF9F3, 0, 400, 1, 0};
    }
    void configurationFramesWithImpossibleFieldsChangeNothing() {
        QFETCH(ConfigFrame, frame);
        Rig r;
        r.state.OutputMaxCount = 1;
        const QByteArray bytes = EncodeConfigFrame(frame);
        QVERIFY(ChecksumOk(Bytes(bytes), ConfigFrameLength));
        QVERIFY(!GoodConfigFrame(Bytes(bytes)));
        r.Receive(bytes);
        QVERIFY(r.view.Untouched());
        QCOMPARE(r.view.configurations, 0);
        QCOMPARE(r.state.OutputMaxCount, 1u);
        QCOMPARE(r.state.SensorType, quint8(0));
        QCOMPARE(r.state.RangeSpan, qint16(0));
    }

    // A maximum count of 0 means an uncalibrated output.
    void uncalibratedOutputIsRefusedWithTheTimerStopped() {
        Rig r;
        r.state.UnansweredReads = 3;
        r.state.RangeSpan = 11;
        r.Receive(With(Example, [](auto& f) { f.OutputMaxCount = 0; }));
        // Apart from the red line, nothing is shown or plotted and the timer is stopped without a
        // restart.
        QCOMPARE(r.view.lines,
                 (QList<Line>{{QStringLiteral("Erro: A saída precisa ser calibrada."), clRed}}));
        QCOMPARE(r.view.timer, QStringList{"stop"});
        QCOMPARE(r.view.setterCalls, 0);
        QCOMPARE(r.view.plotCalls, 0);
        QCOMPARE(r.state.SampleCount, 0u);
        QCOMPARE(r.state.SensorMilli, 25500);
        QCOMPARE(r.state.OutputCount, 2048u);
        QCOMPARE(r.state.RangeSpan, qint16(11));
        // The readings reach state, but the frame's range span of 400 is not applied and the
        // unanswered reads stay at 3.
        QCOMPARE(r.state.UnansweredReads, 3);
    }

    // With 4-20 mA, equal counts of 4095 would divide by zero in the level; the message names the
    // count.
    void equalCalibrationCountsEndTheFrameWithARedLine() {
        Rig r;
        r.Receive(With(Example, [](auto& f) { f.OutputMinCount = 4095; }));
        QCOMPARE(r.view.lines,
                 (QList<Line>{{QStringLiteral("Erro: Divisão por zero no nível da saída: as "
                                              "contagens mínima e máxima de calibração são "
                                              "iguais (4095)."),
                               clRed}}));
        QCOMPARE(r.view.signalPanel, QStringLiteral("10.0mA"));
        // The signal is still shown, but the level panel keeps its placeholder and no sample or
        // point is taken.
        QCOMPARE(r.view.levelPanel, QStringLiteral("<nível>"));
        QCOMPARE(r.view.timer, QStringList{"stop"});
        QCOMPARE(r.state.SampleCount, 0u);
        QVERIFY(r.view.points.isEmpty());
    }

    void fullStoreRefusesTheSampleAndStopsTimedSampling_data() {
        QTest::addColumn<bool>("samplingActive");
        QTest::addColumn<QStringList>("timer");
        QTest::newRow("timed sampling") << true << QStringList{"stop", "parar"};
        QTest::newRow("single reading") << false << QStringList{"stop"};
    }
    void fullStoreRefusesTheSampleAndStopsTimedSampling() {
        QFETCH(bool, samplingActive);
        QFETCH(QStringList, timer);
        // Room for two samples; the first two frames fill the store.
        Rig r(2);
        r.Receive(ExampleBytes);
        r.Receive(ExampleBytes);
        // A fresh recording, so only the third frame's effects are compared.
        r.view = RecordingView();
        r.state.SamplingActive = samplingActive;
        r.state.UnansweredReads = 2;
        r.Receive(With(Example, [](auto& f) { f.SensorMilli = 30000; }));
        QCOMPARE(r.view.lines,
                 (QList<Line>{{QStringLiteral("Erro: A memória de amostras está cheia (2 "
                                              "amostras); a amostra recebida não foi "
                                              "armazenada. Salve o log e inicie um novo log "
                                              "para continuar."),
                               clRed}}));
        // With timed sampling the processor also stops it through "parar"; in both cases the timer
        // is not restarted.
        QCOMPARE(r.view.timer, timer);
        QCOMPARE(r.state.SampleCount, 2u);
        // The average stays that of the two stored samples, while the temperature panel shows the
        // refused 30.0 °C and the count panel is not rewritten.
        QCOMPARE(r.state.AverageTemperature, 25500 * 0.001);
        QCOMPARE(r.view.temperaturePanel, QStringLiteral("0030.0 °C"));
        QVERIFY(r.view.statusPanels.count(3) == 0);
        QVERIFY(r.view.points.isEmpty());
    }

    void shortNotificationIsNeverReadTogetherWithStaleBytes_data() {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("configuration");
        const QByteArray other =
            EncodeStatusFrame(With(Example, [](auto& f) { f.SensorMilli = 26000; }));
        QTest::newRow("head of another status frame") << ExampleBytes << other.left(13) << false;
        // A whole configuration frame XORs to 0, so read over the rest of an earlier status
        // frame (byte 23 zeroed, byte 24 the end marker) it passes the status checksum exactly
        // when bytes 13 to 22 of that frame XOR to 0x55: here for sensor code 4. Then every
        // configuration read after a reading gave a sample of 53678.1 degrees.
        const StatusFrame rtd4 = With(Example, [](auto& f) { f.SensorType = 4; });
        // Sensor code 4 matches the status frame above, so this configuration is the one that
        // would be applied.
        const QByteArray config = EncodeConfigFrame({819, 4095, 0, 400, 4, 0});
        QVERIFY(ChecksumOk(Bytes(config + EncodeStatusFrame(rtd4).mid(13, 10) + Hex("00 55")),
                           StatusFrameLength));
        QTest::newRow("configuration frame after a status frame")
            << EncodeStatusFrame(rtd4) << config << true;
    }
    void shortNotificationIsNeverReadTogetherWithStaleBytes() {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, configuration);
        Rig r;
        r.Receive(earlier);
        r.view = RecordingView();
        r.state.SamplesUnsaved = false;
        r.state.UnansweredReads = 5;
        r.state.RangeSpan = 0;
        r.Receive(bytes);
        // The buffer still holds the rest of the earlier frame, but nothing reads it.
        QByteArray kept = bytes + earlier.mid(bytes.size(), 23 - bytes.size()) + Hex("00 55");
        if (configuration)
            kept[11] = 0;  // the configuration checksum's place, zeroed by its test
        // The buffer holds the new bytes, then the earlier frame's bytes up to index 22, then 00
        // at index 23 (the earlier check byte, zeroed after its test) and the end marker at index
        // 24.
        const auto& b = r.processor.ReceiveBuffer();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(b.data()), 25).toHex(' '),
                 kept.toHex(' '));
        // Only the earlier frame's sample exists, and the unanswered reads, lines and timer are
        // untouched by the short notification.
        QCOMPARE(r.state.SampleCount, 1u);
        QVERIFY(!r.state.SamplesUnsaved);
        QCOMPARE(r.state.UnansweredReads, 5);
        QVERIFY(r.view.lines.isEmpty());
        QVERIFY(r.view.timer.isEmpty());
        QCOMPARE(r.state.RangeSpan, qint16(configuration ? 400 : 0));
    }

    void secondFrameOfANotificationIsNotLookedAt() {
        Rig r;
        const QByteArray second =
            EncodeStatusFrame(With(Example, [](auto& f) { f.SensorMilli = 26000; }));
        // Only the first frame of a notification is read; the 26.0 °C in the second frame never
        // shows.
        r.Receive(ExampleBytes + second);
        QCOMPARE(r.state.SampleCount, 1u);
        QCOMPARE(r.view.temperaturePanel, QStringLiteral("0025.5 °C"));
    }

    void statusFrameWhoseHeadMatchesAConfigurationChecksumKeepsItsOwnConfiguration() {
        // Output value 0x001F?055: byte 12 is the end marker of a configuration frame.
        QByteArray bytes;
        // Stops at the first x whose first ConfigFrameLength bytes pass the check; the QVERIFY
        // below fails if there is none.
        for (quint32 x = 0; x < 256 && bytes.isEmpty(); ++x) {
            const QByteArray f = EncodeStatusFrame(
                With(Example, [&](auto& s) { s.OutputMilliCount = 0x001F0055u | (x << 8); }));
            if (ChecksumOk(reinterpret_cast<const quint8*>(f.constData()), ConfigFrameLength))
                bytes = f;
        }
        QVERIFY(!bytes.isEmpty());
        Rig r;
        r.Receive(bytes);
        QCOMPARE(r.state.SampleCount, 1u);
        QCOMPARE(r.state.Store.SampleTemperatures()[0], 25.5);
        // Bytes 1 to 10 read as a configuration would give a maximum count of 25500 and
        // output code 0x1F, which no transmitter sends: the frame's own configuration stays.
        QCOMPARE(r.state.OutputMinCount, 819u);
        QCOMPARE(r.state.OutputMaxCount, 4095u);
        QCOMPARE(r.state.RangeZero, qint16(0));
        QCOMPARE(r.state.RangeSpan, qint16(400));
        QCOMPARE(r.state.SensorType, quint8(1));
        QCOMPARE(r.state.OutputType, quint8(0));
        QCOMPARE(r.view.Status(1), QStringLiteral("TCK"));
        QCOMPARE(r.view.configurations, 0);
    }

    void configurationFrameUpdatesTheConfiguration_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("sensorPanel");
        QTest::addColumn<int>("outputMaxCount");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("example") << Hex("AA 03 33 0F FF 00 00 01 90 01 00 AF 55") << "TCK" << 4095
                                 << QStringList{};
        QTest::newRow("PT100 3 wires")
            << EncodeConfigFrame({819, 4000, -50, 300, 3, 1}) << "RTD-3" << 4000 << QStringList{};
        // The expected sensor panel for code 4 here is empty.
        QTest::newRow("sensor code 4 leaves the panel")
            << EncodeConfigFrame({819, 4000, -50, 300, 4, 1}) << "" << 4000 << QStringList{};
        QTest::newRow("bad checksum changes nothing")
            << Hex("AA 03 33 0F FF 00 00 01 90 01 00 AE 55") << "" << 1 << QStringList{};
        // 0xF700 puts F7 in byte 1, where a reply code would follow a marker; read as a count
        // above 4096, the frame is damaged and no fault line appears.
        QTest::newRow("a reply code in byte 1 is a count beyond 4096: damaged, reply and all")
            << EncodeConfigFrame({0xF700, 4000, 0, 400, 0, 0}) << "" << 1 << QStringList{};
        QTest::newRow("bad checksum also skips the reply code") << [] {
            QByteArray f = EncodeConfigFrame({0xF700, 4000, 0, 400, 0, 0});
            f[11] = char(f[11] ^ 1);
            return f;
        }() << "" << 1 << QStringList{};
    }
    void configurationFrameUpdatesTheConfiguration() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, sensorPanel);
        QFETCH(int, outputMaxCount);
        QFETCH(QStringList, lines);
        Rig r;
        // A value of 1 shows whether the frame changed the configuration.
        r.state.OutputMaxCount = 1;
        r.Receive(bytes);
        QCOMPARE(r.view.Status(1), sensorPanel);
        QCOMPARE(r.state.OutputMaxCount, quint32(outputMaxCount));
        QCOMPARE(r.view.Texts(), lines);
        QCOMPARE(r.state.SampleCount, 0u);
        QVERIFY(!r.state.SamplesUnsaved);
        QVERIFY(r.view.timer.isEmpty());
    }

    void replyCodesAreActedOn_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("awaited");  // the confirmation awaited, 0 for none
        QTest::addColumn<QList<Line>>("lines");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("timer");
        QTest::addColumn<bool>("outputFault");
        const QList<Line> programmed{{QStringLiteral("KV-480 programado com sucesso"), clBlack}};
        const QList<Line> adjusted{{QStringLiteral("Saída ajustada."), clBlack}};
        const QList<Line> strayProgrammed{
            {QStringLiteral("Aviso: confirmação de programação recebida sem programação em "
                            "andamento; ignorada."),
             clBlack}};
        const QList<Line> strayAdjusted{
            {QStringLiteral("Aviso: confirmação de ajuste da saída recebida sem ajuste em "
                            "andamento; ignorada."),
             clBlack}};
        QTest::newRow("programmed while a programming is awaited")
            << Hex("BA F3") << 0xF3 << programmed << "KV-480 programado com sucesso."
            << QStringList{"stop"} << false;
        QTest::newRow("output adjusted while an apply is awaited")
            << Hex("BA F9") << 0xF9 << adjusted << "Saída ajustada." << QStringList{"stop"}
            << false;
        QTest::newRow("programmed after the start marker, awaited")
            << Hex("AA F3") << 0xF3 << programmed << "KV-480 programado com sucesso."
            << QStringList{"stop"} << false;
        QTest::newRow("programmed with nothing awaited")
            << Hex("BA F3") << 0 << strayProgrammed << "" << QStringList{} << false;
        QTest::newRow("output adjusted with nothing awaited")
            << Hex("BA F9") << 0 << strayAdjusted << "" << QStringList{} << false;
        QTest::newRow("output adjusted after the start marker, nothing awaited")
            << Hex("AA F9") << 0 << strayAdjusted << "" << QStringList{} << false;
        QTest::newRow("output adjusted while only a programming is awaited")
            << Hex("BA F9") << 0xF3 << strayAdjusted << "" << QStringList{} << false;
        QTest::newRow("programmed while only an apply is awaited")
            << Hex("BA F3") << 0xF9 << strayProgrammed << "" << QStringList{} << false;
        QTest::newRow("sensor fault, nothing awaited")
            << Hex("BA F7") << 0 << QList<Line>{{SensorFault, clRed}} << "" << QStringList{}
            << false;
        QTest::newRow("output fault, nothing awaited")
            << Hex("BA F6") << 0 << QList<Line>{{OutputFault, clRed}} << "" << QStringList{}
            << true;
        QTest::newRow("sensor fault after the start marker")
            << Hex("AA F7") << 0 << QList<Line>{{SensorFault, clRed}} << "" << QStringList{}
            << false;
        QTest::newRow("sensor fault while a programming is awaited")
            << Hex("BA F7") << 0xF3 << QList<Line>{{SensorFault, clRed}} << "" << QStringList{}
            << false;
        QTest::newRow("unknown code")
            << Hex("BA 01") << 0 << QList<Line>{} << "" << QStringList{} << false;
        QTest::newRow("no marker")
            << Hex("00 F7") << 0 << QList<Line>{} << "" << QStringList{} << false;
    }
    void replyCodesAreActedOn() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, awaited);
        QFETCH(QList<Line>, lines);
        QFETCH(QString, message);
        QFETCH(QStringList, timer);
        QFETCH(bool, outputFault);
        Rig r;
        // The requester pointer is irrelevant here, since only the awaited code is checked.
        if (awaited != 0)
            r.processor.AwaitConfirmation(quint8(awaited), &ConfigDialog);
        r.Receive(bytes);
        QCOMPARE(r.view.lines, lines);
        QCOMPARE(r.view.messages.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) {
            QCOMPARE(r.view.messages[0].text, message);
            QCOMPARE(r.view.messages[0].buttons, 0);
            QCOMPARE(r.view.messages[0].icon, 64);
        }
        // Only what was acted on is told to the dialogs that listen.
        const bool confirmation = bytes[1] == char(0xF3) || bytes[1] == char(0xF9);
        // A reply is told to listeners only when it wrote a line and, for a confirmation, opened a
        // box. So stray confirmations and unknown codes are not told.
        QCOMPARE(r.view.replies.size(),
                 !lines.isEmpty() && (!confirmation || !message.isEmpty()) ? 1 : 0);
        QCOMPARE(r.view.timer, timer);
        QCOMPARE(r.state.OutputFault, outputFault);
        QCOMPARE(r.state.SampleCount, 0u);
    }

    void anAwaitedConfirmationCountsOnceUntilItsRequesterLeaves() {
        Rig r;
        const int assistant = 0;
        // Two requests of the same kind: the one confirmation settles both.
        r.processor.AwaitConfirmation(OutputAdjustedReply, &AdjustDialog);
        // Two requests for the same kind of confirmation; the first BA F9 settles both, and the
        // second BA F9 is stray.
        r.processor.AwaitConfirmation(OutputAdjustedReply, &assistant);
        r.processor.AwaitConfirmation(ProgrammedReply, &ConfigDialog);
        r.Receive(Hex("BA F9"));
        r.Receive(Hex("BA F9"));
        QCOMPARE(r.view.messages.size(), 1);
        QVERIFY(!r.processor.AwaitingConfirmation(OutputAdjustedReply));
        // However long ago it was sent, a programming stays awaited until its dialog is left.
        QVERIFY(r.processor.AwaitingConfirmation(ProgrammedReply));
        // Dropping another requester leaves the programming awaited; only dropping its own
        // requester ends the wait.
        r.processor.DropConfirmations(&AdjustDialog);
        QVERIFY(r.processor.AwaitingConfirmation(ProgrammedReply));
        r.processor.DropConfirmations(&ConfigDialog);
        QVERIFY(!r.processor.AwaitingConfirmation(ProgrammedReply));
        r.Receive(Hex("BA F3"));
        QCOMPARE(r.view.messages.size(), 1);
        QCOMPARE(r.view.Texts(),
                 (QStringList{"Saída ajustada.",
                              "Aviso: confirmação de ajuste da saída recebida sem ajuste em "
                              "andamento; ignorada.",
                              "Aviso: confirmação de programação recebida sem programação em "
                              "andamento; ignorada."}));
    }

    void strayConfirmationsAreToldOnceAMinuteWithTheCountHeldBack() {
        Rig r;
        const QDateTime start = r.clock.now;
        const auto at = [&](int seconds, const char* bytes) {
            r.clock.now = start.addSecs(seconds);
            r.Receive(Hex(bytes));
        };
        const QString programmed = QStringLiteral(
            "Aviso: confirmação de programação recebida sem programação em andamento; ignorada.");
        const QString adjusted = QStringLiteral(
            "Aviso: confirmação de ajuste da saída recebida sem ajuste em andamento; ignorada.");
        // Each kind has its own minute. F3 at 0 s is told; F3 at 10 s and AA F3 at 30 s are held.
        // F9 at 30 s is told; F9 at 59 s is held. F3 at 61 s is told with 2 held, and F3 at 62 s
        // is held. F3 at 125 s is told with 1 held. F9 at 130 s is told with the one from 59 s,
        // and F9 at 200 s is told alone.
        at(0, "BA F3");
        at(10, "BA F3");
        at(30, "AA F3");
        at(30, "BA F9");
        at(59, "BA F9");
        at(61, "BA F3");
        at(62, "BA F3");
        at(125, "BA F3");
        at(130, "BA F9");
        at(200, "BA F9");
        QCOMPARE(r.view.Texts(),
                 (QStringList{programmed, adjusted,
                              programmed + " Mais 2 iguais foram ignoradas desde o aviso anterior.",
                              programmed + " Mais 1 igual foi ignorada desde o aviso anterior.",
                              adjusted + " Mais 1 igual foi ignorada desde o aviso anterior.",
                              adjusted}));
        // Stray confirmations open no box, touch no timer and are not told to listeners.
        QVERIFY(r.view.messages.isEmpty());
        QVERIFY(r.view.timer.isEmpty());
        QVERIFY(r.view.replies.isEmpty());
    }

    void aConfirmationDuringTimedSamplingLetsSamplingGoOnAfterItsBox() {
        Rig r;
        r.state.SamplingActive = true;
        r.processor.AwaitConfirmation(OutputAdjustedReply, &AdjustDialog);
        // "box" is recorded at the moment the box is shown, so the timer order proves sampling
        // restarts only after the box returns.
        r.view.onMessage = [&](const RecordingView::Message&) { r.view.timer << "box"; };
        r.Receive(Hex("BA F9"));
        QCOMPARE(r.view.timer, (QStringList{"stop", "box", "start"}));
    }

    void outputFaultShowsOnTheNextReadingOnly() {
        Rig r;
        // F6 sets the output fault; the F7 after it leaves the flag set.
        r.Receive(Hex("BA F6"));
        r.Receive(Hex("BA F7"));
        QVERIFY(r.state.OutputFault);
        // The next reading shows "Erro" in the signal panel and the level placeholder, clears the
        // flag and is still stored; the reading after it is shown normally.
        r.Receive(ExampleBytes);
        QCOMPARE(r.view.signalPanel, QStringLiteral("Erro"));
        QCOMPARE(r.view.levelPanel, QStringLiteral("<nível>"));
        QVERIFY(!r.state.OutputFault);
        QCOMPARE(r.state.SampleCount, 1u);
        r.Receive(ExampleBytes);
        QCOMPARE(r.view.signalPanel, QStringLiteral("10.0mA"));
        QCOMPARE(r.view.levelPanel, QStringLiteral("37.5%"));
    }

    void receiveGuardDropsRangeCheckErrorsAndGoesOnWithTheReplies_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("lines");
        const QString warning =
            QStringLiteral("Cuidado: Temperatura abaixo do limite mínimo de 0000.0 °C");
        QTest::newRow("range check error leaves no trace")
            << "Range check error" << QStringList{warning, SensorFault};
        QTest::newRow("any other error is a red line")
            << "Falha de teste" << QStringList{warning, "Erro: Falha de teste", SensorFault};
    }
    void receiveGuardDropsRangeCheckErrorsAndGoesOnWithTheReplies() {
        QFETCH(QString, error);
        QFETCH(QStringList, lines);
        Rig r;
        // The recording view throws this text at the temperature; the range warning is written
        // before that point.
        r.view.throwOnTemperature = error;
        // A reading below the range; the notification after it is heard as ever.
        r.Receive(With(Example, [](auto& f) { f.SensorMilli = -1000; }));
        // The error ends the reading without a sample and without a timer restart, but the next
        // notification is still handled.
        r.Receive(Hex("BA F7"));
        QCOMPARE(r.view.Texts(), lines);
        QCOMPARE(r.state.SampleCount, 0u);
        QCOMPARE(r.view.timer, QStringList{"stop"});
    }

    void curvePointFollowsTheSelectedItem_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::newRow("temperature") << 0 << 0 << QList<QPointF>{{0, 25.5}};
        QTest::newRow("current") << 1 << 0 << QList<QPointF>{{0, 10.0}};
        QTest::newRow("level against the full scale") << 2 << 0 << QList<QPointF>{{0, 50.0}};
        QTest::newRow("voltage") << 1 << 1 << QList<QPointF>{{0, 5.0}};
        QTest::newRow("no selection") << -1 << 0 << QList<QPointF>{};
    }
    void curvePointFollowsTheSelectedItem() {
        QFETCH(int, item);
        QFETCH(int, outputType);
        QFETCH(QList<QPointF>, points);
        Rig r;
        // Item 0 plots the temperature, 1 the signal (10 mA, or 5 V for 0-10 V), 2 the level
        // against the full scale (2048 / 4096 = 50 %), and -1 nothing; the sample is stored in
        // every case.
        r.view.curveItem = item;
        r.Receive(With(Example, [&](auto& f) { f.OutputType = quint8(outputType); }));
        QCOMPARE(r.view.points, points);
        QCOMPARE(r.state.SampleCount, 1u);
    }

    void bytesWithoutAMarkerAreIgnored() {
        Rig r;
        r.state.OutputFault = true;
        // A leading 00 makes the whole notification ignored even though a frame follows it; "55
        // F3" is ignored too, and the output fault stays set.
        r.Receive(Hex("00") + ExampleBytes);
        r.Receive(Hex("55 F3"));
        QVERIFY(r.view.Untouched());
        QVERIFY(r.state.OutputFault);
        QVERIFY(!r.state.SamplesUnsaved);
    }

    void longNotificationIsReadOnlyAsFarAsTheBuffer() {
        Rig r;
        // Forty frames, 1000 bytes, in one notification: only the first frame is stored and the
        // buffer keeps its fixed size.
        QByteArray bytes = ExampleBytes.repeated(40);
        r.Receive(bytes);
        QCOMPARE(r.state.SampleCount, 1u);
        QCOMPARE(int(r.processor.ReceiveBuffer().size()), MeasurementProcessor::ReceiveBufferSize);
    }
};

QTEST_GUILESS_MAIN(MeasurementProcessorTest)
#include "MeasurementProcessorTest.moc"
