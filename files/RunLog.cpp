#include "files/RunLog.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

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
}

QString RunLog::FilePath() const {
    if (name_.isEmpty())
        return {};
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".txt");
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

void RunLog::AppendRow(const QByteArray& utf8, TColor colour) {
    const std::size_t len = std::size_t(utf8.size());
    if (blocks_.empty() || used_ + len > blockSizes_.back()) {
        const std::size_t size = std::max(BlockSize, len);
        blocks_.push_back(std::make_unique<char[]>(size));
        blockSizes_.push_back(size);
        used_ = 0;
    }
    std::memcpy(blocks_.back().get() + used_, utf8.constData(), len);
    rows_.push_back(Row{quint32(blocks_.size() - 1), quint32(used_), quint32(len), colour});
    used_ += len;
}

void RunLog::WriteLog(const QString& text, TColor colour, const QDateTime& now) {
    try {
        if (!text.isEmpty()) {
            const QString line = ConsoleLine(now, text);
            qsizetype start = 0;
            while (true) {
                const qsizetype nl = line.indexOf(QLatin1Char('\n'), start);
                QStringView part = QStringView(line).mid(start, nl < 0 ? -1 : nl - start);
                if (part.endsWith(QLatin1Char('\r')))
                    part.chop(1);
                AppendRow(part.toUtf8(), colour);
                if (nl < 0)
                    break;
                start = nl + 1;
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
    QByteArray chunk;
    const qsizetype count = RowCount();
    for (qsizetype i = from; i < count; ++i) {
        AppendWindows1252(chunk, QString::fromUtf8(RowBytes(i)));
        chunk.append("\r\n", 2);
        if (chunk.size() >= qsizetype(BlockSize) || i + 1 == count) {
            if (file_.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return true;
}

void RunLog::Mirror() {
    if (name_.isEmpty())
        return;
    const QString path = FilePath();
    const bool whole = !fileOk_ || !file_.isOpen() || !QFileInfo::exists(path);
    if (whole) {
        file_.close();
        file_.setFileName(path);
        fileOk_ = file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
        if (!fileOk_)
            return;
        rowsInFile_ = 0;
    }
    if (!WriteRows(rowsInFile_)) {
        fileOk_ = false;
        file_.close();
        return;
    }
    rowsInFile_ = RowCount();
}

}  // namespace kv480
