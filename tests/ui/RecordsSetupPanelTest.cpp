// The records' side of a calibration set-up on a real SQLite file: a new instrument is
// registered from the fields, a known one fills them, a changed procedure is refused until it
// is saved and then kept with its audit entry, and bad input is told and keeps what was typed.

#include <QtTest>

#include "app/MainForm.h"
#include "device/CalibrationForm.h"
#include "records/RecordsStore.h"
#include "recordsui/RecordsAssistant.h"
#include "recordsui/RecordsSetupPanel.h"
#include "support/Fakes.h"

using namespace kv480;
using namespace kv480::records;
using namespace kv480::test;

// Each test opens its own SQLite file inside dir_, so no test sees another's instruments. The
// dates in the expected texts depend on what clock_ returns, because the same clock is handed to
// both the store and the panel.
class RecordsSetupPanelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Shared by every store and panel a test builds, so the register and the panel judge
    // certificate validity against the same day.
    FixedClock clock_;

    // Each store gets user Ana and two standards: CAL-01, with one certificate whose second date
    // (10/01/2025) is the validity the calibrator combo shows, and MM-07, which has no certificate
    // at all.
    std::unique_ptr<RecordsStore> Store(const QString& name) {
        auto store = std::make_unique<RecordsStore>(ParseStoreAddress(dir_.filePath(name)), clock_);
        store->AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
        Standard s;
        s.serial = QStringLiteral("CAL-01");
        s.description = QStringLiteral("Calibrador CT-9");
        store->SaveStandard(s, QStringLiteral("Ana"));
        store->AddStandardCertificate(s.serial,
                                      {0, QStringLiteral("RBC 1/24"), QStringLiteral("Lab"),
                                       QDate(2024, 1, 10), QDate(2025, 1, 10), 0.02, 2.0},
                                      QStringLiteral("Ana"));
        // Reset so MM-07 does not inherit CAL-01's description. Its kind of Multimeter is what
        // puts it in the multimeter combo rather than the calibrator one.
        s = Standard{};
        s.serial = QStringLiteral("MM-07");
        s.kind = StandardKind::Multimeter;
        store->SaveStandard(s, QStringLiteral("Ana"));
        return store;
    }

    // Selects by item data, not by shown text, since the shown text carries certificate details.
    // If the key is absent, findData gives -1 and the combo is left with no current item.
    static void Pick(QComboBox* combo, const QString& key) {
        combo->setCurrentIndex(combo->findData(key));
    }

private slots:
    // Walks one instrument from unknown tag to saved record to changed and saved procedure. Each
    // step checks the status label, the message or exception text, and what the store holds
    // afterwards.
    void newInstrumentIsRegisteredAndItsProcedureSavedBack() {
        auto store = Store(QStringLiteral("new.sqlite"));
        ScriptedPrompter prompter;
        RecordsSetupPanel p(*store, clock_, prompter, QLatin1Char(','));
        QCOMPARE(p.RecordsSetupPanelStatusLabel->text(),
                 QStringLiteral("Escolha o instrumento pela tag ou digite a tag de um novo."));
        // Standards as the register has them on the day.
        QCOMPARE(p.RecordsSetupPanelCalibratorCombo->itemText(1),
                 QStringLiteral("CAL-01 — Calibrador CT-9 (certificado RBC 1/24, válido até "
                                "10/01/2025)"));
        // MM-07 has no certificate, so its entry names the day it was judged on instead of a
        // validity end.
        QCOMPARE(p.RecordsSetupPanelMultimeterCombo->itemText(1),
                 QStringLiteral("MM-07 (sem certificado válido em 05/03/2024)"));

        // Typing a tag that is not in the records switches the panel to registration, and the
        // test-points field is filled with the default list shown below.
        p.RecordsSetupPanelTagCombo->setCurrentText(QStringLiteral("TT-205"));
        QCOMPARE(p.RecordsSetupPanelStatusLabel->text(),
                 QStringLiteral("TT-205 não está nos registros: preencha os dados e pressione "
                                "\"Salvar instrumento\"."));
        QCOMPARE(p.RecordsSetupPanelTestPointsEdit->text(), QStringLiteral("0; 25; 50; 75; 100"));
        // Chosen must throw RecordsError while the instrument exists only in the fields. Reaching
        // QFAIL means the panel accepted it.
        try {
            p.Chosen();
            QFAIL("an instrument not in the records was taken");
        } catch (const RecordsError& e) {
            QCOMPARE(e.Message(), QStringLiteral("O instrumento TT-205 não está nos registros: "
                                                 "preencha os dados e pressione \"Salvar "
                                                 "instrumento\"."));
        }
        // Test points are typed separated by semicolons, the same form as the default list. "10;
        // 90" must come back from the store as two doubles.
        p.RecordsSetupPanelSerialEdit->setText(QStringLiteral("SN-9"));
        p.RecordsSetupPanelCustomerEdit->setText(QStringLiteral("Usina Leste"));
        p.RecordsSetupPanelTestPointsEdit->setText(QStringLiteral("10; 90"));
        // Saved in the technician's name only.
        p.RecordsSetupPanelSaveButton->click();
        // The first click, with no technician chosen, only prompts. FindInstrument below is
        // reached only after the second click.
        QCOMPARE(prompter.messages.last().text,
                 QStringLiteral("Escolha o técnico antes de salvar o instrumento: a mudança fica "
                                "registrada em seu nome."));
        Pick(p.RecordsSetupPanelTechnicianCombo, QStringLiteral("Ana"));
        p.RecordsSetupPanelSaveButton->click();
        // Read back from the store rather than from the fields, so this proves the save reached
        // SQLite.
        const Instrument saved = store->FindInstrument(QStringLiteral("TT-205"));
        QCOMPARE(saved.serial, QStringLiteral("SN-9"));
        QCOMPARE(saved.owner, QStringLiteral("Usina Leste"));
        QCOMPARE(saved.procedure.testPoints, (QList<double>{10.0, 90.0}));
        // A successful save empties the status label.
        QCOMPARE(p.RecordsSetupPanelStatusLabel->text(), QString());

        // A change of the procedure is refused until saved; saved, it is in the audit trail.
        p.RecordsSetupPanelInputToleranceEdit->setText(QStringLiteral("0,4"));
        Pick(p.RecordsSetupPanelCalibratorCombo, QStringLiteral("CAL-01"));
        Pick(p.RecordsSetupPanelMultimeterCombo, QStringLiteral("MM-07"));
        // The fields now differ from the saved record, so Chosen refuses even though both
        // standards are picked.
        try {
            p.Chosen();
            QFAIL("a procedure changed and not saved was taken");
        } catch (const RecordsError& e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Os dados do instrumento TT-205 foram mudados e não salvos: "
                                    "pressione \"Salvar instrumento\" para guardá-los, ou escolha "
                                    "o instrumento de novo."));
        }
        // This second save is what creates the second audit entry checked below.
        p.RecordsSetupPanelSaveButton->click();
        const RecordsSetup chosen = p.Chosen();
        QCOMPARE(chosen.instrument.procedure.inputTolerance, 0.4);
        QCOMPARE(chosen.technician, QStringLiteral("Ana"));
        // The calibrator comes before the multimeter in the list.
        QCOMPARE(chosen.StandardSerials(),
                 (QStringList{QStringLiteral("CAL-01"), QStringLiteral("MM-07")}));
        const QList<AuditEntry> audit =
            store->AuditTrail(QStringLiteral("instrumento"), QStringLiteral("TT-205"));
        // Two entries: the registration and this change.
        QCOMPARE(audit.size(), 2);
        QCOMPARE(audit.last().action, QStringLiteral("alterado"));
        QCOMPARE(audit.last().who, QStringLiteral("Ana"));
        // The 0.25 before the change is the tolerance the new instrument got without the test ever
        // typing one.
        QVERIFY(audit.last().before.contains(QStringLiteral("\"input_tolerance\":0.25")));
        QVERIFY(audit.last().after.contains(QStringLiteral("\"input_tolerance\":0.4")));
    }

    // Each row names a line edit by its objectName, which the test looks up with findChild,
    // together with the text typed into it and the single error message expected.
    void badInputIsToldAndKeepsWhatWasTyped_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("interval 0")
            << "RecordsSetupPanelIntervalEdit"
            << "0"
            << "O intervalo de calibração do instrumento TT-300 deve ser de 1 a 120 meses, não 0.";
        QTest::newRow("interval text")
            << "RecordsSetupPanelIntervalEdit"
            << "doze"
            << "Intervalo de calibração inválido: 'doze' (em meses, um número inteiro).";
        QTest::newRow("empty serial") << "RecordsSetupPanelSerialEdit"
                                      << ""
                                      << "O número de série do instrumento TT-300 não pode ficar "
                                         "vazio.";
        QTest::newRow("stability") << "RecordsSetupPanelStabilityEdit"
                                   << "0"
                                   << "Instrumento TT-300: A janela de estabilidade vai de 1 a 600 "
                                      "segundos.";
        // SN-1 already belongs to TT-100, which the test saves before opening the panel.
        QTest::newRow("duplicate serial")
            << "RecordsSetupPanelSerialEdit"
            << "SN-1"
            << "O número de série SN-1 já está cadastrado, no instrumento TT-100.";
    }
    void badInputIsToldAndKeepsWhatWasTyped() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        // One file per data row, named from the data tag, so rows never see each other's
        // instruments.
        auto store = Store(QStringLiteral("bad-%1.sqlite").arg(QTest::currentDataTag()));
        Instrument first;
        first.tag = QStringLiteral("TT-100");
        first.serial = QStringLiteral("SN-1");
        // TT-100 is the only instrument, so a count of 1 at the end shows the bad save wrote
        // nothing.
        store->SaveInstrument(first, QStringLiteral("Ana"));
        ScriptedPrompter prompter;
        RecordsSetupPanel p(*store, clock_, prompter, QLatin1Char(','));
        Pick(p.RecordsSetupPanelTechnicianCombo, QStringLiteral("Ana"));
        p.RecordsSetupPanelTagCombo->setCurrentText(QStringLiteral("TT-300"));
        // A valid serial is typed first so only the field under test is wrong. The serial rows
        // then overwrite it.
        p.RecordsSetupPanelSerialEdit->setText(QStringLiteral("SN-300"));
        // QVERIFY stops the row cleanly if no line edit carries that object name.
        auto* edit = p.findChild<QLineEdit*>(field);
        QVERIFY(edit);
        edit->setText(typed);
        p.RecordsSetupPanelSaveButton->click();
        // Exactly one message: the technician was picked, so no prompt about it comes before the
        // error.
        QCOMPARE(prompter.messages.size(), 1);
        QCOMPARE(prompter.messages.last().text, message);
        QCOMPARE(prompter.messages.last().icon, int(Prompter::ErrorIcon));
        // The typed text stays in the field after the error.
        QCOMPARE(edit->text(), typed);
        QCOMPARE(store->Instruments().size(), 1);
    }

    // Records made by a newer version cannot be used: the assistant says so in one line and
    // its set-up stays typed, with nothing changed in the records.
    void recordsOfANewerVersionLeaveTheTypedSetUp() {
        // Same path the Store helper opens, kept here to compare file bytes.
        const QString file = dir_.filePath(QStringLiteral("newer.sqlite"));
        {
            auto store = Store(QStringLiteral("newer.sqlite"));
            // Marks the file with a schema one beyond what this build knows.
            store->Db().Run(QStringLiteral("INSERT INTO schema_version (version, applied_at) "
                                           "VALUES (?, 'depois')"),
                            {Database::KnownSchemaVersion() + 1});
        }
        // Snapshot compared at the end to show that opening the records changed not a byte.
        const QByteArray before = FileBytes(file);
        MainFormFixture f;
        TMainForm& form = f.Create();
        // The assistant opens while connected (to the fixture's port).
        f.settings->WriteInteger(QStringLiteral("SP"), 0);
        form.show();
        // Connecting first, then the menu, is what creates the CalibrationForm checked next.
        form.MainFormConnectButtonClick();
        form.CalibrationAssistantMenu->trigger();
        QVERIFY(CalibrationForm);
        TCalibrationForm& w = *CalibrationForm;
        // The assistant is handed the newer file, so the panel is never built and the label
        // reports the schema versions instead.
        w.SetRecords(std::make_unique<RecordsAssistant>(ParseStoreAddress(file), f.clock,
                                                        f.prompter, QLatin1Char(','),
                                                        dir_.filePath(QStringLiteral("kept"))));
        QCOMPARE(w.CalibrationFormRecordsLabel->text(),
                 QStringLiteral("Sem registros: O arquivo de registros %1 está no esquema %2, de "
                                "uma versão mais nova do KV-480 Terminal (esta versão conhece até "
                                "o esquema %3). Atualize o programa para usar estes registros; "
                                "nada foi alterado. A preparação é digitada e a calibração não "
                                "fica nos registros.")
                     .arg(file)
                     .arg(Database::KnownSchemaVersion() + 1)
                     .arg(Database::KnownSchemaVersion()));
        // With no records, the typed set-up fields stay visible in place of the records panel.
        QVERIFY(w.CalibrationFormRecordsLabel->isVisibleTo(&w));
        QVERIFY(w.CalibrationFormTagEdit->isVisibleTo(&w));
        QVERIFY(w.CalibrationFormCalibratorEdit->isVisibleTo(&w));
        QVERIFY(!w.findChild<RecordsSetupPanel*>());
        // Byte-for-byte equal: neither the assistant nor the form migrated or wrote the file.
        QCOMPARE(FileBytes(file), before);
    }
};

QTEST_MAIN(RecordsSetupPanelTest)
#include "RecordsSetupPanelTest.moc"
