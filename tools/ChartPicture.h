#pragma once

#include <QString>

#include "sampling/TerminalState.h"

namespace kv480::ctl {

/// Writes the trend chart of the stored temperatures as a PNG picture of `width` x `height`
/// pixels through a temporary file. Needs a widget application. Throws `Error`.
void SaveChartPicture(const QString& path, const TerminalState& state, int width, int height);

}  // namespace kv480::ctl
