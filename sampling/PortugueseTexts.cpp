/*
 * Supplies a small built-in Portuguese table to Qt's translator lookup. translate scans Texts for
 * an entry whose context and source both match exactly and returns its UTF-8 Portuguese text. An
 * empty result lets Qt go on to the other installed translators. InstallOwnPortugueseTexts creates
 * the translator as a child of the running application and installs it there.
 */
#include "sampling/PortugueseTexts.h"

#include <QCoreApplication>
#include <cstring>

namespace kv480 {

namespace {

struct Text {
    const char* context;
    const char* source;
    const char* portuguese;
};

// Both context and source must equal Qt's text character for character, with placeholders such as
// %1 in the same places, or the entry never matches.
constexpr Text Texts[] = {
    // The "Tipo" column of the file dialogs.
    {"QAbstractFileIconProvider", "Folder", "Pasta"},
    {"QAbstractFileIconProvider", "Shortcut", "Atalho"},
    {"QAbstractFileIconProvider", "Alias", "Atalho"},
    {"QAbstractFileIconProvider", "Drive", "Unidade"},
    {"QAbstractFileIconProvider", "File", "Arquivo"},
    {"QAbstractFileIconProvider", "%1 File", "Arquivo %1"},
    // --help of the programs that use the parser, and what it says of a wrong command line.
    {"QCommandLineParser", "Usage: %1", "Uso: %1"},
    {"QCommandLineParser", "[options]", "[opções]"},
    {"QCommandLineParser", "Options:", "Opções:"},
    {"QCommandLineParser", "Arguments:", "Argumentos:"},
    {"QCommandLineParser", "Displays help on commandline options.",
     "Mostra esta ajuda sobre as opções da linha de comando."},
    {"QCommandLineParser", "Displays help including Qt specific options.",
     "Mostra esta ajuda e também as opções próprias do Qt."},
    {"QCommandLineParser", "Displays version information.", "Mostra a versão do programa."},
    {"QCommandLineParser", "Unknown option '%1'.", "Opção desconhecida: '%1'."},
    {"QCommandLineParser", "Unknown options: %1.", "Opções desconhecidas: %1."},
    {"QCommandLineParser", "Missing value after '%1'.", "Falta o valor depois de '%1'."},
    {"QCommandLineParser", "Unexpected value after '%1'.", "Valor inesperado depois de '%1'."},
};

}  // namespace

QString PortugueseTexts::translate(const char* context, const char* sourceText, const char*,
                                   int) const {
    // A null context or source cannot match any entry, so it returns an empty string instead of
    // passing null to strcmp.
    if (!context || !sourceText)
        return {};
    // A linear scan over the table; the disambiguation and count arguments are ignored, so every
    // plural form gets the same text.
    for (const Text& t : Texts) {
        if (std::strcmp(t.context, context) == 0 && std::strcmp(t.source, sourceText) == 0)
            return QString::fromUtf8(t.portuguese);
    }
    return {};
}

bool InstallOwnPortugueseTexts() {
    auto* app = QCoreApplication::instance();
    // Without an application object there is nothing to parent or install the translator on, so it
    // reports false.
    if (!app)
        return false;
    // The application becomes the translator's parent and so owns it; the result of
    // installTranslator is passed on unchanged.
    return QCoreApplication::installTranslator(new PortugueseTexts(app));
}

}  // namespace kv480
