#include "batchui/BatchCalibration.h"

#include "batchui/BatchForm.h"
#include "records/RecordsSettings.h"
#include "records/RecordsStore.h"
#include "ui/Operator.h"

namespace kv480 {

BatchSetupSources BatchSources(Settings& settings, const Clock& clock,
                               const QList<PortInfo>& systemPorts, const SerialLink& mainPort) {
    BatchSetupSources sources;
    sources.systemPorts = systemPorts;
    if (mainPort.IsOpen())
        sources.mainWindowPort = mainPort.PortName();
    // A batch can be set up without records: the tags are then typed.
    try {
        records::RecordsStore store(records::ChosenStoreAddress(settings), clock);
        sources.registered = store.Instruments();
    } catch (const Error& e) {
        sources.recordsProblem =
            QStringLiteral("Os registros não abriram: %1 Digite as tags.").arg(e.Message());
    }
    return sources;
}

void ShowBatchCalibration(Operator& operatorSide, Settings& settings, const Clock& clock,
                          const QList<PortInfo>& systemPorts, const SerialLink& mainPort,
                          QWidget* parent) {
    TBatchSetupForm setup(operatorSide, clock, BatchSources(settings, clock, systemPorts, mainPort),
                          parent);
    if (setup.exec() != QDialog::Accepted)
        return;
    std::optional<BatchSetup> batch = setup.TakeSetup();
    if (!batch)
        return;
    // Beside the main window, which goes on with its own transmitter.
    auto* window = new TBatchForm(std::move(*batch), operatorSide, parent);
    QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
    window->show();
}

}  // namespace kv480
