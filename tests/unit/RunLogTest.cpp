/*
 * Checks RunLog, which keeps console rows, each with a colour and a date-time prefix. Once SetName
 * gives it a name, RunLog mirrors those rows to a .txt file in its folder. Also checks
 * ClaimUniqueFile, which picks a file name no other run holds. Rows exist as soon as WriteLog
 * returns; the file may lag behind, yet the next write catches it up by putting the whole console
 * in it when the file was missing, changed by others, replaced by a link or cut short by a full
 * disk. Batches hold file writes until the outermost one closes. File lines end in CR LF and
 * non-ASCII characters take one byte each.
 */
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstdio>

#include "UnitFakes.h"
#include "files/RunLog.h"
#include "files/UniqueFile.h"
#include "support/FaultFiles.h"

using namespace kv480;
using kv480::test::FileBytes;
using kv480::test::NodeKind;
using kv480::test::SmallDisk;

namespace {

// One fixed local time serves as the clock; every expected prefix below is built from it.
const QDateTime T0(QDate(2024, 3, 5), QTime(14, 25, 7));

}  // namespace

class RunLogTest : public QObject {
    Q_OBJECT
private slots:
    // The prefix is day/month/year, a dash, then hours:minutes:seconds and a colon. The colour is
    // kept per row and never appears in the text.
    void linesCarryDateTimeAndColour() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.WriteLog(QStringLiteral("Erro: falhou"), clRed, T0);
        log.WriteLog(QStringLiteral("ok"), clBlack, T0.addSecs(1));
        QCOMPARE(log.RowCount(), 2);
        QCOMPARE(log.RowText(0), QStringLiteral("05/03/2024 - 14:25:07: Erro: falhou"));
        QCOMPARE(log.RowColour(0), clRed);
        QCOMPARE(log.RowText(1), QStringLiteral("05/03/2024 - 14:25:08: ok"));
        QCOMPARE(log.RowColour(1), clBlack);
    }

    void prefixFollowsTheClockToTheSecond() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        const QDateTime utc(QDate(2024, 3, 5), QTime(14, 25, 7), Qt::UTC);
        // Milliseconds are dropped, not rounded: 400 ms and 999 ms past the second both keep :07.
        // The prefix uses each QDateTime's own zone, so the UTC time prints 14:25:07 and the same
        // instant at an offset of 3600 s prints 15:25:07.
        const QDateTime times[] = {T0,
                                   T0.addMSecs(400),
                                   T0.addDays(1),
                                   T0.addDays(1).addMSecs(999),
                                   T0.addDays(1).addSecs(1),
                                   T0,
                                   utc,
                                   utc.toOffsetFromUtc(3600)};
        for (const QDateTime& t : times)
            log.WriteLog(QStringLiteral("x"), clBlack, t);
        const QStringList expected = {"05/03/2024 - 14:25:07: x", "05/03/2024 - 14:25:07: x",
                                      "06/03/2024 - 14:25:07: x", "06/03/2024 - 14:25:07: x",
                                      "06/03/2024 - 14:25:08: x", "05/03/2024 - 14:25:07: x",
                                      "05/03/2024 - 14:25:07: x", "05/03/2024 - 15:25:07: x"};
        QStringList rows;
        for (qsizetype i = 0; i < log.RowCount(); ++i)
            rows << log.RowText(i);
        QCOMPARE(rows, expected);
    }

    void fileMirrorsTheConsoleOnceNamedInWindows1252WithCrLf() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.WriteLog(QStringLiteral("KV-480 Terminal v1.0 - Console de operações."), clBlack, T0);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());  // no name yet
        // After naming, the next write puts the whole console in the file, including the line
        // written before the name existed.
        log.SetName(QStringLiteral("log_05032024_142507"));
        log.WriteLog(QStringLiteral("Arquivo de log log_05032024_142507.txt criado."), clBlack, T0);
        // The accented characters are expected as single bytes rather than UTF-8 sequences, and
        // each line ends in CR LF.
        const QByteArray expected =
            "05/03/2024 - 14:25:07: KV-480 Terminal v1.0 - Console de opera\xE7\xF5"
            "es.\r\n"
            "05/03/2024 - 14:25:07: Arquivo de log log_05032024_142507.txt criado.\r\n";
        QCOMPARE(FileBytes(dir.filePath("log_05032024_142507.txt")), expected);
        // Each of the three symbols becomes exactly one byte in the file.
        log.WriteLog(QStringLiteral("Amostra ° ºC €"), clBlue, T0);
        QCOMPARE(FileBytes(dir.filePath("log_05032024_142507.txt")),
                 expected +
                     "05/03/2024 - 14:25:07: Amostra \xB0 \xBA"
                     "C \x80\r\n");
    }

    void lineBreakInATextGivesTwoRows() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.SetName("x");
        // A LF inside the text splits it into two rows. Only the first row carries the prefix,
        // both keep the colour, and the file ends each with CR LF.
        log.WriteLog(QStringLiteral("ERRO: Problema no sensor. \nVerifique."), clRed, T0);
        QCOMPARE(log.RowCount(), 2);
        QCOMPARE(log.RowText(0),
                 QStringLiteral("05/03/2024 - 14:25:07: ERRO: Problema no sensor. "));
        QCOMPARE(log.RowText(1), QStringLiteral("Verifique."));
        QCOMPARE(log.RowColour(1), clRed);
        QCOMPARE(FileBytes(dir.filePath("x.txt")),
                 QByteArray("05/03/2024 - 14:25:07: ERRO: Problema no sensor. \r\nVerifique.\r\n"));
    }

    void emptyTextAddsNoLineButStillSaves() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        QSignalSpy appended(&log, &RunLog::RowsAppended);
        log.SetName("x");
        log.WriteLog(QStringLiteral("a"), clBlack, T0);
        QFile::remove(dir.filePath("x.txt"));
        // An empty text adds no row and emits no RowsAppended, yet the write still saves: the file
        // removed just above comes back holding the one existing row.
        log.WriteLog(QString(), clBlack, T0);
        QCOMPARE(log.RowCount(), 1);
        QCOMPARE(appended.count(), 1);
        QCOMPARE(FileBytes(dir.filePath("x.txt")), QByteArray("05/03/2024 - 14:25:07: a\r\n"));
    }

    void removedFolderIsWrittenAgainInFullWhenItReturns() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("log");
        QDir().mkpath(folder);
        RunLog log(folder);
        log.SetName("run");
        log.WriteLog("one", clBlack, T0);
        QDir(folder).removeRecursively();
        log.WriteLog("two", clBlack, T0);  // nowhere to write: the console keeps it
        QCOMPARE(log.RowCount(), 2);
        QVERIFY(!QFile::exists(folder + "/run.txt"));
        // Once the folder exists again, the next write puts all three rows in, not just the newest
        // one.
        QDir().mkpath(folder);
        log.WriteLog("three", clBlack, T0);
        QCOMPARE(FileBytes(folder + "/run.txt"),
                 QByteArray("05/03/2024 - 14:25:07: one\r\n05/03/2024 - 14:25:07: two\r\n"
                            "05/03/2024 - 14:25:07: three\r\n"));
    }

    // Two runs started in the same second: the later one takes the next free name, and
    // each file holds its own run's lines only.
    void runsInTheSameSecondGetNamesOfTheirOwn() {
        QTemporaryDir dir;
        const QString base = QStringLiteral("log_05032024_142507");
        QList<ClaimedFile> claims;
        // Each claim returns an open descriptor, the name and the suffix it settled on. The first
        // claim takes the bare base with suffix 1, and later ones _2 and _3; the descriptors are
        // closed because only the names are used.
        for (int run = 0; run < 3; ++run) {
            claims << ClaimUniqueFile(dir.path(), base, RunLogExtension);
            QVERIFY(claims.last().fd >= 0);
            ::close(claims.last().fd);
        }
        QCOMPARE(claims[0].name, base);
        QCOMPARE(claims[1].name, base + "_2");
        QCOMPARE(claims[2].name, base + "_3");
        QCOMPARE((QList<int>{claims[0].suffix, claims[1].suffix, claims[2].suffix}),
                 (QList<int>{1, 2, 3}));

        // Two logs in one folder, each with its own claimed name, interleave their writes, yet
        // each file gets only its own rows.
        RunLog first(dir.path());
        first.SetName(claims[0].name);
        RunLog second(dir.path());
        second.SetName(claims[1].name);
        first.WriteLog("first run", clBlack, T0);
        second.WriteLog("second run", clBlack, T0);
        first.WriteLog("more", clBlack, T0);
        QCOMPARE(FileBytes(dir.filePath(base + ".txt")),
                 QByteArray("05/03/2024 - 14:25:07: first run\r\n05/03/2024 - 14:25:07: more\r\n"));
        QCOMPARE(FileBytes(dir.filePath(base + "_2.txt")),
                 QByteArray("05/03/2024 - 14:25:07: second run\r\n"));
    }

    void aClaimStartsAtTheSuffixAskedAndSaysWhyItFailed() {
        QTemporaryDir dir;
        // Starting at suffix 2 skips the bare name, so the first name tried already ends in _2.
        const ClaimedFile paired = ClaimUniqueFile(dir.path(), "amostras_x", ".kvj", 2);
        QCOMPARE(paired.name, QStringLiteral("amostras_x_2"));
        ::close(paired.fd);
        // In a folder that does not exist the claim fails with fd -1 and the errno value ENOENT,
        // and the name stays at the base with no suffix.
        const ClaimedFile nowhere = ClaimUniqueFile(dir.filePath("nao"), "log_x", ".txt");
        QCOMPARE(nowhere.fd, -1);
        QCOMPARE(nowhere.error, ENOENT);
        QCOMPARE(nowhere.name, QStringLiteral("log_x"));
    }

    // Someone else touched the file while the run went on: the next line writes the whole
    // console again, so the file is the console and never holds a hole of zero bytes.
    void aFileChangedByOthersIsWrittenWholeAgain_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("emptied") << "emptied";
        QTest::newRow("replaced by another file") << "replaced";
        QTest::newRow("lines added by another program") << "grown";
        QTest::newRow("cut short") << "cut";
    }
    void aFileChangedByOthersIsWrittenWholeAgain() {
        QFETCH(QString, change);
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.SetName("run");
        const QString path = dir.filePath("run.txt");
        // Each line is the 23-character prefix, "linha" with its index, and CR LF: 32 bytes for
        // indices 0 to 9 and 33 for 10 to 49, so 10 × 32 + 40 × 33 = 1640 bytes.
        for (int i = 0; i < 50; ++i)
            log.WriteLog(QStringLiteral("linha %1").arg(i), clBlack, T0);
        QByteArray expected = FileBytes(path);
        QCOMPARE(expected.size(), 10 * 32 + 40 * 33);
        if (change == "emptied") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(0));
        } else if (change == "replaced") {
            const QString other = dir.filePath("other.txt");
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The replacement has exactly the log's length, so the file's size alone still matches
            // what RunLog wrote.
            f.write(QByteArray(expected.size(), 'x'));  // the same size, another file
            f.close();
            QVERIFY(::rename(QFile::encodeName(other).constData(),
                             QFile::encodeName(path).constData()) == 0);
        } else if (change == "grown") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("intruso\r\n");
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Truncated to 100 bytes, far below the 1640 already written.
            QVERIFY(f.resize(100));
        }
        log.WriteLog("depois", clBlack, T0);
        expected += "05/03/2024 - 14:25:07: depois\r\n";
        QCOMPARE(FileBytes(path), expected);
        QVERIFY(!FileBytes(path).contains('\0'));
        // A further line after the rewrite simply extends the file.
        log.WriteLog("e mais", clBlack, T0);
        expected += "05/03/2024 - 14:25:07: e mais\r\n";
        QCOMPARE(FileBytes(path), expected);
    }

    // Someone puts a symbolic link where the run log is (or where its name was claimed,
    // before the first line reached it): the next line replaces the link with the whole
    // console and never writes through it.
    void aLinkPutInPlaceOfTheFileIsReplacedNotFollowed_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to another file, mid-run") << "mid-run" << false;
        QTest::newRow("link leading nowhere, mid-run") << "mid-run" << true;
        QTest::newRow("link to another file, before the first line") << "first" << false;
        QTest::newRow("link leading nowhere, before the first line") << "first" << true;
    }
    void aLinkPutInPlaceOfTheFileIsReplacedNotFollowed() {
        QFETCH(QString, when);
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString folder = dir.filePath("log");
        QDir().mkpath(folder);
        const QString path = folder + "/run.txt";
        const QString victim = elsewhere.filePath("dados.kvs");
        const QByteArray victimBytes = "dados de outra pessoa\n";
        // In the dangling cases the target is never created, so the link points at nothing.
        if (!dangling) {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(victimBytes), victimBytes.size());
        }
        RunLog log(folder);
        log.SetName("run");
        QByteArray expected;
        // Mid-run, the log first writes real lines, then its file is removed and the link takes
        // its place. In the other case the link is there before any line reached the file.
        if (when == "mid-run") {
            for (int i = 0; i < 3; ++i) {
                log.WriteLog(QStringLiteral("linha %1").arg(i), clBlack, T0);
                expected += "05/03/2024 - 14:25:07: linha " + QByteArray::number(i) + "\r\n";
            }
            QCOMPARE(FileBytes(path), expected);
            QVERIFY(QFile::remove(path));
        }
        QVERIFY(QFile::link(victim, path));
        log.WriteLog("depois", clBlack, T0);
        expected += "05/03/2024 - 14:25:07: depois\r\n";
        QCOMPARE(NodeKind(path), QStringLiteral("file"));
        QCOMPARE(FileBytes(path), expected);
        // The link's target is left as it was: its bytes unchanged, or, when it never existed,
        // still absent.
        if (dangling)
            QCOMPARE(NodeKind(victim), QStringLiteral("missing"));
        else
            QCOMPARE(FileBytes(victim), victimBytes);
        log.WriteLog("e mais", clBlack, T0);
        expected += "05/03/2024 - 14:25:07: e mais\r\n";
        QCOMPARE(FileBytes(path), expected);
        // Hidden and system entries are listed too, so no leftover entry of any kind may remain
        // beside run.txt.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"run.txt"});
    }

    // A full disk: the file holds whole lines only, the console keeps every line, and once
    // there is room again the file catches up with the console.
    void aFullDiskLeavesWholeLinesAndTheFileCatchesUpWhenThereIsRoom() {
        const SmallDisk disk;
        // Skipped when SmallDisk could not provide its small file system.
        if (!disk.Mounted())
            QSKIP(disk.Why());
        RunLog log(disk.Path());
        log.SetName("run");
        const QString path = disk.FilePath("run.txt");
        QByteArray expected;
        auto write = [&](int i) {
            // arg(i, 6) pads each number to six characters, so every line has the same length.
            const QString text = QStringLiteral("Temperatura do Sensor: %1 °C").arg(i, 6);
            log.WriteLog(text, clBlue, T0);
            expected += "05/03/2024 - 14:25:07: " + text.toLatin1() + "\r\n";
        };
        for (int i = 0; i < 10; ++i)
            write(i);
        QCOMPARE(FileBytes(path), expected);
        disk.Fill();
        // Far more than the free end of the file's last page.
        for (int i = 10; i < 300; ++i) {
            write(i);
            const QByteArray bytes = FileBytes(path);
            // After every write the file is a prefix of the expected text and ends in CR LF, so it
            // holds whole lines only, never a partial one.
            QVERIFY(expected.startsWith(bytes));
            QVERIFY(bytes.endsWith("\r\n"));
        }
        QVERIFY(FileBytes(path).size() < expected.size());
        QCOMPARE(log.RowCount(), 300);
        // Failed writes leave no other file on the disk.
        QCOMPARE(disk.Files(), QStringList{"run.txt"});

        // Removing enchimento frees room, and the next write brings the file level with all 301
        // console rows.
        QVERIFY(QFile::remove(disk.FilePath("enchimento")));
        write(300);
        QCOMPARE(FileBytes(path), expected);
    }

    void aBatchWritesItsLinesWhenItCloses() {
        QTemporaryDir dir;
        RunLog log(dir.path());
        log.SetName("b");
        log.WriteLog("before", clBlack, T0);
        {
            // Inside a batch, rows are added at once, but the file gets them only when the
            // outermost batch closes; closing the inner batch writes nothing.
            RunLog::Batch outer(log);
            {
                RunLog::Batch inner(log);
                log.WriteLog("one", clBlue, T0);
            }
            log.WriteLog("two", clBlue, T0);
            QCOMPARE(FileBytes(dir.filePath("b.txt")),
                     QByteArray("05/03/2024 - 14:25:07: before\r\n"));
            QCOMPARE(log.RowCount(), 3);
        }
        QCOMPARE(FileBytes(dir.filePath("b.txt")),
                 QByteArray("05/03/2024 - 14:25:07: before\r\n05/03/2024 - 14:25:07: one\r\n"
                            "05/03/2024 - 14:25:07: two\r\n"));
    }

    void manyLinesStayCompact() {
        // An empty folder and no name mean no file, so only memory use is measured.
        RunLog log(QString{});  // no name: no file
        const QString text = QStringLiteral("Temperatura do Sensor: 0025.5 °C");
        for (int i = 0; i < 200000; ++i)
            log.WriteLog(text, clBlue, T0);
        QCOMPARE(log.RowCount(), 200000);
        QCOMPARE(log.RowText(199999), QStringLiteral("05/03/2024 - 14:25:07: ") + text);
        // Each held line may cost at most 24 bytes over its UTF-8 text. The prefix is 23 bytes and
        // the text 33, since the degree sign takes two, so the limit is 56 + 24 = 80 bytes per
        // line.
        const std::size_t perLine = log.BytesHeld() / 200000;
        const std::size_t lineBytes =
            (QStringLiteral("05/03/2024 - 14:25:07: ") + text).toUtf8().size();
        QVERIFY2(perLine <= lineBytes + 24, qPrintable(QString::number(perLine)));
    }
};

// Runs without a GUI; the moc include builds the meta-object for RunLogTest.
QTEST_GUILESS_MAIN(RunLogTest)
#include "RunLogTest.moc"
