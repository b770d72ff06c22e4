/*
 * Builds the "Exportar log" dialog, which holds a three-item format group set to the chart bitmap
 * at start and the Exportar and Fechar buttons. Exportar picks one of three exporters by the
 * group's index and runs it inside the operator's error guard, so a thrown std::exception is
 * reported instead of leaving the slot. Each exporter first asks the operator for a save path and
 * returns quietly when the dialog is cancelled. The two sample exports write inside a LongTask
 * scope, and they log and confirm only after that scope has closed. The dialog only reads the
 * terminal state and reads the chart for its picture.
 */
#include "ui/ExportForm.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "files/CsvExport.h"
#include "files/ImageFile.h"
#include "files/WorkbookExport.h"
#include "sampling/NumberPicture.h"
#include "ui/DialogParts.h"
#include "ui/LongTask.h"
#include "ui/Operator.h"
#include "ui/RadioGroup.h"
#include "ui/TrendChart.h"

namespace kv480 {

TExportForm::TExportForm(Operator& operatorSide, const TerminalState& state, TrendChart& chart,
                         QWidget* parent)
    : QDialog(parent), operator_(operatorSide), state_(state), chart_(chart) {
    setObjectName(QStringLiteral("ExportForm"));
    setWindowTitle(QStringLiteral("Exportar log"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    ExportFormPanel = new QWidget(this);
    ExportFormPanel->setObjectName(QStringLiteral("ExportFormPanel"));
    outer->addWidget(ExportFormPanel);
    auto* v = new QVBoxLayout(ExportFormPanel);
    v->setContentsMargins(0, 0, 0, 4);
    v->setSpacing(6);

    // One column, so the three items stack top to bottom in list order, and each item's position
    // equals its Format value.
    ExportFormRadioGroup =
        new RadioGroup(QStringLiteral("Formato"),
                       {QStringLiteral("Gráfico em BMP"), QStringLiteral("Arquivo CSV"),
                        QStringLiteral("Planilha Excel")},
                       1, ExportFormPanel);
    ExportFormRadioGroup->setObjectName(QStringLiteral("ExportFormRadioGroup"));
    ExportFormRadioGroup->setToolTip(QStringLiteral("Formato a ser exportado"));
    ExportFormRadioGroup->setMinimumHeight(74);
    // The group starts with nothing checked (index -1), so the bitmap item is the one selected
    // when the dialog opens.
    ExportFormRadioGroup->SetItemIndex(ChartBitmap);
    v->addWidget(ExportFormRadioGroup);

    ExportFormExportButton =
        MakeNamedButton(ExportFormPanel, "ExportFormExportButton", QStringLiteral("Exportar"),
                        QStringLiteral("Exporta o formato selecionado"));
    ExportFormCloseButton = MakeNamedButton(ExportFormPanel, "ExportFormCloseButton",
                                            QStringLiteral("Fechar"), QStringLiteral("Fechar"));
    FinishSmallDialog(this, v, ExportFormExportButton, ExportFormCloseButton, QSize(184, 141));
    // With SetFixedSize the dialog takes the layout's size hint and cannot be resized by the user;
    // activate applies this at once rather than on the first show.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->activate();

    connect(ExportFormExportButton, &QPushButton::clicked, this,
            &TExportForm::ExportFormExportButtonClick);
    connect(ExportFormCloseButton, &QPushButton::clicked, this,
            &TExportForm::ExportFormCloseButtonClick);
}

// This is one filter list for both sample formats: ExportCsv and ExportWorkbook copy it and set
// filterIndex and defaultSuffix themselves. The initial name has no suffix, so the dialog's
// default suffix is added to it.
Prompter::FileDialog TExportForm::ExportSaveDialog() {
    return {QStringLiteral("Exportar log de amostras no formato csv"),
            QStringLiteral("Arquivo (*.csv);;Arquivo (*.xlsx)"),
            0,
            QStringLiteral("csv"),
            QStringLiteral("kv480_samples"),
            true,
            {}};
}

// Unlike the sample dialog, the initial name here already ends in ".bmp".
Prompter::FileDialog TExportForm::ImageSaveDialog() {
    return {QStringLiteral("Exportar o gráfico em formato bitmap"),
            QStringLiteral("Arquivo Bitmap (*.bmp)"),
            0,
            QStringLiteral("bmp"),
            QStringLiteral("grafico.bmp"),
            true,
            {}};
}

void TExportForm::ExportFormExportButtonClick() {
    // Only std::exception and types derived from it are caught; the operator reports them as
    // errors and the dialog stays open.
    operator_.ErrorGuard([&] {
        switch (ExportFormRadioGroup->ItemIndex()) {
            case ChartBitmap:
                ExportChart();
                break;
            case CsvFile:
                ExportCsv();
                break;
            case Workbook:
                ExportWorkbook();
                break;
            // Index -1 (no item checked) or any index outside the enum does nothing.
            default:
                break;
        }
    });
}

void TExportForm::ExportFormCloseButtonClick() {
    close();
}

void TExportForm::ExportChart() {
    // An empty optional means the operator cancelled, and nothing is written.
    const auto path = operator_.AskSaveFileName(ImageSaveDialog());
    if (!path)
        return;
    // The chart is rendered at its current widget size, so the bitmap has the same pixel
    // dimensions as the chart on screen.
    SaveImageSafely(*path, chart_.toPixmap(chart_.width(), chart_.height()).toImage(), "bmp");
    operator_.WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."),
                       clBlack);
    operator_.DisplayMessage(QStringLiteral("Imagem do gráfico salva com sucesso."),
                             Prompter::OkButton, Prompter::InformationIcon);
}

void TExportForm::ExportCsv() {
    Prompter::FileDialog dialog = ExportSaveDialog();
    // Entry 0 is "Arquivo (*.csv)", so the dialog opens on the CSV filter and adds ".csv" to a
    // name typed without a suffix.
    dialog.filterIndex = 0;
    dialog.defaultSuffix = QStringLiteral("csv");
    const auto path = operator_.AskSaveFileName(dialog);
    if (!path)
        return;
    // The count is read before the export runs; the log line below formats this value with the
    // mask "0000000".
    const quint32 n = state_.SampleCount;
    {
        // The block ends before the log and message calls, so this LongTask and any progress
        // dialog it has shown are destroyed before the confirmation box appears.
        LongTask task(this, AppTitle, QStringLiteral("Exportando amostras para %1...").arg(*path));
        // The decimal separator is passed as the low byte of its UTF-16 code; for example, ','
        // (0x002C) stays ','.
        ExportSamplesCsv(*path, state_, char(SystemDecimalSeparator().unicode() & 0xFF),
                         task.Report());
    }
    operator_.WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."),
                       clBlack);
    operator_.WriteLog(Picture(double(n), "0000000", SystemDecimalSeparator()) +
                           QStringLiteral(" amostras salvas."),
                       clBlack);
    operator_.DisplayMessage(
        QStringLiteral("Amostras exportadas para o formato csv com sucesso.\nEste formato pode "
                       "ser visualizado na maioria das planilhas eletrônicas."),
        Prompter::OkButton, Prompter::InformationIcon);
}

void TExportForm::ExportWorkbook() {
    Prompter::FileDialog dialog = ExportSaveDialog();
    // Entry 1 of the shared filter list is "Arquivo (*.xlsx)".
    dialog.filterIndex = 1;
    dialog.defaultSuffix = QStringLiteral("xlsx");
    const auto path = operator_.AskSaveFileName(dialog);
    if (!path)
        return;
    {
        LongTask task(this, AppTitle, QStringLiteral("Criando a planilha %1...").arg(*path));
        ExportSamplesWorkbook(*path, state_, task.Report());
    }
    // The message box and the log line use the same text.
    const QString text = QStringLiteral("Planilha de amostras criada em ") + *path;
    operator_.DisplayMessage(text, Prompter::OkButton, Prompter::InformationIcon);
    operator_.WriteLog(text, clBlack);
}

}  // namespace kv480
