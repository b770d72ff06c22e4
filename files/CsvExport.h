#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include "files/SafeFile.h"
#include "sampling/TerminalState.h"

namespace kv480 {

/// The CSV header line, Latin-1, with the unit of `outputType` ("[mA]", "[V]" or none).
QByteArray CsvHeader(quint8 outputType);

/// Writes the samples as CSV: Latin-1, a semicolon after every field, a line feed after every
/// line; sample number "0000000" from 0, temperature "0000.0", output signal "00.0" (full
/// scale minus the signal when `OutputReversed`, empty for unknown output types) and the
/// stamp as it is. Throws `Error` when the output conversion has no full scale or `out` fails.
void WriteSamplesCsv(QIODevice& out, const TerminalState& state, char decimalSeparator,
                     const ProgressReport& progress = {});

/// Exports to `path` through a temporary file (see `WriteFileSafely`).
void ExportSamplesCsv(const QString& path, const TerminalState& state, char decimalSeparator,
                      const ProgressReport& progress = {});

}  // namespace kv480
