#pragma once

#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/SampleLogFile.h"
#include "sampling/TerminalState.h"

namespace kv480 {

/// What a journal says of the samples it holds.
enum class JournalState : quint8 {
    Open = 0,   ///< being written, or its program ended without saving them: interrupted
    Clean = 1,  ///< saved, or let go by the operator
    Seen = 2,   ///< offered at a start and declined: kept, never offered again
};

inline const QString JournalExtension = QStringLiteral(".kvj");
inline constexpr qint64 JournalHeaderSize = 64;
inline constexpr qint64 JournalRecordSize = 40;
/// Records wait at most this long in memory before the system has them (a killed program
/// loses no more).
inline constexpr int JournalFlushMs = 250;
/// The disk is asked to keep what the system has at most this often, so that whatever the
/// rate of samples a power cut loses about a second (the flush, then the wait for a sync).
inline constexpr int JournalSyncSpacingMs = 750;
/// Clean journals left untouched this long are removed at start.
inline constexpr int JournalKeepDays = 30;

/// A journal read back: the whole records up to the first one cut short or failing its check.
struct JournalRead {
    enum Status {
        Ok,
        NotAJournal,  ///< no journal marker
        Refused,      ///< a damaged header, an unknown version, more samples than fit
    };
    Status status = Ok;
    QString message;
    JournalState state = JournalState::Open;
    QDateTime created;
    /// The configuration last journaled and the samples, laid out as a sample log holds them.
    SampleLog log;
    /// Bytes after the last good record (a torn write, or damage), dropped.
    qint64 droppedBytes = 0;
};

/// Reads a journal for a store of `capacity` samples. Throws `Error` only when the device fails.
JournalRead ReadSampleJournal(QIODevice& in, quint32 capacity);
/// Opens and reads `path`; throws `Error` when it cannot be opened or read.
JournalRead LoadSampleJournal(const QString& path, quint32 capacity);
/// The file at `path` starts with a journal's marker.
bool IsSampleJournal(const QString& path);

/// Makes the name of the file at `path` durable: its folder's entry reaches the disk.
void SyncFolderOf(const QString& path);

/// The line that tells the operator the journal stopped: "Não foi possível gravar o diário de
/// amostras: " with the reason and the file.
QString JournalFailureText(const QString& reason, const QString& path);

/// The text for the operator of a system error number: "espaço em disco insuficiente" and the
/// like, the system's own text otherwise.
QString SystemErrorText(int error);

/// The crash-safe copy of the sample store, appended as samples are stored.
///
/// File layout (little-endian). A 64-byte header: the marker "KV480JNL", the format version
/// (16 bits, 1), the record size (16 bits, 40), the state byte (0 open, 1 clean, 2 seen),
/// three zero bytes, a random 64-bit journal number, the time its name tells (milliseconds
/// since 1970 UTC, 64 bits), the 11-byte configuration copy of a sample log's header
/// (`SensorType` to `OutputReversed`), zeros up to byte 60, and the CRC-32C of bytes 0 to 59
/// read with the state byte as 0, so marking the journal rewrites one byte. Then 40-byte
/// records, only ever appended: a kind byte (1 a sample: temperature and output as doubles,
/// then the 19 stamp bytes; 2 a new configuration copy, zero-filled), and at byte 36 the
/// CRC-32C of the journal number, bytes 0 to 35 and the record's number (32 bits, from 0).
/// A record cut short or failing its check ends the journal: a torn tail is dropped and
/// everything before it kept, and a record of another journal or another place never passes.
class SampleJournal : public QObject {
    Q_OBJECT
public:
    /// Starts a journal in `folder` named `base` + ".kvj", or with the first free suffix from
    /// `firstSuffix` on (`base_2`, …), holding `state`'s configuration; `named` is the time
    /// the name tells. Throws `Error` with the reason in Portuguese.
    static std::unique_ptr<SampleJournal> CreateIn(const QString& folder, const QString& base,
                                                   int firstSuffix, const QDateTime& named,
                                                   const TerminalState& state);
    /// Starts a journal at exactly `path`, replacing what is there unless another program
    /// holds it. Throws `Error`.
    static std::unique_ptr<SampleJournal> CreateAt(const QString& path, const QDateTime& named,
                                                   const TerminalState& state);
    ~SampleJournal() override;

    const QString& Path() const { return path_; }
    quint32 SampleRecords() const { return samples_; }
    JournalState State() const { return state_; }
    /// A write failed: the journal writes nothing more.
    bool Failed() const { return failed_; }

    /// Journals sample `i` of the store, after the configuration if it changed. Never throws:
    /// a failure is told once through `onFailure`.
    void Append(const TerminalState& state, quint32 i);
    /// Journals samples `from` to `to` - 1 in one go.
    void AppendRange(const TerminalState& state, quint32 from, quint32 to);
    /// Rewrites the state byte; appending after a clean mark makes the journal open again.
    void Mark(JournalState state);
    /// Hands what is buffered to the system and waits until all of it is on the disk.
    void Sync();
    /// How many times the disk was asked to keep the journal.
    quint64 SyncsDone() const;
    /// Deletes the file; nothing more is written.
    void Remove();

    /// Told once, with the reason, when a write fails.
    std::function<void(const QString& reason)> onFailure;

private:
    SampleJournal(int fd, QString path, const QDateTime& named, const TerminalState& state);
    /// Before samples: false when nothing more is written; reopens a marked journal and
    /// journals a changed configuration.
    bool ReadyFor(const TerminalState& state);
    void AppendConfigIfChanged(const TerminalState& state);
    void EncodeSample(char* record, const TerminalState& state, quint32 i);
    char* NextRecord();
    void SealRecord(char* record);
    void WriteOut();
    void Fail(int error);
    void RequestSync();
    void SyncLoop();
    void CheckSyncError();

    int fd_;
    QString path_;
    quint64 id_ = 0;
    quint32 idCheck_ = 0;
    qint64 fileSize_ = 0;
    quint32 records_ = 0;  ///< numbered records, the configuration ones included
    quint32 samples_ = 0;
    JournalState state_ = JournalState::Open;
    bool failed_ = false;
    bool removed_ = false;
    char config_[SampleLogConfigSize] = {};
    std::unique_ptr<char[]> buffer_;
    int buffered_ = 0;  ///< records in the buffer
    QTimer flushTimer_;

    // The disk is asked to keep the data on a thread of its own, so a slow disk never
    // freezes the window.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    quint64 syncsAsked_ = 0;
    quint64 syncsStarted_ = 0;
    quint64 syncsDone_ = 0;  ///< requests covered by a finished sync
    quint64 syncCount_ = 0;  ///< syncs made
    int syncError_ = 0;
    bool urgent_ = false;  ///< someone waits for the sync: no spacing
    std::chrono::steady_clock::time_point lastSync_{};
    bool folderSynced_ = false;
    bool stopping_ = false;
    std::thread syncer_;
};

/// An interrupted journal found at start, held locked so no other program offers it too.
class FoundJournal {
public:
    FoundJournal(int fd, QString path, QDateTime created, quint32 samples);
    ~FoundJournal();
    FoundJournal(const FoundJournal&) = delete;
    FoundJournal& operator=(const FoundJournal&) = delete;

    const QString& Path() const { return path_; }
    const QDateTime& Created() const { return created_; }
    quint32 Samples() const { return samples_; }
    /// Reads it whole for a store of `capacity` samples.
    JournalRead Read(quint32 capacity) const;
    /// Rewrites the state byte and waits until the disk has it. False when it failed.
    bool Mark(JournalState state);

private:
    int fd_;
    QString path_;
    QDateTime created_;
    quint32 samples_;
};

/// The interrupted journals in `folder`, newest first, each with samples and held by no other
/// program. On the way, clean journals untouched for `JournalKeepDays` before `now` and
/// interrupted ones that hold no sample are removed; seen ones and files that are not
/// journals are left alone.
std::vector<std::unique_ptr<FoundJournal>> FindInterruptedJournals(const QString& folder,
                                                                   const QDateTime& now);

}  // namespace kv480
