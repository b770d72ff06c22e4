// kv480ctl: the terminal's work from the command line, for scripts and headless logging.

#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <memory>

#include "sampling/Error.h"
#include "sampling/NumberPicture.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"

using namespace kv480::ctl;

namespace {

QList<Command> AllCommands() {
    // The order here is both the help listing order and the lookup order in main; the first
    // command with a matching name runs.
    return DeviceCommands() + QList<Command>{LogCommand()} + FileCommands() +
           QList<Command>{RecordsCommand(), BatchCommand()};
}

// KV480_VERSION must be a string literal macro; adjacent literals join at compile time.
const char* const Version = "kv480ctl " KV480_VERSION;

QString ProgramHelp() {
    QString text = QStringLiteral(
        "Uso: kv480ctl COMANDO [OPÇÕES]\n"
        "\n"
        "O trabalho do KV-480 Terminal na linha de comando: leituras, configuração e\n"
        "amostragem pela porta serial, e os logs de amostras (.kvs) com as mesmas exportações\n"
        "do terminal.\n"
        "\n"
        "Comandos:\n");
    for (const Command& c : AllCommands())
        text += QStringLiteral("  %1%2\n")
                    .arg(QLatin1String(c.name), -10)
                    .arg(QString::fromUtf8(c.summary));
    text += QStringLiteral(
        "\n"
        "'kv480ctl COMANDO --help' mostra as opções de cada comando; 'kv480ctl --version',\n"
        "a versão.\n"
        "\n"
        "Código de saída: 0 feito; 1 o KV-480 informou uma falha ou mandou um quadro\n"
        "corrompido, a leitura não pôde ser guardada, ou um arquivo ou a saída padrão não\n"
        "pôde ser gravado; 2 uso errado (também valores que o diálogo de configuração\n"
        "recusaria, uma saída que é o próprio arquivo lido, ou um arquivo que recover\n"
        "substituiria sem --force); 3 arquivo de amostras ilegível ou inválido; 4 o KV-480\n"
        "não respondeu a tempo; 5 a porta não pôde ser aberta ou foi perdida.");
    return text;
}

// The chart picture needs widgets, and they need a screen or the off-screen platform.
bool NeedsWidgets(int argc, char* argv[]) {
    // The raw argv is read because the application object, whose type depends on this answer, does
    // not exist yet.
    if (argc >= 3 && qstrcmp(argv[1], "records") == 0 && qstrcmp(argv[2], "certificate") == 0)
        return true;
    // Of all other commands only export needs widgets, and only when `--png` appears as its own
    // argument or as `--png=` with a value.
    if (argc < 2 || qstrcmp(argv[1], "export") != 0)
        return false;
    for (int i = 2; i < argc; ++i) {
        if (qstrcmp(argv[i], "--png") == 0 || qstrncmp(argv[i], "--png=", 6) == 0)
            return true;
    }
    return false;
}

// Qt's own notes (a missing runtime folder under the off-screen platform and the like) are
// not for the operator, and would mix into what scripts read from standard error.
void QuietQtNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Debug, info and warning notes are dropped; only critical and fatal ones reach standard
    // error.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        PrintErr(message);
}

}  // namespace

int main(int argc, char* argv[]) {
    // A reader that went away (`kv480ctl info x.kvs | head -1`) makes writing fail, which is
    // reported, instead of ending the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler(QuietQtNotes);
    std::unique_ptr<QCoreApplication> app;
    if (NeedsWidgets(argc, argv)) {
        // The off-screen platform is forced only when no platform was chosen and neither an X11
        // nor a Wayland display is present.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
            qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("kv480ctl"));
    kv480::KeepCNumbersWithAPoint();

    QStringList args = QCoreApplication::arguments();
    // Drops the program path so the first element is the command name.
    args.removeFirst();
    try {
        if (args.isEmpty()) {
            throw Failure{ExitUsage, QStringLiteral("kv480ctl: falta o comando\nUse 'kv480ctl "
                                                    "--help' para ver os comandos.")};
        }
        // After takeFirst, `args` holds only the command's own options and positionals.
        const QString name = args.takeFirst();
        if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
            name == QLatin1String("help")) {
            PrintOut(ProgramHelp());
            return ExitDone;
        }
        if (name == QLatin1String("--version")) {
            PrintOut(QString::fromLatin1(Version));
            return ExitDone;
        }
        for (const Command& c : AllCommands()) {
            if (name != QLatin1String(c.name))
                continue;
            const Arguments parsed(name, args, c.options, c.maxPositionals);
            if (parsed.HelpWanted()) {
                PrintOut(QString::fromUtf8(c.help));
                return ExitDone;
            }
            // The command's return value is the process exit status.
            return c.run(parsed);
        }
        throw Failure{ExitUsage, QStringLiteral("kv480ctl: comando desconhecido: %1\nUse "
                                                "'kv480ctl --help' para ver os comandos.")
                                     .arg(name)};
    } catch (const Failure& f) {
        // A Failure with an empty message exits with its status and prints nothing.
        if (!f.message.isEmpty())
            PrintErr(f.message);
        return f.status;
    } catch (const std::exception& e) {
        PrintErr(QStringLiteral("Erro: ") + kv480::ErrorMessage(e));
        return ExitFailed;
    }
}
