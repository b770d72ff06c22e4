#include "files/RunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>

#include "files/TextEncoding.h"
#include "sampling/Clock.h"

namespace kv480 {

namespace {
constexpr std::size_t BlockSize = std::size_t(1) << 20;
}

RunLog::RunLog(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

RunLog::~RunLog() = default;

void RunLog::SetName(const QString& runLogName) {
    name_ = runLogName;
    file_.close();
    fileOk_ = false;
    rowsInFile_ = 0;
    bytesInFile_ = 0;
}

QString RunLog::FilePath() const {
    if (name_.isEmpty())
        return {};
    return folder_ + QLatin1Char('/') + name_ + RunLogExtension;
}

QByteArrayView RunLog::RowBytes(qsizetype row) const {
    const Row& r = rows_[std::size_t(row)];
    return QByteArrayView(blocks_[r.block].get() + r.offset, qsizetype(r.length));
}

std::size_t RunLog::BytesHeld() const {
    std::size_t total = rows_.size() * sizeof(Row);
    for (std::size_t s : blockSizes_)
        total += s;
    return total;
}

void RunLog::AppendRow(QByteArrayView head, QByteArrayView tail, TColor colour) {
    const std::size_t len = std::size_t(head.size() + tail.size());
    if (blocks_.empty() || used_ + len > blockSizes_.back()) {
        const std::size_t size = std::max(BlockSize, len);
        blocks_.push_back(std::make_unique<char[]>(size));
        blockSizes_.push_back(size);
        used_ = 0;
    }
    char* row = blocks_.back().get() + used_;
    // An empty part may carry no data pointer at all.
    std::copy_n(head.data(), head.size(), row);
    std::copy_n(tail.data(), tail.size(), row + head.size());
    rows_.push_back(Row{quint32(blocks_.size() - 1), quint32(used_), quint32(len), colour});
    used_ += len;
}

QByteArrayView RunLog::Prefix(const QDateTime& now) {
    // Keyed on what the prefix shows, so that the same instant told in another zone is
    // formatted again.
    const QDate date = now.date();
    const int second = now.time().msecsSinceStartOfDay() / 1000;
    if (date != prefixDate_ || second != prefixSecond_) {
        WriteConsolePrefix(prefix_, now);
        prefixDate_ = date;
        prefixSecond_ = second;
    }
    return QByteArrayView(prefix_, ConsolePrefixLength);
}

void RunLog::WriteLog(const QString& text, TColor colour, const QDateTime& now) {
    try {
        if (!text.isEmpty()) {
            // Straight to UTF-8 rows: a replay writes millions of lines, most in one second.
            const QByteArray utf8 = text.toUtf8();
            QByteArrayView rest(utf8);
            QByteArrayView head = Prefix(now);
            while (true) {
                const qsizetype nl = rest.indexOf('\n');
                QByteArrayView part = nl < 0 ? rest : rest.first(nl);
                if (part.endsWith('\r'))
                    part.chop(1);
                AppendRow(head, part, colour);
                if (nl < 0)
                    break;
                head = {};
                rest = rest.sliced(nl + 1);
            }
            emit RowsAppended();
        }
        if (batchDepth_ == 0)
            Mirror();
    } catch (...) {
        // The console must never take the terminal down; the next call tries the file again.
        fileOk_ = false;
    }
}

bool RunLog::WriteRows(qsizetype from) {
    const qint64 start = bytesInFile_;
    QByteArray chunk;
    chunk.reserve(qsizetype(BlockSize) + 4096);
    const qsizetype count = RowCount();
    for (qsizetype i = from; i < count; ++i) {
        const QByteArrayView row = RowBytes(i);
        // Most lines are plain ASCII, the same bytes in both encodings.
        if (std::all_of(row.begin(), row.end(), [](char c) { return uchar(c) < 0x80; })) {
            chunk.append(row);
        } else {
            AppendWindows1252(chunk, QString::fromUtf8(row));
        }
        chunk.append("\r\n", 2);
        if (chunk.size() >= qsizetype(BlockSize) || i + 1 == count) {
            if (!WriteChunk(chunk)) {
                // A full disk: the lines already there stay whole, and the next write
                // appends these again; when the file cannot be cut back, it is replaced.
                if (::ftruncate(file_.handle(), start) == 0 && file_.seek(start)) {
                    bytesInFile_ = start;
                } else {
                    fileOk_ = false;
                    file_.close();
                }
                return false;
            }
            bytesInFile_ += chunk.size();
            chunk.resize(0);
        }
    }
    return true;
}

bool RunLog::WriteChunk(QByteArrayView chunk) {
    // A short write is retried, so that a full disk is told by the error it gives.
    for (qsizetype done = 0; done < chunk.size();) {
        const qint64 n = file_.write(chunk.data() + done, chunk.size() - done);
        if (n <= 0)
            return false;
        done += qsizetype(n);
    }
    return true;
}

bool RunLog::FileIsAsWritten(const QString& path) const {
    // The link itself, not what it leads to: a link put at the path is never written through.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && quint64(st.st_dev) == fileDevice_ &&
           quint64(st.st_ino) == fileInode_ && qint64(st.st_size) == bytesInFile_;
}

bool RunLog::WriteWhole(const QString& path) {
    // A new file of our own, renamed into place: whatever is at the path (a link to another
    // file, someone else's file) is replaced, never written through, and it stays as it was
    // when the new one cannot be written whole.
    file_.close();
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fchmod(fd, 0644) != 0 || ::fstat(fd, &st) != 0 ||
        !file_.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(temporary.constData());
        return false;
    }
    fileDevice_ = quint64(st.st_dev);
    fileInode_ = quint64(st.st_ino);
    rowsInFile_ = 0;
    bytesInFile_ = 0;
    // Synced before it takes the name, so that a power cut cannot leave an empty file there;
    // rare (the first write, or after someone changed the file), unlike the appends.
    if (!WriteRows(0) || ::fdatasync(fd) != 0 ||
        ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        file_.close();
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void RunLog::Mirror() {
    if (name_.isEmpty())
        return;
    const QString path = FilePath();
    // Appending after someone emptied the file would leave a hole of zero bytes before the
    // new lines, and appending to someone else's file would mix the two.
    const bool whole = !fileOk_ || !file_.isOpen() || !FileIsAsWritten(path);
    if (whole) {
        fileOk_ = WriteWhole(path);
        if (fileOk_)
            rowsInFile_ = RowCount();
        return;
    }
    if (WriteRows(rowsInFile_))
        rowsInFile_ = RowCount();
}

}  // namespace kv480
