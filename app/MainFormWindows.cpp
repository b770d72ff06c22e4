#include "app/MainForm.h"

namespace kv480 {

void TMainForm::MainFormSamplesButtonClick() {
    ErrorGuard([&] { AmostrasMenuClick(); });
}
void TMainForm::AmostrasMenuClick() {}
void TMainForm::ChartConfigMenuClick() {}
void TMainForm::Aparncia1Click() {}
void TMainForm::AboutMenuClick() {}
void TMainForm::SetUpWindows() {}

}  // namespace kv480
