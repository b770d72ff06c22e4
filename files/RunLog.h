#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

#include "sampling/Clock.h"
#include "sampling/ConsoleColour.h"

namespace kv480 {

/// The run log's extension.
inline const QString RunLogExtension = QStringLiteral(".txt");

/// The console's lines and this run's log file, which mirrors them.
///
/// Lines are kept as UTF-8 bytes in large blocks with 16 bytes of bookkeeping each, so
/// millions of lines stay cheap. Every write appends the new lines to the file; the whole
/// console is written again, into a new file renamed into place, when the previous write
/// failed, or when the file on disk is not the one this run wrote (gone, emptied, replaced,
/// grown by someone else, or a symbolic link put in its place). A write that fails leaves the
/// file holding whole lines only.
class RunLog : public QObject {
    Q_OBJECT
public:
    explicit RunLog(QString folder, QObject* parent = nullptr);
    ~RunLog() override;

    /// `RunLogName`; empty means the run has no log file.
    void SetName(const QString& runLogName);
    const QString& Name() const { return name_; }
    /// folder + "/" + name + ".txt", empty while there is no name.
    QString FilePath() const;

    /// `WriteLog`: appends the console line for `text` (a text holding line breaks gives
    /// one row per line, the time only on the first) and mirrors the file. Never throws.
    void WriteLog(const QString& text, TColor colour, const QDateTime& now);

    /// While a batch is open, lines reach the file together when the outermost batch closes
    /// instead of one write per line (a replay can write millions of lines in one command).
    class Batch {
    public:
        explicit Batch(RunLog& log) : log_(log) { ++log_.batchDepth_; }
        ~Batch() {
            if (--log_.batchDepth_ == 0)
                log_.Mirror();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        RunLog& log_;
    };

    qsizetype RowCount() const { return qsizetype(rows_.size()); }
    QByteArrayView RowBytes(qsizetype row) const;
    QString RowText(qsizetype row) const { return QString::fromUtf8(RowBytes(row)); }
    TColor RowColour(qsizetype row) const { return rows_[std::size_t(row)].colour; }
    /// Memory held by the lines, for the benchmarks.
    std::size_t BytesHeld() const;

signals:
    void RowsAppended();

private:
    struct Row {
        quint32 block;
        quint32 offset;
        quint32 length;
        TColor colour;
    };
    /// Appends one row made of `head` and `tail` (UTF-8).
    void AppendRow(QByteArrayView head, QByteArrayView tail, TColor colour);
    /// The console prefix for `now`, formatted again only when the time changed.
    QByteArrayView Prefix(const QDateTime& now);
    void Mirror();
    /// Appends the rows from `from` on; on failure the file is cut back to what it held.
    bool WriteRows(qsizetype from);
    bool WriteChunk(QByteArrayView chunk);
    /// Writes the whole console to a new file and renames it to `path`.
    bool WriteWhole(const QString& path);
    /// The file at the path is the one open here and holds exactly what this run wrote.
    bool FileIsAsWritten(const QString& path) const;

    QString folder_;
    QString name_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> blockSizes_;
    std::size_t used_ = 0;  ///< bytes used in the last block
    std::deque<Row> rows_;  // no growth slack, unlike a doubling vector
    QFile file_;
    bool fileOk_ = false;
    qsizetype rowsInFile_ = 0;
    qint64 bytesInFile_ = 0;
    quint64 fileDevice_ = 0;
    quint64 fileInode_ = 0;
    int batchDepth_ = 0;
    QDate prefixDate_;
    int prefixSecond_ = -1;
    char prefix_[ConsolePrefixLength] = {};
};

}  // namespace kv480
