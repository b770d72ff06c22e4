#include "app/MainForm.h"

namespace kv480 {

void TMainForm::MainFormConfigButtonClick() {}
void TMainForm::ConfigMenuClick() {
    ErrorGuard([&] { MainFormConfigButtonClick(); });
}
void TMainForm::AjustarSada1Click() {}
void TMainForm::SetUpDevice() {}

}  // namespace kv480
