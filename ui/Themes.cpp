#include "ui/Themes.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QMetaEnum>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <cmath>

// Resources in a static library are registered only when something asks for them.
static void InitThemeResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(themes);
        return true;
    }();
    (void)done;
}

namespace kv480 {

namespace {

const QString PlatformStyleName = QStringLiteral("Windows");

QString& FolderSetting() {
    static QString folder = QStringLiteral(":/themes");
    return folder;
}

QString& Current() {
    static QString current = PlatformStyleName;
    return current;
}

/// The look the application had before any theme, taken the first time a theme is applied.
struct PlatformLook {
    QString styleName;
    QPalette palette;
};

const PlatformLook& Platform() {
    static const PlatformLook look{QApplication::style()->name(), QApplication::palette()};
    return look;
}

std::optional<QString> ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll());
}

/// File name of a theme's style sheet: "Metropolis UI Blue" is "metropolis-ui-blue.qss".
QString SheetName(const QString& style) {
    return style.toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".qss");
}

QColor Blend(const QColor& a, const QColor& b, double weightOfA) {
    const double w = weightOfA;
    return QColor::fromRgbF(float(a.redF() * w + b.redF() * (1 - w)),
                            float(a.greenF() * w + b.greenF() * (1 - w)),
                            float(a.blueF() * w + b.blueF() * (1 - w)));
}

double RelativeLuminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// What the edge of a control needs to be found (Fusion's frame is 1.6 on a light window,
// 1.1 on Carbon).
constexpr double LeastOutlineContrast = 3.0;

/// Fusion draws the frame of a check box or radio button a shade darker than the window: on
/// a dark theme it all but vanishes, on a light one it is faint. The themes draw it in a blend
/// of text and window instead.
class VisibleIndicatorStyle : public QProxyStyle {
public:
    VisibleIndicatorStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) && option) {
            const QColor window = option->palette.color(QPalette::Window);
            // Fusion's own frame: the window's colour darkened by 140 %.
            if (ColorContrast(window.darker(140), window) < LeastOutlineContrast) {
                const QColor frame = Blend(option->palette.color(QPalette::Text), window, 0.75);
                // Fusion darkens the window colour for the frame: hand it one that darkens
                // into the frame wanted. The option keeps its own kind.
                const auto draw = [&](auto copy) {
                    copy.palette.setColor(QPalette::Window, frame.lighter(140));
                    QProxyStyle::drawPrimitive(element, &copy, painter, widget);
                };
                if (auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
                    return draw(QStyleOptionButton(*button));
                if (auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
                    return draw(QStyleOptionViewItem(*item));
                return draw(QStyleOption(*option));
            }
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

std::optional<QPalette> BuildPalette(const QHash<QString, QString>& values) {
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    QHash<QString, QColor> colours;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QColor c = QColor::fromString(it.value());
        if (c.isValid())
            colours.insert(it.key(), c);
    }
    static const char* const required[] = {
        "Window",        "WindowText", "Base",      "AlternateBase",   "Text",
        "Button",        "ButtonText", "Highlight", "HighlightedText", "ToolTipBase",
        "ToolTipText",   "BrightText", "Link",      "DisabledText",    "DisabledBase",
        "DisabledButton"};
    for (const char* name : required) {
        if (!colours.contains(QLatin1String(name)))
            return std::nullopt;
    }
    QPalette p;
    for (int i = 0; i < roles.keyCount(); ++i) {
        const auto found = colours.constFind(QLatin1String(roles.key(i)));
        if (found != colours.cend())
            p.setColor(QPalette::ColorRole(roles.value(i)), *found);
    }
    // Bevels follow the button face unless the theme says otherwise.
    const QColor button = colours.value(QStringLiteral("Button"));
    const std::pair<QPalette::ColorRole, QColor> derived[] = {
        {QPalette::Light, button.lighter(150)},
        {QPalette::Midlight, button.lighter(115)},
        {QPalette::Mid, button.darker(130)},
        {QPalette::Dark, button.darker(170)},
        {QPalette::Shadow, button.darker(300)},
        {QPalette::PlaceholderText,
         Blend(colours.value(QStringLiteral("Text")), colours.value(QStringLiteral("Base")), 0.55)},
    };
    for (const auto& [role, colour] : derived) {
        if (!colours.contains(QLatin1String(roles.valueToKey(role))))
            p.setColor(role, colour);
    }
    const QColor disabledText = colours.value(QStringLiteral("DisabledText"));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, colours.value(QStringLiteral("DisabledBase")));
    p.setColor(QPalette::Disabled, QPalette::Button,
               colours.value(QStringLiteral("DisabledButton")));
    p.setColor(QPalette::Disabled, QPalette::Highlight,
               Blend(colours.value(QStringLiteral("Highlight")),
                     colours.value(QStringLiteral("Window")), 0.4));
    return p;
}

}  // namespace

double ColorContrast(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString ThemeFolder() {
    return FolderSetting();
}

void SetThemeFolder(const QString& folder) {
    FolderSetting() = folder;
}

QString CurrentStyle() {
    return Current();
}

QString ThemeFailureMessage(const QString& style) {
    return QStringLiteral("Não foi possível aplicar o tema \"%1\".").arg(style);
}

std::optional<ThemeLook> LoadTheme(const QString& style) {
    InitThemeResources();
    const auto base = ReadText(ThemeFolder() + QStringLiteral("/base.qss"));
    const auto own = ReadText(ThemeFolder() + QLatin1Char('/') + SheetName(style));
    if (!base || !own)
        return std::nullopt;

    // A theme's sheet names its colours and measures in "@Name: value;" lines; the shared
    // base sheet and the theme's own rules use them as "@Name".
    static const QRegularExpression definition(
        QStringLiteral(R"(^[ \t]*@(\w+)[ \t]*:[ \t]*([^;\n]+);[ \t]*$)"),
        QRegularExpression::MultilineOption);
    QHash<QString, QString> values;
    for (const auto& m : definition.globalMatch(*own))
        values.insert(m.captured(1), m.captured(2).trimmed());
    QString rules = *own;
    rules.remove(definition);

    static const QRegularExpression use(QStringLiteral(R"(@(\w+))"));
    QString sheet;
    const QString source = *base + QLatin1Char('\n') + rules;
    qsizetype from = 0;
    for (const auto& m : use.globalMatch(source)) {
        const auto value = values.constFind(m.captured(1));
        if (value == values.cend())
            return std::nullopt;  // a sheet that names an undefined value is broken
        sheet += QStringView(source).mid(from, m.capturedStart() - from);
        sheet += *value;
        from = m.capturedEnd();
    }
    sheet += QStringView(source).mid(from);

    auto palette = BuildPalette(values);
    if (!palette)
        return std::nullopt;
    return ThemeLook{*palette, sheet};
}

bool ApplyStyle(const QString& style) {
    const PlatformLook& platform = Platform();
    const ThemeRow* row = nullptr;
    for (const ThemeRow& r : ThemeTable) {
        if (style.compare(QLatin1String(r.style), Qt::CaseInsensitive) == 0)
            row = &r;
    }
    if (!row)
        return false;
    const QString name = QString::fromUtf8(row->style);
    if (name == PlatformStyleName) {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(platform.styleName);
        QApplication::setPalette(platform.palette);
        Current() = name;
        return true;
    }
    const auto look = LoadTheme(name);
    if (!look)
        return false;
    QApplication::setStyle(new VisibleIndicatorStyle);
    QApplication::setPalette(look->palette);
    qApp->setStyleSheet(look->styleSheet);
    Current() = name;
    return true;
}

bool ApplyTheme(int index) {
    if (index < 0 || index >= int(ThemeTable.size()))
        return true;
    return ApplyStyle(QString::fromUtf8(ThemeTable[std::size_t(index)].style));
}

}  // namespace kv480
