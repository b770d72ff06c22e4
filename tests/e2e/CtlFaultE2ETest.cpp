// kv480ctl and the terminal against the real faults of the field: a disk that fills up, a pipe
// or a device given as a file, a standard output that cannot be written, a port the user may
// not open or another program holds, and an export killed halfway.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "files/SampleLogFile.h"
#include "link/QtSerialLink.h"
#include "sampling/Error.h"
#include "support/CtlProcess.h"
#include "support/Fakes.h"
#include "support/FaultFiles.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// A sample log of `n` samples, a second apart from 14:25:00 on 05/03/2024.
void MakeLog(const QString& path, quint32 n) {
    // The store has room for at least one sample even when n is zero, while SampleCount below is
    // set to n itself, so the saved log claims exactly n samples.
    TerminalState s(std::max<quint32>(n, 1));
    s.SensorType = 1;
    s.RangeSpan = 400;
    s.OutputMaxCount = 4095;
    const QDateTime first(QDate(2024, 3, 5), QTime(14, 25, 0));
    for (quint32 i = 0; i < n; ++i) {
        // Temperatures climb by 0.125 and wrap every 1000 samples, and outputs climb by one and
        // wrap every 3000. For example, i = 1001 gives 20.125 and 2001. The outputs stay between
        // 1000 and 3999, under OutputMaxCount.
        s.Store.SampleTemperatures()[i] = 20.0 + (i % 1000) * 0.125;
        s.Store.SampleOutputs()[i] = 1000 + i % 3000;
        s.Store.SetSampleStamp(i, first.addSecs(i));
    }
    s.SampleCount = n;
    SaveSampleLog(path, s);
}

QString Native(const QString& path) {
    // Expected error texts carry paths in native separator form, because the tool's standard error
    // is compared against them character for character.
    return QDir::toNativeSeparators(path);
}

// The option that writes `format` to `path`.
QStringList ExportTo(const QString& log, const QString& format, const QString& path) {
    // `format` becomes the option itself, so "csv" yields "--csv", "xlsx" yields "--xlsx" and
    // "png" yields "--png", each followed by the target path.
    return {"export", log, "--" + format, path};
}

// In the child: standard stream `fd` becomes a pipe that nobody reads any more.
std::function<void()> ClosedPipeAs(int fd) {
    // `fd` is captured by value because the lambda runs later, after the process is started, not
    // when this function returns.
    return [fd] {
        int p[2];
        // The read end is closed at once, so later writes to `fd` meet a pipe with no reader. The
        // write end is closed after dup2 so that only `fd` refers to it. If pipe() fails, the
        // stream stays as it was inherited.
        if (::pipe(p) == 0) {
            ::close(p[0]);
            ::dup2(p[1], fd);
            ::close(p[1]);
        }
    };
}

// The export scratch folders in `folder`.
QStringList ScratchFolders(const QString& folder) {
    // Only directories whose names match the pattern are listed, and only by name. Callers join a
    // name with `folder` before using it as a path.
    return QDir(folder).entryList({QStringLiteral("kv480-planilha-*")}, QDir::Dirs);
}

// The system's environment with the temporary folder moved to `tmp`.
QProcessEnvironment WithTemporaryFolder(const QString& tmp) {
    // Qt and the usual C library calls take the temporary folder from TMPDIR on Unix, so a child
    // started with this environment puts its scratch folders under `tmp`.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    return env;
}

// The reason both full-disk tests expect to follow the path in the write error.
const QString DiskFull = QStringLiteral("espaço em disco insuficiente");

}  // namespace

// Each private slot is one test. A slot ending in _data fills the rows for the slot of the same
// name, which QTest then runs once per row.
class CtlFaultE2ETest : public QObject {
    Q_OBJECT
private slots:
    void anExportOntoAFullDiskExitsWithOneAndKeepsTheEarlierFile_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("CSV") << "csv";
        QTest::newRow("sheet added to a workbook") << "xlsx";
        QTest::newRow("chart picture") << "png";
    }
    // The first export runs while the small disk still has room, so an earlier file exists. Only
    // then is the disk filled, and the second export must fail without changing those bytes or
    // leaving any other file behind.
    void anExportOntoAFullDiskExitsWithOneAndKeepsTheEarlierFile() {
        QFETCH(QString, format);
        const SmallDisk disk;
        if (!disk.Mounted())
            QSKIP(disk.Why());
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        MakeLog(log, 6);
        const QString path = disk.FilePath(QStringLiteral("anterior"));
        // This export has to succeed: otherwise the later byte comparison would not prove that a
        // failed export leaves an earlier file alone.
        QCOMPARE(Run(ExportTo(log, format, path)).status, 0);
        QVERIFY(QFile::exists(path));
        const QByteArray before = FileBytes(path);
        disk.Fill();

        const Result r = Run(ExportTo(log, format, path));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        // The whole error goes to standard error as one line ending in a full stop and a newline,
        // and standard output stays empty.
        QCOMPARE(r.err, QStringLiteral("Erro: Não foi possível gravar o arquivo %1: %2.\n")
                            .arg(Native(path), DiskFull));
        QCOMPARE(FileBytes(path), before);
        // Exactly one name on the disk means no partial or temporary file was left beside the
        // earlier one.
        QCOMPARE(disk.Files(), QStringList{"anterior"});
    }

    void aLogOntoAFullDiskExitsWithOneAndKeepsTheEarlierFile() {
        const SmallDisk disk;
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const QString path = disk.FilePath(QStringLiteral("anterior.kvs"));
        // A one-sample log is written while the disk still has room, to stand as the earlier file
        // that the failing log must keep intact.
        MakeLog(path, 1);
        const QByteArray before = FileBytes(path);
        disk.Fill();
        Simulator sim;
        QVERIFY(sim.Start());
        const Result r =
            Run({"log", "--port", sim.path, "--interval", "500", "--count", "2", "--output", path});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(Lines(r.err).last(),
                 QStringLiteral("Erro: Não foi possível gravar o arquivo %1: %2.")
                     .arg(Native(path), DiskFull));
        QVERIFY2(r.err.contains(QStringLiteral("Amostra 0000002 de 0000002")), qPrintable(r.err));
        QCOMPARE(FileBytes(path), before);
        QCOMPARE(disk.Files(), QStringList{"anterior.kvs"});
    }

    // Two node kinds times six commands give twelve rows. In each row, %L stands for the log, %N
    // for the node, %D for the folder and %R for the reason. Commands that write to the node
    // expect status 1 and "criar", and commands that read from it expect status 3 and "abrir".
    void aPipeOrADeviceIsRefusedAndLeftAsItWas_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString create = QStringLiteral("Erro: Não foi possível criar o arquivo %N: %R.\n");
        const QString open = QStringLiteral("Erro: Não foi possível abrir o arquivo %N: %R.\n");
        for (const char* kind : {"fifo", "device"}) {
            QTest::addRow("export to a CSV %s", kind)
                << kind << QStringList{"export", "%L", "--csv", "%N"} << 1 << create;
            QTest::addRow("export to a workbook %s", kind)
                << kind << QStringList{"export", "%L", "--xlsx", "%N"} << 1 << create;
            QTest::addRow("export to a picture %s", kind)
                << kind << QStringList{"export", "%L", "--png", "%N"} << 1 << create;
            // The port does not exist, yet the expected error is about the output node, so this
            // row requires the output path to be refused before any port is opened.
            QTest::addRow("log into a %s", kind)
                << kind << QStringList{"log",        "--port",   "/dev/kv480-nao-existe",
                                       "--interval", "500",      "--count",
                                       "2",          "--output", "%N"}
                << 1 << create;
            QTest::addRow("info of a %s", kind) << kind << QStringList{"info", "%N"} << 3 << open;
            QTest::addRow("export of a %s", kind)
                << kind << QStringList{"export", "%N", "--csv", "%D/b.csv"} << 3 << open;
        }
    }
    void aPipeOrADeviceIsRefusedAndLeftAsItWas() {
        QFETCH(QString, kind);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        MakeLog(log, 6);
        const QString node = dir.filePath(QStringLiteral("no"));
        // Making a device node may need privileges, so only that kind may be skipped. A FIFO that
        // could not be made fails the test.
        const SpecialFile special(node, kind);
        if (!special.Made() && kind == QLatin1String("device"))
            QSKIP("this user may not make device nodes");
        QVERIFY(special.Made());
        // replaceInStrings substitutes inside each argument, so "%D/b.csv" becomes the folder's
        // path followed by "/b.csv".
        args.replaceInStrings(QStringLiteral("%L"), log);
        args.replaceInStrings(QStringLiteral("%N"), node);
        args.replaceInStrings(QStringLiteral("%D"), dir.path());
        Ctl ctl;
        ctl.Start(args);
        // A program stuck on the pipe is killed after ten seconds, and fails the test.
        const Result r = ctl.Finish(10000);
        const QString reason = kind == QLatin1String("fifo")
                                   ? QStringLiteral(
                                         "o caminho é um pipe nomeado (FIFO), não um "
                                         "arquivo comum")
                                   : QStringLiteral(
                                         "o caminho é um dispositivo, não um arquivo "
                                         "comum");
        // The reason is chosen by kind and put in place of %R, and the native node path takes the
        // place of %N in the expected text.
        QCOMPARE(r.status, status);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QString(message).replace("%N", Native(node)).replace("%R", reason));
        // The node must still be of the same kind: the tool neither removed it nor put a regular
        // file in its place.
        QCOMPARE(NodeKind(node), kind);
        // System is needed to list the FIFO or device node, and Hidden to catch hidden leftovers.
        // Exactly these two names means nothing was created beside them.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
                 (QStringList{"a.kvs", "no"}));
    }

    // Each of the four commands is run twice: once with standard output on /dev/full, whose writes
    // fail for lack of space, and once on a pipe whose reader is gone.
    void aStandardOutputThatCannotBeWrittenExitsWithOne_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        const QList<std::pair<const char*, QStringList>> commands = {
            {"info as JSON", {"info", "%L", "--json"}},
            {"info", {"info", "%L"}},
            {"help", {"--help"}},
            {"export", {"export", "%L", "--csv", "%D/b.csv"}}};
        // `name` is a const char*, which fits the %s in each row name.
        for (const auto& [name, args] : commands) {
            QTest::addRow("%s to a full device", name)
                << "/dev/full" << args << QStringLiteral("espaço em disco insuficiente");
            QTest::addRow("%s to a closed pipe", name)
                << "closed pipe" << args << QStringLiteral("o outro lado fechou o canal");
        }
    }
    void aStandardOutputThatCannotBeWrittenExitsWithOne() {
        QFETCH(QString, output);
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("a.kvs"));
        MakeLog(log, 6);
        args.replaceInStrings(QStringLiteral("%L"), log);
        args.replaceInStrings(QStringLiteral("%D"), dir.path());
        Ctl ctl;
        // QProcess can point standard output at /dev/full directly. The closed pipe is installed
        // by the inChild hook instead.
        if (output == QLatin1String("/dev/full"))
            ctl.process.setStandardOutputFile(output);
        else
            ctl.inChild = ClosedPipeAs(STDOUT_FILENO);
        ctl.Start(args);
        const Result r = ctl.Finish();
        QCOMPARE(r.status, 1);
        QCOMPARE(
            r.err,
            QStringLiteral("Erro: Não foi possível escrever na saída padrão: %1.\n").arg(reason));
        // What was asked is done all the same: only its report is lost.
        if (args.contains(QStringLiteral("--csv")))
            QVERIFY(FileBytes(dir.filePath(QStringLiteral("b.csv"))).startsWith("Amostra N\xB0;"));
    }

    void aPortRefusedForPermissionTellsHowToGetAccess() {
        // setpriv needs root to change the user and groups, and exit code 5 is what this and the
        // busy-port test expect for a port that cannot be opened.
        if (geteuid() != 0)
            QSKIP("needs root to run kv480ctl as another user");
        const QString setpriv = QStringLiteral("/usr/bin/setpriv");
        if (!QFile::exists(setpriv))
            QSKIP("setpriv is not installed");
        Simulator sim;
        QVERIFY(sim.Start());
        QProcess ctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        ctl.setProcessEnvironment(env);
        // The user "nobody", in no group: the pseudo-terminal belongs to root alone.
        ctl.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                            BuildDir() + "/kv480ctl", "read", "--port", sim.path});
        // Thirty seconds bounds the run, so a tool that hangs on the port fails here instead of
        // stalling the suite.
        QVERIFY(ctl.waitForFinished(30000));
        QCOMPARE(ctl.exitCode(), 5);
        QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()),
                 QStringLiteral("Erro: Não foi possível abrir a porta %1: sem permissão para usar "
                                "a porta; no Linux, o acesso às portas seriais vem do grupo "
                                "dialout: inclua o usuário nele (sudo usermod -a -G dialout "
                                "USUÁRIO) e entre de novo na sessão.\n")
                     .arg(sim.path));
        QCOMPARE(ctl.readAllStandardOutput(), QByteArray());
    }

    void aPortHeldByAnotherProgramIsToldSo() {
        QTemporaryDir dir;
        Simulator sim;
        QVERIFY(sim.Start());
        Ctl holder;
        // The holder logs up to 1000 samples, so it keeps the port open for the whole test until
        // it is signalled.
        holder.Start({"log", "--port", sim.path, "--interval", "500", "--count", "1000", "--output",
                      dir.filePath(QStringLiteral("a.kvs"))});
        // The first sample's progress line proves the holder already has the port open before
        // anyone else tries it.
        QVERIFY(holder.WaitForError(QStringLiteral("Amostra 0000001 de 0001000")));
        const QString busy = QStringLiteral(
                                 "Não foi possível abrir a porta %1: a porta está em uso por outro "
                                 "programa.")
                                 .arg(sim.path);

        const Result r = Run({"read", "--port", sim.path});
        QCOMPARE(r.status, 5);
        // kv480ctl prints the same reason as the in-process link, with "Erro: " in front and a
        // newline after it.
        QCOMPARE(r.err, QStringLiteral("Erro: ") + busy + QLatin1Char('\n'));
        // The terminal's own port says the same.
        QtSerialLink port;
        port.SetPortName(sim.path);
        try {
            // Open must throw an Error. If it returns, QFAIL ends the test.
            port.Open();
            QFAIL("the port held by another program was opened");
        } catch (const Error& e) {
            QCOMPARE(e.Message(), busy);
        }
        QVERIFY(!port.IsOpen());

        // The test requires a logger stopped with SIGTERM to end with status 0.
        holder.Signal(SIGTERM);
        QCOMPARE(holder.Finish().status, 0);
    }

    void portReasonsAreToldInPortuguese_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("systemText");
        QTest::addColumn<QString>("reason");
        // qt_error_string gives the system's own text for each errno, which SerialErrorText
        // receives next to the Qt error code.
        QTest::newRow("missing") << int(QSerialPort::DeviceNotFoundError) << qt_error_string(ENOENT)
                                 << "a porta não existe";
        QTest::newRow("permission")
            << int(QSerialPort::PermissionError) << qt_error_string(EACCES)
            << "sem permissão para usar a porta; no Linux, o acesso às portas seriais vem do "
               "grupo dialout: inclua o usuário nele (sudo usermod -a -G dialout USUÁRIO) e "
               "entre de novo na sessão";
        // The three PermissionError rows differ only in their system text: EACCES must give the
        // dialout advice, while EBUSY and the locking message must give "in use". The reason
        // therefore depends on the text, not the code alone.
        QTest::newRow("busy") << int(QSerialPort::PermissionError) << qt_error_string(EBUSY)
                              << "a porta está em uso por outro programa";
        QTest::newRow("locked by another program")
            << int(QSerialPort::PermissionError)
            << QStringLiteral("Permission error while locking the device")
            << "a porta está em uso por outro programa";
        QTest::newRow("pulled adapter")
            << int(QSerialPort::ResourceError) << qt_error_string(EIO)
            << "o dispositivo foi removido ou deixou de responder (erro de leitura ou gravação "
               "no dispositivo)";
        QTest::newRow("unknown") << int(QSerialPort::UnknownError)
                                 << QStringLiteral("Unknown error")
                                 << "falha na porta serial (erro desconhecido)";
    }
    void portReasonsAreToldInPortuguese() {
        QFETCH(int, error);
        QFETCH(QString, systemText);
        QFETCH(QString, reason);
        // The column holds an int, so it is cast back to the enum before the call.
        QCOMPARE(SerialErrorText(QSerialPort::SerialPortError(error), systemText), reason);
    }

    void aKilledExportsScratchIsRemovedByTheNextExportAndAtStart() {
        QTemporaryDir dir;
        QTemporaryDir tmp;
        const QProcessEnvironment env = WithTemporaryFolder(tmp.path());
        const QString big = dir.filePath(QStringLiteral("grande.kvs"));
        // 300000 samples make the workbook export last long enough for its scratch folder to be
        // seen and for a signal to reach it in time.
        MakeLog(big, 300000);
        const QString small = dir.filePath(QStringLiteral("pequeno.kvs"));
        MakeLog(small, 6);

        // A running export (held still with SIGSTOP) keeps its folder while another export
        // comes and goes.
        Ctl running;
        running.Start(ExportTo(big, "xlsx", dir.filePath(QStringLiteral("grande.xlsx"))),
                      QStringLiteral("C.UTF-8"), env);
        QTRY_COMPARE_WITH_TIMEOUT(ScratchFolders(tmp.path()).size(), 1, 20000);
        // SIGSTOP freezes the first export with its folder present. The second export then has to
        // clean up only leftovers, keeping the live folder and removing its own.
        running.Signal(SIGSTOP);
        const QStringList live = ScratchFolders(tmp.path());
        Ctl other;
        other.Start(ExportTo(small, "xlsx", dir.filePath(QStringLiteral("pequeno.xlsx"))),
                    QStringLiteral("C.UTF-8"), env);
        QCOMPARE(other.Finish().status, 0);
        QCOMPARE(ScratchFolders(tmp.path()), live);
        running.Signal(SIGCONT);
        // After SIGCONT, the export gets up to 120 seconds to finish, and must then remove its own
        // folder and leave a zip file, which starts with "PK".
        QCOMPARE(running.Finish(120000).status, 0);
        QCOMPARE(ScratchFolders(tmp.path()), QStringList());
        QVERIFY(FileBytes(dir.filePath(QStringLiteral("grande.xlsx"))).startsWith("PK"));

        // One killed while it compresses leaves its folder, with the workbook in it...
        for (const QString& next : {QStringLiteral("export"), QStringLiteral("start")}) {
            Ctl killed;
            killed.Start(ExportTo(big, "xlsx", dir.filePath(QStringLiteral("morta.xlsx"))),
                         QStringLiteral("C.UTF-8"), env);
            QTRY_COMPARE_WITH_TIMEOUT(ScratchFolders(tmp.path()).size(), 1, 20000);
            const QDir folder(tmp.filePath(ScratchFolders(tmp.path()).front()));
            // A non-empty folder means the export has already written into it, so the kill leaves
            // real content behind.
            QTRY_VERIFY_WITH_TIMEOUT(!folder.isEmpty(), 30000);
            killed.Signal(SIGKILL);
            // The test expects Finish to report -1 for a process ended by a signal.
            QCOMPARE(killed.Finish().status, -1);
            QVERIFY(folder.exists());
            // The destination is never created: the unfinished workbook exists only in the scratch
            // folder.
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("morta.xlsx"))));

            // ... which the next export, or the terminal's start, removes.
            if (next == QLatin1String("export")) {
                Ctl after;
                after.Start(ExportTo(small, "xlsx", dir.filePath(QStringLiteral("depois.xlsx"))),
                            QStringLiteral("C.UTF-8"), env);
                QCOMPARE(after.Finish().status, 0);
                QCOMPARE(ScratchFolders(tmp.path()), QStringList());
            } else {
                QTemporaryDir home;
                QProcess terminal;
                QProcessEnvironment terminalEnv = env;
                // HOME and XDG_CONFIG_HOME point at an empty folder, so the terminal reads and
                // writes no settings of the user running the tests. The offscreen platform lets it
                // start without a display.
                terminalEnv.insert(QStringLiteral("HOME"), home.path());
                terminalEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
                terminalEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                terminal.setProcessEnvironment(terminalEnv);
                terminal.setWorkingDirectory(home.path());
                terminal.start(BuildDir() + QStringLiteral("/kv480-terminal"));
                QVERIFY(terminal.waitForStarted(5000));
                // The cleanup must happen with no user action, within twenty seconds. The terminal
                // does not exit by itself, so it is killed and then reaped.
                QTRY_COMPARE_WITH_TIMEOUT(ScratchFolders(tmp.path()), QStringList(), 20000);
                terminal.kill();
                terminal.waitForFinished(5000);
            }
        }
    }
};

// QTEST_MAIN supplies main(). The moc include is required because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(CtlFaultE2ETest)
#include "CtlFaultE2ETest.moc"
