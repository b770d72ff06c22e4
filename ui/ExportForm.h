#pragma once

#include <QDialog>

class QPushButton;

namespace kv480 {

class RadioGroup;
class TMainForm;

/// "Exportar log": the trend chart as a bitmap, or the samples as CSV or as a workbook. Stays
/// open after an export, so several can be made before "Fechar".
class TExportForm : public QDialog {
    Q_OBJECT
public:
    /// The chart bitmap, the CSV file and the workbook, in the order of the radio group.
    enum Format { ChartBitmap = 0, CsvFile = 1, Workbook = 2 };

    explicit TExportForm(TMainForm& main, QWidget* parent = nullptr);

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

    TMainForm& main_;
};

}  // namespace kv480
