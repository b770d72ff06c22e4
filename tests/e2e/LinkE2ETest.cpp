/*
 * End-to-end tests of the serial link against the simulator, which answers on a pseudo-terminal,
 * and against bare pseudo-terminals. Command bytes go out through QtSerialLink or a raw file
 * descriptor, and the tests check what comes back: exact frame bytes, checksums, decoded values
 * and the byte list the simulator records. Other tests drive the main form through the Terminal
 * helper and check its panels, status bar, console rows and controls when the simulator answers,
 * stops, unplugs or stays silent. The simulator's command line is tested as well: numbers it
 * refuses under two locales, its Portuguese help and its error for an unknown option.
 * PortOpenedAsNobody passes each call to a real QtSerialLink and changes only the file-system
 * identity during Open, so a permission refusal can be produced while the test runs as root.
 */
#include <fcntl.h>
#include <pty.h>
#include <sys/fsuid.h>
#include <termios.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include "app/ConsoleView.h"
#include "link/Protocol.h"
#include "link/QtSerialLink.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"
#include "support/Fakes.h"
#include "support/PortTerminal.h"
#include "support/SimulatorProcess.h"
#include "ui/CommForm.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Lets the protocol functions read the frame as unsigned bytes. The array must outlive the
// pointer.
const quint8* Bytes(const QByteArray& a) {
    return reinterpret_cast<const quint8*>(a.constData());
}

/// The real port, opened as the user "nobody", in no group: a pseudo-terminal of root's is
/// refused by the system for permissions.
class PortOpenedAsNobody final : public SerialLink {
public:
    // Bytes from the real port are re-sent as this link's own signal, so the form hears them from
    // the object it was given.
    explicit PortOpenedAsNobody(QtSerialLink& real) : real_(real) {
        connect(&real_, &SerialLink::BytesReceived, this, &SerialLink::BytesReceived);
    }
    QString PortName() const override { return real_.PortName(); }
    void SetPortName(const QString& name) override { real_.SetPortName(name); }
    void Open() override {
        // Only the file-system identity changes, and only for this open. The guard puts root back
        // on every way out, including when Open throws, so later file work in the test runs as
        // root again.
        setfsgid(65534);
        setfsuid(65534);
        const auto back = qScopeGuard([] {
            setfsuid(0);
            setfsgid(0);
        });
        real_.Open();
    }
    void Close() override { real_.Close(); }
    bool IsOpen() const override { return real_.IsOpen(); }
    void Write(const QByteArray& bytes) override { real_.Write(bytes); }

private:
    // A reference, not owned: the real port must outlive this wrapper, as it does by being
    // declared first.
    QtSerialLink& real_;
};

}  // namespace

class LinkE2ETest : public QObject {
    Q_OBJECT
private slots:
    // Asks for the configuration and a reading, programs the device one byte per write, reads the
    // configuration back, then checks the simulator's record. The record must list every byte
    // written, in the order written.
    void theSimulatorAnswersOnItsPseudoTerminalAndRecordsWhatItGets() {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        Simulator sim;
        QVERIFY(sim.Start({QStringLiteral("--record"), record}));
        QtSerialLink link;
        link.SetPortName(sim.path);
        link.Open();
        Received in(link);

        link.Write(QByteArray(1, char(ReadConfigCommand)));
        QCOMPARE(in.Take(ConfigFrameLength).toHex(' '),
                 QByteArray("aa 03 33 0f ff 00 00 01 90 01 00 af 55"));
        link.Write(QByteArray(1, char(ReadSampleCommand)));
        const QByteArray status = in.Take(StatusFrameLength);
        QCOMPARE(status.size(), StatusFrameLength);
        QVERIFY(IsStatusFrame(Bytes(status)));
        QVERIFY(ChecksumOk(Bytes(status), StatusFrameLength));
        const StatusFrame s = DecodeStatus(Bytes(status));
        // The simulator's default starting temperature is not fixed here, so only a band is
        // checked, in thousandths of a degree (25 500 means 25.5 °C).
        QVERIFY(s.SensorMilli > 24'000 && s.SensorMilli < 40'000);
        QCOMPARE(s.OutputMaxCount, quint16(4095));
        // Programming every byte apart, the way the terminal paces it.
        for (char b : BuildProgramFrame(0, 1, 0, 100)) {
            link.Write(QByteArray(1, b));
            QTest::qWait(5);
        }
        QCOMPARE(in.Take(ReplyLength), QByteArray("\xBA\xF3"));
        link.Write(QByteArray(1, char(ReadConfigCommand)));
        // The configuration read back must carry the values just programmed.
        QCOMPARE(DecodeConfig(Bytes(in.Take(ConfigFrameLength))),
                 (ConfigFrame{0, 4095, 0, 100, 0, 1}));

        // The simulator is stopped before the record is read, so it has written all of it; a
        // normal exit is checked first.
        sim.Stop();
        QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(RecordedBytes(record), (QStringList{"FA", "F1", "AA", "00", "01", "00", "00", "00",
                                                     "00", "64", "9A", "55", "FA"}));
    }

    // Each row gives the simulator options, the command sent, the exact byte count expected and
    // the name of the check the test body runs.
    void theSimulatorInjectsItsFaults_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("check");
        QTest::newRow("sensor fault")
            << QStringList{"--sensor-fault"} << QByteArray("\xF1") << 2 << "BA F7";
        // 27 bytes are the 25-byte status frame (the uncalibrated row's length) followed by a
        // 2-byte reply.
        QTest::newRow("output fault")
            << QStringList{"--output-fault"} << QByteArray("\xF1") << 27 << "status then BA F6";
        QTest::newRow("uncalibrated")
            << QStringList{"--uncalibrated"} << QByteArray("\xF1") << 25 << "maximum 0";
        QTest::newRow("bad checksum")
            << QStringList{"--corrupt-every", "1"} << QByteArray("\xFA") << 13 << "bad sum";
        // 16 bytes are the 13-byte configuration frame and 3 bytes of garbage.
        QTest::newRow("split with noise")
            << QStringList{"--split", "4", "--split-delay", "20", "--garbage", "3"}
            << QByteArray("\xFA") << 16 << "pieces";
        // With --silent the count is 0, so only the leftover check applies.
        QTest::newRow("silent") << QStringList{"--silent"} << QByteArray("\xF1") << 0 << "nothing";
    }
    void theSimulatorInjectsItsFaults() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, command);
        QFETCH(int, length);
        QFETCH(QString, check);
        Simulator sim;
        QVERIFY(sim.Start(args));
        QtSerialLink link;
        link.SetPortName(sim.path);
        link.Open();
        Received in(link);
        link.Write(command);
        const QByteArray got = in.Take(length);
        // After the expected bytes, 200 ms must pass with nothing more. A stray extra byte fails
        // the row even when the first length bytes are right.
        QTest::qWait(200);
        QCOMPARE(in.bytes, QByteArray());  // nothing more than expected
        QCOMPARE(got.size(), length);
        if (check == "BA F7") {
            QCOMPARE(got, QByteArray("\xBA\xF7"));
        } else if (check == "status then BA F6") {
            QVERIFY(ChecksumOk(Bytes(got), StatusFrameLength));
            QCOMPARE(got.mid(StatusFrameLength), QByteArray("\xBA\xF6"));
        } else if (check == "maximum 0") {
            QCOMPARE(DecodeStatus(Bytes(got)).OutputMaxCount, quint16(0));
        } else if (check == "bad sum") {
            QVERIFY(IsConfigFrame(Bytes(got)));
            QVERIFY(!ChecksumOk(Bytes(got), ConfigFrameLength));
        } else if (check == "pieces") {
            QCOMPARE(got.left(ConfigFrameLength).toHex(' '),
                     QByteArray("aa 03 33 0f ff 00 00 01 90 01 00 af 55"));
            // The noise after the frame must not hold a byte equal to the frame's first byte.
            QVERIFY(!got.mid(ConfigFrameLength).contains('\xAA'));
            // At least four separate arrivals show the answer really came in pieces.
            QVERIFY(in.reads >= 4);  // 4 + 4 + 4 + 1 bytes, then the noise
        }
    }

    // With --join-every 1 an answer is held back and sent with the next one. The reading gets no
    // arrival for 300 ms, then comes in a single 38-byte arrival together with the configuration
    // frame (25 + 13).
    void theSimulatorJoinsAnswersAndFallsSilentOnRequest() {
        Simulator sim;
        QVERIFY(sim.Start({QStringLiteral("--join-every"), QStringLiteral("1")}));
        QtSerialLink link;
        link.SetPortName(sim.path);
        link.Open();
        Received in(link);
        link.Write(QByteArray(1, char(ReadSampleCommand)));
        QTest::qWait(300);
        QCOMPARE(in.reads, 0);  // held for the next answer
        link.Write(QByteArray(1, char(ReadConfigCommand)));
        const QByteArray both = in.Take(StatusFrameLength + ConfigFrameLength);
        QCOMPARE(in.sizes, QList<qsizetype>{StatusFrameLength + ConfigFrameLength});
        QVERIFY(ChecksumOk(Bytes(both), StatusFrameLength));
        QCOMPARE(both.mid(StatusFrameLength).toHex(' '),
                 QByteArray("aa 03 33 0f ff 00 00 01 90 01 00 af 55"));

        // While silent, the two reading requests bring nothing, so reads stays at 1.
        QVERIFY(sim.ToggleSilence());
        link.Write(QByteArray(2, char(ReadSampleCommand)));
        QTest::qWait(300);
        QCOMPARE(in.reads, 1);
        QVERIFY(sim.ToggleSilence());
        link.Write(QByteArray(1, char(ReadConfigCommand)));
        QTest::qWait(100);
        link.Write(QByteArray(1, char(ReadConfigCommand)));
        // Silence is off again, and the two configuration answers come as one further arrival,
        // making 2 reads in all.
        QCOMPARE(in.Take(2 * ConfigFrameLength).size(), 2 * ConfigFrameLength);
        QCOMPARE(in.reads, 2);
    }

    // Each row pairs arguments the simulator must refuse with the exact line it writes to standard
    // error, naming the option, the value and the allowed range.
    void theSimulatorRefusesNumbersItCannotUse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString start = QStringLiteral(
            "kv480-sim: valor inválido para --start: '%1' (um número, com ponto "
            "decimal, de -273 a 2000)\n");
        QTest::newRow("not a number") << QStringList{"--start", "nan"} << start.arg("nan");
        QTest::newRow("infinite") << QStringList{"--start", "inf"} << start.arg("inf");
        QTest::newRow("decimal comma") << QStringList{"--start", "25,5"} << start.arg("25,5");
        QTest::newRow("infinite time constant")
            << QStringList{"--settling", "inf"}
            << "kv480-sim: valor inválido para --settling: 'inf' (um número, com ponto decimal, "
               "de 0 a 1000000)\n";
        QTest::newRow("negative infinite noise")
            << QStringList{"--noise=-inf"}
            << "kv480-sim: valor inválido para --noise: '-inf' (um número, com ponto decimal, de "
               "0 a 100)\n";
        QTest::newRow("fraction for a whole number")
            << QStringList{"--reply-delay", "1.5"}
            << "kv480-sim: valor inválido para --reply-delay: '1.5' (um número inteiro de 0 a "
               "60000)\n";
        QTest::newRow("not-a-number seed")
            << QStringList{"--seed", "nan"}
            << "kv480-sim: valor inválido para --seed: 'nan' (um número inteiro de 0 a "
               "2147483647)\n";
    }
    void theSimulatorRefusesNumbersItCannotUse() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The same under the users' own language as under the plain one.
        for (const char* locale : {"C.UTF-8", "pt_BR.UTF-8"}) {
            QProcess sim;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
            sim.setProcessEnvironment(env);
            sim.start(BuildDir() + QStringLiteral("/kv480-sim"), args);
            QVERIFY(sim.waitForFinished(5000));
            QCOMPARE(sim.exitCode(), 2);
            QCOMPARE(QString::fromUtf8(sim.readAllStandardError()), message);
            QCOMPARE(sim.readAllStandardOutput(), QByteArray());
        }
    }

    // Under a Portuguese locale "25.5" still reads with a point. With start and set point equal
    // and no noise, the reading is exactly 25500 thousandths.
    void theSimulatorReadsNumbersWithAPointUnderTheUsersLanguage() {
        Simulator sim;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("pt_BR.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("pt_BR.UTF-8"));
        sim.process.setProcessEnvironment(env);
        QVERIFY(sim.Start(
            {"--start", "25.5", "--set-point", "25.5", "--noise", "0", "--settling", "0.5"}));
        QtSerialLink link;
        link.SetPortName(sim.path);
        link.Open();
        Received in(link);
        link.Write(QByteArray(1, char(ReadSampleCommand)));
        const QByteArray status = in.Take(StatusFrameLength);
        QVERIFY(ChecksumOk(Bytes(status), StatusFrameLength));
        QCOMPARE(DecodeStatus(Bytes(status)).SensorMilli, 25500);
    }

    void aFloodOfNoiseLeavesTheSimulatorNoBacklog() {
        Simulator sim;
        QVERIFY(sim.Start({"--reply-delay", "0"}));
        // Opened directly and non-blocking, without becoming the controlling terminal, so neither
        // writes nor reads stall the loop. Raw mode keeps the line discipline from changing or
        // echoing bytes.
        const int fd = ::open(sim.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios raw{};
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        // Every byte value, commands among them, as fast as the line takes it, for two seconds;
        // whatever comes back meanwhile is read and dropped.
        QByteArray noise(4096, 0);
        // 37 is odd, so i*37+11 taken mod 256 hits every byte value once in each run of 256
        // indices. For example, i = 0 gives 11, i = 1 gives 48 and i = 7 gives 270 - 256 = 14.
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char(quint8(i * 37 + 11));
        char sink[4096];
        qint64 sent = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000) {
            const ssize_t n = ::write(fd, noise.constData(), size_t(noise.size()));
            if (n > 0)
                sent += n;
            // Every answer is drained after each write, so replies cannot fill the
            // pseudo-terminal's buffer and stall the simulator.
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            // Waits 1 ms only when the write made no progress.
            if (n <= 0)
                QTest::qWait(1);
        }
        // More than 100 000 bytes in two seconds shows the flood really kept the line busy.
        QVERIFY2(sent > 100'000, qPrintable(QString::number(sent)));
        // What the flood asked for may still be on its way, but no more than the transmitter's
        // output buffer holds: at 19200 baud the line is soon quiet again.
        qint64 lastByte = clock.elapsed();
        // Reads until 300 ms pass with no byte, giving up at 8 s. lastByte then marks when the
        // backlog ended.
        while (clock.elapsed() - lastByte < 300 && clock.elapsed() < 8000) {
            if (::read(fd, sink, sizeof sink) > 0)
                lastByte = clock.elapsed();
            else
                QTest::qWait(5);
        }
        // The time from the end of the flood to the last byte. A last byte at 2400 ms gives 400,
        // well under the 3000 limit.
        const qint64 drained = lastByte - 2000;
        ::close(fd);
        QVERIFY2(drained < 3000, qPrintable(QString::number(drained)));
        // And a reading is answered at once.
        QtSerialLink link;
        link.SetPortName(sim.path);
        link.Open();
        Received in(link);
        link.Write(QByteArray(1, char(ReadSampleCommand)));
        // The reading must come within one second.
        const QByteArray status = in.Take(StatusFrameLength, 1000);
        QCOMPARE(status.size(), StatusFrameLength);
        QVERIFY(ChecksumOk(Bytes(status), StatusFrameLength));
    }

    // The slave end is closed at once so only the link holds the line. Closing the master then
    // ends it, and the link must notice and close within a second.
    void aClosedPseudoTerminalClosesThePort() {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        QCOMPARE(openpty(&master, &slave, name, &raw, nullptr), 0);
        ::close(slave);
        QtSerialLink link;
        link.SetPortName(QString::fromLocal8Bit(name));
        link.Open();
        QVERIFY(link.IsOpen());
        ::close(master);
        QTRY_VERIFY_WITH_TIMEOUT(!link.IsOpen(), 1000);
        // Writing after the port has closed must neither throw nor crash.
        link.Write("\xF1");  // a closed port drops it quietly
    }

    // Open must throw Error with a message that starts with the port name and the reason, and the
    // link must stay closed.
    void aPortThatDoesNotExistIsNamedWithTheReason() {
        QtSerialLink link;
        link.SetPortName(QStringLiteral("/dev/kv480-nao-existe"));
        try {
            link.Open();
            QFAIL("opened");
        } catch (const Error& e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral(
                         "Não foi possível abrir a porta /dev/kv480-nao-existe: a porta não "
                         "existe")),
                     qPrintable(e.Message()));
        }
        QVERIFY(!link.IsOpen());
    }

    void theTerminalConnectsToTheSimulatorAndNoticesThePulledPlug() {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        Simulator sim;
        // Starting at the set point with no noise makes the reading exactly 25.5 °C, so the panels
        // can be compared with fixed text.
        QVERIFY(
            sim.Start({QStringLiteral("--record"), record, QStringLiteral("--start"),
                       QStringLiteral("25.5"), QStringLiteral("--set-point"),
                       QStringLiteral("25.5"), QStringLiteral("--noise"), QStringLiteral("0")}));
        Terminal t;
        t.ChoosePort(sim.path);
        QCOMPARE(t.port.PortName(), sim.path);
        Received in(t.port);

        t.form.MainFormConnectButtonClick();
        QVERIFY(t.port.IsOpen());
        QCOMPARE(t.f.prompter.messages.last().text,
                 QStringLiteral("KV-480 conectado com sucesso."));
        QCOMPARE(t.form.StatusPanel(11), QStringLiteral("Online"));
        QVERIFY(t.form.MainFormTemperatureButton->isEnabled());
        // The configuration request goes out by itself and is answered.
        QCOMPARE(in.Take(ConfigFrameLength).toHex(' '),
                 QByteArray("aa 03 33 0f ff 00 00 01 90 01 00 af 55"));

        t.form.MainFormLogSampleCheckBox->setChecked(true);
        const qsizetype before = t.form.Console().RowCount();
        t.form.MainFormTemperatureButton->click();
        const QByteArray status = in.Take(StatusFrameLength);
        QVERIFY(ChecksumOk(Bytes(status), StatusFrameLength));
        // So far the simulator has received only two request bytes: the automatic configuration
        // request, then the reading.
        QTRY_COMPARE_WITH_TIMEOUT(RecordedBytes(record), (QStringList{"FA", "F1"}), 2000);

        // The reading reaches the store, the panels, the status bar and the console.
        QTRY_COMPARE_WITH_TIMEOUT(t.form.State().SampleCount, 1u, 2000);
        const StatusFrame frame = DecodeStatus(Bytes(status));
        QCOMPARE(frame.SensorMilli, 25500);
        QCOMPARE(t.form.State().Store.SampleTemperatures()[0], 25.5);
        QCOMPARE(t.form.State().Store.SampleOutputs()[0], double(frame.OutputCount()));
        const QChar point = SystemDecimalSeparator();
        // Qt reads "%12" as the only placeholder, so the text is 0025, then the separator, then "5
        // °C". A comma locale gives "0025,5 °C".
        const QString celsius = QStringLiteral("0025%125 °C").arg(point);
        QCOMPARE(t.form.MainFormTemperaturePanel->text(), celsius);
        // Current in mA, with the count scaled so the maximum count is 20. A count of 2047 of 4095
        // gives about 10 mA.
        const double signal = frame.OutputCount() * 20.0 / frame.OutputMaxCount;
        QCOMPARE(t.form.MainFormOutputSignalPanel->text(),
                 Picture(signal, "00.0", point) + QStringLiteral("mA"));
        // Percent of the way from the minimum count to the maximum count.
        const double level = (double(frame.OutputCount()) - frame.OutputMinCount) * 100.0 /
                             (frame.OutputMaxCount - frame.OutputMinCount);
        QCOMPARE(t.form.MainFormOutputLevelPanel->text(),
                 Picture(level, "00.0", point) + QStringLiteral("%"));
        QCOMPARE(t.form.StatusPanel(1), QStringLiteral("TCK"));
        // The sample count panel is zero-padded to seven digits.
        QCOMPARE(t.form.StatusPanel(3), QStringLiteral("0000001"));
        for (int panel : {5, 7, 9})
            QCOMPARE(t.form.StatusPanel(panel), celsius);
        const QStringList lines = ConsoleRows(t.form).mid(before);
        // One reading writes seven console rows, and the first is blue.
        QCOMPARE(lines.size(), 7);
        QVERIFY2(lines[0].contains(QStringLiteral(": Instante: ")), qPrintable(lines[0]));
        QVERIFY(lines[1].endsWith(QStringLiteral(": Temperatura do Sensor: ") + celsius));
        QVERIFY(lines[3].contains(QStringLiteral(": Saída 4 ~ 20 mA. Sinal: ")));
        QVERIFY(lines[5].endsWith(QStringLiteral(": Intervalo de operação: 0000 °C ~ 0400 °C")));
        QCOMPARE(t.form.Console().RowColour(before), clBlue);
        QCOMPARE(t.form.Chart().PointCount(), 1);

        // Once the simulator stops, the form must go Offline within 2.5 s, add exactly one red row
        // and disable the controls that need the device.
        const qsizetype rows = t.form.Console().RowCount();
        sim.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.form.StatusPanel(11), QStringLiteral("Offline"), 2500);
        QVERIFY(!t.port.IsOpen());
        QCOMPARE(t.form.Console().RowCount(), rows + 1);
        QVERIFY(
            t.form.Console().RowText(rows).endsWith(QStringLiteral(": Problema na conexão USB.")));
        QCOMPARE(t.form.Console().RowColour(rows), clRed);
        QCOMPARE(t.form.MainFormConnectButton->text(), QStringLiteral("Conectar"));
        QVERIFY(!t.form.MainFormTemperatureButton->isEnabled());
        QVERIFY(!t.form.MainFormConfigButton->isEnabled());
        QVERIFY(!t.form.GroupBox3->isEnabled());
    }

    void anUnpluggedDeviceStopsTimedSampling() {
        Simulator sim;
        // The simulator unplugs after 1200 ms, which falls during sampling every 500 ms.
        QVERIFY(sim.Start({QStringLiteral("--unplug-after"), QStringLiteral("1200")}));
        Terminal t;
        t.ChoosePort(sim.path);
        t.form.MainFormConnectButtonClick();
        t.form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
        t.form.MainFormLogButtonClick();
        QVERIFY(t.form.State().SamplingActive);
        QTRY_COMPARE_WITH_TIMEOUT(t.form.StatusPanel(11), QStringLiteral("Offline"), 4000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.process.state(), QProcess::NotRunning, 2000);
        const QStringList rows = ConsoleRows(t.form);
        // The interrupted-sampling row must come just before the connection-problem row, and the
        // timer must be stopped too.
        QVERIFY(rows[rows.size() - 2].contains(QStringLiteral(": Amostragem interrompida em ")));
        QVERIFY(rows.last().endsWith(QStringLiteral(": Problema na conexão USB.")));
        QVERIFY(!t.form.State().SamplingActive);
        QVERIFY(!t.form.MainFormSampleTimer->isActive());
    }

    void aSilentTransmitterIsNamedInRedAfterASecond() {
        Simulator sim;
        QVERIFY(sim.Start({QStringLiteral("--silent")}));
        Terminal t;
        t.ChoosePort(sim.path);
        const qsizetype rows = t.form.Console().RowCount();
        t.form.MainFormConnectButtonClick();
        QVERIFY(t.port.IsOpen());
        QCOMPARE(t.f.prompter.messages.last().text,
                 QStringLiteral("KV-480 conectado com sucesso."));
        // No row may appear during the first 800 ms. One red row naming the port must then come
        // within two more seconds, while the port stays Online.
        QTest::qWait(800);
        QCOMPARE(t.form.Console().RowCount(), rows);
        QTRY_COMPARE_WITH_TIMEOUT(t.form.Console().RowCount(), rows + 1, 2000);
        QCOMPARE(t.form.Console().RowText(rows),
                 QStringLiteral("05/03/2024 - 14:25:01: Nenhuma resposta do KV-480 em %1: "
                                "verifique o cabo e a porta escolhida.")
                     .arg(sim.path));
        QCOMPARE(t.form.Console().RowColour(rows), clRed);
        QCOMPARE(t.form.StatusPanel(11), QStringLiteral("Online"));
    }

    void aTransmitterThatAnswersIsNotDoubted() {
        Simulator sim;
        QVERIFY(sim.Start());
        Terminal t;
        t.ChoosePort(sim.path);
        const qsizetype rows = t.form.Console().RowCount();
        t.form.MainFormConnectButtonClick();
        // A transmitter that answers gets no console rows at all in the two seconds after
        // connecting.
        QTest::qWait(2000);
        QCOMPARE(ConsoleRows(t.form).mid(rows), QStringList());
    }

    void aPortRefusedForPermissionIsExplainedAndNotCovered() {
        // Only root can change the file-system identity. Without the change a root-owned
        // pseudo-terminal would simply open.
        if (geteuid() != 0)
            QSKIP("needs root to act as another user");
        Simulator sim;
        QVERIFY(sim.Start());
        MainFormFixture f;
        QtSerialLink port;
        PortOpenedAsNobody nobody(port);
        TMainForm form(f.Services(nobody));
        ChooseTypedPort(form, f.prompter, sim.path);
        // The operator reads the box for 2.6 s, longer than the timeout's two seconds.
        f.prompter.onMessage = [&](const ScriptedPrompter::Asked& asked) {
            if (asked.text.startsWith(QStringLiteral("Erro: ")))
                QTest::qWait(2600);
        };
        f.prompter.messages.clear();
        form.ConnectMenuClick();
        // The click itself blocks 2.6 s in the error box. After 2.5 s more, exactly one message
        // must have been shown and no timeout timer may be left running.
        QTest::qWait(2500);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Erro: Não foi possível abrir a porta %1: sem permissão para usar "
                                "a porta; no Linux, o acesso às portas seriais vem do grupo "
                                "dialout: inclua o usuário nele (sudo usermod -a -G dialout "
                                "USUÁRIO) e entre de novo na sessão.")
                     .arg(sim.path));
        QVERIFY(!port.IsOpen());
        QVERIFY(!form.MainFormTimeoutTimer->isActive());
    }

    void theSimulatorsHelpIsPortugueseAndKeepsItsOptions() {
        QProcess help;
        help.start(BuildDir() + QStringLiteral("/kv480-sim"), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        // The help must be Portuguese: it starts with "Uso: ", none of the listed English words
        // appear, and every option is listed indented by two spaces.
        QVERIFY2(text.startsWith(QStringLiteral("Uso: ")), qPrintable(text.left(80)));
        QVERIFY(text.contains(QStringLiteral("\nOpções:\n")));
        QVERIFY(text.contains(
            QStringLiteral("  -h, --help                 Mostra esta ajuda sobre as opções da")));
        QVERIFY(text.contains(
            QStringLiteral("  -v, --version              Mostra a versão do programa.")));
        for (const char* english : {"Usage:", "Options:", "Displays", "[options]"})
            QVERIFY2(!text.contains(QLatin1String(english)), english);
        for (const char* option : {"--sensor-fault",
                                   "--output-fault",
                                   "--uncalibrated",
                                   "--silent",
                                   "--corrupt-every",
                                   "--split",
                                   "--split-delay",
                                   "--garbage",
                                   "--join-every",
                                   "--unplug-after",
                                   "--record",
                                   "--reply-delay",
                                   "--start",
                                   "--set-point",
                                   "--settling",
                                   "--noise",
                                   "--sensor",
                                   "--output",
                                   "--zero",
                                   "--span",
                                   "--seed",
                                   "--output-offset",
                                   "--output-gain-error",
                                   "--input",
                                   "--help-all"})
            QVERIFY2(text.contains(QStringLiteral("  %1 ").arg(QLatin1String(option))), option);

        // A misspelled option exits with 1 and quotes the name without its dashes. Refused numbers
        // exit with 2.
        QProcess wrong;
        wrong.start(BuildDir() + QStringLiteral("/kv480-sim"), {QStringLiteral("--silentt")});
        QVERIFY(wrong.waitForFinished(10000));
        QCOMPARE(wrong.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(wrong.readAllStandardError()),
                 QStringLiteral("kv480-sim: Opção desconhecida: 'silentt'.\n"));
    }

    // A missing port is reported twice: the error with its reason at once, then the general
    // connection failure within 3.5 s. After that the timeout timer must be stopped.
    void aPortThatCannotOpenIsReportedTwice() {
        Terminal t;
        t.ChoosePort(QStringLiteral("/dev/kv480-nao-existe"));
        t.form.MainFormConnectButtonClick();
        QCOMPARE(t.form.StatusPanel(11), QStringLiteral("Offline"));
        const QString first = t.f.prompter.messages.last().text;
        QVERIFY2(first.startsWith(QStringLiteral("Erro: Não foi possível abrir a porta "
                                                 "/dev/kv480-nao-existe: a porta não existe")),
                 qPrintable(first));
        QTRY_COMPARE_WITH_TIMEOUT(t.f.prompter.messages.last().text,
                                  QStringLiteral("Erro ao conectar. Verifique a conexão com o "
                                                 "KV-480"),
                                  3500);
        QVERIFY(!t.form.MainFormTimeoutTimer->isActive());
    }
};

// QTEST_MAIN supplies a main that creates the application and runs every private slot of
// LinkE2ETest.
QTEST_MAIN(LinkE2ETest)
#include "LinkE2ETest.moc"
