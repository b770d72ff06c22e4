#pragma once

#include <QtGlobal>

namespace kv480 {

/// Console colours as callers pass them: blue-green-red from the high byte down.
using TColor = quint32;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;

}  // namespace kv480
