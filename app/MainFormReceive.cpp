#include "app/MainForm.h"

namespace kv480 {

void TMainForm::MainFormSerialPortAfterReceive(const QByteArray& bytes) {}
void TMainForm::ProcessSamples() {}
void TMainForm::MainFormDataRadioGroupClick() {}

}  // namespace kv480
