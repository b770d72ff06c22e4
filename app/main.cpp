#include <QApplication>
#include <QMessageBox>

#include "app/Language.h"
#include "app/MainForm.h"
#include "app/Prompter.h"
#include "files/Settings.h"
#include "files/WorkbookExport.h"
#include "link/PortLink.h"
#include "link/QtSerialLink.h"
#include "sampling/Clock.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kv480::KeepCNumbersWithAPoint();
    QApplication::setApplicationName(QStringLiteral("KV-480 Terminal"));
    QApplication::setOrganizationName(QStringLiteral("Norvale"));
    kv480::InstallPortugueseTexts(app);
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
        kv480::TMainForm window(services);
        window.show();
        return QApplication::exec() == 0 ? 0 : 0;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("KV-480 Terminal"),
                              QString::fromUtf8(e.what()));
        return 0;
    }
}
