/*
 * Opens the transmitter's device dialogs: the configuration dialog, the output adjustment dialog
 * and the calibration assistant. The first two ask for the configuration, then run a local event
 * loop for `DeviceDialogWaitMs` so the answering frames arrive before their modal dialog opens.
 * `deviceDialogOpening_` is set for that wait, so a repeated command returns early. The output
 * adjustment form is made once by `SetUpDevice`; the assistant is made on first use and kept.
 */
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include "app/MainForm.h"
#include "device/CalibrationForm.h"
#include "device/ConfigForm.h"
#include "device/OutputAdjustForm.h"
#include "link/Protocol.h"
#include "sim/SimulatedLink.h"

namespace kv480 {

void TMainForm::SetUpDevice() {
    OutputAdjustForm = new TOutputAdjustForm(session_, *this, this);
}

void TMainForm::WaitProcessingFrames(int ms) {
    deviceDialogOpening_ = true;
    // The guard clears the flag even when the loop throws, or every later device command would
    // return early.
    const auto done = qScopeGuard([&] { deviceDialogOpening_ = false; });
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    // Clicks and keys stay queued until the loop quits, while frames and timers still run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void TMainForm::MainFormConfigButtonClick() {
    ErrorGuard([&] { Config(); });
}

void TMainForm::ConfigMenuClick() {
    ErrorGuard([&] { MainFormConfigButtonClick(); });
}

void TMainForm::Config() {
    // A second command during the wait would open a second dialog over the first.
    if (deviceDialogOpening_)
        return;
    MainFormGetConfigTimer->start();
    WaitProcessingFrames(DeviceDialogWaitMs);
    // Timed sampling sends no requests while the modal dialog is open.
    MainFormSampleTimer->stop();
    TConfigForm dialog(session_, *this, this);
    ConfigForm = &dialog;
    // The scope guard clears the pointer on any exit, so it never points at the destroyed dialog.
    const auto forget = qScopeGuard([] { ConfigForm = nullptr; });
    dialog.exec();
}

void TMainForm::AjustarSada1Click() {
    // Only a box here, no console line: the dialog's own handlers report through the
    // usual guard.
    try {
        // This returns during another command's wait, and also when the form is already open.
        if (deviceDialogOpening_ || !OutputAdjustForm || OutputAdjustForm->isVisible())
            return;
        session_.Send(QByteArray(1, char(ReadConfigCommand)));
        WaitProcessingFrames(DeviceDialogWaitMs);
        OutputAdjustForm->exec();
    } catch (const std::exception& e) {
        try {
            Prompts().Message(QStringLiteral("Erro: ") + ErrorMessage(e), AppTitle,
                              Prompter::OkButton, Prompter::NoIcon);
        } catch (...) {
        }
    }
}

sim::SimulatedLink* TMainForm::OpenSimulatedPort() const {
    sim::SimulatedLink* simulated = services_.simulatedPort;
    return simulated && simulated->IsOpen() ? simulated : nullptr;
}

void TMainForm::CalibrationAssistantMenuClick() {
    ErrorGuard([&] { CalibrationAssistant(); });
}

void TMainForm::CalibrationAssistant() {
    // The form is made once, so its state outlives each closing and stays until the window goes.
    if (!CalibrationForm) {
        CalibrationForm =
            new TCalibrationForm(Session(), *this, Store(), services_.simulatedPort, this);
        if (services_.assistantRecords)
            CalibrationForm->SetRecords(services_.assistantRecords());
    }
    CalibrationForm->show();
    CalibrationForm->raise();
    CalibrationForm->activateWindow();
}

}  // namespace kv480
