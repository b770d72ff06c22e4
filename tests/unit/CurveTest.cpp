/*
 * Checks the chart helpers. TitlesOf and CurveHasPoints decide what a selected item shows for an
 * output type. CurveValue and AppendCurvePoints turn a stored sample into a plotted value.
 * ChartClickText builds the text for a clicked point. Each case uses WithSample, which builds a
 * TerminalState with one sample, a chosen output type and a calibration full scale, and compares
 * the results with literal values. A full scale of 0 must make the output curves throw Error,
 * while the temperature curve still works.
 */
#include <QTest>

#include "sampling/Curve.h"
#include "sampling/Error.h"

using namespace kv480;

namespace {

// Four slots with only sample 0 filled; a SampleCount of 1 makes it the only stored sample.
TerminalState WithSample(double temperature, double output, quint8 outputType, quint32 maxCount) {
    TerminalState s(4);
    s.Store.SampleTemperatures()[0] = temperature;
    s.Store.SampleOutputs()[0] = output;
    s.SampleCount = 1;
    s.OutputType = outputType;
    s.OutputMaxCount = maxCount;
    return s;
}

}  // namespace

class CurveTest : public QObject {
    Q_OBJECT
private slots:
    void titlesFollowTheItemAndOutputType_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("axisTitle");
        QTest::addColumn<bool>("points");
        // Item 0 is temperature whatever the output type. Item 1 takes its title and unit from
        // output type 0 (current) or 1 (voltage), and has none for an unknown type.
        QTest::newRow("temperature") << 0 << 7 << true << "Temperatura"
                                     << "Temperatura [°C]" << true;
        QTest::newRow("current") << 1 << 0 << true << "Corrente de saída"
                                 << "Corrente [mA]" << true;
        QTest::newRow("voltage") << 1 << 1 << true << "Tensão de saída"
                                 << "Tensão [V]" << true;
        QTest::newRow("signal of an unknown output") << 1 << 5 << false << ""
                                                     << "" << false;
        QTest::newRow("level") << 2 << 1 << true << "Nível da saída"
                               << "Nível [%]" << true;
        // For the level item the titles exist even with an unknown output type, yet CurveHasPoints
        // is false, so the chart gets a title but no points.
        QTest::newRow("level of an unknown output") << 2 << 5 << true << "Nível da saída"
                                                    << "Nível [%]" << false;
        // Item -1 gives neither titles nor points.
        QTest::newRow("no selection") << -1 << 0 << false << ""
                                      << "" << false;
    }
    void titlesFollowTheItemAndOutputType() {
        QFETCH(int, item);
        QFETCH(int, outputType);
        QFETCH(bool, set);
        QFETCH(QString, title);
        QFETCH(QString, axisTitle);
        QFETCH(bool, points);
        const auto titles = TitlesOf(item, quint8(outputType));
        QCOMPARE(titles.has_value(), set);
        // The title strings are compared only when titles came back, since has_value was already
        // checked against set.
        if (titles) {
            QCOMPARE(titles->title, title);
            QCOMPARE(titles->axisTitle, axisTitle);
        }
        QCOMPARE(CurveHasPoints(item, quint8(outputType)), points);
    }

    void curveValuesAreTakenToOneDecimalHalvesToEven_data() {
        QTest::addColumn<double>("temperature");
        QTest::addColumn<double>("output");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<int>("item");
        QTest::addColumn<double>("expected");
        // Temperature is taken to one decimal with halves going to even: 21.25 gives 21.2 and
        // 21.75 gives 21.8, while 21.04 and 21.16 round as usual.
        QTest::newRow("21.04") << 21.04 << 0.0 << 0 << 0 << 21.0;
        QTest::newRow("21.16") << 21.16 << 0.0 << 0 << 0 << 21.2;
        QTest::newRow("half goes down to even") << 21.25 << 0.0 << 0 << 0 << 21.2;
        QTest::newRow("half goes up to even") << 21.75 << 0.0 << 0 << 0 << 21.8;
        // The output items use the 4000 full scale from WithSample: 2000 counts is 10.0 mA or 5.0
        // V on item 1, and 50 % on item 2 for either output type.
        QTest::newRow("current") << 0.0 << 2000.0 << 0 << 1 << 10.0;
        QTest::newRow("current level") << 0.0 << 2000.0 << 0 << 2 << 50.0;
        QTest::newRow("voltage") << 0.0 << 2000.0 << 1 << 1 << 5.0;
        QTest::newRow("voltage level") << 0.0 << 2000.0 << 1 << 2 << 50.0;
    }
    void curveValuesAreTakenToOneDecimalHalvesToEven() {
        QFETCH(double, temperature);
        QFETCH(double, output);
        QFETCH(int, outputType);
        QFETCH(int, item);
        QFETCH(double, expected);
        const TerminalState s = WithSample(temperature, output, quint8(outputType), 4000);
        const auto value = CurveValue(s, item, 0);
        QVERIFY(value.has_value());
        QCOMPARE(*value, expected);
        QVector<double> x, y;
        // AppendCurvePoints must yield the same value, with x holding sample index 0.
        AppendCurvePoints(s, item, 0, 1, x, y);
        QCOMPARE(x, QVector<double>{0.0});
        QCOMPARE(y, QVector<double>{expected});
    }

    void outputCurveWithoutPointsOrCalibration() {
        // The signal curve of unknown type 5 and item -1 both give an empty result, not an
        // exception.
        QVERIFY(!CurveValue(WithSample(1, 2000, 5, 4000), OutputSignalCurve, 0));
        QVERIFY(!CurveValue(WithSample(1, 2000, 0, 4000), -1, 0));
        const TerminalState uncalibrated = WithSample(1, 2000, 0, 0);
        // With a full scale of 0, the level and signal conversions both throw Error.
        QVERIFY_THROWS_EXCEPTION(Error, CurveValue(uncalibrated, OutputLevelCurve, 0));
        QVector<double> x, y;
        QVERIFY_THROWS_EXCEPTION(Error,
                                 AppendCurvePoints(uncalibrated, OutputSignalCurve, 0, 1, x, y));
        // x is still empty after the throw, so no partial point was appended.
        QVERIFY(x.isEmpty());
        // The temperature curve does not use the full scale, so the uncalibrated sample still
        // gives 1.0.
        QCOMPARE(*CurveValue(uncalibrated, TemperatureCurve, 0), 1.0);
    }

    void clickTextNamesValueSampleAndStamp_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<bool>("inStore");
        QTest::addColumn<QString>("text");
        // The value is shown with three integer digits and one decimal in the given separator:
        // 21.04 becomes 021.0 and -3.0 becomes -003.0; the sample number 2 is printed as passed.
        QTest::newRow("in the store")
            << 21.04 << QChar('.') << true
            << "Temperatura: 021.0° C\nAmostra N°: 2\nInstante: 14:25:03 05/03/2024";
        QTest::newRow("comma") << 21.05 << QChar(',') << true
                               << "Temperatura: 021,1° C\nAmostra N°: 2\nInstante: 14:25:03 "
                                  "05/03/2024";
        // When the sample is gone from the store, the stamp line reads as not available instead of
        // being left out.
        QTest::newRow("no longer in the store")
            << -3.0 << QChar('.') << false
            << "Temperatura: -003.0° C\nAmostra N°: 2\nInstante: não disponível";
    }
    void clickTextNamesValueSampleAndStamp() {
        QFETCH(double, value);
        QFETCH(QChar, separator);
        QFETCH(bool, inStore);
        QFETCH(QString, text);
        const std::optional<QString> stamp =
            inStore ? std::optional<QString>(QStringLiteral("14:25:03 05/03/2024")) : std::nullopt;
        QCOMPARE(ChartClickText(value, 2, stamp, separator), text);
    }
};

QTEST_GUILESS_MAIN(CurveTest)
#include "CurveTest.moc"
