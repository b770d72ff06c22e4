#include "app/Language.h"

#include <QCoreApplication>
#include <QTranslator>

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
    if (!translator->load(QStringLiteral(":/translations/qtbase_pt_BR.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace kv480
