/*
 * Checks two number formatters against table-driven cases. Picture takes a value, a digit picture
 * and a decimal-point character, and returns text rounded half away from zero and zero-padded to
 * the picture. ChartPrecision returns a double at one decimal, with ties going to even. Each test
 * slot reads its rows from the matching _data slot through QFETCH.
 */
#include <QTest>

#include "sampling/NumberPicture.h"

using namespace kv480;

class NumberPictureTest : public QObject {
    Q_OBJECT
private slots:
    // The picture sets the minimum integer digits and the number of decimals. A minus sign goes
    // before the padding, so -3.25 with "0000.0" becomes "-0003.3".
    void picturesRoundHalvesAwayFromZeroAndPad_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("expected");
        QTest::newRow("25.5") << 25.5 << "0000.0"
                              << "."
                              << "0025.5";
        QTest::newRow("-3.25") << -3.25 << "0000.0"
                               << "."
                               << "-0003.3";
        QTest::newRow("25.25") << 25.25 << "0000.0"
                               << "."
                               << "0025.3";
        QTest::newRow("0.25 one decimal") << 0.25 << "0.0"
                                          << "."
                                          << "0.3";
        // 0.15 and 2.675 have no exact binary form and sit just below their halves as doubles, yet
        // the expected texts round up. The rounding therefore follows the decimal value, not the
        // stored bits.
        QTest::newRow("0.15 decimal value") << 0.15 << "0.0"
                                            << "."
                                            << "0.2";
        QTest::newRow("2.675") << 2.675 << "0.00"
                               << "."
                               << "2.68";
        // The product lands only near 25.25 in binary, and it must still round up like the literal
        // 25.25 row.
        QTest::newRow("milli product") << 25250 * 0.001 << "0000.0"
                                       << "."
                                       << "0025.3";
        QTest::newRow("10.0024") << 10.0024 << "00.0"
                                 << "."
                                 << "10.0";
        QTest::newRow("400") << 400.0 << "0000"
                             << "."
                             << "0400";
        QTest::newRow("count 1") << 1.0 << "0000000"
                                 << "."
                                 << "0000001";
        QTest::newRow("comma") << 25.3 << "0000.0"
                               << ","
                               << "0025,3";
        QTest::newRow("negative comma") << -5.2 << "0000.0"
                                        << ","
                                        << "-0005,2";
        // Traced: (700 - 819) * 100 / (4095 - 819) = -11900 / 3276 ≈ -3.632, which pads to two
        // integer digits as "-03.6".
        QTest::newRow("level -3.6") << (700.0 - 819) * 100 / (4095 - 819) << "00.0"
                                    << "."
                                    << "-03.6";
        // 99.96 rounds to 100.0, so the integer part grows past the two digits the picture asks
        // for instead of being cut.
        QTest::newRow("carry into new digit") << 99.96 << "00.0"
                                              << "."
                                              << "100.0";
        // -0.04 rounds to zero and is printed without a minus sign.
        QTest::newRow("small negative rounds to zero") << -0.04 << "0000.0"
                                                       << "."
                                                       << "0000.0";
        QTest::newRow("below one") << 0.06 << "0.0"
                                   << "."
                                   << "0.1";
        // Very small and very large magnitudes must come out in plain digits with no exponent.
        // 1e20 needs 21 digits against a one-digit picture.
        QTest::newRow("tiny") << 1e-20 << "000.0"
                              << "."
                              << "000.0";
        QTest::newRow("large") << 123456789012345.0 << "0000.0"
                               << "."
                               << "123456789012345.0";
        QTest::newRow("huge") << 1e20 << "0"
                              << "."
                              << "100000000000000000000";
        QTest::newRow("three digits") << 50.0 << "000"
                                      << "."
                                      << "050";
        QTest::newRow("plain") << 0.0 << "0"
                               << "."
                               << "0";
        // 819 / 4096 * 100 ≈ 19.995, which carries into the tens and gives "20.0".
        QTest::newRow("level of 819") << 819.0 / 4096 * 100 << "00.0"
                                      << "."
                                      << "20.0";
        QTest::newRow("level of 4096") << 4096.0 / 4096 * 100 << "00.0"
                                       << "."
                                       << "100.0";
        QTest::newRow("half count") << 2.5 << "0"
                                    << "."
                                    << "3";
        QTest::newRow("minus half") << -2.5 << "0"
                                    << "."
                                    << "-3";
    }
    void picturesRoundHalvesAwayFromZeroAndPad() {
        QFETCH(double, value);
        QFETCH(QString, picture);
        QFETCH(QString, point);
        QFETCH(QString, expected);
        // The picture is passed as a Latin-1 C string, and the point as the single first character
        // of its column.
        QCOMPARE(Picture(value, picture.toLatin1().constData(), point.front()), expected);
    }

    // This uses banker's rounding at one decimal, unlike Picture. 0.25 goes down to 0.2, 0.35 goes
    // up to 0.4, and -0.25 goes to -0.2.
    void chartPrecisionTakesHalvesToEven_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("21.04") << 21.04 << 21.0;
        QTest::newRow("21.16") << 21.16 << 21.2;
        QTest::newRow("0.25 ties to even") << 0.25 << 0.2;
        QTest::newRow("0.35 ties to even") << 0.35 << 0.4;
        QTest::newRow("-0.25") << -0.25 << -0.2;
        QTest::newRow("10.0") << 10.0 << 10.0;
    }
    void chartPrecisionTakesHalvesToEven() {
        QFETCH(double, value);
        QFETCH(double, expected);
        QCOMPARE(ChartPrecision(value), expected);
    }
};

// No application object is created, because these checks need no event loop.
QTEST_APPLESS_MAIN(NumberPictureTest)
#include "NumberPictureTest.moc"
