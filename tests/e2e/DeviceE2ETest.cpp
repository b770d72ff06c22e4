#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "device/ConfigForm.h"
#include "device/OutputAdjustForm.h"
#include "link/Protocol.h"
#include "link/QtSerialLink.h"
#include "link/TransmitterConfig.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// One byte as kv480-sim received it: milliseconds since it started, and the byte.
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

    /// Everything received so far, in order.
    QList<Arrival> Received() const {
        QFile f(recordPath());
        QList<Arrival> all;
        if (!f.open(QIODevice::ReadOnly))
            return all;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                all.append({parts[0].toDouble(), quint8(QByteArray::fromHex(parts[1]).at(0))});
        }
        return all;
    }

private:
    QString recordPath() const { return dir_.filePath(QStringLiteral("received.txt")); }

    QTemporaryDir dir_;
    QProcess process_;
    QString path_;
};

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray BytesOf(const QList<Arrival>& arrivals) {
    QByteArray b;
    for (const Arrival& a : arrivals)
        b.append(char(a.byte));
    return b;
}

/// The terminal's main window on the real serial port, connected to `path`.
struct Terminal {
    explicit Terminal(const QString& path) {
        f.settings->WriteInteger(QStringLiteral("SP"), 8);
        MainFormServices services{f.prompter, f.clock, *f.settings, port};
        services.logFolder = f.LogFolder();
        services.capacity = 1000;
        form = std::make_unique<TMainForm>(services);
        port.SetPortName(path);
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

    MainFormFixture f;
    QtSerialLink port;
    std::unique_ptr<TMainForm> form;
};

/// Checks that `arrivals[from..]` start with `frame` and that each of its bytes was
/// followed by at least `pauseMs` before the next byte arrived. Returns the index after it.
qsizetype ExpectPaced(const QList<Arrival>& arrivals, qsizetype from, const QByteArray& frame,
                      int pauseMs) {
    const QByteArray got = BytesOf(arrivals.mid(from, frame.size()));
    if (got != frame) {
        qWarning("at byte %d: %s, expected %s", int(from), HexText(got).constData(),
                 HexText(frame).constData());
        return -1;
    }
    for (qsizetype i = from; i < from + frame.size() && i + 1 < arrivals.size(); ++i) {
        const double gap = arrivals[i + 1].ms - arrivals[i].ms;
        if (gap < pauseMs) {
            qWarning("byte %d (%02X) was followed after %.3f ms only", int(i), arrivals[i].byte,
                     gap);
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
        QVERIFY(t.port.IsOpen());
        QTRY_COMPARE_WITH_TIMEOUT(t.form->State().RangeSpan, qint16(100), 3000);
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
                QTRY_VERIFY_WITH_TIMEOUT(
                    t.ConsoleShows(QStringLiteral("KV-480 programado com sucesso")), 3000);
                QVERIFY(t.Asked(QStringLiteral("KV-480 programado com sucesso.")));
                QTRY_COMPARE_WITH_TIMEOUT(t.form->State().RangeSpan, qint16(400), 3000);
            }));
        QCOMPARE(t.form->State().SensorType, quint8(1));
        QCOMPARE(t.form->State().OutputType, quint8(0));

        // Output adjustment: the low point to 1000 counts, then "Aplicar".
        QVERIFY(WhenModal<TOutputAdjustForm>(
            [&] { t.form->AjustarSada1Click(); },
            [&](TOutputAdjustForm& d) {
                QCOMPARE(d.OutputAdjustFormMinTrackBar->value(), 819);
                QCOMPARE(d.OutputAdjustFormMaxTrackBar->value(), 4095);
                QTRY_VERIFY(t.form->TransmitterQueueIdle());
                d.OutputAdjustFormMinTrackBar->setValue(1000);
                QTest::qWait(2 * OutputAdjustIntervalMs + 200);
                d.OutputAdjustFormApplyButton->click();
                QTRY_VERIFY_WITH_TIMEOUT(t.ConsoleShows(QStringLiteral("Saída ajustada.")), 3000);
                QVERIFY(t.Asked(QStringLiteral("Saída ajustada.")));
                // The stream goes on after "Aplicar" until the dialog closes.
                QTest::qWait(OutputAdjustIntervalMs + 200);
                d.OutputAdjustFormCloseButton->click();
            }));
        QTRY_VERIFY(t.form->TransmitterQueueIdle());

        // The transmitter kept the new low point.
        t.form->MainFormGetConfigTimer->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.form->State().OutputMinCount, 1000u, 3000);
        QCOMPARE(t.form->State().OutputMaxCount, 4095u);

        QTest::qWait(200);
        sim.Stop();
        const QList<Arrival> got = sim.Received();
        const QByteArray fa(1, char(ReadConfigCommand));
        const QByteArray adjust = BuildOutputAdjustFrame(0, 0, 1000, 4095);
        qsizetype at = 0;
        // Connecting reads the configuration, and so does opening the dialog.
        at = ExpectPaced(got, at, fa + fa, 0);
        QVERIFY(at >= 0);
        at = ExpectPaced(got, at, BuildProgramFrame(1, 0, 0, 400), ProgramBytePauseMs);
        QVERIFY(at >= 0);
        at = ExpectPaced(got, at, fa + fa, 0);
        QVERIFY(at >= 0);
        at = ExpectPaced(got, at, OutputPointFrames(0, 819, 4095), OutputBytePauseMs);
        QVERIFY(at >= 0);
        int before = 0;
        while (at >= 0 && at < got.size() && got[at].byte == OutputFrameCommand) {
            at = ExpectPaced(got, at, adjust, OutputBytePauseMs);
            ++before;
        }
        QVERIFY2(before >= 2, qPrintable(QString::number(before)));
        QVERIFY(at >= 0 && at < got.size());
        QCOMPARE(got[at].byte, quint8(ApplyOutputCommand));
        ++at;
        int after = 0;
        while (at >= 0 && at < got.size() && got[at].byte == OutputFrameCommand) {
            at = ExpectPaced(got, at, adjust, OutputBytePauseMs);
            ++after;
        }
        QVERIFY2(after >= 1, qPrintable(QString::number(after)));
        QCOMPARE(HexText(BytesOf(got.mid(at))), QByteArray("FA"));
    }

    void anUncalibratedOutputIsCalibratedFromTheDialog() {
        RecordingSimulator sim(
            {QStringLiteral("--uncalibrated"), QStringLiteral("--noise"), QStringLiteral("0")});
        QVERIFY(sim.Path().startsWith(QStringLiteral("/dev/")));
        Terminal t(sim.Path());
        QVERIFY(t.port.IsOpen());
        QTRY_COMPARE_WITH_TIMEOUT(t.form->State().RangeSpan, qint16(400), 3000);
        QCOMPARE(t.form->State().OutputMaxCount, 0u);

        QVERIFY(WhenModal<TOutputAdjustForm>(
            [&] { t.form->AjustarSada1Click(); },
            [&](TOutputAdjustForm& d) {
                QTRY_VERIFY(t.form->TransmitterQueueIdle());
                d.OutputAdjustFormMinTrackBar->setValue(819);
                d.OutputAdjustFormMaxTrackBar->setValue(4095);
                QCOMPARE(d.OutputAdjustFormMaxOutputLevelLabel->text(),
                         QStringLiteral("Nível: 100.0%"));
                QTest::qWait(OutputAdjustIntervalMs + 200);
                d.OutputAdjustFormApplyButton->click();
                QTRY_VERIFY_WITH_TIMEOUT(t.ConsoleShows(QStringLiteral("Saída ajustada.")), 3000);
                d.close();
            }));
        t.form->MainFormGetConfigTimer->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.form->State().OutputMaxCount, 4095u, 3000);
        QCOMPARE(t.form->State().OutputMinCount, 819u);

        QTest::qWait(200);
        sim.Stop();
        const QList<Arrival> got = sim.Received();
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
