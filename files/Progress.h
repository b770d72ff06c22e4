#pragma once

#include <QtGlobal>
#include <functional>

namespace kv480 {

/// Told how far a long operation has come (`done` of `total` steps; `total` 0 when unknown),
/// so the window can stay painted. May throw to abandon the operation.
using ProgressReport = std::function<void(quint64 done, quint64 total)>;

}  // namespace kv480
