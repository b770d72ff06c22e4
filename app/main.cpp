#include <QApplication>
#include <QCommandLineParser>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "app/Language.h"
#include "app/MainForm.h"
#include "batchui/BatchCalibration.h"
#include "files/LogFolder.h"
#include "files/Settings.h"
#include "files/WorkbookExport.h"
#include "link/PortLink.h"
#include "link/QtSerialLink.h"
#include "records/KeptCalibration.h"
#include "records/RecordsSettings.h"
#include "recordsui/RecordsAssistant.h"
#include "recordsui/RecordsWindow.h"
#include "sampling/Clock.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"
#include "ui/Prompter.h"

namespace {

// Names, texts and options; --help and --version answer here and end the program. True when
// the window is to close as soon as it is shown.
bool ReadCommandLine(QCoreApplication& app) {
    QCoreApplication::setApplicationName(QStringLiteral("KV-480 Terminal"));
    QCoreApplication::setOrganizationName(QStringLiteral("Norvale"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV480_VERSION));
    kv480::InstallPortugueseTexts(app);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Terminal do transmissor de temperatura KV-480."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption quitAfterStart(
        QStringLiteral("quit-after-start"),
        QStringLiteral("Abre a janela e encerra logo depois (verificação da instalação)."));
    parser.addOption(quitAfterStart);
    parser.process(app);
    return parser.isSet(quitAfterStart);
}

// Help and version need no screen, so they work over SSH on a machine without one.
bool AsksForTextOnly(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "-v", "--version"}) {
            if (qstrcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (AsksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        ReadCommandLine(app);
        return 0;
    }
    QApplication app(argc, argv);
    kv480::KeepCNumbersWithAPoint();
    const bool quitAfterStart = ReadCommandLine(app);
    // The menu entry's name, so that the desktop puts the window under its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.norvale.kv480terminal"));
    try {
        kv480::RemoveWorkbookLeftovers();
        kv480::QtPrompter prompter;
        kv480::SystemClock clock;
        kv480::Settings settings;
        kv480::QtSerialLink realPort;
        kv480::sim::SimulatedLink simulatedPort;
        kv480::PortLink serial(realPort, simulatedPort);
        kv480::MainFormServices services{prompter, clock, settings, serial};
        services.showSplash = true;
        services.simulatedPort = &simulatedPort;
        services.logFolder = kv480::LogFolderFor(QCoreApplication::applicationDirPath());
        // The calibration assistant picks from and certifies into the same records.
        services.assistantRecords = [&]() -> std::unique_ptr<kv480::AssistantRecords> {
            return std::make_unique<kv480::RecordsAssistant>(
                kv480::records::ChosenStoreAddress(settings), clock, prompter,
                kv480::SystemDecimalSeparator(), kv480::records::DefaultKeptFolder());
        };
        kv480::TMainForm window(services);
        // The records open when asked for, where KV480_RECORDS or the "Registros" settings say.
        QAction* recordsMenu =
            window.LoggerMenu->addAction(QStringLiteral("Registros de calibração..."));
        recordsMenu->setObjectName(QStringLiteral("RecordsMenu"));
        QObject::connect(recordsMenu, &QAction::triggered, &window,
                         [&] { kv480::ShowRecordsWindow(settings, prompter, clock, &window); });
        QAction* recordsSettingsMenu =
            window.LoggerMenu->addAction(QStringLiteral("Configurações dos registros..."));
        recordsSettingsMenu->setObjectName(QStringLiteral("RecordsSettingsMenu"));
        QObject::connect(recordsSettingsMenu, &QAction::triggered, &window,
                         [&] { kv480::ShowRecordsSettings(settings, prompter, &window); });
        // A batch has sessions of its own: it opens whether the window is connected or not,
        // and leaves the window's port alone.
        QAction* batchMenu = window.LoggerMenu->addAction(QStringLiteral("Calibração em lote..."));
        batchMenu->setObjectName(QStringLiteral("BatchCalibrationMenu"));
        QObject::connect(batchMenu, &QAction::triggered, &window, [&] {
            kv480::ShowBatchCalibration(window, settings, clock, window.SystemPorts(),
                                        window.Session().Link(), &window);
        });
        window.show();
        if (quitAfterStart)
            QTimer::singleShot(0, &window, &QWidget::close);
        return QApplication::exec() == 0 ? 0 : 0;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("KV-480 Terminal"),
                              QString::fromUtf8(e.what()));
        return 0;
    }
}
