#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <array>
#include <optional>

#include "calibration/Calibration.h"
#include "ui/Prompter.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace kv480 {

class TMainForm;

/// `TCalibrationForm`, "Assistente de calibração": a non-modal window that walks the
/// technician through a calibration: set-up, the check as found, the guided output trim,
/// the check as left and the report. The arithmetic and the verdicts are the core's
/// (calibration/Calibration); this window shows them, talks to the transmitter through the
/// main window and keeps its state while the program runs.
class TCalibrationForm : public QDialog {
    Q_OBJECT
public:
    enum Page { SetupPage, AsFoundPage, TrimPage, AsLeftPage, ReportPage };

    /// `separator` is the decimal separator of the numbers shown and written; empty: the
    /// system's. `stabilityWindowMs` is how long the readings must stay steady.
    explicit TCalibrationForm(TMainForm& main, QChar separator = QChar(),
                              qint64 stabilityWindowMs = 10'000);
    ~TCalibrationForm() override;

    int CurrentPage() const;
    const CalibrationSession& Session() const { return session_; }
    /// True once the set-up has been accepted and the calibration runs.
    bool Started() const { return started_; }
    QChar Separator() const { return separator_; }
    void SetSeparator(QChar separator) { separator_ = separator; }
    void SetStabilityWindowMs(qint64 ms);

    /// The save dialog of "Salvar relatório", named after the session's tag and date.
    static Prompter::FileDialog ReportSaveDialog(const CalibrationSession& session);

    static constexpr int ReadIntervalMs = 500;
    static constexpr int ApplyTimeoutMs = 2000;

    QLabel* CalibrationFormStepsLabel = nullptr;
    /// Why the session was stopped, over every page; hidden while it runs.
    QLabel* CalibrationFormStopLabel = nullptr;
    QStackedWidget* CalibrationFormPages = nullptr;
    QPushButton* CalibrationFormBackButton = nullptr;
    QPushButton* CalibrationFormNextButton = nullptr;
    QPushButton* CalibrationFormCloseButton = nullptr;
    QCheckBox* CalibrationFormStoreCheckBox = nullptr;

    // Set-up.
    QLabel* CalibrationFormConfigLabel = nullptr;
    QPushButton* CalibrationFormReadConfigButton = nullptr;
    QLineEdit* CalibrationFormTagEdit = nullptr;
    QLineEdit* CalibrationFormSerialEdit = nullptr;
    QLineEdit* CalibrationFormTechnicianEdit = nullptr;
    QLineEdit* CalibrationFormAmbientEdit = nullptr;
    QLineEdit* CalibrationFormCalibratorEdit = nullptr;
    QLineEdit* CalibrationFormCalibratorCertificateEdit = nullptr;
    QLineEdit* CalibrationFormMultimeterEdit = nullptr;
    QLineEdit* CalibrationFormMultimeterCertificateEdit = nullptr;
    QLineEdit* CalibrationFormInputToleranceEdit = nullptr;
    QLineEdit* CalibrationFormOutputToleranceEdit = nullptr;
    QLineEdit* CalibrationFormTestPointsEdit = nullptr;
    QPushButton* CalibrationFormRestartButton = nullptr;

    /// The controls of a check page: "CalibrationFormAsFound..." or "CalibrationFormAsLeft...".
    struct CheckControls {
        QTableWidget* table = nullptr;
        QLabel* point = nullptr;
        QLabel* reading = nullptr;
        QLabel* stability = nullptr;
        QLineEdit* reference = nullptr;
        QLabel* measuredLabel = nullptr;
        QLineEdit* measured = nullptr;
        QPushButton* record = nullptr;
        QLabel* result = nullptr;
        QLabel* notes = nullptr;  ///< the points recorded while unstable
    };
    CheckControls AsFound;
    CheckControls AsLeft;

    // Output trim.
    QLabel* CalibrationFormTrimPointLabel = nullptr;
    QLabel* CalibrationFormTrimReadingLabel = nullptr;
    QLineEdit* CalibrationFormTrimReadingEdit = nullptr;
    QPushButton* CalibrationFormTrimRecordButton = nullptr;
    QPushButton* CalibrationFormTrimAcceptButton = nullptr;
    QPushButton* CalibrationFormTrimRestartButton = nullptr;
    QTableWidget* CalibrationFormTrimTable = nullptr;
    QLabel* CalibrationFormTrimStatusLabel = nullptr;
    QPushButton* CalibrationFormApplyButton = nullptr;
    QLabel* CalibrationFormApplyStatusLabel = nullptr;

    // Report.
    QLabel* CalibrationFormResultLabel = nullptr;
    QLabel* CalibrationFormSummaryLabel = nullptr;
    QLabel* CalibrationFormChartLabel = nullptr;
    QPushButton* CalibrationFormSaveReportButton = nullptr;

    // The simulated bench, shown only while the built-in simulated transmitter is the port.
    QGroupBox* CalibrationFormBenchGroup = nullptr;
    QLabel* CalibrationFormCalibratorLabel = nullptr;
    QPushButton* CalibrationFormCalibratorButton = nullptr;
    QLabel* CalibrationFormMeterLabel = nullptr;
    QPushButton* CalibrationFormMeterButton = nullptr;

    QTimer* CalibrationFormReadTimer = nullptr;
    QTimer* CalibrationFormAdjustTimer = nullptr;
    QTimer* CalibrationFormApplyTimer = nullptr;

public slots:
    void CalibrationFormNextButtonClick();
    void CalibrationFormBackButtonClick();
    void CalibrationFormCloseButtonClick();
    void CalibrationFormReadConfigButtonClick();
    void CalibrationFormRestartButtonClick();
    void CalibrationFormAsFoundRecordButtonClick();
    void CalibrationFormAsLeftRecordButtonClick();
    void CalibrationFormTrimRecordButtonClick();
    void CalibrationFormTrimAcceptButtonClick();
    void CalibrationFormTrimRestartButtonClick();
    void CalibrationFormApplyButtonClick();
    void CalibrationFormSaveReportButtonClick();
    void CalibrationFormCalibratorButtonClick();
    void CalibrationFormMeterButtonClick();
    void CalibrationFormReadTimerTimer();
    void CalibrationFormAdjustTimerTimer();
    void CalibrationFormApplyTimerTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    /// The trim page or the assistant was left: an apply under way is no longer awaited.
    void LeaveApply();
    QWidget* BuildSetupPage();
    QWidget* BuildCheckPage(CheckControls& c, const char* prefix, const QString& title);
    QWidget* BuildTrimPage();
    QWidget* BuildReportPage();
    QGroupBox* BuildBench();

    void ShowPage(int page);
    /// Goes to `page` as Next and Back do: the trim page asks before it drives the output,
    /// and every page change has the transmitter's configuration read again.
    bool GoToPage(int page);
    void UpdateTimers();
    void ReadingAccepted(double temperature, quint32 outputCount);
    void ConfigurationAccepted();
    void ReplyArrived(quint8 code);
    void LinkChanged();

    /// True while a session runs: started and not stopped.
    bool Running() const { return started_ && !session_.Stopped(); }
    /// Compares what the transmitter reports now with the session's; stops the session on a
    /// difference. True when it is the session's transmitter.
    bool CheckTransmitter();
    /// Asks the transmitter for its configuration; nothing is driven until it has answered.
    void RequestVerification();
    /// The transmitter on the line was found to be the session's since the last page or link
    /// change.
    bool LineVerified() const;
    void StopSession(const QString& reason);
    void RememberSetup();
    void RestoreSetup();

    TransmitterSnapshot LiveSnapshot() const;
    void ShowConfiguration();
    void StartSession();
    void ResetSession();
    void LockSetup(bool locked);

    bool IsCheckPage(int page) const { return page == AsFoundPage || page == AsLeftPage; }
    CalibrationCheck& CheckOf(int page);
    CheckControls& ControlsOf(int page);
    qsizetype& CurrentPointOf(int page);
    void RecordPoint(int page);
    void SelectPoint(int page, qsizetype index);
    void ShowCheck(int page);
    void ShowLive();

    /// True when entering the trim page would drive the output.
    bool TrimDrives() const;
    void EnterTrim();
    void SendTrimPoints();
    void StartTrimPoint(int point);
    void TrimMoved();
    void ShowTrim();

    void ShowReport();
    void ShowBench();
    QLineEdit* MeasuredEditOfPage();

    /// Asks a Yes/No question; true for Yes.
    bool Confirm(const QString& text);
    void Refuse(const QString& text);
    QString Pic(double value, int decimals) const;
    OutputScale Scale() const;

    TMainForm& main_;
    QChar separator_;
    CalibrationSession session_;
    bool started_ = false;
    bool configurationSeen_ = false;
    bool shownBefore_ = false;
    std::array<qsizetype, 2> currentPoint_{0, 0};  ///< as found, as left

    StabilityWindow window_;
    QElapsedTimer steady_;
    std::optional<double> lastReading_;

    std::optional<OutputTrim> trim_;
    std::array<int, 2> trimCounts_{0, 0};  ///< the low and high counts being driven
    int trimLowCount_ = 0;                 ///< where the low end was trimmed (above a rail)
    QString lowEndMessage_;
    bool awaitingApply_ = false;

    // Binding to the transmitter the session started on.
    bool verified_ = false;
    QString verifiedPort_;
    bool driveWanted_ = false;  ///< the operator agreed to force the output on this visit
    bool pointsSent_ = false;   ///< the trim's point frames went out since the last check
};

/// The calibration assistant, made the first time it is opened.
extern TCalibrationForm* CalibrationForm;

}  // namespace kv480
