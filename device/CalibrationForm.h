#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "calibration/CalibrationRun.h"
#include "device/AssistantRecords.h"
#include "ui/Operator.h"

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace kv480 {

class Settings;
class TransmitterSession;
namespace sim {
class SimulatedLink;
}

/// `TCalibrationForm`, "Assistente de calibração": a non-modal window that walks the
/// technician through a calibration: set-up, the check as found, the guided output trim,
/// the check as left and the report. The arithmetic and the verdicts are the core's
/// (calibration/Calibration) and the run's rules are `CalibrationRun`'s; this window shows
/// them, asks the operator what the run asks, and keeps its run while the program runs.
class TCalibrationForm : public QDialog {
    Q_OBJECT
public:
    enum Page { SetupPage, AsFoundPage, TrimPage, AsLeftPage, ReportPage };

    /// Calibrates the transmitter of `session`; boxes, console lines and file names through
    /// `operator`; the set-up fields kept between runs in `store`; `bench` is the built-in
    /// simulated transmitter, whose instruments are shown while it is the open port (none:
    /// never). `separator` is the decimal separator of the numbers shown and written; empty:
    /// the system's. `stabilityWindowMs` is how long the readings must stay steady.
    TCalibrationForm(TransmitterSession& session, Operator& op, Settings& store,
                     sim::SimulatedLink* bench, QWidget* parent, QChar separator = QChar(),
                     qint64 stabilityWindowMs = 10'000);
    ~TCalibrationForm() override;

    /// Takes the calibration records: the set-up picks from them (the typed instrument,
    /// technician, standards and criteria give way to their panel), the run begins there and
    /// "Emitir certificado" closes it with a numbered certificate. Records that could not be
    /// opened leave the typed set-up, with a line saying so.
    void SetRecords(std::unique_ptr<AssistantRecords> records);
    AssistantRecords* Records() { return records_.get(); }

    int CurrentPage() const;
    const CalibrationSession& Session() const { return run_->Results(); }
    CalibrationRun& Run() { return *run_; }
    /// True once the set-up has been accepted and the calibration runs.
    bool Started() const { return run_->Started(); }
    QChar Separator() const { return run_->Separator(); }
    void SetSeparator(QChar separator) { run_->SetSeparator(separator); }
    void SetStabilityWindowMs(qint64 ms);

    /// The save dialog of "Salvar relatório", named after the session's tag and date.
    static Prompter::FileDialog ReportSaveDialog(const CalibrationSession& session);

    static constexpr int ReadIntervalMs = CalibrationRun::ReadIntervalMs;
    static constexpr int ApplyTimeoutMs = CalibrationRun::ApplyTimeoutMs;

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
    /// Where the calibration records are, or why there are none.
    QLabel* CalibrationFormRecordsLabel = nullptr;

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
    QPushButton* CalibrationFormIssueButton = nullptr;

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
    void CalibrationFormIssueButtonClick();
    void CalibrationFormCalibratorButtonClick();
    void CalibrationFormMeterButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* BuildSetupPage();
    QWidget* BuildCheckPage(CheckControls& c, const char* prefix, const QString& title);
    QWidget* BuildTrimPage();
    QWidget* BuildReportPage();
    QGroupBox* BuildBench();

    void ShowPage(int page);
    /// Goes to `page` as Next and Back do, asking what the run asks (the trim asks before it
    /// drives the output). False when the operator said No.
    bool GoToPage(int page);
    /// Runs `step` until it is done, refused (said in a box) or answered No; every question
    /// it asks is put to the operator and the step done again with the answers so far.
    bool Settle(const std::function<CalibrationRun::Outcome(unsigned)>& step);
    void Stopped(const QString& reason);
    void RememberSetup();
    /// Offers to store the calibrations kept in files while the records were out.
    void OfferKept();
    void RestoreSetup();

    void ShowConfiguration();
    void StartSession();
    /// The fields of a run, emptied for the next one.
    void ResetView();
    void LockSetup(bool locked);

    bool IsCheckPage(int page) const { return page == AsFoundPage || page == AsLeftPage; }
    CheckControls& ControlsOf(int page);
    void RecordPoint(int page);
    void SelectPoint(int page, qsizetype index);
    /// The current point of `page` in its edits, table and labels.
    void ShowPoint(int page);
    void ShowCheck(int page);
    void ShowLive();

    void TrimMoved(const CalibrationRun::Outcome& outcome);
    void ShowTrim();
    void ApplyConfirmed(const QString& text);
    void ApplyUnconfirmed(const QString& text);

    void ShowReport();
    void ShowBench();
    /// The simulated transmitter while it is the open port, otherwise none.
    sim::SimulatedLink* OpenBench() const;
    QLineEdit* MeasuredEditOfPage();

    /// Asks a Yes/No question; true for Yes.
    bool Confirm(const QString& text);
    void Refuse(const QString& text);
    QString Pic(double value, int decimals) const;
    OutputScale Scale() const { return run_->Scale(); }

    Operator& operator_;
    Settings& store_;
    sim::SimulatedLink* bench_;
    CalibrationRun* run_;
    std::unique_ptr<AssistantRecords> records_;
    QWidget* recordsPanel_ = nullptr;
    QFormLayout* identity_ = nullptr;
    QGroupBox* standardsBox_ = nullptr;
    QGroupBox* criteriaBox_ = nullptr;
    QVBoxLayout* setupLayout_ = nullptr;
};

/// The calibration assistant, made the first time it is opened.
extern TCalibrationForm* CalibrationForm;

}  // namespace kv480
