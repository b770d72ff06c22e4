// The stored settings under arbitrary content: the bytes are the settings file the main window
// reads at start-up. Start-up must never fail or ask anything; the values, as the settings
// parser reads them, are applied in their order ("LW", "LC", "BC", "SK", "SP") until the first
// one that is no integer, which ends the settings quietly (no run log is named then); a curve
// colour its background would hide is drawn in the scale's colour; and reading never changes
// the file.

#include <QApplication>
#include <QFile>

#include "files/Settings.h"
#include "fuzz/FuzzSupport.h"
#include "support/Fakes.h"
#include "ui/Themes.h"
#include "ui/TrendChart.h"

using namespace kv480;
using kv480::fuzz::Require;

namespace {

const char* const Keys[] = {"LW", "LC", "BC", "SK", "SP"};

// A stored value as the settings hold it: missing, an integer, or something else.
struct Stored {
    bool present = false;
    bool integer = false;
    qint32 value = 0;
};

Stored Look(const QMap<QString, QVariant>& values, const char* key) {
    const auto it = values.find(QStringLiteral("Folders/") + QLatin1String(key));
    Stored s;
    s.present = it != values.end();
    if (!s.present)
        return s;
    bool ok = false;
    const qlonglong n = it->toString().trimmed().toLongLong(&ok);
    s.integer = ok && n >= INT32_MIN && n <= qlonglong(UINT32_MAX);
    s.value = qint32(quint32(n));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    new QApplication(qtArgc, qtArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (CurrentStyle() != QLatin1String("Windows"))
        ApplyStyle(QStringLiteral("Windows"));

    test::MainFormFixture f;
    f.WriteSettings(bytes);
    // What start-up should make of the file, value by value.
    const QMap<QString, QVariant> values = ParseSettingsText(bytes);
    Stored stored[std::size(Keys)];
    int firstBad = int(std::size(Keys));
    for (int k = 0; k < int(std::size(Keys)); ++k) {
        stored[k] = Look(values, Keys[k]);
        if (stored[k].present && !stored[k].integer && firstBad == int(std::size(Keys)))
            firstBad = k;
    }
    auto applied = [&](int k) { return k < firstBad && stored[k].present; };

    TMainForm& form = f.Create(4);
    Require(f.prompter.messages.isEmpty(), "start-up asked something");
    Require(test::FileBytes(f.SettingsPath()) == bytes, "start-up changed the settings file");
    Require(form.State().RunLogName.isEmpty() == (firstBad < int(std::size(Keys))),
            "a bad value did not end the settings, or a good file ended them");

    TrendChart& chart = form.Chart();
    Require(chart.LineWidth() == (applied(0) ? std::clamp(stored[0].value, 1, 10) : 2),
            "line width");
    const QColor background = applied(2) ? ColorFromValue(stored[2].value) : QColor(Qt::white);
    const QColor line = applied(1) ? ColorFromValue(stored[1].value) : QColor(Qt::red);
    // A stored curve its background would hide is drawn in the colour of the scale instead.
    const QColor shown = CurveVisibleOn(line, background)
                             ? line
                             : (IsDarkColor(background) ? QColor(Qt::white) : QColor(Qt::black));
    Require(chart.LineColor() == shown, "line colour");
    Require(chart.BackgroundColor() == background, "background colour");
    const qint32 theme = applied(3) ? stored[3].value : -1;
    const bool themed = theme >= 0 && theme < int(ThemeTable.size());
    Require(
        CurrentStyle() == QLatin1String(themed ? ThemeTable[std::size_t(theme)].style : "Windows"),
        "theme");
    if (firstBad < int(std::size(Keys)))
        Require(f.serial.portName == QLatin1String("COM1"), "port chosen after a bad value");
    return 0;
}
