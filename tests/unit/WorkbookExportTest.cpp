/*
 * Tests the samples workbook export by writing .xlsx files and reading them back through a Python
 * helper script, which prints sheets, cells, formats and the archive's parts as JSON. Small
 * helpers turn that JSON into "type:value" strings, and a fixture holds three samples whose
 * expected rows CheckSampleSheet spells out. The tests cover new workbooks, sheets appended to
 * existing ones without disturbing their other parts, refusal of files that are not workbooks,
 * interrupted exports, the decimal point under a comma locale, and scratch folders left by a
 * killed process. initTestCase runs first: it checks the helper and sends scratch folders to a
 * folder of this test's own.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>

#include "UnitFakes.h"
#include "files/WorkbookExport.h"
#include "sampling/Error.h"

using namespace kv480;
using kv480::test::ErrorOf;

namespace {

// Runs a command of workbook_tool.py, which reads workbooks with openpyxl and makes the
// fixtures; null when it failed, empty when it printed nothing.
QByteArray Python(const char* command, const QString& path = {}) {
    // Named from the tests' folder: the compiler cache may give this file a relative name.
    const QString tool = QFINDTESTDATA("unit/workbook_tool.py");
    // Debian's interpreter, which has openpyxl, even where another python3 comes first.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QProcess p;
    p.start(python, {tool, QString::fromLatin1(command), path});
    // A run that takes longer than 60 seconds, crashes or exits non-zero counts as a failure, and
    // its standard error is logged for the reader of the test output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "python3 failed:" << p.readAllStandardError();
        return {};
    }
    const QByteArray out = p.readAllStandardOutput();
    // Output that is empty can come back as a null array, so it is turned into an empty non-null
    // one. That way a caller's isNull check catches only a failed run, and not a command that
    // succeeded without printing anything.
    return out.isNull() ? QByteArray("") : out;
}

QJsonObject Dump(const QString& path) {
    // A failed run gives a null array, which parses to an empty object. The checks then find no
    // sheets and fail on their own, so no separate error path is needed.
    return QJsonDocument::fromJson(Python("dump", path)).object();
}

QJsonArray Sheets(const QJsonObject& dump) {
    return dump.value("sheets").toArray();
}

// "type:value" of a cell, the way the checks below read.
QString Cell(const QJsonObject& sheet, int row, int column) {
    // Neither index is checked against the JSON: an out-of-range row reads as an empty array and
    // so also yields "empty:".
    const QJsonArray cells = sheet.value("rows").toArray().at(row).toArray();
    if (column >= cells.size())
        return QStringLiteral("empty:");
    const QJsonObject c = cells.at(column).toObject();
    return c.value("t").toString() + QLatin1Char(':') + c.value("v").toString();
}

QString Format(const QJsonObject& sheet, int row, int column) {
    // Out-of-range indices yield undefined JSON values along the chain, so a missing cell gives an
    // empty format string rather than a crash.
    return sheet.value("rows")
        .toArray()
        .at(row)
        .toArray()
        .at(column)
        .toObject()
        .value("f")
        .toString();
}

TerminalState Fixture() {
    // Only the first three samples are filled and counted. Each stamp lies 35000 seconds (9:43:20)
    // after the one before, so the times cross midnight: 14:25:01, then 00:08:21 and 09:51:41 of
    // the following day.
    TerminalState s(8);
    const double temperatures[] = {23.5, -5.25, 612.125};
    for (quint32 i = 0; i < 3; ++i) {
        s.Store.SampleTemperatures()[i] = temperatures[i];
        s.Store.SetSampleStamp(i,
                               QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1)).addSecs(i * 35000));
    }
    s.SampleCount = 3;
    return s;
}

// Reads the raw bytes so that a refused or interrupted export can be shown to leave the file
// exactly as it was; "<missing>" makes a deleted file compare unequal.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void CheckSampleSheet(const QJsonObject& sheet) {
    // Row 0 is the header and rows 1 to 3 are the fixture's samples. The date cell holds midnight
    // of the stamp's day and the time cell holds its clock time, each with its own number format.
    QCOMPARE(Cell(sheet, 0, 0), QStringLiteral("text:Amostra Nº"));
    QCOMPARE(Cell(sheet, 0, 1), QStringLiteral("text:Data"));
    QCOMPARE(Cell(sheet, 0, 2), QStringLiteral("text:Hora"));
    QCOMPARE(Cell(sheet, 0, 3), QStringLiteral("text:Temperatura [ºC]"));
    QCOMPARE(Cell(sheet, 1, 0), QStringLiteral("number:1"));
    QCOMPARE(Cell(sheet, 1, 1), QStringLiteral("datetime:2024-03-05T00:00:00"));
    QCOMPARE(Cell(sheet, 1, 2), QStringLiteral("time:14:25:01"));
    QCOMPARE(Cell(sheet, 1, 3), QStringLiteral("number:23.5"));
    QCOMPARE(Cell(sheet, 2, 0), QStringLiteral("number:2"));
    QCOMPARE(Cell(sheet, 2, 1), QStringLiteral("datetime:2024-03-06T00:00:00"));
    QCOMPARE(Cell(sheet, 2, 2), QStringLiteral("time:00:08:21"));
    QCOMPARE(Cell(sheet, 2, 3), QStringLiteral("number:-5.25"));
    QCOMPARE(Cell(sheet, 3, 0), QStringLiteral("number:3"));
    QCOMPARE(Cell(sheet, 3, 1), QStringLiteral("datetime:2024-03-06T00:00:00"));
    QCOMPARE(Cell(sheet, 3, 2), QStringLiteral("time:09:51:41"));
    QCOMPARE(Cell(sheet, 3, 3), QStringLiteral("number:612.125"));
    QCOMPARE(sheet.value("rows").toArray().size(), 4);
    QCOMPARE(Format(sheet, 1, 1), QStringLiteral("dd/mm/yyyy"));
    QCOMPARE(Format(sheet, 1, 2), QStringLiteral("hh:mm:ss"));
    const QJsonObject widths = sheet.value("widths").toObject();
    for (const char* column : {"A", "B", "C", "D"}) {
        // About 100 pixels: 7 pixels a character in the default font.
        const double w = widths.value(column).toDouble();
        // 100 / 7 is about 14.3 characters, which these bounds bracket to absorb rounding in how
        // the width is stored.
        QVERIFY2(w > 13.0 && w < 15.0, column);
    }
}

// The C library set to a locale, as a program has it under the operators' own regional
// setting (Qt sets it from the environment at start), for as long as this lives.
class CLibraryLocale {
public:
    // The current name is copied before the locale changes, because the string returned by
    // setlocale may be overwritten by the next call, and the destructor needs it to restore the
    // program's setting.
    explicit CLibraryLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        // This is false when the named locale is not installed; the locale then stays as it was
        // and the test skips.
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~CLibraryLocale() { std::setlocale(LC_ALL, previous_.constData()); }
    bool IsSet() const { return set_; }

private:
    QByteArray previous_;
    bool set_ = false;
};

QByteArray DecimalPoint() {
    // Follows LC_NUMERIC, so it gives "," under the Brazilian locale. It shows whether the export
    // altered the process-wide setting.
    return std::localeconv()->decimal_point;
}

// The scratch folders of exports in the temporary folder.
QStringList ScratchFolders() {
    // The scan follows TMPDIR, which initTestCase redirects. Hidden folders are included so that
    // none escape the count.
    return QDir::temp().entryList({QStringLiteral("kv480-*")}, QDir::Dirs | QDir::Hidden);
}

}  // namespace

class WorkbookExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The "check" command only has to succeed; it proves the interpreter can load openpyxl
        // before any test relies on reading workbooks back.
        QVERIFY2(!Python("check").isNull(),
                 "python3 with openpyxl is needed to read the workbooks back");
        // Scratch folders go to a temporary folder of this test's own.
        QVERIFY(scratch.isValid());
        // This must be set before the first export, so scratch folders land where ScratchFolders
        // looks and no other program's folders are counted.
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    }

    void aNewWorkbookHoldsOneSheetOfTypedCells() {
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.xlsx");
        ExportSamplesWorkbook(path, Fixture());
        const QJsonArray sheets = Sheets(Dump(path));
        QCOMPARE(sheets.size(), 1);
        const QJsonObject sheet = sheets.at(0).toObject();
        QCOMPARE(sheet.value("name").toString(), QStringLiteral("Amostras"));
        QVERIFY(sheet.value("selected").toBool());
        CheckSampleSheet(sheet);
        // No temporary or lock file may be left beside the finished workbook.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"amostras.xlsx"});
    }

    void anEmptyStoreGivesTheHeaderRowAlone() {
        QTemporaryDir dir;
        const QString path = dir.filePath("vazio.xlsx");
        TerminalState s = Fixture();
        // With a count of zero the stored samples are ignored, leaving only the header row.
        s.SampleCount = 0;
        ExportSamplesWorkbook(path, s);
        const QJsonObject sheet = Sheets(Dump(path)).at(0).toObject();
        QCOMPARE(sheet.value("rows").toArray().size(), 1);
        QCOMPARE(Cell(sheet, 0, 3), QStringLiteral("text:Temperatura [ºC]"));
    }

    void stampsThatAreNoDateOrTimeStayText() {
        QTemporaryDir dir;
        const QString path = dir.filePath("textos.xlsx");
        TerminalState s = Fixture();
        // "14:30" has no date part, so the date cell stays empty, and it lacks seconds, so the
        // time stays text.
        s.Store.SetSampleStamp(0, QStringLiteral("14:30"));
        // Hour 25 and 31 February are both invalid, so each half is kept as the text it was.
        s.Store.SetSampleStamp(1, QStringLiteral("25:00:00 31/02/2024"));
        s.Store.SetSampleStamp(2, QStringLiteral("09:00:00 15/01/1900"));
        ExportSamplesWorkbook(path, s);
        const QJsonObject sheet = Sheets(Dump(path)).at(0).toObject();
        QCOMPARE(Cell(sheet, 1, 1), QStringLiteral("empty:"));
        QCOMPARE(Cell(sheet, 1, 2), QStringLiteral("text:14:30"));
        QCOMPARE(Cell(sheet, 2, 1), QStringLiteral("text:31/02/2024"));
        QCOMPARE(Cell(sheet, 2, 2), QStringLiteral("text:25:00:00"));
        // Before March 1900 the day numbers count a 29 February that never was.
        QCOMPARE(Cell(sheet, 3, 1), QStringLiteral("datetime:1900-01-15T00:00:00"));
        QCOMPARE(Cell(sheet, 3, 2), QStringLiteral("time:09:00:00"));
        QCOMPARE(Cell(sheet, 3, 3), QStringLiteral("number:612.125"));
    }

    void anExistingWorkbookGetsOneMoreSheetAndKeepsTheRest() {
        QTemporaryDir dir;
        const QString path = dir.filePath("operador.xlsx");
        // The "operator" command builds a two-sheet workbook with formatting, a percentage format,
        // a bold cell and a formula stored as text, standing in for a file the operator made.
        QVERIFY(!Python("operator", path).isNull());
        const QJsonObject before = Dump(path);

        ExportSamplesWorkbook(path, Fixture());
        const QJsonObject after = Dump(path);
        const QJsonArray sheets = Sheets(after);
        QCOMPARE(sheets.size(), 3);
        // The earlier sheets read back exactly as before: values, formats, fills, merges.
        QCOMPARE(sheets.at(0), Sheets(before).at(0));
        QCOMPARE(sheets.at(1), Sheets(before).at(1));
        const QJsonObject dados = sheets.at(0).toObject();
        QCOMPARE(Cell(dados, 0, 0), QStringLiteral("text:Nome"));
        QCOMPARE(Format(dados, 0, 1), QStringLiteral("0.00%"));
        QVERIFY(dados.value("rows").toArray().at(0).toArray().at(0).toObject().value("b").toBool());
        QCOMPARE(Cell(sheets.at(1).toObject(), 1, 0), QStringLiteral("text:=Dados!B1*2"));

        const QJsonObject added = sheets.at(2).toObject();
        QCOMPARE(added.value("name").toString(), QStringLiteral("Amostras"));
        // The appended sheet is not selected, so the workbook still opens on the sheet the
        // operator had chosen.
        QVERIFY(!added.value("selected").toBool());
        CheckSampleSheet(added);

        // Every part apart from the four that register the sheet is byte for byte the same.
        const QJsonObject partsBefore = before.value("parts").toObject();
        const QJsonObject partsAfter = after.value("parts").toObject();
        const QStringList edited = {"[Content_Types].xml", "xl/workbook.xml",
                                    "xl/_rels/workbook.xml.rels", "xl/styles.xml"};
        // Parts are compared as the helper reports them. The four parts that list sheets, content
        // types and styles may change; everything else must be identical.
        for (const QString& part : partsBefore.keys()) {
            QVERIFY2(partsAfter.contains(part), qPrintable(part));
            if (!edited.contains(part))
                QCOMPARE(partsAfter.value(part), partsBefore.value(part));
        }
        // Exactly one part is new: the third worksheet.
        QCOMPARE(partsAfter.size(), partsBefore.size() + 1);
        QVERIFY(partsAfter.contains("xl/worksheets/sheet3.xml"));
    }

    void eachExportAddsAnotherSheet() {
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.xlsx");
        ExportSamplesWorkbook(path, Fixture());
        ExportSamplesWorkbook(path, Fixture());
        ExportSamplesWorkbook(path, Fixture());
        const QJsonArray sheets = Sheets(Dump(path));
        QCOMPARE(sheets.size(), 3);
        QCOMPARE(sheets.at(0).toObject().value("name").toString(), QStringLiteral("Amostras"));
        // A repeated name gets a numeric suffix, starting at " 2", so each export adds a sheet
        // instead of replacing one.
        QCOMPARE(sheets.at(1).toObject().value("name").toString(), QStringLiteral("Amostras 2"));
        QCOMPARE(sheets.at(2).toObject().value("name").toString(), QStringLiteral("Amostras 3"));
        for (const QJsonValue& sheet : sheets)
            CheckSampleSheet(sheet.toObject());
        QVERIFY(sheets.at(0).toObject().value("selected").toBool());
        // Only the first sheet, made when the workbook was created, stays selected.
        QVERIFY(!sheets.at(2).toObject().value("selected").toBool());
    }

    void aWorkbookFromAnotherToolWithoutStylesTakesTheSheet() {
        QTemporaryDir dir;
        const QString path = dir.filePath("outro.xlsx");
        // The "bare" command makes a workbook without a styles part. The export must add one,
        // since its date and time formats need it.
        QVERIFY(!Python("bare", path).isNull());
        ExportSamplesWorkbook(path, Fixture());
        const QJsonObject dump = Dump(path);
        const QJsonArray sheets = Sheets(dump);
        QCOMPARE(sheets.size(), 2);
        QCOMPARE(sheets.at(0).toObject().value("name").toString(), QStringLiteral("Plan1"));
        QCOMPARE(Cell(sheets.at(0).toObject(), 0, 0), QStringLiteral("number:7"));
        QCOMPARE(sheets.at(1).toObject().value("name").toString(), QStringLiteral("Amostras"));
        CheckSampleSheet(sheets.at(1).toObject());
        QVERIFY(dump.value("parts").toObject().contains("xl/worksheets/sheet1.xml"));
        QVERIFY(dump.value("parts").toObject().contains("xl/styles.xml"));
    }

    void whatIsNotAWorkbookIsRefusedAndLeftAlone_data() {
        QTest::addColumn<QByteArray>("maker");  // a workbook_tool.py command, or none
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("text file") << QByteArray() << QByteArray("Amostra;Temperatura;\n");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("zip without a workbook") << QByteArray("zip") << QByteArray();
        // Starts like a zip archive but holds no readable entry, so the archive reader rather than
        // a signature check has to reject it.
        QByteArray broken = "PK\x03\x04";
        broken += QByteArray(60, '\x01');
        QTest::newRow("broken zip") << QByteArray() << broken;
    }

    void whatIsNotAWorkbookIsRefusedAndLeftAlone() {
        QFETCH(QByteArray, maker);
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath("dados.xlsx");
        if (maker.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
        } else {
            QVERIFY(!Python(maker.constData(), path).isNull());
        }
        const QByteArray original = ReadAll(path);
        // The message shows the path with native separators. The following checks prove the
        // refused file was not touched and no scratch file was left next to it.
        QCOMPARE(ErrorOf([&] { ExportSamplesWorkbook(path, Fixture()); }),
                 QStringLiteral("O arquivo %1 não é uma planilha do Excel (.xlsx).")
                     .arg(QDir::toNativeSeparators(path)));
        QCOMPARE(ReadAll(path), original);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dados.xlsx"});
    }

    void aFolderIsRefusedBeforeAnyWork() {
        QTemporaryDir dir;
        // A folder path fails with its own message before any archive is opened or written.
        QCOMPARE(ErrorOf([&] { ExportSamplesWorkbook(dir.path(), Fixture()); }),
                 QStringLiteral("Não foi possível criar o arquivo %1: o caminho é uma pasta.")
                     .arg(QDir::toNativeSeparators(dir.path())));
    }

    void anExportStoppedHalfwayKeepsThePreviousWorkbook_data() {
        QTest::addColumn<bool>("whileCompressing");
        QTest::newRow("while writing rows") << false;
        QTest::newRow("while compressing") << true;
    }

    void anExportStoppedHalfwayKeepsThePreviousWorkbook() {
        QFETCH(bool, whileCompressing);
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.xlsx");
        ExportSamplesWorkbook(path, Fixture());
        const QByteArray original = ReadAll(path);
        const quint32 n = 40000;
        TerminalState big(n);
        big.SampleCount = n;
        QCOMPARE(ErrorOf([&] {
                     // With 40000 rows, throwing past 20000 stops the export in the middle of
                     // writing rows; throwing on total == 0 stops it while compressing. Either way
                     // the error reaches the caller.
                     ExportSamplesWorkbook(path, big, [&](quint64 done, quint64 total) {
                         // Compressing reports no steps: its length is not known.
                         if (whileCompressing ? total == 0 : done > 20000)
                             throw Error(QStringLiteral("interrompida"));
                     });
                 }),
                 QStringLiteral("interrompida"));
        // The earlier workbook must survive byte for byte, and no partial output may remain beside
        // it.
        QCOMPARE(ReadAll(path), original);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"amostras.xlsx"});
    }

    void numbersKeepTheDecimalPointInTheUsersLocale_data() {
        QTest::addColumn<bool>("addedSheet");
        QTest::addColumn<bool>("compressedAside");
        QTest::newRow("new workbook") << false << false;
        // Per the row names, passing a non-empty ProgressReport is what makes compression run on a
        // thread of its own; an empty one leaves it on the calling thread.
        QTest::newRow("new workbook, compressed on a thread of its own") << false << true;
        QTest::newRow("sheet added") << true << false;
        QTest::newRow("sheet added, compressed on a thread of its own") << true << true;
    }
    void numbersKeepTheDecimalPointInTheUsersLocale() {
        QFETCH(bool, addedSheet);
        QFETCH(bool, compressedAside);
        const CLibraryLocale brazil("pt_BR.UTF-8");
        if (!brazil.IsSet())
            QSKIP("the pt_BR.UTF-8 locale is not installed (scripts/setup.sh makes it)");
        QCOMPARE(DecimalPoint(), QByteArray(","));
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.xlsx");
        if (addedSheet)
            ExportSamplesWorkbook(path, Fixture());
        ExportSamplesWorkbook(
            path, Fixture(),
            compressedAside ? ProgressReport([](quint64, quint64) {}) : ProgressReport());
        // The program's own setting is left as it was.
        QCOMPARE(DecimalPoint(), QByteArray(","));

        const QJsonArray numbers = QJsonDocument::fromJson(Python("numbers", path)).array();
        // The "numbers" command yields 4 * 3 + 1 numbers for each sample sheet: 13 for a new
        // workbook and 26 once a second sheet is added.
        QCOMPARE(numbers.size(), (addedSheet ? 2 : 1) * (4 * 3 + 1));
        // Only digits, a minus sign, a point and an exponent are allowed, so any number written
        // with the locale's comma fails the match.
        static const QRegularExpression plain(
            QStringLiteral("^-?[0-9]+(\\.[0-9]+)?([Ee][-+]?[0-9]+)?$"));
        for (const QJsonValue& n : numbers)
            QVERIFY2(plain.match(n.toString()).hasMatch(), qPrintable(n.toString()));
        QVERIFY(numbers.contains(QStringLiteral("612.125")));
        QVERIFY(numbers.contains(QStringLiteral("-5.25")));
        QVERIFY(numbers.contains(QStringLiteral("14.28515625")));
        const QJsonArray sheets = Sheets(Dump(path));
        QCOMPARE(sheets.size(), addedSheet ? 2 : 1);
        CheckSampleSheet(sheets.last().toObject());
    }

    void aRunningExportKeepsItsScratchFolderAndAKilledOnesIsRemovedByTheNext() {
        QTemporaryDir dir;
        const QString killed = dir.filePath("morta.xlsx");
        // The child writes one byte to this pipe once it reaches compression, so the parent knows
        // the scratch folder exists.
        int told[2];
        QVERIFY(::pipe(told) == 0);
        const quint32 n = 40000;
        TerminalState big(n);
        big.SampleCount = n;
        // A process of its own exports and stops for good while the workbook is compressed.
        struct Child {
            pid_t pid = ::fork();
            // If a check fails and returns early, the destructor still kills and reaps the child,
            // so no stuck process outlives the test; the forked child itself sees pid 0 and skips
            // this.
            ~Child() {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } child;
        if (child.pid == 0) {
            ::close(told[0]);
            // The callback never returns once compression starts: it reports to the parent and
            // then pauses forever, keeping the scratch folder in use until the process is killed.
            ExportSamplesWorkbook(killed, big, [&](quint64, quint64 total) {
                if (total != 0)
                    return;
                [[maybe_unused]] const ssize_t w = ::write(told[1], "x", 1);
                for (;;)
                    ::pause();
            });
            ::_exit(1);
        }
        QVERIFY(child.pid > 0);
        ::close(told[1]);
        char byte = 0;
        // Blocks until the child has reached compression.
        QCOMPARE(::read(told[0], &byte, 1), ssize_t(1));
        ::close(told[0]);
        const QStringList running = ScratchFolders();
        QCOMPARE(running.size(), 1);
        QVERIFY(running.front().startsWith(QLatin1String("kv480-planilha-")));
        const QDir folder(QDir::temp().filePath(running.front()));
        // Polls for up to 10 seconds until the child has written something into its scratch
        // folder.
        QTRY_VERIFY_WITH_TIMEOUT(!folder.isEmpty(), 10000);

        // Another export while it runs leaves its folder alone.
        const QString other = dir.filePath("outra.xlsx");
        // The cleanup runs while the child is alive; the unchanged list afterwards shows it skips
        // a folder that is still in use.
        RemoveWorkbookLeftovers();
        ExportSamplesWorkbook(other, Fixture());
        CheckSampleSheet(Sheets(Dump(other)).at(0).toObject());
        QCOMPARE(ScratchFolders(), running);

        ::kill(child.pid, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child.pid, &status, 0), child.pid);
        // This stops the destructor from signalling and waiting for a process that has already
        // been reaped.
        child.pid = -1;
        QVERIFY(WIFSIGNALED(status));
        // A killed export removes nothing itself: its scratch folder and contents stay, and its
        // target file was never created.
        QCOMPARE(ScratchFolders(), running);
        QVERIFY(!folder.isEmpty());
        QVERIFY(!QFile::exists(killed));

        // The next export finds it unlocked and removes it.
        ExportSamplesWorkbook(other, Fixture());
        QCOMPARE(ScratchFolders(), QStringList());
        // The second export to this path appended a sheet, giving two.
        QCOMPARE(Sheets(Dump(other)).size(), 2);
    }

private:
    // Created when the test object is built, before initTestCase points TMPDIR at it, and deleted
    // with its contents when the run ends.
    QTemporaryDir scratch;
};

QTEST_GUILESS_MAIN(WorkbookExportTest)
#include "WorkbookExportTest.moc"
