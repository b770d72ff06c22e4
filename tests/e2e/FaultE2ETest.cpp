// The terminal against a simulated transmitter that misbehaves: the line drops, carries noise,
// splits, joins and damages frames, falls silent, answers late or reports faults. Whatever
// happens, every good reading is stored exactly once and none that was not sent.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/ConsoleView.h"
#include "files/SampleLogFile.h"
#include "link/Protocol.h"
#include "support/Fakes.h"
#include "support/PortTerminal.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Presents the array's bytes as unsigned, so that comparisons with the quint8 markers and the
// checksum and decode helpers see values from 0 to 255 and not negative chars. The pointer stays
// valid only while the array is unchanged.
const quint8* Bytes(const QByteArray& a) {
    return reinterpret_cast<const quint8*>(a.constData());
}

// A reading that changes from sample to sample, the same on every run.
const QStringList Warming = {"--noise",    "0", "--start",       "20", "--set-point", "80",
                             "--settling", "2", "--reply-delay", "5"};

// The status frames in what the terminal received, as the line carried them: good ones in
// order; `damaged` counts those whose checksum is wrong. The simulator's noise holds no
// marker byte, so a frame is found wherever a start marker has an end marker 24 bytes on.
QList<StatusFrame> StatusFramesOnTheLine(const QByteArray& line, int* damaged = nullptr) {
    QList<StatusFrame> good;
    int bad = 0;
    // The window must hold a whole status frame; the last bytes of the line, fewer than
    // StatusFrameLength of them, are never examined.
    for (qsizetype j = 0; j + StatusFrameLength <= line.size();) {
        const quint8* p = Bytes(line) + j;
        const bool marked = p[0] == StartMarker;
        // A good status frame is tried first, so a reading is never mistaken for damage. The scan
        // then jumps past the frame, and no byte inside it can start another match.
        if (marked && p[StatusFrameLength - 1] == EndMarker && ChecksumOk(p, StatusFrameLength)) {
            good << DecodeStatus(p);
            j += StatusFrameLength;
        } else if (marked && p[ConfigFrameLength - 1] == EndMarker &&
                   ChecksumOk(p, ConfigFrameLength)) {
            // The configuration frame shares the start marker, and 25 bytes from its start
            // may end on a 0x55 of the noise or the reading behind it: step over it whole.
            j += ConfigFrameLength;
        } else if (marked && p[StatusFrameLength - 1] == EndMarker) {
            // A start marker with its end marker in place but a wrong checksum counts as one
            // damaged frame. It is skipped whole, so its own bytes cannot be counted again.
            ++bad;
            j += StatusFrameLength;
        } else {
            // Noise, or a start marker with no end marker where it belongs, moves the window on by
            // a single byte, so a frame that begins right after garbage is still found.
            ++j;
        }
    }
    if (damaged)
        *damaged = bad;
    return good;
}

// The store must hold exactly the frames seen on the line, in the same order. Each temperature is
// the milli value scaled, e.g. SensorMilli 25340 gives 25.34. A failing QCOMPARE returns only from
// this helper: the test is marked failed but goes on.
void CompareStore(const TerminalState& s, const QList<StatusFrame>& sent) {
    QCOMPARE(s.SampleCount, quint32(sent.size()));
    for (quint32 i = 0; i < s.SampleCount; ++i) {
        QCOMPARE(s.Store.SampleTemperatures()[i], sent[i].SensorMilli * 0.001);
        QCOMPARE(s.Store.SampleOutputs()[i], double(sent[i].OutputCount()));
    }
}

// Pass the row count taken before an action as `from`, so that only the red rows raised after it
// are returned.
QStringList RedRows(TMainForm& form, qsizetype from = 0) {
    QStringList rows;
    for (qsizetype i = from; i < form.Console().RowCount(); ++i) {
        if (form.Console().RowColour(i) == clRed)
            rows << form.Console().RowText(i);
    }
    return rows;
}

// Connects to the simulator and waits for the configuration it sends back.
void ConnectTo(Terminal& t, const Received& in, const Simulator& sim) {
    // Readiness is judged by the number of bytes received, at least one configuration frame's
    // worth. The bytes are not decoded here.
    t.ChoosePort(sim.path);
    t.form.MainFormConnectButtonClick();
    QVERIFY(t.port.IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(in.all.size() >= ConfigFrameLength, 3000);
}

void StartSampling(Terminal& t) {
    // The interval has to be in the edit before the log button reads it when sampling starts.
    t.form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
    t.form.MainFormLogButtonClick();
    QVERIFY(t.form.State().SamplingActive);
}

}  // namespace

class FaultE2ETest : public QObject {
    Q_OBJECT
private slots:
    void thePortVanishesDuringTimedSamplingAndEverySampleCanBeSaved() {
        Simulator sim;
        // The simulator removes its port partway through sampling, while timed samples are still
        // being taken.
        QVERIFY(sim.Start(Warming + QStringList{"--unplug-after", "2600"}));
        Terminal t;
        Received in(t.port);
        ConnectTo(t, in, sim);
        StartSampling(t);
        QTRY_COMPARE_WITH_TIMEOUT(t.form.StatusPanel(11), QStringLiteral("Offline"), 5000);
        const QStringList rows = ConsoleRows(t.form);
        // The order matters: the interruption row comes just before the USB problem row, which is
        // last.
        QVERIFY(rows[rows.size() - 2].contains(QStringLiteral(": Amostragem interrompida em ")));
        QVERIFY(rows.last().endsWith(QStringLiteral(": Problema na conexão USB.")));
        QVERIFY(!t.form.State().SamplingActive);

        // The expected store is rebuilt from the bytes the terminal really received. Samples cut
        // off by the unplug are therefore not expected.
        const QList<StatusFrame> sent = StatusFramesOnTheLine(in.all);
        QVERIFY2(sent.size() >= 3, qPrintable(QString::number(sent.size())));
        CompareStore(t.form.State(), sent);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("amostras.kvs"));
        t.f.prompter.fileNames.push_back(path);
        t.form.Salvarlog1Click();
        QVERIFY(!t.form.State().SamplesUnsaved);
        const QByteArray saved = FileBytes(path);
        // The file size depends only on the sample count, through SampleLogSize.
        QCOMPARE(saved.size(), SampleLogSize(quint32(sent.size())));

        // Loaded into another terminal and saved again: the same bytes.
        MainFormFixture g;
        // A second fixture gives a terminal with no shared state. Loading and saving there must
        // reproduce the file byte for byte.
        TMainForm& other = g.Create();
        g.prompter.fileNames.push_back(path);
        other.LoadLogMenuClick();
        CompareStore(other.State(), sent);
        const QString again = dir.filePath(QStringLiteral("de-novo.kvs"));
        g.prompter.fileNames.push_back(again);
        other.Salvarlog1Click();
        QCOMPARE(FileBytes(again), saved);
    }

    void everyGoodFrameIsStoredAndNoBadOne_data() {
        // `damaged` is the expected number of bad checksums. `check` names the evidence that the
        // fault really reached the line, and an empty value skips that proof.
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("damaged");
        QTest::addColumn<QString>("check");
        QTest::newRow("noise between frames") << QStringList{"--garbage", "7"} << 0 << "noise";
        QTest::newRow("frames in 1-byte pieces")
            << QStringList{"--split", "1", "--split-delay", "2"} << 0 << "pieces";
        QTest::newRow("two frames in one read")
            << QStringList{"--join-every", "2"} << 0 << "joined";
        // The configuration read at connection is the first frame; 10 and 20 are readings.
        QTest::newRow("bad checksum every tenth frame")
            << QStringList{"--corrupt-every", "10"} << 2 << "";
        // Two frames are still damaged with every fault combined, because corruption counts frames
        // and not reads.
        QTest::newRow("all at once")
            << QStringList{"--garbage",       "5",  "--split",      "3", "--split-delay", "2",
                           "--corrupt-every", "10", "--join-every", "3"}
            << 2 << "noise";
    }
    void everyGoodFrameIsStoredAndNoBadOne() {
        QFETCH(QStringList, faults);
        QFETCH(int, damaged);
        QFETCH(QString, check);
        Simulator sim;
        QVERIFY(sim.Start(Warming + faults));
        Terminal t;
        Received in(t.port);
        ConnectTo(t, in, sim);
        const qsizetype rows = t.form.Console().RowCount();
        // Each request is spaced 90 ms from the next. The final 400 ms wait lets the last answers
        // arrive before the line is examined.
        constexpr int Reads = 24;
        for (int i = 0; i < Reads; ++i) {
            t.form.MainFormTemperatureButton->click();
            QTest::qWait(90);
        }
        QTest::qWait(400);

        int bad = 0;
        const QList<StatusFrame> sent = StatusFramesOnTheLine(in.all, &bad);
        QCOMPARE(bad, damaged);
        // Each request yields either a good or a damaged frame, so together they must equal Reads.
        // The configuration frame is stepped over and is not counted.
        QCOMPARE(sent.size() + bad, Reads);
        CompareStore(t.form.State(), sent);
        // Damaged frames and noise must not raise any red row after connecting.
        QCOMPARE(RedRows(t.form, rows), QStringList());
        // The fault really was on the line.
        if (check == "noise") {
            // Noise shows as more bytes than the frames alone would take.
            QVERIFY(in.all.size() > Reads * StatusFrameLength + ConfigFrameLength);
        } else if (check == "pieces") {
            // `in.sizes` holds the size of each read, so pieces show as more short reads than
            // requests.
            const auto pieces = std::count_if(in.sizes.begin(), in.sizes.end(),
                                              [](qsizetype n) { return n < StatusFrameLength; });
            QVERIFY(pieces > Reads);
        } else if (check == "joined") {
            // Joining shows as at least one read that holds two whole frames.
            QVERIFY(std::any_of(in.sizes.begin(), in.sizes.end(),
                                [](qsizetype n) { return n >= 2 * StatusFrameLength; }));
        }
    }

    void silenceWarnsEveryTenTicksAndSamplingResumesWithTheAnswers() {
        Simulator sim;
        QVERIFY(sim.Start(Warming));
        Terminal t;
        Received in(t.port);
        ConnectTo(t, in, sim);
        // The simulator now stops answering, while the port stays open.
        QVERIFY(sim.ToggleSilence());
        const QString warning = QStringLiteral(": Erro: Verifique a conexão com o KV-480.");
        QList<int> warningsAtTick;
        // The handler is connected before sampling starts, so every tick is recorded. Each entry
        // is the number of warning rows present at that tick; a warning only on the tenth tick
        // gives nine zeros and then a one.
        connect(t.form.MainFormSampleTimer, &QTimer::timeout, this,
                [&] { warningsAtTick << int(RedRows(t.form).filter(warning).size()); });
        StartSampling(t);
        QTRY_COMPARE_WITH_TIMEOUT(warningsAtTick.size(), 10, 8000);
        QCOMPARE(warningsAtTick, (QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
        QCOMPARE(t.form.State().SampleCount, 0u);

        // Answers come back without any restart. Sampling resumes, and the warning count stays at
        // one.
        QVERIFY(sim.ToggleSilence());
        QTRY_VERIFY_WITH_TIMEOUT(t.form.State().SampleCount >= 3, 3000);
        QVERIFY(t.form.State().SamplingActive);
        QCOMPARE(warningsAtTick.last(), 1);
        // Sampling is stopped, then a 300 ms wait lets late answers land before the store is
        // compared with the line.
        t.form.MainFormLogButtonClick();
        QTest::qWait(300);
        CompareStore(t.form.State(), StatusFramesOnTheLine(in.all));
    }

    void anAnswerAfterStopIsStoredAndNothingMoreIsAsked() {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("bytes.txt"));
        Simulator sim;
        // Each answer arrives 400 ms late, so the reply to the single request comes after the
        // stop.
        QVERIFY(sim.Start(QStringList{"--reply-delay", "400", "--record", record}));
        Terminal t;
        Received in(t.port);
        ConnectTo(t, in, sim);
        StartSampling(t);
        t.form.MainFormLogButtonClick();
        QVERIFY(!t.form.State().SamplingActive);
        QCOMPARE(t.form.State().SampleCount, 0u);
        // The late answer is still stored even though sampling has stopped.
        QTRY_COMPARE_WITH_TIMEOUT(t.form.State().SampleCount, 1u, 2000);
        QTest::qWait(1200);
        // Besides the configuration read made on connecting, the simulator received only one more
        // byte, so stopping kept the timer from asking again.
        QCOMPARE(RecordedBytes(record), (QStringList{"FA", "F1"}));
        CompareStore(t.form.State(), StatusFramesOnTheLine(in.all));
        QVERIFY(!t.form.MainFormSampleTimer->isActive());
    }

    void instrumentFaultsAreToldAndStoreOnlyWhatWasMeasured_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        // `stored` counts good readings per request; the test makes two requests and so expects
        // twice that.
        QTest::addColumn<quint32>("stored");
        QTest::newRow("sensor fault")
            << "--sensor-fault"
            << QStringLiteral(
                   "ERRO: Problema no sensor. \nVerifique se o sensor está conectado "
                   "corretamente ou se o sensor selecionado está correto.")
            << 0u;
        // The reading before the fault report is a good one.
        QTest::newRow("output fault")
            << "--output-fault"
            << QStringLiteral("ERRO: Problema no sinal de saída. \nVerifique a conexão dos fios.")
            << 1u;
        QTest::newRow("uncalibrated output")
            << "--uncalibrated" << QStringLiteral("Erro: A saída precisa ser calibrada.") << 0u;
    }
    void instrumentFaultsAreToldAndStoreOnlyWhatWasMeasured() {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(quint32, stored);
        Simulator sim;
        QVERIFY(sim.Start(Warming + QStringList{fault}));
        Terminal t;
        Received in(t.port);
        ConnectTo(t, in, sim);
        const qsizetype rows = t.form.Console().RowCount();
        // A line of two parts takes two rows of the console; the first carries the time.
        const QStringList parts = line.split('\n');
        // Each request waits until the red rows have grown by one whole report, one row per part.
        for (int i = 1; i <= 2; ++i) {
            t.form.MainFormTemperatureButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(RedRows(t.form, rows).size(), i * parts.size(), 2000);
        }
        QTest::qWait(200);
        const QStringList red = RedRows(t.form, rows);
        QCOMPARE(red.size(), 2 * parts.size());
        for (qsizetype i = 0; i < red.size(); ++i) {
            // Parts repeat for each report. The first row of each report ends with ": " and the
            // part, after its time, and the later rows equal the part exactly. For a two-part line
            // the rows are [time: part0, part1, time: part0, part1].
            const QString& part = parts[i % parts.size()];
            if (i % parts.size() == 0)
                QVERIFY2(red[i].endsWith(QStringLiteral(": ") + part), qPrintable(red[i]));
            else
                QCOMPARE(red[i], part);
        }
        QCOMPARE(t.form.State().SampleCount, 2 * stored);
        // Only the first 2 * stored frames on the line are expected in the store. A fault report
        // adds no sample.
        CompareStore(t.form.State(), StatusFramesOnTheLine(in.all).mid(0, int(2 * stored)));
    }

    void connectingAThousandTimesLeavesNoTimerRunning() {
        Simulator sim;
        QVERIFY(sim.Start());
        Terminal t;
        t.ChoosePort(sim.path);
        // Names of every timer owned by the form that is running at the moment of the call.
        auto running = [&] {
            QStringList names;
            for (const QTimer* timer : t.form.findChildren<QTimer*>()) {
                if (timer->isActive())
                    names << timer->objectName();
            }
            return names;
        };
        // The baseline is taken before any connection, so it holds only timers that run while
        // offline.
        const QStringList before = running();
        for (int i = 0; i < 1000; ++i) {
            t.form.MainFormConnectButtonClick();
            QVERIFY(t.port.IsOpen());
            // Lets the work queued by connecting run before the disconnect, which is where a
            // leftover timer could be started.
            QCoreApplication::processEvents();
            t.form.MainFormConnectButtonClick();
            QVERIFY(!t.port.IsOpen());
        }
        QTest::qWait(300);
        QCOMPARE(running(), before);
        QCOMPARE(t.form.StatusPanel(11), QStringLiteral("Offline"));
        QCOMPARE(RedRows(t.form), QStringList());
        // The first message comes from choosing the port, then one success message for each of the
        // 1000 connects; disconnecting adds none.
        QCOMPARE(t.f.prompter.messages.size(), 1001);
        QCOMPARE(t.f.prompter.messages.first().text, QStringLiteral("Porta serial selecionada."));
        for (const auto& m : t.f.prompter.messages.mid(1))
            QCOMPARE(m.text, QStringLiteral("KV-480 conectado com sucesso."));
        // Still good for work afterwards.
        Received in(t.port);
        // A fresh Received starts counting from this connection, so the wait inside ConnectTo sees
        // only the new configuration.
        ConnectTo(t, in, sim);
        t.form.MainFormTemperatureButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(t.form.State().SampleCount, 1u, 2000);
    }
};

// QTEST_MAIN creates the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(FaultE2ETest)
#include "FaultE2ETest.moc"
