#pragma once

#include <QString>

namespace kv480::sim {

class TransmitterSession;

/// The bench around the simulated transmitter, driven by text lines (kv480-sim's standard
/// input): "temp C" puts the calibrator's temperature at the input, "temp?" tells the input
/// temperature, "meter?" reads the output loop as a multimeter would ("12.0531 mA"), "help"
/// lists the commands. Numbers are written with a point whatever the locale. Returns the
/// answer line, empty for an empty line; a refused line answers "erro: ...".
QString BenchCommand(TransmitterSession& session, const QString& line);

/// What "help" answers.
QString BenchHelp();

}  // namespace kv480::sim
