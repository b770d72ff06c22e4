/*
 * Checks the sample log's binary layout and the functions that move it between a TerminalState, an
 * in-memory buffer, a disk file or a failing device. Fixture builds a state with three samples,
 * and FixtureBytes holds the exact bytes the writer must produce for it. Those bytes are a 16-byte
 * header with the sample count as a little-endian 32-bit value at offset 12, then every
 * temperature as an 8-byte double, every output the same way, and a 19-byte stamp per sample: 121
 * bytes for three samples. Reading returns a SampleLogRead whose status and message say why a file
 * was refused, and ApplySampleLog then moves an accepted log into a TerminalState. The file tests
 * check that a failed save keeps the previous file and leaves nothing else behind, and that errors
 * name paths with native separators.
 */
#include <unistd.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>

#include "UnitFakes.h"
#include "files/SampleLogFile.h"
#include "sampling/Error.h"

using namespace kv480;
using kv480::test::ErrorOf;

namespace {

// Three samples with every header field away from its start value.
TerminalState Fixture(quint32 capacity = 16) {
    // The capacity defaults to 16, the same limit Read passes, so the data-driven rows can probe
    // counts just above and at that limit.
    TerminalState s(capacity);
    s.SensorType = 2;
    s.RangeZero = -50;
    s.RangeSpan = 450;
    s.OutputMinCount = 0x51234;  // only the low 16 bits are kept
    s.OutputMaxCount = 4000;
    s.OutputType = 1;
    s.OutputReversed = 0;
    const double temperatures[] = {23.5, -5.25, 612.0};
    const double outputs[] = {2048.0, 0.0, 4096.0};
    const char* stamps[] = {"14:25:01 05/03/2024", "14:25:02 05/03/2024", "23:59:59 31/12/2024"};
    // Samples go straight into the store's arrays and SampleCount is set afterwards, so the writer
    // emits only indices 0 to 2 even though the store holds 16.
    for (quint32 i = 0; i < 3; ++i) {
        s.Store.SampleTemperatures()[i] = temperatures[i];
        s.Store.SampleOutputs()[i] = outputs[i];
        s.Store.SetSampleStamp(i, QString::fromLatin1(stamps[i]));
    }
    s.SampleCount = 3;
    return s;
}

// The expected file for Fixture(): the header, three temperatures and three outputs (24 bytes per
// block), then the three stamps as 19 characters each with no terminator, so 16 + 48 + 57 = 121
// bytes.
const QByteArray FixtureBytes = QByteArray::fromHex(
                                    "41 02 ce ff c2 01 34 12 a0 0f 01 00 03 00 00 00"
                                    "00 00 00 00 00 80 37 40"
                                    "00 00 00 00 00 00 15 c0"
                                    "00 00 00 00 00 20 83 40"
                                    "00 00 00 00 00 00 a0 40"
                                    "00 00 00 00 00 00 00 00"
                                    "00 00 00 00 00 00 b0 40") +
                                "14:25:01 05/03/2024"
                                "14:25:02 05/03/2024"
                                "23:59:59 31/12/2024";

// Writes into an in-memory QBuffer, so the layout can be compared without touching the disk.
QByteArray Written(const TerminalState& s) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteSampleLog(buffer, s);
    return buffer.data();
}

// A QBuffer reports its size, unlike the PipeDevice stream used further down, and the capacity of
// 16 mirrors Fixture's default.
SampleLogRead Read(const QByteArray& bytes, quint32 capacity = 16) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadSampleLog(buffer, capacity);
}

// A file that can't be opened reads as a marker text instead of empty bytes, so it fails
// comparisons rather than looking like an empty file.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncate makes an existing file hold exactly these bytes afterwards.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A device that takes `room` bytes and then fails like a full disk.
class FullDevice : public QIODevice {
public:
    explicit FullDevice(qint64 room) : room_(room) {}

protected:
    // Nothing reads from this device; -1 reports failure to QIODevice.
    qint64 readData(char*, qint64) override { return -1; }
    // Accepts at most room_ bytes in total, possibly fewer than a single call asks for, and once
    // room_ is used up it reports -1 with an error string the writer's message is expected to
    // carry.
    qint64 writeData(const char*, qint64 len) override {
        if (room_ <= 0) {
            setErrorString(QStringLiteral("disco cheio"));
            return -1;
        }
        const qint64 n = std::min(len, room_);
        room_ -= n;
        return n;
    }

private:
    // Bytes still accepted before writes start failing.
    qint64 room_;
};

}  // namespace

class SampleLogFileTest : public QObject {
    Q_OBJECT
private slots:
    // The size is compared first, so a length mismatch shows up as such before the byte-for-byte
    // diff.
    void writesTheLayoutByteForByte() {
        const QByteArray bytes = Written(Fixture());
        QCOMPARE(bytes.size(), SampleLogSize(3));
        QCOMPARE(bytes, FixtureBytes);
    }

    void emptyStoreGivesTheHeaderAlone() {
        TerminalState s = Fixture();
        s.SampleCount = 0;
        // With no samples the file is the first 12 header bytes unchanged plus a zero count in
        // bytes 12 to 15, and no sample blocks follow.
        QCOMPARE(Written(s), FixtureBytes.left(12) + QByteArray(4, '\0'));
    }

    void shortStampIsPaddedWithZeroBytes() {
        TerminalState s = Fixture();
        s.Store.SetSampleStamp(1, QStringLiteral("14:30"));
        // Whatever follows the first zero byte is not part of the text.
        std::memcpy(s.Store.StampBytes(2), "12:00\0garbage12345", 19);
        const QByteArray bytes = Written(s);
        QCOMPARE(bytes.size(), SampleLogSize(3));
        // Stamp i starts at 16 + 48 + 19 * i, so 83 is stamp 1 and 102 is stamp 2; each keeps five
        // characters followed by 14 zero bytes.
        QCOMPARE(bytes.mid(16 + 48 + 19, 19), QByteArray("14:30") + QByteArray(14, '\0'));
        QCOMPARE(bytes.mid(16 + 48 + 38, 19), QByteArray("12:00") + QByteArray(14, '\0'));
    }

    void stampCharactersKeepTheirLowByte() {
        TerminalState s = Fixture();
        s.Store.SetSampleStamp(0, QStringLiteral("14:25:01 é5/03/2\u20AC24"));
        // Each character is written as the low byte of its UTF-16 code: é (U+00E9) becomes E9 and
        // € (U+20AC) becomes AC. Offset 64 is stamp 0. The literal is split so that the hex
        // escapes don't swallow the digits after them.
        QCOMPARE(Written(s).mid(64, 19), QByteArray("14:25:01 \xE9"
                                                    "5/03/2\xAC"
                                                    "24"));
    }

    // The state starts out differing from the file in its header, in a sample beyond index 2, in
    // the minimum temperature and in the unsaved flag, which shows what ApplySampleLog overwrites
    // and what it leaves alone.
    void loadPutsTheFileIntoTheTerminal() {
        TerminalState s(16);
        s.Store.SampleTemperatures()[5] = 99.0;  // beyond the file: left alone
        s.MinTemperature = 1500.0;
        s.SamplesUnsaved = true;
        // Byte 11 is set to 7 rather than 1, so the test shows the value is copied as it is and
        // not reduced to a flag.
        QByteArray bytes = FixtureBytes;
        bytes[11] = char(7);  // OutputReversed
        SampleLogRead read = Read(bytes);
        QCOMPARE(read.status, SampleLogRead::Ok);
        ApplySampleLog(read.log, s);
        QCOMPARE(s.SensorType, quint8(2));
        QCOMPARE(s.RangeZero, qint16(-50));
        QCOMPARE(s.RangeSpan, qint16(450));
        // The file carries only 16 bits for this field, so it loads as 0x1234.
        QCOMPARE(s.OutputMinCount, 0x1234u);
        QCOMPARE(s.OutputMaxCount, 4000u);
        QCOMPARE(s.OutputType, quint8(1));
        QCOMPARE(s.OutputReversed, quint8(7));
        QCOMPARE(s.SampleCount, 3u);
        QCOMPARE(s.Store.SampleTemperatures()[1], -5.25);
        QCOMPARE(s.Store.SampleOutputs()[2], 4096.0);
        QCOMPARE(s.Store.SampleStamp(2), QStringLiteral("23:59:59 31/12/2024"));
        // The workbook's date and time columns come from the loaded stamp.
        QCOMPARE(s.Store.SampleDate(2), QStringLiteral("31/12/2024"));
        QCOMPARE(s.Store.SampleTime(2), QStringLiteral("23:59:59"));
        QCOMPARE(s.Store.SampleTemperatures()[5], 99.0);
        // The load itself neither replays nor touches the flags.
        QCOMPARE(s.MinTemperature, 1500.0);
        QVERIFY(s.SamplesUnsaved);
        // OutputReversed goes back into the next file.
        QCOMPARE(Written(s), bytes);
    }

    void stampEndsAtTheFirstZeroByteAndDecodesAsLatin1() {
        QByteArray bytes = FixtureBytes;
        // The 19 bytes are "14:30", the byte E9, a zero byte and 12 bytes of leftovers; only the
        // six bytes before the zero form the stamp, with E9 read as é.
        bytes.replace(64, 19, QByteArray("14:30\xE9") + QByteArray(1, '\0') + "rest-of-it..");
        SampleLogRead read = Read(bytes);
        QCOMPARE(read.status, SampleLogRead::Ok);
        TerminalState s(16);
        ApplySampleLog(read.log, s);
        QCOMPARE(s.Store.SampleStamp(0), QStringLiteral("14:30é"));
    }

    void saveLoadSaveGivesIdenticalFiles() {
        QTemporaryDir dir;
        TerminalState first = Fixture();
        first.OutputReversed = 1;
        first.Store.SetSampleStamp(1, QStringLiteral("14:30"));
        // This stamp is longer than 19 characters and the store keeps only its first 19, which is
        // why the reloaded stamp below equals the first state's.
        first.Store.SetSampleStamp(2, QStringLiteral("09:00:00 01/02/2025 extra"));
        const QString a = dir.filePath("a.kvs");
        const QString b = dir.filePath("b.kvs");
        SaveSampleLog(a, first);

        TerminalState second(16);
        // The target store's own capacity is passed, so a file too large for it is refused before
        // anything is applied.
        SampleLogRead read = LoadSampleLog(a, second.Store.Capacity());
        QCOMPARE(read.status, SampleLogRead::Ok);
        ApplySampleLog(read.log, second);
        for (quint32 i = 0; i < 3; ++i) {
            QCOMPARE(second.Store.SampleTemperatures()[i], first.Store.SampleTemperatures()[i]);
            QCOMPARE(second.Store.SampleOutputs()[i], first.Store.SampleOutputs()[i]);
            QCOMPARE(second.Store.SampleStamp(i), first.Store.SampleStamp(i));
        }
        QCOMPARE(second.Store.SampleStamp(2), QStringLiteral("09:00:00 01/02/2025"));
        SaveSampleLog(b, second);
        // Saving the loaded data again reproduces the first file byte for byte, including the zero
        // padding of the short stamp and OutputReversed = 1.
        QCOMPARE(ReadAll(b), ReadAll(a));
        QCOMPARE(ReadAll(a).size(), SampleLogSize(3));
    }

    void badFilesAreRefusedWithTheirReason_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral("Tipo de arquivo inválido.");
        // The truncated rows all keep the count at 3, so the size needed stays 16 + 3 * 8 * 2 + 3
        // * 19 = 121 and only the size found varies.
        auto incomplete = [](qint64 has) {
            return QStringLiteral(
                       "O arquivo de amostras está incompleto: 3 amostras precisam de 121 bytes, "
                       "mas o arquivo tem %1.")
                .arg(has);
        };
        // Overwrites the 32-bit little-endian count at offset 12 and leaves the file at 121 bytes.
        auto withCount = [](quint32 n) {
            QByteArray b = FixtureBytes;
            qToLittleEndian<quint32>(n, b.data() + 12);
            return b;
        };
        // An empty file is refused as the wrong type, not as a short header.
        QTest::newRow("empty") << QByteArray() << int(SampleLogRead::InvalidType) << invalid;
        QTest::newRow("wrong marker") << (QByteArray("B") + FixtureBytes.mid(1))
                                      << int(SampleLogRead::InvalidType) << invalid;
        // The marker comparison is case-sensitive.
        QTest::newRow("lower-case marker") << (QByteArray("a") + FixtureBytes.mid(1))
                                           << int(SampleLogRead::InvalidType) << invalid;
        // A correct marker with nothing after it turns InvalidType into Refused, so the marker is
        // judged before the header's length.
        QTest::newRow("marker alone")
            << QByteArray("A") << int(SampleLogRead::Refused)
            << QStringLiteral(
                   "O arquivo de amostras está incompleto: o cabeçalho tem 1 dos 16 "
                   "bytes.");
        QTest::newRow("header cut")
            << FixtureBytes.left(15) << int(SampleLogRead::Refused)
            << QStringLiteral(
                   "O arquivo de amostras está incompleto: o cabeçalho tem 15 dos 16 "
                   "bytes.");
        QTest::newRow("no samples")
            << FixtureBytes.left(16) << int(SampleLogRead::Refused) << incomplete(16);
        // 16 + 20 ends four bytes into the third temperature.
        QTest::newRow("temperatures cut")
            << FixtureBytes.left(16 + 20) << int(SampleLogRead::Refused) << incomplete(36);
        // 16 + 24 + 9 ends one byte into the second output.
        QTest::newRow("outputs cut")
            << FixtureBytes.left(16 + 24 + 9) << int(SampleLogRead::Refused) << incomplete(49);
        // One byte short of 121, inside the last stamp.
        QTest::newRow("stamps cut") << FixtureBytes.left(FixtureBytes.size() - 1)
                                    << int(SampleLogRead::Refused) << incomplete(120);
        // A count above capacity is reported as such, even though the file is also far too short
        // for it.
        QTest::newRow("one more than fits")
            << withCount(17) << int(SampleLogRead::Refused)
            << QStringLiteral(
                   "O arquivo anuncia 17 amostras, mais do que as 16 que o terminal "
                   "comporta.");
        // The largest 32-bit count still gets the capacity message, not a size message with a huge
        // byte count.
        QTest::newRow("largest count")
            << withCount(0xFFFFFFFF) << int(SampleLogRead::Refused)
            << QStringLiteral(
                   "O arquivo anuncia 4294967295 amostras, mais do que as 16 que o "
                   "terminal comporta.");
        // A count of 16 fits the capacity, so the refusal moves on to size: 16 + 16 * 16 + 16 * 19
        // = 576 bytes needed against the 121 present.
        QTest::newRow("exactly full") << withCount(16) << int(SampleLogRead::Refused)
                                      << QStringLiteral(
                                             "O arquivo de amostras está incompleto: 16 amostras "
                                             "precisam de 576 bytes, mas o arquivo tem 121.");
        // Replaces one 8-byte double at the given offset, little-endian like the count.
        auto withValue = [](int offset, double value) {
            QByteArray b = FixtureBytes;
            qToLittleEndian<double>(value, b.data() + offset);
            return b;
        };
        // Offset 16 + 8 is the second temperature; messages count samples from 1, so this one
        // names sample 2.
        QTest::newRow("temperature not a number")
            << withValue(16 + 8, std::nan("")) << int(SampleLogRead::Refused)
            << QStringLiteral(
                   "O arquivo de amostras está corrompido: a temperatura da amostra 2 não é um "
                   "número válido.");
        // 16 + 24 + 16 skips the temperature block and two outputs, landing on the third output;
        // negative infinity is refused just like NaN.
        QTest::newRow("output infinite")
            << withValue(16 + 24 + 16, -HUGE_VAL) << int(SampleLogRead::Refused)
            << QStringLiteral(
                   "O arquivo de amostras está corrompido: a saída da amostra 3 não é um "
                   "número válido.");
        // Bytes after the last stamp are ignored, and the three samples are still read.
        QTest::newRow("bytes after the stamps")
            << (FixtureBytes + "trailer") << int(SampleLogRead::Ok) << QString();
    }

    void badFilesAreRefusedWithTheirReason() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, message);
        const SampleLogRead read = Read(bytes);
        QCOMPARE(int(read.status), status);
        QCOMPARE(read.message, message);
        // Refused rows are judged on status and message alone; only accepted rows check the log's
        // count.
        if (status == SampleLogRead::Ok)
            QCOMPARE(read.log.SampleCount, 3u);
    }

    void aStreamThatEndsEarlyIsRefusedToo() {
        // A device without a size is read until it ends.
        test::PipeDevice stream(FixtureBytes.left(100));
        stream.open(QIODevice::ReadOnly);
        // The 100 bytes end partway through the outputs. The message reports the bytes actually
        // received, and no partial samples are kept.
        const SampleLogRead read = ReadSampleLog(stream, 16);
        QCOMPARE(read.status, SampleLogRead::Refused);
        QCOMPARE(read.message, QStringLiteral("O arquivo de amostras está incompleto: 3 amostras "
                                              "precisam de 121 bytes, mas o arquivo tem 100."));
        QVERIFY(read.log.Samples.isEmpty());
    }

    void aFailingDeviceStopsTheWriteWithItsReason() {
        // Room for 40 bytes lets the start of the file through before the device fails, and the
        // thrown message wraps the device's own error string.
        FullDevice device(40);
        device.open(QIODevice::WriteOnly);
        QCOMPARE(ErrorOf([&] { WriteSampleLog(device, Fixture()); }),
                 QStringLiteral("Não foi possível gravar os dados: disco cheio."));
    }

    void aSaveThatFailsHalfwayKeepsThePreviousFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.kvs");
        WriteFile(path, "the operator's earlier file");
        int reports = 0;
        const QString message = ErrorOf([&] {
            // The progress callback receives two counts and throws on its second call, which
            // aborts the save partway through.
            SaveSampleLog(path, Fixture(), [&](quint64, quint64) {
                if (++reports == 2)
                    throw Error(QStringLiteral("interrompido"));
            });
        });
        QCOMPARE(message, QStringLiteral("interrompido"));
        QCOMPARE(ReadAll(path), QByteArray("the operator's earlier file"));
        // Hidden entries are listed too, so a leftover partial or temporary file would show up
        // here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"amostras.kvs"});
    }

    void saveReplacesAnExistingFileWhole() {
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.kvs");
        WriteFile(path, QByteArray(500, 'x'));
        SaveSampleLog(path, Fixture());
        // The 500-byte file becomes exactly the 121 expected bytes, so no tail of the old content
        // remains.
        QCOMPARE(ReadAll(path), FixtureBytes);
    }

    void pathsThatCannotBeWrittenOrReadAreTold() {
        QTemporaryDir dir;
        // Messages name paths with native separators, so the expected texts are built the same
        // way.
        const QString folder = QDir::toNativeSeparators(dir.path());
        QCOMPARE(ErrorOf([&] { SaveSampleLog(dir.path(), Fixture()); }),
                 QStringLiteral("Não foi possível criar o arquivo %1: o caminho é uma pasta.")
                     .arg(folder));
        const QString missing = dir.filePath("nada/amostras.kvs");
        QCOMPARE(ErrorOf([&] { SaveSampleLog(missing, Fixture()); }),
                 QStringLiteral("Não foi possível criar o arquivo %1: a pasta %2 não existe.")
                     .arg(QDir::toNativeSeparators(missing),
                          QDir::toNativeSeparators(dir.filePath("nada"))));
        // Where permissions stop nobody (root), a regular file in the path still does.
        const QString file = dir.filePath("notas.txt");
        WriteFile(file, "earlier");
        const QString underFile = dir.filePath("notas.txt/amostras.kvs");
        QCOMPARE(ErrorOf([&] { SaveSampleLog(underFile, Fixture()); }),
                 QStringLiteral("Não foi possível criar o arquivo %1: %2 é um arquivo, não uma "
                                "pasta.")
                     .arg(QDir::toNativeSeparators(underFile), QDir::toNativeSeparators(file)));
        // The file that blocks the path is left as it was.
        QCOMPARE(ReadAll(file), QByteArray("earlier"));
        // Loading has its own "abrir" messages, one for a folder and one for an absent file.
        QCOMPARE(ErrorOf([&] { LoadSampleLog(dir.path(), 16); }),
                 QStringLiteral("Não foi possível abrir o arquivo %1: o caminho é uma pasta.")
                     .arg(folder));
        const QString absent = dir.filePath("ausente.kvs");
        QCOMPARE(ErrorOf([&] { LoadSampleLog(absent, 16); }),
                 QStringLiteral("Não foi possível abrir o arquivo %1: o arquivo não existe.")
                     .arg(QDir::toNativeSeparators(absent)));
    }

    void checkingAPathChangesNothingAndTellsWhatASaveWould() {
        QTemporaryDir dir;
        const QString existing = dir.filePath("amostras.kvs");
        WriteFile(existing, "earlier");
        // The check passes silently both for an existing file and for a new name.
        CheckCanWrite(existing);
        CheckCanWrite(dir.filePath("novo.kvs"));
        QCOMPARE(ReadAll(existing), QByteArray("earlier"));
        // Checking creates nothing and changes nothing, hidden files included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"amostras.kvs"});
        for (const QString& path : {dir.path(), dir.filePath("nada/amostras.kvs")}) {
            const QString checked = ErrorOf([&] { CheckCanWrite(path); });
            QVERIFY(checked.startsWith(QStringLiteral("Não foi possível criar o arquivo ")));
            // For each failing path the check throws the same message a real save would.
            QCOMPARE(checked, ErrorOf([&] { SaveSampleLog(path, Fixture()); }));
        }
    }

    void aFolderWithoutWritePermissionKeepsItsFile() {
        // Root ignores the folder's missing write bit, so the refusal this test expects would not
        // happen.
        if (geteuid() == 0)
            QSKIP("permissions do not stop root from writing");
        QTemporaryDir dir;
        const QString path = dir.filePath("amostras.kvs");
        WriteFile(path, "earlier");
        // The owner keeps read and search on the folder but loses write, so the file in it can't
        // be replaced.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        const QString message = ErrorOf([&] { SaveSampleLog(path, Fixture()); });
        // Write permission comes back before any comparison, because a failing QCOMPARE returns at
        // once and the temporary folder must still be removable.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(message,
                 QStringLiteral("Não foi possível criar o arquivo %1: sem permissão de gravação.")
                     .arg(QDir::toNativeSeparators(path)));
        QCOMPARE(ReadAll(path), QByteArray("earlier"));
    }
};

QTEST_GUILESS_MAIN(SampleLogFileTest)
#include "SampleLogFileTest.moc"
