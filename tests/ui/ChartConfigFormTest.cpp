/*
 * Qt Test cases for the chart settings dialog of the main form. Each case builds a fresh main form
 * from `MainFormFixture` and drives the dialog either by constructing it directly or by opening it
 * modally through the menu with `WithDialog`. Colour choices come from the fixture's prompter,
 * whose queued `colors` are used one per swatch press, and its recorded `messages` show what the
 * user was told. Results are checked in three places: the dialog's widgets, the live chart, and
 * the stored "LW", "LC" and "BC" settings, which a second `Create()` reads back.
 */
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "support/Fakes.h"
#include "support/WindowProbes.h"
#include "ui/ChartConfigForm.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// Opens the dialog through the menu, lets `act` work in it while it is up.
bool WithDialog(TMainForm& form, const std::function<void(TChartConfigForm&)>& act) {
    // `act` runs inside the modal dialog's event loop, so any check it makes happens while the
    // dialog is still up. Every caller asserts that the returned bool is true.
    return WhileModal<TChartConfigForm>([&] { form.ChartConfigMenuClick(); }, act);
}

}  // namespace

// Each slot ending in `_data` fills the table for the slot of the same name without the suffix,
// and QTest runs that slot once per row.
class ChartConfigFormTest : public QObject {
    Q_OBJECT
private slots:
    // An empty hint means the widget must have no tooltip. An empty text is expected for widgets
    // that are neither labels nor buttons, because the test body reads no text from them.
    void controlsCarryTheirTextsAndHints_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::newRow("width caption") << "ChartFormLineWidthTrackBarLabel"
                                       << "Espessura da Curva"
                                       << "";
        QTest::newRow("width") << "ChartFormLineWidthLabel"
                               << "02"
                               << "Espessura da curva do gráfico";
        QTest::newRow("bar") << "ChartFormLineWidthTrackBar"
                             << ""
                             << "Ajusta a espessura da curva do gráfico";
        QTest::newRow("line caption") << "ChartFormLineColorLabel"
                                      << "Cor da curva"
                                      << "";
        QTest::newRow("line swatch") << "ChartFormLineShape"
                                     << ""
                                     << "Seleciona a cor da curva do gráfico";
        QTest::newRow("background caption") << "ChartFormBackgroundColorLabel"
                                            << "Cor do fundo"
                                            << "";
        QTest::newRow("background swatch") << "ChartFormBackgroundShape"
                                           << ""
                                           << "Seleciona a cor do fundo do gráfico";
        QTest::newRow("apply") << "ChartFormApplyButton"
                               << "Aplicar"
                               << "Aplica as alterações no gráfico";
        QTest::newRow("close") << "ChartFormCloseButton"
                               << "Fechar"
                               << "Fechar";
    }
    void controlsCarryTheirTextsAndHints() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        MainFormFixture f;
        TMainForm& form = f.Create();
        // Building the dialog directly, without the menu, tests its constructed state without any
        // modal loop. The main form is passed as the dialog's owner, as its chart and store
        // source, and as its parent.
        TChartConfigForm dialog(form, form.Chart(), form.Store(), &form);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Gráfico"));
        auto* w = dialog.findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QString shown;
        // Only QLabel and QPushButton text is read. Any other widget leaves `shown` empty, which
        // is what the table gives for the track bar and the swatches.
        if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* b = qobject_cast<QPushButton*>(w))
            shown = b->text();
        QCOMPARE(shown, text);
        QCOMPARE(w->toolTip(), hint);
    }

    void firstOpeningShowsTheChartsLook() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TChartConfigForm dialog(form, form.Chart(), form.Store(), &form);
        // A freshly created main form has no stored settings, so these values show the chart's own
        // defaults: width 2 within the range 1 to 10, a red curve and a white background.
        QCOMPARE(dialog.ChartFormLineWidthTrackBar->minimum(), 1);
        QCOMPARE(dialog.ChartFormLineWidthTrackBar->maximum(), 10);
        QCOMPARE(dialog.ChartFormLineWidthTrackBar->value(), 2);
        QCOMPARE(dialog.ChartFormLineWidthLabel->text(), QStringLiteral("02"));
        QCOMPARE(dialog.ChartFormLineShape->Color(), QColor(Qt::red));
        QCOMPARE(dialog.ChartFormBackgroundShape->Color(), QColor(Qt::white));
    }

    void widthLabelFollowsTheBar_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("label");
        // The label always shows two digits. For example, position 5 shows "05" and position 10
        // shows "10".
        QTest::newRow("left end") << 1 << "01";
        QTest::newRow("middle") << 5 << "05";
        QTest::newRow("right end") << 10 << "10";
        // QSlider clamps a value above its maximum, so 14 becomes 10 and the label reads "10".
        QTest::newRow("past the right end") << 14 << "10";
    }
    void widthLabelFollowsTheBar() {
        QFETCH(int, position);
        QFETCH(QString, label);
        MainFormFixture f;
        TMainForm& form = f.Create();
        TChartConfigForm dialog(form, form.Chart(), form.Store(), &form);
        dialog.ChartFormLineWidthTrackBar->setValue(position);
        QCOMPARE(dialog.ChartFormLineWidthLabel->text(), label);
    }

    void applyChangesTheChartStoresAndSurvivesARestart() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        // The first queued colour answers the curve swatch press and the second answers the
        // background swatch press. This shows that both the left and the right mouse button open
        // the colour choice.
        f.prompter.colors = {QColor(0, 128, 0), QColor(0x10, 0x20, 0x30)};
        QVERIFY(WithDialog(form, [&](TChartConfigForm& dialog) {
            // The global `ChartConfigForm` points at the dialog only while it is open. After it
            // closes, it is cleared to nullptr.
            QCOMPARE(ChartConfigForm, &dialog);
            QVERIFY(dialog.isModal());
            dialog.ChartFormLineWidthTrackBar->setValue(10);
            QTest::mousePress(dialog.ChartFormLineShape, Qt::LeftButton);
            QTest::mousePress(dialog.ChartFormBackgroundShape, Qt::RightButton);
            QCOMPARE(dialog.ChartFormLineShape->Color(), QColor(0, 128, 0));
            QCOMPARE(dialog.ChartFormBackgroundShape->Color(), QColor(0x10, 0x20, 0x30));
            // Nothing reaches the chart before "Aplicar".
            QCOMPARE(form.Chart().LineColor(), QColor(Qt::red));
            // Apply pushes the edits to the chart, writes them to the store, shows one message and
            // closes the dialog.
            QTest::mouseClick(dialog.ChartFormApplyButton, Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
        }));
        QCOMPARE(ChartConfigForm, nullptr);
        QCOMPARE(form.Chart().LineWidth(), 10);
        QCOMPARE(form.Chart().LineColor(), QColor(0, 128, 0));
        QCOMPARE(form.Chart().BackgroundColor(), QColor(0x10, 0x20, 0x30));
        QCOMPARE(StoredSetting(f, "LW").toInt(), 10);
        // Colours are stored as integers with red in the lowest byte. Green (0,128,0) becomes
        // 0x008000, and (0x10,0x20,0x30) becomes 0x302010.
        QCOMPARE(StoredSetting(f, "LC").toInt(), 0x008000);
        QCOMPARE(StoredSetting(f, "BC").toInt(), 0x302010);
        // Exactly one message is expected: the informational confirmation with an OK button under
        // the program caption.
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, QStringLiteral("Gráfico alterado"));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::OkButton));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::InformationIcon));

        // Destroying the form and calling `Create()` again rebuilds it from the same settings
        // file. This proves the applied look is reloaded and that the dialog then starts from it.
        f.form.reset();
        TMainForm& again = f.Create();
        QCOMPARE(again.Chart().LineWidth(), 10);
        QCOMPARE(again.Chart().LineColor(), QColor(0, 128, 0));
        QCOMPARE(again.Chart().BackgroundColor(), QColor(0x10, 0x20, 0x30));
        TChartConfigForm reopened(again, again.Chart(), again.Store(), &again);
        QCOMPARE(reopened.ChartFormLineWidthLabel->text(), QStringLiteral("10"));
        QCOMPARE(reopened.ChartFormLineShape->Color(), QColor(0, 128, 0));
        QCOMPARE(reopened.ChartFormBackgroundShape->Color(), QColor(0x10, 0x20, 0x30));
    }

    void cancelledColourChoiceKeepsTheSwatch() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TChartConfigForm dialog(form, form.Chart(), form.Store(), &form);
        // A nullopt entry acts as a cancelled colour choice. Each press still consumes its entry,
        // which is why the queue must be empty afterwards.
        f.prompter.colors = {std::nullopt, std::nullopt};
        QTest::mousePress(dialog.ChartFormLineShape, Qt::LeftButton);
        QTest::mousePress(dialog.ChartFormBackgroundShape, Qt::LeftButton);
        QCOMPARE(dialog.ChartFormLineShape->Color(), QColor(Qt::red));
        QCOMPARE(dialog.ChartFormBackgroundShape->Color(), QColor(Qt::white));
        QVERIFY(f.prompter.colors.empty());
    }

    void closeAppliesNothingAndTheNextOpeningStartsFromTheChart() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        // Only one colour is queued because only the curve swatch is pressed before Close.
        f.prompter.colors = {QColor(0, 0, 255)};
        QVERIFY(WithDialog(form, [&](TChartConfigForm& dialog) {
            dialog.ChartFormLineWidthTrackBar->setValue(6);
            QTest::mousePress(dialog.ChartFormLineShape, Qt::LeftButton);
            QTest::mouseClick(dialog.ChartFormCloseButton, Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
        }));
        // After Close the chart keeps its defaults and no setting key exists. An invalid QVariant
        // from `StoredSetting` means the key was never written.
        QCOMPARE(form.Chart().LineWidth(), 2);
        QCOMPARE(form.Chart().LineColor(), QColor(Qt::red));
        QVERIFY(!StoredSetting(f, "LW").isValid());
        QVERIFY(!StoredSetting(f, "LC").isValid());
        QVERIFY(f.prompter.messages.isEmpty());
        // The second opening shows the chart's values, not the edits that were discarded when the
        // first dialog closed.
        QVERIFY(WithDialog(form, [&](TChartConfigForm& dialog) {
            QCOMPARE(dialog.ChartFormLineWidthLabel->text(), QStringLiteral("02"));
            QCOMPARE(dialog.ChartFormLineShape->Color(), QColor(Qt::red));
        }));
    }

    // Rows whose two colours are too alike must be refused. Yellow on white is refused, while cyan
    // on white and yellow on dark blue are accepted. Only these rows define the expected outcome.
    void aCurveColourTheBackgroundWouldHideIsRefused_data() {
        QTest::addColumn<QColor>("line");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("refused");
        QTest::newRow("white on white") << QColor(Qt::white) << QColor(Qt::white) << true;
        QTest::newRow("yellow on white") << QColor(255, 255, 0) << QColor(Qt::white) << true;
        QTest::newRow("black on black") << QColor(Qt::black) << QColor(Qt::black) << true;
        QTest::newRow("dark blue on black") << QColor(0, 0, 64) << QColor(Qt::black) << true;
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << false;
        QTest::newRow("yellow on dark blue") << QColor(255, 255, 0) << QColor(0, 0, 128) << false;
        QTest::newRow("cyan on white") << QColor(0, 255, 255) << QColor(Qt::white) << false;
    }
    void aCurveColourTheBackgroundWouldHideIsRefused() {
        QFETCH(QColor, line);
        QFETCH(QColor, background);
        QFETCH(bool, refused);
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        // The first colour goes to the curve and the second to the background, so the check sees
        // both new colours together on Apply.
        f.prompter.colors = {line, background};
        QVERIFY(WithDialog(form, [&](TChartConfigForm& dialog) {
            QTest::mousePress(dialog.ChartFormLineShape, Qt::LeftButton);
            QTest::mousePress(dialog.ChartFormBackgroundShape, Qt::LeftButton);
            QTest::mouseClick(dialog.ChartFormApplyButton, Qt::LeftButton);
            // A refused choice stays in the dialog, to be mended.
            QCOMPARE(dialog.isVisible(), refused);
            QCOMPARE(dialog.ChartFormLineShape->Color(), line);
        }));
        // Either outcome produces exactly one message: an error explaining the refusal, or the
        // usual confirmation.
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 refused ? QStringLiteral("A curva não apareceria: a cor da curva e a cor do fundo "
                                          "são parecidas demais. Escolha uma cor da curva que se "
                                          "destaque do fundo.")
                         : QStringLiteral("Gráfico alterado"));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].icon,
                 int(refused ? Prompter::ErrorIcon : Prompter::InformationIcon));
        // A refused pair leaves the chart at its red-on-white defaults and writes neither colour
        // to the store. An accepted pair is applied and stored in the integer form from
        // `ColorToValue`.
        QCOMPARE(form.Chart().LineColor(), refused ? QColor(Qt::red) : line);
        QCOMPARE(form.Chart().BackgroundColor(), refused ? QColor(Qt::white) : background);
        QCOMPARE(StoredSetting(f, "LC").isValid(), !refused);
        QCOMPARE(StoredSetting(f, "BC").isValid(), !refused);
        if (!refused)
            QCOMPARE(StoredSetting(f, "LC").toInt(), ColorToValue(line));
    }

    void aStoredCurveItsBackgroundHidesIsDrawnInTheScalesColour_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QColor>("drawn");
        QTest::addColumn<QString>("line");
        QTest::newRow("white on white")
            << QByteArray("LC=16777215\nBC=16777215\n") << QColor(Qt::black)
            << "A cor da curva guardada não se destaca do fundo do "
               "gráfico: a curva é desenhada em preto.";
        QTest::newRow("black on black") << QByteArray("LC=0\nBC=0\n") << QColor(Qt::white)
                                        << "A cor da curva guardada não se destaca do fundo do "
                                           "gráfico: a curva é desenhada em branco.";
    }
    void aStoredCurveItsBackgroundHidesIsDrawnInTheScalesColour() {
        QFETCH(QByteArray, ini);
        QFETCH(QColor, drawn);
        QFETCH(QString, line);
        MainFormFixture f;
        // The stored values are written under the "[Folders]" section before the form is created,
        // so they are read during construction.
        f.WriteSettings("[Folders]\n" + ini);
        TMainForm& form = f.Create();
        QCOMPARE(form.Chart().LineColor(), drawn);
        // Console row 1 must end with the warning naming the colour actually used for drawing.
        // That row must be coloured `clBlack`.
        QVERIFY2(ConsoleRow(form, 1).endsWith(line), qPrintable(ConsoleRow(form, 1)));
        QCOMPARE(form.Console().RowColour(1), clBlack);
        // What was stored stays as it was.
        QCOMPARE(StoredSetting(f, "LC").toString(), QString::fromLatin1(ini.split('\n')[0].mid(3)));
    }

    void settingsThatCannotBeWrittenKeepTheNewLookAndCloseTheDialog() {
        MainFormFixture f;
        QVERIFY(QDir().mkpath(f.SettingsPath()));  // a folder where the file should be
        TMainForm& form = f.Create();
        form.show();
        // The row count taken before opening the dialog is the index of the first new console row,
        // where the write error must appear.
        const qsizetype before = form.Console().RowCount();
        QVERIFY(WithDialog(form, [&](TChartConfigForm& dialog) {
            dialog.ChartFormLineWidthTrackBar->setValue(4);
            QTest::mouseClick(dialog.ChartFormApplyButton, Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
        }));
        // A failed write still changes the chart and closes the dialog. The single message is the
        // error, not the confirmation.
        QCOMPARE(form.Chart().LineWidth(), 4);
        QCOMPARE(f.prompter.messages.size(), 1);
        QVERIFY2(f.prompter.messages[0].text.startsWith(
                     QStringLiteral("Erro: Não foi possível gravar LW nas configurações")),
                 qPrintable(f.prompter.messages[0].text));
        // The error is also logged to the console in red, and the row's text ends with the same
        // text the user was shown.
        QCOMPARE(form.Console().RowColour(before), clRed);
        QVERIFY(form.Console().RowText(before).endsWith(f.prompter.messages[0].text));
    }
};

// QTEST_MAIN supplies `main()`. The moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(ChartConfigFormTest)
#include "ChartConfigFormTest.moc"
