// A save cut short by the end of the process (killed, power gone): the operator's earlier file
// must survive whole, and no partial file may take its name. The test runs itself as the
// saving child and kills it halfway through the write.

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>

#include "files/SampleLogFile.h"
#include "sampling/TerminalState.h"

using namespace kv480;

namespace {

constexpr quint32 LargeStore = 400'000;
const char ChildFlag[] = "--save-child";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The size of the file the process `pid` has open in `folder`, other than `keep`; -1 when
// there is none. The file may have no name yet: it is reached through the descriptor.
qint64 PartialWriteSize(qint64 pid, const QString& folder, const QString& keep) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd :
         QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + '/' + fd);
        if (target.startsWith(folder + '/') && target != keep)
            return QFileInfo(fds + '/' + fd).size();
    }
    return -1;
}

// The child: fills a large store and saves it to `path`, stopping for good halfway.
int SaveAndStallHalfway(const char* path) {
    TerminalState s(LargeStore);
    for (quint32 i = 0; i < LargeStore; ++i) {
        s.Store.SampleTemperatures()[i] = 20.0 + i * 0.001;
        s.Store.SampleOutputs()[i] = 2048 + i % 100;
        s.Store.SetSampleStamp(i, QStringLiteral("14:25:01 05/03/2024"));
    }
    s.SampleCount = LargeStore;
    bool told = false;
    SaveSampleLog(QString::fromLocal8Bit(path), s, [&](quint64 done, quint64 total) {
        if (told || done < total / 2)
            return;
        told = true;
        std::printf("metade\n");
        std::fflush(stdout);
        for (;;)
            pause();
    });
    return 1;  // the parent kills the child before the save ends
}

}  // namespace

class SaveKilledE2ETest : public QObject {
    Q_OBJECT
private slots:
    void aSaveKilledHalfwayLeavesTheEarlierFileWhole() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("amostras.kvs"));
        TerminalState earlier(16);
        earlier.Store.SampleTemperatures()[0] = 21.5;
        earlier.Store.SetSampleStamp(0, QStringLiteral("14:00:00 05/03/2024"));
        earlier.SampleCount = 1;
        SaveSampleLog(path, earlier);
        const QByteArray before = ReadAll(path);

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {ChildFlag, path});
        QVERIFY(child.waitForStarted(5000));
        QElapsedTimer waited;
        waited.start();
        while (!child.canReadLine() && waited.elapsed() < 60000)
            child.waitForReadyRead(100);
        QCOMPARE(child.readLine(), QByteArray("metade\n"));
        // The write is under way, into a file of its own beside the earlier one.
        QVERIFY(PartialWriteSize(child.processId(), dir.path(), path) > 0);
        QCOMPARE(ReadAll(path), before);
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(ReadAll(path), before);
        const SampleLogRead read = LoadSampleLog(path, 16);
        QCOMPARE(read.status, SampleLogRead::Ok);
        QCOMPARE(read.log.SampleCount, 1u);
        // What is left of the cut write keeps a name of its own.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            if (name == QLatin1String("amostras.kvs"))
                continue;
            QVERIFY2(name.startsWith(QLatin1String("amostras.kvs.")), qPrintable(name));
            QVERIFY(QFileInfo(dir.filePath(name)).size() < SampleLogSize(LargeStore));
        }
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], ChildFlag) == 0)
        return SaveAndStallHalfway(argv[2]);
    QCoreApplication app(argc, argv);
    SaveKilledE2ETest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SaveKilledE2ETest.moc"
