#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include "batchui/BatchSetupForm.h"
#include "files/Settings.h"
#include "link/PortList.h"
#include "link/SerialLink.h"
#include "records/BatchRecords.h"
#include "sampling/Clock.h"

namespace kv480 {

class Operator;

/// What the batch set-up offers: the system's ports, the port the main window holds open on
/// `mainPort` (not to be taken from it), and the instruments of the records `ChosenStoreAddress`
/// names, or why they did not open (the tags are then typed).
BatchSetupSources BatchSources(Settings& settings, const Clock& clock,
                               const QList<PortInfo>& systemPorts, const SerialLink& mainPort);

/// Stores a finished batch in the records `ChosenStoreAddress` names, opened for the store;
/// a unit's tag the records do not know yet is registered first with its serial number from
/// `serialsByTag`, in the technician's name.
records::StoredBatch StoreBatchInRecords(Settings& settings, const Clock& clock,
                                         const records::BatchEntry& batch,
                                         const QHash<QString, QString>& serialsByTag);

/// "Calibração em lote..." as the terminal opens it: the batch set-up on `BatchSources`,
/// then the batch.
void ShowBatchCalibration(Operator& operatorSide, Settings& settings, const Clock& clock,
                          const QList<PortInfo>& systemPorts, const SerialLink& mainPort,
                          QWidget* parent);

}  // namespace kv480
