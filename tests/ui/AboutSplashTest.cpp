/*
 * Tests for the about dialog and the start-up splash, run against a main window from
 * `MainFormFixture`. They check the dialog's six text lines, window type and size, and that each
 * menu opening shows a new modal dialog centred on the main window. The splash is checked for its
 * frameless 565×310 picture and its 2000 ms timer. A tick of that timer must show the main window
 * and hide the splash. The last test builds the main window with the splash enabled and drives the
 * tick from inside the splash's modal loop.
 */
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "app/AboutForm.h"
#include "app/Splash.h"
#include "support/Fakes.h"
#include "support/WindowProbes.h"

using namespace kv480;
using namespace kv480::test;

namespace {

QStringList Shown(TAboutForm& about) {
    // A placeholder stands in for an absent label, so a missing one shows up as a readable
    // comparison failure rather than a null dereference.
    QStringList lines;
    for (int i = 1; i <= 6; ++i) {
        auto* l = about.findChild<QLabel*>(QStringLiteral("AboutFormLine%1Label").arg(i));
        lines << (l ? l->text() : QStringLiteral("<missing>"));
    }
    return lines;
}

}  // namespace

class AboutSplashTest : public QObject {
    Q_OBJECT
private slots:
    void aboutShowsSixLines() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TAboutForm about(&form);
        QCOMPARE(about.windowTitle(), QStringLiteral("Sobre"));
        // Masking with Qt::WindowType_Mask compares only the window type, ignoring hint flags.
        QVERIFY((about.windowFlags() & Qt::WindowType_Mask) == Qt::Tool);
        QVERIFY(about.findChild<QFrame*>(QStringLiteral("AboutFormPanel")));
        const QStringList lines = Shown(about);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("Norvale KV-480 Terminal v1.0"));
        QCOMPARE(lines[1], QStringLiteral("Terminal do transmissor de temperatura KV-480."));
        // The build date varies, so only its shape is matched: two digits, two digits and four
        // digits, separated by slashes.
        QVERIFY2(QRegularExpression(
                     QStringLiteral(R"(^Versão 1\.0\.0, compilação de \d\d/\d\d/\d{4}\.$)"))
                     .match(lines[2])
                     .hasMatch(),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3],
                 QStringLiteral("Software proprietário, licenciado aos clientes Norvale."));
        QCOMPARE(lines[4], QStringLiteral("acesse www.norvale.example."));
        QCOMPARE(lines[5], QStringLiteral("Para suporte técnico entre em contato através do e-mail "
                                          "suporte@norvale.example"));
        // Word wrap would let a long line fold and change the dialog's layout.
        for (QLabel* l : about.Lines)
            QVERIFY(!l->wordWrap());
        about.show();
        // These are minimum sizes, so the test does not depend on font metrics.
        QVERIFY(about.width() >= 392);
        QVERIFY(about.height() >= 86);
    }

    void aboutCommandOpensAFreshModalWindowEachTime() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QStringList firstLines;
        QVERIFY(WhileModal<TAboutForm>(
            [&] { form.AboutMenuClick(); },
            [&](TAboutForm& about) {
                // While open, the global `AboutForm` points at the dialog on screen; the check at
                // 832 requires it to be reset to null afterwards.
                QCOMPARE(AboutForm, &about);
                QVERIFY(about.isModal());
                QCOMPARE(about.parentWidget(), &form);
                const QPoint offset = about.geometry().center() - form.geometry().center();
                // A tolerance of 4 pixels in Manhattan distance absorbs rounding when centring.
                QVERIFY2(offset.manhattanLength() <= 4, "centred over the main window");
                firstLines = Shown(about);
            }));
        QCOMPARE(AboutForm, nullptr);
        // No dialog child may outlive its closing, which shows the command builds a new one each
        // time.
        QVERIFY(form.findChildren<TAboutForm*>().isEmpty());
        QVERIFY(
            WhileModal<TAboutForm>([&] { form.AboutMenuClick(); },
                                   [&](TAboutForm& about) { QCOMPARE(Shown(about), firstLines); }));
        // No message boxes may appear while either dialog is open.
        QVERIFY(f.prompter.messages.isEmpty());
    }

    void splashIsABorderlessPictureWithItsTimerRunning() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSplash splash(form, form);
        QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(splash.size(), QSize(565, 310));
        QCOMPARE(splash.SplashTimer->interval(), 2000);
        QVERIFY(splash.SplashTimer->isActive());
        QCOMPARE(splash.SplashImage->objectName(), QStringLiteral("SplashImage"));
        QVERIFY(splash.SplashImage->hasScaledContents());
        splash.show();
        // The picture must fill the whole splash window.
        QCOMPARE(splash.SplashImage->geometry(), splash.rect());
        // Real artwork, not an empty box.
        const QImage picture = SplashPicture(QSize(565, 310));
        QCOMPARE(picture.size(), QSize(565, 310));
        QSet<QRgb> colours;
        // Sampling every fifth pixel gives 113 × 62 = 7006 samples; more than 100 distinct colours
        // rules out a blank or flat fill.
        for (int y = 0; y < picture.height(); y += 5) {
            for (int x = 0; x < picture.width(); x += 5)
                colours.insert(picture.pixel(x, y));
        }
        QVERIFY(colours.size() > 100);
    }

    void splashTickShowsTheMainWindowAndHidesTheSplash() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TSplash splash(form, form);
        splash.show();
        QVERIFY(!form.isVisible());
        // Calling the timer slot directly stands in for the 2 s wait.
        splash.SplashTimerTimer();
        QVERIFY(form.isVisible());
        QVERIFY(!splash.SplashTimer->isActive());
        QVERIFY(!splash.isVisible());
    }

    void startUpShowsTheSplashModallyUntilItsTick() {
        MainFormFixture f;
        bool seen = false;
        // The timer is queued before the main window exists, so it fires inside the splash's modal
        // loop while the constructor is still running.
        QTimer::singleShot(0, [&] {
            QVERIFY(Splash);
            seen = true;
            QCOMPARE(QApplication::activeModalWidget(), Splash);
            QVERIFY(Splash->isVisible());
            TMainForm* starting = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* m = qobject_cast<TMainForm*>(w))
                    starting = m;
            }
            QVERIFY(starting);
            QVERIFY(!starting->isVisible());
            // Nothing of the start-up after the splash has run yet.
            QCOMPARE(starting->Console().RowCount(), 0);
            // The tick ends the modal loop; without it the constructor on the next line would
            // never return.
            Splash->SplashTimerTimer();
        });
        f.form = std::make_unique<TMainForm>(MainFormServices{f.prompter, f.clock, *f.settings,
                                                              f.serial, f.LogFolder(), 1000, true});
        QVERIFY(seen);
        TMainForm& form = *f.form;
        QCOMPARE(Splash, nullptr);
        QVERIFY(form.isVisible());
        QVERIFY(form.findChildren<TSplash*>().isEmpty());
        QCOMPARE(form.focusWidget(), static_cast<QWidget*>(form.MainFormConnectButton));
        // After the splash, start-up has written its two console rows; row 1 carries the log file
        // name and time taken from the fixture's fixed clock.
        QCOMPARE(ConsoleRows(form).size(), 2);
        QCOMPARE(ConsoleRow(form, 1),
                 QStringLiteral(
                     "05/03/2024 - 14:25:01: Arquivo de log log_05032024_142501.txt criado."));
    }
};

// Creates the application object that the widgets need and runs every private slot as a test.
QTEST_MAIN(AboutSplashTest)
#include "AboutSplashTest.moc"
