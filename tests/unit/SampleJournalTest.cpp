/*
 * Unit tests for the sample journal: a file with a 64-byte header and one 40-byte record per
 * sample or configuration change, kept beside a run so its samples can be recovered after an
 * interruption. The helpers build a store of known samples, write it through SampleJournal, and
 * read the bytes back through ReadSampleJournal or LoadSampleJournal. The tests then cut, damage,
 * pad or replace those bytes and check what is kept, skipped, dropped or refused. Most expected
 * samples come from the sample-log writer, so a recovered journal must match, byte for byte, what
 * saving the same store would have written. Later tests cover finding interrupted journals at
 * start and making a journal at a given path.
 */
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
#include "support/FaultFiles.h"

using namespace kv480;
using kv480::test::FileBytes;

namespace {

// Creation time shared by every journal here; sample i of MakeState is stamped i seconds after it.
const QDateTime Named(QDate(2024, 3, 5), QTime(14, 25, 1));

// Replaces the file's content with exactly `bytes`, failing the calling test if the open or the
// full write does not succeed.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A 4-20 mA transmitter, 0 to 400 °C, samples a second apart from 14:25:01.
std::unique_ptr<TerminalState> MakeState(quint32 n, quint32 capacity = 100) {
    // The configuration fields below are what the header's configuration copy and the reader's log
    // are compared against.
    auto s = std::make_unique<TerminalState>(capacity);
    s->SensorType = 1;
    s->RangeZero = -20;
    s->RangeSpan = 400;
    s->OutputMinCount = 819;
    s->OutputMaxCount = 4095;
    s->OutputType = 0;
    for (quint32 i = 0; i < n; ++i) {
        // Sample i reads 25.125 + 0.5·i degrees and output count 900 + i, so sample 1 is 25.625
        // and 901.
        s->Store.SampleTemperatures()[i] = 25.125 + i * 0.5;
        s->Store.SampleOutputs()[i] = 900 + i;
        s->Store.SetSampleStamp(i, Named.addSecs(i));
    }
    // Only the first n slots count as samples; the rest of the capacity stays unused.
    s->SampleCount = n;
    return s;
}

// What saving the store as a sample log writes after its 16-byte header.
QByteArray SavedSamples(const TerminalState& s) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteSampleLog(buffer, s);
    // Cutting at SampleLogHeaderSize keeps only the sample bytes, which is the form a read
    // journal's log.Samples is compared in.
    return buffer.data().mid(SampleLogHeaderSize);
}

// The same bytes for only the first `first` samples of `s`, used where a cut journal keeps a
// prefix.
QByteArray SavedSamples(const TerminalState& s, quint32 first) {
    // The copy gets a capacity of at least one, even when no sample is kept.
    TerminalState copy(std::max<quint32>(first, 1));
    for (quint32 i = 0; i < first; ++i) {
        copy.Store.SampleTemperatures()[i] = s.Store.SampleTemperatures()[i];
        copy.Store.SampleOutputs()[i] = s.Store.SampleOutputs()[i];
        std::memcpy(copy.Store.StampBytes(i), s.Store.StampBytes(i), StampLength);
    }
    copy.SampleCount = first;
    return SavedSamples(copy);
}

// A journal with 3 samples in a folder of its own, left open as a killed program leaves it.
QString InterruptedElsewhere(const TerminalState& s) {
    // Static, so the folder and the journal in it outlive this call and every test that links to
    // them.
    static QTemporaryDir elsewhere;
    auto j = SampleJournal::CreateIn(elsewhere.path(), "elsewhere", 1, Named, s);
    // The journal is never marked, so its state byte stays Open when it is closed at return.
    j->AppendRange(s, 0, 3);
    j->Sync();
    return j->Path();
}

// What saving the store would write, without the samples `left` out.
QByteArray SavedSamplesWithout(const TerminalState& s, const QList<quint32>& left) {
    // Capacity equals the full sample count, which is enough because leaving samples out only
    // shrinks the copy.
    TerminalState copy(s.SampleCount);
    quint32 n = 0;
    for (quint32 i = 0; i < s.SampleCount; ++i) {
        if (left.contains(i))
            continue;
        copy.Store.SampleTemperatures()[n] = s.Store.SampleTemperatures()[i];
        copy.Store.SampleOutputs()[n] = s.Store.SampleOutputs()[i];
        std::memcpy(copy.Store.StampBytes(n), s.Store.StampBytes(i), StampLength);
        // n counts kept samples only, so later samples close the gaps and keep their order.
        ++n;
    }
    copy.SampleCount = n;
    return SavedSamples(copy);
}

// A journal in `dir` holding the whole store of `s`, on the disk.
QString Journaled(const QTemporaryDir& dir, const TerminalState& s) {
    // This base name makes the path the test checks, with the .kvj suffix added by CreateIn.
    auto journal = SampleJournal::CreateIn(dir.path(), "amostras_05032024_142501", 1, Named, s);
    journal->AppendRange(s, 0, s.SampleCount);
    // Sync forces the buffered records onto disk before the caller reads the file's bytes.
    journal->Sync();
    return journal->Path();
}

// Bytes this process has read from files so far, as the system counts them.
qint64 ReadBytesSoFar() {
    // Reads the Linux per-process I/O counters; rchar counts every byte this process has read,
    // whether or not it came from the disk.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        // The line has the form "rchar: <count>", so the value starts after the six-character
        // prefix.
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

// Reads a journal from memory instead of a file, so tests can damage bytes freely; capacity is the
// most samples the reader may accept.
JournalRead ReadBytes(const QByteArray& bytes, quint32 capacity = 100) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadSampleJournal(buffer, capacity);
}

}  // namespace

// Each slot builds its own journal in a temporary folder, except the data-driven cut test, whose
// rows share one.
class SampleJournalTest : public QObject {
    Q_OBJECT
private slots:
    void checkValueIsCrc32c() {
        const QByteArray check("123456789");
        // 0xE3069283 is the standard CRC-32C check value for the nine ASCII digits, so both the
        // fast and the portable paths must produce it.
        QCOMPARE(Crc32c(0, check.constData(), 9), 0xE3069283u);
        QCOMPARE(Crc32cPortable(0, check.constData(), 9), 0xE3069283u);
        // Bytes i·7 wrapped to a char, so the data is neither constant nor zero.
        QByteArray long_(1000, '\0');
        for (int i = 0; i < long_.size(); ++i)
            long_[i] = char(i * 7);
        const quint32 whole = Crc32c(0, long_.constData(), 1000);
        // Feeding the first result in as the start value of the next call must equal one call over
        // all 1000 bytes, since records are checked in pieces.
        QCOMPARE(Crc32c(Crc32c(0, long_.constData(), 333), long_.constData() + 333, 667), whole);
        QCOMPARE(Crc32cPortable(0, long_.constData(), 1000), whole);
        // Run backwards, the check gives back the value it started from.
        QCOMPARE(Crc32cBefore(whole, long_.constData(), 1000), 0u);
        QCOMPARE(Crc32cBefore(Crc32c(0xDEADBEEF, long_.constData(), 40), long_.constData(), 40),
                 0xDEADBEEFu);
    }

    void theFileHoldsTheHeaderAndOneRecordPerSample() {
        QTemporaryDir dir;
        const auto s = MakeState(3);
        const QString path = Journaled(dir, *s);
        QCOMPARE(path, dir.filePath("amostras_05032024_142501.kvj"));
        const QByteArray bytes = FileBytes(path);
        // Three samples with no configuration change give 64 + 3·40 = 184 bytes: no configuration
        // record is written before the first sample.
        QCOMPARE(bytes.size(), JournalHeaderSize + 3 * JournalRecordSize);
        QCOMPARE(bytes.left(8), QByteArray("KV480JNL"));
        // Bytes 8 and 10 hold the format version and the record size, both little-endian.
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 8), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 10), quint16(40));
        // Byte 12 is the state byte, 0 for an Open journal.
        QCOMPARE(bytes[12], char(0));
        // The creation time is stored at byte 24 as milliseconds since the epoch.
        QCOMPARE(qFromLittleEndian<qint64>(bytes.constData() + 24), Named.toMSecsSinceEpoch());
        // The configuration copy as a sample log's header holds it.
        QCOMPARE(bytes.mid(32, 11), QByteArray::fromHex("01ecff90013303ff0f0000"));
        // Bytes 43 to 59 are zero; bytes 60 to 63 hold the header check value (see the
        // unknown-version row).
        QCOMPARE(bytes.mid(43, 17), QByteArray(17, '\0'));
        // Record 1 starts after the 64-byte header and record 0's 40 bytes. Its layout is kind
        // byte, temperature double, output double, 19-character stamp, and a 4-byte check,
        // 1+8+8+19+4 = 40.
        const char* r = bytes.constData() + 64 + 40;
        QCOMPARE(r[0], char(1));
        // Sample 1 of MakeState: 25.125 + 0.5 = 25.625 degrees and output 900 + 1 = 901.
        QCOMPARE(qFromLittleEndian<double>(r + 1), 25.625);
        QCOMPARE(qFromLittleEndian<double>(r + 9), 901.0);
        QCOMPARE(QByteArray(r + 17, 19), QByteArray("14:25:02 05/03/2024"));

        const JournalRead read = ReadBytes(bytes);
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.state, JournalState::Open);
        QCOMPARE(read.created, Named);
        // Nothing trailed the last whole record, so no bytes were dropped.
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
        // Append only queues a record in memory; a timer flushes the queue within JournalFlushMs.
        journal->Append(*s, 0);
        journal->Append(*s, 1);
        // Not a write per sample: both wait for the flush.
        QCOMPARE(QFileInfo(journal->Path()).size(), JournalHeaderSize);
        // Waits up to two flush periods for both records to land, not one write per Append.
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
        // 40 samples 50 ms apart take about two seconds, which spans several sync spacings.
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
        // Cuts of 80 bytes down to 0 cover every position in the last two records, including cuts
        // on a record boundary.
        for (int cut = 2 * JournalRecordSize; cut >= 0; --cut)
            QTest::addRow("%d bytes cut", cut) << cut;
    }
    void aJournalCutAnywhereInItsLastTwoRecordsKeepsTheWholeRecordsBeforeTheCut() {
        QFETCH(int, cut);
        // Static, so the six-sample journal is written once and every data row cuts the same
        // bytes.
        static QTemporaryDir dir;
        static const auto s = MakeState(6);
        static const QByteArray whole = FileBytes(Journaled(dir, *s));
        const QByteArray torn = whole.left(whole.size() - cut);
        const JournalRead read = ReadBytes(torn);
        QCOMPARE(read.status, JournalRead::Ok);
        // Only whole records survive. For a cut of 41 bytes the torn file is 263 bytes, and (263 −
        // 64) / 40 = 4 records are kept.
        const quint32 kept = quint32((torn.size() - JournalHeaderSize) / JournalRecordSize);
        QCOMPARE(read.log.SampleCount, kept);
        // The same count from the cut side: 41 bytes reach into ceil(41 / 40) = 2 records, so 6 −
        // 2 = 4.
        QCOMPARE(kept, 6u - quint32((cut + JournalRecordSize - 1) / JournalRecordSize));
        // The partial record is counted, not kept: in the 41-byte case 199 − 4·40 = 39 bytes are
        // dropped.
        QCOMPARE(read.droppedBytes, torn.size() - JournalHeaderSize - kept * JournalRecordSize);
        QCOMPARE(read.log.Samples, SavedSamples(*s, kept));
    }

    // Each record carries its number and check value: a damaged one is left out, and every
    // record after it that checks is kept.
    void aDamagedRecordIsSkippedAndTheRecordsAfterItAreKept_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<quint32>>("lost");
        QTest::addColumn<quint32>("skipped");
        QTest::addColumn<qint64>("dropped");
        // Offset of record 2, the third of five: 64 + 2·40 = 144.
        const int third = int(JournalHeaderSize + 2 * JournalRecordSize);
        const QList<quint32> thirdLost{2};
        // A kind byte of 7 makes the record fail its check; the two records after it still check
        // and are kept, so dropped is 0.
        QTest::newRow("kind byte") << third << QByteArray("\x07", 1) << thirdLost << 1u << 0ll;
        QTest::newRow("temperature")
            << third + 3 << QByteArray("\x55", 1) << thirdLost << 1u << 0ll;
        // Byte 20 lies in the stamp, which starts at record byte 17.
        QTest::newRow("stamp") << third + 20 << QByteArray("9", 1) << thirdLost << 1u << 0ll;
        // Byte 36 is the start of the record's 4-byte check value.
        QTest::newRow("check value")
            << third + 36 << QByteArray("\0\0\0\0", 4) << thirdLost << 1u << 0ll;
        // Zeroing records 2 and 3 whole skips both, and record 4 after them is still kept.
        QTest::newRow("zeros where the disk lost a block")
            << third << QByteArray(2 * int(JournalRecordSize), '\0') << QList<quint32>{2, 3} << 2u
            << 0ll;
        // Offset 224 + 9 is the first byte of the last record's output. A bad final record has
        // nothing checking after it, so it is counted as 40 dropped bytes, not as a skipped
        // record.
        QTest::newRow("last record")
            << third + 2 * int(JournalRecordSize) + 9 << QByteArray("\x01", 1) << QList<quint32>{4}
            << 0u << qint64(JournalRecordSize);
    }
    void aDamagedRecordIsSkippedAndTheRecordsAfterItAreKept() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(QList<quint32>, lost);
        QFETCH(quint32, skipped);
        QFETCH(qint64, dropped);
        QTemporaryDir dir;
        const auto s = MakeState(5);
        QByteArray damaged = FileBytes(Journaled(dir, *s));
        // Overwrites in place; `bytes` is the same length as what it replaces, so the file size is
        // unchanged.
        damaged.replace(offset, bytes.size(), bytes);
        const JournalRead read = ReadBytes(damaged);
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.log.SampleCount, 5u - quint32(lost.size()));
        QCOMPARE(read.skippedRecords, skipped);
        QCOMPARE(read.droppedBytes, dropped);
        QCOMPARE(read.log.Samples, SavedSamplesWithout(*s, lost));
        // Any skipped or dropped record makes the read incomplete.
        QVERIFY(!read.Complete());
    }

    // One flipped bit in record 50 of 119: the 68 records after it are kept, and the reader
    // says how many were skipped and why.
    void aFlippedBitInTheMiddleLosesOnlyItsOwnRecord() {
        QTemporaryDir dir;
        const auto s = MakeState(119, 200);
        QByteArray bytes = FileBytes(Journaled(dir, *s));
        // Byte 12 of record 50 lies in its output double (record bytes 9 to 16); only that
        // record's check fails.
        bytes[int(JournalHeaderSize + 50 * JournalRecordSize + 12)] ^= 0x10;
        const JournalRead read = ReadBytes(bytes, 200);
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.log.SampleCount, 118u);
        QCOMPARE(read.log.Samples, SavedSamplesWithout(*s, {50}));
        QCOMPARE(read.skippedRecords, 1u);
        QCOMPARE(read.droppedBytes, 0);
        QCOMPARE(read.Warnings(),
                 QStringList{"1 registro danificado no meio do diário foi pulado: não confere "
                             "com o valor de verificação. Os registros seguintes, que "
                             "conferem, foram recuperados."});
        QVERIFY(!read.Complete());
        // A second flip, in record 60's kind byte, turns the warning into the plural form with a
        // count of 2.
        bytes[int(JournalHeaderSize + 60 * JournalRecordSize)] ^= 0x01;
        QCOMPARE(ReadBytes(bytes, 200).Warnings().value(0),
                 QStringLiteral("2 registros danificados no meio do diário foram pulados: não "
                                "conferem com o valor de verificação. Os registros seguintes, "
                                "que conferem, foram recuperados."));
    }

    // The header is the only part rewritten in place. Any one byte of it damaged (the state
    // byte aside, which no check covers) is found by the header's check value and undone.
    void anyOneDamagedHeaderByteIsRepaired() {
        QTemporaryDir dir;
        const auto s = MakeState(3);
        const QByteArray good = FileBytes(Journaled(dir, *s));
        // 63 positions times three flips is 189 one-byte damages, each of which must be undone.
        for (int at = 0; at < JournalHeaderSize; ++at) {
            // The state byte is rewritten on its own and counts as zero in the header's check, so
            // changing it is not damage.
            if (at == 12)
                continue;
            // One low bit, the high bit, and every bit of the byte.
            for (const char flip : {char(0x01), char(0x80), char(0xFF)}) {
                QByteArray bytes = good;
                bytes[at] = char(bytes[at] ^ flip);
                const JournalRead read = ReadBytes(bytes);
                const QByteArray where = QByteArray::number(at);
                QVERIFY2(read.status == JournalRead::Ok, where.constData());
                QVERIFY2(read.header == JournalHeader::Repaired, where.constData());
                QVERIFY2(read.log.Samples == SavedSamples(*s), where.constData());
                QVERIFY2(read.log.RangeZero == -20 && read.log.RangeSpan == 400 &&
                             read.log.OutputMinCount == 819 && read.log.SensorType == 1,
                         where.constData());
                QVERIFY2(read.created == Named, where.constData());
            }
        }
        QByteArray config = good;
        // A single changed configuration byte is repaired and warned about, yet the read still
        // counts as complete.
        config[33] = char(config[33] + 1);
        QCOMPARE(ReadBytes(config).Warnings(),
                 QStringList{"O cabeçalho do diário tinha um byte danificado, corrigido pelo "
                             "valor de verificação."});
        QVERIFY(ReadBytes(config).Complete());
    }

    // Beyond repair (two bytes, the journal number itself): the records still check against
    // the number they carry, and the configuration comes from the last configuration record,
    // or from the header's copy with a warning.
    void aHeaderBeyondRepairStillGivesEveryRecordThatChecks_data() {
        QTest::addColumn<QList<int>>("damaged");
        QTest::addColumn<bool>("configRecord");
        QTest::addColumn<qint16>("span");
        QTest::addColumn<QString>("warning");
        const QString fromRecord = QStringLiteral(
            "O cabeçalho do diário está danificado: as amostras vêm dos registros, que "
            "conferem, e a configuração do último registro de configuração.");
        const QString fromHeader = QStringLiteral(
            "O cabeçalho do diário está danificado: as amostras vêm dos registros, que "
            "conferem, mas a configuração vem da cópia do cabeçalho e pode estar errada.");
        QTest::newRow("configuration copy, a configuration record after it")
            << QList<int>{34, 35} << true << qint16(600) << fromRecord;
        QTest::newRow("configuration copy, no configuration record")
            << QList<int>{40, 41} << false << qint16(400) << fromHeader;
        QTest::newRow("journal number") << QList<int>{16, 21} << false << qint16(400) << fromHeader;
        // Every header byte from 8 to 63 is zeroed, including the check value; only the 8-byte
        // marker survives.
        QTest::newRow("whole header zeroed but the marker") << [] {
            QList<int> all;
            for (int k = 8; k < JournalHeaderSize; ++k)
                all << k;
            return all;
        }() << true << qint16(600) << fromRecord;
    }
    void aHeaderBeyondRepairStillGivesEveryRecordThatChecks() {
        QFETCH(QList<int>, damaged);
        QFETCH(bool, configRecord);
        QFETCH(qint16, span);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        const auto s = MakeState(4);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        journal->AppendRange(*s, 0, 2);
        // Changing the span between samples 1 and 2 puts a configuration record before sample 2,
        // which the reader prefers over a damaged header copy.
        if (configRecord)
            s->RangeSpan = 600;
        journal->AppendRange(*s, 2, 4);
        journal->Sync();
        QByteArray bytes = FileBytes(journal->Path());
        for (const int at : damaged)
            bytes[at] = char(damaged.size() > 4 ? 0 : bytes[at] ^ 0x5A);
        const JournalRead read = ReadBytes(bytes);
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.header, JournalHeader::Damaged);
        QCOMPARE(read.log.SampleCount, 4u);
        QCOMPARE(read.log.Samples, SavedSamples(*s));
        QCOMPARE(read.log.RangeSpan, span);
        // configFromHeader is set only when no configuration record followed the damaged copy.
        QCOMPARE(read.configFromHeader, !configRecord);
        QCOMPARE(read.Warnings(), QStringList{warning});
        QVERIFY(!read.Complete());
    }

    // A journal of 10 records with a sparse 200 GB tail: the tail is counted, never read.
    void aSparseTailIsNotRead() {
        QTemporaryDir dir;
        const auto s = MakeState(10);
        const QString path = Journaled(dir, *s);
        // 200 GiB, far beyond any store, made by extending the file without writing to it.
        constexpr qint64 Size = 200ll * 1024 * 1024 * 1024;
        QFile file(path);
        // resize extends the file past its records with a hole of zeros.
        QVERIFY(file.resize(Size));
        const qint64 before = ReadBytesSoFar();
        const JournalRead read = LoadSampleJournal(path, SampleCapacity);
        const qint64 read_ = ReadBytesSoFar() - before;
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.log.SampleCount, 10u);
        QCOMPARE(read.log.Samples, SavedSamples(*s));
        // Everything after the ten records, Size − 64 − 400 bytes, is reported as dropped.
        QCOMPARE(read.droppedBytes, Size - JournalHeaderSize - 10 * JournalRecordSize);
        // Reading the whole tail would take far more than 1 MiB of read traffic, so a small count
        // shows the reader stopped early.
        QVERIFY2(read_ < 1024 * 1024, qPrintable(QString::number(read_)));
    }

    // Whatever follows, no more is read than a store can hold: its samples, each after a
    // configuration record.
    void aJournalIsNeverReadBeyondWhatTheStoreCanHold() {
        QTemporaryDir dir;
        const auto s = MakeState(3);
        QByteArray bytes = FileBytes(Journaled(dir, *s));
        // 1000 records' worth of bytes that are neither zero nor a repeating record, so none of
        // them checks.
        for (int k = 0; k < 1000 * int(JournalRecordSize); ++k)
            bytes.append(char(k * 31 + 7));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // A capacity of 4 bounds how far into the buffer the reader may go.
        const JournalRead read = ReadSampleJournal(buffer, 4);
        QCOMPARE(read.status, JournalRead::Ok);
        QCOMPARE(read.log.SampleCount, 3u);
        QCOMPARE(read.droppedBytes, 1000 * JournalRecordSize);
        // Each sample may be preceded by a configuration record, so a store of 4 allows at most
        // 2·4 = 8 records.
        QCOMPARE(MostJournalRecords(4), 8);
        // The position is checked directly: the reader stopped within the header and 8 records, 64
        // + 320 = 384 bytes.
        QVERIFY2(buffer.pos() <= JournalHeaderSize + 8 * JournalRecordSize,
                 qPrintable(QString::number(buffer.pos())));
        QCOMPARE(MostJournalRecords(SampleCapacity), 2'000'000);
    }

    void recordsOfAnotherJournalOrPlaceNeverPass() {
        QTemporaryDir dir;
        const auto s = MakeState(3);
        const QByteArray first = FileBytes(Journaled(dir, *s));
        // Removing the first file lets the second journal take the same name, time and
        // configuration; only its number differs.
        QFile::remove(dir.filePath("amostras_05032024_142501.kvj"));
        const QByteArray second = FileBytes(Journaled(dir, *s));
        QVERIFY(first.mid(64) != second.mid(64));  // each journal has a number of its own
        // A record of the other journal, and two records swapped.
        QByteArray pasted = first;
        // Record 1 replaced by record 1 of the other journal, same content but another journal
        // number, so it fails its check.
        pasted.replace(64 + 40, 40, second.mid(64 + 40, 40));
        QCOMPARE(ReadBytes(pasted).log.SampleCount, 2u);
        QCOMPARE(ReadBytes(pasted).skippedRecords, 1u);
        QCOMPARE(ReadBytes(pasted).log.Samples, SavedSamplesWithout(*s, {1}));
        QByteArray swapped = first;
        // Records 0 and 1 trade places; their content is intact, yet one survives and two are
        // skipped, so a record's check depends on where it sits.
        swapped.replace(64, 40, first.mid(64 + 40, 40));
        swapped.replace(64 + 40, 40, first.mid(64, 40));
        QCOMPARE(ReadBytes(swapped).log.SampleCount, 1u);
        QCOMPARE(ReadBytes(swapped).skippedRecords, 2u);
    }

    void aChangedConfigurationIsJournaledBeforeTheNextSample() {
        QTemporaryDir dir;
        const auto s = MakeState(4);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        journal->AppendRange(*s, 0, 2);
        s->RangeSpan = 600;
        s->OutputType = 1;
        // The change is noticed at this Append, so a configuration record goes before sample 2,
        // giving 4 samples plus 1 configuration record = 5 records.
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
        // Mark rewrites only the state byte of the header; the record already appended stays.
        journal->Mark(JournalState::Clean);
        journal->Sync();
        QByteArray bytes = FileBytes(journal->Path());
        QCOMPARE(bytes[12], char(1));
        QCOMPARE(ReadBytes(bytes).state, JournalState::Clean);
        QCOMPARE(ReadBytes(bytes).log.SampleCount, 1u);
        // A new sample after a mark sets the state back to Open, so a clean mark never hides
        // unsaved samples.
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
        // Without the 8-byte marker the bytes are not taken for a journal at all, as opposed to a
        // damaged one.
        QTest::newRow("empty") << QByteArray() << int(JournalRead::NotAJournal) << notJournal;
        QTest::newRow("a sample log") << kvs.data() << int(JournalRead::NotAJournal) << notJournal;
        // The marker without the rest of the header is refused as damaged, not as foreign.
        QTest::newRow("marker alone")
            << QByteArray("KV480JNL") << int(JournalRead::Refused) << damaged;
        QTest::newRow("header cut short") << good.left(40) << int(JournalRead::Refused) << damaged;
        // Two damaged configuration bytes with no record after them: nothing else can vouch for
        // the header, so it is refused.
        QByteArray noRecord = good.left(JournalHeaderSize);
        noRecord[33] = char(noRecord[33] + 1);
        noRecord[34] = char(noRecord[34] + 1);
        QTest::newRow("header beyond repair, no record")
            << noRecord << int(JournalRead::Refused) << damaged;
        QByteArray noneChecks = good;
        // Bytes 16 and 17 lie in the journal number, so no record checks against the number the
        // header now gives.
        noneChecks[16] = char(noneChecks[16] + 1);
        noneChecks[17] = char(noneChecks[17] + 1);
        QTest::newRow("header beyond repair, no record checks against its number")
            << noneChecks << int(JournalRead::Refused) << damaged;
        QByteArray version = good;
        // Version 2 with a freshly computed check, so only the version is wrong.
        version[8] = 2;
        // The header check covers bytes 0 to 59 with the state byte taken as 0, and is stored
        // little-endian at byte 60.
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
        // A refused or foreign file yields no samples.
        QCOMPARE(read.log.SampleCount, 0u);
    }

    void moreSamplesThanFitAreRefused() {
        QTemporaryDir dir;
        const auto s = MakeState(5);
        // Five samples against a capacity of four is refused outright rather than truncated.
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
        // Makes a journal, closes it, then backdates its modification time by ageDays, which the
        // scan uses to judge a clean journal's age.
        auto make = [&](const char* base, const QDateTime& named, quint32 n,
                        std::optional<JournalState> mark, int ageDays) {
            auto j = SampleJournal::CreateIn(dir.path(), base, 1, named, *s);
            j->AppendRange(*s, 0, n);
            if (mark)
                j->Mark(*mark);
            const QString path = j->Path();
            // Closing the journal first releases it, so the scan can treat it as interrupted.
            j.reset();
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now.addDays(-ageDays), QFileDevice::FileModificationTime));
        };
        // Open journals are offered however old they are; only clean ones expire.
        make("older", Named, 2, std::nullopt, 40);
        make("newer", Named.addDays(1), 3, std::nullopt, 1);
        // An open journal without samples has nothing to recover and is removed.
        make("empty", Named, 0, std::nullopt, 1);
        make("clean_old", Named, 3, JournalState::Clean, 31);
        make("clean_recent", Named, 3, JournalState::Clean, 29);
        make("seen_old", Named, 3, JournalState::Seen, 400);
        WriteAll(dir.filePath("foreign.kvj"), "not a journal at all");
        // Kept open through the scan, as a running program holds its journal; it must not be
        // offered.
        auto running = SampleJournal::CreateIn(dir.path(), "running", 1, Named.addDays(2), *s);
        running->AppendRange(*s, 0, 3);

        // A journal elsewhere reached through a link, one of which nothing can be read, and
        // one whose only record is damaged.
        const QString elsewhere = InterruptedElsewhere(*s);
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(),
                           QFile::encodeName(dir.filePath("link.kvj")).constData()),
                 0);
        QByteArray beyondRepair = FileBytes(elsewhere).left(JournalHeaderSize);
        // Two damaged bytes in the configuration copy, and the file is cut to the header, so no
        // record can help; it is listed as unreadable.
        beyondRepair[40] = 'x';
        beyondRepair[41] = 'y';
        WriteAll(dir.filePath("unreadable.kvj"), beyondRepair);
        QByteArray lostRecord = FileBytes(elsewhere).left(JournalHeaderSize + JournalRecordSize);
        // A damaged byte inside the only record leaves no sample, so this journal is not offered;
        // the file is kept.
        lostRecord[JournalHeaderSize + 5] = 'z';
        WriteAll(dir.filePath("lost_record.kvj"), lostRecord);

        JournalScan scan = FindInterruptedJournals(dir.path(), now);
        // Only the header-only file is listed as unreadable; the lost-record file and the foreign
        // file are not.
        QCOMPARE(scan.unreadable.size(), std::size_t(1));
        QCOMPARE(scan.unreadable[0].path, dir.filePath("unreadable.kvj"));
        QCOMPARE(scan.unreadable[0].reason,
                 QStringLiteral("O diário de amostras está danificado: o cabeçalho não confere."));
        auto found = std::move(scan.found);
        // Offered newest creation first: newer was created a day after older.
        QCOMPARE(found.size(), std::size_t(2));
        QCOMPARE(found[0]->Path(), dir.filePath("newer.kvj"));
        QCOMPARE(found[0]->Samples(), 3u);
        QCOMPARE(found[0]->Created(), Named.addDays(1));
        QCOMPARE(found[1]->Path(), dir.filePath("older.kvj"));
        QCOMPARE(found[1]->Samples(), 2u);
        // QDir::System is included so the symlink is listed along with the regular files.
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::System);
        // empty and clean_old are gone; seen_old stays despite its age, since only clean journals
        // are removed.
        QCOMPARE(left, (QStringList{"clean_recent.kvj", "foreign.kvj", "link.kvj",
                                    "lost_record.kvj", "newer.kvj", "older.kvj", "running.kvj",
                                    "seen_old.kvj", "unreadable.kvj"}));
        // The journal behind the link is neither offered nor marked, so its state byte is still
        // Open.
        QCOMPARE(FileBytes(elsewhere).at(12), char(JournalState::Open));

        // While one start holds them, a second start finds nothing to offer.
        QVERIFY(FindInterruptedJournals(dir.path(), now).found.empty());
        // Marking a found journal as Seen takes it out of later offers.
        QVERIFY(found[1]->Mark(JournalState::Seen));
        QCOMPARE(found[1]->Read(100).state, JournalState::Seen);
        // Releasing the found journals lets the next scan offer them again.
        found.clear();
        found = FindInterruptedJournals(dir.path(), now).found;
        QCOMPARE(found.size(), std::size_t(1));
        QCOMPARE(found[0]->Path(), dir.filePath("newer.kvj"));
        found.clear();
        running.reset();  // its program ended without saving: interrupted now
        found = FindInterruptedJournals(dir.path(), now).found;
        QCOMPARE(found.size(), std::size_t(2));
        // running was created two days after the others' base time, so it sorts first.
        QCOMPARE(found[0]->Path(), dir.filePath("running.kvj"));
    }

    // `kv480ctl log` keeps its journal at a given path: made new there, never through a
    // link, and it replaces only a journal whose samples are safe.
    void aJournalAtAGivenPathIsMadeNewAndNeverThroughALink_data() {
        QTest::addColumn<QString>("there");
        QTest::addColumn<QString>("reason");
        // With nothing at the path, the journal is simply made.
        QTest::newRow("nothing") << ""
                                 << "";
        QTest::newRow("a clean journal") << "clean"
                                         << "";
        QTest::newRow("a journal that never held a sample") << "empty"
                                                            << "";
        QTest::newRow("a journal with samples nobody saved")
            << "open"
            << "o diário %1 guarda amostras que não foram salvas";
        QTest::newRow("a journal another program holds")
            << "held"
            << "o diário %1 está em uso por outro programa";
        QTest::newRow("another file") << "file"
                                      << "o arquivo %1 existe e não é um diário de amostras";
        QTest::newRow("a link to another file") << "link"
                                                << "%1 é um link simbólico, que o diário não segue";
        QTest::newRow("a link to a clean journal")
            << "link to clean"
            << "%1 é um link simbólico, que o diário não segue";
        QTest::newRow("a dangling link") << "dangling"
                                         << "%1 é um link simbólico, que o diário não segue";
        QTest::newRow("a pipe") << "fifo"
                                << "%1 não é um arquivo comum";
    }
    void aJournalAtAGivenPathIsMadeNewAndNeverThroughALink() {
        QFETCH(QString, there);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const auto s = MakeState(2);
        const QString path = dir.filePath("run.kvs.kvj");
        const QString target = dir.filePath("alheio.txt");
        // Content for the foreign file and the link target, checked unchanged at the end.
        const QByteArray foreign("o arquivo de outra pessoa\\n");
        // Keeps the "held" journal open for the whole row, so CreateAt finds it in use.
        std::unique_ptr<SampleJournal> holder;
        // Makes a journal at `at` with n samples, optionally marked, synced so its bytes are on
        // disk.
        auto journalAt = [&](const QString& at, std::optional<JournalState> mark, quint32 n) {
            auto j = SampleJournal::CreateAt(at, Named, *s);
            j->AppendRange(*s, 0, n);
            if (mark)
                j->Mark(*mark);
            j->Sync();
            return j;
        };
        auto link = [&](const QString& to) {
            QCOMPARE(
                ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(path).constData()),
                0);
        };
        if (there == "clean")
            journalAt(path, JournalState::Clean, 2);
        if (there == "empty")
            journalAt(path, std::nullopt, 0);
        if (there == "open")
            journalAt(path, std::nullopt, 2);
        if (there == "held")
            holder = journalAt(path, std::nullopt, 0);
        if (there == "file")
            WriteAll(path, foreign);
        if (there == "link") {
            WriteAll(target, foreign);
            link(target);
        }
        if (there == "link to clean") {
            journalAt(target, JournalState::Clean, 2);
            link(target);
        }
        if (there == "dangling")
            link(target);
        if (there == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const QByteArray targetBefore = FileBytes(target);
        // The kind of node at the path before the attempt; a refusal must leave it exactly so.
        const QString before = test::NodeKind(path);

        if (!reason.isEmpty()) {
            // CreateAt reports the refusal by error; its message names the path.
            QCOMPARE(test::ErrorOf([&] { SampleJournal::CreateAt(path, Named, *s); }),
                     reason.arg(path));
            QCOMPARE(test::NodeKind(path), before);
        } else {
            // A clean or empty journal, or no file, is replaced by a fresh Open journal holding
            // these two samples.
            journalAt(path, std::nullopt, 2);
            const JournalRead read = ReadBytes(FileBytes(path));
            QCOMPARE(read.state, JournalState::Open);
            QCOMPARE(read.log.Samples, SavedSamples(*s));
        }
        // What a link leads to is never touched, nor made.
        QCOMPARE(FileBytes(target), targetBefore);
        // Only the link rows create the target, and no row's CreateAt creates it through a
        // dangling link.
        QCOMPARE(QFile::exists(target), there.startsWith("link"));
    }

    void aRemovedJournalLeavesNoFile() {
        QTemporaryDir dir;
        const auto s = MakeState(1);
        auto journal = SampleJournal::CreateIn(dir.path(), "j", 1, Named, *s);
        journal->Append(*s, 0);
        // Remove deletes the file even with a record still queued, and closing afterwards leaves
        // no file behind.
        journal->Remove();
        journal.reset();
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
};

// Runs the tests without a GUI application, since only files, timers and the event loop are used.
QTEST_GUILESS_MAIN(SampleJournalTest)
#include "SampleJournalTest.moc"
