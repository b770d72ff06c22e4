#pragma once

#include <QString>

#include "files/SafeFile.h"
#include "sampling/TerminalState.h"

namespace kv480 {

/// Exports the samples as an .xlsx workbook at `path`: one sheet with the header row
/// "Amostra Nº", "Data", "Hora", "Temperatura [ºC]" and, for each sample, its number from 1,
/// its date and time as date and time cells (texts when the stamp holds none) and its
/// temperature. When `path` already holds a workbook the sheet is added after its sheets and
/// everything else in it is kept as it was. The file changes only when everything succeeded.
/// Throws `Error`, also when `path` exists but is not a workbook.
void ExportSamplesWorkbook(const QString& path, const TerminalState& state,
                           const ProgressReport& progress = {});

/// Removes the scratch folders that exports which did not end (killed, crashed) left in the
/// system's temporary folder; a running export's folder is kept. Every export does it first.
void RemoveWorkbookLeftovers();

}  // namespace kv480
