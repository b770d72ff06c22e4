// The terminal on a real pseudo-terminal whose device end the test holds: it sends what a
// transmitter and a noisy line would, when it likes, also while a message box is up.

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "app/ConsoleView.h"
#include "link/Protocol.h"
#include "support/DevicePty.h"
#include "support/Fakes.h"
#include "support/PortTerminal.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// A status frame of `milli` thousandths of a degree, 2000 of 4000 counts, 0 to 400 °C.
QByteArray Reading(qint32 milli) {
    return EncodeStatusFrame({milli, 30000, 2000000, 0, 4000, 0, 400, 1, 0});
}

// Line noise without a byte that could start a frame.
QByteArray Noise(qsizetype size) {
    QByteArray noise;
    for (qsizetype i = 0; noise.size() < size; ++i) {
        const auto b = quint8(i * 37 + 11);
        if (b != StartMarker && b != ReplyMarker)
            noise.append(char(b));
    }
    return noise;
}

QList<double> Temperatures(TMainForm& form) {
    QList<double> t;
    for (quint32 i = 0; i < form.State().SampleCount; ++i)
        t << form.State().Store.SampleTemperatures()[i];
    return t;
}

}  // namespace

class ReceptionE2ETest : public QObject {
    Q_OBJECT
private slots:
    void aReplyBoxHeldOpenThroughAFloodLeavesTheReceiverListening_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("box");
        QTest::newRow("programmed, BA F3")
            << QByteArray("\xBA\xF3") << QStringLiteral("KV-480 programado com sucesso")
            << QStringLiteral("KV-480 programado com sucesso.");
        QTest::newRow("output adjusted, AA F9")
            << QByteArray("\xAA\xF9") << QStringLiteral("Saída ajustada.")
            << QStringLiteral("Saída ajustada.");
    }
    void aReplyBoxHeldOpenThroughAFloodLeavesTheReceiverListening() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        QFETCH(QString, box);
        DevicePty device;
        QVERIFY(!device.path.isEmpty());
        Terminal t;
        t.ChoosePort(device.path);
        Received in(t.port);
        t.form.MainFormConnectButtonClick();
        QVERIFY(t.port.IsOpen());
        QCOMPARE(device.Read(1), QByteArray("\xFA"));

        // The operator leaves the box up while 9,000 bytes of noise and a reading arrive.
        const QByteArray noise = Noise(9000);
        const QByteArray during = Reading(25500);
        qsizetype readWhileUp = -1;
        t.f.prompter.onMessage = [&](const ScriptedPrompter::Asked& asked) {
            if (asked.text != box)
                return;
            const qsizetype before = in.all.size();
            QVERIFY(device.Write(noise + during));
            QElapsedTimer up;
            up.start();
            while (in.all.size() < before + noise.size() + during.size() && up.elapsed() < 2000)
                QTest::qWait(10);
            readWhileUp = in.all.size() - before;
        };
        const qsizetype rows = t.form.Console().RowCount();
        QVERIFY(device.Write(reply));
        QTRY_COMPARE_WITH_TIMEOUT(readWhileUp >= 0, true, 3000);
        // The reading that came while the box was up is stored once it is closed.
        QTRY_COMPARE_WITH_TIMEOUT(Temperatures(t.form), QList<double>{25.5}, 1000);

        // After the box, the next reading is stored as it comes.
        QVERIFY(device.Write(Reading(26750)));
        QTRY_COMPARE_WITH_TIMEOUT(Temperatures(t.form), (QList<double>{25.5, 26.75}), 1000);
        QCOMPARE(t.form.StatusPanel(3), QStringLiteral("0000002"));

        // And a pulled plug is told within the watchdog's second.
        device.Pull();
        QTRY_COMPARE_WITH_TIMEOUT(t.form.StatusPanel(11), QStringLiteral("Offline"), 1500);
        QStringList seen;
        for (qsizetype i = rows; i < t.form.Console().RowCount(); ++i)
            seen << t.form.Console().RowText(i);
        const QString at = QStringLiteral("05/03/2024 - 14:25:01: ");
        QCOMPARE(seen, (QStringList{at + line, at + QStringLiteral("Problema na conexão USB.")}));
        QCOMPARE(t.form.Console().RowColour(t.form.Console().RowCount() - 1), clRed);
        QCOMPARE(t.f.prompter.messages.last().text, box);
        // The port went on reading while the box was up.
        QCOMPARE(readWhileUp, noise.size() + during.size());
    }
};

QTEST_MAIN(ReceptionE2ETest)
#include "ReceptionE2ETest.moc"
