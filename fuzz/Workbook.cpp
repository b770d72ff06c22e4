// The workbook reader under arbitrary files: the bytes are a file the operator chose to export
// onto. Bytes that start like a zip archive are the file itself; any other bytes list the
// parts of a package ("@@ name" lines, each followed by the part's text), which is zipped
// first, so that the fuzzer reaches the XML inside. The export either refuses the file with
// a message and leaves it exactly as it was, or gives a workbook that reads back with the
// sample sheet added.

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <list>

#include "files/WorkbookExport.h"
#include "files/WorkbookPackage.h"
#include "fuzz/FuzzSupport.h"
#include "sampling/Error.h"

using namespace kv480;
using kv480::fuzz::Require;

namespace {

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(),
            "cannot write the fuzzed file");
}

// Zips the parts listed in `text` into `path`; false when the list names none.
bool ZipParts(const QByteArray& text, const QString& path) {
    std::list<QByteArray> contents;  // libzip reads the buffers when the archive is closed
    std::list<QByteArray> names;
    qsizetype at = text.startsWith("@@ ") ? 0 : text.indexOf("\n@@ ");
    if (at < 0)
        return false;
    if (at > 0)
        ++at;
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    Require(z != nullptr, "cannot create the fuzzed package");
    while (at >= 0) {
        const qsizetype nameEnd = text.indexOf('\n', at);
        const qsizetype next = text.indexOf("\n@@ ", nameEnd < 0 ? text.size() : nameEnd);
        names.push_back(text.mid(at + 3, (nameEnd < 0 ? text.size() : nameEnd) - at - 3));
        const qsizetype from = nameEnd < 0 ? text.size() : nameEnd + 1;
        contents.push_back(text.mid(from, (next < 0 ? text.size() : next) - from));
        zip_source_t* src = zip_source_buffer(z, contents.back().constData(),
                                              zip_uint64_t(contents.back().size()), 0);
        if (zip_file_add(z, names.back().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0)
            zip_source_free(src);
        at = next < 0 ? -1 : next + 1;
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return false;
    }
    return true;
}

TerminalState Samples() {
    TerminalState s(4);
    const char* stamps[] = {"14:25:01 05/03/2024", "junk", "23:59:59 31/12/1899"};
    for (quint32 i = 0; i < 3; ++i) {
        s.Store.SampleTemperatures()[i] = 20.0 + i;
        s.Store.SetSampleStamp(i, QString::fromLatin1(stamps[i]));
    }
    s.SampleCount = 3;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QTemporaryDir dir;
    Require(dir.isValid(), "no temporary folder");
    const QString path = dir.filePath(QStringLiteral("planilha.xlsx"));
    if (bytes.startsWith("PK") || !ZipParts(bytes, path))
        WriteFile(path, bytes);
    const QByteArray before = FileBytes(path);

    static const TerminalState samples = Samples();
    try {
        ExportSamplesWorkbook(path, samples);
    } catch (const Error& e) {
        Require(!e.Message().isEmpty(), "a refusal without a reason");
        Require(FileBytes(path) == before, "a refused workbook was changed");
        Require(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ==
                QStringList{QStringLiteral("planilha.xlsx")},
            "a refused export left a file behind");
        return 0;
    }
    try {
        const WorkbookPackage after(path);
        Require(after.FreeSheetName(QStringLiteral("Amostras")) != QLatin1String("Amostras"),
                "the sample sheet is missing");
    } catch (const Error&) {
        Require(false, "an accepted workbook does not read back");
    }
    return 0;
}
