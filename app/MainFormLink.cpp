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

const QString SerialPortIndexKey = QStringLiteral("SP");

// How long a transmitter has to answer the configuration request after connecting.
constexpr int ConfigAnswerWaitMs = 1000;

QByteArray OneByte(quint8 b) {
    return QByteArray(1, char(b));
}

}  // namespace

void TMainForm::SetUpLink() {
    MainFormSampleWatchdogTimer = new QTimer(this);
    MainFormSampleWatchdogTimer->setObjectName(QStringLiteral("MainFormSampleWatchdogTimer"));
    connect(MainFormSampleWatchdogTimer, &QTimer::timeout, this,
            &TMainForm::MainFormSampleWatchdogTimerTimer);
    MainFormAnswerTimer = new QTimer(this);
    MainFormAnswerTimer->setObjectName(QStringLiteral("MainFormAnswerTimer"));
    MainFormAnswerTimer->setSingleShot(true);
    // A second for the answer, counted from the request that goes out 100 ms after opening.
    MainFormAnswerTimer->setInterval(MainFormGetConfigTimer->interval() + ConfigAnswerWaitMs);
    connect(MainFormAnswerTimer, &QTimer::timeout, this, &TMainForm::MainFormAnswerTimerTimer);
    connect(this, &TMainForm::ConfigurationAccepted, MainFormAnswerTimer, &QTimer::stop);
}

void TMainForm::MainFormConnectButtonClick() {
    ErrorGuard([&] {
        if (!Store().Contains(SerialPortIndexKey)) {
            // A first run has no port yet: the operator chooses one, then the connection goes on.
            SerialPortSelect();
            if (!Store().Contains(SerialPortIndexKey))
                return;
        }
        SerialLink& port = Serial();
        if (!port.IsOpen()) {
            MainFormTimeoutTimer->start();
            try {
                port.Open();
            } catch (const std::exception& e) {
                ReportOpenFailure(e);
                return;
            }
            MainFormGetConfigTimer->start();
            MainFormTimeoutTimer->stop();
            MainFormAnswerTimer->start();
            state_.Connected = false;
            MainFormDisconnectTimer->start();
            Connect();
        } else {
            port.Close();
            MainFormAnswerTimer->stop();
            state_.Connected = true;
            MainFormDisconnectTimer->stop();
            Connect();
        }
    });
}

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

void TMainForm::MainFormAnswerTimerTimer() {
    ErrorGuard([&] {
        if (!state_.Connected || !Serial().IsOpen())
            return;
        WriteLog(NoAnswerText(Serial().PortName()), clRed);
    });
}

void TMainForm::MainFormTemperatureButtonClick() {
    ErrorGuard([&] { GetTemperature(); });
}

void TMainForm::TemperatureMenuClick() {
    ErrorGuard([&] { GetTemperature(); });
}

void TMainForm::GetTemperature() {
    MainFormSampleTimer->stop();
    SendToTransmitter(OneByte(ReadSampleCommand));
}

void TMainForm::RequestReading(bool store) {
    processor_->SetNextReadingStored(store);
    SendToTransmitter(OneByte(ReadSampleCommand));
}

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
    ErrorGuard([&] {
        SendToTransmitter(OneByte(ReadConfigCommand));
        MainFormGetConfigTimer->stop();
    });
}

void TMainForm::MainFormDisconnectTimerTimer() {
    // The watchdog only writes its errors to the console: a box every second would pile up.
    try {
        if (!state_.Connected || Serial().IsOpen())
            return;
        MainFormDisconnectTimer->stop();
        Connect();
        if (state_.SamplingActive)
            StopSampling();
        MainFormConfigButton->setEnabled(false);
        MainFormTemperatureButton->setEnabled(false);
        WriteLog(QStringLiteral("Problema na conexão USB."), clRed);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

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

void TMainForm::StartSampling(int interval) {
    if (state_.SampleCount != 0) {
        const int answer =
            DisplayMessage(QStringLiteral("Deseja apagar todos os dados anteriores?"),
                           Prompter::YesNoButtons, Prompter::QuestionIcon);
        if (answer == Prompter::YesPressed)
            NewLogMenuClick();
    }
    // A full store takes no sample: starting would only blank the count and statistics of
    // the samples it holds.
    if (state_.StoreFull()) {
        WriteLog(SamplingRefusedText(state_.Store.Capacity()), clRed);
        return;
    }
    state_.SamplingActive = true;
    MainFormLogButton->setText(QStringLiteral("Parar"));
    MainFormSampleTimer->setInterval(interval);
    MainFormSampleTimer->start();
    MainFormSampleIntervalLabeledEdit->setEnabled(false);
    SendSampleRequest();
    MainFormSampleWatchdogTimer->start(interval);
    state_.SamplingStopped = false;
    EnableSamplingBlockers(false);
    MainFormLogButton->setToolTip(QStringLiteral("Interrompe a amostragem em tempo real."));
    WriteLog(SamplingStartedText(Time().Now()), clBlack);
    ShowNoSample();
}

void TMainForm::StopSampling() {
    state_.SamplingActive = false;
    MainFormLogButton->setText(QStringLiteral("Iniciar"));
    MainFormSampleTimer->stop();
    MainFormSampleWatchdogTimer->stop();
    MainFormSampleIntervalLabeledEdit->setEnabled(true);
    state_.SamplingStopped = true;
    EnableSamplingBlockers(true);
    MainFormLogButton->setToolTip(QStringLiteral("Inicia a amostragem em tempo real."));
    WriteLog(SamplingStoppedText(Time().Now()), clBlack);
}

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
    ErrorGuard([&] {
        if (Serial().IsOpen())
            SendSampleRequest();
        if (CountUnansweredRead(state_))
            WriteLog(ConnectionWarningText(), clRed);
    });
}

void TMainForm::SendSampleRequest() {
    SendToTransmitter(OneByte(ReadSampleCommand));
    lastSampleRequest_.start();
}

void TMainForm::MainFormSampleWatchdogTimerTimer() {
    // Like the link watchdog, it only writes to the console: a box would hold the window.
    try {
        if (!state_.SamplingActive) {
            MainFormSampleWatchdogTimer->stop();
            return;
        }
        // A running sample timer asks at its tick, however late; a box raised by the
        // reception holds the requests back on purpose, in plain view; a lost port is the
        // link watchdog's to tell.
        if (MainFormSampleTimer->isActive() || receiver_.Delivering() || !Serial().IsOpen()) {
            lastSampleRequest_.start();
            return;
        }
        if (lastSampleRequest_.elapsed() < 2 * qint64(MainFormSampleTimer->interval()))
            return;
        WriteLog(SamplingStalledText(), clRed);
        StopSampling();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Erro: ") + ErrorMessage(e), clRed);
    }
}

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

void TMainForm::ClearSamples() {
    // Only reached once the samples were saved or let go.
    EndJournal(true);
    state_.ResetSampleStore();
    ClearCurve();
    ShowNoSample();
    ProcessSamples();
}

QList<PortInfo> TMainForm::SystemPorts() const {
    return services_.listPorts ? services_.listPorts() : AvailablePorts();
}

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

void TMainForm::StoreSerialPort() {
    const QString name = Serial().PortName();
    Store().WriteInteger(SerialPortIndexKey, SerialPortIndex(name));
    Store().WriteString(SerialPortNameKey, name);
}

void TMainForm::Selecionarportaserial1Click() {
    ErrorGuard([&] { SerialPortSelect(); });
}

void TMainForm::SerialPortSelect() {
    TCommForm dialog(*this);
    CommForm = &dialog;
    const auto forget = qScopeGuard([] { CommForm = nullptr; });
    dialog.exec();
}

}  // namespace kv480
