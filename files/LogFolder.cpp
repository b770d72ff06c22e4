/*
 * Picks where run logs and sample journals go: a relative "log" folder when the program runs from
 * its build folder, otherwise a fixed folder under the user's writable data location.
 */
#include "files/LogFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kv480 {

QString LogFolderFor(const QString& programFolder) {
    if (QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral("CMakeCache.txt"))))
        return QStringLiteral("log");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Norvale/KV-480 Terminal/log");
}

}  // namespace kv480
