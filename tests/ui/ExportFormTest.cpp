/*
 * Checks TExportForm, the dialog that exports the terminal's chart or samples, through a
 * MainFormFixture whose fake prompter records every file dialog and message box and hands back
 * queued file names. Each case picks a format on the radio group and presses the export button. It
 * then compares the file dialog's title, filter and suffix, the bytes written, the new console
 * rows and their colour, and the confirmation or error box. Failures must leave the operator's
 * earlier file and the folder's file list untouched. The menu path must open a fresh modal dialog
 * that starts on the first format each time.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "sampling/NumberPicture.h"
#include "support/Fakes.h"
#include "ui/DialogParts.h"
#include "ui/ExportForm.h"
#include "ui/RadioGroup.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Stores two samples stamped 14:25:00 and 14:25:01 with a full scale of 4000. The expected CSV
// below shows the outputs 2000 and 1000 as 10 and 05 mA, in proportion to that full scale.
void FillStore(TerminalState& s) {
    s.OutputType = 0;
    s.OutputMaxCount = 4000;
    const double temperatures[] = {25.3, -5.2};
    const double outputs[] = {2000.0, 1000.0};
    for (quint32 i = 0; i < 2; ++i) {
        s.Store.SampleTemperatures()[i] = temperatures[i];
        s.Store.SampleOutputs()[i] = outputs[i];
        s.Store.SetSampleStamp(i, QDateTime(QDate(2024, 3, 5), QTime(14, 25, int(i))));
    }
    s.SampleCount = 2;
}

// Console rows written during these exports carry this fixed stamp prefix, so the expected rows
// are built with it.
QString Line(const QString& text) {
    return QStringLiteral("05/03/2024 - 14:25:01: ") + text;
}

// Chooses `format` and presses "Exportar".
void Export(TExportForm& dialog, int format) {
    // The format is set directly on the radio group before the click. An index of -1 leaves no
    // format chosen.
    dialog.ExportFormRadioGroup->SetItemIndex(format);
    QTest::mouseClick(dialog.ExportFormExportButton, Qt::LeftButton);
}

}  // namespace

class ExportFormTest : public QObject {
    Q_OBJECT
private slots:
    void dialogShowsItsFormatsAndButtons() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TExportForm dialog(form, form.State(), form.Chart(), &form);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Exportar log"));
        // Besides the minimum size, the width must also fit the whole window caption.
        QVERIFY(dialog.width() >= 184 && dialog.height() >= 141);
        QVERIFY(dialog.width() >= CaptionWidth(QStringLiteral("Exportar log")));
        QCOMPARE(dialog.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(dialog.ExportFormPanel->objectName(), QStringLiteral("ExportFormPanel"));
        RadioGroup* formats = dialog.findChild<RadioGroup*>("ExportFormRadioGroup");
        QVERIFY(formats);
        QCOMPARE(formats->title(), QStringLiteral("Formato"));
        QCOMPARE(formats->toolTip(), QStringLiteral("Formato a ser exportado"));
        QVERIFY(formats->height() >= 74);
        QCOMPARE(formats->ItemIndex(), 0);
        QStringList items;
        for (QRadioButton* b : formats->findChildren<QRadioButton*>())
            items << b->text();
        QCOMPARE(items, QStringList({"Gráfico em BMP", "Arquivo CSV", "Planilha Excel"}));
        auto* exportButton = dialog.findChild<QPushButton*>("ExportFormExportButton");
        auto* closeButton = dialog.findChild<QPushButton*>("ExportFormCloseButton");
        QCOMPARE(exportButton->text(), QStringLiteral("Exportar"));
        QCOMPARE(exportButton->toolTip(), QStringLiteral("Exporta o formato selecionado"));
        QCOMPARE(closeButton->text(), QStringLiteral("Fechar"));
        QCOMPARE(closeButton->toolTip(), QStringLiteral("Fechar"));
        for (QPushButton* b : {exportButton, closeButton}) {
            // Both buttons share one size and one left edge. The two checks below fix their order:
            // formats, then Exportar, then Fechar.
            QCOMPARE(b->size(), QSize(121, 25));
            QCOMPARE(b->x(), 60);
        }
        QVERIFY(exportButton->y() > formats->geometry().bottom());
        QVERIFY(closeButton->y() > exportButton->geometry().bottom());
    }

    void theChartIsSavedAsABitmapOfItsOnScreenSize() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        TExportForm dialog(form, form.State(), form.Chart(), &form);
        const QString path = f.dir.filePath("grafico.bmp");
        // An earlier file already sits at the path, so the export must overwrite it; the dialog is
        // expected to ask for confirmation.
        WriteFileBytes(path, "an earlier picture");
        // The row count is taken before the export, so mid(rows) yields only the lines the export
        // adds.
        const qsizetype rows = form.Console().RowCount();
        f.prompter.fileNames.push_back(path);
        Export(dialog, TExportForm::ChartBitmap);

        QCOMPARE(f.prompter.fileDialogs.size(), 1);
        const Prompter::FileDialog& d = f.prompter.fileDialogs[0];
        QCOMPARE(d.title, QStringLiteral("Exportar o gráfico em formato bitmap"));
        QCOMPARE(d.filter, QStringLiteral("Arquivo Bitmap (*.bmp)"));
        QCOMPARE(d.defaultSuffix, QStringLiteral("bmp"));
        QCOMPARE(d.initialName, QStringLiteral("grafico.bmp"));
        QVERIFY(d.confirmOverwrite);

        const QByteArray bytes = FileBytes(path);
        QVERIFY(bytes.startsWith("BM"));
        const QImage image = QImage::fromData(bytes, "BMP");
        // The bitmap has the chart's on-screen size. The form was shown above so that this size is
        // not empty.
        QCOMPARE(image.size(), form.Chart().size());
        QVERIFY(!form.Chart().size().isEmpty());
        QCOMPARE(ConsoleRows(form).mid(rows),
                 QStringList{Line("Arquivo " + path + " salvo com sucesso.")});
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Imagem do gráfico salva com sucesso."));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].buttons, 0);
        QCOMPARE(f.prompter.messages[0].icon, 64);
    }

    void csvExportWritesTheFileAndConfirms() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        TExportForm dialog(form, form.State(), form.Chart(), &form);
        const QString path = f.dir.filePath("amostras.csv");
        const qsizetype rows = form.Console().RowCount();
        f.prompter.fileNames.push_back(path);
        Export(dialog, TExportForm::CsvFile);

        QCOMPARE(f.prompter.fileDialogs.size(), 1);
        const Prompter::FileDialog& d = f.prompter.fileDialogs[0];
        QCOMPARE(d.title, QStringLiteral("Exportar log de amostras no formato csv"));
        QCOMPARE(d.filter, QStringLiteral("Arquivo (*.csv);;Arquivo (*.xlsx)"));
        QCOMPARE(d.filterIndex, 0);
        QCOMPARE(d.defaultSuffix, QStringLiteral("csv"));
        QCOMPARE(d.initialName, QStringLiteral("kv480_samples"));

        // The decimal separator comes from the system, so the expected bytes follow the machine's
        // locale.
        const char sep = char(SystemDecimalSeparator().unicode());
        // The file is expected in a single-byte encoding, with ';' after every field including the
        // last. Sample numbers have seven digits and temperatures four integer digits, so -5.2
        // becomes -0005, the separator, then 2. Stamps are written as hh:mm:ss dd/MM/yyyy.
        const QByteArray expected = QByteArray(
                                        "Amostra N\xB0;Temperatura;Sinal da sa\xED"
                                        "da [mA];Instante;\n"
                                        "0000000;0025") +
                                    sep + "3;10" + sep +
                                    "0;14:25:00 05/03/2024;\n"
                                    "0000001;-0005" +
                                    sep + "2;05" + sep + "0;14:25:01 05/03/2024;\n";
        QCOMPARE(FileBytes(path), expected);
        QCOMPARE(ConsoleRows(form).mid(rows),
                 QStringList({Line("Arquivo " + path + " salvo com sucesso."),
                              Line("0000002 amostras salvas.")}));
        // The second new row, which gives the sample count, is written in black like the success
        // row.
        QCOMPARE(form.Console().RowColour(rows + 1), clBlack);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Amostras exportadas para o formato csv com sucesso.\nEste formato "
                                "pode ser visualizado na maioria das planilhas eletrônicas."));
        QCOMPARE(f.prompter.messages[0].buttons, 0);
        QCOMPARE(f.prompter.messages[0].icon, 64);
    }

    void workbookExportConfirmsAndTheNextCsvOffersCsvAgain() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        TExportForm dialog(form, form.State(), form.Chart(), &form);
        const QString path = f.dir.filePath("amostras.xlsx");
        const qsizetype rows = form.Console().RowCount();
        f.prompter.fileNames.push_back(path);
        Export(dialog, TExportForm::Workbook);
        // Only one file name was queued, so this second dialog gets none back, and the export is
        // expected to treat that as a cancel.
        Export(dialog, TExportForm::CsvFile);  // cancelled

        QCOMPARE(f.prompter.fileDialogs.size(), 2);
        QCOMPARE(f.prompter.fileDialogs[0].title,
                 QStringLiteral("Exportar log de amostras no formato csv"));
        // The workbook shares the CSV dialog's title but preselects filter 1 and the xlsx suffix.
        // The next CSV export returns to filter 0 and csv, so the choice is not carried over.
        QCOMPARE(f.prompter.fileDialogs[0].filterIndex, 1);
        QCOMPARE(f.prompter.fileDialogs[0].defaultSuffix, QStringLiteral("xlsx"));
        QCOMPARE(f.prompter.fileDialogs[1].filterIndex, 0);
        QCOMPARE(f.prompter.fileDialogs[1].defaultSuffix, QStringLiteral("csv"));

        // An xlsx file is a ZIP container, and every ZIP file starts with these four bytes.
        QVERIFY(FileBytes(path).startsWith("PK\x03\x04"));
        const QString text = QStringLiteral("Planilha de amostras criada em ") + path;
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, text);
        QCOMPARE(f.prompter.messages[0].buttons, 0);
        QCOMPARE(f.prompter.messages[0].icon, 64);
        QCOMPARE(ConsoleRows(form).mid(rows), QStringList{Line(text)});
        QCOMPARE(form.Console().RowColour(rows), clBlack);
    }

    // One row per failure cause. Where the message holds %1, the native path of the chosen file is
    // put there.
    void failedExportsKeepTheFileAndGoThroughTheGuard_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("csv without a full scale")
            << int(TExportForm::CsvFile) << "amostras.csv"
            << "Erro: Divisão por zero na conversão da saída: a contagem máxima de calibração é 0.";
        QTest::newRow("workbook over another file")
            << int(TExportForm::Workbook) << "amostras.xlsx"
            << "Erro: O arquivo %1 não é uma planilha do Excel (.xlsx).";
        QTest::newRow("bitmap over a folder") << int(TExportForm::ChartBitmap) << "pasta"
                                              << "Erro: Não foi possível criar o arquivo %1: o "
                                                 "caminho é uma pasta.";
    }

    void failedExportsKeepTheFileAndGoThroughTheGuard() {
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(QString, message);
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        // A full scale of 0 is what makes the CSV row fail with the division-by-zero message.
        form.State().OutputMaxCount = 0;
        TExportForm dialog(form, form.State(), form.Chart(), &form);
        const QString path = f.dir.filePath(name);
        // The bitmap row makes a folder at the chosen path so the file cannot be created. The
        // other rows put an earlier file there, whose bytes must survive the failed export.
        if (format == TExportForm::ChartBitmap) {
            QVERIFY(QDir(f.dir.path()).mkdir(name));
        } else {
            WriteFileBytes(path, "the operator's earlier file");
        }
        // The settings file may take the folder chosen; nothing else appears.
        const auto files = [&] {
            QStringList names = QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden);
            names.removeAll(QFileInfo(f.SettingsPath()).fileName());
            return names;
        };
        const QStringList filesBefore = files();
        const qsizetype rows = form.Console().RowCount();
        f.prompter.fileNames.push_back(path);
        Export(dialog, format);

        const QString expected =
            message.contains("%1") ? message.arg(QDir::toNativeSeparators(path)) : message;
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, expected);
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(ConsoleRows(form).mid(rows), QStringList{Line(expected)});
        // The error row is red, and the same text appears both in the box and on the console.
        QCOMPARE(form.Console().RowColour(rows), clRed);
        if (format != TExportForm::ChartBitmap)
            QCOMPARE(FileBytes(path), QByteArray("the operator's earlier file"));
        QCOMPARE(files(), filesBefore);
    }

    void withNoFormatSelectedNothingHappens() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TExportForm dialog(form, form.State(), form.Chart(), &form);
        // With no format chosen, the click must open no file dialog and show no message.
        Export(dialog, -1);
        QVERIFY(f.prompter.fileDialogs.isEmpty());
        QVERIFY(f.prompter.messages.isEmpty());
    }

    void theMenuOpensAFreshModalDialogThatStaysOpenUntilClosed() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        FillStore(form.State());
        const QString path = f.dir.filePath("amostras.csv");
        f.prompter.fileNames.push_back(path);
        int openings = 0;
        bool stayedOpen = false;
        int selectedAtOpening = -1;
        // Queued with a zero timer before the trigger, this lambda runs inside the modal dialog's
        // own event loop. trigger() returns only after the lambda presses Fechar, so the checks
        // after it see everything the lambda did.
        auto operate = [&] {
            auto* dialog = qobject_cast<TExportForm*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++openings;
            selectedAtOpening = dialog->ExportFormRadioGroup->ItemIndex();
            Export(*dialog, TExportForm::CsvFile);
            // Exporting must not close the dialog; only Fechar does.
            stayedOpen = dialog->isVisible();
            QTest::mouseClick(dialog->ExportFormCloseButton, Qt::LeftButton);
        };
        QTimer::singleShot(0, &form, operate);
        form.ExportLogMenu->trigger();
        QCOMPARE(openings, 1);
        QVERIFY(stayedOpen);
        QCOMPARE(selectedAtOpening, 0);
        QVERIFY(QFile::exists(path));
        // No TExportForm is left as a child of the form once it is closed, so the next opening
        // must build a new one.
        QVERIFY(!form.findChild<TExportForm*>());
        // The next opening starts with the first format again.
        QTimer::singleShot(0, &form, operate);
        // Calling the menu's slot directly opens a dialog just as the menu does, again starting on
        // index 0.
        form.Exportarlog1Click();
        QCOMPARE(openings, 2);
        QCOMPARE(selectedAtOpening, 0);
    }
};

// One executable per test class, with each private slot run in turn.
QTEST_MAIN(ExportFormTest)
#include "ExportFormTest.moc"
