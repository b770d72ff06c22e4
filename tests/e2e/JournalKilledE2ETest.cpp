// The terminal samples from the simulated transmitter and is killed (SIGKILL, as a crash or a
// power cut ends it): started again in the same folder, it offers the samples back, and they
// are exactly those taken up to the last second. The test runs itself as the sampling child.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "support/Fakes.h"
#include "support/PortTerminal.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// main checks for this flag to run the same binary as the sampling child. The parent passes it
// with the folder and the device path, which makes four arguments.
const char ChildFlag[] = "--sampling-child";
// The child's clock starts here. The run name the parent expects (log_05032024_142501) and the
// date in the recovery prompt both come from this moment, so those strings must change with it.
const QDateTime Started(QDate(2024, 3, 5), QTime(14, 25, 1));

// Time that starts at a known moment and then runs like the system's.
class RunningClock final : public Clock {
public:
    explicit RunningClock(QDateTime start) : start_(std::move(start)) { elapsed_.start(); }
    // The fixed start plus the milliseconds since construction, so sample stamps move on in real
    // time from Started.
    QDateTime Now() const override { return start_.addMSecs(elapsed_.elapsed()); }

private:
    QDateTime start_;
    QElapsedTimer elapsed_;
};

// The child: the terminal connected to `device`, sampling every 500 ms into the log folder
// `folder`, telling every stored sample on standard output until it is killed.
int SampleUntilKilled(int argc, char** argv) {
    QApplication app(argc, argv);
    // The argument order matches the parent's child.start call: flag, then folder, then device.
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString device = QString::fromLocal8Bit(argv[3]);
    MainFormFixture f;
    RunningClock clock(Started);
    QtSerialLink port;
    TMainForm form(MainFormServices{f.prompter, clock, *f.settings, port, folder, 1000});
    ChooseTypedPort(form, f.prompter, device);
    form.MainFormConnectButtonClick();
    form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
    // The log click is deferred until app.exec runs the event loop, 300 ms in, so the connection
    // is already set up when sampling starts.
    QTimer::singleShot(300, [&] { form.MainFormLogButtonClick(); });
    // The parent reads this "run NAME" line first. The flush is needed because stdout into a pipe
    // is block-buffered, and SIGKILL would lose anything still buffered.
    std::printf("run %s\n", qPrintable(form.State().RunLogName));
    std::fflush(stdout);
    // told counts the samples already printed, so each poll prints only the new indices, in order
    // from 0.
    quint32 told = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const TerminalState& s = form.State();
        for (; told < s.SampleCount; ++told) {
            // Each line holds five space-separated fields: "sample INDEX TEMP OUTPUT STAMP".
            // Seventeen significant digits let the parent parse back the same double. Spaces in
            // the stamp become underscores so the stamp stays one field, and the parent reverses
            // this.
            std::printf("sample %u %s %s %s\n", told,
                        qPrintable(QString::number(s.Store.SampleTemperatures()[told], 'g', 17)),
                        qPrintable(QString::number(s.Store.SampleOutputs()[told], 'g', 17)),
                        qPrintable(s.Store.SampleStamp(told).replace(' ', '_')));
        }
        std::fflush(stdout);
    });
    // The 5 ms poll keeps the parent's read time for a sample within a few milliseconds of when
    // the form stored it.
    poll.start(5);
    return app.exec();
}

// One sample as the child reported it. at is the parent's elapsed time when the line was read, and
// it decides which samples were stored more than a second before the kill.
struct Told {
    double temperature = 0;
    double output = 0;
    QString stamp;
    qint64 at = 0;  ///< when the test read it, ms
};

}  // namespace

class JournalKilledE2ETest : public QObject {
    Q_OBJECT
private slots:
    void aKilledTerminalOffersItsSamplesAtTheNextStart() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("log"));
        Simulator sim;
        QVERIFY(sim.Start({"--noise", "0", "--start", "20", "--set-point", "80", "--settling", "2",
                           "--reply-delay", "5"}));

        QProcess child;
        // Runs this same executable, so the child's main sees argc 4 with ChildFlag first.
        child.start(QCoreApplication::applicationFilePath(), {ChildFlag, folder, sim.path});
        QVERIFY(child.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        QString run;
        QList<Told> told;
        // Parses only complete lines, so a partial line waits for the next call. The index check
        // makes told[i] sample i, with no gaps.
        auto readLines = [&] {
            while (child.canReadLine()) {
                const QStringList parts =
                    QString::fromUtf8(child.readLine()).trimmed().split(QLatin1Char(' '));
                if (parts.size() == 2 && parts[0] == QLatin1String("run"))
                    run = parts[1];
                if (parts.size() == 5 && parts[0] == QLatin1String("sample")) {
                    QCOMPARE(parts[1].toInt(), told.size());
                    told << Told{parts[2].toDouble(), parts[3].toDouble(),
                                 QString(parts[4]).replace('_', ' '), clock.elapsed()};
                }
            }
        };
        // Six samples at 500 ms take about three seconds; 60 s is only a limit.
        while (told.size() < 6 && clock.elapsed() < 60000) {
            child.waitForReadyRead(50);
            readLines();
        }
        QCOMPARE(run, QStringLiteral("log_05032024_142501"));
        QVERIFY2(told.size() >= 6, qPrintable(QString::number(told.size())));
        // Reads whatever came in during another 100 ms, so told is current at killedAt.
        QTest::qWait(100);
        readLines();
        const qint64 killedAt = clock.elapsed();
        // QProcess::kill sends SIGKILL on Unix. The child cannot flush or close anything, hence
        // CrashExit.
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Lines flushed just before death have at greater than killedAt. They can raise
        // told.size() but never olderThanASecond.
        readLines();
        qsizetype olderThanASecond = 0;
        // at grows with the index, so the loop stops at the first sample newer than a second.
        // Example: samples read at 2000, 2500, 3000, 3500 ms with killedAt 3600 give 2, since only
        // at ≤ 2600 counts.
        while (olderThanASecond < told.size() && told[olderThanASecond].at <= killedAt - 1000)
            ++olderThanASecond;
        // At least three old samples make the lower bound below a real test.
        QVERIFY(olderThanASecond >= 3);

        // Started again in the same folder.
        MainFormFixture f;
        // A later clock on the same day: the prompt must still name the interrupted session's
        // 14:25:01, not the restart time.
        f.clock.Set(QDateTime(QDate(2024, 3, 5), QTime(16, 0, 0)));
        MainFormServices services = f.Services(f.serial);
        services.logFolder = folder;
        // Answering Yes to the recovery prompt loads the samples into the form.
        f.prompter.answers = {Prompter::YesPressed};
        TMainForm form(services);
        WaitForJournalScan(form);
        QVERIFY(!f.prompter.messages.isEmpty());
        const TerminalState& s = form.State();
        const quint32 n = s.SampleCount;
        // Samples older than a second must survive, and nothing may be invented. Samples newer
        // than that may or may not have reached the disk.
        QVERIFY2(qsizetype(n) >= olderThanASecond && qsizetype(n) <= told.size(),
                 qPrintable(QStringLiteral("%1 recovered, %2 told, %3 a second before the kill")
                                .arg(n)
                                .arg(told.size())
                                .arg(olderThanASecond)));
        // The count is padded to seven digits with zeros, so 6 becomes 0000006.
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Foram encontradas %1 amostras de uma sessão interrompida "
                                "(05/03/2024 14:25:01). Deseja recuperá-las?")
                     .arg(n, 7, 10, QLatin1Char('0')));
        // The recovered samples must be the first n told, with the same values and stamps.
        for (quint32 i = 0; i < n; ++i) {
            QCOMPARE(s.Store.SampleTemperatures()[i], told[i].temperature);
            QCOMPARE(s.Store.SampleOutputs()[i], told[i].output);
            QCOMPARE(s.Store.SampleStamp(i), told[i].stamp);
        }
        QCOMPARE(s.SensorType, quint8(1));
        QCOMPARE(s.RangeSpan, qint16(400));
        // Recovered samples count as unsaved until they are saved.
        QVERIFY(s.SamplesUnsaved);

        // Saved, the samples load back the same, and save again to the same bytes.
        const QString saved = dir.filePath(QStringLiteral("recuperadas.kvs"));
        // Queued as the answer to the save dialog that Salvarlog1Click asks.
        f.prompter.fileNames.push_back(saved);
        form.Salvarlog1Click();
        QVERIFY(!s.SamplesUnsaved);
        const SampleLogRead read = LoadSampleLog(saved, SampleCapacity);
        QCOMPARE(read.status, SampleLogRead::Ok);
        TerminalState loaded(1000);
        ApplySampleLog(read.log, loaded);
        QCOMPARE(loaded.SampleCount, n);
        for (quint32 i = 0; i < n; ++i) {
            QCOMPARE(loaded.Store.SampleTemperatures()[i], told[i].temperature);
            QCOMPARE(loaded.Store.SampleStamp(i), told[i].stamp);
        }
        const QString again = dir.filePath(QStringLiteral("de novo.kvs"));
        SaveSampleLog(again, loaded);
        // Saving the loaded state again must give the same bytes as saving the recovered state, so
        // a load loses nothing the file holds.
        QCOMPARE(FileBytes(again), FileBytes(saved));
        // Once the samples are saved, the interrupted run's journal must read as Clean.
        QCOMPARE(LoadSampleJournal(folder + QStringLiteral("/amostras_05032024_142501.kvj"),
                                   SampleCapacity)
                     .state,
                 JournalState::Clean);
    }
};

int main(int argc, char** argv) {
    // Only the exact child call (four arguments, flag first) runs the child. Any other command
    // line runs the tests.
    if (argc == 4 && std::strcmp(argv[1], ChildFlag) == 0)
        return SampleUntilKilled(argc, argv);
    QApplication app(argc, argv);
    JournalKilledE2ETest test;
    return QTest::qExec(&test, argc, argv);
}

#include "JournalKilledE2ETest.moc"
