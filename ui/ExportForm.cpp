#include "ui/ExportForm.h"

#include <QImageWriter>
#include <QPushButton>

#include "app/MainForm.h"
#include "app/TrendChart.h"
#include "files/CsvExport.h"
#include "files/WorkbookExport.h"
#include "sampling/NumberPicture.h"
#include "ui/LongTask.h"
#include "ui/RadioGroup.h"

namespace kv480 {

TExportForm::TExportForm(TMainForm& main, QWidget* parent) : QDialog(parent), main_(main) {
    setObjectName(QStringLiteral("ExportForm"));
    setWindowTitle(QStringLiteral("Exportar log"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    setFixedSize(184, 141);

    ExportFormPanel = new QWidget(this);
    ExportFormPanel->setObjectName(QStringLiteral("ExportFormPanel"));
    ExportFormPanel->setGeometry(0, 0, 184, 141);

    ExportFormRadioGroup =
        new RadioGroup(QStringLiteral("Formato"),
                       {QStringLiteral("Gráfico em BMP"), QStringLiteral("Arquivo CSV"),
                        QStringLiteral("Planilha Excel")},
                       1, ExportFormPanel);
    ExportFormRadioGroup->setObjectName(QStringLiteral("ExportFormRadioGroup"));
    ExportFormRadioGroup->setToolTip(QStringLiteral("Formato a ser exportado"));
    ExportFormRadioGroup->setGeometry(0, 0, 184, 74);
    ExportFormRadioGroup->SetItemIndex(ChartBitmap);

    ExportFormExportButton = new QPushButton(QStringLiteral("Exportar"), ExportFormPanel);
    ExportFormExportButton->setObjectName(QStringLiteral("ExportFormExportButton"));
    ExportFormExportButton->setToolTip(QStringLiteral("Exporta o formato selecionado"));
    ExportFormExportButton->setGeometry(60, 80, 121, 25);

    ExportFormCloseButton = new QPushButton(QStringLiteral("Fechar"), ExportFormPanel);
    ExportFormCloseButton->setObjectName(QStringLiteral("ExportFormCloseButton"));
    ExportFormCloseButton->setToolTip(QStringLiteral("Fechar"));
    ExportFormCloseButton->setGeometry(60, 112, 121, 25);

    connect(ExportFormExportButton, &QPushButton::clicked, this,
            &TExportForm::ExportFormExportButtonClick);
    connect(ExportFormCloseButton, &QPushButton::clicked, this,
            &TExportForm::ExportFormCloseButtonClick);
}

void TExportForm::ExportFormExportButtonClick() {
    main_.ErrorGuard([&] {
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
            default:
                break;
        }
    });
}

void TExportForm::ExportFormCloseButtonClick() {
    close();
}

void TExportForm::ExportChart() {
    const auto path = main_.Prompts().SaveFileName(TMainForm::MainFormImageSaveDialog());
    if (!path)
        return;
    TrendChart& chart = main_.Chart();
    const QImage image = chart.toPixmap(chart.width(), chart.height()).toImage();
    WriteFileSafely(*path, [&](QIODevice& out) {
        QImageWriter writer(&out, "bmp");
        if (image.isNull() || !writer.write(image)) {
            throw Error(QStringLiteral("Não foi possível gravar a imagem do gráfico: %1.")
                            .arg(image.isNull() ? QStringLiteral("o gráfico não tem tamanho")
                                                : writer.errorString()));
        }
    });
    main_.WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."),
                   clBlack);
    main_.DisplayMessage(QStringLiteral("Imagem do gráfico salva com sucesso."), Prompter::OkButton,
                         Prompter::InformationIcon);
}

void TExportForm::ExportCsv() {
    Prompter::FileDialog dialog = TMainForm::MainFormExportSaveDialog();
    dialog.filterIndex = 0;
    dialog.defaultSuffix = QStringLiteral("csv");
    const auto path = main_.Prompts().SaveFileName(dialog);
    if (!path)
        return;
    const TerminalState& state = main_.State();
    const quint32 n = state.SampleCount;
    {
        LongTask task(this, AppTitle, QStringLiteral("Exportando amostras para %1...").arg(*path));
        ExportSamplesCsv(*path, state, char(SystemDecimalSeparator().unicode() & 0xFF),
                         task.Report());
    }
    main_.WriteLog(QStringLiteral("Arquivo ") + *path + QStringLiteral(" salvo com sucesso."),
                   clBlack);
    main_.WriteLog(Picture(double(n), "0000000", SystemDecimalSeparator()) +
                       QStringLiteral(" amostras salvas."),
                   clBlack);
    main_.DisplayMessage(
        QStringLiteral("Amostras exportadas para o formato csv com sucesso.\nEste formato pode "
                       "ser visualizado na maioria das planilhas eletrônicas."),
        Prompter::OkButton, Prompter::InformationIcon);
}

void TExportForm::ExportWorkbook() {
    Prompter::FileDialog dialog = TMainForm::MainFormExportSaveDialog();
    dialog.filterIndex = 1;
    dialog.defaultSuffix = QStringLiteral("xlsx");
    const auto path = main_.Prompts().SaveFileName(dialog);
    if (!path)
        return;
    {
        LongTask task(this, AppTitle, QStringLiteral("Criando a planilha %1...").arg(*path));
        ExportSamplesWorkbook(*path, main_.State(), task.Report());
    }
    const QString text = QStringLiteral("Planilha de amostras criada em ") + *path;
    main_.DisplayMessage(text, Prompter::OkButton, Prompter::InformationIcon);
    main_.WriteLog(text, clBlack);
}

}  // namespace kv480
