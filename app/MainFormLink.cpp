#include "app/MainForm.h"

namespace kv480 {

void TMainForm::MainFormConnectButtonClick() {}
void TMainForm::MainFormTemperatureButtonClick() {
    ErrorGuard([&] { GetTemperature(); });
}
void TMainForm::TemperatureMenuClick() {
    ErrorGuard([&] { GetTemperature(); });
}
void TMainForm::GetTemperature() {}
void TMainForm::MainFormTimeoutTimerTimer() {}
void TMainForm::MainFormGetConfigTimerTimer() {}
void TMainForm::MainFormDisconnectTimerTimer() {}
void TMainForm::MainFormLogButtonClick() {}
void TMainForm::MainFormSampleTimerTimer() {}
void TMainForm::NewLogMenuClick() {}
void TMainForm::Selecionarportaserial1Click() {}
void TMainForm::SetUpLink() {}
void TMainForm::StopSampling() {}

}  // namespace kv480
