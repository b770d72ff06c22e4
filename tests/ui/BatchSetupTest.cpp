// The batch set-up on real kv480-sim processes on pseudo-terminals: what it refuses, in a box
// and with nothing started, and units identified by the configuration each one sends back.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "batchui/BatchCalibration.h"
#include "batchui/BatchSetupForm.h"
#include "link/QtSerialLink.h"
#include "records/RecordsStore.h"
#include "records/StoreAddress.h"
#include "session/TransmitterSession.h"
#include "support/Fakes.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

// A device path that does not exist, used for a port that fails to open.
const QString MissingPort = QStringLiteral("/dev/kv480-sem-dispositivo");

/// Three units that answer with three configurations, and one that answers nothing.
struct Simulators {
    // a keeps the default configuration. b, c and silent get their own flags, and the texts they
    // read back are listed in unitsAreIdentifiedByTheConfigurationTheySendBack.
    Simulators() {
        const QStringList quick{"--reply-delay", "5", "--noise", "0"};
        // The starts are chained with &&, so a failed start leaves the rest unstarted and
        // `started` false, which initTestCase checks.
        started = a.Start(quick) &&
                  b.Start(quick + QStringList{"--sensor", "3", "--zero", "-50", "--span", "150"}) &&
                  c.Start(quick + QStringList{"--sensor", "0", "--output", "1", "--span", "600"}) &&
                  silent.Start(quick + QStringList{"--silent"});
    }
    Simulator a, b, c, silent;
    bool started = false;
};

/// The set-up as the terminal opens it, over a main window whose operator side it uses.
struct SetupBench {
    // `systemPorts` feeds the port list. By default it is empty, so ports come in through the
    // typed-path entry or the simulated entry.
    explicit SetupBench(const QList<PortInfo>& systemPorts = {}) {
        f.Create();
        form = std::make_unique<TBatchSetupForm>(
            *f.form, f.clock,
            BatchSources(*f.settings, f.clock, systemPorts, f.form->Session().Link()));
        form->show();
    }
    /// Chooses `port` in the list (a path is typed) and presses "Adicionar".
    void Add(const QString& port) {
        QComboBox* box = form->BatchSetupPortBox;
        // "SIM" picks the simulated entry, which needs no path. Any other text is queued for the
        // typed-path prompt before Add is clicked.
        if (port == QStringLiteral("SIM")) {
            box->setCurrentIndex(box->findText(TBatchSetupForm::SimulatedEntry()));
        } else {
            box->setCurrentIndex(box->findText(TBatchSetupForm::TypedPathEntry()));
            f.prompter.texts.push_back(port);
        }
        form->BatchSetupAddButton->click();
    }
    QString Cell(int row, int column) const {
        return form->BatchSetupUnitTable->item(row, column)->text();
    }
    QStringList Messages() const {
        QStringList texts;
        // Each message adds its text. A caption other than the app title, or an icon other than
        // the error icon, adds a marker line, so the comparison also fails on the wrong kind of
        // box.
        for (const ScriptedPrompter::Asked& m : f.prompter.messages) {
            texts << m.text;
            if (m.caption != AppTitle || m.icon != Prompter::ErrorIcon)
                texts << QStringLiteral("<caption %1, icon %2>").arg(m.caption).arg(m.icon);
        }
        return texts;
    }

    MainFormFixture f;
    std::unique_ptr<TBatchSetupForm> form;
};

// Opens the path through a real QtSerialLink and returns the Error's message, so the expected text
// follows the link's own wording. A port that opens yields "<abriu>", which matches no
// expectation.
QString OpenFailure(const QString& port) {
    QtSerialLink link;
    link.SetPortName(port);
    try {
        link.Open();
    } catch (const Error& e) {
        return e.Message();
    }
    return QStringLiteral("<abriu>");
}

}  // namespace

class BatchSetupTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Simulators> sims_;
    // Holds the records file shared by every test in this class for the object's lifetime.
    QTemporaryDir records_;

    // Maps data-table tokens to simulator paths or the missing port. Any other token passes
    // through unchanged.
    QString Port(const QString& token) const {
        if (token == QStringLiteral("A"))
            return sims_->a.path;
        if (token == QStringLiteral("B"))
            return sims_->b.path;
        if (token == QStringLiteral("C"))
            return sims_->c.path;
        if (token == QStringLiteral("MUDO"))
            return sims_->silent.path;
        if (token == QStringLiteral("FALTA"))
            return MissingPort;
        return token;
    }
    // Replaces {A}, {B} and {C} with simulator paths, and {FALTA} with the failure message from
    // opening the missing port.
    QString Fill(QString text) const {
        for (const char* token : {"A", "B", "C"})
            text.replace(QStringLiteral("{%1}").arg(QLatin1String(token)), Port(token));
        return text.replace(QStringLiteral("{FALTA}"), OpenFailure(MissingPort));
    }

private slots:
    // The simulators are started once for all tests. The records hold one technician and one
    // instrument, TT-101 with serial S-1001, which later shows up as the only tag offered.
    void initTestCase() {
        sims_ = std::make_unique<Simulators>();
        QVERIFY(sims_->started);
        QVERIFY(records_.isValid());
        const QString file = records_.filePath(QStringLiteral("registros.sqlite"));
        qputenv(records::RecordsVariable, file.toUtf8());
        FixedClock clock;
        records::RecordsStore store(records::ParseStoreAddress(file), clock);
        store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
        records::Instrument instrument;
        instrument.tag = QStringLiteral("TT-101");
        instrument.serial = QStringLiteral("S-1001");
        store.SaveInstrument(instrument, QStringLiteral("Ana"));
    }
    // Releases the simulators before the test object goes.
    void cleanupTestCase() { sims_.reset(); }

    // Each row gives the ports to add, tags for those rows, an optional widget name and value, and
    // the single message expected. Placeholders in braces are filled in when the messages are
    // compared.
    void refusesWhatWouldNotMakeASoundBatchAndStartsNothing_data() {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::newRow("no unit") << QStringList{} << QStringList{} << none << none
                                 << "Nenhum transmissor no lote: adicione ao menos uma porta.";
        QTest::newRow("a port twice") << QStringList{"A", "A"} << QStringList{"TT-1"} << none
                                      << none << "A porta {A} já está no lote.";
        // PRINCIPAL stands for the main window's port. The test opens that port on a's path, so
        // the message names {A}.
        QTest::newRow("the main window's port")
            << QStringList{"PRINCIPAL"} << QStringList{} << none << none
            << "A porta {A} está em uso pela janela principal; escolha outra.";
        QTest::newRow("a port that does not open")
            << QStringList{"A", "FALTA"} << QStringList{"TT-1", "TT-2"} << none << none
            << "{FALTA}";
        QTest::newRow("an empty tag") << QStringList{"A", "B"} << QStringList{"TT-1", "  "} << none
                                      << none << "Falta a tag do transmissor da porta {B}.";
        QTest::newRow("the same tag twice")
            << QStringList{"A", "B", "C"} << QStringList{"TT-1", "TT-2", "TT-1"} << none << none
            << "A tag TT-1 foi dada a dois transmissores (portas {A} e {C}).";
        QTest::newRow("a point out of range")
            << QStringList{"A"} << QStringList{"TT-1"} << "BatchSetupPointsEdit"
            << "0; 50; 120"
            << "Ponto de teste fora de 0 a 100 %: 120.";
        QTest::newRow("a window of no time")
            << QStringList{"A"} << QStringList{"TT-1"} << "BatchSetupWindowEdit"
            << "0"
            << "Janela de estabilidade inválida: '0' (de 1 a 600 s).";
        QTest::newRow("an ambient that is no number")
            << QStringList{"A"} << QStringList{"TT-1"} << "BatchSetupAmbientEdit"
            << "vinte"
            << "Temperatura ambiente inválida: 'vinte'.";
        QTest::newRow("a unit that answers nothing")
            << QStringList{"A", "MUDO"} << QStringList{"TT-1", "TT-2"} << none << none
            << "A configuração do transmissor da porta " + Port("MUDO") +
                   " ainda não foi lida. Aguarde um instante ou pressione \"Ler "
                   "configurações\".";
        // The reference is given the same path as a unit, so the message wraps the duplicate-port
        // text.
        QTest::newRow("the reference on a unit's port")
            << QStringList{"A"} << QStringList{"TT-1"} << "BatchSetupReferenceBox"
            << "A"
            << "A porta da referência não pode ser usada: A porta {A} já está no lote.";
    }
    void refusesWhatWouldNotMakeASoundBatchAndStartsNothing() {
        QFETCH(QStringList, ports);
        QFETCH(QStringList, tags);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        SetupBench bench;
        // `main` marks the case where the main window's session already holds a's port.
        const bool main = ports == QStringList{"PRINCIPAL"};
        if (main) {
            // The main window holds its own port open on the first simulator's path.
            bench.f.serial.portName = sims_->a.path;
            bench.f.form->Session().Open();
        }
        // The set-up is rebuilt after the session is opened, this time on the fixture's serial
        // link.
        bench.form = std::make_unique<TBatchSetupForm>(
            *bench.f.form, bench.f.clock,
            BatchSources(*bench.f.settings, bench.f.clock, {}, bench.f.serial));
        for (const QString& port : ports)
            bench.Add(port == QStringLiteral("PRINCIPAL") ? sims_->a.path : Port(port));
        // Tags are set only for rows that exist, so any tag for a refused Add is ignored.
        for (int i = 0; i < tags.size() && i < bench.form->BatchSetupUnitTable->rowCount(); ++i)
            bench.form->TagBox(i)->setEditText(tags[i]);
        if (field == QStringLiteral("BatchSetupReferenceBox")) {
            QComboBox* box = bench.form->BatchSetupReferenceBox;
            box->setCurrentIndex(box->findText(TBatchSetupForm::TypedPathEntry()));
            bench.f.prompter.texts.push_back(Port(value));
        } else if (!field.isEmpty()) {
            // The widget is found by object name, so the data column must match the name of a
            // QLineEdit.
            bench.form->findChild<QLineEdit*>(field)->setText(value);
        }
        const QStringList answering{"A", "B", "C"};
        // The read runs only when ports were added without a message and the case is not FALTA or
        // PRINCIPAL. Rows for A, B and C then wait for a configuration, while MUDO is never waited
        // for.
        if (!ports.isEmpty() && ports.last() != QStringLiteral("FALTA") &&
            ports != QStringList{"PRINCIPAL"} && !bench.f.prompter.messages.size()) {
            // Started once every unit that can answer has.
            bench.form->BatchSetupReadButton->click();
            for (int i = 0; i < ports.size(); ++i) {
                if (answering.contains(ports[i]))
                    QTRY_VERIFY(bench.Cell(i, TBatchSetupForm::ConfigurationColumn)
                                    .contains(QStringLiteral(" °C")));
            }
        }
        // Start is pressed only when no message has come yet, so each row ends with exactly one
        // message.
        if (bench.f.prompter.messages.isEmpty())
            bench.form->BatchSetupStartButton->click();
        QCOMPARE(bench.Messages(), QStringList{Fill(expected)});
        // Every row ends refused: there is no setup to take, and the dialog result is Rejected.
        QVERIFY(!bench.form->TakeSetup());
        QCOMPARE(bench.form->result(), int(QDialog::Rejected));
        // Only the PRINCIPAL case has a connected session and one open, the one the test made
        // itself. Every refusal opens nothing.
        QCOMPARE(bench.f.form->Session().State().Connected, main);
        QCOMPARE(bench.f.serial.openCount, main ? 1 : 0);
    }

    void unitsAreIdentifiedByTheConfigurationTheySendBack() {
        SetupBench bench;
        // The three simulators are added plus one simulated entry, which the table names
        // "SIMULADOR 1".
        for (const QString& port : {Port("A"), Port("B"), Port("C"), QStringLiteral("SIM")})
            bench.Add(port);
        QCOMPARE(bench.Cell(3, TBatchSetupForm::PortColumn), QStringLiteral("SIMULADOR 1"));
        QCOMPARE(bench.Cell(0, TBatchSetupForm::ConfigurationColumn), QStringLiteral("Não lida"));
        bench.form->BatchSetupReadButton->click();
        // The simulated unit reads back the same configuration as a.
        const QStringList read{"Termopar K, 4-20 mA, 0 a 400 °C",
                               "PT100 3 Fios, 4-20 mA, -50 a 150 °C",
                               "Termopar J, 0-10 V, 0 a 600 °C", "Termopar K, 4-20 mA, 0 a 400 °C"};
        for (int i = 0; i < read.size(); ++i)
            QTRY_COMPARE(bench.Cell(i, TBatchSetupForm::ConfigurationColumn), read[i]);

        // One tag from the records, the others typed; the records say which is new.
        QComboBox* first = bench.form->TagBox(0);
        QCOMPARE(first->count(), 1);
        QCOMPARE(first->itemText(0), QStringLiteral("TT-101"));
        first->setCurrentIndex(0);
        // " TT-102 " is trimmed, since the range message below names "TT-102".
        bench.form->TagBox(1)->setEditText(QStringLiteral(" TT-102 "));
        bench.form->TagBox(2)->setEditText(QStringLiteral("TT-103"));
        bench.form->TagBox(3)->setEditText(QStringLiteral("TT-104"));
        QCOMPARE(bench.Cell(0, TBatchSetupForm::RecordsColumn), QStringLiteral("Cadastrada"));
        QCOMPARE(bench.Cell(0, TBatchSetupForm::SerialColumn), QStringLiteral("S-1001"));
        // A typed tag that is not in the records is flagged as new, and its serial is left empty
        // for the operator.
        QCOMPARE(bench.Cell(1, TBatchSetupForm::RecordsColumn),
                 QStringLiteral("Tag nova: será cadastrada"));
        QCOMPARE(bench.Cell(1, TBatchSetupForm::SerialColumn), QString());
        QCOMPARE(bench.form->BatchSetupRecordsLabel->text(),
                 QStringLiteral("Instrumentos nos registros: 1."));

        // Three points, a 0.5 % input tolerance, a 2.5 s window and a 23.5 °C ambient; the
        // decimals go through Decimal as in the other expected texts.
        bench.form->BatchSetupPointsEdit->setText(QStringLiteral("0; 50; 100"));
        bench.form->BatchSetupInputToleranceEdit->setText(Decimal(QStringLiteral("0.5")));
        bench.form->BatchSetupWindowEdit->setText(Decimal(QStringLiteral("2.5")));
        bench.form->BatchSetupTechnicianEdit->setText(QStringLiteral("Ana"));
        bench.form->BatchSetupAmbientEdit->setText(Decimal(QStringLiteral("23.5")));
        // A new tag is registered with the batch: its serial number is needed.
        bench.form->BatchSetupUnitTable->item(1, TBatchSetupForm::SerialColumn)
            ->setText(QStringLiteral("S-2002"));
        bench.form->BatchSetupUnitTable->item(2, TBatchSetupForm::SerialColumn)
            ->setText(QStringLiteral("S-2003"));
        // Rows 1 and 2 have serials, but row 3 (TT-104 on the simulated port) has none, so Start
        // refuses and names that row.
        bench.form->BatchSetupStartButton->click();
        QCOMPARE(bench.Messages(), QStringList{"Falta o número de série de TT-104 (porta SIMULADOR "
                                               "1) para cadastrá-la nos registros."});
        QVERIFY(!bench.form->TakeSetup());
        bench.f.prompter.messages.clear();
        bench.form->BatchSetupUnitTable->item(3, TBatchSetupForm::SerialColumn)
            ->setText(QStringLiteral(" S-2004 "));

        // One bath is one point of every range only when the ranges are the same.
        bench.form->BatchSetupStartButton->click();
        // TT-102's range, -50 to 150 °C, differs from TT-101's 0 to 400 °C, so one bath is not the
        // same percent point for both. Only TT-102 is named, though TT-103's 0 to 600 °C differs
        // too.
        QCOMPARE(bench.Messages(),
                 QStringList{"TT-102: faixa de -50 a 150 °C, diferente da de TT-101 (0 a 400 °C): "
                             "um mesmo banho não é o mesmo ponto das duas."});
        QVERIFY(!bench.form->TakeSetup());
        bench.f.prompter.messages.clear();
        // Removing row 1 twice drops TT-102, then TT-103, which has moved up into row 1. That
        // leaves TT-101 and TT-104 with the same range.
        for (int twice = 0; twice < 2; ++twice) {
            bench.form->BatchSetupUnitTable->selectRow(1);
            bench.form->BatchSetupRemoveButton->click();
        }
        QCOMPARE(bench.form->BatchSetupUnitTable->rowCount(), 2);

        // Start now raises no message, and the dialog is accepted.
        bench.form->BatchSetupStartButton->click();
        QCOMPARE(bench.Messages(), QStringList{});
        QCOMPARE(bench.form->result(), int(QDialog::Accepted));
        std::optional<BatchSetup> setup = bench.form->TakeSetup();
        QVERIFY(setup);
        // Both stations are connected, and each snapshot reads as read[0], the 0 to 400 °C
        // configuration.
        QCOMPARE(setup->units.size(), std::size_t(2));
        const QStringList tags{"TT-101", "TT-104"};
        const QStringList ports{Port("A"), "SIMULADOR 1"};
        for (std::size_t i = 0; i < 2; ++i) {
            const BatchSetup::Unit& unit = setup->units[i];
            QCOMPARE(unit.tag, tags[int(i)]);
            QCOMPARE(unit.station->Port(), ports[int(i)]);
            QVERIFY(unit.station->Session().State().Connected);
            QCOMPARE(ConfigurationText(unit.snapshot), read[0]);
            QCOMPARE(setup->run->UnitName(int(i)), tags[int(i)]);
        }
        QVERIFY(setup->run->Started());
        // The serials are S-1001 from the records and " S-2004 " trimmed to S-2004.
        QCOMPARE(setup->units[0].serialNumber, QStringLiteral("S-1001"));
        QCOMPARE(setup->run->Unit(0).serialNumber, QStringLiteral("S-1001"));
        QCOMPARE(setup->units[1].serialNumber, QStringLiteral("S-2004"));
        QVERIFY(setup->units[1].station->Simulated());
        QVERIFY(!setup->units[0].station->Simulated());
        // Points are kept in percent. The output tolerance stays at 0.25 because none was typed,
        // the 2.5 s window becomes 2500 ms, and no reference was chosen.
        QCOMPARE(setup->shared.testPoints, (QList<double>{0.0, 50.0, 100.0}));
        QCOMPARE(setup->shared.inputTolerance, 0.5);
        QCOMPARE(setup->shared.outputTolerance, 0.25);
        QCOMPARE(setup->shared.technician, QStringLiteral("Ana"));
        QCOMPARE(setup->shared.ambientTemperature, std::optional<double>(23.5));
        QCOMPARE(setup->windowMs, qint64(2'500));
        QVERIFY(!setup->reference);
    }

    // A silent unit shows "Lendo..." at once, then "Sem resposta" within 5 s, and the console
    // names its port.
    void aUnitThatAnswersNothingIsShownSoAndNamedOnTheConsole() {
        SetupBench bench;
        bench.Add(Port("MUDO"));
        bench.form->BatchSetupReadButton->click();
        QCOMPARE(bench.Cell(0, TBatchSetupForm::ConfigurationColumn), QStringLiteral("Lendo..."));
        QTRY_COMPARE_WITH_TIMEOUT(bench.Cell(0, TBatchSetupForm::ConfigurationColumn),
                                  QStringLiteral("Sem resposta"), 5000);
        QVERIFY2(ConsoleRows(*bench.f.form)
                     .contains(QStringLiteral("05/03/2024 - 14:25:01: ") + Port("MUDO") +
                               QStringLiteral(": ") + NoAnswerText(Port("MUDO"))),
                 qPrintable(ConsoleRows(*bench.f.form).join('\n')));
    }

    void recordsThatDoNotOpenLeaveTheTagsToBeTyped() {
        // The records variable points at a postgresql address only while the bench is built and is
        // restored right after, so only this set-up sees records that do not open.
        const QByteArray was = qgetenv(records::RecordsVariable);
        qputenv(records::RecordsVariable, "postgresql://ninguem@/");
        SetupBench bench;
        qputenv(records::RecordsVariable, was);
        // The label starts with the failure and ends by asking for the tags to be typed. If the
        // check fails, the label's text is printed.
        QVERIFY2(bench.form->BatchSetupRecordsLabel->text().startsWith(
                     QStringLiteral("Os registros não abriram: ")),
                 qPrintable(bench.form->BatchSetupRecordsLabel->text()));
        QVERIFY(bench.form->BatchSetupRecordsLabel->text().endsWith(
            QStringLiteral(" Digite as tags.")));
        bench.Add(Port("A"));
        // With no records, an added unit's tag box offers nothing, and its records column stays
        // blank.
        QCOMPARE(bench.form->TagBox(0)->count(), 0);
        QCOMPARE(bench.Cell(0, TBatchSetupForm::RecordsColumn), QString());
    }
};

QTEST_MAIN(BatchSetupTest)
#include "BatchSetupTest.moc"
