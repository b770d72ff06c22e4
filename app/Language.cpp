#include "app/Language.h"

#include <QCoreApplication>
#include <QTranslator>

#include "sampling/PortugueseTexts.h"

// Resources in a static library are registered only when something asks for them.
static void InitTranslationResources() {
    Q_INIT_RESOURCE(translations);
}

namespace kv480 {

bool InstallPortugueseTexts(QCoreApplication& app) {
    // The translation is built into the program (see CMakeLists.txt), so a machine without
    // Qt's translation package still gets it.
    InitTranslationResources();
    auto* translator = new QTranslator(&app);
    bool installed = translator->load(QStringLiteral(":/translations/qtbase_pt_BR.qm")) &&
                     QCoreApplication::installTranslator(translator);
    if (!installed)
        delete translator;
    // Ours after Qt's, so it is asked first for the few texts Qt's leaves in English.
    return InstallOwnPortugueseTexts() && installed;
}

}  // namespace kv480
