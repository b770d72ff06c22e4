#pragma once

class QCoreApplication;

namespace kv480 {

/// Makes Qt's own texts (file and colour dialogs, the input prompt, the menus of edit
/// fields) Brazilian Portuguese, whatever the system's language. Call once, after the
/// application object exists. False when the translation could not be loaded.
bool InstallPortugueseTexts(QCoreApplication& app);

}  // namespace kv480
