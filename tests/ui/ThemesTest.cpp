/*
 * Tests the theme dialog and the theme functions from the main window's point of view. Covered
 * here: which entries are listed, preselection from the stored SK value, applying a theme, saving
 * the choice, applying the stored theme at start-up, and what happens when a theme file cannot be
 * read. Every theme is also checked for a complete palette and readable contrast. Themes live in a
 * folder set with SetThemeFolder, and entry 0 is the platform look. cleanup() points back at the
 * resource folder and applies entry 0 after each test, so no theme carries over into the next one.
 * The helpers compute the WCAG relative luminance and contrast ratio, and read pixels from grabbed
 * widget images.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include "app/AboutForm.h"
#include "app/ConsoleView.h"
#include "support/Fakes.h"
#include "support/WindowProbes.h"
#include "ui/RadioGroup.h"
#include "ui/SkinsForm.h"
#include "ui/Themes.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Each 0..1 sRGB channel is made linear (a linear segment below 0.03928, a 2.4 power curve above
// it) and then weighted. Pure white gives 1.0 for each channel and so 0.2126+0.7152+0.0722 = 1.0;
// black gives 0.
double Luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

/// Contrast ratio of two colours, 1 (none) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b) {
    // Black on white gives (1.0+0.05)/(0+0.05) = 21, and equal colours give 1. Taking max over min
    // makes the order of the arguments irrelevant.
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// A pixel of the widget as drawn, away from any text.
QColor Drawn(QWidget* w, QPoint at) {
    // grab() paints the widget off screen, so the pixel reflects the style sheet and palette as
    // they were actually drawn.
    return w->grab().toImage().pixelColor(at);
}

/// Chooses list entry `index` in the theme dialog and presses "Aplicar".
void Choose(TSkinsForm& dialog, int index) {
    // The index is set before the click because the apply button acts on whatever entry is current
    // at that moment.
    dialog.SkinsFormSkinsComboBox->setCurrentIndex(index);
    QTest::mouseClick(dialog.SkinsFormApplyButton, Qt::LeftButton);
}

}  // namespace

class ThemesTest : public QObject {
    Q_OBJECT
private:
    // Captured in initTestCase before any theme is applied, so that the entry-0 test can compare
    // against the look the platform started with.
    QString platformStyle_;
    QPalette platformPalette_;

private slots:
    void initTestCase() {
        platformStyle_ = QApplication::style()->name();
        platformPalette_ = QApplication::palette();
    }
    // Runs after every test function and every data row; it fails if the platform look cannot be
    // restored.
    void cleanup() {
        SetThemeFolder(QStringLiteral(":/themes"));
        QVERIFY(ApplyTheme(0));
    }

    // With no settings written, the dialog opens with no entry selected (index -1) and shows no
    // message.
    void dialogListsTheNineThemesWithNothingSelected() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSkinsForm dialog(form, form.Store(), &form);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Aparência"));
        QComboBox* list = dialog.SkinsFormSkinsComboBox;
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, QStringList({"Windows (padrão)", "Gray", "Blue", "Gold", "Purple", "Carbon",
                                     "Yellow", "Blue Metro", "Windows 10 Blue"}));
        QVERIFY(!list->isEditable());
        QCOMPARE(list->currentIndex(), -1);
        QCOMPARE(list->toolTip(), QStringLiteral("Seleciona o tema do aplicativo"));
        QCOMPARE(dialog.SkinsFormApplyButton->text(), QStringLiteral("Aplicar"));
        QCOMPARE(dialog.SkinsFormApplyButton->toolTip(),
                 QStringLiteral("Aplica o tema selecionado"));
        QCOMPARE(dialog.SkinsFormCloseButton->text(), QStringLiteral("Fechar"));
        QCOMPARE(dialog.SkinsFormCloseButton->toolTip(), QStringLiteral("Fechar"));
        QCOMPARE(dialog.SkinsFormApplyButton->size(), QSize(121, 25));
        QVERIFY(f.prompter.messages.isEmpty());
    }

    void storedChoiceIsPreselected_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("selected");
        QTest::newRow("first") << QByteArray("[Folders]\nSK=0\n") << 0;
        QTest::newRow("gold") << QByteArray("[Folders]\nSK=3\n") << 3;
        QTest::newRow("last") << QByteArray("[Folders]\nSK=8\n") << 8;
        QTest::newRow("no selection") << QByteArray("[Folders]\nSK=-1\n") << -1;
        QTest::newRow("one past the end") << QByteArray("[Folders]\nSK=9\n") << -1;
        QTest::newRow("far off") << QByteArray("[Folders]\nSK=100\n") << -1;
    }
    void storedChoiceIsPreselected() {
        QFETCH(QByteArray, ini);
        QFETCH(int, selected);
        MainFormFixture f;
        f.WriteSettings(ini);
        TMainForm& form = f.Create();
        ApplyTheme(0);  // what start-up applied is not this test's concern
        TSkinsForm dialog(form, form.Store(), &form);
        dialog.show();
        QCOMPARE(dialog.SkinsFormSkinsComboBox->currentIndex(), selected);
        QVERIFY(f.prompter.messages.isEmpty());
    }

    // A non-integer SK value opens the dialog with nothing selected and produces exactly one
    // message and one console row. The row is red at the index counted before the dialog opened.
    void aStoredValueThatIsNotANumberIsReported() {
        MainFormFixture f;
        f.WriteSettings("[Folders]\nSK=azul\n");
        TMainForm& form = f.Create();
        const qsizetype before = form.Console().RowCount();
        TSkinsForm dialog(form, form.Store(), &form);
        dialog.show();
        QCOMPARE(dialog.SkinsFormSkinsComboBox->currentIndex(), -1);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Erro: 'azul' não é um valor inteiro válido para SK."));
        QCOMPARE(form.Console().RowColour(before), clRed);
    }

    // Rows start at 1 and skip entry 0, the platform look, which has no theme file. Each row is
    // named after the theme's style string.
    void everyThemeIsCompleteAndReadable_data() {
        QTest::addColumn<int>("index");
        for (int i = 1; i < int(ThemeTable.size()); ++i)
            QTest::newRow(ThemeTable[std::size_t(i)].style) << i;
    }
    void everyThemeIsCompleteAndReadable() {
        QFETCH(int, index);
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // This window is opened before the theme changes, so the test can show that windows
        // already open pick up the new palette.
        TAboutForm openBefore(&form);
        openBefore.show();

        TSkinsForm dialog(form, form.Store(), &form);
        dialog.show();
        Choose(dialog, index);
        const QString style = QString::fromUtf8(ThemeTable[std::size_t(index)].style);
        QCOMPARE(CurrentStyle(), style);
        QCOMPARE(StoredSetting(f, "SK").toInt(), index);
        QVERIFY(f.prompter.messages.isEmpty());

        // The application's style sheet must be exactly the loaded sheet, and the application
        // palette must carry the theme's window colour.
        const auto look = LoadTheme(style);
        QVERIFY(look);
        QCOMPARE(qApp->styleSheet(), look->styleSheet);
        const QPalette& p = QApplication::palette();
        QCOMPARE(p.color(QPalette::Window), look->palette.color(QPalette::Window));
        // Windows already open and windows made later take the theme alike.
        TAboutForm openAfter(&form);
        for (QWidget* w : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&openBefore),
                           static_cast<QWidget*>(&openAfter)}) {
            QCOMPARE(w->palette().color(QPalette::Window), p.color(QPalette::Window));
        }

        // Each text role is checked against the background it is drawn on. 4.5 is the WCAG minimum
        // ratio for normal text.
        const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
            {QPalette::WindowText, QPalette::Window},
            {QPalette::Text, QPalette::Base},
            {QPalette::ButtonText, QPalette::Button},
            {QPalette::HighlightedText, QPalette::Highlight},
            {QPalette::ToolTipText, QPalette::ToolTipBase},
        };
        for (const auto& [text, back] : pairs) {
            const double c = Contrast(p.color(text), p.color(back));
            QVERIFY2(c >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                              .arg(p.color(text).name(), p.color(back).name())
                                              .arg(c)));
        }
        // Lets pending style and palette changes reach the widgets before their pixels are
        // grabbed.
        QApplication::processEvents();
        // The readings stay black on a light face.
        for (QLabel* panel : {form.MainFormTemperaturePanel, form.MainFormOutputSignalPanel,
                              form.MainFormOutputLevelPanel}) {
            // Sampled 6 px in from the left edge at mid height, to read the panel face rather than
            // the reading text.
            const QColor face = Drawn(panel, QPoint(6, panel->height() / 2));
            QVERIFY2(Contrast(Qt::black, face) >= 10.0, qPrintable(face.name()));
        }
        // The console keeps its white paper for black, red and blue lines.
        QWidget* paper = form.MainFormConsole->viewport();
        // The bottom-right corner, 4 px in, is paper that no console line reaches.
        QCOMPARE(Drawn(paper, QPoint(paper->width() - 4, paper->height() - 4)), QColor(Qt::white));
        // The chart draws its own white background.
        QCOMPARE(Drawn(form.MainFormChart, QPoint(2, 2)), QColor(Qt::white));
    }

    void uncheckedBoxesAndRadioButtonsStandOut_data() {
        QTest::addColumn<int>("index");
        for (int i = 1; i < int(ThemeTable.size()); ++i)
            QTest::newRow(ThemeTable[std::size_t(i)].style) << i;
    }
    void uncheckedBoxesAndRadioButtonsStandOut() {
        QFETCH(int, index);
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(ApplyTheme(index));
        QApplication::processEvents();
        // The log check box, plus every radio button in the group that is not checked. The
        // expected total of 3 means two radio buttons are unchecked.
        QList<QAbstractButton*> unchecked{form.MainFormLogSampleCheckBox};
        for (auto* radio : form.MainFormDataRadioGroup->findChildren<QRadioButton*>()) {
            if (!radio->isChecked())
                unchecked << radio;
        }
        QCOMPARE(unchecked.size(), 3);
        for (QAbstractButton* b : unchecked) {
            QVERIFY(!b->isChecked());
            const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
            QStyleOptionButton option;
            option.initFrom(b);
            // The style gives the rectangle of the check or radio indicator for this button,
            // chosen by whether the button is a check box.
            const QRect mark = b->style()->subElementRect(
                box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, b);
            const QImage image = b->grab().toImage();
            // What surrounds the mark: the button's own background, beside its text.
            const QColor around = image.pixelColor(b->width() - 2, b->height() - 2);
            // Starts at 1.0 (no contrast) and keeps the highest contrast of any pixel inside the
            // indicator against the background, so a visible edge alone is enough to pass.
            double strongest = 1.0;
            for (int y = mark.top(); y <= mark.bottom(); ++y) {
                for (int x = mark.left(); x <= mark.right(); ++x)
                    strongest = std::max(strongest, Contrast(image.pixelColor(x, y), around));
            }
            // The edge of an unchecked mark as a control needs it (3:1) to be found.
            QVERIFY2(
                strongest >= 3.0,
                qPrintable(
                    QStringLiteral("%1 on %2: %3").arg(b->text(), around.name()).arg(strongest)));
        }
    }

    // Entries 1 to 8 are loaded straight from their files. Both the set of (window, button,
    // highlight) colour triples and the set of style sheets must reach 8, so no two themes share
    // all three colours or the same sheet.
    void theEightThemesAreDistinct() {
        std::set<std::tuple<QRgb, QRgb, QRgb>> looks;
        QSet<QString> sheets;
        for (std::size_t i = 1; i < ThemeTable.size(); ++i) {
            const auto look = LoadTheme(QString::fromUtf8(ThemeTable[i].style));
            QVERIFY2(look, ThemeTable[i].style);
            looks.insert({look->palette.color(QPalette::Window).rgb(),
                          look->palette.color(QPalette::Button).rgb(),
                          look->palette.color(QPalette::Highlight).rgb()});
            sheets.insert(look->styleSheet);
        }
        QCOMPARE(looks.size(), std::size_t(8));
        QCOMPARE(sheets.size(), 8);
    }

    void windowsEntryRestoresThePlatformLook() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSkinsForm dialog(form, form.Store(), &form);
        dialog.show();
        // A themed entry is applied first, so that choosing entry 0 afterwards has something to
        // undo.
        Choose(dialog, 5);
        QCOMPARE(CurrentStyle(), QStringLiteral("Carbon"));
        Choose(dialog, 0);
        QCOMPARE(CurrentStyle(), QStringLiteral("Windows"));
        QCOMPARE(QApplication::style()->name(), platformStyle_);
        QVERIFY(qApp->styleSheet().isEmpty());
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 platformPalette_.color(QPalette::Window));
        QCOMPARE(StoredSetting(f, "SK").toInt(), 0);
    }

    // Apply with no selection stores -1 and leaves the platform look. A new main window built
    // afterwards reads that -1 and changes nothing.
    void applyWithoutSelectionStoresMinusOneAndChangesNothing() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        {
            TSkinsForm dialog(form, form.Store(), &form);
            dialog.show();
            QTest::mouseClick(dialog.SkinsFormApplyButton, Qt::LeftButton);
            QVERIFY(dialog.isVisible());  // "Aplicar" leaves the dialog open
        }
        QCOMPARE(StoredSetting(f, "SK").toInt(), -1);
        QCOMPARE(CurrentStyle(), QStringLiteral("Windows"));
        QVERIFY(qApp->styleSheet().isEmpty());

        // Destroying the window lets Create build a fresh one, which reads the stored settings
        // again as at start-up.
        f.form.reset();
        TMainForm& again = f.Create();
        QCOMPARE(CurrentStyle(), QStringLiteral("Windows"));
        TSkinsForm dialog(again, again.Store(), &again);
        dialog.show();
        QCOMPARE(dialog.SkinsFormSkinsComboBox->currentIndex(), -1);
        QVERIFY(f.prompter.messages.isEmpty());
    }

    // Valid indices map to style names, not to the list text. Out-of-range values, -1 and an empty
    // settings file all fall back to the platform style.
    void storedThemeIsAppliedAtStartUp_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("style");
        QTest::newRow("last entry") << QByteArray("[Folders]\nSK=8\n") << "Windows10 Blue";
        QTest::newRow("gray") << QByteArray("[Folders]\nSK=1\n") << "Slate Classico";
        QTest::newRow("nine") << QByteArray("[Folders]\nSK=9\n") << "Windows";
        QTest::newRow("hundred") << QByteArray("[Folders]\nSK=100\n") << "Windows";
        QTest::newRow("no selection") << QByteArray("[Folders]\nSK=-1\n") << "Windows";
        QTest::newRow("nothing stored") << QByteArray() << "Windows";
    }
    void storedThemeIsAppliedAtStartUp() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, style);
        MainFormFixture f;
        f.WriteSettings(ini);
        f.Create();
        QCOMPARE(CurrentStyle(), style);
        // The style sheet is empty exactly when the platform style is in use.
        QCOMPARE(qApp->styleSheet().isEmpty(), style == QStringLiteral("Windows"));
        QVERIFY(f.prompter.messages.isEmpty());
    }

    void chosenThemeSurvivesARestart() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QVERIFY(WhileModal<TSkinsForm>([&] { form.Aparncia1Click(); },
                                       [&](TSkinsForm& dialog) {
                                           QCOMPARE(SkinsForm, &dialog);
                                           QVERIFY(dialog.isModal());
                                           Choose(dialog, 8);
                                           QTest::mouseClick(dialog.SkinsFormCloseButton,
                                                             Qt::LeftButton);
                                           QVERIFY(!dialog.isVisible());
                                       }));
        QCOMPARE(SkinsForm, nullptr);
        QCOMPARE(CurrentStyle(), QStringLiteral("Windows10 Blue"));

        // A new run starts with the platform look and the stored theme.
        f.form.reset();
        // Returning to entry 0 before creating the window mimics a new process, so the style seen
        // afterwards can only come from the stored setting.
        QVERIFY(ApplyTheme(0));
        f.Create();
        QCOMPARE(CurrentStyle(), QStringLiteral("Windows10 Blue"));
    }

    // Changing the list without pressing apply is discarded. The next opening shows the stored
    // entry 2 again, and the style stays the one for entry 2.
    void eachOpeningStartsFromTheStoredChoice() {
        MainFormFixture f;
        f.WriteSettings("[Folders]\nSK=2\n");
        TMainForm& form = f.Create();
        form.show();
        QVERIFY(WhileModal<TSkinsForm>([&] { form.Aparncia1Click(); },
                                       [&](TSkinsForm& dialog) {
                                           QCOMPARE(dialog.SkinsFormSkinsComboBox->currentIndex(),
                                                    2);
                                           dialog.SkinsFormSkinsComboBox->setCurrentIndex(6);
                                       }));
        QVERIFY(WhileModal<TSkinsForm>([&] { form.Aparncia1Click(); },
                                       [&](TSkinsForm& dialog) {
                                           QCOMPARE(dialog.SkinsFormSkinsComboBox->currentIndex(),
                                                    2);
                                       }));
        QCOMPARE(CurrentStyle(), QStringLiteral("Aqua Graphite"));
    }

    // The theme folder is pointed at an empty temporary directory, so entry 3 cannot be loaded.
    // That gives one error message, keeps the previous style and sheet, yet SK is still stored as
    // 3. Entry 0 then succeeds with no further message.
    void aThemeThatCannotBeReadIsNamedAndTheLookStays() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSkinsForm dialog(form, form.Store(), &form);
        dialog.show();
        Choose(dialog, 2);
        const QString sheet = qApp->styleSheet();
        QTemporaryDir empty;
        SetThemeFolder(empty.path());
        Choose(dialog, 3);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Não foi possível aplicar o tema \"Golden Graphite\"."));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::ErrorIcon));
        QCOMPARE(CurrentStyle(), QStringLiteral("Aqua Graphite"));
        QCOMPARE(qApp->styleSheet(), sheet);
        QCOMPARE(StoredSetting(f, "SK").toInt(), 3);
        // The platform look needs no style sheet and is always there.
        Choose(dialog, 0);
        QCOMPARE(CurrentStyle(), QStringLiteral("Windows"));
        QCOMPARE(f.prompter.messages.size(), 1);
    }

    // When the stored theme cannot be read at start-up, there is one message and the platform look
    // is used, and start-up carries on. Reading SP=2 still gives the port name COM3, and the run
    // log name is still set.
    void aStoredThemeThatCannotBeReadIsNamedAtStartUp() {
        MainFormFixture f;
        f.WriteSettings("[Folders]\nSK=4\nSP=2\n");
        QTemporaryDir empty;
        SetThemeFolder(empty.path());
        TMainForm& form = f.Create();
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Não foi possível aplicar o tema \"Amethyst Kamri\"."));
        QCOMPARE(CurrentStyle(), QStringLiteral("Windows"));
        // Start-up goes on with the later settings.
        QCOMPARE(f.serial.portName, QStringLiteral("COM3"));
        QCOMPARE(form.State().RunLogName, QStringLiteral("log_05032024_142501"));
    }

    // ApplyStyle matches style names without regard to letter case. An unknown name, or text from
    // the list that is not a style, returns false and leaves the previous style in place.
    void styleNamesIgnoreLetterCase_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("style");
        QTest::newRow("as listed") << "Metropolis UI Blue" << true << "Metropolis UI Blue";
        QTest::newRow("lower case") << "metropolis ui blue" << true << "Metropolis UI Blue";
        QTest::newRow("upper case") << "WINDOWS10 BLUE" << true << "Windows10 Blue";
        QTest::newRow("platform") << "windows" << true << "Windows";
        QTest::newRow("unknown") << "Obsidian" << false << "Auric";
        QTest::newRow("list text is not a style") << "Gold" << false << "Auric";
    }
    void styleNamesIgnoreLetterCase() {
        QFETCH(QString, asked);
        QFETCH(bool, applied);
        QFETCH(QString, style);
        // Every row starts from this same known style, so a failed call can be seen leaving it
        // unchanged.
        QVERIFY(ApplyStyle(QStringLiteral("Auric")));
        QCOMPARE(ApplyStyle(asked), applied);
        QCOMPARE(CurrentStyle(), style);
    }
};

QTEST_MAIN(ThemesTest)
#include "ThemesTest.moc"
