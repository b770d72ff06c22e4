// The terminal's saves, exports and loads against real faults: a disk that fills up and a
// pipe, a device or a socket chosen as the file. The operator must see the reason in
// Portuguese and lose nothing: no success line or box, the earlier file whole, the samples
// still marked unsaved, and a window that never freezes.

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "files/SampleLogFile.h"
#include "support/Fakes.h"
#include "support/FaultFiles.h"
#include "ui/ExportForm.h"
#include "ui/RadioGroup.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Three samples, marked unsaved, so a failed save must leave the flag still set. The third
// temperature, 30.046, is checked after a failure to show the store is intact.
void FillStore(TerminalState& s) {
    s.OutputType = 0;
    s.OutputMaxCount = 4000;
    const double temperatures[] = {25.3, -5.2, 30.046};
    for (quint32 i = 0; i < 3; ++i) {
        s.Store.SampleTemperatures()[i] = temperatures[i];
        // Gives the outputs 1000, 2000 and 3000 for samples 0, 1 and 2.
        s.Store.SampleOutputs()[i] = 1000.0 * (i + 1);
        s.Store.SetSampleStamp(i, QDateTime(QDate(2024, 3, 5), QTime(14, 25, int(i))));
    }
    s.SampleCount = 3;
    s.SamplesUnsaved = true;
}

QString Line(const QString& text) {
    return QStringLiteral("05/03/2024 - 14:25:01: ") + text;
}

// Runs what the terminal does for `command` ("save" or an export format) into `path`.
void Run(MainFormFixture& f, TMainForm& form, const QString& command, const QString& path) {
    // Queued before the action, so the fake file dialog the action opens returns this path.
    f.prompter.fileNames.push_back(path);
    if (command == QLatin1String("save")) {
        form.Salvarlog1Click();
        return;
    }
    // Each export uses a fresh dialog, which is destroyed when Run returns.
    TExportForm dialog(form, form.State(), form.Chart(), &form);
    // Any command other than "bitmap" or "CSV" picks the workbook, "workbook" included.
    dialog.ExportFormRadioGroup->SetItemIndex(
        command == QLatin1String("bitmap") ? TExportForm::ChartBitmap
        : command == QLatin1String("CSV")  ? TExportForm::CsvFile
                                           : TExportForm::Workbook);
    QTest::mouseClick(dialog.ExportFormExportButton, Qt::LeftButton);
}

// Opens the pipe's other end after `ms`, so that a program stuck opening it goes on (and the
// test fails on what it then shows) instead of hanging the run.
class PipeRescue {
public:
    // The thread starts at once and checks done_ every 10 ms. With 10000 ms, that is up to 1000
    // sleeps before it steps in.
    PipeRescue(const QString& fifo, int ms)
        : thread_([this, path = QFile::encodeName(fifo), ms] {
              for (int waited = 0; waited < ms && !done_; waited += 10)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (done_)
                  return;
              // Set before the open, so Rescued() reports the rescue even if the open itself then
              // waits for a reader.
              rescued_ = true;
              // Opening the write end of a FIFO releases a reader blocked opening it. For other
              // kinds the open may fail, and a negative descriptor is simply ignored.
              const int fd = ::open(path.constData(), O_WRONLY);
              if (fd >= 0)
                  ::close(fd);
          }) {}
    // done_ makes the thread return at its next 10 ms check; join waits for it. This makes leaving
    // the scope cost at most about one poll when no rescue happened.
    ~PipeRescue() {
        done_ = true;
        thread_.join();
    }
    bool Rescued() const { return rescued_; }

private:
    // Atomic because the test thread and the rescue thread both touch these flags.
    std::atomic<bool> done_ = false;
    std::atomic<bool> rescued_ = false;
    // Declared last so that both flags are initialized before the constructor starts the thread
    // that reads them.
    std::thread thread_;
};

}  // namespace

class FileFaultFlowTest : public QObject {
    Q_OBJECT
private slots:
    void aSaveOrExportOntoAFullDiskLosesNothingAndSaysWhy_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("save") << "save";
        QTest::newRow("CSV") << "CSV";
        QTest::newRow("sheet added to a workbook") << "workbook";
        QTest::newRow("bitmap") << "bitmap";
    }
    void aSaveOrExportOntoAFullDiskLosesNothingAndSaysWhy() {
        QFETCH(QString, command);
        // Room for the earlier file: a bitmap of the chart takes megabytes.
        const SmallDisk disk(command == QLatin1String("bitmap") ? 16384 : 64);
        // Without a small disk this case is skipped, with the reason SmallDisk gives.
        if (!disk.Mounted())
            QSKIP(disk.Why());
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        FillStore(form.State());
        const QString path = disk.FilePath(QStringLiteral("anterior"));
        Run(f, form, command, path);  // the earlier file, written by the terminal itself
        QVERIFY(QFile::exists(path));
        const QByteArray before = FileBytes(path);
        // The first run may have cleared the flag, so it is set again: the failed run must then
        // keep it set.
        form.State().SamplesUnsaved = true;
        // Drops the first run's success box, so only the error box is counted below.
        f.prompter.messages.clear();
        // From here on the disk has no room, so the second run over the same path must fail.
        disk.Fill();
        const qsizetype rows = form.Console().RowCount();

        Run(f, form, command, path);
        const QString expected = QStringLiteral(
                                     "Erro: Não foi possível gravar o arquivo %1: espaço em disco "
                                     "insuficiente.")
                                     .arg(QDir::toNativeSeparators(path));
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, expected);
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(ConsoleRows(form).mid(rows), QStringList{Line(expected)});
        QCOMPARE(form.Console().RowColour(rows), clRed);
        QVERIFY(form.State().SamplesUnsaved);
        QCOMPARE(FileBytes(path), before);
        // Only the earlier file remains on the small disk, with no temporary file left beside it.
        QCOMPARE(disk.Files(), QStringList{"anterior"});
    }

    void aLoadOrSaveOnWhatIsNoFileNeverFreezesAndChangesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reason");
        const std::pair<const char*, const char*> kinds[] = {
            {"fifo", "o caminho é um pipe nomeado (FIFO), não um arquivo comum"},
            {"device", "o caminho é um dispositivo, não um arquivo comum"},
            {"socket", "o caminho é um socket, não um arquivo comum"}};
        // Three kinds times five commands gives 15 rows, each named "command, kind".
        for (const auto& [kind, reason] : kinds) {
            for (const char* command : {"load", "save", "CSV", "workbook", "bitmap"}) {
                QTest::addRow("%s, %s", command, kind)
                    << QString::fromLatin1(kind) << QString::fromLatin1(command)
                    << QString::fromUtf8(reason);
            }
        }
    }
    void aLoadOrSaveOnWhatIsNoFileNeverFreezesAndChangesNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, command);
        QFETCH(QString, reason);
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        FillStore(form.State());
        const QString path = f.dir.filePath(QStringLiteral("escolhido"));
        const SpecialFile special(path, kind);
        // Only the device case may be skipped, when the user cannot make device nodes; every other
        // kind must be made.
        if (!special.Made() && kind == QLatin1String("device"))
            QSKIP("this user may not make device nodes");
        QVERIFY(special.Made());
        const qsizetype rows = form.Console().RowCount();
        {
            // If the terminal blocks opening the FIFO, this rescue unblocks it after 10 seconds,
            // and the check below then fails instead of the run hanging.
            const PipeRescue rescue(path, 10000);
            if (command == QLatin1String("load")) {
                f.prompter.fileNames.push_back(path);
                // The unsaved samples are let go for the file, which cannot be read.
                f.prompter.answers.push_back(Prompter::NoPressed);
                form.LoadLogMenuClick();
                // takeFirst removes the question, so only the error box is left to count.
                QCOMPARE(f.prompter.messages.takeFirst().text,
                         QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
            } else {
                Run(f, form, command, path);
            }
            QVERIFY2(!rescue.Rescued(), "the window waited on the pipe");
        }
        // A load fails to open ("abrir") the file, while saves and exports fail to create
        // ("criar") it.
        const QString expected =
            QStringLiteral("Erro: Não foi possível %1 o arquivo %2: %3.")
                .arg(command == QLatin1String("load") ? QStringLiteral("abrir")
                                                      : QStringLiteral("criar"),
                     QDir::toNativeSeparators(path), reason);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, expected);
        QCOMPARE(ConsoleRows(form).mid(rows), QStringList{Line(expected)});
        // The special node is still of the same kind: it was neither replaced by a file nor
        // removed.
        QCOMPARE(NodeKind(path), kind);
        // After the failure, the store still holds the three samples with their values and is
        // still marked unsaved.
        QCOMPARE(form.State().SampleCount, 3u);
        QCOMPARE(form.State().Store.SampleTemperatures()[2], 30.046);
        QVERIFY(form.State().SamplesUnsaved);
    }
};

// Runs each private slot, and for data-driven slots each of their rows, in turn.
QTEST_MAIN(FileFaultFlowTest)
#include "FileFaultFlowTest.moc"
