/*
 * Links the terminal to batch calibration: it gathers what the set-up form offers, runs that form
 * modally, and then opens the batch window without blocking, handing it a closure that stores a
 * finished batch. Every records access opens its own RecordsStore at the address
 * ChosenStoreAddress reads from the settings, so no store is kept open between the set-up and the
 * storing.
 */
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
    // A closed main port leaves mainWindowPort empty, so nothing is marked as taken.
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

records::StoredBatch StoreBatchInRecords(Settings& settings, const Clock& clock,
                                         const records::BatchEntry& batch,
                                         const QHash<QString, QString>& serialsByTag) {
    records::RecordsStore store(records::ChosenStoreAddress(settings), clock);
    QStringList known;
    for (const records::Instrument& instrument : store.Instruments())
        known << instrument.tag;
    // known grows as tags are registered, so two units sharing a tag register it once, with the
    // serial serialsByTag holds for that tag.
    for (const records::BatchUnitEntry& unit : batch.units) {
        if (known.contains(unit.tag))
            continue;
        records::Instrument instrument;
        instrument.tag = unit.tag;
        instrument.serial = serialsByTag.value(unit.tag);
        store.SaveInstrument(instrument, batch.technician);
        known << unit.tag;
    }
    // The batch is stored only after every tag it names exists as an instrument.
    return store.StoreBatch(batch);
}

void ShowBatchCalibration(Operator& operatorSide, Settings& settings, const Clock& clock,
                          const QList<PortInfo>& systemPorts, const SerialLink& mainPort,
                          QWidget* parent) {
    TBatchSetupForm setup(operatorSide, clock, BatchSources(settings, clock, systemPorts, mainPort),
                          parent);
    // Cancelling the set-up, or a set-up that yields no batch, ends here without opening a window.
    if (setup.exec() != QDialog::Accepted)
        return;
    std::optional<BatchSetup> batch = setup.TakeSetup();
    if (!batch)
        return;
    // Beside the main window, which goes on with its own transmitter.
    BatchRecordsAccess records = [&settings, &clock](const records::BatchEntry& entry,
                                                     const QHash<QString, QString>& serials) {
        return StoreBatchInRecords(settings, clock, entry, serials);
    };
    auto* window = new TBatchForm(std::move(*batch), operatorSide, clock, records, parent);
    // Nothing else holds the window pointer, so the window deletes itself once it finishes.
    QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
    window->show();
}

}  // namespace kv480
