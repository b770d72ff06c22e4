/*
 * Tests the calibration rules: target temperatures, expected outputs, how a recorded point turns
 * into printed cells and a verdict, typed numbers and test points, the stability window, the
 * output trim, the session result, the CSV report and the report file names. The helpers build the
 * fixtures. Snapshot gives a transmitter configuration and Setup gives the identification fields.
 * Stage models an output stage read by a four-decimal meter, and RunTrim feeds it to an OutputTrim
 * until the trim stops. Check builds a CalibrationCheck whose reference and reading sit exactly on
 * target, so only the output error varies. Most expectations are exact printed strings with a
 * comma decimal separator, so they follow the rounding of the printed values and not the raw
 * doubles.
 */
#include <QTest>
#include <cmath>
#include <functional>
#include <random>

#include "UnitFakes.h"
#include "calibration/Calibration.h"
#include "calibration/CalibrationReport.h"
#include "sampling/NumberPicture.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Passed as the decimal separator wherever text is printed, so the expected strings hold whatever
// the system locale is.
const QChar Comma = QLatin1Char(',');

// Thermocouple K, 4-20 mA, 0 to 400 °C, calibrated at 819 and 4095: the simulator's default.
TransmitterSnapshot Snapshot(quint8 outputType = 0, qint16 zero = 0, qint16 span = 400) {
    // Defaults give the 4-20 mA rows used everywhere below. The counts 819 and 4095 are where the
    // trim tests start their low and high points.
    TransmitterSnapshot s;
    s.sensorType = 1;
    s.outputType = outputType;
    s.rangeZero = zero;
    s.rangeSpan = span;
    s.outputMinCount = 819;
    s.outputMaxCount = 4095;
    return s;
}

// An output stage with an offset (% of the span) and a gain error (%), read by a
// multimeter showing four decimals, as the technician types it. A voltage output stops at
// 0 V, as the simulated one does.
std::function<double(int)> Stage(const OutputScale& scale, double offsetPercent,
                                 double gainPercent) {
    // Captures the scale by value, so the meter outlives the caller's scale. Worked example, 4-20
    // mA with offset 0.125 and gain 0.3: count 819 is nominally 3.9990 mA; 3.9990 × 1.003 + 0.02
    // gives 4.0310, the reading the trim tables show.
    return [=](int count) {
        const double v = scale.NominalOutput(count) * (1.0 + gainPercent / 100.0) +
                         offsetPercent / 100.0 * scale.Span();
        // Rounding to four decimals copies what the technician types. Clipping at 0 applies only
        // to a scale with railAtLow, so a current output can read below its low end while a
        // voltage one cannot.
        return std::round((scale.railAtLow ? std::max(v, 0.0) : v) * 1e4) / 1e4;
    };
}

// Runs a trim against a stage until it stops; the counts driven, in order.
QList<int> RunTrim(OutputTrim& trim, const std::function<double(int)>& meter) {
    // Counts are collected before each Record, because Record may move the trim to a new count.
    QList<int> counts;
    // The cap of 20 readings stops a trim that never leaves Measuring from looping forever; the
    // expected count lists show that convergence takes at most three readings.
    while (trim.State() == OutputTrim::Status::Measuring && counts.size() < 20) {
        counts << trim.Count();
        trim.Record(meter(trim.Count()));
    }
    return counts;
}

// The test points and tolerances are left at their defaults. The CSV header below shows these as
// the five points 0 to 100 and 0,25 for both tolerances.
CalibrationSetup Setup() {
    CalibrationSetup s;
    s.tag = QStringLiteral("TT-101");
    s.serialNumber = QStringLiteral("KV-0042");
    s.technician = QStringLiteral("Ana Lúcia");
    s.calibrator = QStringLiteral("Calibrador CT-9");
    s.calibratorCertificate = QStringLiteral("RBC 1234/24");
    s.multimeter = QStringLiteral("Multímetro M-7");
    s.multimeterCertificate = QStringLiteral("RBC 5678/24");
    s.ambientTemperature = 23.5;
    return s;
}

// A check with the point readings typed as `measured`, reference and reading at the target.
CalibrationCheck Check(const TransmitterSnapshot& t, const CalibrationSetup& setup,
                       const QList<double>& measured) {
    // Reset sizes the check to the setup's test points, so a list of readings shorter than that
    // leaves the trailing points unrecorded.
    CalibrationCheck c;
    c.Reset(setup.testPoints.size());
    for (qsizetype i = 0; i < measured.size(); ++i) {
        // A NaN in the list stands for a point not recorded; its slot stays empty, which NextOpen
        // and Complete then see.
        if (std::isnan(measured[i]))
            continue;
        // Reference and reading both equal the target, so the input error is zero and only the
        // typed output decides the verdict.
        const double ref = TargetTemperature(t, setup.testPoints[i]);
        c.points[i] = EvaluatePoint(t, setup, setup.testPoints[i], ref, ref, measured[i]);
    }
    return c;
}

}  // namespace

class CalibrationTest : public QObject {
    Q_OBJECT
private slots:
    // Targets are zero + percent × (span − zero). Expected output is low + (target − zero)/(span −
    // zero) × the output span.
    void targetsAndExpectedOutputs_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("zero");
        QTest::addColumn<int>("span");
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("expected");
        QTest::newRow("4-20 mA, 0 %") << 0 << 0 << 400 << 0.0 << 0.0 << 4.0;
        QTest::newRow("4-20 mA, 25 %") << 0 << 0 << 400 << 25.0 << 100.0 << 8.0;
        QTest::newRow("4-20 mA, 100 %") << 0 << 0 << 400 << 100.0 << 400.0 << 20.0;
        // Worked: range −50 to 150 °C at 12.5 % gives −50 + 0.125 × 200 = −25 °C, and 4 + 16 ×
        // 0.125 = 6 mA.
        QTest::newRow("4-20 mA, below zero") << 0 << -50 << 150 << 12.5 << -25.0 << 6.0;
        // Voltage scale: 50 % of −50 to 150 °C is 50 °C and 5 V of 0-10 V; the next row gives 100
        // + 0.75 × 400 = 400 °C and 7.5 V.
        QTest::newRow("0-10 V, 50 %") << 1 << -50 << 150 << 50.0 << 50.0 << 5.0;
        QTest::newRow("0-10 V, 75 %") << 1 << 100 << 500 << 75.0 << 400.0 << 7.5;
    }
    void targetsAndExpectedOutputs() {
        QFETCH(int, outputType);
        QFETCH(int, zero);
        QFETCH(int, span);
        QFETCH(double, percent);
        QFETCH(double, target);
        QFETCH(double, expected);
        const TransmitterSnapshot t = Snapshot(quint8(outputType), qint16(zero), qint16(span));
        QCOMPARE(TargetTemperature(t, percent), target);
        QCOMPARE(ExpectedOutput(t, *OutputScaleOf(outputType), target), expected);
    }

    // Each row has twelve printed cells and a matching list of which cells are flagged as failing.
    // The last cell is the verdict.
    void aRecordedPointShowsItsErrorsAndVerdict_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<double>("reading");
        QTest::addColumn<double>("measured");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QList<bool>>("failing");
        const QList<bool> none(12, false);
        // Output error: (8.042 − 8)/16 mA = 0.2625 %, printed 0,263, above 0.25. So column 10 and
        // the verdict fail, while the input error of 0.3 °C, 0.075 % of 400 °C, passes.
        QTest::newRow("output off by 0.263 %")
            << 0 << 100.3 << 8.042
            << QStringList{"25",     "100,00", "100,30", "Sim",   "0,00",  "1",
                           "8,0000", "8,0420", "0,30",   "0,075", "0,263", "Reprovado"}
            << QList<bool>{false, false, false, false, false, false,
                           false, false, false, false, true,  true};
        // Input error: −1.2 °C over 400 °C is −0.300 %, beyond ±0.25, so columns 8 and 9 and the
        // verdict fail while the output cell passes.
        QTest::newRow("input off by -0.3 %")
            << 0 << 98.8 << 8.0
            << QStringList{"25",     "100,00", "98,80", "Sim",    "0,00",  "1",
                           "8,0000", "8,0000", "-1,20", "-0,300", "0,000", "Reprovado"}
            << QList<bool>{false, false, false, false, false, false,
                           false, false, true,  true,  false, true};
        // Voltage output: expected 2.5 V, measured 2.49, error −0.01/10 = −0.100 %; the input
        // error is 0.1 °C = 0.025 %; both are within 0.25.
        QTest::newRow("within both")
            << 1 << 100.1 << 2.49
            << QStringList{"25",     "100,00", "100,10", "Sim",   "0,00",   "1",
                           "2,5000", "2,4900", "0,10",   "0,025", "-0,100", "Aprovado"}
            << none;
    }
    void aRecordedPointShowsItsErrorsAndVerdict() {
        QFETCH(int, outputType);
        QFETCH(double, reading);
        QFETCH(double, measured);
        QFETCH(QStringList, cells);
        QFETCH(QList<bool>, failing);
        const CheckPoint p =
            EvaluatePoint(Snapshot(quint8(outputType)), Setup(), 25.0, 100.0, reading, measured);
        // Readings for these points carry no instability data, so UnstableCells must flag nothing.
        QCOMPARE(CheckCells(p, Comma), cells);
        QCOMPARE(FailingCells(p), failing);
        QCOMPARE(UnstableCells(p), QList<bool>(12, false));
        // The title row and the cell row must have the same length, or the report table would
        // shift columns.
        QCOMPARE(CheckColumnTitles(*OutputScaleOf(outputType)).size(), cells.size());
    }

    // The output error is taken from the measured value as printed to four decimals, so the
    // verdict follows what the report shows.
    void passAndFailAtTheToleranceEdge_data() {
        QTest::addColumn<double>("measured");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<bool>("pass");
        // 4 mA expected; 0.01 mA is 0.0625 % of the 16 mA span. The error comes from the
        // measured output as printed, to four decimals.
        QTest::newRow("exactly the tolerance") << 4.04 << 0.25 << "0,250" << true;
        // −0.04 mA is −0.25 % exactly, and the bound is inclusive on both sides.
        QTest::newRow("exactly minus the tolerance") << 3.96 << 0.25 << "-0,250" << true;
        // 4.04004 prints as 4,0400, so its error is 0.25 % and it passes even though the raw value
        // is above the bound.
        QTest::newRow("prints as the tolerance") << 4.04004 << 0.25 << "0,250" << true;
        // 4.040064 rounds to 4,0401. (0.0401/16) × 100 = 0.250625 %, printed 0,251, which fails.
        QTest::newRow("prints one digit above") << 4.040064 << 0.25 << "0,251" << false;
        QTest::newRow("prints one step beyond") << 4.04008 << 0.25 << "0,251" << false;
        QTest::newRow("one step beyond, below") << 3.95992 << 0.25 << "-0,251" << false;
        // Tolerance 0.1 %: 0.016 mA over 16 mA is exactly 0.100 and passes; 4.0161 gives 0.100625,
        // printed 0,101, which fails.
        QTest::newRow("tighter tolerance") << 4.016 << 0.1 << "0,100" << true;
        QTest::newRow("tighter tolerance, beyond") << 4.0161 << 0.1 << "0,101" << false;
    }
    void passAndFailAtTheToleranceEdge() {
        QFETCH(double, measured);
        QFETCH(double, tolerance);
        QFETCH(QString, printed);
        QFETCH(bool, pass);
        CalibrationSetup setup;
        setup.outputTolerance = tolerance;
        // At 0 % with reference and reading 0 °C the expected output is 4 mA, so only `measured`
        // moves the output error; the input check must always pass.
        const CheckPoint p = EvaluatePoint(Snapshot(), setup, 0.0, 0.0, 0.0, measured);
        // Cell 10 is the output error in % of span, the cell the tolerance is judged against.
        QCOMPARE(CheckCells(p, Comma)[10], printed);
        QCOMPARE(p.outputPass, pass);
        QVERIFY(p.inputPass);
        QCOMPARE(p.Pass(), pass);
    }

    // An empty problem means the snapshot can be calibrated. Each other row names the single field
    // that blocks it: an output code with no scale, zero not below span, or a zero maximum count.
    void configurationsThatCannotBeCalibrated_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("zero");
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<QString>("problem");
        QTest::newRow("fine") << 0 << 0 << 400 << 4095 << "";
        QTest::newRow("unknown output")
            << 7 << 0 << 400 << 4095
            << "O tipo de saída informado pelo transmissor (código 7) não é conhecido.";
        QTest::newRow("zero not below span")
            << 0 << 300 << 300 << 4095
            << "A faixa do transmissor (Zero 300 °C, Span 300 °C) não permite a calibração: o "
               "Zero deve ser menor que o Span.";
        QTest::newRow("uncalibrated output")
            << 1 << 0 << 400 << 0 << "A saída precisa ser calibrada antes da verificação.";
    }
    void configurationsThatCannotBeCalibrated() {
        QFETCH(int, outputType);
        QFETCH(int, zero);
        QFETCH(int, span);
        QFETCH(int, maxCount);
        QFETCH(QString, problem);
        TransmitterSnapshot t = Snapshot(quint8(outputType), qint16(zero), qint16(span));
        t.outputMaxCount = quint32(maxCount);
        QCOMPARE(SnapshotProblem(t), problem);
        // EvaluatePoint must refuse such a snapshot with the same text SnapshotProblem gives, so
        // both report one message.
        if (!problem.isEmpty())
            QCOMPARE(ErrorOf([&] { EvaluatePoint(t, Setup(), 0, 0, 0, 4); }), problem);
    }

    // ParseDecimal accepts a comma or a point as decimal separator, a sign and surrounding blanks.
    // It rejects thousands grouping, exponents, NaN, infinity and words, returning no value rather
    // than zero.
    void typedNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value");
        QTest::newRow("comma") << "12,5" << true << 12.5;
        QTest::newRow("point") << "12.5" << true << 12.5;
        QTest::newRow("negative") << "-0,031" << true << -0.031;
        QTest::newRow("plus sign, blanks") << " +3 " << true << 3.0;
        QTest::newRow("no integer part") << ",5" << true << 0.5;
        QTest::newRow("no decimals") << "5," << true << 5.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("thousands") << "1.000,5" << false << 0.0;
        QTest::newRow("exponent") << "1e3" << false << 0.0;
        QTest::newRow("not a number") << "nan" << false << 0.0;
        QTest::newRow("infinite") << "inf" << false << 0.0;
        QTest::newRow("words") << "doze" << false << 0.0;
    }
    void typedNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, value);
        const std::optional<double> got = ParseDecimal(text);
        QCOMPARE(got.has_value(), valid);
        if (valid)
            QCOMPARE(*got, value);
    }

    // Points may be split by semicolons or blanks. They are kept in the typed order with repeats,
    // and shown joined by "; " with the comma separator. The tolerance is checked after the
    // points, so a points error leaves `shown` empty.
    void testPointsAndTolerancesAsTyped_data() {
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("tolerance");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");
        QTest::newRow("the default list") << "0; 25; 50; 75; 100"
                                          << "0,25"
                                          << "0; 25; 50; 75; 100"
                                          << "<no error>";
        QTest::newRow("blanks, decimals, repeats") << "0 12,5  100;50 ; 0"
                                                   << "1"
                                                   << "0; 12,5; 100; 50; 0"
                                                   << "<no error>";
        // Blanks and semicolons with no number count as an empty list, which is refused.
        QTest::newRow("no point") << " ; "
                                  << "0,25"
                                  << ""
                                  << "Informe ao menos um ponto de teste.";
        QTest::newRow("a word") << "0; meio; 100"
                                << "0,25"
                                << ""
                                << "Ponto de teste inválido: 'meio'. Use números de 0 a 100 "
                                   "separados por ponto e vírgula.";
        QTest::newRow("beyond the range") << "0; 120"
                                          << "0,25"
                                          << ""
                                          << "Ponto de teste fora de 0 a 100 %: 120.";
        // Twenty-one points against a limit of 20.
        QTest::newRow("too many") << "0 5 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90 95 100"
                                  << "0,25"
                                  << ""
                                  << "No máximo 20 pontos de teste.";
        // The points parse, so their text is set, and then the tolerance is refused. A tolerance
        // must be above 0 and at most 10 % of span; the word in the message comes from the second
        // argument of ParseTolerance.
        QTest::newRow("zero tolerance") << "0"
                                        << "0"
                                        << "0"
                                        << "Tolerância de saída inválida: '0'. Use um valor maior "
                                           "que 0 e até 10 % do span.";
        QTest::newRow("tolerance too wide") << "0"
                                            << "10,5"
                                            << "0"
                                            << "Tolerância de saída inválida: '10,5'. Use um valor "
                                               "maior que 0 e até 10 % do span.";
    }
    void testPointsAndTolerancesAsTyped() {
        QFETCH(QString, points);
        QFETCH(QString, tolerance);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        QString text;
        const QString got = ErrorOf([&] {
            // `text` is assigned only if ParseTestPoints returns; if it raises, `text` stays
            // empty, which the rows with a points error expect.
            text = TestPointsText(ParseTestPoints(points), Comma);
            ParseTolerance(tolerance, QStringLiteral("saída"));
        });
        QCOMPARE(got, error);
        QCOMPARE(text, shown);
    }

    void stabilityFollowsTheLastReadings() {
        // 0 to 400 °C with ±0.25 %: a tenth of the tolerance is 0.1 °C.
        const double limit = StabilityLimit(Snapshot(), 0.25);
        // 0.25 % of 400 °C is 1 °C, and a tenth of that is the 0.1 °C limit on the spread.
        QCOMPARE(limit, 0.1);
        // The window spans 10,000 ms; At reports on the readings within that time before the
        // instant asked.
        StabilityWindow w(10'000);
        auto at = [&](qint64 ms) { return w.At(ms, limit); };
        QCOMPARE(at(0).count, 0);
        QVERIFY(!at(0).stable);

        // A spike at the start, then steady readings every 500 ms.
        w.Add(0, 100.5);
        // Readings alternate 99.98 at odd half-seconds and 100.04 at whole seconds, so without the
        // spike the spread is 0.06 °C.
        for (qint64 t = 500; t <= 9'500; t += 500)
            w.Add(t, t % 1000 == 0 ? 100.04 : 99.98);
        StabilityWindow::State s = at(9'500);
        // 20 readings from 0 to 9,500 ms do not yet cover the 10 s window, so the state cannot be
        // stable.
        QCOMPARE(s.count, 20);
        QVERIFY(!s.covered);
        QVERIFY(!s.stable);
        w.Add(10'000, 100.04);
        s = at(10'000);
        QVERIFY(s.covered);
        QCOMPARE(s.count, 21);
        // With the reading at 10,000 the window is covered, but it still holds the 100.5 spike at
        // 0 ms, so the spread is 0.52 °C, above 0.1.
        QCOMPARE(s.spread, 100.5 - 99.98);
        QVERIFY(!s.stable);
        // The spike leaves the window: the spread is 0.06 °C, below the limit.
        w.Add(10'500, 99.98);
        // At 10,500 the reading at 0 ms falls out. The window keeps 500 to 10,500 ms: eleven
        // readings of 99.98 and ten of 100.04, 21 in all.
        s = at(10'500);
        QCOMPARE(s.count, 21);
        QVERIFY(std::abs(s.spread - 0.06) < 1e-9);
        // The tolerance is needed because the mean of doubles may differ from the formula in the
        // last bits.
        QVERIFY(std::abs(s.mean - (11 * 99.98 + 10 * 100.04) / 21) < 1e-9);
        QVERIFY(s.stable);
        // Without new readings the window goes stale, then empty.
        QVERIFY(at(12'500).stable);
        // More than 2,000 ms after the last reading, at 10,500, the window is no longer fresh, and
        // a stale window is never stable.
        QVERIFY(!at(12'501).fresh);
        QVERIFY(!at(12'501).stable);
        // At 20,501 ms the window starts after the last reading, so it is empty.
        QCOMPARE(at(20'501).count, 0);
        // After a gap the window fills again from nothing.
        w.Add(30'000, 100.0);
        // One reading after a long gap does not cover the window; stability has to be rebuilt from
        // the start.
        QVERIFY(!at(30'000).covered);
    }

    // The comparison with the limit is strict: a spread equal to the limit is not stable.
    void aSpreadEqualToTheLimitIsNotStable_data() {
        QTest::addColumn<double>("second");
        QTest::addColumn<bool>("stable");
        QTest::newRow("below") << 100.0625 << true;
        // The readings are 100, 100.125 and 100: the spread equals the 0.125 limit exactly, and
        // these values are exact in binary, so the equality really holds.
        QTest::newRow("equal") << 100.125 << false;
    }
    void aSpreadEqualToTheLimitIsNotStable() {
        QFETCH(double, second);
        QFETCH(bool, stable);
        StabilityWindow w(1'000);
        w.Add(0, 100.0);
        w.Add(500, second);
        w.Add(1'000, 100.0);
        // The three readings at 0, 500 and 1,000 ms just cover the 1,000 ms window, so only the
        // spread decides.
        QCOMPARE(w.At(1'000, 0.125).stable, stable);
    }

    // Columns: output code, trim point (0 low, 1 high), starting count, stage offset and gain in
    // %, the counts driven in order, and the count the trim ends on.
    void theTrimConvergesFromAnOffsetAndAGainError_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("start");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<int>("final");
        // The simulator's own stage: one nominal step is enough.
        QTest::newRow("4-20 mA low, small errors")
            << 0 << 0 << 819 << 0.125 << 0.3 << QList<int>{819, 813} << 813;
        QTest::newRow("4-20 mA high, small errors")
            << 0 << 1 << 4095 << 0.125 << 0.3 << QList<int>{4095, 4080} << 4080;
        // A large gain error: the nominal step falls short, the measured slope finishes.
        QTest::newRow("4-20 mA high, 6 % gain")
            << 0 << 1 << 4095 << -0.5 << 6.0 << QList<int>{4095, 3867, 3880} << 3880;
        QTest::newRow("0-10 V low, negative offset")
            << 1 << 0 << 100 << -1.0 << 2.0 << QList<int>{100, 244, 241} << 241;
        QTest::newRow("0-10 V high, 3 % gain")
            << 1 << 1 << 3900 << 0.3 << 3.0 << QList<int>{3900, 3967, 3965} << 3965;
    }
    void theTrimConvergesFromAnOffsetAndAGainError() {
        QFETCH(int, outputType);
        QFETCH(int, point);
        QFETCH(int, start);
        QFETCH(double, offset);
        QFETCH(double, gain);
        QFETCH(QList<int>, counts);
        QFETCH(int, final);
        const OutputScale scale = *OutputScaleOf(outputType);
        const auto meter = Stage(scale, offset, gain);
        // The tolerance of 0.25 % sets the stop: a trim is done when its last error is within a
        // tenth of it, 0.025 %.
        OutputTrim trim(scale, point, start, 0.25, Comma);
        QCOMPARE(RunTrim(trim, meter), counts);
        QCOMPARE(trim.State(), OutputTrim::Status::Done);
        QCOMPARE(trim.Count(), final);
        QCOMPARE(trim.Steps().size(), counts.size());
        // Checks the stop rule on the last recorded step itself, not only the state.
        QVERIFY(std::abs(trim.Steps().last().errorPercent) <= 0.025);
        QVERIFY(trim.Message().endsWith(QStringLiteral("dentro de um décimo da tolerância.")));
    }

    // Worked: 4.031 at 819 is 0.031/16 = 0.194 %; 6 counts down gives 813. 4.0016 there is 0.010
    // %, under 0.025, so the trim is done.
    void theTrimStepsShowWhatWasMeasured() {
        const OutputScale scale = *OutputScaleOf(0);
        OutputTrim trim(scale, 0, 819, 0.25, Comma);
        QCOMPARE(trim.Record(4.031), OutputTrim::Status::Measuring);
        QCOMPARE(trim.Message(),
                 QStringLiteral("Erro de 0,194 % do span. Contagem ajustada para 813: meça a "
                                "saída de novo."));
        QCOMPARE(trim.Record(4.0016), OutputTrim::Status::Done);
        QCOMPARE(trim.Message(),
                 QStringLiteral("Erro de 0,010 % do span, dentro de um décimo da tolerância."));
        QCOMPARE(TrimColumnTitles(scale), (QStringList{"Passo", "Contagem", "Leitura [mA]",
                                                       "Erro [mA]", "Erro [% do span]"}));
        QCOMPARE(TrimCells(1, trim.Steps()[0], Comma),
                 (QStringList{"1", "819", "4,0310", "0,0310", "0,194"}));
        QCOMPARE(TrimCells(2, trim.Steps()[1], Comma),
                 (QStringList{"2", "813", "4,0016", "0,0016", "0,010"}));
        // The point names read the low and high ends from the scale: 4 mA for current, 10 V for
        // the voltage high end.
        QCOMPARE(TrimPointName(scale, 0), QStringLiteral("Ponto baixo (4 mA)"));
        QCOMPARE(TrimPointName(*OutputScaleOf(1), 1), QStringLiteral("Ponto alto (10 V)"));
        // Nothing more is taken once done.
        QCOMPARE(trim.Record(5.0), OutputTrim::Status::Done);
        QCOMPARE(trim.Steps().size(), 2);
    }

    // Each row makes the trim refuse. It stops at the count it had reached and keeps the message
    // for the technician.
    void nonsenseReadingsStopTheTrim_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<double>>("readings");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        // 0.4031 mA against a nominal 3.9990 mA is a reading too far from nominal, for example a
        // wrong meter scale; the count is not moved.
        QTest::newRow("far off the nominal")
            << 0 << 0 << 819 << QList<double>{0.4031} << 819
            << "A leitura de 0,4031 mA está longe demais de 3,9990 mA, o valor nominal da "
               "contagem 819: confira a ligação e a escala do multímetro.";
        QTest::newRow("not a number") << 0 << 0 << 819 << QList<double>{qQNaN()} << 819
                                      << "A leitura não é um número válido.";
        // The count went down by 6 while the reading rose from 4.031 to 4.06, so the measured
        // slope has the wrong sign.
        QTest::newRow("slope of the wrong sign")
            << 0 << 0 << 819 << QList<double>{4.031, 4.06} << 813
            << "A leitura andou no sentido contrário ao da contagem (de 4,0310 para 4,0600 mA "
               "entre as contagens 819 e 813): confira a ligação do multímetro.";
        QTest::newRow("reading did not move")
            << 0 << 0 << 819 << QList<double>{4.031, 4.031} << 813
            << "A leitura não mudou entre as contagens 819 e 813: a saída não está seguindo o "
               "ajuste. Confira a ligação do multímetro.";
        // The measured slope is 6 counts over 0.081 mA, 74.1 counts per mA, too far from the
        // nominal 204.8.
        QTest::newRow("slope far from nominal")
            << 0 << 0 << 819 << QList<double>{4.031, 3.95} << 813
            << "A inclinação medida, 74,1 contagens por mA, está longe da nominal (204,8): "
               "confira as leituras.";
        // At 4095, 19.9 mA is 0.1 mA low, which asks for +20.48 counts. That reaches 4115, beyond
        // the 0 to 4096 range, so the trim refuses instead of clamping.
        QTest::newRow("step beyond 4096")
            << 0 << 1 << 4095 << QList<double>{19.9} << 4095
            << "O próximo passo levaria a contagem a 4115, fora de 0 a 4096: confira as leituras.";
        // Voltage low target 0.5 V: 0.9 V is 0.4 V high, and 0.4 × 409.6 counts per V is about 164
        // counts down from 3, giving −161.
        QTest::newRow("step below 0")
            << 1 << 0 << 3 << QList<double>{0.9} << 3
            << "O próximo passo levaria a contagem a -161, fora de 0 a 4096: confira as leituras.";
    }
    void nonsenseReadingsStopTheTrim() {
        QFETCH(int, outputType);
        QFETCH(int, point);
        QFETCH(int, start);
        QFETCH(QList<double>, readings);
        QFETCH(int, count);
        QFETCH(QString, message);
        OutputTrim trim(*OutputScaleOf(outputType), point, start, 0.25, Comma);
        for (double r : readings)
            trim.Record(r);
        QCOMPARE(trim.State(), OutputTrim::Status::Refused);
        QCOMPARE(trim.Message(), message);
        QCOMPARE(trim.Count(), count);
        // A refused trim takes nothing more, and cannot be accepted.
        const qsizetype steps = trim.Steps().size();
        // A refused trim is final: neither a new reading nor Accept changes its state or its
        // steps.
        trim.Record(4.0);
        trim.Accept();
        QCOMPARE(trim.State(), OutputTrim::Status::Refused);
        QCOMPARE(trim.Steps().size(), steps);
    }

    void theTechnicianMayAcceptOrRunIntoTheResolution() {
        OutputTrim accepted(*OutputScaleOf(0), 1, 4095, 0.25, Comma);
        // 20.0751 mA is 0.0751 mA high, about 15 counts, so the trim proposes 4080. Accept then
        // closes it at that proposed count without measuring again.
        accepted.Record(20.0751);
        accepted.Accept();
        QCOMPARE(accepted.State(), OutputTrim::Status::Done);
        QCOMPARE(accepted.Count(), 4080);
        QCOMPARE(accepted.Message(), QStringLiteral("Contagem 4080 aceita pelo técnico."));

        // A tolerance of 0.05 % wants the error within 0.005 %: finer than one count (0.03 %).
        const auto meter = Stage(*OutputScaleOf(0), 0.05, 0.0);
        // The stage's 0.05 % offset is 0.008 mA. At 819 it reads 4.0070 (0.044 %), and one count
        // down, at 818, it reads 4.0021.
        OutputTrim fine(*OutputScaleOf(0), 0, 819, 0.05, Comma);
        // 0.0021/16 = 0.013 %, above the 0.005 % wanted but below one count (about 0.03 %), so the
        // trim ends as done at the resolution limit.
        QCOMPARE(RunTrim(fine, meter), (QList<int>{819, 818}));
        QCOMPARE(fine.State(), OutputTrim::Status::Done);
        QCOMPARE(fine.Message(), QStringLiteral("Erro de 0,013 % do span, menor que uma contagem: "
                                                "não há passo menor."));
    }

    // A start above the count range is clamped to 4096 rather than refused.
    void aStartBeyondTheCountRangeIsTakenToItsEnd() {
        OutputTrim trim(*OutputScaleOf(0), 1, 5000, 0.25, Comma);
        QCOMPARE(trim.Count(), 4096);
    }

    void checksAndTheResultOfTheSession() {
        const TransmitterSnapshot t = Snapshot();
        const CalibrationSetup setup = Setup();
        const double nan = qQNaN();
        CalibrationSession s;
        s.snapshot = t;
        s.setup = setup;
        // Points 0 and 2 are recorded, and the NaNs leave points 1, 3 and 4 open.
        s.asFound = Check(t, setup, {4.031, nan, 12.0531, nan, nan});
        s.asLeft.Reset(5);
        QVERIFY(s.asFound.Started());
        QVERIFY(!s.asFound.Complete());
        // NextOpen searches after the given index: from −1 the first open point is 1, and from 1
        // it is 3.
        QCOMPARE(s.asFound.NextOpen(-1), 1);
        QCOMPARE(s.asFound.NextOpen(1), 3);
        // From 4 the search wraps past the end back to 1. When nothing is open, as two lines
        // below, it gives −1.
        QCOMPARE(s.asFound.NextOpen(4), 1);
        QVERIFY(!s.Pass());

        // As found, all within: approved without a trim.
        s.asFound = Check(t, setup, {4.031, 8.02, 12.0, 16.0, 19.99});
        QVERIFY(s.asFound.Complete());
        QCOMPARE(s.asFound.NextOpen(2), -1);
        QVERIFY(s.Pass());
        // A trim confirmed by the transmitter asks for the check as left.
        s.trim.applied = true;
        // Once a trim has been applied, the as-found check alone no longer decides; the session
        // needs an as-left check.
        QVERIFY(!s.Pass());
        s.asLeft = Check(t, setup, {4.0016, 8.0016, 12.0016, 16.0016, 20.0016});
        // All five as-left outputs are 0.0016 mA high, 0.010 %, so the session passes and
        // FinalCheck is the as-left one.
        QVERIFY(s.Pass());
        QCOMPARE(&s.FinalCheck(), &s.asLeft);
        // An as-left check that is begun counts, trimmed or not.
        s.trim.applied = false;
        // As left with point 2 open: even with no trim applied a begun as-left check becomes the
        // final one, and an incomplete check fails.
        s.asLeft = Check(t, setup, {4.0016, 8.0016, nan, 16.0016, 20.0016});
        QVERIFY(!s.Pass());
        QCOMPARE(ResultText(true), QStringLiteral("Aprovado"));
        QCOMPARE(ResultText(false), QStringLiteral("Reprovado"));
    }

    // Expected bytes of CalibrationCsv: one key;value line per setup and transmitter field, then
    // the check table, the trim table, the counts before and after, and the result. Every line
    // ends with a ';'. Text is encoded in Latin-1, so the expected bytes spell accented letters as
    // escapes.
    void theReportAsCsv_data() {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QByteArray>("csv");
        const QByteArray head =
            "Relat\xF3rio de calibra\xE7\xE3o;\n"
            "Data;05/03/2024;\n"
            "Hora;14:25:01;\n"
            "Tag;\"TT-101; linha 2\";\n"
            "N\xFAmero de s\xE9rie;KV-0042;\n"
            "T\xE9"
            "cnico;Ana L\xFA"
            "cia ?;\n"
            "Temperatura ambiente [\xB0"
            "C];23,5;\n"
            "Calibrador;Calibrador CT-9;\n"
            "Certificado do calibrador;RBC 1234/24;\n"
            "Mult\xEDmetro;\"Mult\xEDmetro \"\"M-7\"\"\";\n"
            "Certificado do mult\xEDmetro;RBC 5678/24;\n"
            "Sensor;Termopar K;\n"
            "Sa\xED"
            "da;4-20 mA;\n"
            "Zero [\xB0"
            "C];0;\n"
            "Span [\xB0"
            "C];400;\n"
            "Contagem m\xEDnima da sa\xED"
            "da;819;\n"
            "Contagem m\xE1xima da sa\xED"
            "da;4095;\n"
            "Toler\xE2ncia de entrada [% do span];0,25;\n"
            "Toler\xE2ncia de sa\xED"
            "da [% do span];0,25;\n"
            "Pontos de teste [%];\"0; 25; 50; 75; 100\";\n"
            "\n"
            "Verifica\xE7\xE3o;Ponto [%];Refer\xEAncia [\xB0"
            "C];Leitura [\xB0"
            "C];Est\xE1vel;Varia\xE7\xE3o [\xB0"
            "C];Leituras;"
            "Sa\xED"
            "da esperada [mA];Sa\xED"
            "da medida [mA];Erro de entrada [\xB0"
            "C];"
            "Erro de entrada [% do span];Erro de sa\xED"
            "da [% do span];Resultado;\n"
            "Como encontrado;0;0,00;0,00;Sim;0,00;1;4,0000;4,0310;0,00;0,000;0,194;Aprovado;\n"
            "Como "
            "encontrado;25;100,00;100,00;Sim;0,00;1;8,0000;8,0420;0,00;0,000;0,263;Reprovado;\n"
            "Como "
            "encontrado;50;200,00;200,00;Sim;0,00;1;12,0000;12,0531;0,00;0,000;0,332;Reprovado;\n"
            "Como "
            "encontrado;75;300,00;300,00;Sim;0,00;1;16,0000;16,0641;0,00;0,000;0,401;Reprovado;\n"
            "Como "
            "encontrado;100;400,00;400,00;Sim;0,00;1;20,0000;20,0751;0,00;0,000;0,469;Reprovado;\n";
        // With no as-left check and no trim, each of those sections prints a single line saying it
        // was not done, and the counts are the same before and after.
        QTest::newRow("as found only") << false
                                       << head +
                                              "Como deixado;N\xE3o realizada;\n"
                                              "\n"
                                              "Ajuste da sa\xED"
                                              "da;N\xE3o realizado;\n"
                                              "\n"
                                              "Contagem da sa\xED"
                                              "da;Antes;Depois;\n"
                                              "M\xEDnima;819;819;\n"
                                              "M\xE1xima;4095;4095;\n"
                                              "Ajuste aplicado;N\xE3o;\n"
                                              "\n"
                                              "Resultado;Reprovado;\n";
        // Trimmed session: the as-left point left as NaN prints empty cells with its own verdict
        // text, and the point recorded while unstable prints its stable mark, spread and readings
        // count. The stop reason is quoted because it holds a ';', and it replaces the pass or
        // fail result.
        QTest::newRow("trimmed, one point left out")
            << true
            << head +
                   "Como deixado;0;0,00;0,00;Sim;0,00;1;4,0000;4,0016;0,00;0,000;0,010;Aprovado;\n"
                   "Como deixado;25;;;;;;;;;;;N\xE3o registrado;\n"
                   "Como "
                   "deixado;50;200,00;200,00;Sim;0,00;1;12,0000;12,0016;0,00;0,000;0,010;Aprovado;"
                   "\n"
                   "Como "
                   "deixado;75;300,00;300,00;N\xE3o;0,35;12;16,0000;16,0016;0,00;0,000;0,010;"
                   "Aprovado;\n"
                   "Como "
                   "deixado;100;400,00;400,00;Sim;0,00;1;20,0000;20,0016;0,00;0,000;0,010;Aprovado;"
                   "\n"
                   "\n"
                   "Ajuste da sa\xED"
                   "da;Passo;Contagem;Leitura [mA];Erro [mA];"
                   "Erro [% do span];\n"
                   "Ponto baixo (4 mA);1;819;4,0310;0,0310;0,194;\n"
                   "Ponto baixo (4 mA);2;813;4,0016;0,0016;0,010;\n"
                   "Ponto alto (20 mA);1;4095;20,0751;0,0751;0,469;\n"
                   "Ponto alto (20 mA);2;4080;20,0016;0,0016;0,010;\n"
                   "\n"
                   "Contagem da sa\xED"
                   "da;Antes;Depois;\n"
                   "M\xEDnima;819;813;\n"
                   "M\xE1xima;4095;4080;\n"
                   "Ajuste aplicado;Sim;\n"
                   "\n"
                   "Calibra\xE7\xE3o interrompida;\"O transmissor mudou; nada mais foi "
                   "enviado.\";\n"
                   "Resultado;Calibra\xE7\xE3o interrompida;\n";
    }
    void theReportAsCsv() {
        QFETCH(bool, whole);
        QFETCH(QByteArray, csv);
        const TransmitterSnapshot t = Snapshot();
        CalibrationSession s;
        s.snapshot = t;
        s.setup = Setup();
        // What would split a line is quoted; what Latin-1 lacks becomes "?".
        s.setup.tag = QStringLiteral("TT-101; linha 2");
        // The check mark is not in Latin-1, so the CSV prints it as '?'.
        s.setup.technician = QStringLiteral("Ana Lúcia ✓");
        // The embedded quotes are doubled inside a quoted field, as the expected multimeter line
        // shows.
        s.setup.multimeter = QStringLiteral("Multímetro \"M-7\"");
        s.started = QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1));
        s.asFound = Check(t, s.setup, {4.031, 8.042, 12.0531, 16.0641, 20.0751});
        s.asLeft.Reset(5);
        s.trim.lowBefore = 819;
        s.trim.highBefore = 4095;
        // The trim is run against the same stage as the convergence rows, so the steps are 819→813
        // at the low point and 4095→4080 at the high point.
        if (whole) {
            const auto meter = Stage(*OutputScaleOf(0), 0.125, 0.3);
            for (int point = 0; point < 2; ++point) {
                OutputTrim trim(*OutputScaleOf(0), point, point == 0 ? 819 : 4095, 0.25, Comma);
                RunTrim(trim, meter);
                (point == 0 ? s.trim.lowSteps : s.trim.highSteps) = trim.Steps();
                (point == 0 ? s.trim.lowAfter : s.trim.highAfter) = trim.Count();
            }
            s.trim.applied = true;
            // The NaN leaves the 25 % point unrecorded, and the next line replaces point 3 with an
            // unstable reading.
            s.asLeft = Check(t, s.setup, {4.0016, qQNaN(), 12.0016, 16.0016, 20.0016});
            // One point recorded while unstable; then another transmitter stopped it.
            s.asLeft.points[3] =
                EvaluatePoint(t, s.setup, 75, 300, 300, 16.0016, PointReadings{12, 0.354, false});
            s.stopReason = QStringLiteral("O transmissor mudou; nada mais foi enviado.");
        }
        // The ',' here is the decimal separator in the numbers; the field separator in the output
        // is ';'.
        const QByteArray got = CalibrationCsv(s, ',');
        // On a mismatch the first differing line is logged as hex on both sides, so an encoding
        // difference shows byte by byte before QCOMPARE fails.
        if (got != csv) {
            const QList<QByteArray> a = got.split('\n');
            const QList<QByteArray> b = csv.split('\n');
            for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
                if (a.value(i) != b.value(i)) {
                    qWarning("line %d:\n got  %s\n want %s", int(i + 1),
                             a.value(i).toHex(' ').data(), b.value(i).toHex(' ').data());
                    break;
                }
            }
        }
        QCOMPARE(got, csv);
    }

    // Each row recomputes a printed check row from its own printed cells. The named rows cover
    // readings near a rounding edge on wide ranges; the drawn rows spread the same check over many
    // ranges.
    void anAuditorRecomputingARowGetsThePrintedErrors_data() {
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("zero");
        QTest::addColumn<int>("span");
        QTest::addColumn<double>("reference");
        QTest::addColumn<double>("reading");
        QTest::addColumn<double>("measured");
        // The rows that disagreed: a reading a little off zero on a 400 °C range.
        QTest::newRow("0,01 °C of 400 °C") << 0 << 0 << 400 << 0.0 << 0.0123 << 4.0;
        QTest::newRow("half a step") << 0 << 0 << 400 << 0.0 << 0.01 << 4.0;
        QTest::newRow("reading below") << 0 << 0 << 400 << 100.0 << 99.9851 << 7.99996;
        QTest::newRow("odd range") << 1 << -50 << 300 << 87.5 << 87.5149 << 3.92857;
        QTest::newRow("expected with many decimals") << 0 << 0 << 350 << 100.0 << 100.0 << 8.57146;
        // And many more, drawn from a fixed seed over ranges, outputs and readings.
        std::mt19937 random(20);
        // Zeros from −200 to 200 plus widths of 10 to 1500 keep the span under 1700, inside the
        // qint16 the snapshot takes.
        std::uniform_int_distribution<int> zeros(-200, 200);
        std::uniform_int_distribution<int> widths(10, 1500);
        std::uniform_real_distribution<double> share(0.0, 1.0);
        std::uniform_real_distribution<double> off(-0.02, 0.02);
        // The fixed seed makes the 400 drawn rows the same on every run, so a failure names a row
        // that can be rerun.
        for (int row = 0; row < 400; ++row) {
            // Rows alternate between the current output (even) and the voltage output (odd).
            const int type = row % 2;
            const int zero = zeros(random);
            const int span = zero + widths(random);
            // The reference is rounded to three decimals and falls between zero and span, so it
            // prints without loss at two decimals only part of the time; that rounding is what the
            // row exercises.
            const double reference = std::round((zero + share(random) * (span - zero)) * 1e3) / 1e3;
            // The reading is off by up to ±0.2 % of the range: 0.02 × width / 10.
            const double reading = reference + off(random) * (span - zero) / 10.0;
            const OutputScale scale = *OutputScaleOf(type);
            // The measured output is up to 2 % of span above the low end, plus the proportional
            // part scaled by 0.97 to 1.01, so the errors fall on both sides of the tolerance.
            const double measured =
                scale.low + share(random) * scale.Span() * 0.02 +
                (reference - zero) / double(span - zero) * scale.Span() * (0.99 + off(random));
            QTest::addRow("drawn %d", row)
                << type << zero << span << reference << reading << measured;
        }
    }
    // Passes only if every error and the expected output can be rebuilt from the printed reference
    // and reading alone, at the printed precision. So EvaluatePoint must compute from rounded
    // values, not hidden raw ones.
    void anAuditorRecomputingARowGetsThePrintedErrors() {
        QFETCH(int, outputType);
        QFETCH(int, zero);
        QFETCH(int, span);
        QFETCH(double, reference);
        QFETCH(double, reading);
        QFETCH(double, measured);
        const TransmitterSnapshot t = Snapshot(quint8(outputType), qint16(zero), qint16(span));
        const CalibrationSetup setup = Setup();
        const OutputScale scale = *OutputScaleOf(outputType);
        const QStringList cells =
            CheckCells(EvaluatePoint(t, setup, 50.0, reference, reading, measured), Comma);
        // The auditor has only the printed row, and a calculator showing ten decimals.
        auto value = [&](int column) { return *ParseDecimal(cells[column]); };
        // Rounding to ten decimals before printing drops the binary noise a calculator would not
        // show, so a value like 0.0125 does not print as 0,012.
        auto printed = [](double v, int decimals) {
            return Picture(std::round(v * 1e10) / 1e10, 1, decimals, Comma);
        };
        const double ref = value(1);
        const double read = value(2);
        QCOMPARE(cells[8], printed(read - ref, 2));
        QCOMPARE(cells[9], printed((read - ref) / (span - zero) * 100.0, 3));
        // The expected output is rebuilt from the printed reference, not from the 50 % point
        // passed in, so EvaluatePoint must derive it from the reference.
        QCOMPARE(cells[6], printed(scale.low + (ref - zero) / (span - zero) * scale.Span(), 4));
        // The output error is taken between the printed measured (cell 7) and the printed expected
        // (cell 6) values, both at four decimals.
        QCOMPARE(cells[10], printed((value(7) - value(6)) / scale.Span() * 100.0, 3));
        // The verdict is the one the printed errors give.
        const bool pass = std::abs(value(9)) <= setup.inputTolerance &&
                          std::abs(value(10)) <= setup.outputTolerance;
        // The verdict must follow from the printed errors with inclusive bounds, so a row never
        // prints errors that contradict its verdict.
        QCOMPARE(cells[11], ResultText(pass));
    }

    // PointReadings lists the readings count, the spread and the stable flag, in the order that
    // cells 5, 4 and 3 print them.
    void aPointRecordedWhileUnstableCarriesItsMark() {
        const TransmitterSnapshot t = Snapshot();
        CalibrationSetup setup = Setup();
        setup.testPoints = {0, 25, 50};
        CalibrationCheck check;
        check.Reset(3);
        check.points[0] = EvaluatePoint(t, setup, 0, 0, 0.02, 4.0, PointReadings{20, 0.04, true});
        // 100.13 °C is 0.0325 % off, within tolerance, so this point passes though its readings
        // were not stable.
        check.points[1] =
            EvaluatePoint(t, setup, 25, 100, 100.13, 8.0, PointReadings{12, 0.354, false});
        const QStringList cells = CheckCells(*check.points[1], Comma);
        QCOMPARE(CheckColumnTitles(*OutputScaleOf(0)).mid(3, 3),
                 (QStringList{"Estável", "Variação [°C]", "Leituras"}));
        QCOMPARE(cells.mid(3, 3), (QStringList{"Não", "0,35", "12"}));
        // Only the reading cell and the three stability cells, columns 2 to 5, are marked on an
        // unstable point.
        QCOMPARE(UnstableCells(*check.points[1]),
                 (QList<bool>{false, false, true, true, true, true, false, false, false, false,
                              false, false}));
        QCOMPARE(CheckCells(*check.points[0], Comma).mid(3, 3), (QStringList{"Sim", "0,04", "20"}));
        QCOMPARE(UnstableCells(*check.points[0]), QList<bool>(12, false));
        // The verdict is the errors' alone: the mark says how the point was taken.
        QCOMPARE(cells[11], QStringLiteral("Aprovado"));
        // One unstable point uses the singular wording. Two, in the next call, are joined by "; "
        // under the plural, in point order.
        QCOMPARE(UnstableNotes(check, Comma),
                 QStringLiteral("Ponto registrado sem estabilidade: 25 % (variação de 0,35 °C em "
                                "12 leituras)."));
        check.points[2] = EvaluatePoint(t, setup, 50, 200, 200, 12.0, PointReadings{3, 1.5, false});
        QCOMPARE(UnstableNotes(check, Comma),
                 QStringLiteral("Pontos registrados sem estabilidade: 25 % (variação de 0,35 °C "
                                "em 12 leituras); 50 % (variação de 1,50 °C em 3 leituras)."));
        check.points[1].reset();
        check.points[2].reset();
        // With only the stable point left, the note is empty rather than a header with no points.
        QCOMPARE(UnstableNotes(check, Comma), QString());
    }

    // Low counts, high counts, the extrapolated count for 0 V, whether that count is reachable,
    // and the message given.
    void theLowEndOfAVoltageOutputIsTrimmedAboveTheRail_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QList<int>>("lowCounts");
        QTest::addColumn<QList<int>>("highCounts");
        QTest::addColumn<int>("lowEnd");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("message");
        // Below the rail the output reads 0 V: the low end is trimmed at 0,5 V instead.
        QTest::newRow("negative offset")
            << -1.0 << 2.0 << QList<int>{205, 242, 241} << QList<int>{4095, 4055} << 40 << true
            << "A saída não desce abaixo de 0 V: o ponto baixo foi ajustado em 0,5 V (contagem "
               "241) e a contagem de 0 V, 40, vem da reta até o ponto alto (contagem 4055).";
        // Worked: 0.5 V at 199 and 10 V at 4079 give 3880/9.5 ≈ 408.4 counts per V. 0 V then needs
        // 199 − 204.2 ≈ −5, which is below 0, so the count is held at 0.
        QTest::newRow("the simulator's stage")
            << 0.125 << 0.3 << QList<int>{205, 199} << QList<int>{4095, 4079} << 0 << false
            << "O ponto baixo não pode ser ajustado: pela reta "
               "entre 0,5 V (contagem 199) e o ponto alto "
               "(contagem 4079), 0 V pediria a contagem -5, "
               "abaixo de 0. A contagem fica em 0, onde a saída "
               "dá cerca de 0,0128 V (0,128 % do span).";
        // 0.5 V at 166 and 10 V at 4095 give about 413.6 counts per V, and 0 V would need −41. The
        // high point is already within a tenth of the tolerance on its first reading.
        QTest::newRow("positive offset")
            << 1.0 << -1.0 << QList<int>{205, 166} << QList<int>{4095} << 0 << false
            << "O ponto baixo não pode ser ajustado: pela reta entre 0,5 V (contagem 166) e o "
               "ponto alto (contagem 4095), 0 V pediria a contagem -41, abaixo de 0. A contagem "
               "fica em 0, onde a saída dá cerca de 0,0986 V (0,986 % do span).";
    }
    void theLowEndOfAVoltageOutputIsTrimmedAboveTheRail() {
        QFETCH(double, offset);
        QFETCH(double, gain);
        QFETCH(QList<int>, lowCounts);
        QFETCH(QList<int>, highCounts);
        QFETCH(int, lowEnd);
        QFETCH(bool, reachable);
        QFETCH(QString, message);
        const OutputScale scale = *OutputScaleOf(1);
        const auto meter = Stage(scale, offset, gain);
        // TrimStartCount ignores the low count of 0 for a voltage output and starts the low point
        // at the count for 0.5 V.
        OutputTrim low(scale, 0, TrimStartCount(scale, 0, 0, 4095), 0.25, Comma);
        // The low target of the voltage scale is 0.5 V, where the reading cannot be clipped at the
        // 0 V rail.
        QCOMPARE(low.Target(), 0.5);
        QCOMPARE(RunTrim(low, meter), lowCounts);
        QCOMPARE(low.State(), OutputTrim::Status::Done);
        OutputTrim high(scale, 1, TrimStartCount(scale, 1, 0, 4095), 0.25, Comma);
        QCOMPARE(RunTrim(high, meter), highCounts);
        // The 0 V count is found on the straight line through the two trimmed points; it is never
        // measured.
        const LowEnd end = ExtrapolatedLowEnd(scale, low.Count(), high.Count(), Comma);
        QCOMPARE(end.count, lowEnd);
        QCOMPARE(end.reachable, reachable);
        QCOMPARE(end.message, message);
        // Only a reachable count can be checked against the stage; an unreachable one is held at
        // 0, where the output stays above 0 V by design.
        if (reachable) {
            // At the extrapolated count the output is at 0 V within a tenth of the tolerance
            // (it may read a hair below, clipped at 0 V).
            QVERIFY2(std::abs(meter(lowEnd)) <= 0.025 / 100.0 * scale.Span(),
                     qPrintable(QString::number(meter(lowEnd))));
        }
    }

    void aClippedReadingIsNeverTakenAsConverged_data() {
        QTest::addColumn<double>("reading");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the rail") << 0.0 << true;
        QTest::newRow("just above") << 0.0001 << false;
    }
    void aClippedReadingIsNeverTakenAsConverged() {
        QFETCH(double, reading);
        QFETCH(bool, refused);
        // An output whose low end is trimmed at its rail: the old way, and a reading there.
        OutputScale scale = *OutputScaleOf(1);
        // A voltage low point driven at count 40 with a 0.5 V target.
        OutputTrim trim(scale, 0, 40, 0.25, Comma);
        // A reading of exactly 0 V may be clipped by the rail, so its error cannot be trusted. The
        // trim refuses with no step recorded; 0.0001 V is taken as a real reading.
        trim.Record(reading);
        QCOMPARE(trim.State() == OutputTrim::Status::Refused, refused);
        // In both rows the reading is far from the 0.5 V target, so the trim never ends as done.
        QVERIFY(trim.State() != OutputTrim::Status::Done);
        if (refused) {
            QCOMPARE(trim.Message(),
                     QStringLiteral("A leitura de 0,0000 V está no limite inferior da saída, que "
                                    "não desce abaixo de 0 V: a leitura pode estar cortada e não "
                                    "mostra o erro. Confira a ligação do multímetro; uma saída com "
                                    "erro de zero tão grande não pode ser ajustada aqui."));
            QVERIFY(trim.Steps().isEmpty());
        }
        // A current output has no such rail at its low end.
        OutputTrim current(*OutputScaleOf(0), 0, 819, 0.25, Comma);
        QCOMPARE(current.Target(), 4.0);
        // For a current output the low point starts at the given low count unchanged.
        QCOMPARE(TrimStartCount(*OutputScaleOf(0), 0, 819, 4095), 819);
        // For a voltage output the low point starts at 205, the count for 0.5 V, whatever low
        // count is passed.
        QCOMPARE(TrimStartCount(*OutputScaleOf(1), 0, 0, 4095), 205);
        // A high count above the range is clamped to 4096.
        QCOMPARE(TrimStartCount(*OutputScaleOf(1), 1, 0, 5000), 4096);
    }

    // The session was started on a 350 °C span with counts 819 and 4095, and a trim sent 813 and
    // 4080. `changes` is the list of differences expected in the message, empty when the
    // transmitter still matches.
    void aSessionIsBoundToItsTransmitter_data() {
        QTest::addColumn<int>("sensor");
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("zero");
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("minCount");
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<QString>("changes");
        QTest::newRow("the same") << 1 << 0 << 0 << 350 << 819 << 4095 << "";
        // Counts equal to those the trim sent are the same transmitter, not a change.
        QTest::newRow("trimmed as sent") << 1 << 0 << 0 << 350 << 813 << 4080 << "";
        QTest::newRow("another span")
            << 1 << 0 << 0 << 360 << 819 << 4095 << "Span 350 °C, agora 360 °C";
        // Several changes are listed in one message, each as the old value then the new, joined by
        // "; ".
        QTest::newRow("another transmitter") << 3 << 1 << -50 << 350 << 0 << 4095
                                             << "sensor Termopar K, agora PT100 3 Fios; saída 4-20 "
                                                "mA, agora 0-10 V; Zero 0 °C, agora "
                                                "-50 °C";
        // Counts that match neither the original nor the sent pair are reported as a pair.
        QTest::newRow("other counts") << 1 << 0 << 0 << 350 << 820 << 4095
                                      << "contagens da saída 819 e 4095, agora 820 e 4095";
    }
    void aSessionIsBoundToItsTransmitter() {
        QFETCH(int, sensor);
        QFETCH(int, output);
        QFETCH(int, zero);
        QFETCH(int, span);
        QFETCH(int, minCount);
        QFETCH(int, maxCount);
        QFETCH(QString, changes);
        CalibrationSession s;
        s.snapshot = Snapshot(0, 0, 350);
        // Records the counts sent by the trim, so a snapshot showing them is still bound.
        s.trim.sent = {{813, 4080}};
        TransmitterSnapshot now = Snapshot(quint8(output), qint16(zero), qint16(span));
        now.sensorType = quint8(sensor);
        now.outputMinCount = quint32(minCount);
        now.outputMaxCount = quint32(maxCount);
        // BindingProblem compares the snapshot taken now against both the session's snapshot and
        // the sent counts.
        const QString problem = BindingProblem(s, now);
        if (changes.isEmpty()) {
            QCOMPARE(problem, QString());
            return;
        }
        QCOMPARE(problem,
                 QStringLiteral("O transmissor na linha não é o da calibração, ou a configuração "
                                "dele mudou (") +
                     changes +
                     QStringLiteral("). A calibração foi interrompida e nada mais será enviado "
                                    "ao transmissor; os pontos registrados até aqui ficam no "
                                    "relatório."));
        // A stopped session is not approved, whatever its points say.
        s.setup = Setup();
        s.asFound = Check(s.snapshot, s.setup, {4.0, 8.0, 12.0, 16.0, 20.0});
        // The points alone pass, which sets up the contrast for the stop reason below.
        QVERIFY(s.Pass());
        QCOMPARE(SessionResultText(s), QStringLiteral("Aprovado"));
        s.stopReason = problem;
        // A non-empty stop reason fails the session whatever its points say, and the result text
        // then names the interruption.
        QVERIFY(!s.Pass());
        QCOMPARE(SessionResultText(s), QStringLiteral("Calibração interrompida"));
    }

    // The name is a fixed prefix, the tag cleaned for a file name, then the start day.
    void theReportIsNamedAfterTheTagAndTheDate_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        QTest::newRow("a tag") << "TT-101"
                               << "calibracao_TT-101_2024-03-05";
        // A blank tag drops its part and the separator with it rather than leaving a double
        // underscore.
        QTest::newRow("no tag") << "  "
                                << "calibracao_2024-03-05";
        // Outer blanks are trimmed; inner blanks become '_' and '/', ':' and '*' become '-'.
        QTest::newRow("what a name cannot hold") << " TT 101/A:b* "
                                                 << "calibracao_TT_101-A-b-_2024-03-05";
        // Leading dots are removed, so the name cannot start with a dot.
        QTest::newRow("a hidden name") << "..TT"
                                       << "calibracao_TT_2024-03-05";
    }
    void theReportIsNamedAfterTheTagAndTheDate() {
        QFETCH(QString, tag);
        QFETCH(QString, name);
        CalibrationSession s;
        s.setup.tag = tag;
        // The last second of the day checks that the day is taken from the start time as it
        // stands, with no carry into the next day.
        s.started = QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59));
        QCOMPARE(ReportFileName(s), name);
    }

    // The CSV takes the PDF's path and base name with a ".csv" suffix.
    void theCsvGoesBesideThePdf_data() {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<QString>("csv");
        QTest::newRow("pdf") << "/tmp/rel/TT-101.pdf"
                             << "/tmp/rel/TT-101.csv";
        // The suffix is matched whatever its case, and is replaced by a lower-case ".csv".
        QTest::newRow("upper case") << "/tmp/TT-101.PDF"
                                    << "/tmp/TT-101.csv";
        // Only the last suffix is replaced; earlier dots stay in the base name.
        QTest::newRow("dots in the name") << "/tmp/TT.101.v2.pdf"
                                          << "/tmp/TT.101.v2.csv";
        // A path with no suffix gets ".csv" appended.
        QTest::newRow("no suffix") << "/tmp/relatorio"
                                   << "/tmp/relatorio.csv";
    }
    void theCsvGoesBesideThePdf() {
        QFETCH(QString, pdf);
        QFETCH(QString, csv);
        QCOMPARE(CsvPathBeside(pdf), csv);
    }
};

QTEST_MAIN(CalibrationTest)
#include "CalibrationTest.moc"
