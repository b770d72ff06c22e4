/*
 * Drives the serial-port selection dialog on a main form built by MainFormFixture, where the
 * fixture supplies the reported ports, the serial port's name and open state, the prompter's
 * recorded boxes and the settings file. Each test opens TCommForm on that form and checks the list
 * entries, the port the serial object ends on, what the settings file holds and which messages
 * were shown. Picking an entry switches the port at once and stores nothing. Only the apply button
 * writes SP and the port name under Folders, shows a confirmation and closes the dialog. Building
 * the dialog again, or creating the form again, applies the stored choice once more.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include "app/ConsoleView.h"
#include "sim/SimulatedLink.h"
#include "support/Fakes.h"
#include "ui/CommForm.h"
#include "ui/DialogParts.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// Text of the information box that confirms a stored choice; the apply tests compare the
// prompter's single recorded message against it.
const QString Selected = QStringLiteral("Porta serial selecionada.");

// Collects the item texts of the device list in display order, so a whole expected list can be
// checked with one QCOMPARE, order included.
QStringList Entries(const TCommForm& dialog) {
    QStringList items;
    for (int i = 0; i < dialog.CommFormDeviceBox->count(); ++i)
        items << dialog.CommFormDeviceBox->itemText(i);
    return items;
}

/// Picks the entry whose text starts with `prefix`, as the operator would.
void Pick(TCommForm& dialog, const QString& prefix) {
    // Walks the entries in list order and takes the first whose text starts with the prefix, so a
    // prefix shared by two entries picks the earlier one.
    for (int i = 0; i < dialog.CommFormDeviceBox->count(); ++i) {
        if (dialog.CommFormDeviceBox->itemText(i).startsWith(prefix)) {
            dialog.CommFormDeviceBox->setCurrentIndex(i);
            // Runs the dialog's change handler with the same index right after setting it, as the
            // operator's choice would, so the port switch happens before Pick returns.
            dialog.CommFormDeviceBoxChange(i);
            return;
        }
    }
    // A prefix that matches no entry aborts the whole test run at once, instead of letting the
    // test go on with the previous port still selected.
    qFatal("no entry %s", qPrintable(prefix));
}

/// The stored values as the settings file holds them.
QVariant Stored(MainFormFixture& f, const QString& name) {
    // Reads the key under the Folders group straight from the fixture's settings file in INI
    // format; a key that was never written gives an invalid QVariant, which compares unequal to
    // any stored index.
    QSettings s(f.SettingsPath(), QSettings::IniFormat);
    return s.value(QStringLiteral("Folders/") + name);
}

// Three numbered ports, each given as name then description; each is listed as the name followed
// by the description in parentheses, and COM12 placed after COM3 shows that entries keep the
// reported order rather than a sorted one.
const QList<PortInfo> WindowsPorts = {
    {"COM1", "Porta de comunicação"}, {"COM3", "USB Serial Port"}, {"COM12", "USB Serial Port"}};

}  // namespace

// Each private slot is one Qt Test case; a slot with a _data partner runs once per row added there
// and reads that row's columns with QFETCH.
class CommFormTest : public QObject {
    Q_OBJECT
private slots:
    // Checks the designed layout: caption, font, a title bar with close but no minimise or
    // maximise button, the device list at the top-left corner and the apply button below the list.
    void dialogHasItsCaptionControlsAndSize() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        TCommForm dialog(form, form, &form);
        QCOMPARE(dialog.objectName(), QStringLiteral("CommForm"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Comunicação"));
        QCOMPARE(dialog.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(dialog.font().pointSize(), 8);
        // The designed size is the least it takes; the caption and the port names may need more.
        QVERIFY(dialog.width() >= 184 && dialog.height() >= 58);
        // The dialog must also be at least as wide as CaptionWidth says the caption needs, so a
        // wider caption can grow it past the designed 184 pixels.
        QVERIFY(dialog.width() >= CaptionWidth(QStringLiteral("Comunicação")));
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QCOMPARE(dialog.CommFormDeviceBox->objectName(), QStringLiteral("CommFormDeviceBox"));
        QCOMPARE(dialog.CommFormDeviceBox->geometry().topLeft(), QPoint(3, 3));
        QVERIFY(dialog.CommFormDeviceBox->width() >= 178);
        QVERIFY(dialog.CommFormDeviceBox->height() >= 21);
        QVERIFY(!dialog.CommFormDeviceBox->isEditable());
        QCOMPARE(dialog.CommFormApplyButton->objectName(), QStringLiteral("CommFormApplyButton"));
        QCOMPARE(dialog.CommFormApplyButton->text(), QStringLiteral("Selecionar"));
        QCOMPARE(dialog.CommFormApplyButton->toolTip(), QStringLiteral("Confirma a seleção."));
        QCOMPARE(dialog.CommFormApplyButton->size(), QSize(121, 25));
        // geometry().right() is the last pixel column the button covers, so adding 1 gives its
        // right edge; that edge must sit 3 pixels in from the dialog's width, the same margin the
        // list keeps on the left.
        QCOMPARE(dialog.CommFormApplyButton->geometry().right() + 1, dialog.width() - 3);
        QVERIFY(dialog.CommFormApplyButton->geometry().top() >
                dialog.CommFormDeviceBox->geometry().bottom());
    }

    // Both entries are longer than the list's designed width: the simulator with its description,
    // and a device path the system does not report, which gets the not-listed suffix.
    void theListShowsItsWholeCurrentEntry_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("entry");
        QTest::newRow("simulator")
            << QString(sim::SimulatedPortName) << "SIMULADOR (Transmissor KV-480 simulado)";
        QTest::newRow("a long device path")
            << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI"
            << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI "
               "(não listada pelo sistema)";
    }
    // Measures the list's text field as the style lays it out and requires it to be at least as
    // wide as the current entry's text, so the dialog must widen the list for long entries instead
    // of clipping them.
    void theListShowsItsWholeCurrentEntry() {
        QFETCH(QString, port);
        QFETCH(QString, entry);
        MainFormFixture f;
        f.ports = WindowsPorts;
        TMainForm& form = f.Create();
        // Set after Create, so the dialog, not the form's start-up, finds this port as the current
        // one when it is built.
        f.serial.portName = port;
        TCommForm dialog(form, form, &form);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QComboBox* box = dialog.CommFormDeviceBox;
        QCOMPARE(box->currentText(), entry);
        // Builds a style option like the one the combo box paints with, then asks the style for
        // the edit-field rectangle, which leaves out the frame and the drop-down arrow.
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = false;
        option.currentText = box->currentText();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        // The failure message shows the field width against the text width, so a failing run tells
        // how many pixels are missing.
        QVERIFY2(field.width() >= box->fontMetrics().horizontalAdvance(entry),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(field.width())
                                .arg(box->fontMetrics().horizontalAdvance(entry))));
        // However far the list grows, its right edge must stay inside the dialog.
        QVERIFY(box->geometry().right() < dialog.width());
    }

    // In every row the list ends with the simulator and the typed-path entry; a current port the
    // system does not report is added after the reported ones with the not-listed suffix, a port
    // with an empty description shows its name alone, and selected is the index the dialog starts
    // on.
    void theListOffersThePortsPresentTheSimulatorAndATypedPath_data() {
        QTest::addColumn<QList<PortInfo>>("ports");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("selected");
        QTest::newRow("numbered ports")
            << WindowsPorts
            << QStringList{"COM1 (Porta de comunicação)", "COM3 (USB Serial Port)",
                           "COM12 (USB Serial Port)", "SIMULADOR (Transmissor KV-480 simulado)",
                           "Outra porta (digitar o caminho)..."}
            << 0;
        QTest::newRow("device paths; the current port is not among them")
            << QList<PortInfo>{{"/dev/ttyUSB0", "FT232R USB UART"}, {"/dev/ttyS0", ""}}
            << QStringList{"/dev/ttyUSB0 (FT232R USB UART)", "/dev/ttyS0",
                           "COM1 (não listada pelo sistema)",
                           "SIMULADOR (Transmissor KV-480 simulado)",
                           "Outra porta (digitar o caminho)..."}
            << 2;
        QTest::newRow("no port at all") << QList<PortInfo>{}
                                        << QStringList{"COM1 (não listada pelo sistema)",
                                                       "SIMULADOR (Transmissor KV-480 simulado)",
                                                       "Outra porta (digitar o caminho)..."}
                                        << 0;
    }
    // The fixture's default current port is COM1, which is why the last two rows show COM1 as not
    // listed and start on it, at index 2 and 0.
    void theListOffersThePortsPresentTheSimulatorAndATypedPath() {
        QFETCH(QList<PortInfo>, ports);
        QFETCH(QStringList, entries);
        QFETCH(int, selected);
        MainFormFixture f;
        f.ports = ports;
        TMainForm& form = f.Create();
        TCommForm dialog(form, form, &form);
        QCOMPARE(Entries(dialog), entries);
        QCOMPARE(dialog.CommFormDeviceBox->currentIndex(), selected);
    }

    // Picking alone switches the port: the serial object ends on the picked name and is still
    // open, while no settings file appears and no box is shown.
    void pickingAnEntrySwitchesThePortAtOnceAndStoresNothing() {
        MainFormFixture f;
        f.ports = WindowsPorts;
        TMainForm& form = f.Create();
        f.serial.open = true;
        TCommForm dialog(form, form, &form);
        Pick(dialog, "COM12");
        QCOMPARE(f.serial.portName, QStringLiteral("COM12"));
        QVERIFY(f.serial.open);  // closed, switched and opened again
        // Exactly one open so far, the reopen caused by the COM12 pick; setting open to true in
        // the fixture counted none.
        QCOMPARE(f.serial.openCount, 1);
        QCOMPARE(dialog.CommFormDeviceBox->currentText(),
                 QStringLiteral("COM12 (USB Serial Port)"));
        Pick(dialog, "SIMULADOR");
        QCOMPARE(f.serial.portName, QStringLiteral("SIMULADOR"));
        // Two picks later the settings file still does not exist, so picking never writes the
        // store.
        QVERIFY(!QFile::exists(f.SettingsPath()));
        QVERIFY(f.prompter.messages.isEmpty());
    }

    // With SP=0 stored and the form connected, a pick whose open fails shows one error box naming
    // the port and the reason, adds no console row and leaves the port closed, while the status
    // panel stays Online until the disconnect timer's handler runs.
    void aPickedPortThatCannotOpenIsReportedAndTheWatchdogTakesOver() {
        MainFormFixture f;
        f.ports = WindowsPorts;
        f.WriteSettings("[Folders]\nSP=0\n");
        TMainForm& form = f.Create();
        // Connecting first puts the form Online, so the test can see the failed pick leave that
        // panel alone; the messages from connecting are cleared so only the pick's box is counted.
        form.MainFormConnectButtonClick();
        f.prompter.messages.clear();
        const qsizetype rows = form.Console().RowCount();
        TCommForm dialog(form, form, &form);
        // Set only after the dialog is built, since building it applies the stored port, so only
        // the pick meets the failure.
        f.serial.failOpenWith = QStringLiteral("acesso negado");
        Pick(dialog, "COM3");
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Não foi possível abrir a porta COM3: acesso negado."));
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::ErrorIcon));
        QCOMPARE(form.Console().RowCount(), rows);
        QVERIFY(!f.serial.open);
        QCOMPARE(form.StatusPanel(11), QStringLiteral("Online"));
        // Calling the watchdog timer's handler by hand is what turns the panel Offline and appends
        // the connection-problem row to the console.
        form.MainFormDisconnectTimerTimer();
        QCOMPARE(form.StatusPanel(11), QStringLiteral("Offline"));
        QCOMPARE(ConsoleRows(form).last(),
                 QStringLiteral("05/03/2024 - 14:25:01: Problema na conexão USB."));
    }

    // index is the SP value expected on disk: COM3 and the untouched current COM1 store 2 and 0,
    // while COM12, a device path and the simulator all store 8, leaving the stored name to say
    // which port it is.
    void selecionarStoresTheIndexAndTheSystemName_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("COM3") << "COM3" << 2 << "COM3";
        QTest::newRow("COM12") << "COM12" << 8 << "COM12";
        QTest::newRow("USB adapter") << "/dev/ttyUSB0" << 8 << "/dev/ttyUSB0";
        QTest::newRow("simulator") << "SIMULADOR" << 8 << "SIMULADOR";
        QTest::newRow("nothing picked: the current port") << "" << 0 << "COM1";
    }
    // The dialog lives in an inner scope, so it is destroyed before the stored values are read;
    // apply must hide it with an Accepted result and show exactly one information box with an OK
    // button.
    void selecionarStoresTheIndexAndTheSystemName() {
        QFETCH(QString, entry);
        QFETCH(int, index);
        QFETCH(QString, name);
        MainFormFixture f;
        // The extra device path gives the USB adapter row an entry that Pick can find.
        f.ports = WindowsPorts + QList<PortInfo>{{"/dev/ttyUSB0", "FT232R USB UART"}};
        TMainForm& form = f.Create();
        {
            TCommForm dialog(form, form, &form);
            dialog.show();
            if (!entry.isEmpty())
                Pick(dialog, entry);
            dialog.CommFormApplyButtonClick();
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(Stored(f, "SP"), QVariant(index));
        QCOMPARE(Stored(f, SerialPortNameKey).toString(), name);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text, Selected);
        QCOMPARE(f.prompter.messages[0].caption, AppTitle);
        QCOMPARE(f.prompter.messages[0].buttons, int(Prompter::OkButton));
        QCOMPARE(f.prompter.messages[0].icon, int(Prompter::InformationIcon));

        // The next run starts on the same port, and connecting works.
        f.form.reset();
        f.serial.portName = QStringLiteral("COM1");
        TMainForm& again = f.Create();
        QCOMPARE(f.serial.portName, name);
        again.MainFormConnectButtonClick();
        QVERIFY(f.serial.open);
        QCOMPARE(again.StatusPanel(11), QStringLiteral("Online"));
    }

    // Pointing Settings at the fixture's temporary folder instead of a file makes the write of SP
    // fail; the failure gives one error box and one red console row, and the dialog still closes.
    void aStoreThatCannotBeWrittenIsReportedAndTheDialogCloses() {
        MainFormFixture f;
        f.settings = std::make_unique<Settings>(f.dir.path());  // a folder cannot be written
        TMainForm& form = f.Create();
        TCommForm dialog(form, form, &form);
        dialog.show();
        const qsizetype rows = form.Console().RowCount();
        dialog.CommFormApplyButtonClick();
        QCOMPARE(f.prompter.messages.size(), 1);
        QVERIFY2(f.prompter.messages[0].text.startsWith(
                     "Erro: Não foi possível gravar SP nas configurações"),
                 qPrintable(f.prompter.messages[0].text));
        // Exactly one new row is logged, and it sits at the index that was the row count before
        // the click.
        QCOMPARE(form.Console().RowCount(), rows + 1);
        QCOMPARE(form.Console().RowColour(rows), clRed);
        QVERIFY(!dialog.isVisible());
    }

    // A pick followed by reject keeps COM12 for the running form but leaves SP=2 on disk; building
    // another dialog reapplies the stored COM3 and selects its entry, so the unstored pick lasts
    // only until then.
    void closingWithoutSelecionarKeepsThePickForThisRunOnly() {
        MainFormFixture f;
        f.ports = WindowsPorts;
        f.WriteSettings("[Folders]\nSP=2\nSPN=COM3\n");
        TMainForm& form = f.Create();
        {
            TCommForm dialog(form, form, &form);
            Pick(dialog, "COM12");
            dialog.reject();
        }
        QCOMPARE(f.serial.portName, QStringLiteral("COM12"));
        QCOMPARE(Stored(f, "SP"), QVariant(2));
        // The next opening starts from the stored choice again.
        TCommForm dialog(form, form, &form);
        QCOMPARE(f.serial.portName, QStringLiteral("COM3"));
        QCOMPARE(dialog.CommFormDeviceBox->currentText(), QStringLiteral("COM3 (USB Serial Port)"));
    }

    // Picking the typed-path entry asks the prompter for text with the caption, a hint and the
    // current port as default; the answer is trimmed and becomes the port and a not-listed entry,
    // and applying then stores the path as the name with SP 8.
    void aTypedDevicePathIsAskedForAndUsed() {
        MainFormFixture f;
        f.ports = WindowsPorts;
        TMainForm& form = f.Create();
        TCommForm dialog(form, form, &form);
        // The queued answer has spaces on both sides, to show they are trimmed before the path is
        // used.
        f.prompter.texts = {QStringLiteral("  /dev/pts/7 ")};
        Pick(dialog, "Outra porta");
        QCOMPARE(f.prompter.textRequests.size(), 1);
        QCOMPARE(f.prompter.textRequests[0],
                 (QStringList{"Comunicação",
                              "Caminho do dispositivo (por exemplo /dev/pts/3):", "COM1"}));
        QCOMPARE(f.serial.portName, QStringLiteral("/dev/pts/7"));
        QCOMPARE(dialog.CommFormDeviceBox->currentText(),
                 QStringLiteral("/dev/pts/7 (não listada pelo sistema)"));
        dialog.CommFormApplyButtonClick();
        QCOMPARE(Stored(f, SerialPortNameKey).toString(), QStringLiteral("/dev/pts/7"));
        QCOMPARE(Stored(f, "SP"), QVariant(8));
    }

    // typed is empty for a prompt the operator cancelled, and holds only spaces for one answered
    // with a blank path.
    void aCancelledOrBlankPathChangesNothing_data() {
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::newRow("cancelled") << std::optional<QString>();
        QTest::newRow("blank") << std::optional<QString>(QStringLiteral("   "));
    }
    // In both cases COM3 stays the port and the selected entry, so the list must go back from the
    // typed-path entry to COM3, and no box is shown.
    void aCancelledOrBlankPathChangesNothing() {
        QFETCH(std::optional<QString>, typed);
        MainFormFixture f;
        f.ports = WindowsPorts;
        TMainForm& form = f.Create();
        TCommForm dialog(form, form, &form);
        Pick(dialog, "COM3");
        f.prompter.texts = {typed};
        Pick(dialog, "Outra porta");
        QCOMPARE(f.serial.portName, QStringLiteral("COM3"));
        QCOMPARE(dialog.CommFormDeviceBox->currentText(), QStringLiteral("COM3 (USB Serial Port)"));
        QVERIFY(f.prompter.messages.isEmpty());
    }

    // The rows show how start-up reads SP: 2, 3 and 4 give COM3, COM4 and COM5; 8 takes the port
    // from the stored name and, without one, leaves the default COM1; any other SP ignores the
    // name, and an empty name changes nothing.
    void startUpRestoresTheStoredPort_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("port");
        QTest::newRow("only SP") << QByteArray("SP=2") << "COM3";
        QTest::newRow("SP 8 alone leaves COM1") << QByteArray("SP=8") << "COM1";
        QTest::newRow("COM12") << QByteArray("SP=8\nSPN=COM12") << "COM12";
        QTest::newRow("device path") << QByteArray("SP=8\nSPN=/dev/ttyUSB0") << "/dev/ttyUSB0";
        QTest::newRow("simulator") << QByteArray("SP=8\nSPN=SIMULADOR") << "SIMULADOR";
        QTest::newRow("SP chosen later wins over an older name")
            << QByteArray("SP=4\nSPN=/dev/ttyUSB0") << "COM5";
        QTest::newRow("empty name") << QByteArray("SP=3\nSPN=") << "COM4";
    }
    void startUpRestoresTheStoredPort() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, port);
        MainFormFixture f;
        f.WriteSettings("[Folders]\n" + ini + "\n");
        TMainForm& form = f.Create();
        QCOMPARE(f.serial.portName, port);
        // The dialog applies the same choice when it opens.
        f.serial.portName = QStringLiteral("COM2");
        TCommForm dialog(form, form, &form);
        // Moving the port to COM2 and then building the dialog shows the dialog applies the stored
        // choice again; where that choice left COM1, nothing is applied and COM2 stays.
        QCOMPARE(f.serial.portName, port == "COM1" ? QStringLiteral("COM2") : port);
    }

    // SP=abc is passed over quietly at start-up but reported once the dialog opens, as a box and
    // as the newest console row with the same text, and the list falls back to COM1 as not listed.
    void anUnreadableStoredPortIsReportedWhenTheDialogOpens() {
        MainFormFixture f;
        f.WriteSettings("[Folders]\nSP=abc\n");
        TMainForm& form = f.Create();
        QVERIFY(f.prompter.messages.isEmpty());  // start-up passes over it quietly
        TCommForm dialog(form, form, &form);
        QCOMPARE(f.prompter.messages.size(), 1);
        QCOMPARE(f.prompter.messages[0].text,
                 QStringLiteral("Erro: 'abc' não é um valor inteiro válido para SP."));
        QCOMPARE(ConsoleRows(form).last(),
                 QStringLiteral("05/03/2024 - 14:25:01: Erro: 'abc' não é um valor inteiro "
                                "válido para SP."));
        QCOMPARE(dialog.CommFormDeviceBox->currentText(),
                 QStringLiteral("COM1 (não listada pelo sistema)"));
    }

    // Triggering the menu action runs the dialog modally; once it closes, the global CommForm must
    // be null again and no TCommForm child may remain, so each use builds and destroys its own
    // dialog.
    void selecionarPortaShowsTheDialogModally() {
        MainFormFixture f;
        f.ports = WindowsPorts;
        TMainForm& form = f.Create();
        form.show();
        TCommForm* seen = nullptr;
        bool modal = false;
        // A zero-delay timer fires only once the modal loop started by trigger() is handling
        // events, so CommForm already points at the shown dialog when the lambda checks it.
        QTimer::singleShot(0, [&] {
            seen = CommForm;
            modal = QApplication::activeModalWidget() == CommForm;
            if (CommForm) {
                Pick(*CommForm, "COM3");
                CommForm->CommFormApplyButton->click();
            }
        });
        // trigger() returns only after the lambda has picked COM3 and clicked apply, which closes
        // the dialog.
        form.Selecionarportaserial1->trigger();
        QVERIFY(seen);
        QVERIFY(modal);
        QCOMPARE(CommForm, nullptr);
        QVERIFY(form.findChildren<TCommForm*>().isEmpty());
        QCOMPARE(Stored(f, "SP"), QVariant(2));
        QCOMPARE(f.prompter.messages.last().text, Selected);
    }
};

// QTEST_MAIN provides main with a QApplication, and the moc include is required because the
// Q_OBJECT test class is declared in this source file.
QTEST_MAIN(CommFormTest)
#include "CommFormTest.moc"
