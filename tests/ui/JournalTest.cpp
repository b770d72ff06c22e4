// The crash-safe journal of the samples in the terminal: where it lives, how it follows the
// store, when it is clean, and what the next start offers back.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <cmath>
#include <memory>

#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "link/Protocol.h"
#include "support/Fakes.h"
#include "support/FaultFiles.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// A status frame of `celsius` with 2000 of 4000 counts, 0 to 400 °C, type K, 4-20 mA.
QByteArray Reading(double celsius) {
    return EncodeStatusFrame(
        {qint32(std::lround(celsius * 1000)), 30000, 2000000, 0, 4000, 0, 400, 1, 0});
}

void Readings(MainFormFixture& f, int n, double from = 20.0) {
    for (int i = 0; i < n; ++i) {
        f.serial.Deliver(Reading(from + (i % 200) * 0.25));
        f.clock.Advance(1000);
    }
}

// The samples of the store as a save would write them, after the header.
QByteArray StoreBytes(const TerminalState& s) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteSampleLog(buffer, s);
    return buffer.data().mid(SampleLogHeaderSize);
}

JournalRead JournalAt(const QString& path) {
    return LoadSampleJournal(path, SampleCapacity);
}

QString RunJournal(MainFormFixture& f, const char* name = "amostras_05032024_142501") {
    return f.LogFolder() + QLatin1Char('/') + QLatin1String(name) + JournalExtension;
}

QStringList Files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files);
}

// A journal whose program ended without saving: three samples of a 0-10 V transmitter.
QString InterruptedJournal(const QString& folder, const char* base, const QDateTime& named,
                           quint32 n = 3) {
    TerminalState s(std::max<quint32>(n, 16));
    s.SensorType = 2;
    s.RangeZero = -50;
    s.RangeSpan = 250;
    s.OutputMinCount = 0;
    s.OutputMaxCount = 4095;
    s.OutputType = 1;
    for (quint32 i = 0; i < n; ++i) {
        s.Store.SampleTemperatures()[i] = 100.5 + i;
        s.Store.SampleOutputs()[i] = 2048 + i;
        s.Store.SetSampleStamp(i, named.addSecs(10 + i));
    }
    s.SampleCount = n;
    auto journal = SampleJournal::CreateIn(folder, QLatin1String(base), 1, named, s);
    journal->AppendRange(s, 0, n);
    return journal->Path();
}

// A terminal for 3000 samples with 100 of them journaled and on the disk.
TMainForm& HundredJournaled(MainFormFixture& f) {
    TMainForm& form = f.Create(3000);
    Readings(f, 100);
    form.Journal()->Sync();
    if (JournalAt(RunJournal(f)).log.SampleCount != 100u)
        qFatal("the journal does not hold the first 100 samples");
    return form;
}

void FlipBit(const QString& path, qint64 at, char bit) {
    QByteArray bytes = FileBytes(path);
    bytes[at] = char(bytes[at] ^ bit);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The operator closes the window with `answer` to the unsaved-samples question, and the
// program ends.
void CloseAnswering(MainFormFixture& f, int answer) {
    f.prompter.answers = {answer};
    f.form->close();
    f.form.reset();
}

const QDateTime Yesterday(QDate(2024, 3, 4), QTime(9, 15, 30));

QString Question(const char* count, const char* when) {
    return QStringLiteral(
               "Foram encontradas %1 amostras de uma sessão interrompida (%2). Deseja "
               "recuperá-las?")
        .arg(QLatin1String(count), QLatin1String(when));
}

// The console, from row `from` on, holds only the line that tells the run's journal works
// again.
void ExpectJournalBack(MainFormFixture& f, TMainForm& form, qsizetype from) {
    const QStringList rows = ConsoleRows(form).mid(from);
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].endsWith(": O diário de amostras voltou a ser gravado (arquivo " +
                              RunJournal(f) + "): as amostras estão protegidas de novo."),
             qPrintable(rows[0]));
}

QString At(const QString& text) {
    return QStringLiteral("05/03/2024 - 14:25:01: ") + text;
}

}  // namespace

class JournalTest : public QObject {
    Q_OBJECT
private slots:
    void theFirstSampleStartsTheJournalUnderTheRunsName() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // Nothing to keep yet: a run without samples leaves no journal behind.
        QCOMPARE(Files(f.LogFolder()), QStringList{"log_05032024_142501.txt"});
        QVERIFY(!form.Journal());
        Readings(f, 3);
        QCOMPARE(Files(f.LogFolder()),
                 (QStringList{"amostras_05032024_142501.kvj", "log_05032024_142501.txt"}));
        form.Journal()->Sync();
        const JournalRead read = JournalAt(RunJournal(f));
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.state, JournalState::Open);
        QCOMPARE(read.created, QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1)));
        QCOMPARE(read.log.SampleCount, 3u);
        QCOMPARE(read.log.SensorType, quint8(1));
        QCOMPARE(read.log.RangeSpan, qint16(400));
        QCOMPARE(read.log.OutputMaxCount, quint16(4000));
        QCOMPARE(read.log.Samples, StoreBytes(form.State()));
    }

    void theJournalIsCleanOnlyOnceTheSamplesAreSavedOrLetGo_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saveTo");
        QTest::addColumn<int>("state");
        QTest::newRow("closed with Não")
            << int(Prompter::NoPressed) << false << int(JournalState::Clean);
        QTest::newRow("closed with Sim and saved")
            << int(Prompter::YesPressed) << true << int(JournalState::Clean);
        QTest::newRow("closed with Sim and the save cancelled")
            << int(Prompter::YesPressed) << false << int(JournalState::Open);
        QTest::newRow("close cancelled")
            << int(Prompter::CancelPressed) << false << int(JournalState::Open);
    }
    void theJournalIsCleanOnlyOnceTheSamplesAreSavedOrLetGo() {
        QFETCH(int, answer);
        QFETCH(bool, saveTo);
        QFETCH(int, state);
        MainFormFixture f;
        f.Create();
        Readings(f, 2);
        if (saveTo)
            f.prompter.fileNames.push_back(f.dir.filePath("salvo.kvs"));
        CloseAnswering(f, answer);
        const JournalRead read = JournalAt(RunJournal(f));
        QCOMPARE(int(read.state), state);
        QCOMPARE(read.log.SampleCount, 2u);
    }

    void aSampleAfterASaveMakesTheJournalOpenAgain() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        Readings(f, 2);
        f.prompter.fileNames.push_back(f.dir.filePath("salvo.kvs"));
        form.Salvarlog1Click();
        form.Journal()->Sync();
        QCOMPARE(JournalAt(RunJournal(f)).state, JournalState::Clean);
        Readings(f, 1);
        form.Journal()->Sync();
        const JournalRead read = JournalAt(RunJournal(f));
        QCOMPARE(read.state, JournalState::Open);
        QCOMPARE(read.log.SampleCount, 3u);
        // Closing without an unsaved sample lets the journal go as clean.
        CloseAnswering(f, Prompter::NoPressed);
        QCOMPARE(JournalAt(RunJournal(f)).state, JournalState::Clean);
    }

    void novoLogStartsANewJournalNamedWhenItsFirstSampleCame() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        Readings(f, 2);
        f.prompter.answers = {Prompter::NoPressed};  // the samples are let go
        form.NewLogMenuClick();
        QVERIFY(!form.Journal());
        QCOMPARE(JournalAt(RunJournal(f)).state, JournalState::Clean);
        f.clock.Set(QDateTime(QDate(2024, 3, 5), QTime(15, 0, 0)));
        Readings(f, 1, 30.0);
        form.Journal()->Sync();
        const JournalRead next = JournalAt(RunJournal(f, "amostras_05032024_150000"));
        QCOMPARE(next.state, JournalState::Open);
        QCOMPARE(next.created, QDateTime(QDate(2024, 3, 5), QTime(15, 0, 0)));
        QCOMPARE(next.log.SampleCount, 1u);
        QCOMPARE(next.log.Samples, StoreBytes(form.State()));
        QCOMPARE(JournalAt(RunJournal(f)).log.SampleCount, 2u);
    }

    // A loaded file is its own copy while the store is what was loaded: the load writes no
    // journal, and the first live sample after it journals the whole store in one go.
    void aLoadKeepsTheFileAsItsCopyUntilALiveSampleJournalsTheWholeStore() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        Readings(f, 2);  // not saved
        TerminalState other(8);
        other.SensorType = 1;
        other.RangeSpan = 400;
        other.OutputMaxCount = 4000;
        other.OutputType = 0;
        other.OutputReversed = 5;
        for (quint32 i = 0; i < 5; ++i) {
            other.Store.SampleTemperatures()[i] = 300.0 + i;
            other.Store.SampleOutputs()[i] = 3000.0;
            other.Store.SetSampleStamp(i, QStringLiteral("08:00:0%1 01/01/2025").arg(i));
        }
        other.SampleCount = 5;
        const QString file = f.dir.filePath("outro.kvs");
        SaveSampleLog(file, other);
        f.clock.Set(QDateTime(QDate(2024, 3, 5), QTime(16, 30, 0)));
        f.prompter.fileNames.push_back(file);
        // Asked about the unsaved readings, the operator lets them go, as with "Novo log".
        f.prompter.answers.push_back(Prompter::NoPressed);
        form.LoadLogMenuClick();
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
        QCOMPARE(form.State().SampleCount, 5u);
        QVERIFY(!form.Journal());
        QCOMPARE(Files(f.LogFolder()),
                 (QStringList{"amostras_05032024_142501.kvj", "log_05032024_142501.txt"}));
        // The live samples the load replaced were let go: their journal is kept, clean, and
        // not offered at the next start.
        const JournalRead replaced = JournalAt(RunJournal(f));
        QCOMPARE(replaced.state, JournalState::Clean);
        QCOMPARE(replaced.log.SampleCount, 2u);

        f.clock.Set(QDateTime(QDate(2024, 3, 5), QTime(16, 31, 0)));
        Readings(f, 1, 50.0);
        const QString copy = RunJournal(f, "amostras_05032024_163100");
        // Written in one go: on the disk without waiting for the next flush.
        QCOMPARE(QFileInfo(copy).size(), JournalHeaderSize + 6 * JournalRecordSize);
        const JournalRead read = JournalAt(copy);
        QCOMPARE(read.log.SampleCount, 6u);
        QCOMPARE(read.log.OutputReversed, quint8(5));
        QCOMPARE(read.log.Samples, StoreBytes(form.State()));
        QCOMPARE(read.log.Samples.left(5 * 8), FileBytes(file).mid(SampleLogHeaderSize, 5 * 8));

        // Closing with nothing loaded or read since: a load alone leaves no journal behind.
        CloseAnswering(f, Prompter::NoPressed);
        MainFormFixture g;
        TMainForm& second = g.Create();
        g.prompter.fileNames.push_back(file);
        second.LoadLogMenuClick();
        CloseAnswering(g, Prompter::NoPressed);
        QCOMPARE(Files(g.LogFolder()), QStringList{"log_05032024_142501.txt"});
    }

    void startOffersAnInterruptedSessionAndSimLoadsIt() {
        MainFormFixture f;
        const QString journal =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday);
        f.prompter.answers = {Prompter::YesPressed};
        TMainForm& form = f.Create();
        QCOMPARE(f.prompter.messages.size(), 2);
        QCOMPARE(f.prompter.messages[0].text, Question("0000003", "04/03/2024 09:15:30"));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::YesNoButtons));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::QuestionIcon));
        QCOMPARE(f.prompter.messages[1].text, QStringLiteral("Amostras recuperadas com sucesso."));
        QCOMPARE(f.prompter.messages[1].icon, int(Prompter::InformationIcon));
        QCOMPARE(ConsoleRows(form).mid(2),
                 (QStringList{At("Diário " + journal + " recuperado com sucesso."),
                              At("0000003 amostras recuperadas.")}));

        // As a load: the store, its configuration, panels, statistics and chart.
        const TerminalState& s = form.State();
        QCOMPARE(s.SampleCount, 3u);
        QCOMPARE(s.SensorType, quint8(2));
        QCOMPARE(s.RangeZero, qint16(-50));
        QCOMPARE(s.OutputType, quint8(1));
        QCOMPARE(s.Store.SampleTemperatures()[2], 102.5);
        QCOMPARE(s.Store.SampleOutputs()[2], 2050.0);
        QCOMPARE(s.Store.SampleStamp(0), QStringLiteral("09:15:40 04/03/2024"));
        QCOMPARE(form.StatusPanel(1), QStringLiteral("RTD-2"));
        QCOMPARE(form.StatusPanel(3), QStringLiteral("000003"));
        QCOMPARE(form.StatusPanel(7), Decimal("101.5 °C"));
        QCOMPARE(form.MainFormTemperaturePanel->text(), Decimal("102.5 °C"));
        QCOMPARE(form.Chart().PointCount(), 3);
        // Recovered, not saved: the operator is reminded at close.
        QVERIFY(s.SamplesUnsaved);

        // The interrupted journal is let go; this run's own journal holds the samples now.
        QCOMPARE(JournalAt(journal).state, JournalState::Clean);
        const JournalRead own = JournalAt(RunJournal(f));
        QCOMPARE(own.state, JournalState::Open);
        QCOMPARE(own.log.Samples, JournalAt(journal).log.Samples);
        QCOMPARE(own.log.RangeZero, qint16(-50));

        f.prompter.messages.clear();
        f.prompter.answers = {Prompter::CancelPressed};
        form.close();
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
    }

    void naoKeepsTheJournalSaysWhereAndIsNotAskedAgain() {
        MainFormFixture f;
        const QString journal =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday);
        const QByteArray before = FileBytes(journal);
        f.prompter.answers = {Prompter::NoPressed};
        TMainForm& form = f.Create();
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(form.State().SampleCount, 0u);
        QVERIFY(!form.State().SamplesUnsaved);
        QCOMPARE(ConsoleRows(form).mid(2),
                 QStringList{At("As amostras da sessão interrompida continuam no arquivo " +
                                journal + ".")});
        // Only the state byte changed: the samples are all still there.
        const QByteArray after = FileBytes(journal);
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.at(12), char(JournalState::Seen));
        QCOMPARE(after.left(12) + after.mid(13), before.left(12) + before.mid(13));
        f.form.reset();

        f.prompter.messages.clear();
        f.Create();
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(QFile::exists(journal));
    }

    void noAnswerLeavesTheJournalForTheNextStart() {
        MainFormFixture f;
        const QString journal =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday);
        f.prompter.answers = {Prompter::Failed};
        TMainForm& form = f.Create();
        QCOMPARE(ConsoleRows(form).size(), 2);
        QCOMPARE(JournalAt(journal).state, JournalState::Open);
        f.form.reset();
        f.prompter.messages.clear();
        f.prompter.answers = {Prompter::YesPressed};
        QCOMPARE(f.Create().State().SampleCount, 3u);
    }

    void severalInterruptedSessionsAreOfferedNewestFirstOneRecoveryAStart() {
        MainFormFixture f;
        const QString older = InterruptedJournal(f.LogFolder(), "amostras_01032024_080000",
                                                 QDateTime(QDate(2024, 3, 1), QTime(8, 0, 0)), 4);
        const QString newer =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday, 2);
        const QString newest = InterruptedJournal(f.LogFolder(), "amostras_04032024_180000",
                                                  QDateTime(QDate(2024, 3, 4), QTime(18, 0)), 1);
        // A clean journal untouched for more than 30 days goes; a recent one stays.
        auto clean = [&](const char* base, int days) {
            const QString path =
                InterruptedJournal(f.LogFolder(), base, QDateTime(QDate(2024, 1, 1), QTime()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(12));
            QVERIFY(file.putChar(char(JournalState::Clean)));
            QVERIFY(file.flush());
            QVERIFY(
                file.setFileTime(f.clock.Now().addDays(-days), QFileDevice::FileModificationTime));
        };
        clean("amostras_01012024_000000", 31);
        clean("amostras_01012024_000001", 20);
        f.prompter.answers = {Prompter::NoPressed, Prompter::YesPressed};
        TMainForm& form = f.Create();
        QCOMPARE(f.prompter.messages.size(), 3);
        QCOMPARE(f.prompter.messages[0].text, Question("0000001", "04/03/2024 18:00:00"));
        QCOMPARE(f.prompter.messages[1].text, Question("0000002", "04/03/2024 09:15:30"));
        QCOMPARE(form.State().SampleCount, 2u);
        QCOMPARE(JournalAt(newest).state, JournalState::Seen);
        QCOMPARE(JournalAt(newer).state, JournalState::Clean);
        QCOMPARE(JournalAt(older).state, JournalState::Open);
        QVERIFY(!QFile::exists(f.LogFolder() + "/amostras_01012024_000000.kvj"));
        QVERIFY(QFile::exists(f.LogFolder() + "/amostras_01012024_000001.kvj"));
    }

    void twoTerminalsInOneFolderInTheSameSecondKeepTheirOwnFiles() {
        MainFormFixture f;
        TMainForm& first = f.Create();
        Readings(f, 2);
        MainFormFixture g;
        MainFormServices services = g.Services(g.serial);
        services.logFolder = f.LogFolder();
        TMainForm second(services);
        WaitForJournalScan(second);
        // The first terminal's journal is in use: nothing to offer.
        QVERIFY(g.prompter.messages.isEmpty());
        QCOMPARE(second.State().RunLogName, QStringLiteral("log_05032024_142501_2"));
        QCOMPARE(ConsoleRows(second)[1], At("Arquivo de log log_05032024_142501_2.txt criado."));
        for (int i = 0; i < 3; ++i)
            g.serial.Deliver(Reading(50.0 + i));
        first.Journal()->Sync();
        second.Journal()->Sync();
        QCOMPARE(Files(f.LogFolder()),
                 (QStringList{"amostras_05032024_142501.kvj", "amostras_05032024_142501_2.kvj",
                              "log_05032024_142501.txt", "log_05032024_142501_2.txt"}));
        QCOMPARE(JournalAt(RunJournal(f)).log.Samples, StoreBytes(first.State()));
        QCOMPARE(JournalAt(RunJournal(f, "amostras_05032024_142501_2")).log.Samples,
                 StoreBytes(second.State()));
        QVERIFY(FileBytes(f.LogFolder() + "/log_05032024_142501.txt")
                    .endsWith("Arquivo de log log_05032024_142501.txt criado.\r\n"));
        QVERIFY(FileBytes(f.LogFolder() + "/log_05032024_142501_2.txt")
                    .endsWith("Arquivo de log log_05032024_142501_2.txt criado.\r\n"));
    }

    // The disk fills up while samples come in: one red line, the samples go on into memory,
    // and the journal keeps every sample it had written.
    void aFullDiskStopsTheJournalWithOneRedLineAndSamplingGoesOn() {
        MainFormFixture f;
        SmallDisk disk(f.LogFolder(), 64);
        if (!disk.Mounted())
            QSKIP(disk.Why());
        TMainForm& form = HundredJournaled(f);
        const qsizetype rows = form.Console().RowCount();

        Readings(f, 2000, 30.0);
        QTRY_VERIFY_WITH_TIMEOUT(form.Console().RowCount() > rows, 4 * JournalFlushMs);
        Readings(f, 100, 40.0);
        QTest::qWait(2 * JournalFlushMs);
        QCOMPARE(form.State().SampleCount, 2200u);
        QCOMPARE(form.StatusPanel(3), QStringLiteral("0002200"));
        const QStringList said = ConsoleRows(form).mid(rows);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].endsWith(
                     QStringLiteral(": Não foi possível gravar o diário de amostras: espaço em "
                                    "disco insuficiente (arquivo %1). As amostras ficam só na "
                                    "memória.")
                         .arg(RunJournal(f))),
                 qPrintable(said[0]));
        QCOMPARE(form.Console().RowColour(rows), clRed);

        const JournalRead read = JournalAt(RunJournal(f));
        QCOMPARE(read.status, JournalRead::Ok);
        QVERIFY2(read.log.SampleCount >= 100 && read.log.SampleCount < 2100,
                 qPrintable(QString::number(read.log.SampleCount)));
        TerminalState prefix(read.log.SampleCount);
        ApplySampleLog(read.log, prefix);
        for (quint32 i = 0; i < prefix.SampleCount; ++i)
            QCOMPARE(prefix.Store.SampleTemperatures()[i],
                     form.State().Store.SampleTemperatures()[i]);

        // The samples are all saved elsewhere, and the journal can still be marked clean.
        f.prompter.fileNames.push_back(f.dir.filePath("salvo.kvs"));
        form.Salvarlog1Click();
        QCOMPARE(LoadSampleLog(f.dir.filePath("salvo.kvs"), SampleCapacity).log.SampleCount, 2200u);
        QCOMPARE(ConsoleRows(form).mid(rows).size(), 3);
        QCOMPARE(JournalAt(RunJournal(f)).state, JournalState::Clean);
    }

    // One damaged byte in the header's configuration copy: the header is put right, the
    // samples come back, and the operator reads what happened.
    void aJournalWithADamagedHeaderByteIsOfferedAndRecovered() {
        MainFormFixture f;
        const QString journal =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday);
        FlipBit(journal, 34, 0x04);
        f.prompter.answers = {Prompter::YesPressed};
        TMainForm& form = f.Create();
        QCOMPARE(f.prompter.messages.value(0).text, Question("0000003", "04/03/2024 09:15:30"));
        QCOMPARE(form.State().SampleCount, 3u);
        QCOMPARE(form.State().RangeZero, qint16(-50));
        QCOMPARE(form.State().RangeSpan, qint16(250));
        QCOMPARE(ConsoleRows(form).mid(2),
                 (QStringList{At("Diário " + journal + " recuperado com sucesso."),
                              At("0000003 amostras recuperadas."),
                              At("O cabeçalho do diário tinha um byte danificado, corrigido pelo "
                                 "valor de verificação.")}));
        QCOMPARE(form.Console().RowColour(4), clRed);
        QCOMPARE(JournalAt(journal).state, JournalState::Clean);
    }

    // One flipped bit in record 50 of 119: the 118 records that check come back, the
    // operator is told of the one skipped, and the journal is kept, never marked clean.
    void aDamagedRecordInTheMiddleLosesOnlyItselfAndTheJournalIsKept() {
        MainFormFixture f;
        const QString journal =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday, 119);
        FlipBit(journal, JournalHeaderSize + 50 * JournalRecordSize + 10, 0x02);
        f.prompter.answers = {Prompter::YesPressed};
        TMainForm& form = f.Create();
        QCOMPARE(f.prompter.messages.value(0).text, Question("0000118", "04/03/2024 09:15:30"));
        const TerminalState& s = form.State();
        QCOMPARE(s.SampleCount, 118u);
        QCOMPARE(s.Store.SampleTemperatures()[49], 149.5);
        QCOMPARE(s.Store.SampleTemperatures()[50], 151.5);
        QCOMPARE(s.Store.SampleTemperatures()[117], 218.5);
        QCOMPARE(
            ConsoleRows(form).mid(2),
            (QStringList{At("Diário " + journal + " recuperado com sucesso."),
                         At("0000118 amostras recuperadas."),
                         At("1 registro danificado no meio do diário foi pulado: não confere com o "
                            "valor de verificação. Os registros seguintes, que conferem, foram "
                            "recuperados."),
                         At("O diário " + journal +
                            " foi mantido: nem tudo o que ele guardava pôde ser recuperado.")}));
        QCOMPARE(form.Console().RowColour(4), clRed);
        // Kept as it was, not offered again, never removed as clean.
        const QByteArray after = FileBytes(journal);
        QCOMPARE(after.at(12), char(JournalState::Seen));
        f.form.reset();
        // Only this run's own journal of the recovered samples is offered at the next start.
        f.prompter.messages.clear();
        f.prompter.answers = {Prompter::NoPressed};
        f.Create();
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, Question("0000118", "05/03/2024 14:25:01"));
        QCOMPARE(FileBytes(journal), after);
    }

    void aJournalThatCannotBeReadIsNamedAtStart() {
        MainFormFixture f;
        const QString journal =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday, 0);
        QFile::resize(journal, 40);  // cut inside its header
        TMainForm& form = f.Create();
        QVERIFY(f.prompter.messages.isEmpty());
        QCOMPARE(ConsoleRows(form).mid(2),
                 QStringList{At("Não foi possível ler o diário " + journal +
                                ", de uma sessão interrompida. O diário de amostras está "
                                "danificado: o cabeçalho não confere.")});
        QCOMPARE(form.Console().RowColour(2), clRed);
        QCOMPARE(FileBytes(journal).size(), 40);
    }

    // The journals are read off the window thread: the window is up before anything is
    // asked, even with a 200 GB sparse journal in the folder, which is never read whole.
    void theStartIsNotHeldUpByReadingJournals() {
        MainFormFixture f;
        const QString journal =
            InterruptedJournal(f.LogFolder(), "amostras_04032024_091530", Yesterday, 10);
        QVERIFY(QFile::resize(journal, 200ll * 1024 * 1024 * 1024));
        f.prompter.answers = {Prompter::YesPressed};
        f.form = std::make_unique<TMainForm>(f.Services(f.serial));
        TMainForm& form = *f.form;
        QVERIFY(!form.JournalScanDone());
        QVERIFY(f.prompter.messages.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(form.JournalScanDone(), 30000);
        QCOMPARE(f.prompter.messages.value(0).text, Question("0000010", "04/03/2024 09:15:30"));
        QCOMPARE(form.State().SampleCount, 10u);
        QCOMPARE(
            ConsoleRows(form).value(4),
            At(QStringLiteral("O final do diário estava danificado ou incompleto: %1 bytes "
                              "deixados de fora.")
                   .arg(200ll * 1024 * 1024 * 1024 - JournalHeaderSize - 10 * JournalRecordSize)));
    }

    // A link put in the log folder where the run's journal is going to be: the journal takes
    // a name of its own, and what the link leads to is neither changed nor made.
    void aLinkWhereTheJournalGoesIsNeverFollowed_data() {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("to a file") << false;
        QTest::newRow("dangling") << true;
    }
    void aLinkWhereTheJournalGoesIsNeverFollowed() {
        QFETCH(bool, dangling);
        MainFormFixture f;
        TMainForm& form = f.Create();
        const QString target = f.dir.filePath("alheio.txt");
        if (!dangling) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("de outra pessoa\n");
        }
        QVERIFY(QFile::link(target, RunJournal(f)));
        Readings(f, 3);
        form.Journal()->Sync();
        QCOMPARE(form.Journal()->Path(), RunJournal(f, "amostras_05032024_142501_2"));
        QCOMPARE(JournalAt(form.Journal()->Path()).log.Samples, StoreBytes(form.State()));
        QCOMPARE(NodeKind(RunJournal(f)), QStringLiteral("link"));
        QCOMPARE(FileBytes(target), dangling ? QByteArray("<missing>") : "de outra pessoa\n");
    }

    // The disk is full when the first sample comes: one red line, then a sample a minute
    // later, once space is back, makes the journal and a line says so.
    void aJournalThatCouldNotBeMadeIsTriedAgainAMinuteLater() {
        MainFormFixture f;
        SmallDisk disk(f.LogFolder(), 64);
        if (!disk.Mounted())
            QSKIP(disk.Why());
        TMainForm& form = f.Create();
        const qsizetype rows = form.Console().RowCount();
        disk.Fill();
        Readings(f, 30);
        QVERIFY(!form.Journal());
        QCOMPARE(ConsoleRows(form).mid(rows),
                 QStringList{At("Não foi possível gravar o diário de amostras: espaço em disco "
                                "insuficiente (arquivo " +
                                RunJournal(f) + "). As amostras ficam só na memória.")});
        QVERIFY(QFile::remove(disk.FilePath("enchimento")));
        Readings(f, 29, 30.0);  // less than a minute after the failure
        QVERIFY(!form.Journal());
        QCOMPARE(ConsoleRows(form).size(), rows + 1);
        Readings(f, 2, 40.0);
        QVERIFY(form.Journal());
        ExpectJournalBack(f, form, rows + 1);
        if (QTest::currentTestFailed())
            return;
        Readings(f, 1, 50.0);
        form.Journal()->Sync();
        QCOMPARE(JournalAt(RunJournal(f)).log.SampleCount, 62u);
        QCOMPARE(JournalAt(RunJournal(f)).log.Samples, StoreBytes(form.State()));
    }

    // The disk fills up while the journal is written, and is freed: at a sample a minute
    // later the journal goes on after the records that reached it, and holds the whole store.
    void aJournalThatFailedGoesOnOnceTheDiskHasRoomAgain() {
        MainFormFixture f;
        SmallDisk disk(f.LogFolder(), 64);
        if (!disk.Mounted())
            QSKIP(disk.Why());
        TMainForm& form = HundredJournaled(f);
        const qsizetype rows = form.Console().RowCount();
        disk.Fill();
        Readings(f, 100, 30.0);
        QTRY_VERIFY_WITH_TIMEOUT(form.Journal()->Failed(), 4 * JournalFlushMs);
        QCOMPARE(ConsoleRows(form).size(), rows + 1);
        // Still full a minute later: tried, and nothing more is said.
        Readings(f, 61, 35.0);
        QVERIFY(form.Journal()->Failed());
        QCOMPARE(ConsoleRows(form).size(), rows + 1);
        QVERIFY(QFile::remove(disk.FilePath("enchimento")));
        Readings(f, 61, 40.0);
        QVERIFY(!form.Journal()->Failed());
        ExpectJournalBack(f, form, rows + 1);
        if (QTest::currentTestFailed())
            return;
        Readings(f, 5, 45.0);
        form.Journal()->Sync();
        const JournalRead read = JournalAt(RunJournal(f));
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.skippedRecords, 0u);
        QCOMPARE(read.droppedBytes, 0);
        QCOMPARE(read.log.SampleCount, 327u);
        QCOMPARE(read.log.Samples, StoreBytes(form.State()));
    }
};

QTEST_MAIN(JournalTest)
#include "JournalTest.moc"
