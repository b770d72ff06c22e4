#include "app/MainForm.h"

namespace kv480 {

void TMainForm::MainFormSerialPortAfterReceive(const QByteArray& bytes) {}
void TMainForm::ProcessSamples() {}
void TMainForm::MainFormDataRadioGroupClick() {}
void TMainForm::SetUpReception() {}
void TMainForm::AddCurvePoint(quint32 i) {}
void TMainForm::ClearCurve() {}

}  // namespace kv480
