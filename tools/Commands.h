#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "tools/CommandLine.h"

namespace kv480::ctl {

/// A command of the program: its name, one line for the program's help, its own help, the
/// options and how many positional arguments it takes, and what runs it (returns the exit
/// status or throws `Failure`).
struct Command {
    const char* name;
    const char* summary;
    const char* help;
    std::vector<OptionSpec> options;
    int maxPositionals;
    int (*run)(const Arguments& args);
};

/// The commands of each kind, in the order the program's help lists them.
QList<Command> DeviceCommands();
Command LogCommand();
QList<Command> FileCommands();
Command RecordsCommand();
Command BatchCommand();

/// The sensor as the status bar names it, or its code.
QString SensorText(int sensorType);
/// The output as the configuration dialog names it, or its code.
QString OutputTypeText(int outputType);
/// The separator "--decimal , | ." asks for; the system's when the option is not given.
QChar DecimalOption(const Arguments& a);
/// The number of samples as the terminal writes it ("0000012").
QString SampleCountText(quint32 n);

}  // namespace kv480::ctl
