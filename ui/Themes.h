#pragma once

#include <QPalette>
#include <QString>
#include <array>
#include <optional>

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

/// Applies the theme whose style name is `style`, letter case ignored: "Windows" is the
/// platform's own look, the others are Fusion with the theme's palette and style sheet.
/// Returns false and keeps the current look for an unknown name or a theme that cannot be read.
bool ApplyStyle(const QString& style);

/// The style name of the theme in force ("Windows" until another one is applied).
QString CurrentStyle();

/// What the operator reads when a theme cannot be applied.
QString ThemeFailureMessage(const QString& style);

/// A theme as read from its style sheet: the palette and the finished style sheet.
struct ThemeLook {
    QPalette palette;
    QString styleSheet;
};

/// Reads the theme named `style` from the theme folder; nothing when it is unknown, missing
/// or incomplete.
std::optional<ThemeLook> LoadTheme(const QString& style);

/// Contrast of two colours as the eye weighs them: 1 (the same) to 21 (black and white).
double ColorContrast(const QColor& a, const QColor& b);

/// Where the themes' style sheets are read from: the built-in ":/themes" unless changed.
QString ThemeFolder();
void SetThemeFolder(const QString& folder);

}  // namespace kv480
