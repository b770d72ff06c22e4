/*
 * Exercises timed sampling on a connected main form with a fake serial port, a scripted prompter
 * and a fixed clock. `Online` connects the form, stops its answer timer and clears what the
 * connection produced, so each test sees only its own messages and written bytes. `WithSamples`
 * stores three samples and fills the panels, so tests can tell whether a command cleared or kept
 * them. The tests cover validating the interval, the questions asked over stored samples, a full
 * store, locking and unlocking commands, counting unanswered ticks, torn frames, the watchdog and
 * the new-log command.
 */
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/ConsoleView.h"
#include "link/Protocol.h"
#include "sampling/NumberPicture.h"
#include "support/Fakes.h"
#include "ui/RadioGroup.h"

using namespace kv480;
using namespace kv480::test;

namespace {

QByteArray Hex(const char* text) {
    // Spaces are removed first, so byte strings can be written in readable groups.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

const QString ClearQuestion = QStringLiteral("Deseja apagar todos os dados anteriores?");
const QString UnsavedQuestion = QStringLiteral("Existem amostras não salvas. Deseja salva-las?");
// The clock is fixed at 05/03/2024 14:25:01, so the warning row carries that prefix.
const QString NoAnswerWarning =
    QStringLiteral("05/03/2024 - 14:25:01: Erro: Verifique a conexão com o KV-480.");

/// A connected window with nothing behind it: no messages, nothing written.
TMainForm& Online(MainFormFixture& f, quint32 capacity = 1000) {
    f.WriteSettings("[Folders]\nSP=0\n");
    // `capacity` limits how many samples the store holds. The full-store test passes 3.
    TMainForm& form = f.Create(capacity);
    form.MainFormConnectButtonClick();
    // Fires the configuration timer by hand to complete the connection without waiting.
    form.MainFormGetConfigTimerTimer();
    // No transmitter behind the fake port: its silence is not what these tests look at.
    form.MainFormAnswerTimer->stop();
    // Whatever connecting showed or sent is discarded, so assertions start from empty lists.
    f.prompter.messages.clear();
    f.serial.written.clear();
    return form;
}

/// Three stored samples and panels that show the last one.
void WithSamples(TMainForm& form, bool unsaved) {
    TerminalState& s = form.State();
    // Sampled with a calibrated output.
    s.OutputMaxCount = 4095;  // live samples always come from a calibrated output
    for (int t : {20, 25, 30}) {
        s.SensorMilli = t * 1000;
        s.OutputCount = 2000;
        // Stamps 14:00:20, :25 and :30 make the three samples distinct. The temperatures 20, 25
        // and 30 °C sum to 75.
        s.AppendSample(QDateTime(QDate(2024, 3, 5), QTime(14, 0, t)));
    }
    s.SamplesUnsaved = unsaved;
    // The panels show the last sample, so tests can see whether a command reset them or left them
    // alone.
    form.MainFormTemperaturePanel->setText(QStringLiteral("0030.0 °C"));
    form.MainFormOutputSignalPanel->setText(QStringLiteral("09.8mA"));
    form.MainFormOutputLevelPanel->setText(QStringLiteral("36.1%"));
    form.SetStatusPanel(3, QStringLiteral("0000003"));
    form.SetStatusPanel(5, QStringLiteral("0020.0 °C"));
    // Index 2 is a non-default choice that starting or clearing resets to 0.
    form.MainFormDataRadioGroup->SetItemIndex(2);
}

QStringList NewRows(TMainForm& form, qsizetype from) {
    QStringList rows;
    for (qsizetype i = from; i < form.Console().RowCount(); ++i)
        rows << form.Console().RowText(i);
    return rows;
}

QList<QWidget*> Blockers(TMainForm& form) {
    // The controls that must be disabled while timed sampling runs and enabled again afterwards.
    return {form.MainFormSamplesButton, form.MainFormConfigButton, form.MainFormTemperatureButton,
            form.MainFormConnectButton};
}
QList<QAction*> BlockedActions(TMainForm& form) {
    // The logger menu and its four commands, which follow the same rule as `Blockers`.
    return {form.LoggerMenu->menuAction(), form.NewLogMenu, form.LoadLogMenu, form.SaveLogMenu,
            form.ExportLogMenu};
}

void VerifyBlocked(TMainForm& form, bool blocked) {
    for (QWidget* w : Blockers(form))
        QVERIFY2(w->isEnabled() != blocked, qPrintable(w->objectName()));
    for (QAction* a : BlockedActions(form))
        QVERIFY2(a->isEnabled() != blocked, qPrintable(a->text()));
}

/// The panels and status bar as they stand before a first sample.
void VerifyNoSampleShown(TMainForm& form) {
    // The reset texts use U+00BA in the temperature panel but U+00B0 in the status bar, and each
    // must match exactly.
    QCOMPARE(form.MainFormTemperaturePanel->text(), QStringLiteral("0000.00 \u00BAC"));
    QCOMPARE(form.MainFormOutputSignalPanel->text(), QStringLiteral("00.00"));
    QCOMPARE(form.MainFormOutputLevelPanel->text(), QStringLiteral("00.0 %"));
    QCOMPARE(form.MainFormDataRadioGroup->ItemIndex(), 0);
    QCOMPARE(form.StatusPanel(3), QStringLiteral("0000000"));
    for (int panel : {5, 7, 9})
        QCOMPARE(form.StatusPanel(panel), QStringLiteral("0000.00 \u00B0C"));
}

}  // namespace

class SamplingTest : public QObject {
    Q_OBJECT
private slots:
    void anIntervalBelowTheShortestIsRefused_data() {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<bool>("sampling");
        // Any interval under 500 is refused, including 300.
        QTest::newRow("499") << "499" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("300") << "300" << false;
        // While sampling, clicking with a too-short interval is refused before the button's stop
        // action, so sampling keeps running.
        QTest::newRow("checked before stopping") << "100" << true;
    }
    void anIntervalBelowTheShortestIsRefused() {
        QFETCH(QString, interval);
        QFETCH(bool, sampling);
        MainFormFixture f;
        TMainForm& form = Online(f);
        if (sampling) {
            form.MainFormLogButtonClick();
            // The request written by starting is cleared, so the check below sees only what the
            // refused click wrote, which is nothing.
            f.serial.written.clear();
        }
        const qsizetype rows = form.Console().RowCount();
        form.MainFormSampleIntervalLabeledEdit->setText(interval);
        form.MainFormLogButtonClick();
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Valor do intervalo entre amostras é menor que o mínimo de 300 "
                                "ms.\nDigite um valor maior ou igual a 500 ms."));
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::OkButton));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::ErrorIcon));
        QCOMPARE(form.State().SamplingActive, sampling);
        QCOMPARE(form.MainFormLogButton->text(), sampling ? "Parar" : "Iniciar");
        QCOMPARE(form.MainFormSampleTimer->isActive(), sampling);
        // A refused interval writes nothing to the port and adds no console row.
        QCOMPARE(f.serial.written, QByteArray());
        QCOMPARE(form.Console().RowCount(), rows);
    }

    void anEmptyIntervalIsReportedAndChangesNothing() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        const qsizetype rows = form.Console().RowCount();
        form.MainFormSampleIntervalLabeledEdit->clear();
        form.MainFormLogButtonClick();
        // An empty field fails integer parsing with the quoted empty value. Unlike a short
        // interval, this error also goes to the console as a red row.
        const QString error = QStringLiteral("Erro: '' não é um valor inteiro válido.");
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, error);
        QCOMPARE(NewRows(form, rows), QStringList{"05/03/2024 - 14:25:01: " + error});
        QCOMPARE(form.Console().RowColour(rows), clRed);
        QVERIFY(!form.State().SamplingActive);
        // The timer's interval is still 0 because no start ever set it.
        QCOMPARE(form.MainFormSampleTimer->interval(), 0);
        QCOMPARE(f.serial.written, QByteArray());
    }

    void startingSendsAtOnceAndLocksTheCommandsThatWouldDisturbIt_data() {
        QTest::addColumn<QString>("interval");
        QTest::newRow("shortest") << "500";
        QTest::newRow("default") << "1000";
        QTest::newRow("longest") << "99999";
    }
    void startingSendsAtOnceAndLocksTheCommandsThatWouldDisturbIt() {
        QFETCH(QString, interval);
        MainFormFixture f;
        TMainForm& form = Online(f);
        // Before the first start a single reading cannot start periodic requests.
        form.StartSampleTimer();
        QVERIFY(!form.MainFormSampleTimer->isActive());
        // A non-default radio choice that starting must reset to 0.
        form.MainFormDataRadioGroup->SetItemIndex(1);
        const qsizetype rows = form.Console().RowCount();
        form.MainFormSampleIntervalLabeledEdit->setText(interval);
        form.MainFormLogButtonClick();
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(form.State().SamplingActive);
        QVERIFY(!form.State().SamplingStopped);
        QCOMPARE(form.MainFormLogButton->text(), QStringLiteral("Parar"));
        QCOMPARE(form.MainFormLogButton->toolTip(),
                 QStringLiteral("Interrompe a amostragem em tempo real."));
        QVERIFY(form.MainFormSampleTimer->isActive());
        // The timer takes the typed value, from 500 up to 99999 ms.
        QCOMPARE(form.MainFormSampleTimer->interval(), interval.toInt());
        QVERIFY(!form.MainFormSampleIntervalLabeledEdit->isEnabled());
        QVERIFY(form.MainFormLogButton->isEnabled());
        // Starting writes one request byte at once, without waiting for the first tick.
        QCOMPARE(f.serial.written, QByteArray("\xF1"));
        VerifyBlocked(form, true);
        QCOMPARE(NewRows(form, rows),
                 QStringList{"05/03/2024 - 14:25:01: Amostragem iniciada em 14:25:01 05/03/2024"});
        QCOMPARE(form.Console().RowColour(rows), clBlack);
        // Starting clears the panels and the status bar.
        VerifyNoSampleShown(form);
    }

    void startingOverStoredSamplesAsksFirst_data() {
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<quint32>("samplesAfter");
        // No keeps the samples, so the count stays 3 and new samples are numbered after them.
        QTest::newRow("No keeps them and numbering goes on")
            << false << QList<int>{Prompter::NoPressed} << QStringList{ClearQuestion} << 3u;
        QTest::newRow("Yes clears saved samples")
            << false << QList<int>{Prompter::YesPressed} << QStringList{ClearQuestion} << 0u;
        // Yes over unsaved samples asks a second question. No to it clears the samples and Cancel
        // keeps them.
        QTest::newRow("Yes, then No for the unsaved ones, clears")
            << true << QList<int>{Prompter::YesPressed, Prompter::NoPressed}
            << QStringList{ClearQuestion, UnsavedQuestion} << 0u;
        QTest::newRow("Yes, then Cancel for the unsaved ones, keeps")
            << true << QList<int>{Prompter::YesPressed, Prompter::CancelPressed}
            << QStringList{ClearQuestion, UnsavedQuestion} << 3u;
    }
    void startingOverStoredSamplesAsksFirst() {
        QFETCH(bool, unsaved);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, questions);
        QFETCH(quint32, samplesAfter);
        MainFormFixture f;
        TMainForm& form = Online(f);
        WithSamples(form, unsaved);
        // Answers are consumed one per question, in the order the questions are asked.
        f.prompter.answers.assign(answers.begin(), answers.end());
        form.MainFormLogButtonClick();
        QStringList asked;
        for (const auto& m : f.prompter.messages)
            asked << m.text;
        QCOMPARE(asked, questions);
        // The clearing question offers only Yes and No, unlike the unsaved question.
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::YesNoButtons));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::QuestionIcon));
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(form.State().SampleCount, samplesAfter);
        // Sampling starts whatever was answered.
        QVERIFY(form.State().SamplingActive);
        QCOMPARE(f.serial.written, QByteArray("\xF1"));
        VerifyNoSampleShown(form);
    }

    void startingOnAFullStoreIsRefusedAndKeepsItsStatusBar_data() {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("starts");
        QTest::newRow("No to clearing") << QList<int>{Prompter::NoPressed} << false;
        QTest::newRow("Yes, then Cancel for the unsaved ones")
            << QList<int>{Prompter::YesPressed, Prompter::CancelPressed} << false;
        QTest::newRow("Yes, then No for the unsaved ones, clears and starts")
            << QList<int>{Prompter::YesPressed, Prompter::NoPressed} << true;
    }
    void startingOnAFullStoreIsRefusedAndKeepsItsStatusBar() {
        QFETCH(QList<int>, answers);
        QFETCH(bool, starts);
        MainFormFixture f;
        // A store of 3 is filled by the three frames delivered below.
        TMainForm& form = Online(f, 3);
        for (qint32 milli : {20000, 25000, 30000})
            f.serial.Deliver(EncodeStatusFrame({milli, 30000, 2000000, 0, 4000, 0, 400, 1, 0}));
        QCOMPARE(form.State().SampleCount, 3u);
        // Panel 3 holds the count, and panels 5, 7 and 9 hold the minimum, average (25.0) and
        // maximum.
        const QStringList bar = {"0000003", Decimal("0020.0 °C"), Decimal("0025.0 °C"),
                                 Decimal("0030.0 °C")};
        auto shownBar = [&] {
            return QStringList{form.StatusPanel(3), form.StatusPanel(5), form.StatusPanel(7),
                               form.StatusPanel(9)};
        };
        QCOMPARE(shownBar(), bar);
        const qsizetype rows = form.Console().RowCount();
        f.prompter.answers.assign(answers.begin(), answers.end());
        form.MainFormLogButtonClick();
        QCOMPARE(f.prompter.messages[0].text, ClearQuestion);
        QCOMPARE(form.State().SamplingActive, starts);
        // Only clearing lets sampling start on a full store. The store is then empty and one
        // request is written.
        if (starts) {
            QCOMPARE(form.State().SampleCount, 0u);
            QCOMPARE(f.serial.written, QByteArray("\xF1"));
            return;
        }
        // Refused at once: nothing asked of the transmitter, the bar still tells the store.
        QCOMPARE(NewRows(form, rows),
                 QStringList{"05/03/2024 - 14:25:01: Erro: A memória de amostras está cheia (3 "
                             "amostras); a amostragem não foi iniciada. Salve o log e inicie um "
                             "novo log para continuar."});
        QCOMPARE(form.Console().RowColour(rows), clRed);
        // A refused start writes no request, leaves the timer stopped and the button on Iniciar,
        // and keeps every command enabled.
        QCOMPARE(f.serial.written, QByteArray());
        QVERIFY(!form.MainFormSampleTimer->isActive());
        QCOMPARE(form.MainFormLogButton->text(), QStringLiteral("Iniciar"));
        VerifyBlocked(form, false);
        QCOMPARE(shownBar(), bar);
        QCOMPARE(form.MainFormTemperaturePanel->text(), Decimal("0030.0 °C"));

        // A reading refused for the full store leaves the bar as it is too.
        form.MainFormTemperatureButton->click();
        f.serial.Deliver(EncodeStatusFrame({40000, 30000, 2000000, 0, 4000, 0, 400, 1, 0}));
        QCOMPARE(form.State().SampleCount, 3u);
        QVERIFY(form.Console()
                    .RowText(form.Console().RowCount() - 1)
                    .endsWith(QStringLiteral("a amostra recebida não foi armazenada. Salve o log "
                                             "e inicie um novo log para continuar.")));
        // Neither refusal touches the status bar.
        QCOMPARE(shownBar(), bar);
    }

    void stoppingGivesTheCommandsBackAndKeepsTheData() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        // Starting with no stored samples asks no question, so no answers are queued.
        form.MainFormLogButtonClick();
        WithSamples(form, true);
        // Two seconds pass, so the stop row carries 14:25:03.
        f.clock.Advance(2000);
        const qsizetype rows = form.Console().RowCount();
        f.serial.written.clear();
        form.MainFormLogButtonClick();
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(!form.State().SamplingActive);
        QVERIFY(form.State().SamplingStopped);
        QCOMPARE(form.MainFormLogButton->text(), QStringLiteral("Iniciar"));
        QCOMPARE(form.MainFormLogButton->toolTip(),
                 QStringLiteral("Inicia a amostragem em tempo real."));
        QVERIFY(!form.MainFormSampleTimer->isActive());
        // Stopping keeps the interval the timer last used, 1000.
        QCOMPARE(form.MainFormSampleTimer->interval(), 1000);
        QVERIFY(form.MainFormSampleIntervalLabeledEdit->isEnabled());
        VerifyBlocked(form, false);
        QCOMPARE(NewRows(form, rows), QStringList{"05/03/2024 - 14:25:03: Amostragem "
                                                  "interrompida em 14:25:03 05/03/2024"});
        // Stopping writes nothing to the port and keeps the samples and panels.
        QCOMPARE(f.serial.written, QByteArray());
        QCOMPARE(form.State().SampleCount, 3u);
        QCOMPARE(form.MainFormTemperaturePanel->text(), QStringLiteral("0030.0 °C"));
        QCOMPARE(form.StatusPanel(3), QStringLiteral("0000003"));
        QCOMPARE(form.MainFormDataRadioGroup->ItemIndex(), 2);
    }

    void startingAgainTakesTheIntervalAnew() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        form.MainFormLogButtonClick();
        // Answers No to any question the restart raises about earlier samples.
        f.prompter.answers = {Prompter::NoPressed};
        form.MainFormLogButtonClick();
        // The interval is read again on each start, so the edit made while stopped takes effect.
        form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("2500"));
        form.MainFormLogButtonClick();
        QCOMPARE(form.MainFormSampleTimer->interval(), 2500);
        QVERIFY(form.MainFormSampleTimer->isActive());
        QVERIFY(!form.MainFormSampleIntervalLabeledEdit->isEnabled());
    }

    void ticksRequestAndWarnEveryTenUnanswered_data() {
        QTest::addColumn<bool>("open");
        // The fixture's row data supplies how many ticks run before and after a simulated answer.
        QTest::addColumn<int>("before");  ///< ticks before an answer arrives
        QTest::addColumn<int>("after");   ///< ticks after it
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("unanswered");
        QTest::newRow("9 ticks") << true << 9 << 0 << 0 << 9;
        QTest::newRow("10 ticks") << true << 10 << 0 << 1 << 0;
        // After every tenth unanswered tick a red warning is written and the counter goes back to
        // 0. So 21 ticks give 2 warnings and leave 1.
        QTest::newRow("21 ticks") << true << 21 << 0 << 2 << 1;
        QTest::newRow("9, an answer, 9") << true << 9 << 9 << 0 << 9;
        // A lost port writes nothing, yet ticks still count as unanswered and warn.
        QTest::newRow("closed port still counts") << false << 10 << 0 << 1 << 0;
    }
    void ticksRequestAndWarnEveryTenUnanswered() {
        QFETCH(bool, open);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, warnings);
        QFETCH(int, unanswered);
        MainFormFixture f;
        TMainForm& form = Online(f);
        form.MainFormLogButtonClick();
        f.serial.written.clear();
        if (!open)
            f.serial.Lose();
        const qsizetype rows = form.Console().RowCount();
        for (int i = 0; i < before; ++i)
            form.MainFormSampleTimerTimer();
        if (after > 0) {
            // An arriving frame resets the counter, so 9, a reset and 9 more never reach ten.
            form.State().UnansweredReads = 0;  // what an arriving status frame does
            for (int i = 0; i < after; ++i)
                form.MainFormSampleTimerTimer();
        }
        // An open port receives one request byte per tick, and the start byte was cleared earlier.
        QCOMPARE(f.serial.written, open ? QByteArray(before + after, '\xF1') : QByteArray());
        QCOMPARE(NewRows(form, rows), QStringList(qsizetype(warnings), NoAnswerWarning));
        for (qsizetype i = rows; i < form.Console().RowCount(); ++i)
            QCOMPARE(form.Console().RowColour(i), clRed);
        QCOMPARE(form.State().UnansweredReads, unanswered);
        // Warnings never stop the timer or show a box.
        QVERIFY(form.MainFormSampleTimer->isActive());
        QVERIFY(f.prompter.messages.isEmpty());
    }

    void theSampleTimerTicksAtItsInterval() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
        form.MainFormLogButtonClick();
        QCOMPARE(f.serial.written, QByteArray("\xF1"));
        // The real 500 ms timer must write a second request within 2 s.
        QTRY_COMPARE_WITH_TIMEOUT(f.serial.written, QByteArray("\xF1\xF1"), 2000);
        // Two bytes have been written but only one unanswered read is counted.
        QCOMPARE(form.State().UnansweredReads, 1);
    }

    void aTornFrameCarryingTheAdjustedReplyLeavesSamplingRunning_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        // 47.865 °C is 00 00 BA F9 in the frame: the output adjusted reply.
        const QByteArray frame = EncodeStatusFrame({47865, 30000, 2000000, 0, 4000, 0, 400, 1, 0});
        // Dropping byte 12 tears the frame, leaving those reply bytes inside a frame that is no
        // longer whole.
        const QByteArray torn = frame.left(12) + frame.mid(13);
        QTest::newRow("in one read") << QList<QByteArray>{torn};
        QList<QByteArray> bytes;
        for (char c : torn)
            bytes << QByteArray(1, c);
        // Delivered byte by byte, each reception step sees only part of the torn frame.
        QTest::newRow("one byte at a time") << bytes;
    }
    void aTornFrameCarryingTheAdjustedReplyLeavesSamplingRunning() {
        QFETCH(QList<QByteArray>, pieces);
        MainFormFixture f;
        TMainForm& form = Online(f);
        form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
        form.MainFormLogButtonClick();
        const qsizetype rows = form.Console().RowCount();
        for (const QByteArray& piece : pieces)
            f.serial.Deliver(piece);
        // Waits until reception holds no leftover bytes. No rows, boxes or stop may result.
        QTRY_VERIFY(!form.Reception().HasPending());
        QCOMPARE(NewRows(form, rows), QStringList());
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(form.State().SamplingActive);
        QCOMPARE(form.MainFormLogButton->text(), QStringLiteral("Parar"));
        // The next tick asks again.
        QVERIFY(form.MainFormSampleTimer->isActive());
        QCOMPARE(f.serial.written, QByteArray("\xF1"));
        // Sampling keeps running, and the next tick sends a second request.
        QTRY_COMPARE_WITH_TIMEOUT(f.serial.written, QByteArray("\xF1\xF1"), 2000);
    }

    void samplingThatStopsAskingIsStoppedWithARedLine() {
        // An uncalibrated output leaves the sample timer stopped: nothing more is asked.
        MainFormFixture f;
        TMainForm& form = Online(f);
        form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
        form.MainFormLogButtonClick();
        const qsizetype rows = form.Console().RowCount();
        // Here the fifth field of the status frame is 0, where the frames above use 4000. Such a
        // frame leaves a red calibration row and stops the sample timer at once.
        f.serial.Deliver(EncodeStatusFrame({25500, 30000, 2048000, 819, 0, 0, 400, 1, 0}));
        QVERIFY(!form.MainFormSampleTimer->isActive());
        // The button still reads Parar until the watchdog acts.
        QCOMPARE(form.MainFormLogButton->text(), QStringLiteral("Parar"));
        // Two intervals without a request, and the watchdog's own interval at most.
        QTRY_COMPARE_WITH_TIMEOUT(form.MainFormLogButton->text(), QStringLiteral("Iniciar"), 3000);
        const QString at = QStringLiteral("05/03/2024 - 14:25:01: ");
        QCOMPARE(NewRows(form, rows),
                 (QStringList{at + "Erro: A saída precisa ser calibrada.",
                              at + "Erro: Nenhuma amostra foi pedida ao KV-480 em dois "
                                   "intervalos; a amostragem foi interrompida.",
                              at + "Amostragem interrompida em 14:25:01 05/03/2024"}));
        // The watchdog's row is red, and the stop row follows it.
        QCOMPARE(form.Console().RowColour(rows + 1), clRed);
        QVERIFY(!form.State().SamplingActive);
        QVERIFY(form.State().SamplingStopped);
        QVERIFY(!form.MainFormSampleWatchdogTimer->isActive());
        VerifyBlocked(form, false);
        QVERIFY(f.prompter.messages.isEmpty());
        // Only the request written at start was sent.
        QCOMPARE(f.serial.written, QByteArray("\xF1"));
    }

    void anAwaitedConfirmationDuringSamplingHoldsItOnlyWhileItsBoxIsUp() {
        // The calibration assistant stays open beside the window and may apply while
        // timed sampling runs.
        MainFormFixture f;
        TMainForm& form = Online(f);
        form.MainFormSampleIntervalLabeledEdit->setText(QStringLiteral("500"));
        form.MainFormLogButtonClick();
        QObject assistant;
        // The session waits for the output-adjusted reply on behalf of an object standing in for
        // the assistant.
        form.Session().AwaitConfirmation(OutputAdjustedReply, &assistant);
        qsizetype askedWhileUp = -1;
        // Runs when a box is shown, and acts only on the confirmation box.
        f.prompter.onMessage = [&](const ScriptedPrompter::Asked& asked) {
            if (asked.text != QStringLiteral("Saída ajustada."))
                return;
            // The operator reads the box for three intervals.
            QTest::qWait(1600);
            // Records how many bytes had been written while the box was up.
            askedWhileUp = f.serial.written.size();
        };
        f.serial.Deliver(Hex("BA F9"));
        QTRY_VERIFY(askedWhileUp >= 0);
        // Only the start request was written, so no tick asked the transmitter while the box was
        // up.
        QCOMPARE(askedWhileUp, 1);
        QVERIFY(form.State().SamplingActive);
        QCOMPARE(form.MainFormLogButton->text(), QStringLiteral("Parar"));
        // Once the box closes, ticks resume and write the second request.
        QTRY_COMPARE_WITH_TIMEOUT(f.serial.written, QByteArray("\xF1\xF1"), 2000);
        QVERIFY(form.MainFormSampleTimer->isActive());
    }

    void newLog_data() {
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<bool>("unsavedAfter");
        QTest::newRow("saved samples go without a question")
            << false << int(Prompter::Failed) << false << true << false;
        QTest::newRow("No lets the unsaved samples go")
            << true << int(Prompter::NoPressed) << true << true << false;
        QTest::newRow("Cancel keeps everything")
            << true << int(Prompter::CancelPressed) << true << false << true;
        QTest::newRow("a save that was not completed keeps the samples")
            << true << int(Prompter::YesPressed) << true << false << true;
    }
    void newLog() {
        QFETCH(bool, unsaved);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, cleared);
        QFETCH(bool, unsavedAfter);
        MainFormFixture f;
        TMainForm& form = f.Create();
        WithSamples(form, unsaved);
        f.prompter.answers = {answer};
        form.NewLogMenuClick();
        QCOMPARE(f.prompter.messages.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(f.prompter.messages[0].text, UnsavedQuestion);
            QCOMPARE(f.prompter.messages[0].caption, AppTitle);
            QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::YesNoCancelButtons));
            QCOMPARE(f.prompter.messages[0].icon, int(Prompter::QuestionIcon));
        }
        QCOMPARE(form.State().SamplesUnsaved, unsavedAfter);
        const TerminalState& s = form.State();
        if (cleared) {
            QCOMPARE(s.SampleCount, 0u);
            // A cleared store resets the minimum to 1500 and the maximum, average and sum to 0,
            // and resets the panels.
            QCOMPARE(s.MinTemperature, 1500.0);
            QCOMPARE(s.MaxTemperature, 0.0);
            QCOMPARE(s.AverageTemperature, 0.0);
            QCOMPARE(s.TemperatureSum, 0.0);
            VerifyNoSampleShown(form);
        } else {
            QCOMPARE(s.SampleCount, 3u);
            // The kept sum is 20 + 25 + 30 = 75.
            QCOMPARE(s.TemperatureSum, 75.0);
            QCOMPARE(form.MainFormTemperaturePanel->text(), QStringLiteral("0030.0 °C"));
            QCOMPARE(form.StatusPanel(3), QStringLiteral("0000003"));
            QCOMPARE(form.MainFormDataRadioGroup->ItemIndex(), 2);
        }
    }
};

QTEST_MAIN(SamplingTest)
#include "SamplingTest.moc"
