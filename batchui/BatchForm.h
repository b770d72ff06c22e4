#pragma once

#include <QDialog>
#include <QHash>
#include <functional>
#include <memory>
#include <vector>

#include "batchui/BatchSetupForm.h"
#include "batchui/BatchSummaryPdf.h"
#include "calibration/BatchRun.h"
#include "records/BatchRecords.h"
#include "sampling/Clock.h"
#include "ui/Prompter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace kv480 {

class Operator;

/// Where a finished batch is stored: it gives each unit calibrated to its end an event and a
/// certificate; a tag new to the records is registered with its serial number from
/// `serialsByTag`. Throws `Error` with the records' own reason.
using BatchRecordsAccess = std::function<records::StoredBatch(
    const records::BatchEntry& batch, const QHash<QString, QString>& serialsByTag)>;

/// "Calibração em lote": one row a unit (port, tag, live reading, output, stable, the result
/// of every point as found and as left, state and reason) under the bath point and the
/// reference. It shows a started `BatchRun` and forwards the operator's clicks; every line
/// of the run goes to the console naming its unit.
class TBatchForm : public QDialog {
    Q_OBJECT
public:
    /// Takes the units and the started run `setup` holds; lines, boxes and file names through
    /// `operatorSide`; the finished batch goes to `records` (none: the records did not open).
    TBatchForm(BatchSetup setup, Operator& operatorSide, const Clock& clock,
               BatchRecordsAccess records, QWidget* parent = nullptr);
    ~TBatchForm() override;

    BatchRun& Run() { return *setup_.run; }
    BatchStation& Station(int unit) { return *setup_.units[std::size_t(unit)].station; }
    /// What the summary says of the batch as it stands (certificates once stored).
    BatchSummary Summary() const;
    /// The save dialog of "Salvar resumo (PDF)...".
    Prompter::FileDialog SummarySaveDialog() const;

    enum Column { PortColumn, TagColumn, ReadingColumn, OutputColumn, StableColumn, FirstPoint };
    /// The column of test point `index` of `stage` (as found or as left).
    int PointColumn(int stage, qsizetype index) const;
    int StateColumn() const;

    QLabel* BatchFormStageLabel = nullptr;
    QLabel* BatchFormPointLabel = nullptr;
    QLabel* BatchFormReferenceLabel = nullptr;
    QLineEdit* BatchFormReferenceEdit = nullptr;
    QPushButton* BatchFormReferenceButton = nullptr;
    QTableWidget* BatchFormUnitTable = nullptr;
    QPushButton* BatchFormRecordButton = nullptr;
    QPushButton* BatchFormAbandonButton = nullptr;
    QPushButton* BatchFormNextButton = nullptr;
    QLineEdit* BatchFormOutputEdit = nullptr;
    QPushButton* BatchFormOutputButton = nullptr;
    QPushButton* BatchFormRetryButton = nullptr;
    QPushButton* BatchFormDropButton = nullptr;
    QPushButton* BatchFormStoreButton = nullptr;
    QPushButton* BatchFormSummaryButton = nullptr;
    QPushButton* BatchFormCloseButton = nullptr;
    QTimer* BatchFormShowTimer = nullptr;

public slots:
    /// Measures the current bath point for every unit still in the batch.
    void BatchFormRecordButtonClick();
    void BatchFormAbandonButtonClick();
    /// On to the next point, or the next step after the last point of a check.
    void BatchFormNextButtonClick();
    /// The typed output for the selected unit.
    void BatchFormOutputButtonClick();
    void BatchFormRetryButtonClick();
    void BatchFormDropButtonClick();
    /// The reference's reading as typed, when no reference transmitter is on the batch: it
    /// holds for the point until another is typed.
    void BatchFormReferenceButtonClick();
    /// Stores the batch in the records: an event and a certificate for every unit
    /// calibrated to its end, numbered one after another.
    void BatchFormStoreButtonClick();
    void BatchFormSummaryButtonClick();

protected:
    /// Closing a batch whose points are not in the records asks first: they would be lost.
    void done(int result) override;

private:
    int SelectedUnit() const;
    /// How the records name the reference: its port, or that its values were typed.
    QString ReferenceText() const;
    bool Settle(const BatchRun::Outcome& outcome);
    void ShowUnit(int unit);
    void ShowTop();
    void ShowAll();
    /// The show timer's tick: without a reference transmitter the reference is fed with what
    /// was typed, or with the bath's temperature when the bath is a simulated one.
    void Tick();
    bool SimulatedBath();
    QString Pic(double value, int decimals) const;

    BatchSetup setup_;
    Operator& operator_;
    const Clock& clock_;
    BatchRecordsAccess records_;
    /// Each unit's certificate number once the batch is stored.
    QList<std::optional<qint64>> certificates_;
    bool stored_ = false;
    std::optional<double> typedReference_;
    CalibrationRun::Stage stage_ = CalibrationRun::AsFoundStage;
    qsizetype point_ = 0;
};

}  // namespace kv480
