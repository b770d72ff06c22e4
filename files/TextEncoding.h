#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace kv480 {

/// Appends `text` in Windows-1252: Latin-1 characters as themselves, the 1252 extras
/// (€, “, ”, –, …) at their code points, anything else as '?'.
void AppendWindows1252(QByteArray& out, QStringView text);

}  // namespace kv480
