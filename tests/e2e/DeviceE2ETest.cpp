#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "device/ConfigForm.h"
#include "device/OutputAdjustForm.h"
#include "link/Protocol.h"
#include "link/QtSerialLink.h"
#include "link/TransmitterConfig.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"
#include "support/WatchedLink.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// One byte as kv480-sim received it: when it read it (monotonic clock), and the byte.
struct Arrival {
    double ms;
    quint8 byte;
};

/// kv480-sim on its pseudo-terminal, recording every byte it receives with its time.
class RecordingSimulator {
public:
    explicit RecordingSimulator(const QStringList& args) {
        const QByteArray dir = qgetenv("KV480_BUILD_DIR");
        process_.setProgram((dir.isEmpty() ? QCoreApplication::applicationDirPath() + "/.."
                                           : QString::fromLocal8Bit(dir)) +
                            QStringLiteral("/kv480-sim"));
        process_.setArguments(QStringList{QStringLiteral("--record"), recordPath()} + args);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000))
            return;
        while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
        }
        path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~RecordingSimulator() { Stop(); }

    /// The device path to open, empty when the program did not start.
    const QString& Path() const { return path_; }

    void Stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }

    /// Everything received, in order, timed on the monotonic clock.
    QList<Arrival> Received() const {
        QFile f(recordPath());
        QList<Arrival> all;
        if (!f.open(QIODevice::ReadOnly))
            return all;
        double start = qQNaN();
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 5 && parts[0] == "#" && parts[1] == "0")
                start = parts[3].toDouble();
            else if (parts.size() == 2)
                all.append({start + parts[0].toDouble(), quint8(QByteArray::fromHex(parts[1])[0])});
        }
        return all;
    }

private:
    QString recordPath() const { return dir_.filePath(QStringLiteral("received.txt")); }

    QTemporaryDir dir_;
    QProcess process_;
    QString path_;
};

/// One byte from the terminal's write to the transmitter's read.
struct Passage {
    double begun;
    double ended;
    double arrived;
    quint8 byte;
};

/// Runs the event loop until `done` holds or `timeoutMs` have passed. Unlike the waits of
/// QTest, which sleep between rounds, it lets the terminal's pacing timers fire on time.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

void RunFor(int ms) {
    RunUntil([] { return false; }, ms);
}

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

/// The terminal's main window on the real serial port, connected to `path`.
struct Terminal {
    explicit Terminal(const QString& path) {
        f.settings->WriteInteger(QStringLiteral("SP"), 8);
        MainFormServices services{f.prompter, f.clock, *f.settings, link};
        services.logFolder = f.LogFolder();
        services.capacity = 1000;
        form = std::make_unique<TMainForm>(services);
        link.SetPortName(path);
        form->show();
        form->MainFormConnectButtonClick();
    }
    ~Terminal() { form.reset(); }

    bool ConsoleShows(const QString& text) const {
        return ConsoleRows(*form).contains(QStringLiteral("05/03/2024 - 14:25:01: ") + text);
    }
    bool Asked(const QString& text) const {
        for (const auto& m : f.prompter.messages) {
            if (m.text == text)
                return true;
        }
        return false;
    }

    /// Every byte written, matched with its arrival at the transmitter; fails the test when
    /// the transmitter did not receive exactly what was written or a byte arrived before
    /// it was written (the two clocks disagree).
    QList<Passage> Passages(const QList<Arrival>& arrivals) const {
        QList<Passage> all;
        QByteArray written;
        QByteArray received;
        for (const auto& w : link.writes)
            written += w.bytes;
        for (const Arrival& a : arrivals)
            received += char(a.byte);
        if (written != received) {
            qWarning("written %s\nreceived %s", HexText(written).constData(),
                     HexText(received).constData());
            return {};
        }
        qsizetype i = 0;
        for (const auto& w : link.writes) {
            for (char b : w.bytes) {
                if (!(arrivals[i].ms >= w.begun)) {
                    qWarning("byte %d arrived at %.3f ms, before it was written (%.3f ms)", int(i),
                             arrivals[i].ms, w.begun);
                    return {};
                }
                all.append({w.begun, w.ended, arrivals[i++].ms, quint8(b)});
            }
        }
        return all;
    }

    MainFormFixture f;
    WatchedLink link;
    std::unique_ptr<TMainForm> form;
};

QByteArray BytesOf(const QList<Passage>& passages) {
    QByteArray b;
    for (const Passage& p : passages)
        b.append(char(p.byte));
    return b;
}

/// Checks that `passages[from..]` start with `frame` and that the transmitter read each
/// byte after the first at least `pauseMs` after the terminal had written the one before:
/// the pause the transmitter sees, whatever delay the line adds. Returns the index after
/// the frame, -1 on a mismatch.
qsizetype ExpectPaced(const QList<Passage>& passages, qsizetype from, const QByteArray& frame,
                      int pauseMs) {
    const QByteArray got = BytesOf(passages.mid(from, frame.size()));
    if (got != frame) {
        qWarning("at byte %d: %s, expected %s", int(from), HexText(got).constData(),
                 HexText(frame).constData());
        return -1;
    }
    for (qsizetype i = from; i < from + frame.size() && i + 1 < passages.size(); ++i) {
        const double pause = passages[i + 1].arrived - passages[i].ended;
        if (pause < pauseMs) {
            qWarning("byte %d (%02X): the next one arrived %.3f ms after it was written", int(i),
                     passages[i].byte, pause);
            return -1;
        }
    }
    return from + frame.size();
}

}  // namespace

class DeviceE2ETest : public QObject {
    Q_OBJECT
private slots:
    void programmingAndOutputAdjustmentReachTheTransmitterPacedAndConfirmed() {
        RecordingSimulator sim({QStringLiteral("--sensor"), QStringLiteral("0"),
                                QStringLiteral("--span"), QStringLiteral("100"),
                                QStringLiteral("--noise"), QStringLiteral("0")});
        QVERIFY(sim.Path().startsWith(QStringLiteral("/dev/")));
        Terminal t(sim.Path());
        QVERIFY(t.link.IsOpen());
        QVERIFY(RunUntil([&] { return t.form->State().RangeSpan == qint16(100); }, 3000));
        QCOMPARE(t.form->State().SensorType, quint8(0));

        // Programming: thermocouple K, 4-20 mA, 0 to 400 °C.
        t.f.prompter.answers = {Prompter::YesPressed};
        QVERIFY(WhenModal<TConfigForm>(
            [&] { t.form->MainFormConfigButtonClick(); },
            [&](TConfigForm& d) {
                QCOMPARE(d.ConfigFormSensorComboBox->currentText(), QStringLiteral("Termopar J"));
                d.ConfigFormSensorComboBox->setCurrentIndex(1);
                emit d.ConfigFormSensorComboBox->activated(1);
                d.ConfigFormSpanLabeledEdit->setText("400");
                d.ConfigFormProgButton->click();
                QVERIFY(RunUntil(
                    [&] { return t.ConsoleShows(QStringLiteral("KV-480 programado com sucesso")); },
                    3000));
                QVERIFY(t.Asked(QStringLiteral("KV-480 programado com sucesso.")));
                QVERIFY(RunUntil([&] { return t.form->State().RangeSpan == qint16(400); }, 3000));
            }));
        QCOMPARE(t.form->State().SensorType, quint8(1));
        QCOMPARE(t.form->State().OutputType, quint8(0));

        // Output adjustment: the low point to 1000 counts, then "Aplicar".
        QVERIFY(WhenModal<TOutputAdjustForm>(
            [&] { t.form->AjustarSada1Click(); },
            [&](TOutputAdjustForm& d) {
                QCOMPARE(d.OutputAdjustFormMinTrackBar->value(), 819);
                QCOMPARE(d.OutputAdjustFormMaxTrackBar->value(), 4095);
                QVERIFY(RunUntil([&] { return t.form->Session().SendQueueIdle(); }, 5000));
                d.OutputAdjustFormMinTrackBar->setValue(1000);
                RunFor(4 * OutputAdjustIntervalMs + 200);
                // On a busy machine the paced bytes of the last frame may still be queued.
                QVERIFY(RunUntil([&] { return t.form->Session().SendQueueIdle(); }, 5000));
                d.OutputAdjustFormApplyButton->click();
                QVERIFY(RunUntil([&] { return t.ConsoleShows(QStringLiteral("Saída ajustada.")); },
                                 3000));
                QVERIFY(t.Asked(QStringLiteral("Saída ajustada.")));
                // The stream goes on after "Aplicar" until the dialog closes.
                RunFor(OutputAdjustIntervalMs + 200);
                d.OutputAdjustFormCloseButton->click();
            }));
        QVERIFY(RunUntil([&] { return t.form->Session().SendQueueIdle(); }, 5000));

        // The transmitter kept the new low point.
        t.form->MainFormGetConfigTimer->start();
        QVERIFY(RunUntil([&] { return t.form->State().OutputMinCount == 1000u; }, 3000));
        QCOMPARE(t.form->State().OutputMaxCount, 4095u);

        RunFor(200);
        sim.Stop();
        const QList<Passage> got = t.Passages(sim.Received());
        QVERIFY(!got.isEmpty());
        const QByteArray fa(1, char(ReadConfigCommand));
        const QByteArray adjust = BuildOutputAdjustFrame(0, 0, 1000, 4095);
        qsizetype at = 0;
        // Connecting reads the configuration, and so does opening the dialog.
        at = ExpectPaced(got, at, fa + fa, 0);
        QVERIFY(at >= 0);
        at = ExpectPaced(got, at, BuildProgramFrame(1, 0, 0, 400), ProgramBytePauseMs);
        QVERIFY(at >= 0);
        // The configuration is read back 100 ms after the frame's last byte and its pause, when
        // the transmitter has answered.
        const double readBack = got[at].begun - got[at - 1].ended;
        QVERIFY2(readBack >= ProgramBytePauseMs + 100 && readBack < ProgramBytePauseMs + 400,
                 qPrintable(QStringLiteral("%1 ms").arg(readBack)));
        at = ExpectPaced(got, at, fa + fa, 0);
        QVERIFY(at >= 0);
        at = ExpectPaced(got, at, OutputPointFrames(0, 819, 4095), OutputBytePauseMs);
        QVERIFY(at >= 0);
        QList<double> frameStarts;
        int before = 0;
        while (at >= 0 && at < got.size() && got[at].byte == OutputFrameCommand) {
            frameStarts << got[at].begun;
            at = ExpectPaced(got, at, adjust, OutputBytePauseMs);
            ++before;
        }
        QVERIFY2(before >= 4, qPrintable(QString::number(before)));
        QVERIFY(at >= 0 && at < got.size());
        QCOMPARE(got[at].byte, quint8(ApplyOutputCommand));
        ++at;
        int after = 0;
        while (at >= 0 && at < got.size() && got[at].byte == OutputFrameCommand) {
            frameStarts << got[at].begun;
            at = ExpectPaced(got, at, adjust, OutputBytePauseMs);
            ++after;
        }
        QVERIFY2(after >= 1, qPrintable(QString::number(after)));
        QCOMPARE(HexText(BytesOf(got.mid(at))), QByteArray("FA"));
        // One adjustment frame every 500 ms, "Aplicar" between them or not.
        for (qsizetype i = 1; i < frameStarts.size(); ++i) {
            const double period = frameStarts[i] - frameStarts[i - 1];
            QVERIFY2(
                std::abs(period - OutputAdjustIntervalMs) <= 10,
                qPrintable(
                    QStringLiteral("frame %1 came %2 ms after the one before").arg(i).arg(period)));
        }
    }

    void anUncalibratedOutputIsCalibratedFromTheDialog() {
        RecordingSimulator sim(
            {QStringLiteral("--uncalibrated"), QStringLiteral("--noise"), QStringLiteral("0")});
        QVERIFY(sim.Path().startsWith(QStringLiteral("/dev/")));
        Terminal t(sim.Path());
        QVERIFY(t.link.IsOpen());
        QVERIFY(RunUntil([&] { return t.form->State().RangeSpan == qint16(400); }, 3000));
        QCOMPARE(t.form->State().OutputMaxCount, 0u);

        QVERIFY(WhenModal<TOutputAdjustForm>(
            [&] { t.form->AjustarSada1Click(); },
            [&](TOutputAdjustForm& d) {
                QVERIFY(RunUntil([&] { return t.form->Session().SendQueueIdle(); }, 5000));
                d.OutputAdjustFormMinTrackBar->setValue(819);
                d.OutputAdjustFormMaxTrackBar->setValue(4095);
                QCOMPARE(d.OutputAdjustFormMaxOutputLevelLabel->text(),
                         Decimal(QStringLiteral("Nível: 100.0%")));
                RunFor(OutputAdjustIntervalMs + 200);
                d.OutputAdjustFormApplyButton->click();
                QVERIFY(RunUntil([&] { return t.ConsoleShows(QStringLiteral("Saída ajustada.")); },
                                 3000));
                d.close();
            }));
        t.form->MainFormGetConfigTimer->start();
        QVERIFY(RunUntil([&] { return t.form->State().OutputMaxCount == 4095u; }, 3000));
        QCOMPARE(t.form->State().OutputMinCount, 819u);

        RunFor(200);
        sim.Stop();
        const QList<Passage> got = t.Passages(sim.Received());
        QVERIFY(!got.isEmpty());
        const QByteArray fa(1, char(ReadConfigCommand));
        qsizetype at = ExpectPaced(got, 0, fa + fa, 0);
        QVERIFY(at >= 0);
        // Both points of the uncalibrated output are 0.
        at = ExpectPaced(got, at, Hex("F8 00 00 00 F8 01 00 00"), OutputBytePauseMs);
        QVERIFY(at >= 0);
        at = ExpectPaced(got, at, BuildOutputAdjustFrame(0, 1, 819, 4095), OutputBytePauseMs);
        QVERIFY(at >= 0);
        while (at < got.size() && got[at].byte == OutputFrameCommand) {
            at = ExpectPaced(got, at, BuildOutputAdjustFrame(0, 1, 819, 4095), OutputBytePauseMs);
            QVERIFY(at >= 0);
        }
        QCOMPARE(HexText(BytesOf(got.mid(at))), QByteArray("F9 FA"));
    }
};

QTEST_MAIN(DeviceE2ETest)
#include "DeviceE2ETest.moc"
