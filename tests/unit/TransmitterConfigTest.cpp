/*
 * Checks the text and byte helpers behind the transmitter configuration screen: the sensor and
 * output choice lists, the confirmation message before programming, the level text for a slider
 * count, the end labels for each output type, and the point frames that name the calibration
 * points.
 */
#include <QTest>

#include "link/TransmitterConfig.h"

using namespace kv480;

namespace {

// Spaces are removed before decoding, so frames can be written as spaced hex pairs.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

}  // namespace

class TransmitterConfigTest : public QObject {
    Q_OBJECT
private slots:
    void listsNameTheCodesInOrder() {
        // The position in each list is the code sent for that choice.
        QCOMPARE(SensorChoices(),
                 (QStringList{"Termopar J", "Termopar K", "PT100 2 Fios", "PT100 3 Fios"}));
        QCOMPARE(OutputChoices(), (QStringList{"4-20 mA", "0-10 V"}));
    }

    void confirmationListsTheNewConfigurationLineByLine() {
        // The texts are inserted as given: an empty sensor name leaves the line blank, and "050"
        // keeps its leading zero.
        QCOMPARE(ProgramConfirmation(QStringLiteral("Termopar K"), QStringLiteral("0"),
                                     QStringLiteral("400"), QStringLiteral("4-20 mA")),
                 QStringLiteral("Programar a configuração abaixo?\n\nSensor: Termopar K\nZero: 0 "
                                "°C\nSpan: 400 °C\nSinal de Saída: 4-20 mA"));
        QCOMPARE(ProgramConfirmation({}, QStringLiteral("10"), QStringLiteral("050"),
                                     QStringLiteral("0-10 V")),
                 QStringLiteral("Programar a configuração abaixo?\n\nSensor: \nZero: 10 °C\nSpan: "
                                "050 °C\nSinal de Saída: 0-10 V"));
    }

    void levelTextIsTheCountAsPercentOfTheFullScale_data() {
        QTest::addColumn<double>("count");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("text");
        // The level is count / 4096 × 100, with one decimal and at least two integer digits, and
        // is not clamped. For example 819 → 19.995 → "20.0", 4000 → "97.7" and 5000 → "122.1".
        QTest::newRow("bottom") << 0.0 << QChar('.') << "Nível: 00.0%";
        QTest::newRow("4 mA point") << 819.0 << QChar('.') << "Nível: 20.0%";
        QTest::newRow("low point 800") << 800.0 << QChar('.') << "Nível: 19.5%";
        QTest::newRow("high point 4000") << 4000.0 << QChar('.') << "Nível: 97.7%";
        QTest::newRow("1000") << 1000.0 << QChar('.') << "Nível: 24.4%";
        QTest::newRow("full scale") << 4096.0 << QChar('.') << "Nível: 100.0%";
        QTest::newRow("beyond the slider") << 5000.0 << QChar('.') << "Nível: 122.1%";
        QTest::newRow("comma") << 4000.0 << QChar(',') << "Nível: 97,7%";
        QTest::newRow("comma, bottom") << 0.0 << QChar(',') << "Nível: 00,0%";
    }
    void levelTextIsTheCountAsPercentOfTheFullScale() {
        QFETCH(double, count);
        QFETCH(QChar, separator);
        QFETCH(QString, text);
        QCOMPARE(OutputLevelText(count, separator), text);
    }

    void endLabelsFollowTheOutputType() {
        QCOMPARE(OutputEndLabels(0), (QStringList{"4 mA", "20 mA"}));
        QCOMPARE(OutputEndLabels(1), (QStringList{"0 V", "10 V"}));
        // Types other than 0 and 1 give no labels.
        QVERIFY(OutputEndLabels(-1).isEmpty());
        QVERIFY(OutputEndLabels(2).isEmpty());
    }

    void pointFramesNameTheOutputsTwoPointsLowFirst_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<QByteArray>("frames");
        // Each point frame is F8, then type × 2 + point (low 0, high 1), then the count high byte
        // first. For example 800 is 03 20, and the 0-10 V points are 02 and 03. Unknown types give
        // no bytes.
        QTest::newRow("4-20 mA") << 0 << 800 << 4000 << Hex("F8 00 03 20 F8 01 0F A0");
        QTest::newRow("0-10 V") << 1 << 0 << 4000 << Hex("F8 02 00 00 F8 03 0F A0");
        QTest::newRow("slider top") << 0 << 819 << 4096 << Hex("F8 00 03 33 F8 01 10 00");
        QTest::newRow("no output chosen") << -1 << 800 << 4000 << QByteArray();
        QTest::newRow("unknown output") << 2 << 800 << 4000 << QByteArray();
    }
    void pointFramesNameTheOutputsTwoPointsLowFirst() {
        QFETCH(int, type);
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(QByteArray, frames);
        QCOMPARE(OutputPointFrames(type, quint16(low), quint16(high)).toHex(' '),
                 frames.toHex(' '));
    }
};

QTEST_APPLESS_MAIN(TransmitterConfigTest)
#include "TransmitterConfigTest.moc"
