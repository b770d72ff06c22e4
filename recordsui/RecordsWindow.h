#pragma once

#include <QWidget>

#include "files/Settings.h"
#include "sampling/Clock.h"
#include "ui/Prompter.h"

namespace kv480 {

/// The records window as the terminal opens it, on the records `ChosenStoreAddress` names.
/// Its "Configurações dos registros..." opens the "Registros" dialog and the window comes back
/// on the records chosen there. Records that cannot be opened are told in a message box,
/// which offers the dialog.
void ShowRecordsWindow(Settings& settings, Prompter& prompter, const Clock& clock, QWidget* parent);

/// The "Registros" dialog on its own.
void ShowRecordsSettings(Settings& settings, Prompter& prompter, QWidget* parent);

}  // namespace kv480
