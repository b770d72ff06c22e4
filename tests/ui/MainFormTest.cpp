/*
 * Qt Test cases that build the main form through a fixture supplying a fake serial port, a fake
 * prompter for message boxes and file dialogs, and a folder for settings and logs. Each slot makes
 * its own fixture, calls Create() and then checks the form's start state, menus, shortcuts, stored
 * settings and close handling. Answers to questions and chosen file names are queued on the
 * prompter before the form asks for them. The prompter's record of boxes and dialogs and the
 * port's record of written bytes are what most checks read. Slots ending in _data supply rows to
 * the slot of the same name.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QValidator>

#include "app/ConsoleView.h"
#include "link/Protocol.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"
#include "support/WindowProbes.h"
#include "ui/ExportForm.h"
#include "ui/RadioGroup.h"
#include "ui/TrendChart.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Looks a child up by object name and stops the whole run with qFatal when none matches, so
// callers dereference the result unchecked; a name held by a widget of another type also yields
// null from findChild and stops the run.
template <class T>
T* Find(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no child named %s", name);
    return w;
}

// An unreadable or absent file yields the text "<missing>", which differs from any expected log
// content and appears as such in a failed comparison.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// QTest runs each private slot as one test, in declaration order, and feeds a slot named X the
// rows that X_data adds.
class MainFormTest : public QObject {
    Q_OBJECT
private slots:
    // Rows give an object name, the expected visible text, tooltip and enabled state at start; an
    // empty caption fits widgets whose text the test below does not read.
    void controlsCarryTheirCaptionsHintsAndStartStates_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("connect") << "MainFormConnectButton"
                                 << "Conectar"
                                 << "Conecta ao KV-480" << true;
        QTest::newRow("temperature") << "MainFormTemperatureButton"
                                     << "Ler Temperatura"
                                     << "Recebe uma amostra" << false;
        QTest::newRow("samples") << "MainFormSamplesButton"
                                 << "Amostras"
                                 << "Visualiza a tabela de amostras" << true;
        QTest::newRow("config") << "MainFormConfigButton"
                                << "Configurar"
                                << "Configura o KV-480" << false;
        QTest::newRow("log") << "MainFormLogButton"
                             << "Iniciar"
                             << "Inicia a amostragem em tempo real" << false;
        QTest::newRow("check box") << "MainFormLogSampleCheckBox"
                                   << "Amostras no console"
                                   << "Plota as amostras recebidas no console." << true;
        QTest::newRow("temperature panel") << "MainFormTemperaturePanel"
                                           << "000.0 °C"
                                           << "Temperatura atual" << true;
        QTest::newRow("signal panel") << "MainFormOutputSignalPanel"
                                      << "00.0"
                                      << "Sinal de saída atual" << true;
        QTest::newRow("level panel") << "MainFormOutputLevelPanel"
                                     << "00.0%"
                                     << "Nível do sinal de saída" << true;
        QTest::newRow("interval") << "MainFormSampleIntervalLabeledEdit"
                                  << "1000"
                                  << "Intervalo entre amostras em milisegundos" << false;
        QTest::newRow("Label1") << "Label1"
                                << "Temperatura Atual"
                                << "" << true;
        QTest::newRow("Label2") << "Label2"
                                << "Sinal de Saída"
                                << "" << true;
        QTest::newRow("Label3") << "Label3"
                                << "Nível da Saída"
                                << "" << true;
        QTest::newRow("group") << "GroupBox3"
                               << "Amostragem"
                               << "" << false;
        QTest::newRow("control") << "MainFormControlGroupBox"
                                 << "Panel de controle"
                                 << "" << true;
        QTest::newRow("data") << "MainFormMainGroupBox"
                              << "Dados"
                              << "" << true;
        QTest::newRow("curves") << "MainFormDataRadioGroup"
                                << "Curvas"
                                << "Seleciona qual sinal será plotado no gráfico." << true;
        QTest::newRow("console") << "MainFormConsole"
                                 << ""
                                 << "Log de eventos" << true;
        QTest::newRow("chart") << "MainFormChart"
                               << ""
                               << "Gráfico dos sinais" << true;
        QTest::newRow("status") << "MainFormStatusBar"
                                << ""
                                << "Barra de status" << true;
    }
    // The lookup goes through QWidget, so one row can name a button, label, edit, group box or any
    // other widget.
    void controlsCarryTheirCaptionsHintsAndStartStates() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(bool, enabled);
        MainFormFixture f;
        TMainForm& form = f.Create();
        QWidget* w = form.findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QString text;
        // Kinds are tried in this order; QAbstractButton covers push buttons and check boxes, and
        // a widget of none of the four kinds keeps an empty text, matching the rows for console,
        // chart and status bar.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            text = g->title();
        QCOMPARE(text, caption);
        QCOMPARE(w->toolTip(), hint);
        QCOMPARE(w->isEnabled(), enabled);
    }

    // Fixed pixel sizes and the font size of the temperature panel are checked against exact
    // values, so layout changes that move them fail here.
    void windowAndPanelsHaveTheirCaptionsAndSizes() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        QCOMPARE(form.windowTitle(), QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(Find<QWidget>(form, "MainFormControlGroupBox")->width(), 189);
        QCOMPARE(Find<QWidget>(form, "MainFormConsole")->height(), 175);
        QCOMPARE(Find<QWidget>(form, "GroupBox3")->height(), 106);
        QCOMPARE(Find<QWidget>(form, "MainFormTemperaturePanel")->height(), 42);
        QCOMPARE(Find<QLabel>(form, "MainFormTemperaturePanel")->font().pixelSize(), 24);
        auto* edit = Find<QLineEdit>(form, "MainFormSampleIntervalLabeledEdit");
        QCOMPARE(edit->maxLength(), 5);
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
        QString typed = QStringLiteral("12a");
        // validate takes the cursor position by reference; the same variable is reused for both
        // calls.
        int pos = 0;
        // A letter makes the text Invalid outright rather than Intermediate, so typing it is
        // refused; five digits, the most maxLength allows, are Acceptable.
        QCOMPARE(edit->validator()->validate(typed, pos), QValidator::Invalid);
        typed = QStringLiteral("99999");
        QCOMPARE(edit->validator()->validate(typed, pos), QValidator::Acceptable);
        auto* radio = Find<RadioGroup>(form, "MainFormDataRadioGroup");
        QCOMPARE(radio->ItemIndex(), 0);
        QCOMPARE(radio->Count(), 3);
        QVERIFY(!form.MainFormLogSampleCheckBox->isChecked());
        // Thirteen status panels alternate caption and value, ending with an empty one; index 11
        // is the value after "Status:", which the connection test reads as Online or Offline.
        const QStringList statusTexts = {"Sensor:", "TCJ",        "Amostras:", "0000000",
                                         "Mínima:", "0000.00 °C", "Média:",    "0000.00 °C",
                                         "Máxima:", "0000.00 °C", "Status:",   "Offline",
                                         ""};
        for (int i = 0; i < 13; ++i)
            QCOMPARE(form.StatusPanel(i), statusTexts[i]);
        // No timer runs before a connection; the sample timer starts with a zero interval, so
        // tests that need it running set an interval first.
        for (QTimer* t : {form.MainFormTimeoutTimer, form.MainFormGetConfigTimer,
                          form.MainFormDisconnectTimer, form.MainFormSampleTimer}) {
            QVERIFY(!t->isActive());
        }
        QCOMPARE(form.MainFormTimeoutTimer->interval(), 2000);
        QCOMPARE(form.MainFormGetConfigTimer->interval(), 100);
        QCOMPARE(form.MainFormDisconnectTimer->interval(), 1000);
        QCOMPARE(form.MainFormSampleTimer->interval(), 0);
    }

    void menusListTheirItemsInOrderWithStartStates() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // One row per menu: its object name, the captions of its actions in order and, position by
        // position, whether each starts enabled.
        struct Item {
            const char* menu;
            QStringList captions;  // "-" is a separator
            QList<bool> enabled;
        };
        // Separators count as actions and report enabled; in the logger menu the four commands
        // that need a connection start disabled.
        const Item items[] = {
            {"FileMenu",
             {"Novo log", "Carregar log", "Salvar log", "Exportar...", "-", "Sair"},
             {true, true, true, true, true, true}},
            {"Editar1", {"Gráfico", "Aparência"}, {true, true}},
            {"LoggerMenu",
             {"Conectar", "Ler Temperatura", "Amostras", "Configurar", "-", "Selecionar Porta", "-",
              "Ajustar Saída", "Assistente de calibração..."},
             {true, false, true, false, true, true, true, false, false}},
            {"HelpMenu", {"-", "Sobre"}, {true, true}},
        };
        for (const Item& item : items) {
            auto* menu = Find<QMenu>(form, item.menu);
            const QList<QAction*> actions = menu->actions();
            // Comparing sizes first keeps the indexing into captions and enabled within range in
            // the loop below.
            QCOMPARE(actions.size(), item.captions.size());
            for (int i = 0; i < actions.size(); ++i) {
                const QString caption = actions[i]->isSeparator() ? "-" : actions[i]->text();
                QCOMPARE(caption, item.captions[i]);
                QCOMPARE(actions[i]->isEnabled(), item.enabled[i]);
            }
        }
        QCOMPARE(Find<QMenu>(form, "FileMenu")->title(), QStringLiteral("Arquivo"));
        QCOMPARE(Find<QMenu>(form, "LoggerMenu")->title(), QStringLiteral("KV-480"));
        // These two actions are also reached by object name elsewhere, so their names are checked
        // apart from their captions.
        QVERIFY(form.findChild<QAction*>("Selecionarportaserial1"));
        QVERIFY(form.findChild<QAction*>("AjustarSada1"));
    }

    // Pops the help menu up for real, since whether a leading separator is drawn only shows in the
    // painted menu.
    void helpMenuShowsItsSeparatorAboveSobre() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QMenu* help = form.HelpMenu;
        help->popup(form.mapToGlobal(QPoint(20, 20)));
        // Waiting for exposure makes actionGeometry and grab reflect the laid-out menu instead of
        // an unshown one.
        QVERIFY(QTest::qWaitForWindowExposed(help));
        const QList<QAction*> items = help->actions();
        QVERIFY(items[0]->isSeparator());
        const QRect separator = help->actionGeometry(items[0]);
        const QRect sobre = help->actionGeometry(items[1]);
        QVERIFY2(separator.height() > 0, "the separator is hidden");
        QVERIFY(separator.bottom() < sobre.top());
        // Drawn as a line of its own, with the menu's background between it and the frame.
        const QImage image = help->grab().toImage();
        // The scan runs down the separator's centre column; the background colour is sampled three
        // pixels inside the right edge of the Sobre row, a spot taken to be free of text.
        const int x = separator.center().x();
        const QColor background = image.pixelColor(sobre.right() - 3, sobre.center().y());
        int line = -1, gap = 0;
        for (int y = 1; y < sobre.top() && line < 0; ++y) {
            if (image.pixelColor(x, y) == background)
                ++gap;
            else if (gap > 0)
                line = y;
        }
        QVERIFY2(line > 0 && gap >= 2,
                 qPrintable(QStringLiteral("line %1 gap %2").arg(line).arg(gap)));
        // Closing the popup keeps it from remaining open into later tests.
        help->close();
    }

    // Expected keys are spelled with "Ctrl", the form NativeText produces on platforms that write
    // modifiers out as words.
    void menuItemsShowTheirShortcuts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("keys");
        QTest::newRow("Novo log") << "NewLogMenu"
                                  << "Ctrl+N";
        QTest::newRow("Carregar log") << "LoadLogMenu"
                                      << "Ctrl+O";
        QTest::newRow("Salvar log") << "SaveLogMenu"
                                    << "Ctrl+S";
        QTest::newRow("Exportar...") << "ExportLogMenu"
                                     << "Ctrl+E";
        QTest::newRow("Sair") << "QuitMenu"
                              << "Ctrl+Q";
        QTest::newRow("Ler Temperatura") << "TemperatureMenu"
                                         << "F5";
    }
    void menuItemsShowTheirShortcuts() {
        QFETCH(QString, name);
        QFETCH(QString, keys);
        MainFormFixture f;
        TMainForm& form = f.Create();
        auto* action = form.findChild<QAction*>(name);
        QVERIFY(action);
        QCOMPARE(action->shortcut().toString(QKeySequence::NativeText), keys);
    }

    // Window shortcuts fire only while the form is the active window, so activation is awaited
    // before any key is sent.
    void shortcutsRunTheirCommandsFromTheKeyboard() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        // Ctrl+O and Ctrl+S each open one file dialog on the fake prompter, in that order.
        QCOMPARE(f.prompter.fileDialogs.size(), 2);
        QCOMPARE(f.prompter.fileDialogs[0].title, QStringLiteral("Abrir log de amostras"));
        QCOMPARE(f.prompter.fileDialogs[1].title, QStringLiteral("Salvar log de amostras"));

        // "Ler Temperatura" only while connected, as its menu item.
        QTest::keyClick(&form, Qt::Key_F5);
        QVERIFY(f.serial.written.isEmpty());
        f.serial.open = true;
        form.Connect();
        // After the fake port is opened and Connect runs, F5 sends exactly one frame, compared
        // here as hex text.
        QTest::keyClick(&form, Qt::Key_F5);
        QCOMPARE(HexText(f.serial.written), QByteArray("F1"));

        // Ctrl+E opens the export form modally; WhileModal must report success, and the handler
        // given the open dialog does nothing with it.
        QVERIFY(WhileModal<TExportForm>(
            [&] { QTest::keyClick(&form, Qt::Key_E, Qt::ControlModifier); }, [](TExportForm&) {}));
        // The modal dialog took activation, so the form is made active again before Ctrl+Q, which
        // must hide it.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!form.isVisible());
    }

    // Starting timed sampling must block the F5 reading, leaving the bytes written to the port as
    // they were.
    void readingByKeyboardWaitsWhileTimedSamplingRuns() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        f.serial.open = true;
        form.Connect();
        form.MainFormLogButtonClick();
        QVERIFY(form.State().SamplingActive);
        QVERIFY(form.MainFormSampleTimer->isActive());
        // A copy of what was written so far, to compare after the key press.
        const QByteArray sent = f.serial.written;
        QTest::keyClick(&form, Qt::Key_F5);
        // The menu item is out of reach while sampling; so is its key.
        QCOMPARE(HexText(f.serial.written), HexText(sent));
        QVERIFY(form.MainFormSampleTimer->isActive());
        // The second click stops sampling; clearing SamplesUnsaved keeps the unsaved-samples
        // question, asked on closing, out of the end of this test.
        form.MainFormLogButtonClick();
        form.State().SamplesUnsaved = false;
    }

    // The folder of the last saved or opened file is offered by the next file dialog and stored as
    // the DIR setting.
    void fileDialogsOpenInTheFolderUsedLast() {
        MainFormFixture f;
        f.Create();
        // Nothing chosen yet: the dialog opens in the working folder.
        f.form->LoadData();
        // No folder chosen yet gives an empty folder in the dialog request.
        QCOMPARE(f.prompter.fileDialogs.last().folder, QString());
        const QString folder = f.dir.filePath(QStringLiteral("medicoes"));
        QVERIFY(QDir().mkpath(folder));
        f.prompter.fileNames.push_back(folder + QStringLiteral("/linha3.kvs"));
        f.form->SaveData();
        QVERIFY(QFile::exists(folder + QStringLiteral("/linha3.kvs")));
        f.form->LoadData();
        QCOMPARE(f.prompter.fileDialogs.last().title, QStringLiteral("Abrir log de amostras"));
        QCOMPARE(f.prompter.fileDialogs.last().folder, folder);
        // Remembered beside the other settings, for the next run too.
        QCOMPARE(StoredSetting(f, "DIR").toString(), folder);
        // Destroying the form and creating another from the same fixture means the folder can only
        // come from the stored setting.
        f.form.reset();
        f.Create();
        // An export form built directly on the new main form, its state and chart; exporting as
        // CSV opens a dialog that must also start in the remembered folder.
        TExportForm exportForm(*f.form, f.form->State(), f.form->Chart(), f.form.get());
        exportForm.ExportFormRadioGroup->SetItemIndex(TExportForm::CsvFile);
        exportForm.ExportFormExportButton->click();
        QCOMPARE(f.prompter.fileDialogs.last().folder, folder);
        // A cancelled dialog changes nothing; a folder that is gone is not offered.
        QVERIFY(QDir(folder).removeRecursively());
        f.form->LoadData();
        QCOMPARE(f.prompter.fileDialogs.last().folder, QString());
    }

    // Connect toggles the link: from disconnected it connects, renames the button and menu item,
    // shows Online and enables the commands that need the device.
    void presentationsSwitchTheLinkControls() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.State().Connected = false;
        form.Connect();
        QVERIFY(form.State().Connected);
        QCOMPARE(form.MainFormConnectButton->text(), QStringLiteral("Desconectar"));
        QCOMPARE(form.ConnectMenu->text(), QStringLiteral("Desconectar"));
        QCOMPARE(form.StatusPanel(11), QStringLiteral("Online"));
        for (QAction* a : {form.TemperatureMenu, form.ConfigMenu, form.AjustarSada1,
                           form.CalibrationAssistantMenu})
            QVERIFY(a->isEnabled());
        for (QWidget* w :
             {static_cast<QWidget*>(form.MainFormTemperatureButton),
              static_cast<QWidget*>(form.MainFormConfigButton),
              static_cast<QWidget*>(form.GroupBox3), static_cast<QWidget*>(form.MainFormLogButton),
              static_cast<QWidget*>(form.MainFormSampleIntervalLabeledEdit)}) {
            QVERIFY(w->isEnabled());
        }
        // Connecting shows exactly one information box, captioned with the window title.
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, QStringLiteral("KV-480 conectado com sucesso."));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::InformationIcon));

        // A second Connect disconnects, disabling sampling controls while the samples button and
        // console check box stay usable.
        form.Connect();
        QVERIFY(!form.State().Connected);
        QCOMPARE(form.MainFormConnectButton->text(), QStringLiteral("Conectar"));
        QCOMPARE(form.StatusPanel(11), QStringLiteral("Offline"));
        QVERIFY(!form.MainFormLogButton->isEnabled());
        QVERIFY(!form.GroupBox3->isEnabled());
        QVERIFY(form.MainFormSamplesButton->isEnabled());
        QVERIFY(form.MainFormLogSampleCheckBox->isEnabled());
        QCOMPARE(f.prompter.messages.size(), 1);  // disconnecting says nothing
    }

    // ErrorGuard runs the callable and catches an Error it throws; nothing after the throw runs.
    void errorGuardShowsTheBoxAndARedLine() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // Row count taken first, so the check does not depend on how many start-up lines the
        // console holds.
        const qsizetype before = form.Console().RowCount();
        bool after = false;
        form.ErrorGuard([&] {
            throw Error(QStringLiteral("Arquivo em uso"));
            after = true;
        });
        QVERIFY(!after);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, QStringLiteral("Erro: Arquivo em uso"));
        QCOMPARE(f.prompter.messages[0].caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::OkButton));
        // The error also adds one console row, stamped with the time, prefixed "Erro: " and
        // coloured red.
        QCOMPARE(form.Console().RowCount(), before + 1);
        QCOMPARE(form.Console().RowText(before),
                 QStringLiteral("05/03/2024 - 14:25:01: Erro: Arquivo em uso"));
        QCOMPARE(form.Console().RowColour(before), clRed);
        // The next row written in black keeps its own colour, so red applies to the error row
        // only.
        form.WriteLog("depois", clBlack);
        QCOMPARE(form.Console().RowColour(before + 1), clBlack);
    }

    void displayMessageReturnsThePressedButton() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // The queued answer is what DisplayMessage returns, while buttons and icon are passed
        // through to the box as given.
        f.prompter.answers = {Prompter::NoPressed};
        QCOMPARE(form.DisplayMessage("Pergunta?", Prompter::YesNoButtons, Prompter::QuestionIcon),
                 int(Prompter::NoPressed));
        QCOMPARE(f.prompter.messages.last().buttons, int(Prompter::YesNoButtons));
        QCOMPARE(f.prompter.messages.last().icon, int(Prompter::QuestionIcon));
    }

    // With no settings file the form names the run log after the start time, writes two console
    // lines and mirrors them to the log file.
    void firstRunCreatesTheLogFolderAndWritesTheTwoStartLines() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // The run log name is "log_" followed by the digits of the console timestamp, without
        // separators, date and time joined by an underscore.
        QCOMPARE(form.State().RunLogName, QStringLiteral("log_05032024_142501"));
        QCOMPARE(form.State().MinTemperature, 500.0);
        QCOMPARE(form.State().MaxTemperature, -10.0);
        QCOMPARE(
            ConsoleRows(form),
            QStringList({"05/03/2024 - 14:25:01: KV-480 Terminal v1.0 - Console de operações.",
                         "05/03/2024 - 14:25:01: Arquivo de log log_05032024_142501.txt criado."}));
        // The file holds the same lines as the console, each ending in CR LF, with the accented
        // letters written as single bytes.
        QCOMPARE(ReadAll(f.LogFolder() + "/log_05032024_142501.txt"),
                 QByteArray(
                     "05/03/2024 - 14:25:01: KV-480 Terminal v1.0 - Console de opera\xE7\xF5"
                     "es.\r\n"
                     "05/03/2024 - 14:25:01: Arquivo de log log_05032024_142501.txt criado.\r\n"));
        // Chart and port defaults when no stored values exist: width 2, red line, white
        // background, COM1.
        QCOMPARE(form.Chart().LineWidth(), 2);
        QCOMPARE(form.Chart().LineColor(), QColor(Qt::red));
        QCOMPARE(form.Chart().BackgroundColor(), QColor(Qt::white));
        QCOMPARE(f.serial.portName, QStringLiteral("COM1"));
        QVERIFY(f.prompter.messages.isEmpty());
    }

    void storedSettingsAreRestoredAtStartUp() {
        MainFormFixture f;
        // Stored colours read with the low byte as red: 65280 is 0x00FF00, green, and 16711680 is
        // 0xFF0000, which must come out as blue; SP 2 is expected to select COM3.
        f.WriteSettings("[Folders]\nLW=7\nLC=65280\nBC=16711680\nSP=2\n");
        TMainForm& form = f.Create();
        QCOMPARE(form.Chart().LineWidth(), 7);
        QCOMPARE(form.Chart().LineColor(), QColor(0, 255, 0));
        QCOMPARE(form.Chart().BackgroundColor(), QColor(0, 0, 255));
        QCOMPARE(f.serial.portName, QStringLiteral("COM3"));
    }

    // A stored port index of 8 is not applied and the default port stays in place.
    void serialPortIndexEightLeavesThePort() {
        MainFormFixture f;
        f.WriteSettings("[Folders]\nSP=8\n");
        f.Create();
        QCOMPARE(f.serial.portName, QStringLiteral("COM1"));
    }

    void aValueThatIsNotAnIntegerEndsTheSettingsQuietly_data() {
        QTest::addColumn<QByteArray>("lineWidth");
        QTest::newRow("letters") << QByteArray("abc");
        // Decoded, this typed value asks for 43 GB: start-up ended there.
        QTest::newRow("typed value of a damaged file")
            << QByteArray("@Variant(\\0\\0\\0\\xblac0\\0\\x5)");
    }
    // A value that does not read as an integer ends settings loading at that key: later keys keep
    // their defaults, no run log name is made, no log folder is created, only the first console
    // line appears and no box is shown.
    void aValueThatIsNotAnIntegerEndsTheSettingsQuietly() {
        QFETCH(QByteArray, lineWidth);
        MainFormFixture f;
        f.WriteSettings("[Folders]\nLW=" + lineWidth + "\nLC=65280\nBC=16711680\nSP=2\n");
        TMainForm& form = f.Create();
        QCOMPARE(form.Chart().LineWidth(), 2);
        QCOMPARE(form.Chart().LineColor(), QColor(Qt::red));
        QCOMPARE(form.Chart().BackgroundColor(), QColor(Qt::white));
        QCOMPARE(f.serial.portName, QStringLiteral("COM1"));
        QVERIFY(form.State().RunLogName.isEmpty());
        QVERIFY(!QDir(f.LogFolder()).exists());
        QCOMPARE(
            ConsoleRows(form),
            QStringList({"05/03/2024 - 14:25:01: KV-480 Terminal v1.0 - Console de operações."}));
        QVERIFY(f.prompter.messages.isEmpty());
    }

    // Keys read before the bad one keep their values; the valid BC after the bad LC is not
    // applied.
    void aBadValueLaterKeepsTheEarlierOnes() {
        MainFormFixture f;
        f.WriteSettings("[Folders]\nLW=5\nLC=zz\nBC=16711680\n");
        TMainForm& form = f.Create();
        QCOMPARE(form.Chart().LineWidth(), 5);
        QCOMPARE(form.Chart().BackgroundColor(), QColor(Qt::white));
        QVERIFY(form.State().RunLogName.isEmpty());
    }

    // With no unsaved samples, closing asks nothing, closes the port and stops the sample timer.
    void closingWithoutUnsavedSamplesAsksNothingAndClosesThePort() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        f.serial.open = true;
        form.MainFormSampleTimer->setInterval(1000);
        form.MainFormSampleTimer->start();
        QVERIFY(form.close());
        QVERIFY(f.prompter.messages.isEmpty());
        QVERIFY(!f.serial.open);
        QVERIFY(!form.MainFormSampleTimer->isActive());
    }

    // Cancel on the unsaved-samples question keeps the window, the open port, the running timer
    // and the unsaved flag.
    void closeQuestionCancelKeepsEverythingRunning() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        f.serial.open = true;
        form.State().SamplesUnsaved = true;
        form.MainFormSampleTimer->setInterval(1000);
        form.MainFormSampleTimer->start();
        f.prompter.answers = {Prompter::CancelPressed};
        form.QuitMenuClick();
        QVERIFY(form.isVisible());
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::YesNoCancelButtons));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::QuestionIcon));
        QVERIFY(f.serial.open);
        QVERIFY(form.MainFormSampleTimer->isActive());
        QVERIFY(form.State().SamplesUnsaved);
    }

    // No closes without saving and still closes the port.
    void closeQuestionNoLetsTheWindowClose() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        f.serial.open = true;
        form.State().SamplesUnsaved = true;
        f.prompter.answers = {Prompter::NoPressed};
        QVERIFY(form.close());
        QVERIFY(!f.serial.open);
    }

    void closeQuestionYesKeepsTheWindowUntilTheSamplesAreSaved_data() {
        // A name under notas.txt, which is created as a plain file below, cannot be written
        // because a file stands where a folder is needed.
        QTest::addColumn<QString>("name");  ///< the file chosen; empty: the dialog is cancelled
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("box");  ///< the box after the question, as it begins
        QTest::newRow("file dialog cancelled") << "" << false << "";
        QTest::newRow("save failed")
            << "notas.txt/amostras.kvs" << false << "Erro: Não foi possível criar o arquivo %1";
        QTest::newRow("saved") << "amostras.kvs" << true << "Amostras salvas com sucesso.";
    }
    void closeQuestionYesKeepsTheWindowUntilTheSamplesAreSaved() {
        QFETCH(QString, name);
        QFETCH(bool, closes);
        QFETCH(QString, box);
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        f.serial.open = true;
        // Two status frames differing only in their first field are delivered through the fake
        // port, giving two samples and marking them unsaved.
        for (qint32 milli : {25500, 26000})
            f.serial.Deliver(EncodeStatusFrame({milli, 30000, 2000000, 0, 4000, 0, 400, 1, 0}));
        QVERIFY(form.State().SamplesUnsaved);
        form.MainFormSampleTimer->setInterval(1000);
        form.MainFormSampleTimer->start();
        WriteFileBytes(f.dir.filePath("notas.txt"), "notes");
        const QString path = f.dir.filePath(name);
        f.prompter.answers = {Prompter::YesPressed};
        // An absent name queues a cancelled file dialog; otherwise the full path is returned as
        // the chosen file.
        f.prompter.fileNames = {name.isEmpty() ? std::nullopt : std::optional(path)};
        QCOMPARE(form.close(), closes);
        QCOMPARE(form.isVisible(), !closes);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
        // A second box follows the question only when a save was tried; its text begins with the
        // row's template, with %1 filled by the full path.
        QCOMPARE(f.prompter.messages.size(), box.isEmpty() ? 1 : 2);
        if (!box.isEmpty()) {
            QVERIFY2(f.prompter.messages[1].text.startsWith(box.arg(path)),
                     qPrintable(f.prompter.messages[1].text));
        }
        // Kept open, everything goes on as before the question: port, timer, samples.
        QCOMPARE(f.serial.open, !closes);
        QCOMPARE(form.MainFormSampleTimer->isActive(), !closes);
        QCOMPARE(form.State().SampleCount, 2u);
        QCOMPARE(form.State().SamplesUnsaved, !closes);
        // A saved file holds more than 16 bytes; when the window stays open the path holds nothing
        // of that size.
        QCOMPARE(FileBytes(path).size() > 16, closes);
        // Answering No closes the window that stayed open, so the test ends with the port closed.
        if (!closes) {
            f.prompter.answers = {Prompter::NoPressed};
            QVERIFY(form.close());
        }
    }

    void closeQuestionThatCouldNotBeShownKeepsTheWindow() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        form.State().SamplesUnsaved = true;
        // A question box that could not be shown counts as a refusal to close.
        f.prompter.answers = {Prompter::Failed};
        QVERIFY(!form.close());
    }

    // Once the form is exposed, keyboard focus starts on the connect button.
    void focusStartsOnConnect() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(QApplication::focusWidget(), form.MainFormConnectButton);
    }
};

// QTEST_MAIN creates the application object and runs every slot; the moc include is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
