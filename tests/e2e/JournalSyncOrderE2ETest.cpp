// The order in which journals reach the disk, read from a real trace of the system calls
// (strace): a folder made for journals is synced in the folder above it, a new journal is
// made new and never through a link, and a journal removed is removed for good (its folder
// synced), after the sample log that holds its samples is on the disk. The test runs itself
// as the terminal's child.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "link/Protocol.h"
#include "support/CtlProcess.h"
#include "support/Fakes.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

const char ChildFlag[] = "--terminal-child";

// The terminal on the log folder `argv[2]`, which does not exist yet: three readings, their
// journal synced, then removed as a copy that is no longer needed is.
int TerminalChild(int argc, char** argv) {
    QApplication app(argc, argv);
    MainFormFixture f;
    MainFormServices services = f.Services(f.serial);
    services.logFolder = QString::fromLocal8Bit(argv[2]);
    TMainForm form(services);
    WaitForJournalScan(form);
    for (int i = 0; i < 3; ++i)
        f.serial.Deliver(EncodeStatusFrame({25000 + i, 30000, 2000000, 0, 4000, 0, 400, 1, 0}));
    if (!form.Journal())
        return 2;
    form.Journal()->Sync();
    form.Journal()->Remove();
    return 0;
}

// One finished system call of the trace, with a file descriptor named by the path it was
// opened with.
struct Call {
    QString name;  ///< "mkdir", "open", "sync", "unlink", "name" (a rename or a link)
    QString path;  ///< what it acted on (for a new name, the name; an unnamed file opened
                   ///< in a folder is FOLDER/<tmpfile>)
    QString flags;
};

const QString TracedCalls = QStringLiteral(
    "openat,fsync,fdatasync,unlink,unlinkat,rename,renameat,renameat2,link,linkat,"
    "mkdir,mkdirat");

// Runs `program` under strace and returns its calls in the order they finished.
QList<Call> Traced(const QString& program, const QStringList& args, const QString& traceFile,
                   int* status) {
    QProcess strace;
    strace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The leak checker cannot run under a tracer: it stops the traced program with a fatal
    // error of its own. The calls traced are the same with it off.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    strace.setProcessEnvironment(env);
    strace.start(
        QStringLiteral("strace"),
        QStringList{"-f", "-qq", "-o", traceFile, "-e", "trace=" + TracedCalls, program} + args);
    strace.waitForFinished(120000);
    *status = strace.exitCode();

    QFile file(traceFile);
    QList<Call> calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    QHash<QString, QString> pending;  // by thread: a call another thread's call interrupted
    QHash<int, QString> fds;
    const QRegularExpression shape(QStringLiteral("^(\\w+)\\((.*)\\) += (-?\\d+)"));
    const QRegularExpression quoted(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space < 0)
            continue;
        const QString thread = line.left(space);
        QString call = line.mid(space + 1).trimmed();
        if (call.endsWith(QLatin1String(" <unfinished ...>"))) {
            pending[thread] = call.chopped(17);
            continue;
        }
        if (call.startsWith(QLatin1String("<... "))) {
            const qsizetype resumed = call.indexOf(QLatin1String(" resumed>"));
            call = pending.take(thread) + call.mid(resumed + 9);
        }
        const auto m = shape.match(call);
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1);
        const QString argsText = m.captured(2);
        const long long result = m.captured(3).toLongLong();
        QStringList paths;
        for (auto it = quoted.globalMatch(argsText); it.hasNext();)
            paths << it.next().captured(1);
        if (result < 0)
            continue;
        if (name == QLatin1String("openat") && !paths.isEmpty()) {
            const QString path = argsText.contains(QLatin1String("O_TMPFILE"))
                                     ? paths[0] + QStringLiteral("/<tmpfile>")
                                     : paths[0];
            fds[int(result)] = path;
            calls << Call{"open", path, argsText};
        } else if (name == QLatin1String("fsync") || name == QLatin1String("fdatasync")) {
            calls << Call{"sync", fds.value(argsText.section(QLatin1Char(','), 0, 0).toInt()), {}};
        } else if (name.startsWith(QLatin1String("unlink")) && !paths.isEmpty()) {
            calls << Call{"unlink", paths[0], {}};
        } else if ((name.startsWith(QLatin1String("rename")) ||
                    name.startsWith(QLatin1String("link"))) &&
                   paths.size() == 2) {
            calls << Call{"name", paths[1], {}};
        } else if (name.startsWith(QLatin1String("mkdir")) && !paths.isEmpty()) {
            calls << Call{"mkdir", paths[0], {}};
        }
    }
    return calls;
}

// The index of the first call named `name` on `path` from `from` on, or -1.
qsizetype Find(const QList<Call>& calls, const QString& name, const QString& path,
               qsizetype from = 0) {
    for (qsizetype k = std::max<qsizetype>(from, 0); k < calls.size(); ++k) {
        if (calls[k].name == name && calls[k].path == path)
            return k;
    }
    return -1;
}

QString Show(const QList<Call>& calls) {
    QStringList lines;
    for (const Call& c : calls)
        lines << c.name + QLatin1Char(' ') + c.path;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

class JournalSyncOrderE2ETest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QFAIL("strace is missing: bash scripts/setup.sh installs it");
    }

    // The terminal on a first run: the folders it makes reach the disk in the folders above
    // them before the journal in them is synced; the removed journal's folder is synced.
    void theTerminalMakesItsFoldersAndRemovesItsJournalsDurably() {
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("novo"));
        const QString folder = top + QStringLiteral("/log");
        int status = -1;
        const QList<Call> calls =
            Traced(QCoreApplication::applicationFilePath(), {ChildFlag, folder},
                   dir.filePath(QStringLiteral("trace")), &status);
        QCOMPARE(status, 0);
        const QString journal = folder + QStringLiteral("/amostras_05032024_142501.kvj");
        const qsizetype madeTop = Find(calls, "mkdir", top);
        const qsizetype madeFolder = Find(calls, "mkdir", folder);
        const qsizetype created = Find(calls, "open", journal);
        const qsizetype journalSynced = Find(calls, "sync", journal);
        const qsizetype unlinked = Find(calls, "unlink", journal);
        QVERIFY2(madeTop >= 0 && madeFolder > madeTop && created > madeFolder &&
                     journalSynced > created && unlinked > journalSynced,
                 qPrintable(Show(calls)));
        // Each folder made is synced in the one above it before anything goes into it.
        QVERIFY2(Find(calls, "sync", dir.path(), madeTop) < madeFolder &&
                     Find(calls, "sync", dir.path(), madeTop) > madeTop,
                 qPrintable(Show(calls)));
        QVERIFY2(Find(calls, "sync", top, madeFolder) > madeFolder &&
                     Find(calls, "sync", top, madeFolder) < created,
                 qPrintable(Show(calls)));
        QVERIFY2(calls[created].flags.contains(QLatin1String("O_EXCL")), qPrintable(Show(calls)));
        // The new journal's name is synced with its first records, and its removal after it.
        QVERIFY2(Find(calls, "sync", folder, journalSynced) > journalSynced &&
                     Find(calls, "sync", folder, journalSynced) < unlinked,
                 qPrintable(Show(calls)));
        QVERIFY2(Find(calls, "sync", folder, unlinked) > unlinked, qPrintable(Show(calls)));
        QVERIFY(!QFile::exists(journal));
    }

    // `kv480ctl log`: the journal is made new and never through a link; it goes only once
    // the sample log is on the disk under its name, and its removal is synced too.
    void theLogCommandRemovesItsJournalOnlyOnceTheLogIsOnTheDisk() {
        QTemporaryDir dir;
        Simulator sim;
        QVERIFY(sim.Start());
        const QString log = dir.filePath(QStringLiteral("amostras.kvs"));
        const QString journal = log + JournalExtension;
        int status = -1;
        const QList<Call> calls = Traced(
            BuildDir() + QStringLiteral("/kv480ctl"),
            {"log", "--port", sim.path, "--interval", "500", "--count", "2", "--output", log},
            dir.filePath(QStringLiteral("trace")), &status);
        QCOMPARE(status, 0);
        QCOMPARE(LoadSampleLog(log, SampleCapacity).log.SampleCount, 2u);
        const qsizetype created = Find(calls, "open", journal);
        QVERIFY2(created >= 0, qPrintable(Show(calls)));
        QVERIFY2(calls[created].flags.contains(QLatin1String("O_EXCL")) &&
                     calls[created].flags.contains(QLatin1String("O_NOFOLLOW")),
                 qPrintable(calls[created].flags));
        // The log is written unnamed (or under a temporary name), synced, then named.
        const qsizetype renamed = Find(calls, "name", log);
        const qsizetype unlinked = Find(calls, "unlink", journal);
        QVERIFY2(renamed > created && unlinked > renamed, qPrintable(Show(calls)));
        // The log's bytes, then its name, are on the disk before the journal goes.
        qsizetype logSynced = -1;
        for (qsizetype k = created; k < renamed; ++k) {
            if (calls[k].name == QLatin1String("sync") &&
                (calls[k].path.startsWith(log + QLatin1Char('.')) ||
                 calls[k].path == dir.filePath(QStringLiteral("<tmpfile>"))))
                logSynced = k;
        }
        QVERIFY2(logSynced > created, qPrintable(Show(calls)));
        const qsizetype nameSynced = Find(calls, "sync", dir.path(), renamed);
        QVERIFY2(nameSynced > renamed && nameSynced < unlinked, qPrintable(Show(calls)));
        QVERIFY2(Find(calls, "sync", dir.path(), unlinked) > unlinked, qPrintable(Show(calls)));
        QVERIFY(!QFile::exists(journal));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], ChildFlag) == 0)
        return TerminalChild(argc, argv);
    QApplication app(argc, argv);
    JournalSyncOrderE2ETest test;
    return QTest::qExec(&test, argc, argv);
}

#include "JournalSyncOrderE2ETest.moc"
