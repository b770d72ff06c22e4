/*
 * Finds a free file name by trying base, base_2, base_3 and so on. Each candidate is created with
 * O_EXCL, so checking the name and creating the file are one atomic step. SuffixedName builds each
 * candidate name.
 */
#include "files/UniqueFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

namespace kv480 {

QString SuffixedName(const QString& base, int suffix) {
    return suffix <= 1 ? base : base + QStringLiteral("_%1").arg(suffix);
}

ClaimedFile ClaimUniqueFile(const QString& folder, const QString& base, const QString& extension,
                            int firstSuffix) {
    ClaimedFile claimed;
    // A firstSuffix below 1 starts at the bare name. claimed.name keeps the first name tried, so
    // it is what a failure reports.
    claimed.suffix = std::max(firstSuffix, 1);
    claimed.name = SuffixedName(base, claimed.suffix);
    // Enough for any number of programs started in one second; a folder that refuses every
    // name fails on the first one anyway.
    constexpr int Attempts = 100000;
    for (int k = claimed.suffix; k < claimed.suffix + Attempts; ++k) {
        const QString name = SuffixedName(base, k);
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name + extension);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            claimed.name = name;
            claimed.suffix = k;
            claimed.fd = fd;
            claimed.error = 0;
            return claimed;
        }
        claimed.error = errno;
        // Only EEXIST moves on to the next suffix. Any other errno stops at once with fd -1.
        // Running out of attempts also returns fd -1, with error EEXIST.
        if (claimed.error != EEXIST)
            return claimed;
    }
    return claimed;
}

}  // namespace kv480
