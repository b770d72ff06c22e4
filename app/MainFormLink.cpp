/*
 * Wires the main window to the transmitter session for connecting, temperature reads, timed checks
 * and sampling, and keeps the chosen serial port in the settings store. Session signals connected
 * in SetUpLink drive the display, while button, menu and timer handlers call into session_, mostly
 * inside ErrorGuard. The port choice is stored under the "SP" index key and a name key, and on
 * restore the name wins only where it agrees with the index. An open failure and the connection
 * timeout share two flags, so the timeout's message box waits until the failure's box has been
 * closed.
 */
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include "app/MainForm.h"
#include "link/PortLink.h"
#include "link/Protocol.h"
#include "link/SerialLink.h"
#include "sampling/TimedSampling.h"
#include "ui/CommForm.h"
#include "ui/RadioGroup.h"

namespace kv480 {

namespace {

// Settings key for the serial port's index; whether it exists also tells
// MainFormConnectButtonClick if a port was ever chosen.
const QString SerialPortIndexKey = QStringLiteral("SP");

}  // namespace

// Each session signal goes to a form handler; the two sampling signals become one
// ShowSampling(bool) call with opposite arguments.
void TMainForm::SetUpLink() {
    connect(&session_, &TransmitterSession::ConsoleLine, this,
            [this](const QString& text, TColor colour) { WriteLog(text, colour); });
    connect(&session_, &TransmitterSession::ErrorRaised, this, &TMainForm::ReportError);
    connect(&session_, &TransmitterSession::SamplingStarted, this, [this] { ShowSampling(true); });
    connect(&session_, &TransmitterSession::SamplingStopped, this, [this] { ShowSampling(false); });
    connect(&session_, &TransmitterSession::LinkLost, this, &TMainForm::ShowLinkLost);
    connect(&session_, &TransmitterSession::LinkChanged, this, &TMainForm::LinkChanged);
}

// Toggles the link: opens the port when closed and closes it when open, then refreshes the
// connection display; an open that throws is reported and ShowConnection is skipped.
void TMainForm::MainFormConnectButtonClick() {
    ErrorGuard([&] {
        if (!Store().Contains(SerialPortIndexKey)) {
            // A first run has no port yet: the operator chooses one, then the connection goes on.
            SerialPortSelect();
            // Checked again because the operator can leave the port dialog without choosing, and
            // then nothing is opened.
            if (!Store().Contains(SerialPortIndexKey))
                return;
        }
        if (!Serial().IsOpen()) {
            try {
                session_.Open();
            } catch (const std::exception& e) {
                ReportOpenFailure(e);
                return;
            }
        } else {
            session_.Close();
        }
        ShowConnection();
    });
}

// While the open error's modal box is up, openFailureShowing_ is raised, so a timeout firing
// meanwhile only sets openTimeoutWaiting_; once the box closes, a waiting timeout is replayed
// exactly once, and std::exchange clears the flag before the replay.
void TMainForm::ReportOpenFailure(const std::exception& e) {
    // Refused for the user's permissions, the box already says why and how to get access:
    // "Erro ao conectar" would only stand on top of it.
    if (dynamic_cast<const PortAccessDenied*>(&e))
        MainFormTimeoutTimer->stop();
    openFailureShowing_ = true;
    ReportError(ErrorMessage(e));
    openFailureShowing_ = false;
    // The timeout's box waited for this one to be closed.
    if (std::exchange(openTimeoutWaiting_, false))
        MainFormTimeoutTimerTimer();
}

// Timer handlers pass each tick straight to the session, which does the answer, configuration,
// link and sampling checks.
void TMainForm::MainFormAnswerTimerTimer() {
    session_.CheckAnswer();
}

// The button and the menu both reach GetTemperature, each inside its own ErrorGuard.
void TMainForm::MainFormTemperatureButtonClick() {
    ErrorGuard([&] { GetTemperature(); });
}

void TMainForm::TemperatureMenuClick() {
    ErrorGuard([&] { GetTemperature(); });
}

void TMainForm::GetTemperature() {
    session_.ReadTemperature();
}

// Stopping first makes the timeout fire once per start. If an open-failure box is already showing,
// the message is deferred to ReportOpenFailure instead of stacking a second modal box.
void TMainForm::MainFormTimeoutTimerTimer() {
    ErrorGuard([&] {
        MainFormTimeoutTimer->stop();
        if (openFailureShowing_) {
            openTimeoutWaiting_ = true;
            return;
        }
        Prompts().Message(QStringLiteral("Erro ao conectar. Verifique a conexão com o KV-480"),
                          AppTitle, Prompter::OkButton, Prompter::ErrorIcon);
    });
}

void TMainForm::MainFormGetConfigTimerTimer() {
    session_.SendConfigurationRequest();
}

void TMainForm::MainFormDisconnectTimerTimer() {
    session_.CheckLink();
}

// Runs on the session's LinkLost signal: besides the disconnected look, the configuration and
// temperature buttons are disabled.
void TMainForm::ShowLinkLost() {
    DisconnectedPresentation();
    MainFormConfigButton->setEnabled(false);
    MainFormTemperatureButton->setEnabled(false);
}

// The interval is validated before either branch, so even stopping needs a valid integer in the
// box: " 5 " trims to 5 and passes when ShortestSampleInterval is at most 5, while "5s" throws and
// ErrorGuard reports it.
void TMainForm::MainFormLogButtonClick() {
    ErrorGuard([&] {
        const QString text = MainFormSampleIntervalLabeledEdit->text();
        bool ok = false;
        const int interval = text.trimmed().toInt(&ok);
        if (!ok)
            throw Error(QStringLiteral("'%1' não é um valor inteiro válido.").arg(text));
        if (interval < ShortestSampleInterval) {
            DisplayMessage(IntervalTooShortText(), Prompter::OkButton, Prompter::ErrorIcon);
            return;
        }
        if (state_.SamplingActive)
            StopSampling();
        else
            StartSampling(interval);
    });
}

// With stored samples the operator may clear them first; answering No keeps them. The panels are
// zeroed only when the session reports that sampling started.
void TMainForm::StartSampling(int interval) {
    if (state_.SampleCount != 0) {
        const int answer =
            DisplayMessage(QStringLiteral("Deseja apagar todos os dados anteriores?"),
                           Prompter::YesNoButtons, Prompter::QuestionIcon);
        // NewLogMenuClick may still keep the samples if the operator chooses to keep unsaved ones.
        if (answer == Prompter::YesPressed)
            NewLogMenuClick();
    }
    if (session_.StartSampling(interval))
        ShowNoSample();
}

void TMainForm::StopSampling() {
    session_.StopSampling();
}

// Driven by the session's sampling signals, so the button text and enabled state follow what the
// session reports rather than what was requested.
void TMainForm::ShowSampling(bool active) {
    MainFormLogButton->setText(active ? QStringLiteral("Parar") : QStringLiteral("Iniciar"));
    MainFormSampleIntervalLabeledEdit->setEnabled(!active);
    EnableSamplingBlockers(!active);
    MainFormLogButton->setToolTip(active ? QStringLiteral("Interrompe a amostragem em tempo real.")
                                         : QStringLiteral("Inicia a amostragem em tempo real."));
}

// While sampling, the sample, configuration, temperature and connect buttons, the whole logger
// menu and the log file actions are disabled.
void TMainForm::EnableSamplingBlockers(bool enabled) {
    for (QWidget* w :
         {static_cast<QWidget*>(MainFormSamplesButton), static_cast<QWidget*>(MainFormConfigButton),
          static_cast<QWidget*>(MainFormTemperatureButton),
          static_cast<QWidget*>(MainFormConnectButton)}) {
        w->setEnabled(enabled);
    }
    LoggerMenu->menuAction()->setEnabled(enabled);
    for (QAction* a : {NewLogMenu, LoadLogMenu, SaveLogMenu, ExportLogMenu})
        a->setEnabled(enabled);
}

// Puts zeroed placeholder text in the readouts; status panel 3 gets the count placeholder and
// panels 5, 7 and 9 temperature placeholders.
void TMainForm::ShowNoSample() {
    MainFormTemperaturePanel->setText(QStringLiteral("0000.00 ºC"));
    MainFormOutputSignalPanel->setText(QStringLiteral("00.00"));
    MainFormOutputLevelPanel->setText(QStringLiteral("00.0 %"));
    // Changing the selection rebuilds the chart, as the operator's click does.
    MainFormDataRadioGroup->SetItemIndex(0);
    SetStatusPanel(3, QStringLiteral("0000000"));
    for (int panel : {5, 7, 9})
        SetStatusPanel(panel, QStringLiteral("0000.00 °C"));
}

void TMainForm::MainFormSampleTimerTimer() {
    session_.SampleTick();
}

void TMainForm::MainFormSampleWatchdogTimerTimer() {
    session_.CheckSampling();
}

// Keep cancels; LetGo clears the unsaved flag before clearing, and any other answer clears with
// the flag as AskAboutUnsavedSamples left it.
void TMainForm::NewLogMenuClick() {
    ErrorGuard([&] {
        const UnsavedChoice unsaved = AskAboutUnsavedSamples();
        if (unsaved == UnsavedChoice::Keep)
            return;
        if (unsaved == UnsavedChoice::LetGo)
            state_.SamplesUnsaved = false;
        ClearSamples();
    });
}

// Order matters: the journal ends first, then the store is reset, the chart emptied, the panels
// zeroed, and ProcessSamples runs over the empty store.
void TMainForm::ClearSamples() {
    // Only reached once the samples were saved or let go.
    EndJournal(true);
    state_.ResetSampleStore();
    ClearCurve();
    ShowNoSample();
    ProcessSamples();
}

// An injected port lister, when set, replaces the system query.
QList<PortInfo> TMainForm::SystemPorts() const {
    return services_.listPorts ? services_.listPorts() : AvailablePorts();
}

// E.g. SP=2 with name "COM3": the name is applied only if SerialPortIndex("COM3") is 2, otherwise
// index 2 is applied; a blank or missing name falls back to the index, and with neither key
// nothing changes.
void TMainForm::RestoreSerialPort() {
    const Settings& s = Store();
    const std::optional<qint32> index = s.ReadInteger(SerialPortIndexKey);
    // The name counts only where "SP" agrees with it, so a choice stored later by a version
    // that knew only "SP" is not overruled by an older name.
    std::optional<QString> name = s.ReadString(SerialPortNameKey);
    if (name)
        name = name->trimmed();
    if (name && !name->isEmpty() && (!index || SerialPortIndex(*name) == *index))
        Serial().SetPortName(*name);
    else if (index)
        ApplySerialPortIndex(*index);
}

// Both keys are written together, so RestoreSerialPort's agreement test holds for what was last
// stored.
void TMainForm::StoreSerialPort() {
    const QString name = Serial().PortName();
    Store().WriteInteger(SerialPortIndexKey, SerialPortIndex(name));
    Store().WriteString(SerialPortNameKey, name);
}

void TMainForm::Selecionarportaserial1Click() {
    ErrorGuard([&] { SerialPortSelect(); });
}

// CommForm points at the dialog only while exec runs; the scope guard clears it even if exec
// throws.
void TMainForm::SerialPortSelect() {
    TCommForm dialog(*this, *this, this);
    CommForm = &dialog;
    const auto forget = qScopeGuard([] { CommForm = nullptr; });
    dialog.exec();
}

}  // namespace kv480
