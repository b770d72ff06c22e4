/*
 * Exercises the switch between a real serial port and the simulator. RecordingLink acts as the
 * real port: it keeps its name, its open state and the bytes written while open, and it can be
 * told to fail on Open or to emit bytes as if received. The tests cover the mapping from port name
 * to index, the simulator answering later and only while open, an unplug fault closing it, and
 * PortLink sending calls, received bytes and an already open state to whichever link the chosen
 * name selects.
 */
#include <QSignalSpy>
#include <QTest>

#include "link/PortLink.h"
#include "link/Protocol.h"
#include "sampling/Error.h"
#include "sim/SimulatedLink.h"

using namespace kv480;
using namespace kv480::sim;

namespace {

/// A stand-in for the real port: records what happens to it.
class RecordingLink final : public SerialLink {
public:
    QString PortName() const override { return name; }
    void SetPortName(const QString& n) override { name = n; }
    // Throws the error text the switching test compares word for word, and leaves open false in
    // that case.
    void Open() override {
        if (failOpen)
            throw Error(
                QStringLiteral("Não foi possível abrir a porta %1: a porta não existe.").arg(name));
        open = true;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    // Bytes sent while closed are dropped, so written holds only what reached an open port.
    void Write(const QByteArray& bytes) override {
        if (open)
            written += bytes;
    }
    // Emits the bytes as if the port had received them, so tests can check whether PortLink passes
    // them on.
    void Deliver(const QByteArray& bytes) { emit BytesReceived(bytes); }

    QString name = QStringLiteral("COM1");
    bool open = false;
    bool failOpen = false;
    QByteArray written;
};

// A one-byte request holding ReadConfigCommand, which the simulator answers with a config frame.
const QByteArray ReadConfig(1, char(ReadConfigCommand));

}  // namespace

class PortLinkTest : public QObject {
    Q_OBJECT
private slots:
    // COM1 to COM8 map to indices 0 to 7, ignoring case ("com5" gives 4). Every other name gives
    // 8, including COM9, COM12, COM0, device paths, the simulator name and the empty string.
    void serialPortIndexOfAName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("COM1") << "COM1" << 0;
        QTest::newRow("COM3") << "COM3" << 2;
        QTest::newRow("COM8") << "COM8" << 7;
        QTest::newRow("lower case") << "com5" << 4;
        QTest::newRow("COM9") << "COM9" << 8;
        QTest::newRow("COM12") << "COM12" << 8;
        QTest::newRow("COM0") << "COM0" << 8;
        QTest::newRow("USB adapter") << "/dev/ttyUSB0" << 8;
        QTest::newRow("pseudo-terminal") << "/dev/pts/3" << 8;
        QTest::newRow("simulator") << "SIMULADOR" << 8;
        QTest::newRow("empty") << "" << 8;
    }
    void serialPortIndexOfAName() {
        QFETCH(QString, name);
        QFETCH(int, index);
        QCOMPARE(SerialPortIndex(name), index);
    }

    void simulatedLinkAnswersOnlyWhileOpenAndNeverInsideWrite() {
        SimulatedLink link;
        QCOMPARE(link.PortName(), QStringLiteral("SIMULADOR"));
        QSignalSpy received(&link, &SerialLink::BytesReceived);
        // This is written while closed, and waiting 100 ms shows that no answer was queued.
        link.Write(ReadConfig);
        QTest::qWait(100);
        QCOMPARE(received.size(), 0);

        link.Open();
        QVERIFY(link.IsOpen());
        link.Write(ReadConfig);
        // The count is still zero right after Write, because the answer comes later from the event
        // loop and not from inside Write.
        QCOMPARE(received.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 2000);
        QCOMPARE(received[0][0].toByteArray().toHex(' '),
                 QByteArray("aa 03 33 0f ff 00 00 01 90 01 00 af 55"));

        // An answer under way when the port closes never arrives.
        link.Write(ReadConfig);
        // Closing and reopening before the queued answer fires discards that answer, so the count
        // stays at 1.
        link.Close();
        link.Open();
        QTest::qWait(100);
        QCOMPARE(received.size(), 1);
    }

    void unpluggingTheSimulatorClosesItsPort() {
        SimulatedLink link;
        link.Open();
        link.Unplug();
        QVERIFY(!link.IsOpen());

        // With unplugAfterMs at 30 the simulator closes itself shortly after the write, and -1
        // turns the fault off again.
        link.Session().LineFaults().unplugAfterMs = 30;
        link.Open();
        link.Write(ReadConfig);
        QTRY_VERIFY_WITH_TIMEOUT(!link.IsOpen(), 2000);
        // Plugged in again, it works.
        link.Session().LineFaults().unplugAfterMs = -1;
        link.Open();
        QSignalSpy received(&link, &SerialLink::BytesReceived);
        link.Write(ReadConfig);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 2000);
    }

    void portLinkUsesTheRealPortUnlessTheSimulatorIsChosen() {
        RecordingLink real;
        SimulatedLink simulated;
        // PortLink holds both links by reference and starts on the real one, reporting its name,
        // COM1.
        PortLink port(real, simulated);
        QCOMPARE(port.PortName(), QStringLiteral("COM1"));
        QVERIFY(!port.Simulated());
        port.SetPortName(QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(real.name, QStringLiteral("/dev/ttyUSB0"));
        port.Open();
        QVERIFY(real.open);
        port.Write("\xF1");
        QCOMPARE(real.written, QByteArray("\xF1"));
        port.Close();
        QVERIFY(!port.IsOpen());
    }

    void switchingWhileOpenMovesTheOpenPort() {
        RecordingLink real;
        SimulatedLink simulated;
        PortLink port(real, simulated);
        QSignalSpy received(&port, &SerialLink::BytesReceived);
        port.Open();
        // Choosing the simulator while open closes the real port and opens the simulator, while
        // the real link keeps its old name.
        port.SetPortName(SimulatedPortName);
        QVERIFY(port.Simulated());
        QVERIFY(!real.open);
        QVERIFY(simulated.IsOpen());
        QVERIFY(port.IsOpen());
        QCOMPARE(real.name, QStringLiteral("COM1"));
        port.Write(ReadConfig);
        QCOMPARE(real.written, QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 2000);

        // Bytes of the link not in use are not passed on.
        real.Deliver("\xBA\xF7");
        QCOMPARE(received.size(), 1);

        // Going back to a real name closes the simulator, renames and reopens the real port, and
        // passes on its bytes again, raising the count to 2.
        port.SetPortName(QStringLiteral("COM4"));
        QVERIFY(!simulated.IsOpen());
        QVERIFY(real.open);
        QCOMPARE(real.name, QStringLiteral("COM4"));
        real.Deliver("\xBA\xF7");
        QCOMPARE(received.size(), 2);
    }

    void switchingToAPortThatCannotOpenLeavesItClosed() {
        RecordingLink real;
        SimulatedLink simulated;
        PortLink port(real, simulated);
        port.SetPortName(SimulatedPortName);
        port.Open();
        // From here on, Open on the real port throws, and the error comes out of SetPortName.
        real.failOpen = true;
        try {
            port.SetPortName(QStringLiteral("COM7"));
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Não foi possível abrir a porta COM7: a porta não existe."));
        }
        // The new name is kept even though opening failed, and neither link is left open.
        QCOMPARE(port.PortName(), QStringLiteral("COM7"));
        QVERIFY(!port.IsOpen());
        QVERIFY(!simulated.IsOpen());
    }
};

QTEST_GUILESS_MAIN(PortLinkTest)
#include "PortLinkTest.moc"
