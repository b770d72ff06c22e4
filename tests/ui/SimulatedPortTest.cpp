/*
 * Checks that choosing the simulator entry in the communication dialog lets the main window
 * connect, exchange frames and lose the link without the real serial port being opened. The
 * fixture builds one PortLink over the fake serial device and the simulator, and hands it to the
 * main form, as the program does. The test then runs in a set order: apply the dialog choice,
 * connect, wait for the simulator's bytes, ask for a temperature, and finally unplug. The
 * simulator answers on the event loop rather than inside the call, so each reply is awaited with
 * QTRY and a 2000 ms limit.
 */
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/ConsoleView.h"
#include "link/PortLink.h"
#include "link/Protocol.h"
#include "sim/SimulatedLink.h"
#include "support/Fakes.h"
#include "ui/CommForm.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// The window wired as the program wires it: one port over the real one and the simulator.
struct SimulatedTerminal {
    SimulatedTerminal() : port(f.serial, simulator), form(f.Services(port)) {
        f.ports = {{"COM1", "Porta de comunicação"}};
    }

    // Members are built in declaration order, and this order is required: port needs f.serial and
    // simulator, and form needs port.
    MainFormFixture f;
    sim::SimulatedLink simulator;
    PortLink port;
    TMainForm form;
};

// Joins the byte-array argument of every BytesReceived emission, so a reply split over several
// signals compares as one stream; a spy with no emissions gives an empty array.
QByteArray Collect(QSignalSpy& spy) {
    QByteArray all;
    for (const QList<QVariant>& args : spy)
        all += args[0].toByteArray();
    return all;
}

}  // namespace

class SimulatedPortTest : public QObject {
    Q_OBJECT
private slots:
    void theSimulatorEntryConnectsWithoutHardware() {
        SimulatedTerminal t;
        {
            TCommForm dialog(t.form, t.form, &t.form);
            const int entry = dialog.CommFormDeviceBox->findData(sim::SimulatedPortName);
            QCOMPARE(dialog.CommFormDeviceBox->itemText(entry),
                     QStringLiteral("SIMULADOR (Transmissor KV-480 simulado)"));
            dialog.CommFormDeviceBox->setCurrentIndex(entry);
            // The change handler is also called directly, besides setting the index, so the
            // dialog's handling of the new entry has run before apply.
            dialog.CommFormDeviceBoxChange(entry);
            dialog.CommFormApplyButton->click();
        }
        QVERIFY(t.port.Simulated());
        // The spy is attached before connecting so that it also catches the bytes the simulator
        // sends in answer to the connect.
        QSignalSpy received(&t.port, &SerialLink::BytesReceived);
        t.form.MainFormConnectButtonClick();
        QCOMPARE(t.f.prompter.messages.last().text,
                 QStringLiteral("KV-480 conectado com sucesso."));
        QCOMPARE(t.form.StatusPanel(11), QStringLiteral("Online"));
        QCOMPARE(t.f.serial.openCount, 0);  // the real port stays shut
        QTRY_COMPARE_WITH_TIMEOUT(Collect(received).toHex(' '),
                                  QByteArray("aa 03 33 0f ff 00 00 01 90 01 00 af 55"), 2000);

        // Cleared so that only the reply to the temperature request is counted.
        received.clear();
        t.form.MainFormTemperatureButton->click();
        QCOMPARE(received.size(), 0);  // the answer comes later, as on a line
        QTRY_COMPARE_WITH_TIMEOUT(Collect(received).size(), StatusFrameLength, 2000);
        const QByteArray status = Collect(received);
        // The checksum is checked over the whole collected frame, so the check fails if chunks
        // arrive out of order or are missing.
        QVERIFY(ChecksumOk(reinterpret_cast<const quint8*>(status.constData()), StatusFrameLength));

        // After the unplug, the disconnect timer handler is called directly instead of waiting for
        // the timer to fire.
        t.simulator.Unplug();
        t.form.MainFormDisconnectTimerTimer();
        QCOMPARE(t.form.StatusPanel(11), QStringLiteral("Offline"));
        QCOMPARE(ConsoleRows(t.form).last(),
                 QStringLiteral("05/03/2024 - 14:25:01: Problema na conexão USB."));
    }
};

QTEST_MAIN(SimulatedPortTest)
#include "SimulatedPortTest.moc"
