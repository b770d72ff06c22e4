#pragma once

#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>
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
inline constexpr int JournalFlushMs = 200;
/// The disk is asked to keep what the system has at most this often (start to start). A
/// sample is on the disk at most the flush, the spacing and one sync after it was stored:
/// within a second while a sync takes up to 300 ms, whatever the rate of samples, with room
/// for a busy machine's late timers.
inline constexpr int JournalSyncSpacingMs = 500;
/// After a write failure the journal is tried again at the first sample this long after it.
inline constexpr int JournalRetryMs = 60'000;
/// Clean journals left untouched this long are removed at start.
inline constexpr int JournalKeepDays = 30;

/// What was found of a journal's header.
enum class JournalHeader : quint8 {
    Intact,    ///< it checks
    Repaired,  ///< one damaged byte, found and put right by the header's check value
    Damaged,   ///< it does not check: the records were read against the number they carry
};

/// A journal read back: every whole record that checks, wherever it lies, up to what the
/// largest store can hold.
struct JournalRead {
    enum Status {
        Ok,
        NotAJournal,  ///< no journal marker
        Refused,      ///< nothing that checks, an unknown version, more samples than fit
    };
    Status status = Ok;
    QString message;
    JournalHeader header = JournalHeader::Intact;
    /// The header did not check and no configuration record did: the configuration is the
    /// header's copy, which may be wrong.
    bool configFromHeader = false;
    JournalState state = JournalState::Open;
    QDateTime created;
    /// The configuration last journaled and the samples, laid out as a sample log holds them.
    SampleLog log;
    /// Whole records before the last good one that failed their check (damage), left out.
    quint32 skippedRecords = 0;
    /// Bytes after the last good record (a torn write, damage, or what no store can hold),
    /// left out.
    qint64 droppedBytes = 0;

    /// Every record it held is in `log` and its configuration is certain: nothing is lost
    /// when it goes.
    bool Complete() const;
    /// What the operator is told of what was left out or guessed, one line each, in
    /// Portuguese; empty for a complete journal.
    QStringList Warnings() const;
};

/// The most records a journal of a store of `capacity` samples can hold: each sample, and
/// before each one a new configuration.
qint64 MostJournalRecords(quint32 capacity);

/// Reads a journal for a store of `capacity` samples. Throws `Error` only when the device fails.
JournalRead ReadSampleJournal(QIODevice& in, quint32 capacity);
/// Reads the journal open as `fd` from its start (`path` names it in messages); throws
/// `Error` when it cannot be read.
JournalRead ReadJournalFile(int fd, const QString& path, quint32 capacity);
/// Opens and reads `path`; throws `Error` when it cannot be opened or read.
JournalRead LoadSampleJournal(const QString& path, quint32 capacity);
/// The file at `path` is a regular file that starts with a journal's marker (one damaged
/// byte allowed).
bool IsSampleJournal(const QString& path);

/// Makes `folder` and the folders above it that are missing, each one made durable in the
/// folder that holds it, so a power cut cannot take the folder with the files in it.
/// Throws `Error` with the reason.
void MakeFolderDurably(const QString& folder);

/// The line that tells the operator the journal stopped: "Não foi possível gravar o diário de
/// amostras: " with the reason and the file.
QString JournalFailureText(const QString& reason, const QString& path);

/// The line that tells the operator the journal works again after a failure.
QString JournalBackText(const QString& path);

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
/// A record failing its check is left out and the reading goes on, since each record carries
/// its own number and check value: a torn tail or a damaged block loses only its own records,
/// and a record of another journal or another place never passes. When the header does not
/// check, one damaged byte is found and put right by its check value; failing that, the
/// records tell the journal number they were checked against.
class SampleJournal : public QObject {
    Q_OBJECT
public:
    /// Starts a journal in `folder` named `base` + ".kvj", or with the first free suffix from
    /// `firstSuffix` on (`base_2`, …), holding `state`'s configuration; `named` is the time
    /// the name tells. Throws `Error` with the reason in Portuguese.
    static std::unique_ptr<SampleJournal> CreateIn(const QString& folder, const QString& base,
                                                   int firstSuffix, const QDateTime& named,
                                                   const TerminalState& state);
    /// Starts a journal at exactly `path`, made new and never through a symbolic link: what
    /// is there is replaced only when it is a journal whose samples are safe (see
    /// `InspectJournalPlace`). Throws `Error` with the reason.
    static std::unique_ptr<SampleJournal> CreateAt(const QString& path, const QDateTime& named,
                                                   const TerminalState& state);
    ~SampleJournal() override;

    const QString& Path() const { return path_; }
    quint32 SampleRecords() const { return samples_; }
    JournalState State() const { return state_; }
    /// A write failed: the journal writes nothing more until `Resume`.
    bool Failed() const { return failed_; }
    /// After a failure: keeps the whole records that reached the file, journals the rest of
    /// the store after them and goes on. True when it works again; a failure on the way is
    /// not told again.
    bool Resume(const TerminalState& state);
    /// Records the disk has been asked to keep and has kept (a sync over them finished).
    quint64 DurableRecords() const;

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
    /// Deletes the file, and makes the deletion durable; nothing more is written.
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
    void CountWritten(const char* records, qint64 bytes);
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
    quint32 writtenRecords_ = 0;  ///< whole records the system has taken
    quint32 writtenSamples_ = 0;  ///< the sample records among them
    JournalState state_ = JournalState::Open;
    bool failed_ = false;
    bool quiet_ = false;       ///< a failure is not told (while resuming)
    bool configOwed_ = false;  ///< the next samples need a configuration record first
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
    quint64 syncsDone_ = 0;       ///< requests covered by a finished sync
    quint64 syncCount_ = 0;       ///< syncs made
    quint64 recordsAsked_ = 0;    ///< records handed to the system when a sync was last asked
    quint64 durableRecords_ = 0;  ///< records covered by a finished sync
    int syncError_ = 0;
    bool urgent_ = false;  ///< someone waits for the sync: no spacing
    std::chrono::steady_clock::time_point lastSync_{};
    bool folderSynced_ = false;
    bool stopping_ = false;
    std::thread syncer_;
};

/// What is at the place of a journal about to be started.
struct JournalPlace {
    enum Kind {
        Free,         ///< nothing
        LetGo,        ///< a journal whose samples are safe: clean, or it never held a record
        Unsaved,      ///< a journal with samples nobody saved, or one that cannot be read
        NotAJournal,  ///< a regular file of another kind
        InUse,        ///< a journal another program holds
        Link,         ///< a symbolic link, dangling or not
        NotRegular,   ///< a folder, a pipe, a device, a socket
    };
    Kind kind = Free;
    JournalRead read;  ///< what a journal or a regular file there holds
    /// Why no journal can be started there, in Portuguese, naming `path`.
    QString Reason(const QString& path) const;
};

/// Looks at `path` without following a symbolic link and without changing anything.
JournalPlace InspectJournalPlace(const QString& path);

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

/// A journal of an interrupted session that could not be read.
struct UnreadableJournal {
    QString path;
    QString reason;  ///< in Portuguese, a sentence
};

/// What a start finds in the run-log folder.
struct JournalScan {
    /// The interrupted journals, newest first, each with samples and held by no other program.
    std::vector<std::unique_ptr<FoundJournal>> found;
    /// Interrupted journals of which nothing could be read.
    std::vector<UnreadableJournal> unreadable;
};

/// Looks for interrupted journals in `folder`. On the way, clean journals untouched for
/// `JournalKeepDays` before `now` and interrupted ones that never held a sample are removed;
/// seen ones, symbolic links and files that are not journals are left alone.
JournalScan FindInterruptedJournals(const QString& folder, const QDateTime& now);

}  // namespace kv480
