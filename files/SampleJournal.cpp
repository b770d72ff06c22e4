/*
 * Keeps samples on disk as they arrive so they outlive a crash, and reads such journals back. A
 * SampleJournal writes a checked header, then fixed-size records of samples and configuration
 * changes, each sealed with a CRC-32C seeded from the journal's random number and the record's
 * index; records gather in a buffer, go out with pwrite, and a background thread runs fdatasync,
 * letting many requests share one sync. The state byte in the header is the only part rewritten in
 * place. ReadSampleJournal checks the header, repairing one damaged byte or recovering the seed
 * from the records, skips records that fail their check and reports what was skipped or dropped.
 * FindInterruptedJournals and InspectJournalPlace use flock to tell a journal in use from an
 * interrupted one.
 */
#include "files/SampleJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "files/Crc32c.h"
#include "files/SafeFile.h"
#include "files/UniqueFile.h"
#include "sampling/Error.h"

namespace kv480 {

namespace {

// Every header starts with these eight bytes; LooksLikeMarker still accepts them with one byte
// wrong.
constexpr char Marker[8] = {'K', 'V', '4', '8', '0', 'J', 'N', 'L'};
// Stored at header byte 8; a header that checks but holds another version, or another record size
// at byte 10, is refused.
constexpr quint16 Version = 1;
// Header layout: the JournalState byte at 12, the journal's number at 16 (8 bytes), the creation
// time in milliseconds at 24. The state byte is zeroed before the header check, so Mark can
// rewrite it without touching the check value.
constexpr qint64 StateOffset = 12;
// The configuration copy runs from here up to the check value.
constexpr qint64 ConfigOffset = 32;
// The header check covers bytes 0 to 59 and is stored little-endian at 60.
constexpr qint64 HeaderCheckOffset = 60;
// A record's check value sits at byte 36 and covers bytes 0 to 35 only.
constexpr qint64 RecordCheckOffset = 36;
// First byte of a record; a record of any other kind that checks is passed over and not counted as
// good.
constexpr char SampleKind = 1;
constexpr char ConfigKind = 2;
// Records kept in memory before they are handed to the system at once.
constexpr int BufferRecords = 8192;
// Records read at a time.
constexpr qint64 ReadRecords = 4096;

// Computed on a copy, so the header passed in keeps its real state byte.
quint32 HeaderCheck(const char* header) {
    char copy[HeaderCheckOffset];
    std::memcpy(copy, header, sizeof copy);
    copy[StateOffset] = 0;
    return Crc32c(0, copy, sizeof copy);
}

// The check value of a record starts from the journal's number, so a record of another
// journal (stale disk blocks after a crash, a file pasted onto another) never passes.
quint32 IdCheck(quint64 id) {
    // Little-endian, so the seed is the same on any processor.
    char bytes[8];
    qToLittleEndian<quint64>(id, bytes);
    return Crc32c(0, bytes, sizeof bytes);
}

// Over bytes 0 to 35 followed by the record's number: 40 bytes, five steps of the processor's
// CRC instruction.
quint32 RecordCheck(quint32 idCheck, quint32 number, const char* record) {
    // The record's index is appended, so a record that checks at one position fails at any other:
    // moved, duplicated or reordered records are caught as well as records of another journal.
    char bytes[JournalRecordSize];
    std::memcpy(bytes, record, RecordCheckOffset);
    qToLittleEndian<quint32>(number, bytes + RecordCheckOffset);
    return Crc32c(idCheck, bytes, sizeof bytes);
}

// False when fewer than eight bytes were read; otherwise counts matching positions, so seven of
// eight is enough.
bool LooksLikeMarker(const char* bytes, qint64 got) {
    if (got < qint64(sizeof Marker))
        return false;
    int same = 0;
    for (std::size_t k = 0; k < sizeof Marker; ++k)
        same += bytes[k] == Marker[k];
    // One damaged byte of the marker is put right with the rest of the header.
    return same >= int(sizeof Marker) - 1;
}

bool HeaderChecks(const char* header) {
    return HeaderCheck(header) == qFromLittleEndian<quint32>(header + HeaderCheckOffset);
}

// The header is the only part rewritten in place, so the part a torn write or a bad sector
// most likely hits. CRC-32C catches every change of up to 32 bits, so at most one change of
// one byte makes it check again: that one is the damage undone.
bool RepairOneByte(char* header) {
    // The xor of the computed and stored values is nonzero on every path here, since HeaderChecks
    // already failed.
    const quint32 stored = qFromLittleEndian<quint32>(header + HeaderCheckOffset);
    const quint32 difference = HeaderCheck(header) ^ stored;
    for (int k = 0; k < 4; ++k) {
        // When only one byte of the stored value was damaged, the difference lies within that one
        // byte: 0x00AB0000, for example, passes the mask for k = 2, and the stored value is
        // rewritten from the header.
        if ((difference & ~(0xFFu << (8 * k))) == 0) {
            // Only the check value itself was hit.
            qToLittleEndian<quint32>(HeaderCheck(header), header + HeaderCheckOffset);
            return true;
        }
    }
    // Otherwise every byte before the check value but the state byte, which the check ignores, is
    // tried with each of its 255 other values: at most 59 × 255 checks.
    for (qint64 at = 0; at < HeaderCheckOffset; ++at) {
        if (at == StateOffset)
            continue;
        const char kept = header[at];
        for (int value = 0; value < 256; ++value) {
            if (char(value) == kept)
                continue;
            // On success the header is left holding the changed byte, which is the repair.
            header[at] = char(value);
            if (HeaderCheck(header) == stored)
                return true;
        }
        // No value of this byte worked: it is put back before the next position is tried.
        header[at] = kept;
    }
    // No single-byte change matches: the header stays as it was read and is classed as damaged.
    return false;
}

bool RecordChecks(quint32 idCheck, quint32 number, const char* record) {
    return RecordCheck(idCheck, number, record) ==
           qFromLittleEndian<quint32>(record + RecordCheckOffset);
}

// The value every record's check starts from, when the header that holds the journal's
// number cannot be trusted: the header's number if a record checks against it, or else the
// value a record's check, run backwards, started from, once another record agrees.
std::optional<quint32> IdCheckFromRecords(QIODevice& in, quint32 fromHeader) {
    // Only the first 1024 records after the header are looked at.
    constexpr qint64 Window = 1024;
    QByteArray bytes(Window * JournalRecordSize, Qt::Uninitialized);
    // A failed seek gives no seed, and the caller refuses the journal.
    if (!in.seek(JournalHeaderSize))
        return std::nullopt;
    // A trailing partial record is dropped by the division.
    const qint64 records = ReadUpTo(in, bytes.data(), bytes.size()) / JournalRecordSize;
    const char* r = bytes.constData();
    // The header's own number is tried first, against every record read, each at its own index.
    for (qint64 k = 0; k < records; ++k) {
        if (RecordChecks(fromHeader, quint32(k), r + k * JournalRecordSize))
            return fromHeader;
    }
    // Otherwise each of the first 16 records is assumed intact at its index k, and its check is
    // run backwards over its 36 bytes plus k to get the seed it must have started from.
    for (qint64 k = 0; k < std::min<qint64>(records, 16); ++k) {
        char numbered[JournalRecordSize];
        std::memcpy(numbered, r + k * JournalRecordSize, RecordCheckOffset);
        qToLittleEndian<quint32>(quint32(k), numbered + RecordCheckOffset);
        const quint32 candidate =
            Crc32cBefore(qFromLittleEndian<quint32>(r + k * JournalRecordSize + RecordCheckOffset),
                         numbered, JournalRecordSize);
        // A candidate is taken only when a different record also checks with it, so one damaged
        // record cannot supply a wrong seed alone.
        for (qint64 j = 0; j < records; ++j) {
            if (j != k && RecordChecks(candidate, quint32(j), r + j * JournalRecordSize))
                return candidate;
        }
    }
    // No two records agree on a seed: the header's damage cannot be worked around.
    return std::nullopt;
}

// The first byte at or after `at` that is not in a hole of a sparse file, or -1 when only
// holes follow; `at` when the device is no file or the system cannot tell. Holes read as
// zeros, which never check, so they need not be read at all.
qint64 NextData(QIODevice& in, qint64 at) {
    // Only a file device has a descriptor to ask; anything else is read from `at`.
    const auto* file = qobject_cast<QFileDevice*>(&in);
    const int fd = file ? file->handle() : -1;
    if (fd < 0)
        return at;
    // lseek with SEEK_DATA moves the descriptor's offset, so the offset is saved here and put back
    // below.
    const off_t kept = ::lseek(fd, 0, SEEK_CUR);
    const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
    const int error = errno;
    ::lseek(fd, kept, SEEK_SET);
    if (data >= 0)
        return std::max<qint64>(qint64(data), at);
    // ENXIO means no data at or after `at`; any other error, such as a file system without
    // SEEK_DATA, falls back to reading from `at`.
    return error == ENXIO ? -1 : at;
}

// The one message for every refusal that comes from the header.
QString HeaderDamagedText() {
    return QStringLiteral("O diário de amostras está danificado: o cabeçalho não confere.");
}

// A journal's own file, never what a symbolic link leads to, and only a regular file: -1
// otherwise.
int OpenJournalFile(const QString& path) {
    // O_NOFOLLOW makes a symbolic link fail to open, O_NONBLOCK keeps a FIFO at the path from
    // blocking the open, and fstat then turns away anything but a regular file.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Reads the journal open as `fd` (named `path` in messages) from its start.
JournalRead ReadJournalFile(int fd, const QString& path, quint32 capacity) {
    // Wraps the caller's descriptor without taking it: DontCloseHandle leaves it open, and with it
    // the caller's lock. The descriptor is rewound first, because QFile reads from its current
    // offset.
    QFile file(path);
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        throw Error(QStringLiteral("Não foi possível ler o arquivo %1.")
                        .arg(QDir::toNativeSeparators(path)));
    }
    return ReadSampleJournal(file, capacity);
}

// However large the file, reading stops after twice the store's capacity in records.
qint64 MostJournalRecords(quint32 capacity) {
    return 2 * qint64(capacity);
}

// A trailing piece shorter than one record still counts as complete: with 40-byte records, 39
// dropped bytes do and 40 do not.
bool JournalRead::Complete() const {
    return header != JournalHeader::Damaged && skippedRecords == 0 &&
           droppedBytes < JournalRecordSize;
}

// One Portuguese line per problem, in the order header, skipped records, dropped tail; empty for
// an intact read.
QStringList JournalRead::Warnings() const {
    QStringList lines;
    if (header == JournalHeader::Repaired) {
        lines << QStringLiteral(
            "O cabeçalho do diário tinha um byte danificado, corrigido pelo valor de "
            "verificação.");
    } else if (header == JournalHeader::Damaged) {
        // The wording depends on whether a configuration record was found to stand in for the
        // damaged header's copy.
        lines << (configFromHeader
                      ? QStringLiteral(
                            "O cabeçalho do diário está danificado: as amostras vêm dos "
                            "registros, que conferem, mas a configuração vem da cópia do "
                            "cabeçalho e pode estar errada.")
                      : QStringLiteral(
                            "O cabeçalho do diário está danificado: as amostras vêm dos "
                            "registros, que conferem, e a configuração do último registro de "
                            "configuração."));
    }
    if (skippedRecords == 1) {
        lines << QStringLiteral(
            "1 registro danificado no meio do diário foi pulado: não confere com o valor de "
            "verificação. Os registros seguintes, que conferem, foram recuperados.");
    } else if (skippedRecords > 1) {
        lines << QStringLiteral(
                     "%1 registros danificados no meio do diário foram pulados: não conferem "
                     "com o valor de verificação. Os registros seguintes, que conferem, foram "
                     "recuperados.")
                     .arg(skippedRecords);
    }
    if (droppedBytes > 0) {
        lines << QStringLiteral(
                     "O final do diário estava danificado ou incompleto: %1 bytes deixados de "
                     "fora.")
                     .arg(droppedBytes);
    }
    return lines;
}

// Walks up from the absolute path until it reaches an existing level or the root, which is its own
// parent, collecting the missing levels outermost first.
void MakeFolderDurably(const QString& folder) {
    QStringList missing;
    for (QString level = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
         !QFileInfo::exists(level) && level != QFileInfo(level).absolutePath();
         level = QFileInfo(level).absolutePath())
        missing.prepend(level);
    for (const QString& level : missing) {
        // Each level is made and then its entry synced in its parent, so a power cut cannot lose a
        // folder that a journal's name lives in; EEXIST covers a folder made in between.
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0 && errno != EEXIST)
            throw Error(SystemErrorText(errno));
        SyncFolderOf(level);
    }
}

QString JournalFailureText(const QString& reason, const QString& path) {
    return QStringLiteral(
               "Não foi possível gravar o diário de amostras: %1 (arquivo %2). As amostras ficam "
               "só na memória.")
        .arg(reason, QDir::toNativeSeparators(path));
}

QString JournalBackText(const QString& path) {
    return QStringLiteral(
               "O diário de amostras voltou a ser gravado (arquivo %1): as amostras estão "
               "protegidas de novo.")
        .arg(QDir::toNativeSeparators(path));
}

// Maps the common errors to Portuguese; ENOSPC and EDQUOT read the same, and any other error gets
// the system's text in the local encoding.
QString SystemErrorText(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("espaço em disco insuficiente");
        case EACCES:
        case EPERM:
            return QStringLiteral("sem permissão de gravação");
        case EROFS:
            return SystemReason(EROFS);
        case ENOENT:
            return QStringLiteral("a pasta não existe");
        case EIO:
            return QStringLiteral("erro de leitura ou gravação no disco");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

JournalRead ReadSampleJournal(QIODevice& in, quint32 capacity) {
    JournalRead result;
    char header[JournalHeaderSize] = {};
    // The header is zero-filled first, so a short read leaves zeros past `got`.
    const qint64 got = ReadUpTo(in, header, JournalHeaderSize);
    // Only a marker off by more than one byte makes the file no journal; a cut header with a good
    // marker is refused as damaged below.
    if (!LooksLikeMarker(header, got)) {
        result.status = JournalRead::NotAJournal;
        result.message = QStringLiteral("O arquivo não é um diário de amostras.");
        return result;
    }
    // Clears any samples gathered, so a refused read never returns partial samples.
    auto refuse = [&](const QString& message) {
        result.status = JournalRead::Refused;
        result.message = message;
        result.log.Samples.clear();
        result.log.SampleCount = 0;
        return result;
    };
    if (got < JournalHeaderSize)
        return refuse(HeaderDamagedText());
    // The state byte is not part of the check, so a torn state write never damages the header.
    if (HeaderChecks(header))
        result.header = JournalHeader::Intact;
    else if (RepairOneByte(header))
        result.header = JournalHeader::Repaired;
    else
        result.header = JournalHeader::Damaged;
    const quint16 version = qFromLittleEndian<quint16>(header + 8);
    // Version and record size are checked only in a header that can be trusted; a damaged one's
    // bytes mean nothing, so reading goes on from the records.
    if (result.header != JournalHeader::Damaged &&
        (version != Version || qFromLittleEndian<quint16>(header + 10) != JournalRecordSize)) {
        return refuse(
            QStringLiteral("O diário de amostras tem a versão %1, que este programa não lê.")
                .arg(version));
    }
    const auto state = quint8(header[StateOffset]);
    // A state byte past Seen is read as Open, so an unknown value counts as interrupted.
    result.state = state <= quint8(JournalState::Seen) ? JournalState(state) : JournalState::Open;
    result.created = QDateTime::fromMSecsSinceEpoch(qFromLittleEndian<qint64>(header + 24));
    SampleLog& log = result.log;
    // The header's configuration comes first; each configuration record read later replaces it.
    ReadSampleLogConfig(header + ConfigOffset, log);
    // The seed from the header's number; a damaged header's seed is replaced by one the records
    // agree on.
    quint32 idCheck = IdCheck(qFromLittleEndian<quint64>(header + 16));
    if (result.header == JournalHeader::Damaged) {
        const std::optional<quint32> found = IdCheckFromRecords(in, idCheck);
        if (!found)
            return refuse(HeaderDamagedText());
        idCheck = *found;
        // IdCheckFromRecords moved the position: reading starts again at the first record.
        if (!in.seek(JournalHeaderSize))
            return refuse(HeaderDamagedText());
        const auto* file = qobject_cast<QFileDevice*>(&in);
        // A damaged header's creation time may be garbage: outside the years 2000 to 2200, a
        // file's modification time is used instead.
        if (file && (result.created.date().year() < 2000 || result.created.date().year() > 2200))
            result.created = file->fileTime(QFileDevice::FileModificationTime);
    }

    const qint64 size = in.size();
    // A store holds no more than this: whatever lies beyond (a sparse tail of any length,
    // garbage) is not read.
    const qint64 most = MostJournalRecords(capacity);
    QByteArray temperatures, outputs, stamps;
    {
        // Capacity in memory for the expected samples, 8 bytes per double, capped at capacity.
        const qint64 samples =
            std::min<qint64>((size - JournalHeaderSize) / JournalRecordSize, qint64(capacity));
        temperatures.reserve(samples * 8);
        outputs.reserve(samples * 8);
        stamps.reserve(samples * StampLength);
    }
    QByteArray chunk(ReadRecords * JournalRecordSize, Qt::Uninitialized);
    // `number` is the index of the next record, both its position and the value mixed into its
    // check.
    qint64 number = 0;
    // `lastGood` stays -1 while no record has checked; `good` counts the sample and configuration
    // records taken.
    qint64 lastGood = -1;
    qint64 good = 0;
    quint32 samples = 0;
    bool configRecord = false;
    while (number < most) {
        const qint64 at = JournalHeaderSize + number * JournalRecordSize;
        // A hole is skipped by moving to the record that holds the next data byte; nothing but
        // holes ahead ends the read.
        const qint64 data = NextData(in, at);
        if (data < 0)
            break;
        if (data > at) {
            number = (data - JournalHeaderSize) / JournalRecordSize;
            continue;
        }
        // Seeks only when the position is not already at this record.
        if (in.pos() != at && !in.seek(at))
            break;
        // Never asks past `most` records.
        const qint64 want = std::min<qint64>(ReadRecords, most - number) * JournalRecordSize;
        const qint64 n = ReadUpTo(in, chunk.data(), want);
        // A partial record at the end is not parsed; its bytes show up in `droppedBytes`.
        const qint64 whole = n / JournalRecordSize;
        for (qint64 k = 0; k < whole; ++k, ++number) {
            const char* r = chunk.constData() + k * JournalRecordSize;
            // A record that fails still advances `number`, so the records after it keep matching
            // their indices.
            if (!RecordChecks(idCheck, quint32(number), r))
                continue;
            // A sample whose temperature or output is not finite is treated like a record of
            // unknown kind.
            if (r[0] == SampleKind && std::isfinite(qFromLittleEndian<double>(r + 1)) &&
                std::isfinite(qFromLittleEndian<double>(r + 9))) {
                // A journal with more samples than the store holds is refused rather than cut.
                if (samples == capacity) {
                    return refuse(QStringLiteral("O diário guarda mais amostras do que as %1 "
                                                 "que o terminal comporta.")
                                      .arg(capacity));
                }
                // Each column is gathered separately and joined at the end.
                temperatures.append(r + 1, 8);
                outputs.append(r + 9, 8);
                stamps.append(r + 17, StampLength);
                ++samples;
            } else if (r[0] == ConfigKind) {
                ReadSampleLogConfig(r + 1, log);
                configRecord = true;
            } else {
                continue;
            }
            ++good;
            lastGood = number;
        }
        // A short read means the end of the data.
        if (n < want)
            break;
    }
    // Bad records before the last good one count as skipped; those after it count as dropped
    // bytes. With records 0 to 9, 4, 8 and 9 bad: lastGood 7, good 7, one skipped, two records'
    // bytes dropped plus any partial tail.
    const qint64 end = JournalHeaderSize + (lastGood + 1) * JournalRecordSize;
    result.skippedRecords = quint32(lastGood + 1 - good);
    result.droppedBytes = std::max<qint64>(size - end, 0);
    result.configFromHeader = result.header == JournalHeader::Damaged && !configRecord;
    // A damaged header with no good record behind it is refused.
    if (result.header == JournalHeader::Damaged && good == 0)
        return refuse(HeaderDamagedText());
    log.SampleCount = samples;
    // Layout of Samples: all temperatures, then all outputs, then all stamps, each in record
    // order.
    log.Samples = temperatures + outputs + stamps;
    return result;
}

// Only a regular file is opened, so a pipe or device at the path is refused with its reason.
JournalRead LoadSampleJournal(const QString& path, quint32 capacity) {
    QFile file(path);
    OpenForReading(file);
    return ReadSampleJournal(file, capacity);
}

// Checks only the marker, with one byte of tolerance; a failed read returns -1, which
// LooksLikeMarker rejects.
bool IsSampleJournal(const QString& path) {
    // A FIFO or a device would make the peek wait or take bytes.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    char bytes[sizeof Marker];
    return LooksLikeMarker(bytes, file.read(bytes, sizeof bytes));
}

// Takes ownership of `fd`, already locked by the caller. Each journal gets a fresh random number,
// so its records cannot pass as another journal's.
SampleJournal::SampleJournal(int fd, QString path, const QDateTime& named,
                             const TerminalState& state)
    : fd_(fd),
      path_(std::move(path)),
      id_(QRandomGenerator::system()->generate64()),
      idCheck_(IdCheck(id_)),
      buffer_(std::make_unique<char[]>(std::size_t(BufferRecords) * JournalRecordSize)) {
    // `config_` keeps the last configuration written, so AppendConfigIfChanged writes a record
    // only when it differs.
    WriteSampleLogConfig(config_, state);
    char header[JournalHeaderSize] = {};
    std::memcpy(header, Marker, sizeof Marker);
    qToLittleEndian<quint16>(Version, header + 8);
    qToLittleEndian<quint16>(quint16(JournalRecordSize), header + 10);
    // A new journal starts Open: interrupted until marked otherwise.
    header[StateOffset] = char(JournalState::Open);
    qToLittleEndian<quint64>(id_, header + 16);
    qToLittleEndian<qint64>(named.toMSecsSinceEpoch(), header + 24);
    std::memcpy(header + ConfigOffset, config_, sizeof config_);
    qToLittleEndian<quint32>(HeaderCheck(header), header + HeaderCheckOffset);
    // On failure the new file is closed and unlinked and the error thrown; a short write that left
    // errno at 0 is reported as no space.
    if (::pwrite(fd_, header, JournalHeaderSize, 0) != JournalHeaderSize) {
        const int error = errno;
        ::close(fd_);
        ::unlink(QFile::encodeName(path_).constData());
        throw Error(SystemErrorText(error == 0 ? ENOSPC : error));
    }
    fileSize_ = JournalHeaderSize;
    // The first Append starts this single-shot timer; when it fires, the buffer goes out, a sync
    // error from the thread becomes a failure, and a sync is asked for.
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(JournalFlushMs);
    QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] {
        WriteOut();
        CheckSyncError();
        RequestSync();
    });
    // The header and the new name reach the disk with the first samples' sync: a sync now
    // would hold the pages the first writes go to.
    syncer_ = std::thread([this] { SyncLoop(); });
}

// Makes the folder, claims a name that did not exist, then takes the exclusive lock before the
// header is written, so a scan sees the journal as in use.
std::unique_ptr<SampleJournal> SampleJournal::CreateIn(const QString& folder, const QString& base,
                                                       int firstSuffix, const QDateTime& named,
                                                       const TerminalState& state) {
    MakeFolderDurably(folder);
    const ClaimedFile claimed = ClaimUniqueFile(folder, base, JournalExtension, firstSuffix);
    // `claimed.error` holds the errno of the failed claim.
    if (claimed.fd < 0)
        throw Error(SystemErrorText(claimed.error));
    // A program looking for interrupted journals takes the lock only for a moment.
    while (::flock(claimed.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return std::unique_ptr<SampleJournal>(new SampleJournal(
        claimed.fd, folder + QLatin1Char('/') + claimed.name + JournalExtension, named, state));
}

// Classifies what is at `path` without changing it. lstat reports a link as a link; a missing path
// is Free and any other lstat error NotRegular.
JournalPlace InspectJournalPlace(const QString& path) {
    JournalPlace place;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0) {
        place.kind = errno == ENOENT ? JournalPlace::Free : JournalPlace::NotRegular;
        return place;
    }
    if (S_ISLNK(st.st_mode)) {
        place.kind = JournalPlace::Link;
        return place;
    }
    const int fd = OpenJournalFile(path);
    if (fd < 0) {
        place.kind = JournalPlace::NotRegular;
        return place;
    }
    // Another holder of the lock means the journal belongs to a running program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        place.kind = JournalPlace::InUse;
        return place;
    }
    try {
        // A read error means the file cannot be taken as a journal, and counts as NotRegular.
        place.read = ReadJournalFile(fd, path, SampleCapacity);
    } catch (const Error&) {
        ::close(fd);
        place.kind = JournalPlace::NotRegular;
        return place;
    }
    ::close(fd);
    // Only a Clean journal, or an Ok, complete one without samples, may be let go; any refused,
    // damaged or sample-holding read is Unsaved.
    if (place.read.status == JournalRead::NotAJournal)
        place.kind = JournalPlace::NotAJournal;
    else if (place.read.status == JournalRead::Ok &&
             (place.read.state == JournalState::Clean ||
              (place.read.log.SampleCount == 0 && place.read.Complete())))
        place.kind = JournalPlace::LetGo;
    else
        place.kind = JournalPlace::Unsaved;
    return place;
}

// Empty for Free and LetGo, which are no reason to refuse.
QString JournalPlace::Reason(const QString& path) const {
    const QString shown = QDir::toNativeSeparators(path);
    switch (kind) {
        case Link:
            return QStringLiteral("%1 é um link simbólico, que o diário não segue").arg(shown);
        case NotRegular:
            return QStringLiteral("%1 não é um arquivo comum").arg(shown);
        case InUse:
            return QStringLiteral("o diário %1 está em uso por outro programa").arg(shown);
        case NotAJournal:
            return QStringLiteral("o arquivo %1 existe e não é um diário de amostras").arg(shown);
        case Unsaved:
            return QStringLiteral("o diário %1 guarda amostras que não foram salvas").arg(shown);
        default:
            return {};
    }
}

std::unique_ptr<SampleJournal> SampleJournal::CreateAt(const QString& path, const QDateTime& named,
                                                       const TerminalState& state) {
    const QByteArray encoded = QFile::encodeName(path);
    const JournalPlace place = InspectJournalPlace(path);
    // Only a free path or a journal that may be let go is taken.
    if (place.kind != JournalPlace::Free && place.kind != JournalPlace::LetGo)
        throw Error(place.Reason(path));
    if (place.kind == JournalPlace::LetGo)
        ::unlink(encoded.constData());
    // Made new, never through a link: whatever was put there meanwhile is left alone.
    const int fd =
        ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        // Something appeared after the inspection: it is looked at again to say what.
        if (error == EEXIST) {
            const JournalPlace now = InspectJournalPlace(path);
            throw Error(
                now.kind == JournalPlace::Link || now.kind == JournalPlace::NotRegular
                    ? now.Reason(path)
                    : QStringLiteral("o arquivo %1 já existe").arg(QDir::toNativeSeparators(path)));
        }
        throw Error(SystemErrorText(error));
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return std::unique_ptr<SampleJournal>(new SampleJournal(fd, path, named, state));
}

// Order matters: the timer stops, the buffer goes out, one last sync is asked for unless removed,
// then the thread is woken and joined. SyncLoop runs a pending sync before it returns, so the
// final records are synced before the descriptor closes.
SampleJournal::~SampleJournal() {
    flushTimer_.stop();
    WriteOut();
    {
        std::lock_guard lock(mutex_);
        if (!removed_)
            ++syncsAsked_;
        stopping_ = true;
    }
    wake_.notify_all();
    syncer_.join();
    ::close(fd_);
}

// A full buffer is written out first; the caller must fill the slot and seal it.
char* SampleJournal::NextRecord() {
    if (buffered_ == BufferRecords)
        WriteOut();
    return buffer_.get() + std::size_t(buffered_++) * JournalRecordSize;
}

// Records are sealed in buffer order, which is file order, so each index matches the position the
// reader checks it at.
void SampleJournal::SealRecord(char* record) {
    qToLittleEndian<quint32>(RecordCheck(idCheck_, records_++, record), record + RecordCheckOffset);
}

void SampleJournal::AppendConfigIfChanged(const TerminalState& state) {
    char config[SampleLogConfigSize];
    WriteSampleLogConfig(config, state);
    // `configOwed_` forces a configuration record after Resume even when nothing changed.
    if (!configOwed_ && std::memcmp(config, config_, sizeof config) == 0)
        return;
    configOwed_ = false;
    std::memcpy(config_, config, sizeof config);
    char* r = NextRecord();
    std::memset(r, 0, JournalRecordSize);
    r[0] = ConfigKind;
    std::memcpy(r + 1, config, sizeof config);
    SealRecord(r);
}

// False once failed or removed. A journal marked anything but Open is marked Open again before new
// samples, and that write can itself fail.
bool SampleJournal::ReadyFor(const TerminalState& state) {
    if (failed_ || removed_)
        return false;
    if (state_ != JournalState::Open)
        Mark(JournalState::Open);
    if (failed_)
        return false;
    AppendConfigIfChanged(state);
    return true;
}

// Kind at 0, temperature at 1, output at 9, stamp at 17: the layout the reader takes apart.
void SampleJournal::EncodeSample(char* r, const TerminalState& state, quint32 i) {
    r[0] = SampleKind;
    qToLittleEndian<double>(state.Store.SampleTemperatures()[i], r + 1);
    qToLittleEndian<double>(state.Store.SampleOutputs()[i], r + 9);
    std::memcpy(r + 17, state.Store.StampBytes(i), StampLength);
    SealRecord(r);
}

void SampleJournal::Append(const TerminalState& state, quint32 i) {
    if (!ReadyFor(state))
        return;
    EncodeSample(NextRecord(), state, i);
    ++samples_;
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

// Fills the buffer in place in runs up to its free slots: with 8000 buffered and 500 to add, 192
// go in, the buffer is written, then 308 follow.
void SampleJournal::AppendRange(const TerminalState& state, quint32 from, quint32 to) {
    if (from < to && ReadyFor(state)) {
        // A whole store goes out in a few large writes.
        for (quint32 i = from; i < to && !failed_;) {
            const quint32 n = std::min<quint32>(to - i, quint32(BufferRecords - buffered_));
            char* r = buffer_.get() + std::size_t(buffered_) * JournalRecordSize;
            for (quint32 k = 0; k < n; ++k, r += JournalRecordSize)
                EncodeSample(r, state, i + k);
            buffered_ += int(n);
            samples_ += n;
            i += n;
            if (buffered_ == BufferRecords)
                WriteOut();
        }
    }
    // Written out and synced even when the range is empty.
    WriteOut();
    RequestSync();
}

// The buffer is emptied first, so nothing stays in it after a failure.
void SampleJournal::WriteOut() {
    const char* p = buffer_.get();
    qint64 left = qint64(buffered_) * JournalRecordSize;
    buffered_ = 0;
    if (failed_ || removed_)
        return;
    const char* first = p;
    while (left > 0) {
        // pwrite at the tracked file size, so the descriptor's offset plays no part; EINTR is
        // retried.
        const ssize_t written = ::pwrite(fd_, p, std::size_t(left), fileSize_);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes is taken as a full disk.
            const int error = written == 0 ? ENOSPC : errno;
            // The whole records written before the failure are counted, so Resume can keep them.
            CountWritten(first, p - first);
            Fail(error);
            return;
        }
        p += written;
        left -= written;
        fileSize_ += written;
    }
    CountWritten(first, p - first);
}

// Counts only whole records; a record cut short is counted by neither, and Resume cuts it off.
void SampleJournal::CountWritten(const char* records, qint64 bytes) {
    const qint64 whole = bytes / JournalRecordSize;
    for (qint64 k = 0; k < whole; ++k)
        writtenSamples_ += records[k * JournalRecordSize] == SampleKind;
    writtenRecords_ += quint32(whole);
}

// Reports once; the buffer is discarded and the timer stopped, and onFailure is not called while
// `quiet_` holds during Resume.
void SampleJournal::Fail(int error) {
    if (failed_)
        return;
    failed_ = true;
    buffered_ = 0;
    flushTimer_.stop();
    if (onFailure && !quiet_)
        onFailure(SystemErrorText(error));
}

// True when not failed; otherwise cuts the file back to the whole records written and writes the
// samples the system never took.
bool SampleJournal::Resume(const TerminalState& state) {
    if (!failed_ || removed_)
        return !failed_;
    CheckSyncError();  // a sync error of before is part of this failure
    // The whole records the system took stay; a record cut short goes.
    const qint64 kept = JournalHeaderSize + qint64(writtenRecords_) * JournalRecordSize;
    if (::ftruncate(fd_, kept) != 0)
        return false;
    fileSize_ = kept;
    // The counters are reset to what the file holds, so the next record's index follows the last
    // one kept.
    records_ = writtenRecords_;
    samples_ = writtenSamples_;
    failed_ = false;
    configOwed_ = true;
    quiet_ = true;
    if (state_ != JournalState::Open)
        Mark(JournalState::Open);
    // Starts at the samples kept, or at the store's count when it now holds fewer; the
    // configuration record comes first through ReadyFor.
    AppendRange(state, std::min(samples_, state.SampleCount), state.SampleCount);
    quiet_ = false;
    return !failed_;
}

// The buffer goes out first, so the state never runs ahead of the records before it.
void SampleJournal::Mark(JournalState state) {
    if (removed_)
        return;
    WriteOut();
    const char byte = char(state);
    if (::pwrite(fd_, &byte, 1, StateOffset) != 1) {
        Fail(errno);
        return;
    }
    state_ = state;
    RequestSync();
}

// Stops writing for good; only the file that is still this journal's, by device and inode, is
// unlinked.
void SampleJournal::Remove() {
    flushTimer_.stop();
    buffered_ = 0;
    removed_ = true;
    // Only the journal's own file goes: a link or a file put in its place stays.
    const QByteArray encoded = QFile::encodeName(path_);
    struct stat mine {
    }, there{};
    if (::fstat(fd_, &mine) == 0 && ::lstat(encoded.constData(), &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
        ::unlink(encoded.constData());
        // Gone for good: a power cut must not bring back a journal of samples already saved.
        SyncFolderOf(path_);
    }
    // Nothing left to keep: syncs not yet started are dropped.
    std::lock_guard lock(mutex_);
    // Pending syncs are marked done, so a thread waiting in Sync returns and the loop has nothing
    // left to do.
    syncsStarted_ = syncsAsked_;
    syncsDone_ = syncsAsked_;
}

void SampleJournal::RequestSync() {
    {
        std::lock_guard lock(mutex_);
        ++syncsAsked_;
        // Records written so far; they become durable when this sync completes.
        recordsAsked_ = writtenRecords_;
    }
    wake_.notify_all();
}

// Blocks until a sync asked for after this call has finished; `urgent_` skips the spacing wait.
void SampleJournal::Sync() {
    WriteOut();
    {
        std::unique_lock lock(mutex_);
        const quint64 ticket = ++syncsAsked_;
        recordsAsked_ = writtenRecords_;
        urgent_ = true;
        wake_.notify_all();
        wake_.wait(lock, [&] { return syncsDone_ >= ticket; });
    }
    CheckSyncError();
}

quint64 SampleJournal::DurableRecords() const {
    std::lock_guard lock(mutex_);
    return durableRecords_;
}

// Counts every fdatasync attempt, failed ones included.
quint64 SampleJournal::SyncsDone() const {
    std::lock_guard lock(mutex_);
    return syncCount_;
}

// The error is taken out under the lock, so each is reported once.
void SampleJournal::CheckSyncError() {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        std::swap(error, syncError_);
    }
    if (error != 0)
        Fail(error);
}

// Runs on `syncer_`. Leaves only when stopping and no sync is pending, so a sync asked for before
// stopping always runs.
void SampleJournal::SyncLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return syncsAsked_ > syncsStarted_ || stopping_; });
        if (syncsAsked_ == syncsStarted_)
            return;
        // Many samples share one sync: never sooner than the spacing after the last one,
        // unless someone waits for it.
        wake_.wait_until(lock, lastSync_ + std::chrono::milliseconds(JournalSyncSpacingMs),
                         [&] { return urgent_ || stopping_; });
        urgent_ = false;
        lastSync_ = std::chrono::steady_clock::now();
        const quint64 ticket = syncsAsked_;
        const quint64 covered = recordsAsked_;
        syncsStarted_ = ticket;
        const bool folder = !folderSynced_;
        // Unlocked during fdatasync, so the main thread can ask for more syncs meanwhile.
        lock.unlock();
        const int error = ::fdatasync(fd_) == 0 ? 0 : errno;
        // A new file's name lives in its folder, which the disk must keep too.
        if (error == 0 && folder)
            SyncFolderOf(path_);
        lock.lock();
        // Only a successful sync advances `durableRecords_` and marks the folder synced; a failed
        // one leaves the error for CheckSyncError.
        if (error != 0) {
            syncError_ = error;
        } else {
            folderSynced_ = folderSynced_ || folder;
            durableRecords_ = std::max(durableRecords_, covered);
        }
        // Waiters are released on failure too.
        syncsDone_ = std::max(syncsDone_, ticket);
        ++syncCount_;
        wake_.notify_all();
    }
}

// Owns `fd`, and with it the lock taken by FindInterruptedJournals; closing it in the destructor
// releases the lock.
FoundJournal::FoundJournal(int fd, QString path, QDateTime created, quint32 samples)
    : fd_(fd), path_(std::move(path)), created_(std::move(created)), samples_(samples) {}

FoundJournal::~FoundJournal() {
    ::close(fd_);
}

JournalRead FoundJournal::Read(quint32 capacity) const {
    return ReadJournalFile(fd_, path_, capacity);
}

// True only when the state byte was written and synced.
bool FoundJournal::Mark(JournalState state) {
    const char byte = char(state);
    return ::pwrite(fd_, &byte, 1, StateOffset) == 1 && ::fdatasync(fd_) == 0;
}

// Looks at every file with the journal extension. Links, non-regular files, locked journals, files
// without the marker and Seen journals are passed over.
JournalScan FindInterruptedJournals(const QString& folder, const QDateTime& now) {
    JournalScan scan;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QLatin1Char('*') + JournalExtension}, QDir::Files | QDir::Hidden);
    bool removed = false;
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = OpenJournalFile(path);
        if (fd < 0)
            continue;
        // A journal another program holds is in use, not interrupted.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        char bytes[JournalHeaderSize] = {};
        const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
        // A header too short for the state byte reads as Open.
        const auto state =
            got > StateOffset ? JournalState(bytes[StateOffset]) : JournalState::Open;
        if (!LooksLikeMarker(bytes, qint64(got)) || state == JournalState::Seen) {
            ::close(fd);
            continue;
        }
        if (state == JournalState::Clean) {
            // A Clean journal is removed once its file is older than JournalKeepDays.
            if (QFileInfo(path).lastModified() < now.addDays(-JournalKeepDays)) {
                ::unlink(encoded.constData());
                removed = true;
            }
            ::close(fd);
            continue;
        }
        JournalRead read;
        try {
            read = ReadJournalFile(fd, path, SampleCapacity);
        } catch (const Error& e) {
            scan.unreadable.push_back({path, e.Message()});
            ::close(fd);
            continue;
        }
        // A read that is not Ok is listed with its message, not offered for recovery.
        if (read.status != JournalRead::Ok) {
            scan.unreadable.push_back({path, read.message});
            ::close(fd);
            continue;
        }
        if (read.log.SampleCount == 0) {
            // Its program ended before the first sample; one that lost its records stays.
            if (read.Complete()) {
                ::unlink(encoded.constData());
                removed = true;
            }
            ::close(fd);
            continue;
        }
        // Kept open, so this program holds the lock while the journal is offered.
        scan.found.push_back(
            std::make_unique<FoundJournal>(fd, path, read.created, read.log.SampleCount));
    }
    // A removed journal must not come back after a power cut.
    if (removed)
        SyncFolder(folder);
    // Newest first; equal creation times are ordered by path, descending.
    std::sort(scan.found.begin(), scan.found.end(), [](const auto& a, const auto& b) {
        return a->Created() != b->Created() ? a->Created() > b->Created() : a->Path() > b->Path();
    });
    return scan;
}

}  // namespace kv480
