#pragma once

#include <QString>
#include <memory>

namespace kv480 {

/// An existing .xlsx workbook that receives one more sheet. Its parts are copied unchanged
/// (compressed bytes as they are) except the four that register the sheet: the workbook,
/// its relationships, the content types and the styles, where two number formats and two
/// cell styles are appended so that every existing index keeps its meaning.
class WorkbookPackage {
public:
    /// Opens and checks `path`; throws `Error` when it is not a workbook.
    explicit WorkbookPackage(const QString& path);
    ~WorkbookPackage();
    WorkbookPackage(const WorkbookPackage&) = delete;
    WorkbookPackage& operator=(const WorkbookPackage&) = delete;

    /// Cell style indexes that the new sheet's date and time cells must carry.
    int DateStyle() const;
    int TimeStyle() const;
    /// `base`, or `base` followed by " 2", " 3"... when a sheet already has that name.
    QString FreeSheetName(const QString& base) const;

    /// Writes to `outPath` this workbook with one more sheet named `name`: the part `entry`
    /// of the workbook at `sheetSource`, whose cells use `DateStyle` and `TimeStyle`.
    /// Throws `Error`.
    void WriteWithSheet(const QString& outPath, const QString& sheetSource, const QString& entry,
                        const QString& name);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace kv480
