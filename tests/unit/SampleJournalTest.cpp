#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <memory>
#include <optional>

#include "UnitFakes.h"
#include "files/Crc32c.h"
#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "sampling/Error.h"
#include "sampling/TerminalState.h"

using namespace kv480;
using kv480::test::FileBytes;

namespace {

const QDateTime Named(QDate(2024, 3, 5), QTime(14, 25, 1));

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A 4-20 mA transmitter, 0 to 400 °C, samples a second apart from 14:25:01.
std::unique_ptr<TerminalState> MakeState(quint32 n, quint32 capacity = 100) {
    auto s = std::make_unique<TerminalState>(capacity);
    s->SensorType = 1;
    s->RangeZero = -20;
    s->RangeSpan = 400;
    s->OutputMinCount = 819;
    s->OutputMaxCount = 4095;
    s->OutputType = 0;
    for (quint32 i = 0; i < n; ++i) {
        s->Store.SampleTemperatures()[i] = 25.125 + i * 0.5;
        s->Store.SampleOutputs()[i] = 900 + i;
        s->Store.SetSampleStamp(i, Named.addSecs(i));
    }
    s->SampleCount = n;
    return s;
}

// What saving the store as a sample log writes after its 16-byte header.
QByteArray SavedSamples(const TerminalState& s) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteSampleLog(buffer, s);
    return buffer.data().mid(SampleLogHeaderSize);
}

QByteArray SavedSamples(const TerminalState& s, quint32 first) {
    TerminalState copy(std::max<quint32>(first, 1));
    for (quint32 i = 0; i < first; ++i) {
        copy.Store.SampleTemperatures()[i] = s.Store.SampleTemperatures()[i];
        copy.Store.SampleOutputs()[i] = s.Store.SampleOutputs()[i];
        std::memcpy(copy.Store.StampBytes(i), s.Store.StampBytes(i), StampLength);
    }
    copy.SampleCount = first;
    return SavedSamples(copy);
}

// A journal in `dir` holding the whole store of `s`, on the disk.
QString Journaled(const QTemporaryDir& dir, const TerminalState& s) {
    auto journal = SampleJournal::CreateIn(dir.path(), "amostras_05032024_142501", 1, Named, s);
    journal->AppendRange(s, 0, s.SampleCount);
    journal->Sync();
    return journal->Path();
}

JournalRead ReadBytes(const QByteArray& bytes, quint32 capacity = 100) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadSampleJournal(buffer, capacity);
}

}  // namespace

class SampleJournalTest : public QObject {
    Q_OBJECT
private slots:
    void checkValueIsCrc32c() {
        const QByteArray check("123456789");
        QCOMPARE(Crc32c(0, check.constData(), 9), 0xE3069283u);
        QCOMPARE(Crc32cPortable(0, check.constData(), 9), 0xE3069283u);
        QByteArray long_(1000, '\0');
        for (int i = 0; i < long_.size(); ++i)
            long_[i] = char(i * 7);
        const quint32 whole = Crc32c(0, long_.constData(), 1000);
        QCOMPARE(Crc32c(Crc32c(0, long_.constData(), 333), long_.constData() + 333, 667), whole);
        QCOMPARE(Crc32cPortable(0, long_.constData(), 1000), whole);
    }

    void theFileHoldsTheHeaderAndOneRecordPerSample() {
        QTemporaryDir dir;
        const auto s = MakeState(3);
        const QString path = Journaled(dir, *s);
        QCOMPARE(path, dir.filePath("amostras_05032024_142501.kvj"));
        const QByteArray bytes = FileBytes(path);
        QCOMPARE(bytes.size(), JournalHeaderSize + 3 * JournalRecordSize);
        QCOMPARE(bytes.left(8), QByteArray("KV480JNL"));
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 8), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 10), quint16(40));
        QCOMPARE(bytes[12], char(0));
        QCOMPARE(qFromLittleEndian<qint64>(bytes.constData() + 24), Named.toMSecsSinceEpoch());
        // The configuration copy as a sample log's header holds it.
        QCOMPARE(bytes.mid(32, 11), QByteArray::fromHex("01ecff90013303ff0f0000"));
        QCOMPARE(bytes.mid(43, 17), QByteArray(17, '\0'));
        const char* r = bytes.constData() + 64 + 40;
        QCOMPARE(r[0], char(1));
        QCOMPARE(qFromLittleEndian<double>(r + 1), 25.625);
        QCOMPARE(qFromLittleEndian<double>(r + 9), 901.0);
        QCOMPARE(QByteArray(r + 17, 19), QByteArray("14:25:02 05/03/2024"));

        const JournalRead read = ReadBytes(bytes);
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.state, JournalState::Open);
        QCOMPARE(read.created, Named);
        QCOMPARE(read.droppedBytes, 0);
        QCOMPARE(read.log.SampleCount, 3u);
        QCOMPARE(read.log.SensorType, quint8(1));
        QCOMPARE(read.log.RangeZero, qint16(-20));
        QCOMPARE(read.log.RangeSpan, qint16(400));
        QCOMPARE(read.log.OutputMinCount, quint16(819));
        QCOMPARE(read.log.OutputMaxCount, quint16(4095));
        // Recovered, the samples are exactly what a save of the store would have written.
        QCOMPARE(read.log.Samples, SavedSamples(*s));
    }

    void recordsWaitInMemoryAndReachTheFileWithinAFlush() {
        QTemporaryDir dir;
        const auto s = MakeState(2);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        journal->Append(*s, 0);
        journal->Append(*s, 1);
        // Not a write per sample: both wait for the flush.
        QCOMPARE(QFileInfo(journal->Path()).size(), JournalHeaderSize);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(journal->Path()).size(),
                                  JournalHeaderSize + 2 * JournalRecordSize, 2 * JournalFlushMs);
        QCOMPARE(journal->SampleRecords(), 2u);
    }

    // Samples every 50 ms: the disk is asked to keep them together, not once a sample.
    void samplesShareTheSyncs() {
        QTemporaryDir dir;
        const auto s = MakeState(40);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        QElapsedTimer took;
        took.start();
        for (quint32 i = 0; i < 40; ++i) {
            journal->Append(*s, i);
            QTest::qWait(50);
        }
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(journal->Path()).size(),
                                  JournalHeaderSize + 40 * JournalRecordSize, 2 * JournalFlushMs);
        // The header's own sync, then at most one a spacing.
        const quint64 most = 2 + quint64(took.elapsed() / JournalSyncSpacingMs);
        QVERIFY2(
            journal->SyncsDone() >= 2 && journal->SyncsDone() <= most,
            qPrintable(
                QStringLiteral("%1 syncs in %2 ms").arg(journal->SyncsDone()).arg(took.elapsed())));
    }

    void aJournalCutAnywhereInItsLastTwoRecordsKeepsTheWholeRecordsBeforeTheCut_data() {
        QTest::addColumn<int>("cut");
        for (int cut = 2 * JournalRecordSize; cut >= 0; --cut)
            QTest::addRow("%d bytes cut", cut) << cut;
    }
    void aJournalCutAnywhereInItsLastTwoRecordsKeepsTheWholeRecordsBeforeTheCut() {
        QFETCH(int, cut);
        static QTemporaryDir dir;
        static const auto s = MakeState(6);
        static const QByteArray whole = FileBytes(Journaled(dir, *s));
        const QByteArray torn = whole.left(whole.size() - cut);
        const JournalRead read = ReadBytes(torn);
        QCOMPARE(read.status, JournalRead::Ok);
        const quint32 kept = quint32((torn.size() - JournalHeaderSize) / JournalRecordSize);
        QCOMPARE(read.log.SampleCount, kept);
        QCOMPARE(kept, 6u - quint32((cut + JournalRecordSize - 1) / JournalRecordSize));
        QCOMPARE(read.droppedBytes, torn.size() - JournalHeaderSize - kept * JournalRecordSize);
        QCOMPARE(read.log.Samples, SavedSamples(*s, kept));
    }

    void aDamagedRecordEndsTheJournalThere_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("kept");
        const int third = int(JournalHeaderSize + 2 * JournalRecordSize);
        QTest::newRow("kind byte") << third << QByteArray("\x07", 1) << 2u;
        QTest::newRow("temperature") << third + 3 << QByteArray("\x55", 1) << 2u;
        QTest::newRow("stamp") << third + 20 << QByteArray("9", 1) << 2u;
        QTest::newRow("check value") << third + 36 << QByteArray("\0\0\0\0", 4) << 2u;
        QTest::newRow("zeros where the disk lost a block")
            << third << QByteArray(int(JournalRecordSize), '\0') << 2u;
        QTest::newRow("last record")
            << third + 2 * int(JournalRecordSize) + 9 << QByteArray("\x01", 1) << 4u;
    }
    void aDamagedRecordEndsTheJournalThere() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, kept);
        QTemporaryDir dir;
        const auto s = MakeState(5);
        QByteArray damaged = FileBytes(Journaled(dir, *s));
        damaged.replace(offset, bytes.size(), bytes);
        const JournalRead read = ReadBytes(damaged);
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.log.SampleCount, kept);
        QCOMPARE(read.droppedBytes, (5 - kept) * JournalRecordSize);
        QCOMPARE(read.log.Samples, SavedSamples(*s, kept));
    }

    void recordsOfAnotherJournalOrPlaceNeverPass() {
        QTemporaryDir dir;
        const auto s = MakeState(3);
        const QByteArray first = FileBytes(Journaled(dir, *s));
        QFile::remove(dir.filePath("amostras_05032024_142501.kvj"));
        const QByteArray second = FileBytes(Journaled(dir, *s));
        QVERIFY(first.mid(64) != second.mid(64));  // each journal has a number of its own
        // A record of the other journal, and two records swapped.
        QByteArray pasted = first;
        pasted.replace(64 + 40, 40, second.mid(64 + 40, 40));
        QCOMPARE(ReadBytes(pasted).log.SampleCount, 1u);
        QByteArray swapped = first;
        swapped.replace(64, 40, first.mid(64 + 40, 40));
        swapped.replace(64 + 40, 40, first.mid(64, 40));
        QCOMPARE(ReadBytes(swapped).log.SampleCount, 0u);
    }

    void aChangedConfigurationIsJournaledBeforeTheNextSample() {
        QTemporaryDir dir;
        const auto s = MakeState(4);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        journal->AppendRange(*s, 0, 2);
        s->RangeSpan = 600;
        s->OutputType = 1;
        journal->Append(*s, 2);
        journal->Append(*s, 3);
        journal->Sync();
        const QByteArray bytes = FileBytes(journal->Path());
        QCOMPARE(bytes.size(), JournalHeaderSize + 5 * JournalRecordSize);
        const JournalRead read = ReadBytes(bytes);
        QCOMPARE(read.log.SampleCount, 4u);
        QCOMPARE(read.log.RangeSpan, qint16(600));
        QCOMPARE(read.log.OutputType, quint8(1));
        QCOMPARE(read.log.Samples, SavedSamples(*s));
        // Cut before the new configuration: the header's holds.
        const JournalRead before = ReadBytes(bytes.left(JournalHeaderSize + 2 * JournalRecordSize));
        QCOMPARE(before.log.SampleCount, 2u);
        QCOMPARE(before.log.RangeSpan, qint16(400));
        QCOMPARE(before.log.OutputType, quint8(0));
    }

    void markingRewritesTheStateByteAndASampleOpensItAgain() {
        QTemporaryDir dir;
        const auto s = MakeState(2);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        journal->Append(*s, 0);
        journal->Mark(JournalState::Clean);
        journal->Sync();
        QByteArray bytes = FileBytes(journal->Path());
        QCOMPARE(bytes[12], char(1));
        QCOMPARE(ReadBytes(bytes).state, JournalState::Clean);
        QCOMPARE(ReadBytes(bytes).log.SampleCount, 1u);
        journal->Append(*s, 1);
        journal->Sync();
        bytes = FileBytes(journal->Path());
        QCOMPARE(bytes[12], char(0));
        QCOMPARE(ReadBytes(bytes).log.SampleCount, 2u);
        journal->Mark(JournalState::Seen);
        journal->Sync();
        QCOMPARE(ReadBytes(FileBytes(journal->Path())).state, JournalState::Seen);
    }

    void whatIsNotAGoodJournalIsRefusedWithItsReason_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const auto s = MakeState(1);
        QTemporaryDir dir;
        const QByteArray good = FileBytes(Journaled(dir, *s));
        QBuffer kvs;
        kvs.open(QIODevice::WriteOnly);
        WriteSampleLog(kvs, *s);
        const QString notJournal = QStringLiteral("O arquivo não é um diário de amostras.");
        const QString damaged =
            QStringLiteral("O diário de amostras está danificado: o cabeçalho não confere.");
        QTest::newRow("empty") << QByteArray() << int(JournalRead::NotAJournal) << notJournal;
        QTest::newRow("a sample log") << kvs.data() << int(JournalRead::NotAJournal) << notJournal;
        QTest::newRow("marker alone")
            << QByteArray("KV480JNL") << int(JournalRead::Refused) << damaged;
        QByteArray config = good;
        config[33] = char(config[33] + 1);
        QTest::newRow("configuration changed") << config << int(JournalRead::Refused) << damaged;
        QByteArray version = good;
        version[8] = 2;
        QByteArray checked = version.left(60);
        checked[12] = 0;
        qToLittleEndian<quint32>(Crc32c(0, checked.constData(), 60), version.data() + 60);
        QTest::newRow("unknown version")
            << version << int(JournalRead::Refused)
            << QStringLiteral("O diário de amostras tem a versão 2, que este programa não lê.");
    }
    void whatIsNotAGoodJournalIsRefusedWithItsReason() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, message);
        const JournalRead read = ReadBytes(bytes);
        QCOMPARE(int(read.status), status);
        QCOMPARE(read.message, message);
        QCOMPARE(read.log.SampleCount, 0u);
    }

    void moreSamplesThanFitAreRefused() {
        QTemporaryDir dir;
        const auto s = MakeState(5);
        const JournalRead read = ReadBytes(FileBytes(Journaled(dir, *s)), 4);
        QCOMPARE(read.status, JournalRead::Refused);
        QCOMPARE(
            read.message,
            QStringLiteral("O diário guarda mais amostras do que as 4 que o terminal comporta."));
    }

    // What a start finds in the run-log folder: only interrupted journals with samples that no
    // running program holds are offered, newest first; clean ones are removed after 30 days.
    void startFindsTheInterruptedJournalsAndTidiesTheFolder() {
        QTemporaryDir dir;
        const QDateTime now(QDate(2024, 4, 20), QTime(9, 0, 0));
        const auto s = MakeState(3);
        auto make = [&](const char* base, const QDateTime& named, quint32 n,
                        std::optional<JournalState> mark, int ageDays) {
            auto j = SampleJournal::CreateIn(dir.path(), base, 1, named, *s);
            j->AppendRange(*s, 0, n);
            if (mark)
                j->Mark(*mark);
            const QString path = j->Path();
            j.reset();
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now.addDays(-ageDays), QFileDevice::FileModificationTime));
        };
        make("older", Named, 2, std::nullopt, 40);
        make("newer", Named.addDays(1), 3, std::nullopt, 1);
        make("empty", Named, 0, std::nullopt, 1);
        make("clean_old", Named, 3, JournalState::Clean, 31);
        make("clean_recent", Named, 3, JournalState::Clean, 29);
        make("seen_old", Named, 3, JournalState::Seen, 400);
        WriteAll(dir.filePath("foreign.kvj"), "not a journal at all");
        auto running = SampleJournal::CreateIn(dir.path(), "running", 1, Named.addDays(2), *s);
        running->AppendRange(*s, 0, 3);

        auto found = FindInterruptedJournals(dir.path(), now);
        QCOMPARE(found.size(), std::size_t(2));
        QCOMPARE(found[0]->Path(), dir.filePath("newer.kvj"));
        QCOMPARE(found[0]->Samples(), 3u);
        QCOMPARE(found[0]->Created(), Named.addDays(1));
        QCOMPARE(found[1]->Path(), dir.filePath("older.kvj"));
        QCOMPARE(found[1]->Samples(), 2u);
        QStringList left = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(left, (QStringList{"clean_recent.kvj", "foreign.kvj", "newer.kvj", "older.kvj",
                                    "running.kvj", "seen_old.kvj"}));

        // While one start holds them, a second start finds nothing to offer.
        QVERIFY(FindInterruptedJournals(dir.path(), now).empty());
        QVERIFY(found[1]->Mark(JournalState::Seen));
        QCOMPARE(found[1]->Read(100).state, JournalState::Seen);
        found.clear();
        found = FindInterruptedJournals(dir.path(), now);
        QCOMPARE(found.size(), std::size_t(1));
        QCOMPARE(found[0]->Path(), dir.filePath("newer.kvj"));
        found.clear();
        running.reset();  // its program ended without saving: interrupted now
        found = FindInterruptedJournals(dir.path(), now);
        QCOMPARE(found.size(), std::size_t(2));
        QCOMPARE(found[0]->Path(), dir.filePath("running.kvj"));
    }

    void aJournalAtAGivenPathReplacesOnlyWhatNoOneHolds() {
        QTemporaryDir dir;
        const auto s = MakeState(2);
        const QString path = dir.filePath("run.kvs.kvj");
        WriteAll(path, "whatever was here");
        {
            auto journal = SampleJournal::CreateAt(path, Named, *s);
            journal->AppendRange(*s, 0, 2);
            QCOMPARE(test::ErrorOf([&] { SampleJournal::CreateAt(path, Named, *s); }),
                     QStringLiteral("o diário %1 está em uso por outro programa").arg(path));
            journal->Sync();
        }
        QCOMPARE(ReadBytes(FileBytes(path)).log.SampleCount, 2u);
        const QString fifo = dir.filePath("fila.kvj");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(test::ErrorOf([&] { SampleJournal::CreateAt(fifo, Named, *s); }),
                 QStringLiteral("%1 não é um arquivo comum").arg(fifo));
    }

    void aRemovedJournalLeavesNoFile() {
        QTemporaryDir dir;
        const auto s = MakeState(1);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        journal->Append(*s, 0);
        journal->Remove();
        journal.reset();
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(SampleJournalTest)
#include "SampleJournalTest.moc"
