#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <thread>

#include "files/Progress.h"
#include "files/RunLog.h"
#include "files/SampleJournal.h"
#include "files/Settings.h"
#include "link/PortList.h"
#include "link/SerialLink.h"
#include "sampling/Clock.h"
#include "sampling/Error.h"
#include "sampling/TerminalState.h"
#include "session/TransmitterSession.h"
#include "ui/Operator.h"
#include "ui/PortChoice.h"
#include "ui/Prompter.h"

class QAction;
class QCPAbstractPlottable;
class QMouseEvent;
class QGroupBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;

namespace kv480 {

namespace sim {
class SimulatedLink;
}

class AssistantRecords;
class ConsoleView;
class LongTask;
class MeasurementView;
class RadioGroup;
class TCalibrationForm;
class TrendChart;

/// What the main window is built with; `main` makes the real ones, tests their own.
struct MainFormServices {
    Prompter& prompter;
    const Clock& clock;
    Settings& settings;
    SerialLink& serial;
    QString logFolder = QStringLiteral("log");
    quint32 capacity = SampleCapacity;
    bool showSplash = false;  ///< the start-up picture; only the real program shows it
    /// The serial ports present on the system; empty uses `AvailablePorts`.
    std::function<QList<PortInfo>()> listPorts = {};
    /// The built-in simulated transmitter, whose bench the calibration assistant shows while
    /// it is the open port; none in tests of real ports.
    sim::SimulatedLink* simulatedPort = nullptr;
    /// The crash-safe journal of the samples in the log folder (benchmarks turn it off to
    /// measure what it costs).
    bool journal = true;
    /// The calibration records the assistant picks from and certifies into; none: the
    /// assistant's set-up is typed.
    std::function<std::unique_ptr<AssistantRecords>()> assistantRecords = {};
};

/// The main window: control panel, console, trend chart and status bar over the transmitter
/// session it holds.
class TMainForm : public QMainWindow, public Operator, public PortChoice {
    Q_OBJECT
public:
    explicit TMainForm(MainFormServices services, QWidget* parent = nullptr);
    ~TMainForm() override;

    /// The transmitter on the chosen port: link, reception, state, send queue and timers.
    TransmitterSession& Session() { return session_; }
    TerminalState& State() { return state_; }
    const TerminalState& State() const { return state_; }
    RunLog& Console() { return runLog_; }
    TrendChart& Chart() { return *MainFormChart; }
    Prompter& Prompts() override { return services_.prompter; }
    const Clock& Time() const { return services_.clock; }
    Settings& Store() { return services_.settings; }
    SerialLink& Serial() override { return session_.Link(); }
    /// The simulated transmitter while it is the open port, otherwise none.
    sim::SimulatedLink* OpenSimulatedPort() const;

    // The operator's side: console lines, boxes captioned `AppTitle`, the error guard.
    void WriteLog(const QString& text, TColor colour) override;
    int DisplayMessage(const QString& text, int buttons, int icon) override;
    void ReportError(const QString& message) override;

    /// Text of status bar panel `index` (0 to 12).
    QString StatusPanel(int index) const;
    void SetStatusPanel(int index, const QString& text);

    /// `Connect`: toggles `Connected` and shows the matching presentation.
    void Connect();
    /// The presentation of `Connected` as it stands; "KV-480 conectado com sucesso." on
    /// connecting.
    void ShowConnection();
    void ConnectedPresentation();
    void DisconnectedPresentation();

    /// Applies a stored "SP" (`SerialPortIndex`): 0 to 7 choose COM1 to COM8, 8 leaves the port.
    void ApplySerialPortIndex(qint32 index);

    // Controls, named as the operator's manual names them.
    QPushButton* MainFormConnectButton = nullptr;
    QPushButton* MainFormTemperatureButton = nullptr;
    QPushButton* MainFormSamplesButton = nullptr;
    QPushButton* MainFormConfigButton = nullptr;
    QCheckBox* MainFormLogSampleCheckBox = nullptr;
    QLabel* MainFormTemperaturePanel = nullptr;
    QLabel* MainFormOutputSignalPanel = nullptr;
    QLabel* MainFormOutputLevelPanel = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLineEdit* MainFormSampleIntervalLabeledEdit = nullptr;
    QPushButton* MainFormLogButton = nullptr;
    ConsoleView* MainFormConsole = nullptr;
    TrendChart* MainFormChart = nullptr;
    RadioGroup* MainFormDataRadioGroup = nullptr;
    QStatusBar* MainFormStatusBar = nullptr;

    QMenu* FileMenu = nullptr;
    QAction* NewLogMenu = nullptr;
    QAction* LoadLogMenu = nullptr;
    QAction* SaveLogMenu = nullptr;
    QAction* ExportLogMenu = nullptr;
    QAction* QuitMenu = nullptr;
    QMenu* Editar1 = nullptr;
    QAction* ChartConfigMenu = nullptr;
    QAction* Aparncia1 = nullptr;
    QMenu* LoggerMenu = nullptr;
    QAction* ConnectMenu = nullptr;
    QAction* TemperatureMenu = nullptr;
    QAction* AmostrasMenu = nullptr;
    QAction* ConfigMenu = nullptr;
    QAction* Selecionarportaserial1 = nullptr;
    QAction* AjustarSada1 = nullptr;
    QAction* CalibrationAssistantMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* AboutMenu = nullptr;

    // The session's timers, under the names the operator's manual gives them.
    QTimer* MainFormTimeoutTimer = nullptr;
    QTimer* MainFormGetConfigTimer = nullptr;
    QTimer* MainFormDisconnectTimer = nullptr;
    QTimer* MainFormSampleTimer = nullptr;
    /// Watches timed sampling: a run that sent no request for two intervals is stopped
    /// with a red line, never left showing "Parar" while nothing is asked.
    QTimer* MainFormSampleWatchdogTimer = nullptr;
    /// Waits, after connecting, for the answer to the configuration request.
    QTimer* MainFormAnswerTimer = nullptr;

    /// File dialogs of the main window.
    static Prompter::FileDialog MainFormDataOpenDialog();
    static Prompter::FileDialog MainFormDataSaveDialog();
    static Prompter::FileDialog MainFormExportSaveDialog();
    static Prompter::FileDialog MainFormImageSaveDialog();

    /// Starts the sample timer unless no interval was ever chosen (interval 0 never ticks).
    void StartSampleTimer() { session_.StartSampleTimer(); }

public slots:
    void QuitMenuClick();

    // Connection, port selection and timed sampling (MainFormLink.cpp).
    void MainFormConnectButtonClick();
    void ConnectMenuClick() {
        ErrorGuard([&] { MainFormConnectButtonClick(); });
    }
    void MainFormTemperatureButtonClick();
    void TemperatureMenuClick();
    void MainFormTimeoutTimerTimer();
    void MainFormGetConfigTimerTimer();
    void MainFormDisconnectTimerTimer();
    void MainFormAnswerTimerTimer();
    void MainFormLogButtonClick();
    void MainFormSampleTimerTimer();
    void MainFormSampleWatchdogTimerTimer();
    void NewLogMenuClick();
    void Selecionarportaserial1Click();

    // Reception, replay and the trend chart (MainFormReceive.cpp).
    void MainFormDataRadioGroupClick();

    // Sample log file and export (MainFormFiles.cpp).
    void LoadLogMenuClick();
    void Salvarlog1Click();
    void Exportarlog1Click();

    // Windows and appearance (MainFormWindows.cpp).
    void MainFormSamplesButtonClick();
    void AmostrasMenuClick();
    void ChartConfigMenuClick();
    void Aparncia1Click();
    void AboutMenuClick();

    // Transmitter configuration (MainFormDevice.cpp).
    void MainFormConfigButtonClick();
    void ConfigMenuClick();
    void AjustarSada1Click();
    void CalibrationAssistantMenuClick();

signals:
    /// A reading came in and was accepted, stored as a sample or not.
    void ReadingAccepted(double temperature, quint32 outputCount);
    /// A configuration frame came in and was accepted.
    void ConfigurationAccepted();
    /// A reply code came in (told before the reply's own console line and box).
    void ReplyArrived(quint8 code);
    /// The terminal connected or disconnected: whatever is on the line may be another
    /// transmitter now.
    void LinkChanged();

public:
    // Connection, port selection and timed sampling (MainFormLink.cpp).
    /// `GetTemperature`: stops the sample timer and asks for one sample.
    void GetTemperature();
    /// The stop steps of timed sampling (the "Parar" command, the lost link, a full store).
    void StopSampling();
    /// `SerialPortSelect`: the port selection dialog, shown modally.
    void SerialPortSelect();
    /// The serial ports present on the system.
    QList<PortInfo> SystemPorts() const override;
    /// Puts the serial port on the stored choice: "SP", and the port's system name under
    /// `SerialPortNameKey` when it agrees with "SP". Throws `Error` on an unreadable value.
    void RestoreSerialPort() override;
    /// Stores the serial port's current choice ("SP" and its system name).
    void StoreSerialPort() override;

    // Reception, replay and the trend chart (MainFormReceive.cpp).
    /// `MainFormSerialPortAfterReceive`: one batch of received bytes.
    void MainFormSerialPortAfterReceive(const QByteArray& bytes);
    /// `ProcessSamples`: shows every stored sample again (after a load, after "Novo log").
    void ProcessSamples();
    /// `AddCurvePoint`: the point of sample `i` on the selected curve, if it has one.
    void AddCurvePoint(quint32 i);
    /// Removes every point of the trend curve.
    void ClearCurve();
    /// `MainFormChartClickSeries`: the sample under a clicked point of the curve.
    void MainFormChartClickSeries(QCPAbstractPlottable* series, int valueIndex, QMouseEvent* event);
    /// Turns the serial reads into notifications (tests flush it instead of waiting).
    FrameReceiver& Reception() { return session_.Reception(); }

    // Sample log file and export (MainFormFiles.cpp).
    /// `SaveData`: asks for a file name and writes the sample log.
    void SaveData();
    /// `LoadData`: asks for a sample log and replays it.
    void LoadData();
    /// The operator's choice of a file to read or to write, in a dialog that opens in the
    /// folder used last; the folder of the file chosen is remembered for the next time.
    std::optional<QString> AskOpenFileName(Prompter::FileDialog dialog) override;
    std::optional<QString> AskSaveFileName(Prompter::FileDialog dialog) override;
    /// `ExportSamples`: the export dialog, modal.
    void ExportSamples();
    /// The interrupted runs found at start have been offered (or there were none).
    bool JournalScanDone() const { return journalScanDone_; }
    /// The journal of the store, or null before the first sample of a new log.
    SampleJournal* Journal() const { return journal_.get(); }
    /// Journals sample `i`, just stored; the first sample of a new log starts the journal.
    void JournalSample(quint32 i);
    /// Ends the present journal (clean when its samples are saved or were let go) and starts
    /// one holding the whole store, copied from a file: after a load or a recovery.
    void RestartJournal(bool samplesSafe);
    /// How far long work (a load with its replay, a save) has come: once it has taken about
    /// half a second a progress dialog shows it, and the window stays painted. Does nothing
    /// when no such work runs.
    void ReportProgress(quint64 done, quint64 total);

    // Windows and appearance (MainFormWindows.cpp).
    /// `SeriesConfig`: the chart appearance dialog, fresh and modal.
    void SeriesConfig();
    /// `SoftwareSkins`: the theme dialog, fresh and modal.
    void SoftwareSkins();

    // Transmitter configuration (MainFormDevice.cpp).
    /// `Config`: asks for the configuration, lets it arrive, then shows a fresh
    /// configuration dialog modally.
    void Config();
    /// How long the configuration and output adjustment commands let frames arrive before
    /// their dialog opens.
    static constexpr int DeviceDialogWaitMs = 1000;
    /// `CalibrationAssistant`: shows the calibration assistant, made on first use and kept
    /// with its state for the rest of the run.
    void CalibrationAssistant();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControlPanel(QWidget* panel);
    void BuildDataArea(QWidget* area);
    void BuildStatusBar();
    void BuildMenus();
    void BuildTimers();
    /// Places the window in the middle of its screen's available area.
    void CentreOnScreen();
    void FormCreate();
    void FormShow();
    /// A stored curve colour its stored background would hide is drawn in the scale's colour.
    void KeepCurveVisible();
    // Each subsystem wires its own signals and state once the controls exist.
    void SetUpLink();
    void SetUpReception();
    void SetUpDevice();

    MainFormServices services_;
    TransmitterSession session_;
    TerminalState& state_;
    RunLog runLog_;
    std::array<QLabel*, 13> statusPanels_{};
    bool shown_ = false;

    // Connection, port selection and timed sampling (MainFormLink.cpp).
    void StartSampling(int interval);
    /// The controls of timed sampling as it runs or stands still.
    void ShowSampling(bool active);
    /// What a lost port leaves: the disconnected presentation, no configuration, no reading.
    void ShowLinkLost();
    /// The commands that would disturb timed sampling.
    void EnableSamplingBlockers(bool enabled);
    /// Panels, curve choice and status bar as they stand before the first sample.
    void ShowNoSample();
    void ClearSamples();
    /// The guard's box for a port that would not open; the timeout's box waits until it is
    /// closed, and does not come at all when the first already told how to get access.
    void ReportOpenFailure(const std::exception& e);
    bool openFailureShowing_ = false;
    bool openTimeoutWaiting_ = false;

    // Reception, replay and the trend chart (MainFormReceive.cpp).
    std::unique_ptr<MeasurementView> measurementView_;

    // Sample log file and export (MainFormFiles.cpp).
    enum class UnsavedChoice { NoneUnsaved, Saved, LetGo, Keep };
    /// "Existem amostras não salvas. Deseja salva-las?" when there are: saved ("Sim"), let go
    /// ("Não", the caller clears the flag once they are replaced) or kept (Cancel, or a save
    /// that did not happen: the caller stops).
    UnsavedChoice AskAboutUnsavedSamples();
    std::optional<QString> AskFileName(Prompter::FileDialog dialog, bool save);
    void RunLongTask(const QString& label, const std::function<void(const ProgressReport&)>& work);
    LongTask* longTask_ = nullptr;
    /// Starts a journal holding the whole store, unless one runs or could not be made.
    void OpenJournal(bool copiedFromFile);
    /// Closes the journal; `samplesSafe` marks it clean, and a clean one that only copied a
    /// file is removed.
    void EndJournal(bool samplesSafe);
    void ReportJournalFailure(const QString& reason, const QString& path);
    /// `FormCreate`'s last step: looks for interrupted runs in the log folder on a thread of
    /// its own, and offers their samples once it has read them.
    void StartJournalScan();
    void OfferInterruptedJournals(JournalScan& scan);
    void RecoverJournal(FoundJournal& found);
    std::thread journalScan_;
    bool journalScanDone_ = false;
    std::unique_ptr<SampleJournal> journal_;
    bool journalCopiedFromFile_ = false;
    bool journalBroken_ = false;  ///< could not be created for the present log
    QDateTime journalFailedAt_;   ///< when the journal last failed to be made or written
    /// The run's name, which its first journal takes too; suffix 0 once it is taken.
    QDateTime runNamed_;
    int runSuffix_ = 0;

    // Transmitter configuration (MainFormDevice.cpp).
    /// Waits `ms` while received frames, timers and queued bytes go on; the operator's
    /// input waits until the dialog is up.
    void WaitProcessingFrames(int ms);
    bool deviceDialogOpening_ = false;
};

/// The settings value beside "SP" that holds the chosen port's system name, so a port
/// other than COM1 to COM8 comes back after a restart.
inline const QString SerialPortNameKey = QStringLiteral("SPN");

/// The settings value beside the others that holds the folder of the file the operator chose
/// last, where the next file dialog opens.
inline const QString LastFolderKey = QStringLiteral("DIR");

/// Where a window frame of `frame` size goes to stand in the middle of `available`; a frame
/// too large for it starts at its top left.
QPoint CentredFramePosition(const QSize& frame, const QRect& available);

}  // namespace kv480
