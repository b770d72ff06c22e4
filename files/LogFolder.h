#pragma once

#include <QString>

namespace kv480 {

/// The folder of the terminal's run logs and sample journals, for the program that lives in
/// `programFolder`. Run from its build folder (the one holding CMakeCache.txt): "log" in the
/// working folder, as developers and the tests have it. Installed: "Norvale/KV-480
/// Terminal/log" in the user's data folder (XDG_DATA_HOME, else ~/.local/share), since a
/// program started from the desktop menu works in the home folder or wherever it was left.
QString LogFolderFor(const QString& programFolder);

}  // namespace kv480
