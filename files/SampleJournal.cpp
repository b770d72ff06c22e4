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

#include "files/Crc32c.h"
#include "files/SafeFile.h"
#include "files/UniqueFile.h"
#include "sampling/Error.h"

namespace kv480 {

namespace {

constexpr char Marker[8] = {'K', 'V', '4', '8', '0', 'J', 'N', 'L'};
constexpr quint16 Version = 1;
constexpr qint64 StateOffset = 12;
constexpr qint64 ConfigOffset = 32;
constexpr qint64 HeaderCheckOffset = 60;
constexpr qint64 RecordCheckOffset = 36;
constexpr char SampleKind = 1;
constexpr char ConfigKind = 2;
// Records kept in memory before they are handed to the system at once.
constexpr int BufferRecords = 8192;
// Records read at a time.
constexpr qint64 ReadRecords = 4096;

quint32 HeaderCheck(const char* header) {
    char copy[HeaderCheckOffset];
    std::memcpy(copy, header, sizeof copy);
    copy[StateOffset] = 0;
    return Crc32c(0, copy, sizeof copy);
}

// The check value of a record starts from the journal's number, so a record of another
// journal (stale disk blocks after a crash, a file pasted onto another) never passes.
quint32 IdCheck(quint64 id) {
    char bytes[8];
    qToLittleEndian<quint64>(id, bytes);
    return Crc32c(0, bytes, sizeof bytes);
}

// Over bytes 0 to 35 followed by the record's number: 40 bytes, five steps of the processor's
// CRC instruction.
quint32 RecordCheck(quint32 idCheck, quint32 number, const char* record) {
    char bytes[JournalRecordSize];
    std::memcpy(bytes, record, RecordCheckOffset);
    qToLittleEndian<quint32>(number, bytes + RecordCheckOffset);
    return Crc32c(idCheck, bytes, sizeof bytes);
}

struct Header {
    JournalState state = JournalState::Open;
    quint64 id = 0;
    QDateTime created;
    const char* config = nullptr;
};

// What the header says, or why it is not a journal's: NotAJournal or Refused.
JournalRead::Status ParseHeader(const char* bytes, qint64 got, Header& header, QString& message) {
    if (got < qint64(sizeof Marker) || std::memcmp(bytes, Marker, sizeof Marker) != 0) {
        message = QStringLiteral("O arquivo não é um diário de amostras.");
        return JournalRead::NotAJournal;
    }
    if (got < JournalHeaderSize || HeaderCheck(bytes) != qFromLittleEndian<quint32>(bytes + 60)) {
        message = QStringLiteral("O diário de amostras está danificado: o cabeçalho não confere.");
        return JournalRead::Refused;
    }
    const quint16 version = qFromLittleEndian<quint16>(bytes + 8);
    if (version != Version || qFromLittleEndian<quint16>(bytes + 10) != JournalRecordSize) {
        message = QStringLiteral("O diário de amostras tem a versão %1, que este programa não lê.")
                      .arg(version);
        return JournalRead::Refused;
    }
    const auto state = quint8(bytes[StateOffset]);
    header.state = state <= quint8(JournalState::Seen) ? JournalState(state) : JournalState::Open;
    header.id = qFromLittleEndian<quint64>(bytes + 16);
    header.created = QDateTime::fromMSecsSinceEpoch(qFromLittleEndian<qint64>(bytes + 24));
    header.config = bytes + ConfigOffset;
    return JournalRead::Ok;
}

}  // namespace

void SyncFolderOf(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QString JournalFailureText(const QString& reason, const QString& path) {
    return QStringLiteral(
               "Não foi possível gravar o diário de amostras: %1 (arquivo %2). As amostras ficam "
               "só na memória.")
        .arg(reason, QDir::toNativeSeparators(path));
}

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
    char headerBytes[JournalHeaderSize];
    const qint64 got = ReadUpTo(in, headerBytes, JournalHeaderSize);
    Header header;
    result.status = ParseHeader(headerBytes, got, header, result.message);
    if (result.status != JournalRead::Ok)
        return result;
    result.state = header.state;
    result.created = header.created;
    SampleLog& log = result.log;
    ReadSampleLogConfig(header.config, log);
    const quint32 idCheck = IdCheck(header.id);

    QByteArray temperatures, outputs, stamps;
    if (!in.isSequential()) {
        const qint64 most =
            std::min<qint64>((in.size() - JournalHeaderSize) / JournalRecordSize, qint64(capacity));
        temperatures.reserve(most * 8);
        outputs.reserve(most * 8);
        stamps.reserve(most * StampLength);
    }
    QByteArray chunk(ReadRecords * JournalRecordSize, Qt::Uninitialized);
    quint32 number = 0;
    quint32 samples = 0;
    bool ended = false;
    while (!ended) {
        const qint64 n = ReadUpTo(in, chunk.data(), chunk.size());
        const qint64 whole = n / JournalRecordSize;
        for (qint64 k = 0; k < whole && !ended; ++k) {
            const char* r = chunk.constData() + k * JournalRecordSize;
            const bool checked = RecordCheck(idCheck, number, r) ==
                                 qFromLittleEndian<quint32>(r + RecordCheckOffset);
            if (checked && r[0] == SampleKind && std::isfinite(qFromLittleEndian<double>(r + 1)) &&
                std::isfinite(qFromLittleEndian<double>(r + 9))) {
                if (samples == capacity) {
                    result.status = JournalRead::Refused;
                    result.message = QStringLiteral(
                                         "O diário guarda mais amostras do que as %1 que o "
                                         "terminal comporta.")
                                         .arg(capacity);
                    result.log.Samples.clear();
                    return result;
                }
                temperatures.append(r + 1, 8);
                outputs.append(r + 9, 8);
                stamps.append(r + 17, StampLength);
                ++samples;
            } else if (checked && r[0] == ConfigKind) {
                ReadSampleLogConfig(r + 1, log);
            } else {
                ended = true;
                result.droppedBytes += (whole - k) * JournalRecordSize;
                break;
            }
            ++number;
        }
        if (ended) {
            result.droppedBytes += n - whole * JournalRecordSize;
        } else if (n < chunk.size()) {
            result.droppedBytes += n - whole * JournalRecordSize;
            break;
        }
    }
    // What follows a bad record is counted, not read.
    while (ended) {
        const qint64 n = ReadUpTo(in, chunk.data(), chunk.size());
        result.droppedBytes += n;
        if (n < chunk.size())
            break;
    }
    log.SampleCount = samples;
    log.Samples = temperatures + outputs + stamps;
    return result;
}

JournalRead LoadSampleJournal(const QString& path, quint32 capacity) {
    QFile file(path);
    OpenForReading(file);
    return ReadSampleJournal(file, capacity);
}

bool IsSampleJournal(const QString& path) {
    // A FIFO or a device would make the peek wait or take bytes.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    char bytes[sizeof Marker];
    return file.read(bytes, sizeof bytes) == qint64(sizeof bytes) &&
           std::memcmp(bytes, Marker, sizeof Marker) == 0;
}

SampleJournal::SampleJournal(int fd, QString path, const QDateTime& named,
                             const TerminalState& state)
    : fd_(fd),
      path_(std::move(path)),
      id_(QRandomGenerator::system()->generate64()),
      idCheck_(IdCheck(id_)),
      buffer_(std::make_unique<char[]>(std::size_t(BufferRecords) * JournalRecordSize)) {
    WriteSampleLogConfig(config_, state);
    char header[JournalHeaderSize] = {};
    std::memcpy(header, Marker, sizeof Marker);
    qToLittleEndian<quint16>(Version, header + 8);
    qToLittleEndian<quint16>(quint16(JournalRecordSize), header + 10);
    header[StateOffset] = char(JournalState::Open);
    qToLittleEndian<quint64>(id_, header + 16);
    qToLittleEndian<qint64>(named.toMSecsSinceEpoch(), header + 24);
    std::memcpy(header + ConfigOffset, config_, sizeof config_);
    qToLittleEndian<quint32>(HeaderCheck(header), header + HeaderCheckOffset);
    if (::pwrite(fd_, header, JournalHeaderSize, 0) != JournalHeaderSize) {
        const int error = errno;
        ::close(fd_);
        ::unlink(QFile::encodeName(path_).constData());
        throw Error(SystemErrorText(error == 0 ? ENOSPC : error));
    }
    fileSize_ = JournalHeaderSize;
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

std::unique_ptr<SampleJournal> SampleJournal::CreateIn(const QString& folder, const QString& base,
                                                       int firstSuffix, const QDateTime& named,
                                                       const TerminalState& state) {
    QDir().mkpath(folder);
    const ClaimedFile claimed = ClaimUniqueFile(folder, base, JournalExtension, firstSuffix);
    if (claimed.fd < 0)
        throw Error(SystemErrorText(claimed.error));
    // A program looking for interrupted journals takes the lock only for a moment.
    while (::flock(claimed.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return std::unique_ptr<SampleJournal>(new SampleJournal(
        claimed.fd, folder + QLatin1Char('/') + claimed.name + JournalExtension, named, state));
}

std::unique_ptr<SampleJournal> SampleJournal::CreateAt(const QString& path, const QDateTime& named,
                                                       const TerminalState& state) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error(SystemErrorText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(
            QStringLiteral("%1 não é um arquivo comum").arg(QDir::toNativeSeparators(path)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw Error(QStringLiteral("o diário %1 está em uso por outro programa")
                        .arg(QDir::toNativeSeparators(path)));
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        throw Error(SystemErrorText(error));
    }
    return std::unique_ptr<SampleJournal>(new SampleJournal(fd, path, named, state));
}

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

char* SampleJournal::NextRecord() {
    if (buffered_ == BufferRecords)
        WriteOut();
    return buffer_.get() + std::size_t(buffered_++) * JournalRecordSize;
}

void SampleJournal::SealRecord(char* record) {
    qToLittleEndian<quint32>(RecordCheck(idCheck_, records_++, record), record + RecordCheckOffset);
}

void SampleJournal::AppendConfigIfChanged(const TerminalState& state) {
    char config[SampleLogConfigSize];
    WriteSampleLogConfig(config, state);
    if (std::memcmp(config, config_, sizeof config) == 0)
        return;
    std::memcpy(config_, config, sizeof config);
    char* r = NextRecord();
    std::memset(r, 0, JournalRecordSize);
    r[0] = ConfigKind;
    std::memcpy(r + 1, config, sizeof config);
    SealRecord(r);
}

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
    WriteOut();
    RequestSync();
}

void SampleJournal::WriteOut() {
    const char* p = buffer_.get();
    qint64 left = qint64(buffered_) * JournalRecordSize;
    buffered_ = 0;
    if (failed_ || removed_)
        return;
    while (left > 0) {
        const ssize_t written = ::pwrite(fd_, p, std::size_t(left), fileSize_);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            Fail(written == 0 ? ENOSPC : errno);
            return;
        }
        p += written;
        left -= written;
        fileSize_ += written;
    }
}

void SampleJournal::Fail(int error) {
    if (failed_)
        return;
    failed_ = true;
    buffered_ = 0;
    flushTimer_.stop();
    if (onFailure)
        onFailure(SystemErrorText(error));
}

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

void SampleJournal::Remove() {
    flushTimer_.stop();
    buffered_ = 0;
    removed_ = true;
    ::unlink(QFile::encodeName(path_).constData());
    // Nothing left to keep: syncs not yet started are dropped.
    std::lock_guard lock(mutex_);
    syncsStarted_ = syncsAsked_;
    syncsDone_ = syncsAsked_;
}

void SampleJournal::RequestSync() {
    {
        std::lock_guard lock(mutex_);
        ++syncsAsked_;
    }
    wake_.notify_all();
}

void SampleJournal::Sync() {
    WriteOut();
    {
        std::unique_lock lock(mutex_);
        const quint64 ticket = ++syncsAsked_;
        urgent_ = true;
        wake_.notify_all();
        wake_.wait(lock, [&] { return syncsDone_ >= ticket; });
    }
    CheckSyncError();
}

quint64 SampleJournal::SyncsDone() const {
    std::lock_guard lock(mutex_);
    return syncCount_;
}

void SampleJournal::CheckSyncError() {
    int error = 0;
    {
        std::lock_guard lock(mutex_);
        std::swap(error, syncError_);
    }
    if (error != 0)
        Fail(error);
}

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
        syncsStarted_ = ticket;
        const bool folder = !folderSynced_;
        lock.unlock();
        const int error = ::fdatasync(fd_) == 0 ? 0 : errno;
        // A new file's name lives in its folder, which the disk must keep too.
        if (error == 0 && folder)
            SyncFolderOf(path_);
        lock.lock();
        if (error != 0)
            syncError_ = error;
        else if (folder)
            folderSynced_ = true;
        syncsDone_ = std::max(syncsDone_, ticket);
        ++syncCount_;
        wake_.notify_all();
    }
}

FoundJournal::FoundJournal(int fd, QString path, QDateTime created, quint32 samples)
    : fd_(fd), path_(std::move(path)), created_(std::move(created)), samples_(samples) {}

FoundJournal::~FoundJournal() {
    ::close(fd_);
}

JournalRead FoundJournal::Read(quint32 capacity) const {
    return LoadSampleJournal(path_, capacity);
}

bool FoundJournal::Mark(JournalState state) {
    const char byte = char(state);
    return ::pwrite(fd_, &byte, 1, StateOffset) == 1 && ::fdatasync(fd_) == 0;
}

std::vector<std::unique_ptr<FoundJournal>> FindInterruptedJournals(const QString& folder,
                                                                   const QDateTime& now) {
    std::vector<std::unique_ptr<FoundJournal>> found;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QLatin1Char('*') + JournalExtension}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = ::open(encoded.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A journal another program holds is in use, not interrupted.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        char bytes[JournalHeaderSize];
        const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
        Header header;
        QString message;
        if (ParseHeader(bytes, qint64(got), header, message) != JournalRead::Ok ||
            header.state == JournalState::Seen) {
            ::close(fd);
            continue;
        }
        if (header.state == JournalState::Clean) {
            if (QFileInfo(path).lastModified() < now.addDays(-JournalKeepDays))
                ::unlink(encoded.constData());
            ::close(fd);
            continue;
        }
        JournalRead read;
        try {
            read = LoadSampleJournal(path, SampleCapacity);
        } catch (const Error&) {
            ::close(fd);
            continue;
        }
        if (read.status != JournalRead::Ok) {
            ::close(fd);
            continue;
        }
        if (read.log.SampleCount == 0) {
            ::unlink(encoded.constData());  // its program ended before the first sample
            ::close(fd);
            continue;
        }
        found.push_back(
            std::make_unique<FoundJournal>(fd, path, read.created, read.log.SampleCount));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a->Created() != b->Created() ? a->Created() > b->Created() : a->Path() > b->Path();
    });
    return found;
}

}  // namespace kv480
