// The batch window over three kv480-sim units and a fourth as the reference, each on its own
// pseudo-terminal, set up through the batch set-up as the operator does it: the rows as points
// are recorded, and a unit killed in the middle of a point.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "batchui/BatchCalibration.h"
#include "batchui/BatchForm.h"
#include "batchui/BatchSetupForm.h"
#include "calibration/BatchPoint.h"
#include "records/RecordsStore.h"
#include "records/StoreAddress.h"
#include "sampling/NumberPicture.h"
#include "support/Fakes.h"
#include "support/FaultFiles.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// A clean unit in a bath at 25 °C that follows the bath in a fifth of a second; `extra`
/// gives it its own errors.
QStringList Unit(const QStringList& extra = {}) {
    // The shared flags come first and `extra` is appended after them, so b's "--input-settling
    // 0.4" follows the shared 0.2 on its command line and c's "--output-offset 1" follows the
    // shared 0.
    return QStringList{"--reply-delay",
                       "5",
                       "--noise",
                       "0",
                       "--input",
                       "25",
                       "--input-settling",
                       "0.2",
                       "--output-offset",
                       "0",
                       "--output-gain-error",
                       "0"} +
           extra;
}

/// The batch as the operator starts it: three units and a reference, points 0 and 50 %.
struct Batch {
    Batch() {
        // The starts are chained with &&, so the first failure leaves the later simulators
        // unstarted and `started` false. The constructor then returns with no form, and the test
        // checks both before using anything.
        started = a.Start(Unit()) && b.Start(Unit({"--input-settling", "0.4"})) &&
                  c.Start(Unit({"--output-offset", "1"})) && reference.Start(Unit());
        if (!started)
            return;
        // The records know the technician and the reference probe, not the units' tags.
        const QString file = f.dir.filePath(QStringLiteral("registros.sqlite"));
        qputenv(records::RecordsVariable, file.toUtf8());
        {
            // The store lives only for this block, so it is destroyed before the main-window
            // fixture is created and before the batch later stores through StoreBatchInRecords.
            records::RecordsStore store(records::ParseStoreAddress(file), f.clock);
            store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
            // The probe SR-1 is saved with a certificate, so the probe typed into the set-up below
            // exists in the records.
            records::Standard probe{
                0, QStringLiteral("SR-1"), records::StandardKind::Probe, QString(), 0, {}};
            store.SaveStandard(probe, QStringLiteral("Ana"));
            store.AddStandardCertificate(QStringLiteral("SR-1"),
                                         {0, QStringLiteral("C-7"), QStringLiteral("Lab"),
                                          QDate(2024, 1, 1), QDate(2027, 1, 1), 0.1, 2.0},
                                         QStringLiteral("Ana"));
        }
        f.Create();
        // The set-up gets the main window's session link and no system ports, so each unit and the
        // reference come in as typed paths.
        TBatchSetupForm setup(*f.form, f.clock,
                              BatchSources(*f.settings, f.clock, {}, f.form->Session().Link()));
        QComboBox* box = setup.BatchSetupPortBox;
        // With the typed-path entry chosen, "Adicionar" asks the prompter for a path, and the
        // prompter answers with the text queued just before each click.
        box->setCurrentIndex(box->findText(TBatchSetupForm::TypedPathEntry()));
        const QStringList tags{"TT-1", "TT-2", "TT-3"};
        const QList<Simulator*> units{&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            f.prompter.texts.push_back(units[i]->path);
            setup.BatchSetupAddButton->click();
            setup.TagBox(i)->setEditText(tags[i]);
            // Serials S-1, S-2 and S-3 are typed per row and come back in the summary's Resultado
            // table.
            setup.BatchSetupUnitTable->item(i, TBatchSetupForm::SerialColumn)
                ->setText(QStringLiteral("S-%1").arg(i + 1));
        }
        // Points are percent of range separated by semicolons, and the window is in seconds. With
        // the units' 0 to 400 °C range, 50 % puts the bath at 200 °C.
        setup.BatchSetupPointsEdit->setText(QStringLiteral("0; 50"));
        setup.BatchSetupWindowEdit->setText(QStringLiteral("1"));
        setup.BatchSetupTechnicianEdit->setText(QStringLiteral("Ana"));
        setup.BatchSetupProbeEdit->setText(QStringLiteral("SR-1"));
        // The reference also comes in as a typed path, and its path is queued for the next
        // typed-path prompt.
        QComboBox* ref = setup.BatchSetupReferenceBox;
        ref->setCurrentIndex(ref->findText(TBatchSetupForm::TypedPathEntry()));
        f.prompter.texts.push_back(reference.path);
        setup.BatchSetupReadButton->click();
        // Start waits for every unit: column 1 of each row must end in " °C". If any row times
        // out, the constructor returns with `form` still empty.
        for (int i = 0; i < 3; ++i) {
            if (!QTest::qWaitFor(
                    [&] { return setup.BatchSetupUnitTable->item(i, 1)->text().endsWith(" °C"); }))
                return;
        }
        setup.BatchSetupStartButton->click();
        // TakeSetup yields nothing when the set-up refused to start, so `form` also stays null in
        // that case.
        std::optional<BatchSetup> accepted = setup.TakeSetup();
        if (!accepted)
            return;
        // The form takes the accepted setup by move. The callback hands the batch entry and the
        // tag-to-serial map to StoreBatchInRecords, and the Store step below shows its result on
        // the console.
        form = std::make_unique<TBatchForm>(
            std::move(*accepted), *f.form, f.clock,
            [this](const records::BatchEntry& entry, const QHash<QString, QString>& serials) {
                return StoreBatchInRecords(*f.settings, f.clock, entry, serials);
            });
        form->show();
    }
    ~Batch() {
        // The form is destroyed while the records variable still points at the file.
        form.reset();
        qunsetenv(records::RecordsVariable);
    }

    /// Every instrument's input goes to `celsius`.
    bool Bath(double celsius) {
        // Only running simulators get the command, so a killed unit is skipped instead of failing
        // the call. Any reply other than "ok" returns false at once.
        for (Simulator* s : {&a, &b, &c, &reference}) {
            if (s->process.state() == QProcess::Running &&
                s->Command(QStringLiteral("temp %1").arg(celsius)) != QStringLiteral("ok"))
                return false;
        }
        return true;
    }
    /// The row of `unit` as the operator reads it, without the live reading and output.
    QStringList Row(int unit) const {
        QStringList cells;
        // The live Reading and Output columns change with every poll, so they are left out. The
        // eight remaining cells are, in order: port, tag, stable, found 0 %, found 50 %, left 0 %,
        // left 50 % and state.
        for (int column = 0; column < form->BatchFormUnitTable->columnCount(); ++column) {
            if (column != TBatchForm::ReadingColumn && column != TBatchForm::OutputColumn)
                cells << form->BatchFormUnitTable->item(unit, column)->text();
        }
        return cells;
    }
    /// Types what the unit's own multimeter reads into its row.
    void EnterOutput(int unit, Simulator& sim) {
        // The row is selected first, so the typed output goes to that unit. The value typed is the
        // first space-separated field of the simulator's meter reply.
        form->BatchFormUnitTable->selectRow(unit);
        form->BatchFormOutputEdit->setText(
            Decimal(sim.Command(QStringLiteral("meter?")).section(QLatin1Char(' '), 0, 0)));
        form->BatchFormOutputButton->click();
    }

    // a, b and c fill rows 0 to 2 as TT-1 to TT-3, and the reference follows the same bath on its
    // own port.
    Simulator a, b, c, reference;
    bool started = false;
    MainFormFixture f;
    // Null until the set-up is accepted, which is why the test checks it before use.
    std::unique_ptr<TBatchForm> form;
};

}  // namespace

class BatchFormTest : public QObject {
    Q_OBJECT

private slots:
    void rowsShowEachPointAndAKilledUnitIsMarkedWhileTheOthersGoOn() {
        Batch batch;
        QVERIFY(batch.started);
        QVERIFY(batch.form);
        TBatchForm& w = *batch.form;
        // The table has ten columns: the eight that Row returns plus the reading and the output.
        QCOMPARE(w.BatchFormUnitTable->columnCount(), 10);
        QStringList titles;
        for (int c = 0; c < 10; ++c)
            titles << w.BatchFormUnitTable->horizontalHeaderItem(c)->text();
        QCOMPARE(titles,
                 (QStringList{"Porta", "Tag", "Leitura (°C)", "Saída", "Estável", "Encontrado 0 %",
                              "Encontrado 50 %", "Deixado 0 %", "Deixado 50 %", "Estado"}));
        // The batch opens in the as-found stage at its first point, 0 % of range, with the bath at
        // 0.0 °C.
        QCOMPARE(w.BatchFormStageLabel->text(),
                 QStringLiteral("Etapa: Verificação como encontrado"));
        QCOMPARE(w.BatchFormPointLabel->text(),
                 Decimal(QStringLiteral("Ponto 1 de 2: 0 % da faixa, banho a 0.0 °C")));
        // With a reference port chosen, the edit for a typed reference stays hidden. The second
        // test shows the edit when there is no reference port.
        QVERIFY(!w.BatchFormReferenceEdit->isVisibleTo(&w));

        // 0 °C: every unit settles, its input is recorded and its output typed from its meter.
        QVERIFY(batch.Bath(0.0));
        // Record starts measuring the point, and the point label carries "medindo" until every
        // unit is recorded.
        w.BatchFormRecordButton->click();
        QCOMPARE(w.BatchFormPointLabel->text(),
                 Decimal(QStringLiteral("Ponto 1 de 2: 0 % da faixa, banho a 0.0 °C — medindo")));
        // Right after Record, TT-1 is not yet stable and has no verdict.
        QCOMPARE(batch.Row(0), (QStringList{batch.a.path, "TT-1", "não", "", "", "", "",
                                            "Aguardando estabilidade"}));
        const QList<Simulator*> sims{&batch.a, &batch.b, &batch.c};
        for (int unit = 0; unit < 3; ++unit) {
            // Each unit must be steady over the 1 s window before it waits for its output. The 15
            // s timeout leaves room for settling and polling.
            QTRY_COMPARE_WITH_TIMEOUT(batch.Row(unit).last(), QStringLiteral("Aguardando a saída"),
                                      15000);
        }
        for (int unit = 0; unit < 3; ++unit)
            batch.EnterOutput(unit, *sims[unit]);
        // Typing the three outputs raised no prompt at all.
        QCOMPARE(batch.f.prompter.messages.size(), 0);
        QTRY_COMPARE(batch.Row(0), (QStringList{batch.a.path, "TT-1", "sim", "Aprovado", "", "", "",
                                                "Registrada"}));
        QCOMPARE(batch.Row(1),
                 (QStringList{batch.b.path, "TT-2", "sim", "Aprovado", "", "", "", "Registrada"}));
        // Its output stage is 1 % of the span off: the output fails.
        QCOMPARE(batch.Row(2),
                 (QStringList{batch.c.path, "TT-3", "sim", "Reprovado", "", "", "", "Registrada"}));
        // The point label drops "medindo" once every unit has been recorded.
        QTRY_VERIFY(!w.BatchFormPointLabel->text().endsWith(QStringLiteral("medindo")));
        // A recorded unit is not read any more: it stays shown as stable as it was recorded,
        // long after its last readings left the stability window.
        QTest::qWait(1500);
        QCOMPARE(batch.Row(0),
                 (QStringList{batch.a.path, "TT-1", "sim", "Aprovado", "", "", "", "Registrada"}));

        // 200 °C: TT-2 is killed while the bath moves; it is marked and the others go on.
        w.BatchFormNextButton->click();
        // Next moves to the second point: 50 % of 0 to 400 °C is 200 °C.
        QCOMPARE(w.BatchFormPointLabel->text(),
                 Decimal(QStringLiteral("Ponto 2 de 2: 50 % da faixa, banho a 200.0 °C")));
        // The bath is moved before Record. TT-2 is killed 300 ms into the point, while it is still
        // settling.
        QVERIFY(batch.Bath(200.0));
        w.BatchFormRecordButton->click();
        QTest::qWait(300);
        batch.b.process.kill();
        QTRY_COMPARE_WITH_TIMEOUT(
            batch.Row(1).last(), QStringLiteral("Marcada: ") + BatchPoint::UnpluggedReason(), 5000);
        for (int unit : {0, 2}) {
            QTRY_COMPARE_WITH_TIMEOUT(batch.Row(unit).last(), QStringLiteral("Aguardando a saída"),
                                      15000);
            batch.EnterOutput(unit, *sims[unit]);
        }
        // TT-1 passes the second as-found point too. TT-3 fails again, since its 1 % output offset
        // is still above the 0.25 % output tolerance.
        QTRY_COMPARE(batch.Row(0), (QStringList{batch.a.path, "TT-1", "sim", "Aprovado", "Aprovado",
                                                "", "", "Registrada"}));
        QCOMPARE(batch.Row(2), (QStringList{batch.c.path, "TT-3", "sim", "Reprovado", "Reprovado",
                                            "", "", "Registrada"}));
        // What the killed unit recorded at the first point stays.
        QCOMPARE(batch.Row(1), (QStringList{batch.b.path, "TT-2", "não", "Aprovado", "", "", "",
                                            "Marcada: " + BatchPoint::UnpluggedReason()}));
        // The console gets a row naming TT-2 with the same reason. If the check fails, every
        // console row is printed.
        QVERIFY2(ConsoleRows(*batch.f.form)
                     .contains(QStringLiteral("05/03/2024 - 14:25:01: TT-2: ") +
                               BatchPoint::UnpluggedReason()),
                 qPrintable(ConsoleRows(*batch.f.form).join('\n')));

        // Dropped, it stays in its row with what it recorded.
        w.BatchFormUnitTable->selectRow(1);
        batch.f.prompter.answers.push_back(Prompter::YesPressed);
        // The queued Yes answers the drop confirmation. The row's state becomes "Retirada do
        // lote", and its 0 % verdict stays.
        w.BatchFormDropButton->click();
        QCOMPARE(batch.f.prompter.messages.last().text,
                 QStringLiteral("Retirar TT-2 do lote? O que ela registrou fica."));
        QCOMPARE(batch.Row(1), (QStringList{batch.b.path, "TT-2", "não", "Aprovado", "", "", "",
                                            "Retirada do lote"}));

        // Closing before the records have the points asks first; No keeps the batch.
        batch.f.prompter.answers.push_back(Prompter::NoPressed);
        // The queued No answers the close question, so the window stays open.
        w.BatchFormCloseButton->click();
        QCOMPARE(batch.f.prompter.messages.last().text,
                 QStringLiteral("Fechar o lote? Os pontos registrados e não guardados nos "
                                "registros se perdem."));
        QVERIFY(w.isVisible());

        // Stored: the two units calibrated to their end get consecutive certificates.
        batch.f.prompter.answers.push_back(Prompter::YesPressed);
        // The queued Yes answers the store question. TT-1 and TT-3 get certificates 1 and 2, the
        // dropped TT-2 gets none, and Store is disabled afterwards.
        w.BatchFormStoreButton->click();
        QCOMPARE(ConsoleRows(*batch.f.form).last(),
                 QStringLiteral("05/03/2024 - 14:25:01: Lote: guardado nos registros (lote 1); "
                                "certificados: 1, 2."));
        QVERIFY(!w.BatchFormStoreButton->isEnabled());

        // The summary: units × points, verdicts and certificate numbers.
        const QString pdf = batch.f.dir.filePath(QStringLiteral("lote.pdf"));
        // The queued file name answers the save dialog. The dialog's proposed name is built from
        // the batch's start time.
        batch.f.prompter.fileNames.push_back(pdf);
        w.BatchFormSummaryButton->click();
        QCOMPARE(batch.f.prompter.fileDialogs.last().initialName,
                 QStringLiteral("lote_2024-03-05_1425.pdf"));
        QCOMPARE(ConsoleRows(*batch.f.form).last(),
                 QStringLiteral("05/03/2024 - 14:25:01: Arquivo ") + pdf +
                     QStringLiteral(" salvo com sucesso."));
        QProcess text;
        // pdftotext with -layout writes the PDF's text to standard output ("-"). The test requires
        // it to finish within 20 s with exit code 0 before reading the output.
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(20000));
        QCOMPARE(text.exitCode(), 0);
        // Line by line as the reader shows it; its layout drops a space before "%" now and then
        // and draws "fi" as one glyph.
        QStringList lines;
        // Each line is whitespace-collapsed and blank lines are dropped, so the comparison does
        // not depend on the layout's column spacing.
        for (QString line : QString::fromUtf8(text.readAllStandardOutput()).split('\n')) {
            line = line.simplified()
                       .replace(QStringLiteral(" %"), QStringLiteral("%"))
                       .replace(QStringLiteral("ﬁ"), QStringLiteral("fi"));
            if (!line.isEmpty())
                lines << line;
        }
        const QString a = batch.a.path, b = batch.b.path, c = batch.c.path;
        // The as-left rows are all "—" because only as-found points were recorded. TT-2 shows "—"
        // at 50 % because it was killed there, and in Resultado it appears as dropped with no
        // certificate.
        QCOMPARE(lines, Decimal(QStringList{
                            "Resumo da calibração em lote",
                            "Início: 05/03/2024 14:25:01",
                            "Técnico: Ana",
                            "Referência: " + batch.reference.path,
                            "Sonda de referência: SR-1",
                            "Multímetro: —",
                            "Temperatura ambiente: —",
                            "Tolerâncias: entrada ± 0.25% da faixa; saída ± 0.25% da saída",
                            "Unidades: 3",
                            "Como encontrado",
                            "Tag Porta 0% 50%",
                            "TT-1 " + a + " Aprovado Aprovado",
                            "TT-2 " + b + " Aprovado —",
                            "TT-3 " + c + " Reprovado Reprovado",
                            "Como deixado",
                            "Tag Porta 0% 50%",
                            "TT-1 " + a + " — —",
                            "TT-2 " + b + " — —",
                            "TT-3 " + c + " — —",
                            "Resultado",
                            "Tag Série Faixa Resultado Observação Certificado",
                            "TT-1 S-1 0 a 400 °C Aprovado — Nº 1",
                            "TT-2 S-2 0 a 400 °C Retirada do lote — —",
                            "TT-3 S-3 0 a 400 °C Reprovado — Nº 2",
                            "Resumo da calibração em lote — 05/03/2024 14:25 Página 1 de 1",
                        }));

        // On a full disk the summary is refused and the summary already there is kept whole.
        SmallDisk disk;
        // The rest of the test is skipped, not failed, when the small disk cannot be mounted.
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const QString kept = disk.FilePath(QStringLiteral("lote.pdf"));
        // The old summary's bytes are written before the disk is filled, so saving over them finds
        // no room.
        WriteFileBytes(kept, "resumo anterior");
        disk.Fill();
        batch.f.prompter.fileNames.push_back(kept);
        // Exactly one more message must come, and it must be the disk-space error naming the file.
        const qsizetype asked = batch.f.prompter.messages.size();
        w.BatchFormSummaryButton->click();
        QCOMPARE(batch.f.prompter.messages.size(), asked + 1);
        QCOMPARE(batch.f.prompter.messages.last().text,
                 QStringLiteral("Erro: Não foi possível gravar o arquivo %1: espaço em disco "
                                "insuficiente.")
                     .arg(kept));
        // The old file keeps its bytes, and the disk holds no other file, so the refused save
        // leaves no partial or extra file behind.
        QCOMPARE(FileBytes(kept), QByteArray("resumo anterior"));
        QCOMPARE(disk.Files(), QStringList{"lote.pdf"});
    }

    // A single unit with no reference port: nothing is recorded until a reference temperature is
    // typed by hand.
    void aTypedReferenceHoldsForThePointUntilAnotherIsTyped() {
        Simulator unit;
        QVERIFY(unit.Start(Unit()));
        MainFormFixture f;
        f.Create();
        TBatchSetupForm setup(*f.form, f.clock,
                              BatchSources(*f.settings, f.clock, {}, f.form->Session().Link()));
        QComboBox* box = setup.BatchSetupPortBox;
        box->setCurrentIndex(box->findText(TBatchSetupForm::TypedPathEntry()));
        f.prompter.texts.push_back(unit.path);
        setup.BatchSetupAddButton->click();
        setup.TagBox(0)->setEditText(QStringLiteral("TT-9"));
        setup.BatchSetupUnitTable->item(0, TBatchSetupForm::SerialColumn)
            ->setText(QStringLiteral("S-9"));
        setup.BatchSetupPointsEdit->setText(QStringLiteral("0"));
        setup.BatchSetupWindowEdit->setText(QStringLiteral("1"));
        setup.BatchSetupReadButton->click();
        QTRY_VERIFY(setup.BatchSetupUnitTable->item(0, 1)->text().endsWith(QStringLiteral(" °C")));
        setup.BatchSetupStartButton->click();
        std::optional<BatchSetup> accepted = setup.TakeSetup();
        QVERIFY(accepted);
        // No store callback is given, because this test never stores.
        TBatchForm w(std::move(*accepted), *f.form, f.clock, nullptr);
        w.show();
        // With no reference port, the typed-reference edit is shown, and Store starts disabled.
        QVERIFY(w.BatchFormReferenceEdit->isVisibleTo(&w));
        QVERIFY(!w.BatchFormStoreButton->isEnabled());

        QCOMPARE(unit.Command(QStringLiteral("temp 0")), QStringLiteral("ok"));
        w.BatchFormRecordButton->click();
        // Nothing is recorded without a reference, however steady the unit.
        QTest::qWait(2500);
        // After 2.5 s, more than twice the 1 s window, the unit still waits for stability because
        // no reference has been read.
        QCOMPARE(w.BatchFormUnitTable->item(0, w.StateColumn())->text(),
                 QStringLiteral("Aguardando estabilidade"));
        QCOMPARE(w.BatchFormReferenceLabel->text(), QStringLiteral("Referência: sem leitura"));
        // A non-numeric value is refused with a message that quotes it.
        w.BatchFormReferenceEdit->setText(QStringLiteral("zero"));
        w.BatchFormReferenceButton->click();
        QCOMPARE(f.prompter.messages.last().text,
                 QStringLiteral("Temperatura da referência inválida: 'zero'."));
        // Once 0.02 °C is typed, the unit can be judged stable against it, and the label reports
        // the typed value as a stable reading.
        w.BatchFormReferenceEdit->setText(Decimal(QStringLiteral("0.02")));
        w.BatchFormReferenceButton->click();
        // The typed value stands for the reference over the whole window.
        QTRY_COMPARE_WITH_TIMEOUT(w.BatchFormUnitTable->item(0, w.StateColumn())->text(),
                                  QStringLiteral("Aguardando a saída"), 5000);
        QCOMPARE(w.BatchFormReferenceLabel->text(),
                 Decimal(QStringLiteral("Referência: 0.02 °C, estável: sim")));
    }
};

QTEST_MAIN(BatchFormTest)
#include "BatchFormTest.moc"
