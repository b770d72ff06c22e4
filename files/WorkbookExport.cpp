#include "files/WorkbookExport.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "files/WorkbookPackage.h"
#include "sampling/Error.h"

namespace kv480 {

namespace {

constexpr quint32 ProgressEvery = 1 << 14;
constexpr int ColumnPixels = 100;
const QString SheetName = QStringLiteral("Amostras");
// Where the sample sheet lands in the temporary workbook that lends it to an existing one:
// behind a first sheet, so that it is not the selected one.
const QString LentSheetEntry = QStringLiteral("xl/worksheets/sheet2.xml");

int TwoDigits(const char* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// "HH:mm:ss" as a fraction of a day.
std::optional<double> TimeSerial(const char* text, int length) {
    if (length != 8 || text[2] != ':' || text[5] != ':')
        return std::nullopt;
    const int h = TwoDigits(text), m = TwoDigits(text + 3), s = TwoDigits(text + 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return std::nullopt;
    return (h * 3600 + m * 60 + s) / 86400.0;
}

// "dd/MM/yyyy" as the spreadsheet's day number (1 is 1 January 1900; the day numbers before
// March 1900 count the 29 February 1900 that the spreadsheets believe in).
std::optional<double> DateSerial(const char* text, int length) {
    if (length != 10 || text[2] != '/' || text[5] != '/')
        return std::nullopt;
    const int d = TwoDigits(text), m = TwoDigits(text + 3);
    const int hi = TwoDigits(text + 6), lo = TwoDigits(text + 8);
    if (d < 0 || m < 0 || hi < 0 || lo < 0)
        return std::nullopt;
    const QDate date(hi * 100 + lo, m, d);
    if (!date.isValid() || date.year() < 1900)
        return std::nullopt;
    qint64 days = date.toJulianDay() - QDate(1899, 12, 30).toJulianDay();
    if (days < 61)
        --days;
    return double(days);
}

// The package's numbers need a decimal point, and the library prints them with the C
// library, which follows the user's locale: in pt_BR "30,046" and "14,28515625", which the
// spreadsheets refuse or misread. The C numbers are set for this thread only, while it
// writes, whatever the program set.
class PointNumbers {
public:
    PointNumbers() {
        locale_t copy = duplocale(uselocale(locale_t(0)));
        numbers_ = copy ? newlocale(LC_NUMERIC_MASK, "C", copy) : locale_t(0);
        if (!numbers_) {
            if (copy)
                freelocale(copy);
            throw Error(QStringLiteral("Não foi possível preparar os números da planilha."));
        }
        previous_ = uselocale(numbers_);
    }
    ~PointNumbers() {
        uselocale(previous_);
        freelocale(numbers_);
    }
    PointNumbers(const PointNumbers&) = delete;
    PointNumbers& operator=(const PointNumbers&) = delete;

private:
    locale_t numbers_;
    locale_t previous_;
};

// The library's texts are English. What fails in the files it writes, all in the scratch
// folder, is told by the system's reason (`systemError`, the errno the failure left).
[[noreturn]] void Fail(lxw_error error, int systemError) {
    switch (error) {
        case LXW_ERROR_MEMORY_MALLOC_FAILED:
            throw Error(QStringLiteral("Não foi possível gerar a planilha: memória insuficiente."));
        case LXW_ERROR_CREATING_XLSX_FILE:
        case LXW_ERROR_CREATING_TMPFILE:
        case LXW_ERROR_READING_TMPFILE:
        case LXW_ERROR_ZIP_FILE_OPERATION:
        case LXW_ERROR_ZIP_FILE_ADD:
        case LXW_ERROR_ZIP_CLOSE:
            throw Error(
                QStringLiteral("Não foi possível gerar a planilha na pasta temporária %1: %2.")
                    .arg(QDir::toNativeSeparators(QDir::tempPath()),
                         systemError != 0
                             ? SystemReason(systemError)
                             : QStringLiteral("erro ao gravar os arquivos temporários")));
        default:
            throw Error(QStringLiteral("Não foi possível gerar a planilha: %1")
                            .arg(QString::fromUtf8(lxw_strerror(error))));
    }
}

void Check(lxw_error error) {
    if (error != LXW_NO_ERROR)
        Fail(error, errno);
}

// The workbook being written; freed unclosed, with its temporary files, when writing stops
// early.
struct Workbook {
    lxw_workbook* wb = nullptr;
    ~Workbook() {
        if (wb)
            lxw_workbook_free(wb);
    }

    // Compressing a full sheet takes seconds. The library does it on a thread of its own,
    // touching nothing but the workbook, while this one keeps reporting (as work of unknown
    // length) so that the window stays painted.
    void Close(const ProgressReport& progress) {
        lxw_workbook* closing = wb;
        wb = nullptr;
        if (!progress) {
            errno = 0;
            Check(workbook_close(closing));
            return;
        }
        std::atomic<bool> closed = false;
        lxw_error result = LXW_NO_ERROR;
        int systemError = 0;
        std::thread closer([&] {
            try {
                PointNumbers numbers;
                errno = 0;
                result = workbook_close(closing);
                systemError = errno;
            } catch (...) {
                result = LXW_ERROR_MEMORY_MALLOC_FAILED;
            }
            closed = true;
        });
        std::exception_ptr stopped;
        do {
            try {
                if (!stopped)
                    progress(0, 0);
            } catch (...) {
                stopped = std::current_exception();  // the library cannot stop halfway
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (!closed);
        closer.join();
        if (stopped)
            std::rethrow_exception(stopped);
        if (result != LXW_NO_ERROR)
            Fail(result, systemError);
    }
};

struct SheetStyles {
    int date = LXW_PROPERTY_UNSET;  ///< cell style index to use; unset numbers them here
    int time = LXW_PROPERTY_UNSET;
};

void WriteText(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const QString& text) {
    if (!text.isEmpty())
        Check(worksheet_write_string(ws, row, col, text.toUtf8().constData(), nullptr));
}

void WriteSampleWorkbook(const QString& file, const QString& tmpdir, const TerminalState& state,
                         const QString& sheetName, bool lent, SheetStyles styles,
                         const ProgressReport& progress) {
    PointNumbers numbers;
    const QByteArray tmp = QFile::encodeName(tmpdir);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmp.constData());
    Workbook book;
    errno = 0;
    book.wb = workbook_new_opt(QFile::encodeName(file).constData(), &options);
    if (!book.wb)
        Fail(LXW_ERROR_CREATING_TMPFILE, errno);

    lxw_worksheet* first = lent ? workbook_add_worksheet(book.wb, "-") : nullptr;
    lxw_worksheet* ws = workbook_add_worksheet(book.wb, sheetName.toUtf8().constData());
    if (!ws || (lent && !first))
        Fail(LXW_ERROR_CREATING_TMPFILE, errno);
    lxw_format* dateFormat = workbook_add_format(book.wb);
    format_set_num_format(dateFormat, "dd/mm/yyyy");
    lxw_format* timeFormat = workbook_add_format(book.wb);
    format_set_num_format(timeFormat, "hh:mm:ss");
    // In a lent sheet the cells must name the styles that the receiving workbook will have.
    if (styles.date != LXW_PROPERTY_UNSET) {
        dateFormat->xf_index = styles.date;
        timeFormat->xf_index = styles.time;
    }
    Check(worksheet_set_column_pixels(ws, 0, 3, ColumnPixels, nullptr));

    Check(worksheet_write_string(ws, 0, 0, "Amostra N\u00BA", nullptr));
    Check(worksheet_write_string(ws, 0, 1, "Data", nullptr));
    Check(worksheet_write_string(ws, 0, 2, "Hora", nullptr));
    Check(worksheet_write_string(ws, 0, 3, "Temperatura [\u00BAC]", nullptr));

    const SampleStore& store = state.Store;
    const double* temperatures = store.SampleTemperatures();
    const quint32 n = state.SampleCount;
    for (quint32 i = 0; i < n; ++i) {
        const lxw_row_t row = i + 1;
        Check(worksheet_write_number(ws, row, 0, double(i) + 1.0, nullptr));
        // The stamp is "HH:mm:ss dd/MM/yyyy"; a loaded one may hold anything, and what is
        // not a date or a time is kept as text.
        const char* stamp = store.StampBytes(i);
        const int length = store.StampLengthOf(i);
        const char* blank = static_cast<const char*>(std::memchr(stamp, ' ', std::size_t(length)));
        const int timeLength = blank ? int(blank - stamp) : length;
        const char* dateText = blank ? blank + 1 : stamp + length;
        const int dateLength = int(stamp + length - dateText);
        if (auto date = DateSerial(dateText, dateLength)) {
            Check(worksheet_write_number(ws, row, 1, *date, dateFormat));
        } else {
            WriteText(ws, row, 1, store.SampleDate(i));
        }
        if (auto time = TimeSerial(stamp, timeLength)) {
            Check(worksheet_write_number(ws, row, 2, *time, timeFormat));
        } else {
            WriteText(ws, row, 2, store.SampleTime(i));
        }
        Check(worksheet_write_number(ws, row, 3, temperatures[i], nullptr));
        if (progress && (i + 1) % ProgressEvery == 0)
            progress(i + 1, n);
    }
    if (lent)
        worksheet_activate(first);
    book.Close(progress);
    if (progress)
        progress(n, n);
}

void CopyInto(const QString& from, QIODevice& out) {
    QFile in(from);
    OpenForReading(in);
    constexpr qint64 chunk = 1 << 20;
    const auto buffer = std::make_unique<char[]>(chunk);
    for (;;) {
        const qint64 got = ReadUpTo(in, buffer.get(), chunk);
        if (got == 0)
            break;
        WriteAll(out, buffer.get(), got);
    }
}

const QString ScratchPrefix = QStringLiteral("kv480-planilha-");

// The folder one export works in, in the system's temporary folder: "kv480-planilha-XXXXXX",
// locked for as long as the export runs. The lock goes with the process, however it ends, so
// what a killed export left is found unlocked and removed by the next export or start.
class ScratchFolder {
public:
    ScratchFolder() {
        // Made under a name the clean-up passes over, locked, and only then given its own:
        // a clean-up can never find it unlocked while it lives.
        QByteArray name =
            QFile::encodeName(QDir::temp().filePath(QStringLiteral("kv480-nova-XXXXXX")));
        if (!::mkdtemp(name.data()))
            Fail(errno);
        fd_ = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::rmdir(name.constData());
            Fail(error);
        }
        const QString temporary = QFile::decodeName(name);
        path_ = QDir::temp().filePath(ScratchPrefix + temporary.right(6));
        if (::rename(name.constData(), QFile::encodeName(path_).constData()) != 0) {
            const int error = errno;
            ::rmdir(name.constData());
            Fail(error);
        }
    }
    ~ScratchFolder() {
        QDir(path_).removeRecursively();
        if (fd_ >= 0)
            ::close(fd_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const QString& Path() const { return path_; }
    QString FilePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    [[noreturn]] void Fail(int error) {
        if (fd_ >= 0)
            ::close(fd_);
        throw Error(
            QStringLiteral("Não foi possível criar uma pasta temporária para a planilha em %1: "
                           "%2.")
                .arg(QDir::toNativeSeparators(QDir::tempPath()), SystemReason(error)));
    }

    QString path_;
    int fd_ = -1;
};

}  // namespace

void RemoveWorkbookLeftovers() {
    const QFileInfoList folders = QDir::temp().entryInfoList(
        {ScratchPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        const int fd = ::open(QFile::encodeName(folder.filePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Unlocked means no export is running there.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(folder.filePath()).removeRecursively();
        ::close(fd);
    }
}

void ExportSamplesWorkbook(const QString& path, const TerminalState& state,
                           const ProgressReport& progress) {
    RemoveWorkbookLeftovers();
    const ScratchFolder tmp;
    const QString sheetFile = tmp.FilePath(QStringLiteral("amostras.xlsx"));
    // The target is opened for writing first, so a path that cannot be written is told
    // before the long work.
    WriteFileSafely(path, [&](QIODevice& out) {
        QString result = sheetFile;
        if (QFileInfo::exists(path)) {
            WorkbookPackage existing(path);
            const QString name = existing.FreeSheetName(SheetName);
            WriteSampleWorkbook(sheetFile, tmp.Path(), state, name, true,
                                {existing.DateStyle(), existing.TimeStyle()}, progress);
            result = tmp.FilePath(QStringLiteral("planilha.xlsx"));
            existing.WriteWithSheet(result, sheetFile, LentSheetEntry, name);
        } else {
            WriteSampleWorkbook(sheetFile, tmp.Path(), state, SheetName, false, {}, progress);
        }
        CopyInto(result, out);
    });
}

}  // namespace kv480
