/*
 * Drives the configuration dialog TConfigForm on a main form built by MainFormFixture, whose
 * terminal state supplies the zero, span, sensor and output the dialog shows. The Opened helper
 * sets that state, marks the serial port open and runs FormShow, so most tests start from a filled
 * dialog; its Program helper queues the prompter's answer before clicking the program button.
 * Programming checks the inputs, asks a yes/no question, and then the session's send queue writes
 * the frame byte by byte and follows it with a read of the configuration, whose reply goes into
 * the terminal state and not into the dialog. The main form's command asks for the configuration
 * first and opens a fresh modal dialog each time.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "device/ConfigForm.h"
#include "device/UpDown.h"
#include "link/Protocol.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Removes the spaces, then turns the hex digits into raw bytes, so a frame can be written in the
// same spaced form HexText produces.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Text of the error box shown when a typed value is beyond the spinners' range.
const QString OutOfRange = QStringLiteral("Valor fora da faixa permitida.");
// Text of the error box that refuses programming when zero is not strictly below span.
const QString ZeroNotBelowSpan =
    QStringLiteral("O valor do ZERO deve ser menor que o valor do SPAN.");

/// A connected terminal whose state holds a configuration, and the dialog on it, filled.
struct Opened {
    // The defaults describe span 400 with sensor 1 (Termopar K) and output 0 (4-20 mA); the state
    // is set before the dialog is built, and FormShow is called directly so the filling runs
    // without a window being shown.
    explicit Opened(qint16 zero = 0, qint16 span = 400, quint8 sensor = 1, quint8 output = 0) {
        TMainForm& form = f.Create();
        form.State().RangeZero = zero;
        form.State().RangeSpan = span;
        form.State().SensorType = sensor;
        form.State().OutputType = output;
        // An open port is what lets the frames reach serial.written;
        // aClosedPortTakesTheFrameWithoutAWord shows a closed one records nothing.
        f.serial.open = true;
        // The dialog works through the form's session, so its frames go through the same send
        // queue and serial port the form uses.
        dialog = std::make_unique<TConfigForm>(form.Session(), form, &form);
        dialog->FormShow();
    }
    TMainForm& Form() { return *f.form; }
    TConfigForm& D() { return *dialog; }
    /// The operator picks entry `index` of the sensor list.
    void PickSensor(int index) {
        D().ConfigFormSensorComboBox->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice,
        // so it is emitted by hand to run the dialog's reaction to a pick, such as the range
        // reset.
        emit D().ConfigFormSensorComboBox->activated(index);
    }
    void Retype(QLineEdit* edit, const QString& text) {
        // Selecting all first makes the typed keys replace the text instead of adding to it, and
        // typing key by key goes through the edit's input checks as the operator's typing would.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void Program(int answer = Prompter::YesPressed) {
        // The answer is queued before the click, because the question is asked inside the click
        // handler and reads the next queued answer then.
        f.prompter.answers.push_back(answer);
        QTest::mouseClick(D().ConfigFormProgButton, Qt::LeftButton);
    }
    void CheckOnlyBox(const QString& text, int buttons, int icon) {
        // Requires exactly one recorded message, so tests that expect earlier boxes must clear the
        // record first.
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, text);
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].buttons, buttons);
        QCOMPARE(f.prompter.messages[0].icon, icon);
    }

    // Declared before dialog, so members are destroyed in reverse order: the dialog goes first,
    // while the form it was built on still exists.
    MainFormFixture f;
    std::unique_ptr<TConfigForm> dialog;
};

}  // namespace

// Each private slot is an independent test with its own fixture; a slot with a _data partner runs
// once per row.
class ConfigFormTest : public QObject {
    Q_OBJECT
private slots:
    // Each row names a child widget, the text ShownText reports for it and its tool tip; captions
    // carry no tip, and the sensor list shows nothing because nothing has been selected yet.
    void controlsCarryTheirTextsHintsAndStartStates_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::newRow("sensor caption") << "Label2"
                                        << "Sensor"
                                        << "";
        QTest::newRow("sensor list") << "ConfigFormSensorComboBox"
                                     << ""
                                     << "Seleciona o tipo do sensor de temperatura";
        QTest::newRow("output caption") << "Label1"
                                        << "Sinal de Saída"
                                        << "";
        QTest::newRow("output list") << "ConfigFormOutputComboBox"
                                     << "4-20 mA"
                                     << "Seleciona o sinal de saída do transdutor";
        QTest::newRow("zero caption") << "ConfigFormZeroLabeledEditLabel"
                                      << "Zero (0%)"
                                      << "";
        QTest::newRow("zero") << "ConfigFormZeroLabeledEdit"
                              << "0"
                              << "Valor de temperatura que representa 0% do sinal de saída";
        QTest::newRow("span caption") << "ConfigFormSpanLabeledEditLabel"
                                      << "Span (100%)"
                                      << "";
        QTest::newRow("span") << "ConfigFormSpanLabeledEdit"
                              << "100"
                              << "Valor de temperatura que representa 100% do sinal de saída";
        QTest::newRow("program") << "ConfigFormProgButton"
                                 << "Programar"
                                 << "Programa o KV-480";
        QTest::newRow("close") << "ConfigFormCloseButton"
                               << "Fechar"
                               << "Fechar";
    }
    // Built without FormShow, so the texts checked are the ones the dialog starts with, before any
    // terminal state is applied.
    void controlsCarryTheirTextsHintsAndStartStates() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        MainFormFixture f;
        TMainForm& form = f.Create();
        TConfigForm dialog(form.Session(), form, &form);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Configuração"));
        auto* w = dialog.findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(ShownText(w), text);
        QCOMPARE(w->toolTip(), hint);
    }

    // Checks the controls' built-in rules: the sensor list starts with no selection, and both
    // spinners run from 0 to 1000.
    void listsEditsAndSpinnersAreBuiltAsTheOperatorKnowsThem() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TConfigForm dialog(form.Session(), form, &form);
        QCOMPARE(dialog.ConfigFormSensorComboBox->currentIndex(), -1);
        QStringList sensors;
        for (int i = 0; i < dialog.ConfigFormSensorComboBox->count(); ++i)
            sensors << dialog.ConfigFormSensorComboBox->itemText(i);
        QCOMPARE(sensors,
                 (QStringList{"Termopar J", "Termopar K", "PT100 2 Fios", "PT100 3 Fios"}));
        QCOMPARE(dialog.ConfigFormOutputComboBox->count(), 2);
        QCOMPARE(dialog.ConfigFormOutputComboBox->itemText(1), QStringLiteral("0-10 V"));
        QVERIFY(!dialog.ConfigFormSensorComboBox->isEditable());
        for (QLineEdit* e : {dialog.ConfigFormZeroLabeledEdit, dialog.ConfigFormSpanLabeledEdit}) {
            QCOMPARE(e->maxLength(), 4);
            QCOMPARE(e->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
            // Typing -x1 must leave neither the minus nor the x, so only digits get into the edit.
            QTest::keyClicks(e, QStringLiteral("-x1"));
            QVERIFY2(!e->text().contains('-') && !e->text().contains('x'), qPrintable(e->text()));
        }
        for (UpDown* u : {dialog.ConfigFormZeroUpDown, dialog.ConfigFormSpanUpDown}) {
            QCOMPARE(u->Min(), 0);
            QCOMPARE(u->Max(), 1000);
        }
        QCOMPARE(dialog.ConfigFormZeroLabel->buddy(), dialog.ConfigFormZeroLabeledEdit);
        QCOMPARE(dialog.ConfigFormSpanLabel->buddy(), dialog.ConfigFormSpanLabeledEdit);
        QCOMPARE(dialog.Panel2->height(), 88);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(dialog.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(dialog.font().pointSize(), 8);
    }

    // The rows show the filling rules: span 0 is shown and stored as 100; span is shown with at
    // least three digits, so 50 becomes 050; values are clamped to 0 to 1000 for display while the
    // state keeps 1200 and -20; sensor 4 and output 7 select no entry.
    void showingFillsTheDialogFromTheTerminalState_data() {
        QTest::addColumn<int>("zero");
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("sensor");
        QTest::addColumn<int>("output");
        QTest::addColumn<QString>("zeroText");
        QTest::addColumn<QString>("spanText");
        QTest::addColumn<QString>("sensorText");
        QTest::addColumn<QString>("outputText");
        QTest::addColumn<int>("spanAfter");
        QTest::newRow("as reported") << 0 << 400 << 1 << 0 << "0"
                                     << "400"
                                     << "Termopar K"
                                     << "4-20 mA" << 400;
        QTest::newRow("span 0 becomes 100") << 0 << 0 << 0 << 1 << "0"
                                            << "100"
                                            << "Termopar J"
                                            << "0-10 V" << 100;
        QTest::newRow("span shows three digits") << 10 << 50 << 3 << 0 << "10"
                                                 << "050"
                                                 << "PT100 3 Fios"
                                                 << "4-20 mA" << 50;
        QTest::newRow("below and above the spinners") << -20 << 1200 << 2 << 0 << "0"
                                                      << "1000"
                                                      << "PT100 2 Fios"
                                                      << "4-20 mA" << 1200;
        QTest::newRow("sensor 4 has no entry") << 0 << 400 << 4 << 0 << "0"
                                               << "400"
                                               << ""
                                               << "4-20 mA" << 400;
        QTest::newRow("unknown output code") << 0 << 400 << 1 << 7 << "0"
                                             << "400"
                                             << "Termopar K"
                                             << "" << 400;
    }
    // Beyond the texts, only the span-0 row changes RangeSpan, RangeZero keeps whatever was set,
    // and filling shows no box and writes no byte.
    void showingFillsTheDialogFromTheTerminalState() {
        QFETCH(int, zero);
        QFETCH(int, span);
        QFETCH(int, sensor);
        QFETCH(int, output);
        QFETCH(QString, zeroText);
        QFETCH(QString, spanText);
        QFETCH(QString, sensorText);
        QFETCH(QString, outputText);
        QFETCH(int, spanAfter);
        Opened o{qint16(zero), qint16(span), quint8(sensor), quint8(output)};
        QCOMPARE(o.D().ConfigFormZeroLabeledEdit->text(), zeroText);
        QCOMPARE(o.D().ConfigFormSpanLabeledEdit->text(), spanText);
        QCOMPARE(o.D().ConfigFormSensorComboBox->currentText(), sensorText);
        // Index -1 for sensor 4, since only codes 0 to 3 have entries in the list.
        QCOMPARE(o.D().ConfigFormSensorComboBox->currentIndex(), sensor < 4 ? sensor : -1);
        QCOMPARE(o.D().ConfigFormOutputComboBox->currentText(), outputText);
        QCOMPARE(o.Form().State().RangeSpan, qint16(spanAfter));
        QCOMPARE(o.Form().State().RangeZero, qint16(zero));
        // Filling the dialog is no operator's doing: no box, and the range is not reset.
        QVERIFY(o.f.prompter.messages.isEmpty());
        QVERIFY(o.f.serial.written.isEmpty());
    }

    // A second dialog on the same form fills itself from the state set by Opened once it is shown,
    // so showing runs the same filling FormShow does.
    void showingTheDialogRunsTheFilling() {
        Opened o(25, 300, 0, 1);
        TConfigForm fresh(o.Form().Session(), o.Form(), &o.Form());
        fresh.show();
        QCOMPARE(fresh.ConfigFormSpanLabeledEdit->text(), QStringLiteral("300"));
        QCOMPARE(fresh.ConfigFormZeroLabeledEdit->text(), QStringLiteral("25"));
        QCOMPARE(fresh.ConfigFormOutputComboBox->currentIndex(), 1);
        fresh.close();
    }

    // Each spinner click steps its edit by one and stops at the ends: zero goes 2, 1, 0 and stays
    // 0 on the extra click, and span 999 goes to 1000 and stays there.
    void spinnersStepTheirEditWithinTheRange() {
        Opened o(0, 999);
        TConfigForm& d = o.D();
        QTest::mouseClick(d.ConfigFormZeroUpDown->UpButton(), Qt::LeftButton);
        QTest::mouseClick(d.ConfigFormZeroUpDown->UpButton(), Qt::LeftButton);
        QCOMPARE(d.ConfigFormZeroLabeledEdit->text(), QStringLiteral("2"));
        QTest::mouseClick(d.ConfigFormZeroUpDown->DownButton(), Qt::LeftButton);
        QCOMPARE(d.ConfigFormZeroLabeledEdit->text(), QStringLiteral("1"));
        QTest::mouseClick(d.ConfigFormZeroUpDown->DownButton(), Qt::LeftButton);
        QTest::mouseClick(d.ConfigFormZeroUpDown->DownButton(), Qt::LeftButton);
        QCOMPARE(d.ConfigFormZeroLabeledEdit->text(), QStringLiteral("0"));
        QTest::mouseClick(d.ConfigFormSpanUpDown->UpButton(), Qt::LeftButton);
        QTest::mouseClick(d.ConfigFormSpanUpDown->UpButton(), Qt::LeftButton);
        // Two clicks from 999 still end on 1000, so the upper end holds both in the text and in
        // the spinner's position.
        QCOMPARE(d.ConfigFormSpanLabeledEdit->text(), QStringLiteral("1000"));
        QCOMPARE(d.ConfigFormSpanUpDown->Position(), 1000);
        // The arrow keys in the edit do what the spinner does.
        QTest::keyClick(d.ConfigFormSpanLabeledEdit, Qt::Key_Down);
        QCOMPARE(d.ConfigFormSpanLabeledEdit->text(), QStringLiteral("999"));
        // A typed number is where the next click starts from.
        o.Retype(d.ConfigFormZeroLabeledEdit, QStringLiteral("250"));
        QTest::mouseClick(d.ConfigFormZeroUpDown->UpButton(), Qt::LeftButton);
        // After typing 250, one up click gives 251, so the spinner's position follows typed
        // numbers.
        QCOMPARE(d.ConfigFormZeroLabeledEdit->text(), QStringLiteral("251"));
        QVERIFY(o.f.prompter.messages.isEmpty());
    }

    // Clearing the edit leaves the spinner at its last position, 120, so the next click counts
    // from there and writes 121.
    void aSpinnerReadsItsLastPositionWhileTheEditHoldsNoNumber() {
        Opened o(120, 400);
        TConfigForm& d = o.D();
        d.ConfigFormZeroLabeledEdit->clear();
        QCOMPARE(d.ConfigFormZeroLabeledEdit->text(), QString());
        QCOMPARE(d.ConfigFormZeroUpDown->Position(), 120);
        QTest::mouseClick(d.ConfigFormZeroUpDown->UpButton(), Qt::LeftButton);
        QCOMPARE(d.ConfigFormZeroLabeledEdit->text(), QStringLiteral("121"));
    }

    // shown is the value put back after the refusal: 1500 into Span becomes 1000, and both
    // over-range values typed into Zero become 0.
    void outOfRangeValuesAreRefusedAndPutBackToTheNearEnd_data() {
        QTest::addColumn<bool>("span");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1500 into Span") << true << "1500"
                                        << "1000";
        QTest::newRow("1001 into Zero") << false << "1001"
                                        << "0";
        QTest::newRow("9999 into Zero") << false << "9999"
                                        << "0";
    }
    // The refusal shows one error box with an OK button, and the spinner's position moves to the
    // value put back.
    void outOfRangeValuesAreRefusedAndPutBackToTheNearEnd() {
        QFETCH(bool, span);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Opened o(10, 400);
        QLineEdit* edit = span ? o.D().ConfigFormSpanLabeledEdit : o.D().ConfigFormZeroLabeledEdit;
        o.Retype(edit, typed);
        QCOMPARE(edit->text(), shown);
        o.CheckOnlyBox(OutOfRange, Prompter::OkButton, Prompter::ErrorIcon);
        QCOMPARE((span ? o.D().ConfigFormSpanUpDown : o.D().ConfigFormZeroUpDown)->Position(),
                 shown.toInt());
    }

    // An emptied span edit shows a box with no icon and logs the same text as one red console row,
    // while the edit is left empty.
    void anEmptiedEditIsReportedAndKeptAsItIs() {
        Opened o(10, 400);
        const qsizetype rows = o.Form().Console().RowCount();
        o.D().ConfigFormSpanLabeledEdit->clear();
        QCOMPARE(o.D().ConfigFormSpanLabeledEdit->text(), QString());
        const QString error = QStringLiteral("Erro: '' não é um valor inteiro válido.");
        o.CheckOnlyBox(error, Prompter::OkButton, Prompter::NoIcon);
        QCOMPARE(o.Form().Console().RowCount(), rows + 1);
        QCOMPARE(ConsoleRow(o.Form(), rows), QStringLiteral("05/03/2024 - 14:25:01: ") + error);
        QCOMPARE(o.Form().Console().RowColour(rows), clRed);
    }

    void pickingASensorResetsTheRangeWhateverTheSensor_data() {
        QTest::addColumn<int>("sensor");
        QTest::newRow("Termopar J") << 0;
        QTest::newRow("PT100 3 Fios") << 3;
        QTest::newRow("the same sensor again") << 1;
    }
    // Any pick, even of the sensor already selected, resets zero to 0 and span to 100 and moves
    // the span spinner without a box; the retypes beforehand make the reset visible.
    void pickingASensorResetsTheRangeWhateverTheSensor() {
        QFETCH(int, sensor);
        Opened o(0, 400, 1);
        o.Retype(o.D().ConfigFormZeroLabeledEdit, QStringLiteral("50"));
        o.Retype(o.D().ConfigFormSpanLabeledEdit, QStringLiteral("250"));
        o.PickSensor(sensor);
        QCOMPARE(o.D().ConfigFormZeroLabeledEdit->text(), QStringLiteral("0"));
        QCOMPARE(o.D().ConfigFormSpanLabeledEdit->text(), QStringLiteral("100"));
        QCOMPARE(o.D().ConfigFormSpanUpDown->Position(), 100);
        QVERIFY(o.f.prompter.messages.isEmpty());
    }

    // Minimising and restoring must not run the filling again, which would put back the state's
    // sensor and range over what the operator entered.
    void minimisingAndRestoringKeepsWhatTheOperatorTyped() {
        Opened o(0, 400, 1, 0);
        o.D().show();
        QVERIFY(QTest::qWaitForWindowExposed(&o.D()));
        o.PickSensor(3);
        o.Retype(o.D().ConfigFormZeroLabeledEdit, QStringLiteral("50"));
        o.Retype(o.D().ConfigFormSpanLabeledEdit, QStringLiteral("250"));
        o.D().setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(o.D().isMinimized());
        o.D().setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(!o.D().isMinimized());
        // The short wait lets events queued by the restore be handled before the values are read.
        QTest::qWait(50);
        QCOMPARE(o.D().ConfigFormSensorComboBox->currentText(), QStringLiteral("PT100 3 Fios"));
        QCOMPARE(o.D().ConfigFormZeroLabeledEdit->text(), QStringLiteral("50"));
        QCOMPARE(o.D().ConfigFormSpanLabeledEdit->text(), QStringLiteral("250"));
        QCOMPARE(o.D().ConfigFormSpanUpDown->Position(), 250);
        QVERIFY(o.f.prompter.messages.isEmpty());
    }

    // After Yes, the question box is the only message, with Yes and No buttons and the question
    // icon.
    void programmingSendsTheFrameAfterTheOperatorSaysYes() {
        Opened o(0, 400, 1, 0);
        o.Program();
        o.CheckOnlyBox(QStringLiteral("Programar a configuração abaixo?\n\nSensor: Termopar "
                                      "K\nZero: 0 °C\nSpan: 400 °C\nSinal de Saída: 4-20 mA"),
                       Prompter::YesNoButtons, Prompter::QuestionIcon);
        // The first byte leaves at once, the others one by one after their pauses, and the
        // configuration is read back once the timer ticks: its 100 ms count from the end of
        // the frame, so it is not running yet.
        QCOMPARE(HexText(o.f.serial.written), QByteArray("AA"));
        QVERIFY(!o.Form().MainFormGetConfigTimer->isActive());
        // QTRY_COMPARE polls until all eleven bytes are out: the ten-byte frame plus the same
        // single byte the configuration command sends to ask for the configuration.
        QTRY_COMPARE(HexText(o.f.serial.written), QByteArray("AA 01 00 00 00 00 01 90 6F 55 FA"));
        QVERIFY(!o.Form().MainFormGetConfigTimer->isActive());
    }

    // After the dialog is rejected, a programmed reply is treated as unexpected: it logs one
    // warning row and shows no further box.
    void aProgrammingConfirmedOnlyAfterTheDialogClosedIsNoise() {
        Opened o(0, 400, 1, 0);
        o.Program();
        // Waits until the queue has written everything, so the reply does not arrive while bytes
        // are still pending.
        QTRY_VERIFY(o.Form().Session().SendQueueIdle());
        o.D().reject();
        const qsizetype rows = o.Form().Console().RowCount();
        o.f.serial.Deliver(EncodeReply(ProgrammedReply));
        QCOMPARE(o.Form().Console().RowCount(), rows + 1);
        QCOMPARE(ConsoleRow(o.Form(), rows),
                 QStringLiteral("05/03/2024 - 14:25:01: Aviso: confirmação de programação "
                                "recebida sem programação em andamento; ignorada."));
        QCOMPARE(o.f.prompter.messages.size(), 1);  // the question before programming
    }

    // The programmed reply logs a black success row and shows an information box; the
    // configuration frame that follows changes RangeSpan and SensorType in the state, while the
    // dialog keeps 600, Termopar K and 4-20 mA.
    void theTransmittersAnswerIsReportedWhileTheDialogKeepsWhatWasEntered() {
        Opened o(0, 400, 1, 0);
        o.Retype(o.D().ConfigFormSpanLabeledEdit, QStringLiteral("600"));
        o.Program();
        QTRY_VERIFY(o.Form().Session().SendQueueIdle());
        const qsizetype rows = o.Form().Console().RowCount();
        o.f.serial.Deliver(EncodeReply(ProgrammedReply));
        QCOMPARE(o.Form().Console().RowCount(), rows + 1);
        QCOMPARE(ConsoleRow(o.Form(), rows),
                 QStringLiteral("05/03/2024 - 14:25:01: KV-480 programado com sucesso"));
        QCOMPARE(o.Form().Console().RowColour(rows), clBlack);
        QCOMPARE(o.f.prompter.messages.size(), 2);
        QCOMPARE(o.f.prompter.messages[1].text, QStringLiteral("KV-480 programado com sucesso."));
        QCOMPARE(o.f.prompter.messages[1].icon, int(Prompter::InformationIcon));
        // The configuration read back goes to the terminal state, not into the dialog.
        o.f.serial.Deliver(EncodeConfigFrame({819, 4095, 0, 599, 3, 1}));
        // QTRY_COMPARE because the frame is handled through the event loop, not within Deliver.
        QTRY_COMPARE(o.Form().State().RangeSpan, qint16(599));
        QCOMPARE(o.Form().State().SensorType, quint8(3));
        QCOMPARE(o.D().ConfigFormSpanLabeledEdit->text(), QStringLiteral("600"));
        QCOMPARE(o.D().ConfigFormSensorComboBox->currentIndex(), 1);
        QCOMPARE(o.D().ConfigFormOutputComboBox->currentIndex(), 0);
    }

    // Each row gives the expected frame, either from BuildProgramFrame or as literal bytes, and
    // the question text with zero and span exactly as typed, leading zeros included.
    void theFrameCarriesTheChosenCodesAndRange_data() {
        QTest::addColumn<int>("sensor");
        QTest::addColumn<int>("output");
        QTest::addColumn<QString>("zero");
        QTest::addColumn<QString>("span");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("question");
        QTest::newRow("J, 0-10 V, 0 to 100")
            << 0 << 1 << "0"
            << "100" << BuildProgramFrame(0, 1, 0, 100)
            << "Programar a configuração abaixo?\n\nSensor: Termopar J\nZero: 0 °C\nSpan: 100 "
               "°C\nSinal de Saída: 0-10 V";
        QTest::newRow("PT100 3, 4-20 mA, 300 to 1000")
            << 3 << 0 << "300"
            << "1000" << Hex("AA 03 00 00 01 2C 03 E8 3A 55")
            << "Programar a configuração abaixo?\n\nSensor: PT100 3 Fios\nZero: 300 °C\nSpan: "
               "1000 °C\nSinal de Saída: 4-20 mA";
        QTest::newRow("leading zeros as typed")
            << 2 << 0 << "007"
            << "050" << BuildProgramFrame(2, 0, 7, 50)
            << "Programar a configuração abaixo?\n\nSensor: PT100 2 Fios\nZero: 007 °C\nSpan: 050 "
               "°C\nSinal de Saída: 4-20 mA";
    }
    // The sensor is picked first because a pick resets both edits; span is typed before zero, and
    // only the first ten bytes are compared, which leaves out the read request that follows the
    // frame.
    void theFrameCarriesTheChosenCodesAndRange() {
        QFETCH(int, sensor);
        QFETCH(int, output);
        QFETCH(QString, zero);
        QFETCH(QString, span);
        QFETCH(QByteArray, frame);
        QFETCH(QString, question);
        Opened o(0, 400, 1, 0);
        o.PickSensor(sensor);
        // The output is set with setCurrentIndex alone, so programming must read the list's
        // current index rather than wait for a signal.
        o.D().ConfigFormOutputComboBox->setCurrentIndex(output);
        o.Retype(o.D().ConfigFormSpanLabeledEdit, span);
        o.Retype(o.D().ConfigFormZeroLabeledEdit, zero);
        o.Program();
        o.CheckOnlyBox(question, Prompter::YesNoButtons, Prompter::QuestionIcon);
        QTRY_VERIFY(o.Form().Session().SendQueueIdle());
        QCOMPARE(HexText(o.f.serial.written.left(10)), HexText(frame));
    }

    // Every answer other than Yes, including a box closed or one that failed to show, must send
    // nothing.
    void nothingIsSentWhenTheOperatorSaysNo_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("No") << int(Prompter::NoPressed);
        QTest::newRow("box closed") << int(Prompter::CancelPressed);
        QTest::newRow("box failed") << int(Prompter::Failed);
    }
    // After the refusal nothing is written, the read timer is not started, and the dialog keeps
    // the values it showed.
    void nothingIsSentWhenTheOperatorSaysNo() {
        QFETCH(int, answer);
        Opened o(0, 400, 1, 0);
        o.Program(answer);
        QCOMPARE(o.f.prompter.messages.size(), 1);
        QVERIFY(o.f.serial.written.isEmpty());
        QVERIFY(!o.Form().MainFormGetConfigTimer->isActive());
        QCOMPARE(o.D().ConfigFormSpanLabeledEdit->text(), QStringLiteral("400"));
        QCOMPARE(o.D().ConfigFormSensorComboBox->currentIndex(), 1);
    }

    // Zero equal to span is refused too, and so is 0 to 0.
    void aZeroNotBelowTheSpanIsRefused_data() {
        QTest::addColumn<QString>("zero");
        QTest::addColumn<QString>("span");
        QTest::newRow("equal") << "300"
                               << "300";
        QTest::newRow("above") << "500"
                               << "400";
        QTest::newRow("both 0") << "0"
                                << "0";
    }
    // The check comes before the question, so the error is the only box and no byte is written.
    void aZeroNotBelowTheSpanIsRefused() {
        QFETCH(QString, zero);
        QFETCH(QString, span);
        Opened o(0, 400, 1, 0);
        o.Retype(o.D().ConfigFormZeroLabeledEdit, zero);
        o.Retype(o.D().ConfigFormSpanLabeledEdit, span);
        o.Program();
        o.CheckOnlyBox(ZeroNotBelowSpan, Prompter::OkButton, Prompter::ErrorIcon);
        QVERIFY(o.f.serial.written.isEmpty());
        QVERIFY(!o.Form().MainFormGetConfigTimer->isActive());
    }

    // Sensor code 4 leaves the list without a selection, so programming is refused until a sensor
    // is picked.
    void withoutASensorNothingIsSentAndTheOperatorIsToldToChooseOne() {
        Opened o(0, 400, 4, 0);
        o.Program();
        o.CheckOnlyBox(QStringLiteral("Selecione o tipo do sensor antes de programar o KV-480."),
                       Prompter::OkButton, Prompter::ErrorIcon);
        QVERIFY(o.f.serial.written.isEmpty());
        QVERIFY(!o.Form().MainFormGetConfigTimer->isActive());

        // Once a sensor is picked, programming goes ahead.
        o.f.prompter.messages.clear();
        // Picking also resets the range, which is why the frame that follows carries zero 0 and
        // span 100 instead of the state's 400.
        o.PickSensor(2);
        o.Program();
        QCOMPARE(o.f.prompter.messages.size(), 1);
        QVERIFY(o.f.prompter.messages[0].text.contains(QStringLiteral("\nSensor: PT100 2 Fios\n")));
        QTRY_VERIFY(o.Form().Session().SendQueueIdle());
        QCOMPARE(HexText(o.f.serial.written.left(10)), HexText(BuildProgramFrame(2, 0, 0, 100)));
    }

    // Output code 9 leaves no output selected, and programming is refused the same way.
    void withoutAnOutputNothingIsSent() {
        Opened o(0, 400, 1, 9);
        o.Program();
        o.CheckOnlyBox(QStringLiteral("Selecione o sinal de saída antes de programar o KV-480."),
                       Prompter::OkButton, Prompter::ErrorIcon);
        QVERIFY(o.f.serial.written.isEmpty());
    }

    // With the zero edit emptied, both the question and the frame use 20, the spinner's last
    // position, in place of the missing number.
    void theQuestionShowsTheNumberThatIsSentWhenAnEditHoldsNone() {
        Opened o(20, 400, 1, 0);
        o.D().ConfigFormZeroLabeledEdit->clear();
        // Emptying the edit already showed the invalid-integer box, so the record is cleared to
        // count only the question.
        o.f.prompter.messages.clear();
        o.Program();
        QCOMPARE(o.f.prompter.messages.size(), 1);
        QCOMPARE(o.f.prompter.messages[0].text,
                 QStringLiteral("Programar a configuração abaixo?\n\nSensor: Termopar K\nZero: 20 "
                                "°C\nSpan: 400 °C\nSinal de Saída: 4-20 mA"));
        QTRY_VERIFY(o.Form().Session().SendQueueIdle());
        QCOMPARE(HexText(o.f.serial.written.left(10)), HexText(BuildProgramFrame(1, 0, 20, 400)));
    }

    // The frames go out in order, each followed by its own read request, with one question box per
    // programming.
    void twoProgrammingsSendTwoFramesEachFollowedByItsOwnRead() {
        Opened o(0, 400, 1, 0);
        o.Program();
        // Eleven bytes means the first frame and its read request are out before the span is
        // changed.
        QTRY_COMPARE(o.f.serial.written.size(), 11);
        o.Retype(o.D().ConfigFormSpanLabeledEdit, QStringLiteral("600"));
        o.Program();
        const QByteArray expected = BuildProgramFrame(1, 0, 0, 400) + Hex("FA") +
                                    BuildProgramFrame(1, 0, 0, 600) + Hex("FA");
        QTRY_COMPARE(HexText(o.f.serial.written), HexText(expected));
        QCOMPARE(o.f.prompter.messages.size(), 2);
    }

    // With the port closed, the queue still drains but nothing is written, and no error box
    // follows the question.
    void aClosedPortTakesTheFrameWithoutAWord() {
        Opened o(0, 400, 1, 0);
        o.f.serial.open = false;
        o.Program();
        QTRY_VERIFY(o.Form().Session().SendQueueIdle());
        QVERIFY(o.f.serial.written.isEmpty());
        QCOMPARE(o.f.prompter.messages.size(), 1);  // the question only
    }

    // The close button must hide a shown dialog.
    void closeButtonClosesTheDialog() {
        Opened o;
        o.D().show();
        QVERIFY(o.D().isVisible());
        QTest::mouseClick(o.D().ConfigFormCloseButton, Qt::LeftButton);
        QVERIFY(!o.D().isVisible());
    }

    // The configuration command writes the read request and stops the sample timer, then opens a
    // modal dialog filled from the reply: span 250, sensor 3 and output 1, with the reply's zero
    // of -10 shown as 0.
    void theCommandAsksForTheConfigurationWaitsAndShowsAFreshDialog() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        f.serial.open = true;
        form.State().RangeZero = 0;
        form.State().RangeSpan = 0;
        form.State().SensorType = 2;
        // A long sample interval keeps that timer from firing during the test, so seeing it
        // inactive means the command stopped it.
        form.MainFormSampleTimer->setInterval(60000);
        form.MainFormSampleTimer->start();
        // The transmitter's answer arrives during the wait and is what the dialog shows.
        QTimer::singleShot(300, [&] {
            f.serial.Deliver(EncodeConfigFrame({819, 4095, -10, 250, 3, 1}));
        });
        TConfigForm* seen = nullptr;
        // WhenModal runs the first lambda and calls the second with the dialog while it is modal;
        // it returns false if that never happens.
        QVERIFY(WhenModal<TConfigForm>(
            [&] { form.MainFormConfigButtonClick(); },
            [&](TConfigForm& d) {
                seen = &d;
                QCOMPARE(ConfigForm, &d);
                QVERIFY(d.isModal());
                QCOMPARE(HexText(f.serial.written), QByteArray("FA"));
                QVERIFY(!form.MainFormSampleTimer->isActive());
                QVERIFY(!form.MainFormGetConfigTimer->isActive());
                QCOMPARE(d.ConfigFormZeroLabeledEdit->text(), QStringLiteral("0"));
                QCOMPARE(d.ConfigFormSpanLabeledEdit->text(), QStringLiteral("250"));
                QCOMPARE(d.ConfigFormSensorComboBox->currentText(), QStringLiteral("PT100 3 Fios"));
                QCOMPARE(d.ConfigFormOutputComboBox->currentText(), QStringLiteral("0-10 V"));
            }));
        // Once the dialog has closed, the global ConfigForm is null and no dialog child remains,
        // so each use builds and destroys its own dialog.
        QVERIFY(seen);
        QCOMPARE(ConfigForm, nullptr);
        QVERIFY(form.findChildren<TConfigForm*>().isEmpty());

        // The menu item opens it the same way.
        f.serial.written.clear();
        form.ConnectedPresentation();
        QVERIFY(WhenModal<TConfigForm>(
            [&] { form.ConfigMenu->trigger(); },
            [&](TConfigForm&) { QCOMPARE(HexText(f.serial.written), QByteArray("FA")); }));
    }

    // Edits made in one opening are gone in the next: the second dialog shows the state's 400 and
    // sensor 1 again, because each opening builds a new dialog from the terminal state.
    void theDialogIsFreshEachTime() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        f.serial.open = true;
        form.State().RangeSpan = 400;
        form.State().SensorType = 1;
        QVERIFY(WhenModal<TConfigForm>([&] { form.MainFormConfigButtonClick(); },
                                       [&](TConfigForm& d) {
                                           d.ConfigFormSpanLabeledEdit->setText("700");
                                           d.ConfigFormSensorComboBox->setCurrentIndex(3);
                                       }));
        QVERIFY(WhenModal<TConfigForm>([&] { form.MainFormConfigButtonClick(); },
                                       [&](TConfigForm& d) {
                                           QCOMPARE(d.ConfigFormSpanLabeledEdit->text(),
                                                    QStringLiteral("400"));
                                           QCOMPARE(d.ConfigFormSensorComboBox->currentIndex(), 1);
                                       }));
    }
};

// QTEST_MAIN provides main with a QApplication, and the moc include is required because the
// Q_OBJECT test class is declared in this source file.
QTEST_MAIN(ConfigFormTest)
#include "ConfigFormTest.moc"
