#pragma once

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "records/RecordsStore.h"
#include "ui/Prompter.h"

class QCustomPlot;

namespace kv480 {

/// "Registros de calibração": the instruments with their status and next due date, each
/// one's history with its certificates and the drift of its as-found error, and the
/// standards with their validity and the calibrations that used them. It shows what the
/// records answer; a records failure is told in a message box and the window stays.
class TRecordsForm : public QDialog {
    Q_OBJECT
public:
    TRecordsForm(records::RecordsStore& store, Prompter& prompter, const Clock& clock,
                 QWidget* parent = nullptr);

    QComboBox* RecordsFormFilterCombo;
    QTableWidget* RecordsFormInstrumentTable;
    QTableWidget* RecordsFormHistoryTable;
    QPushButton* RecordsFormReprintButton;
    QCustomPlot* RecordsFormDriftChart;
    QTableWidget* RecordsFormStandardTable;
    QDateEdit* RecordsFormTraceFromEdit;
    QDateEdit* RecordsFormTraceToEdit;
    QPushButton* RecordsFormTraceButton;
    QTableWidget* RecordsFormTraceTable;
    /// Where the records are, and the button that opens the "Registros" dialog (its owner
    /// connects it: the window does not reopen its own records).
    QLabel* RecordsFormWhereLabel;
    QPushButton* RecordsFormSettingsButton;

public slots:
    /// Reads the records again.
    void Reload();
    void RecordsFormFilterComboChange();
    void RecordsFormInstrumentTableSelect();
    void RecordsFormReprintButtonClick();
    void RecordsFormTraceButtonClick();

private:
    template <class F>
    bool Guarded(F&& work);
    QString SelectedTag() const;

    records::RecordsStore& store_;
    Prompter& prompter_;
    const Clock& clock_;
    QList<records::DueEntry> due_;
    QList<records::CalibrationEvent> history_;
    QList<records::Standard> standards_;
};

}  // namespace kv480
