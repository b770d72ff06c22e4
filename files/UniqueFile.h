#pragma once

#include <QString>

namespace kv480 {

/// A file name taken by creating the file where none existed.
struct ClaimedFile {
    QString name;    ///< without the folder and the extension
    int suffix = 1;  ///< 1 for the bare name, then 2, 3, …
    int fd = -1;     ///< the new empty file, open for reading and writing; -1 on failure
    int error = 0;   ///< errno of the failure
};

/// Takes `folder/base + extension`, or `base_2 + extension`, `base_3 + extension`, … from
/// `firstSuffix` on: each name is created only where no file exists, so two programs that
/// start in the same second never share a file. The caller owns `fd` and closes it. When the
/// folder cannot hold a new file, `fd` is -1 and `name` is the first name tried.
ClaimedFile ClaimUniqueFile(const QString& folder, const QString& base, const QString& extension,
                            int firstSuffix = 1);

/// `base` for suffix 1, `base_N` for suffix N.
QString SuffixedName(const QString& base, int suffix);

}  // namespace kv480
