/*
 * Drives MeasurementProcessor::ProcessSamples over samples placed straight into a TerminalState
 * store, then checks what it leaves on a RecordingView and in the state's statistics. The Rig
 * wires one state, view and fixed clock into a processor. Tests call ResetSampleStore, then Load,
 * then ProcessSamples, in that order, since Load sets SampleCount only after it fills the arrays.
 * Data-driven cases cover number formatting with either decimal separator, range warnings, output
 * panels, the chosen curve and the ticked console. Two further cases mix replay with live frames,
 * or hit a conversion that throws partway through.
 */
#include <QTest>

#include "UnitFakes.h"
#include "link/MeasurementProcessor.h"
#include "link/Protocol.h"

using namespace kv480;
using namespace kv480::test;
using Line = RecordingView::Line;

namespace {

// Holds one processor over its own state, view and clock. The members are declared with processor
// last, so state, view and clock already exist when processor is built with references to them.
struct Rig {
    explicit Rig(QChar separator = QLatin1Char('.'))
        : state(16), processor(state, view, view, clock, separator) {
        // The minimum starts above the maximum. emptyStoreChangesNothing expects ResetSampleStore
        // to replace these with 1500 and 0, while tests that skip the reset keep them.
        state.MinTemperature = 500.0;
        state.MaxTemperature = -10.0;
        // Output counts shared by the output cases: 2048 counts against OutputMaxCount 4095 is
        // about 50.01% of full scale, which the expected panels show as 50.0%, 10.0mA and 05.0V.
        state.OutputMinCount = 819;
        state.OutputMaxCount = 4095;
        // The range runs from 0 to 400 °C; the warning cases test values just outside and exactly
        // on these bounds.
        state.RangeZero = 0;
        state.RangeSpan = 400;
        state.SensorType = 1;
        state.OutputType = 0;
    }

    // What a load leaves: the samples with their stamps, one second apart.
    void Load(const QList<double>& temperatures, double output = 2048) {
        // Stores by index, so sample i gets a stamp whose seconds field is i padded to two digits,
        // for example 01 for sample 1.
        for (int i = 0; i < temperatures.size(); ++i) {
            state.Store.SampleTemperatures()[i] = temperatures[i];
            state.Store.SampleOutputs()[i] = output;
            state.Store.SetSampleStamp(
                quint32(i), QStringLiteral("10:00:%1 01/02/2024").arg(i, 2, 10, QLatin1Char('0')));
        }
        // Set last, after the arrays it counts are filled.
        state.SampleCount = quint32(temperatures.size());
    }

    // By the expectations below, status slots 1, 3, 5, 7 and 9 hold the sensor name, the six-digit
    // sample count, and the minimum, average and maximum.
    QStringList StatusBar() const {
        return {view.Status(1), view.Status(3), view.Status(5), view.Status(7), view.Status(9)};
    }

    TerminalState state;
    RecordingView view;
    FixedClock clock;
    MeasurementProcessor processor;
};

}  // namespace

// Registers the list of console lines with Qt's meta-type system, so QTest can hold it as a data
// column.
Q_DECLARE_METATYPE(QList<Line>)

class ReplayTest : public QObject {
    Q_OBJECT
private slots:
    // With no samples after a reset, replay draws nothing. The expected 1500, 0 and 0 show that
    // the reset, not any sample, replaced the Rig's 500 and -10.
    void emptyStoreChangesNothing() {
        Rig r;
        r.state.ResetSampleStore();
        r.processor.ProcessSamples();
        QVERIFY(r.view.Untouched());
        QCOMPARE(r.state.MinTemperature, 1500.0);
        QCOMPARE(r.state.MaxTemperature, 0.0);
        QCOMPARE(r.state.AverageTemperature, 0.0);
    }

    // Each row gives the five status texts, the temperature panel and the plotted curve. For three
    // samples 20, 22 and 27 the average is 69 / 3 = 23.0.
    void loadedSamplesAfterAResetShowTheirOwnStatistics_data() {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QList<double>>("temperatures");
        QTest::addColumn<QStringList>("statusBar");
        QTest::addColumn<QString>("temperaturePanel");
        QTest::addColumn<QList<double>>("curve");
        QTest::newRow("three samples")
            << QChar('.') << QList<double>{20.0, 22.0, 27.0}
            << QStringList{"TCK", "000003", "020.0 °C", "023.0 °C", "027.0 °C"} << "027.0 °C"
            << QList<double>{20.0, 22.0, 27.0};
        QTest::newRow("one sample")
            << QChar('.') << QList<double>{12.3}
            << QStringList{"TCK", "000001", "012.3 °C", "012.3 °C", "012.3 °C"} << "012.3 °C"
            << QList<double>{12.3};
        // With a comma, -3.25 and 12.5 average 9.25 / 2 = 4.625, shown as 004,6. The panel rounds
        // -3.25 away from zero to -003,3, while the curve point rounds it to even, -3.2.
        QTest::newRow("comma, pictures away from zero, curve to even")
            << QChar(',') << QList<double>{-3.25, 12.5}
            << QStringList{"TCK", "000002", "-003,3 °C", "004,6 °C", "012,5 °C"} << "012,5 °C"
            << QList<double>{-3.2, 12.5};
    }
    void loadedSamplesAfterAResetShowTheirOwnStatistics() {
        QFETCH(QChar, separator);
        QFETCH(QList<double>, temperatures);
        QFETCH(QStringList, statusBar);
        QFETCH(QString, temperaturePanel);
        QFETCH(QList<double>, curve);
        Rig r(separator);
        // Lowering RangeZero to -10 keeps -3.25 inside the range, so no warning line is written
        // and the console stays empty.
        r.state.RangeZero = -10;
        r.state.ResetSampleStore();
        r.Load(temperatures);
        r.processor.ProcessSamples();
        QCOMPARE(r.StatusBar(), statusBar);
        QCOMPARE(r.view.temperaturePanel, temperaturePanel);
        // Curve points are plotted at x equal to the sample index.
        QList<QPointF> points;
        for (int i = 0; i < curve.size(); ++i)
            points << QPointF(i, curve[i]);
        QCOMPARE(r.view.points, points);
        QCOMPARE(r.state.SampleCount, quint32(temperatures.size()));
        QVERIFY(r.view.lines.isEmpty());
        // Replay leaves the view's timer record empty.
        QVERIFY(r.view.timer.isEmpty());
    }

    void statisticsTakeTheSamplesOwnStamps() {
        Rig r;
        r.state.ResetSampleStore();
        // Ties keep the first occurrence: 19 first appears at sample 1 and 25 at sample 2, so the
        // later 19 and 25 do not move the stamps. The sum is 109, and 109 / 5 = 21.8.
        r.Load({21.0, 19.0, 25.0, 19.0, 25.0});
        r.processor.ProcessSamples();
        QCOMPARE(r.state.MinTemperature, 19.0);
        QCOMPARE(r.state.MinStamp, QStringLiteral("10:00:01 01/02/2024"));
        QCOMPARE(r.state.MaxTemperature, 25.0);
        QCOMPARE(r.state.MaxStamp, QStringLiteral("10:00:02 01/02/2024"));
        QCOMPARE(r.state.TemperatureSum, 109.0);
        QCOMPARE(r.state.AverageTemperature, 21.8);
    }

    // Below RangeZero logs a red line and above RangeSpan a black one. Values exactly on either
    // bound log nothing, so both comparisons are strict.
    void rangeWarningsHaveTheirOwnColours_data() {
        QTest::addColumn<double>("temperature");
        QTest::addColumn<QList<Line>>("lines");
        QTest::newRow("below is red")
            << -0.5
            << QList<Line>{
                   {QStringLiteral("Cuidado: Temperatura abaixo do limite mínimo de 000.0 °C"),
                    clRed}};
        QTest::newRow("above is black")
            << 400.1
            << QList<Line>{
                   {QStringLiteral("Cuidado: Temperatura acima do limite máximo de 400.0 °C"),
                    clBlack}};
        QTest::newRow("equal to the zero") << 0.0 << QList<Line>{};
        QTest::newRow("equal to the span") << 400.0 << QList<Line>{};
    }
    void rangeWarningsHaveTheirOwnColours() {
        QFETCH(double, temperature);
        QFETCH(QList<Line>, lines);
        Rig r;
        // No reset here, so the Rig's starting statistics stay; only the console lines are
        // compared.
        r.Load({temperature});
        r.processor.ProcessSamples();
        QCOMPARE(r.view.lines, lines);
    }

    void outputPanelsMeasureAgainstTheFullScale_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("level");
        // Type 0 reads 10.0mA, about half of a 20 mA scale, and type 1 reads 05.0V of 10 V. Any
        // other type leaves placeholder texts in both panels.
        QTest::newRow("4-20 mA") << 0 << "10.0mA"
                                 << "50.0%";
        QTest::newRow("0-10 V") << 1 << "05.0V"
                                << "50.0%";
        QTest::newRow("unknown output type") << 4 << "<sinal>"
                                             << "<nível>";
    }
    void outputPanelsMeasureAgainstTheFullScale() {
        QFETCH(int, outputType);
        QFETCH(QString, signal);
        QFETCH(QString, level);
        Rig r;
        r.state.OutputType = quint8(outputType);
        r.Load({25.0}, 2048);
        r.processor.ProcessSamples();
        QCOMPARE(r.view.signalPanel, signal);
        QCOMPARE(r.view.levelPanel, level);
    }

    // The item is set as curveItem: 1 plots the signal (10.0 mA here) and 2 the level (50.0%). An
    // output type without a conversion, or item -1, plots nothing.
    void replayedPointsFollowTheSelectedCurve_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::newRow("current") << 1 << 0 << QList<QPointF>{{0, 10.0}, {1, 10.0}};
        QTest::newRow("voltage level") << 2 << 1 << QList<QPointF>{{0, 50.0}, {1, 50.0}};
        QTest::newRow("signal of an unknown output type") << 1 << 5 << QList<QPointF>{};
        QTest::newRow("no selection") << -1 << 0 << QList<QPointF>{};
    }
    void replayedPointsFollowTheSelectedCurve() {
        QFETCH(int, item);
        QFETCH(int, outputType);
        QFETCH(QList<QPointF>, points);
        Rig r;
        r.view.curveItem = item;
        r.state.OutputType = quint8(outputType);
        r.Load({20.0, 21.0}, 2048);
        r.processor.ProcessSamples();
        QCOMPARE(r.view.points, points);
        // The sample count reaches the status bar whether or not any points were plotted.
        QCOMPARE(r.view.Status(3), QStringLiteral("000002"));
    }

    // With logTicked set, each sample writes a detail block ending in a dashed rule. The two
    // output lines appear only for types 0 and 1.
    void tickedConsoleWritesTheDetailLinesOfEverySample_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<QStringList>("outputLines");
        QTest::newRow("4-20 mA") << 0
                                 << QStringList{"Saída 4 ~ 20 mA. Sinal: 10.0mA",
                                                "Nível do sinal de saída: 50.0%"};
        QTest::newRow("0-10 V") << 1
                                << QStringList{"Saída 0 ~ 10 V. Sinal: 05.0V",
                                               "Nível do sinal de saída: 50.0%"};
        QTest::newRow("unknown output type") << 9 << QStringList{};
    }
    void tickedConsoleWritesTheDetailLinesOfEverySample() {
        QFETCH(int, outputType);
        QFETCH(QStringList, outputLines);
        Rig r;
        r.view.logTicked = true;
        r.state.OutputType = quint8(outputType);
        // RangeZero -5 shows as -005 in the range line. CircuitMilli is set, yet the replayed
        // lines still report the circuit temperature as not recorded.
        r.state.RangeZero = -5;
        r.state.CircuitMilli = 31000;
        r.Load({20.0, 21.5}, 2048);
        r.processor.ProcessSamples();
        QStringList expected;
        for (const char* t : {"020.0", "021.5"}) {
            expected << QStringLiteral("Temperatura do Sensor: %1 °C").arg(QLatin1String(t))
                     << QStringLiteral("Temperatura do circuito: não registrada") << outputLines
                     << QStringLiteral("Intervalo de operação: -005 °C ~ 400 °C")
                     << QStringLiteral("--------------------------------");
        }
        QCOMPARE(r.view.Texts(), expected);
        // Every detail line is written in blue.
        for (const Line& l : r.view.lines)
            QCOMPARE(l.colour, clBlue);
    }

    void replayAfterLiveSamplesFoldsIntoWhatIsThere() {
        Rig r;
        r.state.ResetSampleStore();
        // The first field reads as thousandths of a degree (30000 gives 30.0). The remaining
        // fields after the third repeat the Rig's calibration, in the order the Rig sets it.
        r.processor.Receive(EncodeStatusFrame({30000, 30000, 2048000, 819, 4095, 0, 400, 1, 0}));
        r.processor.Receive(EncodeStatusFrame({10000, 30000, 2048000, 819, 4095, 0, 400, 1, 0}));
        // A fresh view, so the checks below see only what replay draws.
        r.view = RecordingView();
        r.processor.ProcessSamples();
        QCOMPARE(r.state.MinTemperature, 10.0);
        QCOMPARE(r.state.MaxTemperature, 30.0);
        // The average is over all four temperatures folded in, never above the maximum.
        QCOMPARE(r.state.AverageTemperature, 20.0);
        QCOMPARE(r.StatusBar(), (QStringList{"TCK", "000002", "010.0 °C", "020.0 °C", "030.0 °C"}));
        QCOMPARE(r.view.points, (QList<QPointF>{{0, 30.0}, {1, 10.0}}));
        // A third live frame at 40 gives (80 + 40) / 5 = 24. The live path shows the average with
        // four integer digits, unlike replay's three.
        r.processor.Receive(EncodeStatusFrame({40000, 30000, 2048000, 819, 4095, 0, 400, 1, 0}));
        QCOMPARE(r.state.AverageTemperature, 24.0);
        QCOMPARE(r.view.Status(7), QStringLiteral("0024.0 °C"));
        r.view.timer.clear();
        // Replaying the three stored samples adds 30 + 10 + 40, giving a sum of 120 + 80 = 200
        // over 5 + 3 = 8. The view was not reset, so 2 replayed points, 1 live point and 3 new
        // ones make 6.
        r.processor.ProcessSamples();
        QCOMPARE(r.state.TemperatureSum, 200.0);
        QCOMPARE(r.state.TemperatureCount, 8u);
        QCOMPARE(r.view.points.size(), 6);
        QCOMPARE(r.state.SampleCount, 3u);
        QVERIFY(r.view.timer.isEmpty());
    }

    void statisticsAverageWhatTheyCover() {
        TerminalState s(4);
        s.ResetSampleStore();
        // Without a count, each call adds one to TemperatureCount: 10 and 30 give 40 / 2 = 20.
        s.UpdateStatistics(10.0, QStringLiteral("a"));
        s.UpdateStatistics(30.0, QStringLiteral("b"));
        QCOMPARE(s.TemperatureCount, 2u);
        QCOMPARE(s.AverageTemperature, 20.0);
        // A caller that states the count gets the sum over that count.
        s.UpdateStatistics(20.0, QStringLiteral("c"), 4);
        // The count becomes 4 rather than 2 + 1, so the sum of 60 is divided by 4, giving 15.
        QCOMPARE(s.TemperatureCount, 4u);
        QCOMPARE(s.AverageTemperature, 15.0);
        s.ResetSampleStore();
        QCOMPARE(s.TemperatureCount, 0u);
    }

    void uncalibratedOutputEndsTheWalkAtTheFirstConversion() {
        Rig r;
        r.state.ResetSampleStore();
        // A zero maximum count is the divisor in the output conversion, so sample 0 throws before
        // sample 1 is reached.
        r.state.OutputMaxCount = 0;
        r.view.curveItem = 0;
        r.Load({-1.0, 21.0});
        bool thrown = false;
        try {
            r.processor.ProcessSamples();
        } catch (const Error& e) {
            thrown = true;
            QCOMPARE(e.Message(), QStringLiteral("Divisão por zero na conversão da saída: a "
                                                 "contagem máxima de calibração é 0."));
        }
        QVERIFY(thrown);
        // Sample 0 got as far as its warning, sensor name and temperature panel.
        QCOMPARE(r.view.Texts(),
                 QStringList{"Cuidado: Temperatura abaixo do limite mínimo de 000.0 °C"});
        QCOMPARE(r.view.temperaturePanel, QStringLiteral("-001.0 °C"));
        QCOMPARE(r.view.Status(1), QStringLiteral("TCK"));
        // The signal panel still reads the same placeholder the unknown-output case shows.
        QCOMPARE(r.view.signalPanel, QStringLiteral("<sinal>"));
        // Neither a sample count nor any point reaches the view.
        QCOMPARE(r.view.Status(3), QString());
        QVERIFY(r.view.points.isEmpty());
        // The throw comes before sample 0 is folded into the statistics, so the minimum stays at
        // 1500 and the sum at 0.
        QCOMPARE(r.state.MinTemperature, 1500.0);
        QCOMPARE(r.state.TemperatureSum, 0.0);
    }
};

// Runs the slots under a QCoreApplication with no GUI. The moc include supplies the meta-object
// for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(ReplayTest)
#include "ReplayTest.moc"
