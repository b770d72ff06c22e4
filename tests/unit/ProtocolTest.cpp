/*
 * Checks the protocol's wire format byte by byte. It covers the frames the host builds (program,
 * output point, output adjust and reply), the status and config frames it decodes, signed fields,
 * the check byte and the reply codes. Sample frames are decoded and then encoded again, and must
 * give the same bytes back, so encoder and decoder are tested against each other as well as
 * against fixed hex.
 */
#include <QTest>

#include "link/Protocol.h"

using namespace kv480;

namespace {

// Hex may contain spaces for readability, and they are removed before QByteArray::fromHex parses
// it.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
// Gives the protocol functions an unsigned view of the bytes, which is valid only while the array
// passed in lives.
const quint8* Bytes(const QByteArray& a) {
    return reinterpret_cast<const quint8*>(a.constData());
}

}  // namespace

class ProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void hostFramesAreLaidOutByteForByte_data() {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        // A program frame is 10 bytes, starting with AA and ending with 55, and a span of 400
        // appears as 01 90, high byte first.
        QTest::newRow("program K 4-20 0..400")
            << BuildProgramFrame(1, 0, 0, 400) << Hex("AA 01 00 00 00 00 01 90 6F 55");
        QTest::newRow("program J 4-20 0..100")
            << BuildProgramFrame(0, 0, 0, 100) << Hex("AA 00 00 00 00 00 00 64 9B 55");
        QTest::newRow("program negative zero splits into high and low byte")
            << BuildProgramFrame(2, 1, -50, 300) << [] {
                   // The check byte is left at 00 here. Every byte of the frame is then XORed
                   // together, including AA, 55 and that 00, and the result is written to position
                   // 8.
                   QByteArray f = Hex("AA 02 01 00 FF CE 01 2C 00 55");
                   quint8 x = 0;
                   for (int i = 0; i < 10; ++i)
                       x ^= quint8(f[i]);
                   f[8] = char(x);
                   return f;
               }();
        // Only byte 3 is compared, and an index of 11 sets it to 01.
        QTest::newRow("program sensor index above 10 sets the group byte")
            << BuildProgramFrame(11, 0, 0, 0).mid(3, 1) << Hex("01");
        QTest::newRow("output point 0-10 V high 4000")
            << BuildOutputPointFrame(3, 4000) << Hex("F8 03 0F A0");
        QTest::newRow("output adjust 4-20 low moved 800 4000")
            << BuildOutputAdjustFrame(0, 0, 800, 4000) << Hex("F8 00 00 03 20 0F A0");
        QTest::newRow("output adjust high moved")
            << BuildOutputAdjustFrame(0, 1, 800, 4000) << Hex("F8 00 01 03 20 0F A0");
        // A reply is the marker BA followed by the code.
        QTest::newRow("reply") << EncodeReply(0xF7) << Hex("BA F7");
    }
    void hostFramesAreLaidOutByteForByte() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built.toHex(' '), expected.toHex(' '));
    }

    // A 25-byte status frame: 25500 means 25.5 °C, and OutputCount 2048 comes from
    // OutputMilliCount divided by 1000. Encoding the decoded fields must give back the same bytes.
    void statusFrameExampleDecodesToItsFields() {
        const QByteArray f =
            Hex("AA 00 00 63 9C 00 00 75 30 00 1F 40 00 03 33 0F FF 00 00 01 90 01 00 4A 55");
        QVERIFY(IsStatusFrame(Bytes(f)));
        QVERIFY(ChecksumOk(Bytes(f), StatusFrameLength));
        const StatusFrame s = DecodeStatus(Bytes(f));
        QCOMPARE(s.SensorMilli, 25500);
        QCOMPARE(s.CircuitMilli, 30000);
        QCOMPARE(s.OutputCount(), 2048u);
        QCOMPARE(s.OutputMinCount, 819);
        QCOMPARE(s.OutputMaxCount, 4095);
        QCOMPARE(s.RangeZero, 0);
        QCOMPARE(s.RangeSpan, 400);
        QCOMPARE(s.SensorType, 1);
        QCOMPARE(s.OutputType, 0);
        QCOMPARE(EncodeStatusFrame(s), f);
    }

    void configFrameExampleDecodesToItsFields() {
        // These are the same 13 bytes the simulator in PortLinkTest answers a ReadConfig with, and
        // they must survive decoding and encoding again.
        const QByteArray f = Hex("AA 03 33 0F FF 00 00 01 90 01 00 AF 55");
        QVERIFY(IsConfigFrame(Bytes(f)));
        QVERIFY(ChecksumOk(Bytes(f), ConfigFrameLength));
        const ConfigFrame c = DecodeConfig(Bytes(f));
        QCOMPARE(c, (ConfigFrame{819, 4095, 0, 400, 1, 0}));
        QCOMPARE(EncodeConfigFrame(c), f);
    }

    void signedFieldsDecode_data() {
        QTest::addColumn<qint32>("sensorMilli");
        QTest::addColumn<QByteArray>("bytes1to4");
        // -12345 is stored as a 32-bit two's complement, FF FF CF C7, and RangeZero -50 sits at
        // bytes 17 and 18 as FF CE. The config frame keeps -50 as well.
        QTest::newRow("-12.345 °C") << -12345 << Hex("FF FF CF C7");
        QTest::newRow("25.5 °C") << 25500 << Hex("00 00 63 9C");
    }
    void signedFieldsDecode() {
        QFETCH(qint32, sensorMilli);
        QFETCH(QByteArray, bytes1to4);
        StatusFrame s;
        s.SensorMilli = sensorMilli;
        s.RangeZero = -50;
        const QByteArray f = EncodeStatusFrame(s);
        QCOMPARE(f.mid(1, 4), bytes1to4);
        QCOMPARE(f.mid(17, 2), Hex("FF CE"));
        QCOMPARE(DecodeStatus(Bytes(f)).RangeZero, -50);
        QCOMPARE(DecodeStatus(Bytes(f)).SensorMilli, sensorMilli);
        QByteArray c = EncodeConfigFrame(ConfigFrame{0, 0, -50, 0, 0, 0});
        QCOMPARE(DecodeConfig(Bytes(c)).RangeZero, -50);
    }

    // OutputCount drops the fraction: 2048999 gives 2048, and the largest count 0xFFFFFFFF gives
    // 4294967 without overflow.
    void outputCountDiscardsTheFraction() {
        StatusFrame s;
        s.OutputMilliCount = 2048999;
        QCOMPARE(s.OutputCount(), 2048u);
        s.OutputMilliCount = 0xFFFFFFFF;
        QCOMPARE(s.OutputCount(), 4294967u);
    }

    void changedPayloadByteFailsTheChecksum() {
        QByteArray f =
            Hex("AA 00 00 63 9C 00 00 75 30 00 1F 40 00 03 33 0F FF 00 00 01 90 01 00 4A 55");
        // Changing byte 3 from 63 to 64 keeps the frame's shape, so IsStatusFrame still accepts
        // it. Only ChecksumOk catches the change.
        f[3] = char(0x64);
        QVERIFY(IsStatusFrame(Bytes(f)));
        QVERIFY(!ChecksumOk(Bytes(f), StatusFrameLength));
    }

    // Codes F3, F6, F7 and F9 count after either BA or AA. F5, or a code with no marker before it,
    // gives no value, which the test turns into -1.
    void replyCodesAreRecognisedAfterEitherMarker_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("code");  // -1: none
        QTest::newRow("BA F3") << Hex("BA F3") << 0xF3;
        QTest::newRow("BA F6") << Hex("BA F6") << 0xF6;
        QTest::newRow("BA F7") << Hex("BA F7") << 0xF7;
        QTest::newRow("BA F9") << Hex("BA F9") << 0xF9;
        QTest::newRow("AA F7") << Hex("AA F7") << 0xF7;
        QTest::newRow("BA F5 is no reply") << Hex("BA F5") << -1;
        QTest::newRow("F7 without marker") << Hex("00 F7") << -1;
    }
    void replyCodesAreRecognisedAfterEitherMarker() {
        QFETCH(QByteArray, buffer);
        QFETCH(int, code);
        const auto r = DecodeReplyCode(Bytes(buffer));
        QCOMPARE(r ? int(*r) : -1, code);
    }

    // An OutputMaxCount of 0 still encodes to a frame that passes both checks and decodes back to
    // 0.
    void uncalibratedStatusFrameIsWellFormed() {
        StatusFrame s;
        s.OutputMaxCount = 0;
        const QByteArray f = EncodeStatusFrame(s);
        QVERIFY(IsStatusFrame(Bytes(f)));
        QVERIFY(ChecksumOk(Bytes(f), StatusFrameLength));
        QCOMPARE(DecodeStatus(Bytes(f)).OutputMaxCount, 0);
    }
};

QTEST_APPLESS_MAIN(ProtocolTest)
#include "ProtocolTest.moc"
