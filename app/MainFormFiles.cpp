#include "app/MainForm.h"

namespace kv480 {

void TMainForm::SaveData() {}
void TMainForm::LoadData() {}
void TMainForm::LoadLogMenuClick() {
    ErrorGuard([&] { LoadData(); });
}
void TMainForm::Salvarlog1Click() {
    ErrorGuard([&] { SaveData(); });
}
void TMainForm::Exportarlog1Click() {}
void TMainForm::SetUpFiles() {}

}  // namespace kv480
