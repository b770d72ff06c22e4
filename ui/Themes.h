#pragma once

#include <QString>
#include <array>

namespace kv480 {

struct ThemeRow {
    const char* listText;  ///< what the theme dialog lists
    const char* style;     ///< the style's name
};

/// `ThemeTable`: the list position is the value stored under "SK".
inline constexpr std::array<ThemeRow, 9> ThemeTable{{
    {"Windows (padrão)", "Windows"},
    {"Gray", "Slate Classico"},
    {"Blue", "Aqua Graphite"},
    {"Gold", "Golden Graphite"},
    {"Purple", "Amethyst Kamri"},
    {"Carbon", "Carbon"},
    {"Yellow", "Auric"},
    {"Blue Metro", "Metropolis UI Blue"},
    {"Windows 10 Blue", "Windows10 Blue"},
}};

/// Applies the theme of `ThemeTable` row `index` to the whole application. An index outside
/// the table applies nothing. Returns false (and keeps the current look) when the style
/// cannot be applied.
bool ApplyTheme(int index);

}  // namespace kv480
