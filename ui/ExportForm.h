#pragma once

#include <QDialog>

#include "ui/Prompter.h"

class QPushButton;

namespace kv480 {

class Operator;
class RadioGroup;
class TrendChart;
struct TerminalState;

/// "Exportar log": the trend chart as a bitmap, or the samples as CSV or as a workbook. Stays
/// open after an export, so several can be made before "Fechar".
class TExportForm : public QDialog {
    Q_OBJECT
public:
    /// The chart bitmap, the CSV file and the workbook, in the order of the radio group.
    enum Format { ChartBitmap = 0, CsvFile = 1, Workbook = 2 };

    /// Exports `state`'s samples and `chart`'s picture to the files `operatorSide` chooses.
    TExportForm(Operator& operatorSide, const TerminalState& state, TrendChart& chart,
                QWidget* parent = nullptr);

    /// The file dialogs of the exports: the samples (CSV or workbook) and the chart bitmap.
    static Prompter::FileDialog ExportSaveDialog();
    static Prompter::FileDialog ImageSaveDialog();

    QWidget* ExportFormPanel = nullptr;
    RadioGroup* ExportFormRadioGroup = nullptr;
    QPushButton* ExportFormExportButton = nullptr;
    QPushButton* ExportFormCloseButton = nullptr;

public slots:
    /// Exports the selected format; any other index does nothing.
    void ExportFormExportButtonClick();
    void ExportFormCloseButtonClick();

private:
    void ExportChart();
    void ExportCsv();
    void ExportWorkbook();

    Operator& operator_;
    const TerminalState& state_;
    TrendChart& chart_;
};

}  // namespace kv480
