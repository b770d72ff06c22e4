// Every file the programs write or read, against the real faults: a disk that is full, a pipe,
// a device or a socket where the file should be, and a symbolic link that must keep working.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "UnitFakes.h"
#include "files/CsvExport.h"
#include "files/SafeFile.h"
#include "files/SampleLogFile.h"
#include "files/Settings.h"
#include "files/WorkbookExport.h"
#include "sampling/Error.h"
#include "support/FaultFiles.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Three samples with outputs of 1000, 2000 and 3000 counts on a 4000 full scale, one second apart,
// so every writer has real values to convert.
TerminalState Fixture() {
    TerminalState s(8);
    s.OutputMaxCount = 4000;
    const double temperatures[] = {23.5, -5.25, 612.125};
    for (quint32 i = 0; i < 3; ++i) {
        s.Store.SampleTemperatures()[i] = temperatures[i];
        s.Store.SampleOutputs()[i] = 1000.0 * (i + 1);
        s.Store.SetSampleStamp(i, QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1)).addSecs(i));
    }
    s.SampleCount = 3;
    return s;
}

// Twenty thousand samples: more than 64 KB in every format.
TerminalState BigStore() {
    // Only temperatures and stamps are set, and every stamp is the same instant; the byte size
    // alone is what counts here.
    const quint32 n = 20000;
    TerminalState big(n);
    big.OutputMaxCount = 4000;
    for (quint32 i = 0; i < n; ++i) {
        big.Store.SampleTemperatures()[i] = 20.0 + i * 0.001;
        big.Store.SetSampleStamp(i, QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1)));
    }
    big.SampleCount = n;
    return big;
}

// A path that cannot be opened reads as a marker, so a missing file shows up in comparisons as
// "<missing>".
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Messages name paths with the platform's separators, so expected messages are built with the same
// conversion.
QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// One way the programs write a file: what it does, and how its failure begins.
struct Write {
    // Performs the write at the given path; an Error thrown from it is what ErrorOf reports.
    std::function<void(const QString&)> run;
    QString failure;  // "%1" is the path, "%2" the reason
};

const QString CannotCreate = QStringLiteral("Não foi possível criar o arquivo %1: %2.");
const QString CannotWrite = QStringLiteral("Não foi possível gravar o arquivo %1: %2.");

// Maps a row name to its writer. Any other name, such as "check before logging", falls through to
// CheckCanWrite, whose message begins as CannotCreate.
Write WriteNamed(const QString& name) {
    if (name == QLatin1String("sample log"))
        return {[](const QString& p) { SaveSampleLog(p, Fixture()); }, CannotWrite};
    if (name == QLatin1String("CSV"))
        return {[](const QString& p) { ExportSamplesCsv(p, Fixture(), ','); }, CannotWrite};
    if (name == QLatin1String("workbook"))
        return {[](const QString& p) { ExportSamplesWorkbook(p, Fixture()); }, CannotWrite};
    if (name == QLatin1String("settings")) {
        // The settings failure names the key LW and the settings path instead of using the general
        // write message.
        return {[](const QString& p) { Settings(p).WriteInteger(QStringLiteral("LW"), 3); },
                QStringLiteral("Não foi possível gravar LW nas configurações (%1): %2.")};
    }
    return {[](const QString& p) { CheckCanWrite(p); }, CannotCreate};
}

// The data functions use mid(0, 4) for the four names that leave a file to compare; the check,
// along with "load", appears only in the special-file rows.
const QStringList Writes = {"sample log", "CSV", "workbook", "settings", "check before logging"};

// The reason text expected for a full disk; SystemReason gives it for both ENOSPC and EDQUOT.
const QString DiskFull = QStringLiteral("espaço em disco insuficiente");

}  // namespace

class FileFaultTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The workbook's scratch folders go to a temporary folder of this test's own.
        QVERIFY(scratch.isValid());
        // Set before any test runs, so every workbook export below uses the scratch folder unless
        // a test points TMPDIR elsewhere and back.
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    }

    void aWriteOntoAFullDiskFailsAndKeepsTheEarlierFile_data() {
        QTest::addColumn<QString>("write");
        for (const QString& w : Writes.mid(0, 4))
            QTest::newRow(qPrintable(w)) << w;
    }
    void aWriteOntoAFullDiskFailsAndKeepsTheEarlierFile() {
        QFETCH(QString, write);
        const SmallDisk disk;
        // Without a mounted small disk the row is skipped, with disk.Why() given as the reason.
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const QString path = disk.FilePath(QStringLiteral("anterior"));
        const Write w = WriteNamed(write);
        // The earlier file is one this program wrote: a workbook gets a sheet added to it.
        w.run(path);
        const QByteArray before = ReadAll(path);
        QVERIFY(!before.isEmpty());
        // After Fill, the same write must fail with the full-disk reason, keep the earlier bytes,
        // and leave no stray file beside them.
        disk.Fill();
        QCOMPARE(ErrorOf([&] { w.run(path); }), w.failure.arg(Native(path), DiskFull));
        QCOMPARE(ReadAll(path), before);
        // Only the earlier file may be listed, so no temporary file from the failed write was left
        // behind.
        QCOMPARE(disk.Files(), QStringList{"anterior"});
    }

    void aFileLargerThanTheDiskFailsAndKeepsTheEarlierOne_data() {
        QTest::addColumn<QString>("write");
        QTest::newRow("sample log") << "sample log";
        QTest::newRow("CSV") << "CSV";
        QTest::newRow("workbook") << "workbook";
    }
    void aFileLargerThanTheDiskFailsAndKeepsTheEarlierOne() {
        QFETCH(QString, write);
        const SmallDisk disk;
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const QString path = disk.FilePath(QStringLiteral("anterior"));
        WriteNamed(write).run(path);
        const QByteArray before = ReadAll(path);
        // Here the disk is not filled: the small earlier file fits, but the 20000-sample store
        // must not, in each of the three formats.
        const TerminalState big = BigStore();
        const QString message = ErrorOf([&] {
            if (write == QLatin1String("sample log"))
                SaveSampleLog(path, big);
            else if (write == QLatin1String("CSV"))
                ExportSamplesCsv(path, big, ',');
            else
                ExportSamplesWorkbook(path, big);
        });
        QCOMPARE(message, CannotWrite.arg(Native(path), DiskFull));
        QCOMPARE(ReadAll(path), before);
        // Hidden entries are included so that a leftover temporary file would be caught.
        QCOMPARE(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"anterior"});
    }

    // A writer that never looks at what its writes return (the PDF writer stops at a short
    // one and says nothing) still gets no cut file under the name: the rest of a short write
    // is written again, and the disk's own error fails the save.
    void aWriterThatIgnoresAShortWriteGetsNoCutFile_data() {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("nothing there before") << false;
        QTest::newRow("an earlier file") << true;
    }
    void aWriterThatIgnoresAShortWriteGetsNoCutFile() {
        QFETCH(bool, earlier);
        const SmallDisk disk(16);
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const QString path = disk.FilePath(QStringLiteral("relatorio.pdf"));
        const QByteArray before = "%PDF-1.4 anterior";
        if (earlier)
            WriteFileSafely(path, [&](QIODevice& out) { out.write(before); });
        // 32 KiB written in a single call whose return value the callback ignores.
        const QByteArray bytes(32 * 1024, 'x');
        QCOMPARE(ErrorOf([&] { WriteFileSafely(path, [&](QIODevice& out) { out.write(bytes); }); }),
                 CannotWrite.arg(Native(path), DiskFull));
        // With nothing there before, no file may be left at all; ReadAll's marker shows that the
        // name is absent.
        QCOMPARE(ReadAll(path), earlier ? before : QByteArray("<missing>"));
        QCOMPARE(disk.Files(), earlier ? QStringList{"relatorio.pdf"} : QStringList());
    }

    void aFullTemporaryFolderStopsTheWorkbookWithTheSystemsReason_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new workbook") << false;
        QTest::newRow("sheet added to a workbook") << true;
    }
    void aFullTemporaryFolderStopsTheWorkbookWithTheSystemsReason() {
        QFETCH(bool, existing);
        const SmallDisk disk;
        if (!disk.Mounted())
            QSKIP(disk.Why());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("amostras.xlsx"));
        if (existing)
            ExportSamplesWorkbook(path, Fixture());
        const QByteArray before = ReadAll(path);
        const TerminalState big = BigStore();
        // The scratch folder goes where the system's temporary files go: here, the small disk.
        qputenv("TMPDIR", QFile::encodeName(disk.Path()));
        const QString message = ErrorOf([&] { ExportSamplesWorkbook(path, big); });
        // TMPDIR goes back to the scratch folder before any comparison, so a failing check cannot
        // leave later tests pointed at the small disk.
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
        // The message names the temporary folder, not the workbook path, because that is where
        // space ran out.
        QCOMPARE(message, QStringLiteral("Não foi possível gerar a planilha na pasta temporária "
                                         "%1: espaço em disco insuficiente.")
                              .arg(Native(disk.Path())));
        QCOMPARE(ReadAll(path), before);
        // All entries, hidden ones included, must be gone: no scratch folder or file may stay on
        // the small disk.
        QCOMPARE(
            QDir(disk.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    void whatIsNoRegularFileIsRefusedAndLeftAsItWas_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("reason");
        // A link to a FIFO must give the FIFO's reason, so the path is judged by what it points
        // to.
        const std::pair<const char*, const char*> kinds[] = {
            {"fifo", "o caminho é um pipe nomeado (FIFO), não um arquivo comum"},
            {"device", "o caminho é um dispositivo, não um arquivo comum"},
            {"socket", "o caminho é um socket, não um arquivo comum"},
            {"link to a fifo", "o caminho é um pipe nomeado (FIFO), não um arquivo comum"}};
        for (const auto& [kind, reason] : kinds) {
            // Four kinds times the five writes plus "load" gives 24 rows.
            for (const QString& w : Writes + QStringList{"load"}) {
                QTest::addRow("%s, %s", qPrintable(w), kind)
                    << QString::fromLatin1(kind) << w << QString::fromUtf8(reason);
            }
        }
    }
    void whatIsNoRegularFileIsRefusedAndLeftAsItWas() {
        QFETCH(QString, kind);
        QFETCH(QString, write);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("no"));
        // In the link case the node itself is a FIFO, and the link to it is made below.
        const SpecialFile special(
            node, kind == QLatin1String("link to a fifo") ? QStringLiteral("fifo") : kind);
        if (!special.Made() && kind == QLatin1String("device"))
            QSKIP("this user may not make device nodes");
        QVERIFY(special.Made());
        QString path = node;
        if (kind == QLatin1String("link to a fifo")) {
            path = dir.filePath(QStringLiteral("ligacao"));
            QVERIFY(QFile::link(node, path));
        }
        // The kinds are recorded before the attempt, so the test can show afterwards that neither
        // the node nor the link was replaced or removed.
        const QString nodeKind = NodeKind(node);
        const QString pathKind = NodeKind(path);

        // A pipe must not hold the program: what would wait for a writer is not opened.
        auto message = std::make_shared<QString>();
        // The lambda is copied into FinishesWithin; the message sits behind a shared_ptr, so the
        // test reads what the run wrote.
        const bool finished = FinishesWithin(10000, [=] {
            if (write == QLatin1String("load"))
                *message = ErrorOf([&] { LoadSampleLog(path, 16); });
            else
                *message = ErrorOf([&] { WriteNamed(write).run(path); });
        });
        QVERIFY2(finished, "the program waited on the pipe");
        // Loading fails at open and settings use their own message; every other write is refused
        // before a file is created, hence CannotCreate.
        const QString failure = write == QLatin1String("load")
                                    ? QStringLiteral("Não foi possível abrir o arquivo %1: %2.")
                                : write == QLatin1String("settings") ? WriteNamed(write).failure
                                                                     : CannotCreate;
        QCOMPARE(*message, failure.arg(Native(path), reason));
        QCOMPARE(NodeKind(node), nodeKind);
        QCOMPARE(NodeKind(path), pathKind);
        // Only the node may be in the folder, plus the link in the link case; nothing was created
        // beside them.
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                .size(),
            path == node ? 1 : 2);
    }

    void settingsInAPipeAreReadAsNoneWithoutWaiting() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kv480.conf"));
        const SpecialFile fifo(path, QStringLiteral("fifo"));
        QVERIFY(fifo.Made());
        // It starts true, so the check passes only if Contains actually ran and returned false.
        auto found = std::make_shared<bool>(true);
        QVERIFY2(
            FinishesWithin(10000, [=] { *found = Settings(path).Contains(QStringLiteral("LW")); }),
            "reading the settings waited on the pipe");
        QVERIFY(!*found);
        QCOMPARE(NodeKind(path), QStringLiteral("fifo"));
    }

    void aSymbolicLinkIsWrittenThroughAndKept_data() {
        QTest::addColumn<QString>("write");
        for (const QString& w : Writes.mid(0, 4))
            QTest::newRow(qPrintable(w)) << w;
    }
    void aSymbolicLinkIsWrittenThroughAndKept() {
        QFETCH(QString, write);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
        const QString target = dir.filePath(QStringLiteral("real/arquivo"));
        const QString link = dir.filePath(QStringLiteral("ligacao"));
        const Write w = WriteNamed(write);
        w.run(target);
        const QByteArray once = ReadAll(target);
        // The link target is relative to the link's folder and resolves to real/arquivo.
        QVERIFY(QFile::link(QStringLiteral("real/arquivo"), link));
        w.run(link);
        // Writing through the link must keep it a link to the same target, with the target still a
        // regular file, instead of putting a new file in the link's place.
        QCOMPARE(NodeKind(link), QStringLiteral("link"));
        QCOMPARE(QFile::symLinkTarget(link), target);
        QCOMPARE(NodeKind(target), QStringLiteral("file"));
        // A workbook grows because a sheet is added; the other writers are expected to produce the
        // same bytes again.
        if (write == QLatin1String("workbook")) {
            QVERIFY(ReadAll(target).size() > once.size());  // a second sheet
        } else {
            QCOMPARE(ReadAll(target), once);
        }
        // No temporary file is left beside the target in its folder.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"arquivo"});
        if (write == QLatin1String("sample log")) {
            // A sample log written through the link must read back through it with its three
            // samples.
            const SampleLogRead read = LoadSampleLog(link, 16);
            QCOMPARE(read.status, SampleLogRead::Ok);
            QCOMPARE(read.log.SampleCount, 3u);
        }
    }

    void systemReasonsAreToldInPortuguese_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << ENOENT << "o arquivo ou a pasta não existe";
        QTest::newRow("permission") << EACCES << "sem permissão de acesso";
        QTest::newRow("not permitted") << EPERM << "sem permissão de acesso";
        QTest::newRow("busy") << EBUSY << "em uso por outro programa";
        QTest::newRow("full disk") << ENOSPC << "espaço em disco insuficiente";
        QTest::newRow("quota") << EDQUOT << "espaço em disco insuficiente";
        QTest::newRow("name too long") << ENAMETOOLONG << "nome longo demais";
        QTest::newRow("read-only") << EROFS << "o sistema de arquivos só permite leitura";
        QTest::newRow("closed pipe") << EPIPE << "o outro lado fechou o canal";
    }
    void systemReasonsAreToldInPortuguese() {
        QFETCH(int, error);
        QFETCH(QString, reason);
        // SystemReason takes either an errno value or Qt's error text for it, and both must give
        // the same Portuguese reason; EACCES and EPERM share one, as do ENOSPC and EDQUOT.
        QCOMPARE(SystemReason(error), reason);
        // The same from the text Qt gives, in whatever language the system speaks.
        QCOMPARE(SystemReason(qt_error_string(error)), reason);
    }

    void aNameTooLongIsToldInPortuguese() {
        QTemporaryDir dir;
        // A 300-character name plus extension, long enough that the system refuses it with "nome
        // longo demais".
        const QString path = dir.filePath(QString(300, QLatin1Char('a')) + ".kvs");
        // The data goes to a file without a name first; the name fails when it is given.
        QCOMPARE(ErrorOf([&] { SaveSampleLog(path, Fixture()); }),
                 CannotWrite.arg(Native(path), QStringLiteral("nome longo demais")));
        // The folder must be empty afterwards, with not even the unnamed data left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        // Loading the same path must fail at open with the same reason.
        QCOMPARE(ErrorOf([&] { LoadSampleLog(path, 16); }),
                 QStringLiteral("Não foi possível abrir o arquivo %1: nome longo demais.")
                     .arg(Native(path)));
    }

private:
    // Created with the test object, so it exists before initTestCase runs and is removed together
    // with the object.
    QTemporaryDir scratch;
};

QTEST_GUILESS_MAIN(FileFaultTest)
#include "FileFaultTest.moc"
