/*
 * Tests the main window's connection cycle against the fake serial port and scripted prompter that
 * MainFormFixture provides. The cycle covers opening the port, the delayed configuration request,
 * the error boxes when opening fails, the answer timeout, and the watchdog that notices a lost
 * device. Helpers build a window in a known state (port chosen, or online with its first request
 * already sent), take a snapshot of the three connection timers, and check that captions, the
 * status panel and dependent controls follow the connected flag. Most tests call timer slots
 * directly so the order of events is deterministic; QTRY and qWait appear only where the real
 * intervals are what is being tested.
 */
#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/ConsoleView.h"
#include "link/Protocol.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"
#include "ui/CommForm.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Text of the success box; several tests compare the prompter's only or last message with it.
const QString Connected = QStringLiteral("KV-480 conectado com sucesso.");
// Full console row the watchdog writes for a lost device, including its timestamp prefix; it is
// compared verbatim, so the tests rely on the fixture producing this exact time.
const QString UsbProblem = QStringLiteral("05/03/2024 - 14:25:01: Problema na conexão USB.");

/// A window whose port was chosen before (COM3), not yet connected.
TMainForm& PortChosen(MainFormFixture& f) {
    // The tests below check serial.portName right after this and find COM3, so this setting is
    // what preselects that port; it is written before Create so the new window can see it.
    f.WriteSettings("[Folders]\nSP=2\n");
    return f.Create();
}

/// A window connected to COM3; the success box and the configuration request are behind it.
TMainForm& Online(MainFormFixture& f) {
    // The configuration timer slot is fired by hand instead of waiting its interval, so the helper
    // returns with the first request already written.
    TMainForm& form = PortChosen(f);
    form.MainFormConnectButtonClick();
    form.MainFormGetConfigTimerTimer();
    // qFatal is used because QVERIFY cannot be used in a function that returns a reference; it
    // aborts the whole run rather than one test.
    if (!f.serial.open || f.prompter.messages.size() != 1 || f.serial.written != "\xFA")
        qFatal("could not connect");
    // Both logs are emptied so each caller counts messages and written bytes from zero.
    f.prompter.messages.clear();
    f.serial.written.clear();
    return form;
}

// Snapshot in the order timeout, configuration, watchdog; the defaulted == lets one QCOMPARE check
// all three, e.g. {false, true, true} right after a successful connect.
struct TimerStates {
    bool timeout, getConfig, disconnect;
    bool operator==(const TimerStates&) const = default;
};
TimerStates Timers(TMainForm& form) {
    return {form.MainFormTimeoutTimer->isActive(), form.MainFormGetConfigTimer->isActive(),
            form.MainFormDisconnectTimer->isActive()};
}

// A failing QCOMPARE here returns only from this helper; the calling test carries on but is
// already marked failed.
void VerifyPresentation(TMainForm& form, bool connected) {
    const QString caption = connected ? "Desconectar" : "Conectar";
    QCOMPARE(form.MainFormConnectButton->text(), caption);
    QCOMPARE(form.ConnectMenu->text(), caption);
    QCOMPARE(form.StatusPanel(11),
             connected ? QStringLiteral("Online") : QStringLiteral("Offline"));
    QCOMPARE(form.State().Connected, connected);
    // Actions that need a live link must follow the connected flag exactly.
    for (QAction* a :
         {form.TemperatureMenu, form.ConfigMenu, form.AjustarSada1, form.CalibrationAssistantMenu})
        QCOMPARE(a->isEnabled(), connected);
    // The casts give the initializer list a single element type, since the four widgets have
    // different classes.
    for (QWidget* w :
         {static_cast<QWidget*>(form.MainFormTemperatureButton),
          static_cast<QWidget*>(form.MainFormConfigButton), static_cast<QWidget*>(form.GroupBox3),
          static_cast<QWidget*>(form.MainFormLogButton)}) {
        QCOMPARE(w->isEnabled(), connected);
    }
    // The connect button and menu stay enabled in both states, otherwise the operator could
    // neither connect nor disconnect.
    QVERIFY(form.MainFormConnectButton->isEnabled());
    QVERIFY(form.ConnectMenu->isEnabled());
}

// Returns the rows appended since index from, which is empty when nothing was logged; callers take
// the count before acting.
QStringList NewRows(TMainForm& form, qsizetype from) {
    QStringList rows;
    for (qsizetype i = from; i < form.Console().RowCount(); ++i)
        rows << form.Console().RowText(i);
    return rows;
}

}  // namespace

class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void withoutAChosenPortConnectOpensThePortChoice() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        const qsizetype rows = form.Console().RowCount();
        QString caption;
        // The operator closes the choice without choosing: nothing is opened.
        QVERIFY(WhenModal<TCommForm>([&] { form.MainFormConnectButtonClick(); },
                                     [&](TCommForm& d) { caption = d.windowTitle(); }));
        // The dialog's title identifies it as the port choice before anything else is checked.
        QCOMPARE(caption, QStringLiteral("Comunicação"));
        QCOMPARE(f.serial.openCount, 0);
        QVERIFY(f.prompter.messages.isEmpty());
        QCOMPARE(Timers(form), (TimerStates{false, false, false}));
        VerifyPresentation(form, false);
        QCOMPARE(form.Console().RowCount(), rows);

        // From the menu too; this time a port is chosen, and the connection goes on there.
        QVERIFY(WhenModal<TCommForm>([&] { form.ConnectMenuClick(); },
                                     [&](TCommForm& d) {
                                         // The typed-path entry gets its path from the prompter's
                                         // scripted text, so COM3 is queued before that entry is
                                         // selected.
                                         f.prompter.texts = {QStringLiteral("COM3")};
                                         const int typed = d.CommFormDeviceBox->findText(
                                             TCommForm::TypedPathEntry());
                                         d.CommFormDeviceBox->setCurrentIndex(typed);
                                         // The change handler is called directly as well, so the
                                         // entry's handling runs whether or not setting the index
                                         // alone triggers it.
                                         d.CommFormDeviceBoxChange(typed);
                                         d.CommFormApplyButton->click();
                                     }));
        QCOMPARE(f.serial.portName, QStringLiteral("COM3"));
        QCOMPARE(f.serial.openCount, 1);
        // Two boxes in order: the port-selected confirmation, then the success box.
        QCOMPARE(f.prompter.messages.size(), 2);
        QCOMPARE(f.prompter.messages[0].text, QStringLiteral("Porta serial selecionada."));
        QCOMPARE(f.prompter.messages[1].text, Connected);
        VerifyPresentation(form, true);
    }

    void connectingOpensThePortAndAsksForTheConfiguration() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        QCOMPARE(f.serial.portName, QStringLiteral("COM3"));
        // The success box waits for the operator; by then the window shows connected and
        // the configuration request is due.
        TimerStates duringBox{};
        bool presentedFirst = false;
        // The callback runs while the success box is up, recording what the window already shows
        // at that moment.
        f.prompter.onMessage = [&](const ScriptedPrompter::Asked&) {
            duringBox = Timers(form);
            presentedFirst = form.StatusPanel(11) == QStringLiteral("Online");
        };
        form.MainFormConnectButtonClick();
        QCOMPARE(f.serial.openCount, 1);
        QVERIFY(f.serial.open);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, Connected);
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::OkButton));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::InformationIcon));
        // While the box waits, the configuration request and the watchdog are armed and the
        // failure timeout is not.
        QCOMPARE(duringBox, (TimerStates{false, true, true}));
        QVERIFY(presentedFirst);
        VerifyPresentation(form, true);
        // Nothing is written until the configuration timer fires.
        QCOMPARE(f.serial.written, QByteArray());

        // Firing the slot writes the single request byte and stops the configuration timer, while
        // the watchdog keeps running.
        form.MainFormGetConfigTimerTimer();
        QCOMPARE(f.serial.written, QByteArray("\xFA"));
        QCOMPARE(Timers(form), (TimerStates{false, false, true}));
    }

    void theConfigurationRequestGoesOutOnceAfterATenthOfASecond() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        form.MainFormConnectButtonClick();
        QCOMPARE(form.MainFormGetConfigTimer->interval(), 100);
        // Uses real time: the 100 ms timer must deliver within 2 s, and the extra 250 ms wait
        // shows it is not sent a second time.
        QTRY_COMPARE_WITH_TIMEOUT(f.serial.written, QByteArray("\xFA"), 2000);
        QTest::qWait(250);
        QCOMPARE(f.serial.written, QByteArray("\xFA"));
    }

    void theMenuItemConnectsAndDisconnectsToo() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        form.ConnectMenuClick();
        VerifyPresentation(form, true);
        QCOMPARE(form.ConnectMenu->text(), QStringLiteral("Desconectar"));
        form.ConnectMenuClick();
        VerifyPresentation(form, false);
        QVERIFY(!f.serial.open);
    }

    void aPortThatCannotOpenIsReportedAtOnceAndAgainTwoSecondsLater() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        // Makes the fake's open fail; the reason is appended to the reported error text.
        f.serial.failOpenWith = QStringLiteral("acesso negado");
        const qsizetype rows = form.Console().RowCount();
        form.ConnectMenuClick();
        const QString error =
            QStringLiteral("Erro: Não foi possível abrir a porta COM3: acesso negado.");
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, error);
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::OkButton));
        // The console row is the same error text behind the timestamp prefix.
        QCOMPARE(NewRows(form, rows), QStringList{"05/03/2024 - 14:25:01: " + error});
        QCOMPARE(form.Console().RowColour(rows), clRed);
        // After a failed open only the 2000 ms timeout is armed; its later box is the second
        // report.
        QCOMPARE(Timers(form), (TimerStates{true, false, false}));
        VerifyPresentation(form, false);
        QCOMPARE(form.MainFormTimeoutTimer->interval(), 2000);

        // Firing the timeout shows an error-icon box, disarms every timer and adds no console row,
        // as checked just below.
        form.MainFormTimeoutTimerTimer();
        QCOMPARE(f.prompter.messages.size(), 2);
        QCOMPARE(f.prompter.messages[1].text,
                 QStringLiteral("Erro ao conectar. Verifique a conexão com o KV-480"));
        QCOMPARE(f.prompter.messages[1].caption, AppTitle);
        QCOMPARE(f.prompter.messages[1].buttons, int(Prompter::OkButton));
        QCOMPARE(f.prompter.messages[1].icon, int(Prompter::ErrorIcon));
        QCOMPARE(Timers(form), (TimerStates{false, false, false}));
        VerifyPresentation(form, false);
        QCOMPARE(NewRows(form, rows).size(), 1);
    }

    void theTimeoutBoxWaitsUntilTheFirstBoxIsClosed() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        f.serial.failOpenWith = QStringLiteral("a porta não existe");
        // The operator reads the first box for 2.6 s: the timeout's box is due meanwhile.
        int open = 0;
        bool overlapped = false;
        // The first box blocks for 2.6 s, longer than the 2000 ms timeout; the open counter
        // records whether the second box starts while the first is still inside.
        f.prompter.onMessage = [&](const ScriptedPrompter::Asked& asked) {
            overlapped = overlapped || open > 0;
            ++open;
            if (asked.text.startsWith(QStringLiteral("Erro: ")))
                QTest::qWait(2600);
            --open;
        };
        form.ConnectMenuClick();
        // After the blocking box returns, the timeout's box must still arrive within 1 s, so it
        // was deferred rather than dropped.
        QTRY_COMPARE_WITH_TIMEOUT(f.prompter.messages.size(), 2, 1000);
        QVERIFY(!overlapped);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Erro: Não foi possível abrir a porta COM3: a porta não existe."));
        QCOMPARE(f.prompter.messages[1].text,
                 QStringLiteral("Erro ao conectar. Verifique a conexão com o KV-480"));
        QCOMPARE(Timers(form), (TimerStates{false, false, false}));
        // Closed within the two seconds, the first box leaves the second on its own time.
        f.prompter.messages.clear();
        f.prompter.onMessage = nullptr;
        form.ConnectMenuClick();
        QCOMPARE(f.prompter.messages.size(), 1);
        // With no callback the first box returns at once, and the second follows on the 2 s timer,
        // inside the 3.5 s budget.
        QTRY_COMPARE_WITH_TIMEOUT(f.prompter.messages.size(), 2, 3500);
    }

    void aPortRefusedForPermissionIsExplainedOnceAndNotCovered() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        f.serial.failOpenWith = QStringLiteral("sem permissão para usar a porta");
        // A permission refusal arms no timeout, so after 2.5 s there is still a single box.
        f.serial.failOpenDenied = true;
        form.ConnectMenuClick();
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(
            f.prompter.messages[0].text,
            QStringLiteral(
                "Erro: Não foi possível abrir a porta COM3: sem permissão para usar a porta."));
        QCOMPARE(Timers(form), (TimerStates{false, false, false}));
        QTest::qWait(2500);
        QCOMPARE(f.prompter.messages.size(), 1);
    }

    void aTransmitterThatDoesNotAnswerIsToldInRedAfterASecond() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        const qsizetype rows = form.Console().RowCount();
        form.MainFormConnectButtonClick();
        // The 700 ms wait after the write shows nothing yet; the 1.5 s budget then covers the rest
        // of the 1100 ms answer interval.
        QCOMPARE(form.MainFormAnswerTimer->interval(), 1100);
        QTRY_COMPARE_WITH_TIMEOUT(f.serial.written, QByteArray("\xFA"), 2000);
        QTest::qWait(700);
        QCOMPARE(form.Console().RowCount(), rows);
        QTRY_COMPARE_WITH_TIMEOUT(form.Console().RowCount(), rows + 1, 1500);
        QCOMPARE(ConsoleRow(form, rows),
                 QStringLiteral("05/03/2024 - 14:25:01: Nenhuma resposta do KV-480 em COM3: "
                                "verifique o cabo e a porta escolhida."));
        QCOMPARE(form.Console().RowColour(rows), clRed);
        // Still connected: the operator decides.
        VerifyPresentation(form, true);
    }

    // Two ways of settling the request in time: a configuration frame arrives, or the operator
    // disconnects.
    void anAnswerOrADisconnectionInTimeSaysNothing_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("the configuration comes") << true;
        QTest::newRow("the operator disconnects") << false;
    }
    void anAnswerOrADisconnectionInTimeSaysNothing() {
        QFETCH(bool, answer);
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        form.MainFormConnectButtonClick();
        QTRY_COMPARE_WITH_TIMEOUT(f.serial.written, QByteArray("\xFA"), 2000);
        if (answer)
            f.serial.Deliver(EncodeConfigFrame({800, 4000, 0, 400, 1, 0}));
        else
            form.MainFormConnectButtonClick();
        // Either path must stop the answer timer; waiting 1300 ms, longer than its 1100 ms
        // interval, then proves no late red row appears.
        QTRY_VERIFY_WITH_TIMEOUT(!form.MainFormAnswerTimer->isActive(), 500);
        const qsizetype rows = form.Console().RowCount();
        QTest::qWait(1300);
        QCOMPARE(form.Console().RowCount(), rows);
    }

    void aSuccessfulRetryCancelsTheLateErrorBox() {
        MainFormFixture f;
        TMainForm& form = PortChosen(f);
        f.serial.failOpenWith = QStringLiteral("a porta não existe");
        // The failed first attempt arms the timeout, and the successful retry must clear it,
        // giving {false, true, true}.
        form.MainFormConnectButtonClick();
        f.serial.failOpenWith.reset();
        form.MainFormConnectButtonClick();
        QCOMPARE(Timers(form), (TimerStates{false, true, true}));
        VerifyPresentation(form, true);
        QCOMPARE(f.prompter.messages.last().text, Connected);
    }

    // Disconnecting by choice closes the port, stops the watchdog, and shows or logs nothing.
    void disconnectingClosesThePortWithoutAWord() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        const qsizetype rows = form.Console().RowCount();
        form.MainFormConnectButtonClick();
        QVERIFY(!f.serial.open);
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(!form.MainFormDisconnectTimer->isActive());
        VerifyPresentation(form, false);
        QCOMPARE(form.Console().RowCount(), rows);
    }

    void theWatchdogLeavesALiveLinkAlone() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        const qsizetype rows = form.Console().RowCount();
        // A tick on a healthy link changes nothing and leaves the watchdog running.
        form.MainFormDisconnectTimerTimer();
        VerifyPresentation(form, true);
        QVERIFY(form.MainFormDisconnectTimer->isActive());
        QCOMPARE(form.Console().RowCount(), rows);
    }

    void theWatchdogReportsALostDevice() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        const qsizetype rows = form.Console().RowCount();
        // Lose makes the fake report the device gone, so the next tick takes the window offline
        // with one red row and no box.
        f.serial.Lose();
        form.MainFormDisconnectTimerTimer();
        VerifyPresentation(form, false);
        QVERIFY(!form.MainFormDisconnectTimer->isActive());
        QCOMPARE(NewRows(form, rows), QStringList{UsbProblem});
        QCOMPARE(form.Console().RowColour(rows), clRed);
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(!form.State().SamplingActive);
        QVERIFY(!form.MainFormSampleTimer->isActive());
        // The next tick has nothing more to say.
        form.MainFormDisconnectTimerTimer();
        QCOMPARE(form.Console().RowCount(), rows + 1);
    }

    void theWatchdogNoticesWithinASecond() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        // Real time: with a 1000 ms interval, a lost device is noticed within the 1.5 s budget.
        QCOMPARE(form.MainFormDisconnectTimer->interval(), 1000);
        f.serial.Lose();
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusPanel(11), QStringLiteral("Offline"), 1500);
        QCOMPARE(ConsoleRows(form).last(), UsbProblem);
    }

    void aLostLinkDuringSamplingStopsItFirst() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        // Sampling is started first so the loss must stop it before going offline.
        form.MainFormLogButtonClick();
        QVERIFY(form.State().SamplingActive);
        const qsizetype rows = form.Console().RowCount();
        f.serial.Lose();
        form.MainFormDisconnectTimerTimer();
        // The black sampling-stopped row comes before the red lost-link row.
        QCOMPARE(NewRows(form, rows),
                 QStringList({"05/03/2024 - 14:25:01: Amostragem interrompida em 14:25:01 "
                              "05/03/2024",
                              UsbProblem}));
        QCOMPARE(form.Console().RowColour(rows), clBlack);
        QCOMPARE(form.Console().RowColour(rows + 1), clRed);
        QVERIFY(!form.State().SamplingActive);
        QVERIFY(form.State().SamplingStopped);
        QVERIFY(!form.MainFormSampleTimer->isActive());
        QCOMPARE(form.MainFormLogButton->text(), QStringLiteral("Iniciar"));
        VerifyPresentation(form, false);
        // The samples button and logger menu stay enabled even though the link is gone.
        QVERIFY(form.MainFormSamplesButton->isEnabled());
        QVERIFY(form.LoggerMenu->menuAction()->isEnabled());
        QVERIFY(f.prompter.messages.isEmpty());
    }

    void reconnectingALostLinkConnectsAgain() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        f.serial.Lose();
        form.MainFormConnectButtonClick();
        QVERIFY(f.serial.open);
        // The count includes the open done by Online, so this is the second open and it succeeds.
        QCOMPARE(f.serial.openCount, 2);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, Connected);
        VerifyPresentation(form, true);
        QCOMPARE(Timers(form), (TimerStates{false, true, true}));
    }

    void aLostLinkThatCannotReopenGoesOfflineThenShowsTheTimeoutBox() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        f.serial.Lose();
        f.serial.failOpenWith = QStringLiteral("a porta não existe");
        form.MainFormConnectButtonClick();
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Erro: Não foi possível abrir a porta COM3: a porta não existe."));
        // A failed reopen leaves the window showing connected, with the timeout and the watchdog
        // both armed.
        VerifyPresentation(form, true);
        QCOMPARE(Timers(form), (TimerStates{true, false, true}));
        // The watchdog tick takes the window offline first, and the pending timeout then shows its
        // box and clears every timer.
        form.MainFormDisconnectTimerTimer();
        VerifyPresentation(form, false);
        QCOMPARE(ConsoleRows(form).last(), UsbProblem);
        form.MainFormTimeoutTimerTimer();
        QCOMPARE(f.prompter.messages.last().text,
                 QStringLiteral("Erro ao conectar. Verifique a conexão com o KV-480"));
        QCOMPARE(Timers(form), (TimerStates{false, false, false}));
    }

    void readTemperatureSendsOneRequestAndStopsTheSampleTimer() {
        MainFormFixture f;
        TMainForm& form = Online(f);
        // The sample timer is started by hand so the test can see a temperature read stop it.
        form.MainFormSampleTimer->setInterval(1000);
        form.MainFormSampleTimer->start();
        form.MainFormTemperatureButtonClick();
        // Each read writes exactly one request byte, whether it comes from the button or the menu.
        QCOMPARE(f.serial.written, QByteArray("\xF1"));
        QVERIFY(!form.MainFormSampleTimer->isActive());
        form.TemperatureMenuClick();
        QCOMPARE(f.serial.written, QByteArray("\xF1\xF1"));
        QVERIFY(f.prompter.messages.isEmpty());
        // A request racing a lost device is dropped without a word.
        f.serial.Lose();
        // After the loss, the read writes nothing and shows nothing.
        form.GetTemperature();
        QCOMPARE(f.serial.written, QByteArray("\xF1\xF1"));
        QVERIFY(f.prompter.messages.isEmpty());
    }
};

// QTEST_MAIN provides main; the moc include is needed because this Q_OBJECT class is declared in a
// .cpp file.
QTEST_MAIN(ConnectionTest)
#include "ConnectionTest.moc"
