// The terminal on a real pseudo-terminal whose device end the test holds: it sends what a
// transmitter and a noisy line would, when it likes, also while a message box is up.

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include "app/ConsoleView.h"
#include "link/MeasurementProcessor.h"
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

// The terminal connected to a pseudo-terminal whose device end the test holds, past the
// configuration request that connecting sends.
struct Connected {
    Connected() : in(t.port) {
        if (device.path.isEmpty())
            return;
        t.ChoosePort(device.path);
        t.form.MainFormConnectButtonClick();
        askedForConfiguration = t.port.IsOpen() && device.Read(1) == QByteArray("\xFA");
    }
    bool Ready() const { return askedForConfiguration; }

    DevicePty device;
    Terminal t;
    Received in;
    bool askedForConfiguration = false;
};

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
        Connected c;
        QVERIFY(c.Ready());
        DevicePty& device = c.device;
        Terminal& t = c.t;
        Received& in = c.in;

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
        QObject dialog;
        t.form.Session().AwaitConfirmation(quint8(reply[1]), &dialog);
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

    void noiseAtTheLinesRateNeitherRaisesABoxNorStopsTimedSampling() {
        Connected c;
        QVERIFY(c.Ready());
        DevicePty& device = c.device;
        Terminal& t = c.t;
        Received& in = c.in;
        t.form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
        t.form.MainFormLogButtonClick();
        QVERIFY(t.form.State().SamplingActive);
        const qsizetype boxesBefore = t.f.prompter.messages.size();

        // 19200 baud carry about 1,920 bytes a second: 16 random bytes every 8 ms, now and
        // then a frame whose check byte matches by chance, and the transmitter's answers.
        QRandomGenerator random(19200);
        const auto noise = [&](qsizetype n, bool markers) {
            QByteArray b;
            while (b.size() < n) {
                const auto c = quint8(random.bounded(256));
                if (markers || (c != StartMarker && c != ReplyMarker))
                    b.append(char(c));
            }
            return b;
        };
        qsizetype written = 0;
        const auto send = [&](const QByteArray& bytes) {
            QVERIFY(device.Write(bytes));
            written += bytes.size();
        };
        // A reply at the start of a read: everything before it read and nothing pending.
        const auto inject = [&](const char* reply) {
            QTRY_VERIFY(in.all.size() == written && !t.form.Reception().HasPending());
            send(QByteArray(reply) + noise(14, false));
        };
        QByteArray requests;
        QList<double> answered;
        int requestsAfterInjections = 0;
        bool injectedProgrammed = false;
        bool injectedAdjusted = false;
        QElapsedTimer run;
        run.start();
        qint64 nextNoise = 0;
        qint64 nextSealed = 250;
        while (run.elapsed() < 6000) {
            const QByteArray got = device.Read(64, 1);
            for (char c : got) {
                if (c != char(ReadSampleCommand))
                    continue;
                const auto milli = qint32(20000 + answered.size() * 125);
                send(Reading(milli));
                answered << milli * 0.001;
                if (injectedAdjusted)
                    ++requestsAfterInjections;
            }
            requests += got;
            if (!injectedProgrammed && run.elapsed() >= 1500) {
                inject("\xBA\xF3");
                injectedProgrammed = true;
            }
            if (!injectedAdjusted && run.elapsed() >= 3000) {
                inject("\xBA\xF9");
                injectedAdjusted = true;
            }
            if (run.elapsed() >= nextSealed) {
                send(EncodeStatusFrame({qint32(random.generate()), qint32(random.generate()),
                                        random.generate(), quint16(random.generate()),
                                        quint16(random.generate()), 0, 400,
                                        quint8(random.generate()), quint8(random.generate())}));
                nextSealed += 250;
            }
            if (run.elapsed() >= nextNoise) {
                send(noise(16, true));
                nextNoise += 8;
            }
        }
        QVERIFY(written > 10'000);

        // No box, and the requests went on every interval, also after the two injections.
        QStringList boxes;
        for (qsizetype i = boxesBefore; i < t.f.prompter.messages.size(); ++i)
            boxes << t.f.prompter.messages[i].text;
        QCOMPARE(boxes, QStringList());
        QVERIFY(t.form.State().SamplingActive);
        QCOMPARE(t.form.MainFormLogButton->text(), QStringLiteral("Parar"));
        QCOMPARE(requests, QByteArray(requests.size(), char(ReadSampleCommand)));
        QVERIFY2(requests.size() >= 9, qPrintable(QString::number(requests.size())));
        QVERIFY2(requestsAfterInjections >= 4,
                 qPrintable(QString::number(requestsAfterInjections)));
        // Each stray confirmation kind is told once, exactly.
        const QString at = QStringLiteral("05/03/2024 - 14:25:01: ");
        QStringList strays;
        for (qsizetype i = 0; i < t.form.Console().RowCount(); ++i) {
            if (t.form.Console().RowText(i).contains(QStringLiteral("confirmação")))
                strays << t.form.Console().RowText(i);
        }
        strays.sort();
        QCOMPARE(strays, (QStringList{at + StrayConfirmationText(OutputAdjustedReply, 0),
                                      at + StrayConfirmationText(ProgrammedReply, 0)}));
        QCOMPARE(strays[0], at + QStringLiteral("Aviso: confirmação de ajuste da saída recebida "
                                                "sem ajuste em andamento; ignorada."));
        QCOMPARE(strays[1], at + QStringLiteral("Aviso: confirmação de programação recebida sem "
                                                "programação em andamento; ignorada."));
        // Only the transmitter's own readings were stored, none the noise made up.
        QVERIFY(t.form.State().SampleCount >= 5);
        for (double temperature : Temperatures(t.form))
            QVERIFY2(answered.contains(temperature), qPrintable(QString::number(temperature)));
        t.form.MainFormLogButtonClick();
    }
};

QTEST_MAIN(ReceptionE2ETest)
#include "ReceptionE2ETest.moc"
