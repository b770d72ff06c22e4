#pragma once

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "support/Fakes.h"

namespace kv480::test {

/// Runs `open` (a command that shows a dialog modally) and, once the dialog is up, hands it
/// to `inspect`, then closes it unless `inspect` already did. Returns whether a modal dialog
/// of type `Dialog` was seen.
template <class Dialog>
bool WhileModal(const std::function<void()>& open, const std::function<void(Dialog&)>& inspect) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<Dialog*>(modal)) {
            seen = true;
            inspect(*dialog);
        }
        // Whatever happened, never leave a modal loop running.
        if (QApplication::activeModalWidget() == modal && modal)
            modal->close();
    });
    open();
    return seen;
}

/// A value as it stands in the fixture's settings file right now; invalid when missing.
inline QVariant StoredSetting(const MainFormFixture& f, const char* name) {
    QSettings s(f.SettingsPath(), QSettings::IniFormat);
    return s.value(QStringLiteral("Folders/") + QLatin1String(name));
}

}  // namespace kv480::test
