/*
 * Exercises the window's output adjustment dialog through a fake serial port and checks the bytes
 * it writes against hex expectations. A Terminal wraps the fixture: it stores low and high counts
 * and an output type in the window state, marks the port open, and reaches the one dialog the
 * window owns. For a known output type, each opening writes a four-byte point frame for the low
 * count and one for the high count. A timer streams seven-byte adjustment frames only after the
 * stored counts or the operator move a slider. Other tests cover Apply, the transmitter's reply,
 * the ways to close, a closed port, and the modal menu path that first reads the configuration.
 */
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "device/OutputAdjustForm.h"
#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Lets expectations be written as readable byte groups such as "F8 00 03 20" by stripping the
// spaces before the hex conversion.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

/// A connected terminal with a calibration in its state and the start-up dialog.
struct Terminal {
    // The defaults give output 0, the 4-20 mA entry, with counts 800 and 4000. The state is filled
    // and the port marked open before ConnectedPresentation runs, so whatever it does already sees
    // a connected terminal with this calibration.
    explicit Terminal(quint32 low = 800, quint32 high = 4000, quint8 output = 0) {
        TMainForm& form = f.Create();
        SetCalibration(low, high, output);
        f.serial.open = true;
        form.ConnectedPresentation();
    }
    // This only changes the window state. The dialog takes the new counts the next time it opens,
    // as the changed-calibration test shows.
    void SetCalibration(quint32 low, quint32 high, quint8 output) {
        f.form->State().OutputMinCount = low;
        f.form->State().OutputMaxCount = high;
        f.form->State().OutputType = output;
    }
    TMainForm& Form() { return *f.form; }
    // The dialog is reached through the global OutputAdjustForm. If it is missing or parented to
    // another window, qFatal ends the whole run, because every later check would dereference it.
    TOutputAdjustForm& D() {
        if (!OutputAdjustForm || OutputAdjustForm->parent() != f.form.get())
            qFatal("no output adjustment dialog made with the window");
        return *OutputAdjustForm;
    }
    /// Shows the dialog (non-modally) and waits for the point frames to go out.
    void Open() {
        // Shown non-modally so the test keeps control. Waiting for the session's send queue
        // matters because the point frames leave with pauses, not all at once.
        D().show();
        QTRY_VERIFY(Form().Session().SendQueueIdle());
    }
    /// Opens and closes the dialog, forgets what was sent, and opens it again: the second
    /// opening with the counts the sliders already show.
    void Reopen() {
        // The first opening moves both sliders from 0 to the stored counts. The second finds them
        // already there, so a test starts with only the point frames written and the stream
        // stopped.
        Open();
        D().close();
        f.serial.written.clear();
        Open();
    }
    /// Waits for `count` more adjustment frames and returns everything written after `from`.
    QByteArray AdjustFrames(qsizetype from, int count) {
        // For example, from 8 and count 2 waits for 8 + 2 × OutputAdjustFrameLength bytes. A
        // timeout only logs a warning and returns the shorter slice, so the caller's comparison is
        // what reports the mismatch.
        const qsizetype want = from + qsizetype(count) * OutputAdjustFrameLength;
        if (!QTest::qWaitFor([&] { return f.serial.written.size() >= want; }, 5000))
            qWarning("only %d bytes were written", int(f.serial.written.size()));
        return f.serial.written.mid(from, want - from);
    }

    MainFormFixture f;
};

// Builds the expected run of n identical adjustment frames, since each tick repeats the same frame
// while nothing changes.
QByteArray Times(const QByteArray& bytes, int n) {
    QByteArray all;
    for (int i = 0; i < n; ++i)
        all += bytes;
    return all;
}

}  // namespace

class OutputAdjustFormTest : public QObject {
    Q_OBJECT
private slots:
    // Each row names a child widget by object name, the text ShownText should report for it, and
    // its tool tip. An empty string means no text or no hint.
    void controlsCarryTheirTextsAndHints_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::newRow("output caption") << "OutputAdjustFormOutputLabel"
                                        << "Tipo da Saída"
                                        << "";
        QTest::newRow("output list") << "OutputAdjustOutputComboBox"
                                     << "4-20 mA"
                                     << "Selecione o tipo de saída";
        QTest::newRow("low level") << "OutputAdjustFormMinOutputLevelLabel"
                                   << "Nível: 00.0%"
                                   << "Valor em % do range da saída";
        QTest::newRow("low end") << "OutputAdjustFormMinLabel"
                                 << "4 mA"
                                 << "";
        QTest::newRow("low slider") << "OutputAdjustFormMinTrackBar"
                                    << ""
                                    << "Ajuste do sinal mínimo";
        QTest::newRow("high level") << "OutputAdjustFormMaxOutputLevelLabel"
                                    << "Nível: 00.0%"
                                    << "Valor em % do range da saída";
        QTest::newRow("high end") << "OutputAdjustFormMaxLabel"
                                  << "20 mA"
                                  << "";
        QTest::newRow("high slider") << "OutputAdjustFormMaxTrackBar"
                                     << ""
                                     << "Ajuste do sinal máximo";
        QTest::newRow("apply") << "OutputAdjustFormApplyButton"
                               << "Aplicar"
                               << "Confirma os ajustes";
        QTest::newRow("close") << "OutputAdjustFormCloseButton"
                               << "Sair"
                               << "Fechar";
    }
    // The window title is checked again in every row, so any row fails if the dialog is mistitled.
    void controlsCarryTheirTextsAndHints() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        Terminal t;
        TOutputAdjustForm& d = t.D();
        QCOMPARE(d.windowTitle(), QStringLiteral("Ajustar Saída"));
        auto* w = d.findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(ShownText(w), text);
        QCOMPARE(w->toolTip(), hint);
    }

    // The window builds the dialog itself and leaves it hidden: both sliders span 0 to 4096 and
    // sit at 0, the timer has a 500 ms interval and is idle, and nothing has been written yet.
    void theDialogIsMadeOnceWithTheWindowAndStartsAtRest() {
        Terminal t;
        TOutputAdjustForm& d = t.D();
        QVERIFY(!d.isVisible());
        QCOMPARE(t.Form().findChildren<TOutputAdjustForm*>().size(), 1);
        for (QSlider* s : {d.OutputAdjustFormMinTrackBar, d.OutputAdjustFormMaxTrackBar}) {
            QCOMPARE(s->minimum(), 0);
            QCOMPARE(s->maximum(), 4096);
            QCOMPARE(s->value(), 0);
            QCOMPARE(s->orientation(), Qt::Horizontal);
            QCOMPARE(s->height(), 45);
        }
        QCOMPARE(d.OutputAdjustOutputComboBox->count(), 2);
        QCOMPARE(d.OutputAdjustOutputComboBox->itemText(1), QStringLiteral("0-10 V"));
        QCOMPARE(d.OutputAdjustCommTimer->interval(), 500);
        QVERIFY(!d.OutputAdjustCommTimer->isActive());
        QCOMPARE(d.AdjustedPoint, quint8(0));
        QCOMPARE(d.font().family(), QStringLiteral("Tahoma"));
        QVERIFY(t.f.serial.written.isEmpty());
        // Destroying the window must also clear the global pointer, so a later test can never
        // reach a dialog that no longer exists.
        t.f.form.reset();
        QCOMPARE(OutputAdjustForm, nullptr);
    }

    void firstOpeningNamesThePointsAndThenStreamsTheAdjustment() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        d.show();
        // The first byte leaves at once, the rest with their pauses.
        QCOMPARE(HexText(t.f.serial.written), QByteArray("F8"));
        QTRY_VERIFY(t.Form().Session().SendQueueIdle());
        // Traced from the calibration: 800 = 0x0320 follows "F8 00", and 4000 = 0x0FA0 follows "F8
        // 01". The byte after F8 is 00 for the low point and 01 for the high one.
        QCOMPARE(HexText(t.f.serial.written), QByteArray("F8 00 03 20 F8 01 0F A0"));
        // Levels are counts against 4096: 800/4096 = 19.53% shows as 19.5, and 4000/4096 = 97.66%
        // shows as 97.7.
        QCOMPARE(d.OutputAdjustFormMinOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 19.5%")));
        QCOMPARE(d.OutputAdjustFormMaxOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 97.7%")));
        QCOMPARE(d.OutputAdjustFormMinTrackBar->value(), 800);
        QCOMPARE(d.OutputAdjustFormMaxTrackBar->value(), 4000);
        // Both sliders moved away from 0 with the high one last, so the high point (1) is the one
        // being adjusted.
        QCOMPARE(d.AdjustedPoint, quint8(1));
        QVERIFY(d.OutputAdjustCommTimer->isActive());
        // Without any operator action, the adjustment goes out tick after tick.
        QCOMPARE(HexText(t.AdjustFrames(8, 2)), HexText(Times(Hex("F8 00 01 03 20 0F A0"), 2)));
        d.close();
    }

    void secondOpeningWithTheSameCountsOnlyNamesThePoints() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Reopen();
        QCOMPARE(HexText(t.f.serial.written), QByteArray("F8 00 03 20 F8 01 0F A0"));
        // No slider moved on this opening, so the stream stays off even though the point frames
        // went out again.
        QVERIFY(!d.OutputAdjustCommTimer->isActive());
        // One and a half tick intervals, so at least one tick would have fallen inside the wait.
        QTest::qWait(3 * OutputAdjustIntervalMs / 2);
        QCOMPARE(HexText(t.f.serial.written), QByteArray("F8 00 03 20 F8 01 0F A0"));
        // The labels show the counts again; the last slider to change is still the high one.
        QCOMPARE(d.OutputAdjustFormMinOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 19.5%")));
        QCOMPARE(d.AdjustedPoint, quint8(1));
        d.close();
    }

    void aChangedCalibrationStartsTheAdjustmentAgainOnOpening() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Open();
        d.close();
        // Only the low count changes, from 800 to 819. Only the low slider moves, so AdjustedPoint
        // falls back to 0 and the frame carries 819 = 0x0333.
        t.SetCalibration(819, 4000, 0);
        t.f.serial.written.clear();
        t.Open();
        QCOMPARE(d.AdjustedPoint, quint8(0));
        QVERIFY(d.OutputAdjustCommTimer->isActive());
        QCOMPARE(HexText(t.AdjustFrames(8, 1)), QByteArray("F8 00 00 03 33 0F A0"));
        d.close();
    }

    void movingTheLowSliderShowsItsLevelAndMakesItTheAdjustedPoint() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Reopen();
        // A slider move after a quiet reopen starts the stream. 1000/4096 = 24.41% shows as 24.4,
        // and 1000 = 0x03E8 in the frame.
        d.OutputAdjustFormMinTrackBar->setValue(1000);
        QCOMPARE(d.OutputAdjustFormMinOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 24.4%")));
        QCOMPARE(d.AdjustedPoint, quint8(0));
        QVERIFY(d.OutputAdjustCommTimer->isActive());
        QCOMPARE(HexText(t.AdjustFrames(8, 1)), QByteArray("F8 00 00 03 E8 0F A0"));
        // Moving the high slider hands the adjustment over to the high point.
        d.OutputAdjustFormMaxTrackBar->setValue(4096);
        QCOMPARE(d.OutputAdjustFormMaxOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 100.0%")));
        // Offset 15 is 8 point-frame bytes plus one seven-byte adjustment frame. The high slider
        // at 4096 gives 0x1000 in the frame and a level of 100.0%.
        QCOMPARE(HexText(t.AdjustFrames(15, 1)), QByteArray("F8 00 01 03 E8 10 00"));
        d.close();
    }

    void minimisingAndRestoringKeepsTheSlidersAndSendsNoPointAgain() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Reopen();
        // The window must be exposed so that minimising and restoring reach it as real state
        // changes.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.OutputAdjustFormMinTrackBar->setValue(1000);
        // Counting from here leaves out the opening's point frames and the stream written so far.
        const qsizetype from = t.f.serial.written.size();
        d.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(d.isMinimized());
        d.setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(!d.isMinimized());
        QCOMPARE(d.OutputAdjustFormMinTrackBar->value(), 1000);
        QCOMPARE(d.OutputAdjustFormMinOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 24.4%")));
        QCOMPARE(d.AdjustedPoint, quint8(0));
        // Only the adjustment of the operator's positions goes out; no point frame names the
        // transmitter's old counts again.
        QCOMPARE(HexText(t.AdjustFrames(from, 2)), HexText(Times(Hex("F8 00 00 03 E8 0F A0"), 2)));
        d.close();
    }

    void onlyTheLatestPositionsGoOutOnATick() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Reopen();
        // A hundred changes land before any tick, yet the tick sends only the last position, 900 =
        // 0x0384, not one frame per change.
        for (int p = 801; p <= 900; ++p)
            d.OutputAdjustFormMinTrackBar->setValue(p);
        QCOMPARE(HexText(t.AdjustFrames(8, 1)), QByteArray("F8 00 00 03 84 0F A0"));
        d.close();
    }

    void switchingTheOutputRenamesTheEndsAndGoesOutWithTheNextFrame() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Open();
        // Index 1 is the 0-10 V entry, so the end labels switch to volts at once.
        d.OutputAdjustOutputComboBox->setCurrentIndex(1);
        QCOMPARE(d.OutputAdjustFormMinLabel->text(), QStringLiteral("0 V"));
        QCOMPARE(d.OutputAdjustFormMaxLabel->text(), QStringLiteral("10 V"));
        // No point frame for the switch: only the point frames of the opening, then adjustment
        // frames that name the new output.
        QCOMPARE(HexText(t.AdjustFrames(8, 1)), QByteArray("F8 01 01 03 20 0F A0"));
        // The opening's point frames still name points 00 and 01, showing that the switch itself
        // wrote no point frame.
        QCOMPARE(HexText(t.f.serial.written.left(8)), QByteArray("F8 00 03 20 F8 01 0F A0"));
        d.OutputAdjustOutputComboBox->setCurrentIndex(0);
        // Switching back restores the milliamp texts.
        QCOMPARE(d.OutputAdjustFormMinLabel->text(), QStringLiteral("4 mA"));
        QCOMPARE(d.OutputAdjustFormMaxLabel->text(), QStringLiteral("20 mA"));
        d.close();
    }

    void aVoltageOutputNamesItsOwnPoints() {
        // Output type 1 selects the 0-10 V entry, and here the point frames name points 02 and 03
        // instead of 00 and 01.
        Terminal t(0, 4000, 1);
        TOutputAdjustForm& d = t.D();
        t.Open();
        QCOMPARE(HexText(t.f.serial.written), QByteArray("F8 02 00 00 F8 03 0F A0"));
        QCOMPARE(d.OutputAdjustOutputComboBox->currentText(), QStringLiteral("0-10 V"));
        QCOMPARE(d.OutputAdjustFormMinLabel->text(), QStringLiteral("0 V"));
        QCOMPARE(d.OutputAdjustFormMaxLabel->text(), QStringLiteral("10 V"));
        // A count of 0 shows as "00.0%", with two digits before the separator.
        QCOMPARE(d.OutputAdjustFormMinOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 00.0%")));
        // Only the high slider moved (the low one was at 0 already).
        QCOMPARE(d.AdjustedPoint, quint8(1));
        QCOMPARE(HexText(t.AdjustFrames(8, 1)), QByteArray("F8 01 01 00 00 0F A0"));
        d.close();
    }

    void countsAboveTheSliderPutItAtTheTopButTheLabelShowsTheCount() {
        Terminal t(819, 5000, 0);
        TOutputAdjustForm& d = t.D();
        t.Open();
        // QSlider clamps 5000 to its maximum of 4096, but the label is computed from the count:
        // 5000/4096 = 122.07% shows as 122.1.
        QCOMPARE(d.OutputAdjustFormMaxTrackBar->value(), 4096);
        QCOMPARE(d.OutputAdjustFormMaxOutputLevelLabel->text(),
                 Decimal(QStringLiteral("Nível: 122.1%")));
        // The high point frame carries 0x1000 = 4096, the clamped slider value rather than 5000,
        // while the low one carries 819 = 0x0333.
        QCOMPARE(HexText(t.f.serial.written), QByteArray("F8 00 03 33 F8 01 10 00"));
        d.close();
    }

    void levelTextsUseTheDecimalSeparator() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        // The separator is set before opening and is used both for the opening texts and for later
        // slider moves.
        d.SetSeparator(QChar(','));
        t.Open();
        QCOMPARE(d.OutputAdjustFormMinOutputLevelLabel->text(), QStringLiteral("Nível: 19,5%"));
        QCOMPARE(d.OutputAdjustFormMaxOutputLevelLabel->text(), QStringLiteral("Nível: 97,7%"));
        d.OutputAdjustFormMinTrackBar->setValue(1000);
        QCOMPARE(d.OutputAdjustFormMinOutputLevelLabel->text(), QStringLiteral("Nível: 24,4%"));
        d.close();
    }

    void anOutputTypeWithoutAnEntryNamesNoPointAndSendsNoAdjustment() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        // Output type 5 has no entry in the list. It is set after the dialog exists, so the dialog
        // only meets it on opening.
        t.SetCalibration(700, 3900, 5);
        t.Open();
        // With no entry selected, the end labels keep their milliamp texts and no point frame is
        // written.
        QCOMPARE(d.OutputAdjustOutputComboBox->currentIndex(), -1);
        QCOMPARE(d.OutputAdjustFormMinLabel->text(), QStringLiteral("4 mA"));
        QVERIFY(t.f.serial.written.isEmpty());
        // The timer runs, yet its ticks write nothing while no output is selected.
        QVERIFY(d.OutputAdjustCommTimer->isActive());
        QTest::qWait(3 * OutputAdjustIntervalMs / 2);
        QVERIFY(t.f.serial.written.isEmpty());
        // Once the operator names the output, the adjustment goes out.
        d.OutputAdjustOutputComboBox->setCurrentIndex(0);
        // Counted from byte 0, since nothing came before. Both sliders moved from 0 with the high
        // one last, so the frame has point 01, 700 = 0x02BC and 3900 = 0x0F3C.
        QCOMPARE(HexText(t.AdjustFrames(0, 1)), QByteArray("F8 00 01 02 BC 0F 3C"));
        d.close();
    }

    void aplicarAsksTheTransmitterToKeepTheAdjustmentAndTheStreamGoesOn() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Open();
        QTest::mouseClick(d.OutputAdjustFormApplyButton, Qt::LeftButton);
        // Apply writes its single command byte, F9, directly after the point frames and before any
        // tick.
        QCOMPARE(HexText(t.f.serial.written), QByteArray("F8 00 03 20 F8 01 0F A0 F9"));
        QVERIFY(d.isVisible());
        QVERIFY(d.OutputAdjustCommTimer->isActive());
        // The stream resumes at byte 9, just after that one byte, with the same frame as before.
        QCOMPARE(HexText(t.AdjustFrames(9, 1)), QByteArray("F8 00 01 03 20 0F A0"));
        QVERIFY(t.f.prompter.messages.isEmpty());
        d.close();
    }

    void theTransmittersAnswerIsReportedAndTheDialogStaysAsItIs() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Open();
        d.OutputAdjustFormMinTrackBar->setValue(1000);
        QTest::mouseClick(d.OutputAdjustFormApplyButton, Qt::LeftButton);
        const qsizetype rows = t.Form().Console().RowCount();
        // Delivering the reply adds exactly one console row and one information message. The
        // dialog, its timer and the moved slider stay as they were.
        t.f.serial.Deliver(EncodeReply(OutputAdjustedReply));
        QCOMPARE(t.Form().Console().RowCount(), rows + 1);
        QCOMPARE(ConsoleRow(t.Form(), rows),
                 QStringLiteral("05/03/2024 - 14:25:01: Saída ajustada."));
        QCOMPARE(t.f.prompter.messages.size(), 1);
        QCOMPARE(t.f.prompter.messages[0].text, QStringLiteral("Saída ajustada."));
        QCOMPARE(t.f.prompter.messages[0].icon, int(Prompter::InformationIcon));
        QVERIFY(d.isVisible());
        QVERIFY(d.OutputAdjustCommTimer->isActive());
        QCOMPARE(d.OutputAdjustFormMinTrackBar->value(), 1000);
        d.close();
    }

    // The rows cover both Return and Enter, and every control that can take focus, Apply included.
    void returnNeverStoresTheTrim_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::newRow("low slider, Return") << "OutputAdjustFormMinTrackBar" << int(Qt::Key_Return);
        QTest::newRow("high slider, Enter") << "OutputAdjustFormMaxTrackBar" << int(Qt::Key_Enter);
        QTest::newRow("output list, Return") << "OutputAdjustOutputComboBox" << int(Qt::Key_Return);
        QTest::newRow("Aplicar itself, Return")
            << "OutputAdjustFormApplyButton" << int(Qt::Key_Return);
    }
    void returnNeverStoresTheTrim() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        // Zero counts mean the expected 800 and 4000 can only come from the configuration frame
        // delivered during the wait.
        Terminal t(0, 0, 0);
        TMainForm& form = t.Form();
        form.show();
        // Delivered 300 ms after the menu item starts waiting for the transmitter.
        QTimer::singleShot(300, [&] {
            t.f.serial.Deliver(EncodeConfigFrame({800, 4000, 0, 400, 1, 0}));
        });
        QByteArray written;
        bool defaultButton = true;
        QVERIFY(WhenModal<TOutputAdjustForm>([&] { form.AjustarSada1->trigger(); },
                                             [&](TOutputAdjustForm& d) {
                                                 QTRY_VERIFY(form.Session().SendQueueIdle());
                                                 auto* w = d.findChild<QWidget*>(focus);
                                                 QVERIFY(w);
                                                 w->setFocus(Qt::TabFocusReason);
                                                 // Recorded before the key press: a default button
                                                 // would let Return reach it through the dialog, so
                                                 // the test also requires that neither button is
                                                 // default.
                                                 defaultButton =
                                                     d.OutputAdjustFormApplyButton->isDefault() ||
                                                     d.OutputAdjustFormCloseButton->isDefault();
                                                 QTest::keyClick(w, Qt::Key(key));
                                                 // Long enough for an adjustment frame after
                                                 // whatever the key sent.
                                                 QTest::qWait(700);
                                                 QVERIFY(d.isVisible());
                                                 written = t.f.serial.written;
                                             }));
        // The bytes start with the one byte the menu item writes before waiting, then the point
        // frames for the delivered counts.
        QVERIFY2(written.startsWith(QByteArray::fromHex("FAF8000320F8010FA0")),
                 HexText(written).constData());
        // Nothing but adjustment frames after the opening: never the apply command (F9).
        QVERIFY2(!written.contains(char(ApplyOutputCommand)), HexText(written).constData());
        QVERIFY(t.f.prompter.messages.isEmpty());
        QVERIFY(!defaultButton);
    }

    // how picks Sair (0), the window's close (1) or the Escape key (2).
    void closingStopsTheStreamHoweverTheDialogCloses_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Sair") << 0;
        QTest::newRow("close box") << 1;
        QTest::newRow("Escape") << 2;
    }
    void closingStopsTheStreamHoweverTheDialogCloses() {
        QFETCH(int, how);
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        t.Open();
        QVERIFY(d.OutputAdjustCommTimer->isActive());
        if (how == 0)
            QTest::mouseClick(d.OutputAdjustFormCloseButton, Qt::LeftButton);
        else if (how == 1)
            d.close();
        else
            QTest::keyClick(&d, Qt::Key_Escape);
        // Every way of closing both hides the dialog and stops the timer.
        QVERIFY(!d.isVisible());
        QVERIFY(!d.OutputAdjustCommTimer->isActive());
        // The queue is drained first so that the snapshot holds everything already queued. Any
        // byte after it would come from a tick that should not exist.
        QTRY_VERIFY(t.Form().Session().SendQueueIdle());
        const QByteArray sent = t.f.serial.written;
        QTest::qWait(3 * OutputAdjustIntervalMs / 2);
        QCOMPARE(HexText(t.f.serial.written), HexText(sent));
    }

    void aClosedPortTakesEverythingWithoutAWord() {
        Terminal t(800, 4000, 0);
        TOutputAdjustForm& d = t.D();
        // The port is marked closed before opening. Point frames, Apply and ticks then write
        // nothing, show no message, and leave the dialog open.
        t.f.serial.open = false;
        t.Open();
        QTest::mouseClick(d.OutputAdjustFormApplyButton, Qt::LeftButton);
        QTest::qWait(3 * OutputAdjustIntervalMs / 2);
        QVERIFY(t.f.serial.written.isEmpty());
        QVERIFY(t.f.prompter.messages.isEmpty());
        QVERIFY(d.isVisible());
        d.close();
    }

    void theMenuItemReadsTheConfigurationWaitsAndShowsTheSameDialog() {
        Terminal t(0, 0, 0);
        TMainForm& form = t.Form();
        form.show();
        // A 60-second interval keeps the sample timer active without ticking during the test, so
        // the check inside the dialog shows whether the menu path stops it.
        form.MainFormSampleTimer->setInterval(60000);
        form.MainFormSampleTimer->start();
        // The transmitter's answer arrives during the wait and fills the dialog.
        QTimer::singleShot(300, [&] {
            t.f.serial.Deliver(EncodeConfigFrame({800, 4000, 0, 400, 1, 0}));
        });
        TOutputAdjustForm* seen = nullptr;
        QVERIFY(WhenModal<TOutputAdjustForm>(
            [&] { form.AjustarSada1->trigger(); },
            [&](TOutputAdjustForm& d) {
                seen = &d;
                // The menu path shows the dialog modally, unlike Open in these tests.
                QVERIFY(d.isModal());
                QTRY_VERIFY(form.Session().SendQueueIdle());
                QCOMPARE(HexText(t.f.serial.written), QByteArray("FA F8 00 03 20 F8 01 0F A0"));
                QCOMPARE(d.OutputAdjustFormMaxTrackBar->value(), 4000);
                // Timed sampling is left alone.
                QVERIFY(form.MainFormSampleTimer->isActive());
                // The slider is moved but not applied, so the state still holds 800 for the next
                // opening.
                d.OutputAdjustFormMinTrackBar->setValue(1000);
            }));
        // The modal dialog is the same global one the window made, and its timer stops once it
        // ends.
        QCOMPARE(seen, OutputAdjustForm);
        QVERIFY(!OutputAdjustForm->OutputAdjustCommTimer->isActive());

        // The next opening starts where this one ended.
        t.f.serial.written.clear();
        QVERIFY(WhenModal<TOutputAdjustForm>([&] { form.AjustarSada1Click(); },
                                             [&](TOutputAdjustForm& d) {
                                                 QCOMPARE(&d, seen);
                                                 // Only the low slider moved back, from 1000 to the
                                                 // stored 800, so the low point is the one adjusted.
                                                 QCOMPARE(d.AdjustedPoint, quint8(0));
                                                 QTRY_VERIFY(form.Session().SendQueueIdle());
                                                 // The slider went back to the stored 800: a
                                                 // change, so the stream starts again.
                                                 QVERIFY(d.OutputAdjustCommTimer->isActive());
                                             }));
    }

    void aSecondCommandDuringTheWaitIsIgnored() {
        Terminal t(800, 4000, 0);
        TMainForm& form = t.Form();
        form.show();
        int shown = 0;
        // Both calls fire while the first command is still waiting for the transmitter.
        QTimer::singleShot(200, [&] { form.AjustarSada1Click(); });
        QTimer::singleShot(300, [&] { form.MainFormConfigButtonClick(); });
        QVERIFY(WhenModal<TOutputAdjustForm>([&] { form.AjustarSada1Click(); },
                                             [&](TOutputAdjustForm&) { ++shown; }));
        // The dialog opens once and the read command is written once, so neither call made during
        // the wait starts another read or another dialog.
        QCOMPARE(shown, 1);
        QCOMPARE(t.f.serial.written.count(char(ReadConfigCommand)), 1);
    }
};

// QTEST_MAIN creates the application and runs the slots above in order, feeding each test with the
// rows of its _data function.
QTEST_MAIN(OutputAdjustFormTest)
#include "OutputAdjustFormTest.moc"
