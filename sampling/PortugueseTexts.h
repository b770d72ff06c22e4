#pragma once

#include <QTranslator>

namespace kv480 {

/// Portuguese for the few texts of Qt that its own translation leaves in English: the kind of
/// a folder in the file dialogs, and the help and complaints of the command-line parser.
/// Installed after Qt's translation, it is asked first; what it does not know goes on there.
class PortugueseTexts : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

/// Installs `PortugueseTexts` on the running application; false when it could not.
bool InstallOwnPortugueseTexts();

}  // namespace kv480
