// The calibration assistant on the calibration records: a real kv480-sim on a
// pseudo-terminal, the records in a real SQLite file. The instrument is picked by its tag and
// its procedure fills the points, the run begins in the records, "Emitir certificado"
// completes it with certificate number 1 and its PDF; an expired standard and a second
// calibration in progress are refused.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "records/KeptCalibration.h"
#include "records/RecordsStore.h"
#include "recordsui/RecordsAssistant.h"
#include "recordsui/RecordsSetupPanel.h"
#include "support/BenchTechnician.h"
#include "support/FaultFiles.h"
#include "support/PortTerminal.h"
#include "support/PostgresCluster.h"

using namespace kv480;
using namespace kv480::records;
using namespace kv480::test;

namespace {

// The records' key for the one instrument: the panel picks it by this text, and the refusal
// message, the console rows and the history are all checked against it.
const QString Tag = QStringLiteral("TT-101");
const QString Technician1 = QStringLiteral("Ana Lúcia");

/// A small lab's records: two users, TT-101 with a three-point procedure, a calibrator and a
/// multimeter valid on the fixture's day (05/03/2024) and a probe whose certificate ran out.
void Seed(RecordsStore& store) {
    // Every call in Seed passes Technician1 as its last argument, including the call that adds
    // that same user.
    store.AddUser(Technician1, false, Technician1);
    store.AddUser(QStringLiteral("Bruno"), true, Technician1);
    store.SetLab({QStringLiteral("Laboratório Norte"), QStringLiteral("Rua A, 1"), QString()},
                 Technician1);
    Instrument i;
    i.tag = Tag;
    i.serial = QStringLiteral("KV-0042");
    i.description = QStringLiteral("Transmissor do forno 1");
    i.location = QStringLiteral("Forno 1");
    i.owner = QStringLiteral("Metalúrgica Sul");
    i.procedure.name = QStringLiteral("PC-07");
    i.procedure.rangeLow = 0;
    i.procedure.rangeHigh = 400;
    // The points are percentages of the 0 to 400 range, so 50 % is a reference of 200, as checked
    // after the first run.
    i.procedure.testPoints = {0.0, 50.0, 100.0};
    i.procedure.inputTolerance = 0.5;
    i.procedure.outputTolerance = 0.5;
    i.procedure.stabilitySeconds = 2;
    store.SaveInstrument(i, Technician1);
    // Each row gives serial, kind, certificate number and last valid day; only the probe's
    // validity ends before the fixed clock's day, which is what the second test needs.
    const std::tuple<const char*, StandardKind, const char*, QDate> standards[] = {
        {"CAL-01", StandardKind::Calibrator, "RBC 1234/23", QDate(2024, 12, 31)},
        {"MM-07", StandardKind::Multimeter, "RBC 5678/23", QDate(2024, 6, 30)},
        {"SP-3", StandardKind::Probe, "RBC 9/22", QDate(2023, 12, 31)},
    };
    for (const auto& [serial, kind, number, until] : standards) {
        Standard s;
        s.serial = QLatin1String(serial);
        s.kind = kind;
        s.description = StandardKindText(kind) + QStringLiteral(" do laboratório");
        store.SaveStandard(s, Technician1);
        // The certificate's calibration day is taken as one year before its last valid day.
        store.AddStandardCertificate(s.serial,
                                     {0, QLatin1String(number), QStringLiteral("Lab Cal"),
                                      until.addYears(-1), until, 0.02, 2.0},
                                     Technician1);
    }
}

/// The records at `address` seeded, TT-101 measured at `points`.
void SeedAt(const QString& address, const QList<double>& points = {0.0, 50.0, 100.0}) {
    // Seeds a fresh store, then overwrites only the instrument's point list, so a caller can ask
    // for a single point such as {50.0} and keep everything else Seed wrote.
    FixedClock clock;
    RecordsStore store(ParseStoreAddress(address), clock);
    Seed(store);
    Instrument i = store.FindInstrument(Tag);
    i.procedure.testPoints = points;
    store.SaveInstrument(i, Technician1);
}

// Selects by item data, not by shown text; a key that is not in the combo fails the test with the
// key as its message.
void Choose(QComboBox* combo, const QString& key) {
    const int at = combo->findData(key);
    QVERIFY2(at >= 0, qPrintable(key));
    combo->setCurrentIndex(at);
}

/// The assistant opened from the terminal's menu on the simulator, with the records.
struct Bench {
    /// `answers`: to the questions the assistant asks as it opens.
    Bench(const QString& records, const QString& kept, std::deque<int> answers = {}) {
        // No noise and a fixed reply delay keep the simulator's readings steady, so recorded
        // points repeat from run to run.
        QVERIFY(sim.Start({QStringLiteral("--noise"), QStringLiteral("0"),
                           QStringLiteral("--reply-delay"), QStringLiteral("5")}));
        // OpenAssistant is what sets w; the check after it stops the constructor before w is
        // dereferenced.
        OpenAssistant(t, sim.path, w);
        QVERIFY(w);
        // The answers are queued before the assistant is built because it asks its questions while
        // it opens, as in the records-come-back case at the end.
        t.f.prompter.answers = std::move(answers);
        // Comma makes the panel show decimals with a comma, which is why the tolerance reads "0,5"
        // and the ambient is typed as "23,5".
        auto assistant = std::make_unique<RecordsAssistant>(ParseStoreAddress(records), t.f.clock,
                                                            t.f.prompter, Comma, kept);
        assistant_ = assistant.get();
        // The form takes ownership of the assistant; assistant_ stays as a raw pointer for the
        // checks, valid while the form lives.
        w->SetRecords(std::move(assistant));
        panel = assistant_->Panel();
        QVERIFY(panel);
        // Waits up to 3 s for the form to read the simulator's configuration, since the tests
        // below assume it has been seen.
        QTRY_VERIFY_WITH_TIMEOUT(w->Run().ConfigurationSeen(), 3000);
    }

    /// TT-101 with Ana Lúcia, the calibrator and the multimeter.
    void Pick() {
        // The tag combo is set by its text, while the other three are chosen by their item data
        // through Choose.
        panel->RecordsSetupPanelTagCombo->setCurrentText(Tag);
        Choose(panel->RecordsSetupPanelTechnicianCombo, Technician1);
        Choose(panel->RecordsSetupPanelCalibratorCombo, QStringLiteral("CAL-01"));
        Choose(panel->RecordsSetupPanelMultimeterCombo, QStringLiteral("MM-07"));
    }

    QString LastMessage() const {
        // An empty string when the prompter has shown no message yet, so callers may compare
        // without checking first.
        return t.f.prompter.messages.isEmpty() ? QString() : t.f.prompter.messages.last().text;
    }

    Simulator sim;
    Terminal t;
    // Filled in by OpenAssistant in the constructor.
    TCalibrationForm* w = nullptr;
    RecordsAssistant* assistant_ = nullptr;
    RecordsSetupPanel* panel = nullptr;
};

/// Records every point of a check page.
void RecordAll(Simulator& sim, TCalibrationForm& w, TCalibrationForm::CheckControls& c,
               int points) {
    // One RecordPoint per point; points must equal the page's row count, as in the calls with 3
    // and 1.
    Technician tech{sim, w};
    for (int i = 0; i < points; ++i)
        tech.RecordPoint(c);
}

/// From the check as found, through the trim without applying it, to the report.
void ToReport(Bench& b, int points) {
    // Walks the form as found, trim, as left, report, checking the page after each Next so a stuck
    // step fails where it happens.
    TCalibrationForm& w = *b.w;
    RecordAll(b.sim, w, w.AsFound, points);
    // Two Yes answers are queued for the questions the form asks between the as-found page and the
    // report.
    b.t.f.prompter.answers = {Prompter::YesPressed, Prompter::YesPressed};
    w.CalibrationFormNextButton->click();
    QCOMPARE(w.CurrentPage(), int(TCalibrationForm::TrimPage));
    w.CalibrationFormNextButton->click();
    QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsLeftPage));
    RecordAll(b.sim, w, w.AsLeft, points);
    w.CalibrationFormNextButton->click();
    QCOMPARE(w.CurrentPage(), int(TCalibrationForm::ReportPage));
}

/// The points the records hold are the ones the assistant measured.
void SamePoints(const QList<StoredPoint>& stored, const CalibrationCheck& check) {
    // Sizes are compared first so the loop's indexing into check.points stays in range.
    QCOMPARE(stored.size(), check.points.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const CheckPoint& s = stored[i].recorded.point;
        // The session holds its points by pointer, while the records hand back values.
        const CheckPoint& r = *check.points[i];
        QCOMPARE(s.percent, r.percent);
        QCOMPARE(s.reference, r.reference);
        QCOMPARE(s.reading, r.reading);
        QCOMPARE(s.measured, r.measured);
        // The stored spread is compared with the spread of the point's readings.
        QCOMPARE(stored[i].recorded.spread, r.readings.spread);
    }
}

}  // namespace

// Each slot works in dir_, which all slots share, under its own file and folder names, so one
// test's records and kept files never reach another test.
class RecordsAssistantE2ETest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void pickedInstrumentIsCalibratedAndCertifiedOnce() {
        const QString file = dir_.filePath(QStringLiteral("certified.sqlite"));
        SeedAt(file);
        Bench b(file, dir_.filePath(QStringLiteral("pendentes-1")));
        TCalibrationForm& w = *b.w;
        // The form's records label names the file the assistant was given.
        QCOMPARE(w.CalibrationFormRecordsLabel->text(),
                 QStringLiteral("Registros: o arquivo de registros %1.").arg(file));
        // The typed instrument and criteria give way to the records.
        QVERIFY(!w.CalibrationFormTagEdit->isVisibleTo(&w));
        // Only the tag field is hidden: the ambient is still typed in the form.
        QVERIFY(w.CalibrationFormAmbientEdit->isVisibleTo(&w));

        b.Pick();
        // The procedure fills the fields: nothing is retyped.
        QCOMPARE(b.panel->RecordsSetupPanelSerialEdit->text(), QStringLiteral("KV-0042"));
        QCOMPARE(b.panel->RecordsSetupPanelCustomerEdit->text(), QStringLiteral("Metalúrgica Sul"));
        // The procedure's points are joined with "; " and whole numbers show no decimals.
        QCOMPARE(b.panel->RecordsSetupPanelTestPointsEdit->text(), QStringLiteral("0; 50; 100"));
        QCOMPARE(b.panel->RecordsSetupPanelInputToleranceEdit->text(), QStringLiteral("0,5"));
        QCOMPARE(b.panel->RecordsSetupPanelStabilityEdit->text(), QStringLiteral("2"));
        QCOMPARE(b.panel->RecordsSetupPanelProcedureLabel->text(),
                 QStringLiteral("PC-07, versão 1"));
        // Typed with the comma decimal; it comes back from the records as 23.5.
        w.CalibrationFormAmbientEdit->setText(QStringLiteral("23,5"));

        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        // One row for each of the procedure's three points.
        QCOMPARE(w.AsFound.table->rowCount(), 3);
        QCOMPARE(w.Session().setup.inputTolerance, 0.5);
        QCOMPARE(w.Session().setup.technician, Technician1);
        // The calibrator's certificate number is taken from the records, not typed.
        QCOMPARE(w.Session().setup.calibratorCertificate, QStringLiteral("RBC 1234/23"));

        // Another client cannot start TT-101 while it is in calibration here.
        {
            FixedClock clock;
            RecordsStore other(ParseStoreAddress(file), clock);
            // A second store on the same file already sees the run begun by Next; TT-101 is the
            // only instrument, so it is the first entry due.
            QVERIFY(other.Due(clock.Now().date()).first().inProgress);
            // BeginCalibration must throw RecordsError; the message names who began the run and
            // when, with the time coming from FixedClock.
            try {
                other.BeginCalibration(Tag, QStringLiteral("Bruno"), {QStringLiteral("CAL-01")},
                                       clock.Now());
                QFAIL("a second calibration of TT-101 began");
            } catch (const RecordsError& e) {
                QCOMPARE(e.Message(),
                         QStringLiteral("O instrumento TT-101 já tem uma calibração em andamento, "
                                        "começada por Ana Lúcia em 05/03/2024 às 14:25:01. "
                                        "Termine ou abandone essa calibração antes de começar "
                                        "outra."));
            }
        }

        // Three points, matching the three rows checked above.
        ToReport(b, 3);
        QVERIFY(w.CalibrationFormIssueButton->isVisibleTo(&w));
        QVERIFY(w.CalibrationFormIssueButton->isEnabled());

        const QString pdf = dir_.filePath(QStringLiteral("certificado.pdf"));
        // The prompter's queued name answers the save dialog that issuing opens.
        b.t.f.prompter.fileNames = {pdf};
        w.CalibrationFormIssueButton->click();
        // The suggested file name is built from the certificate number and the tag.
        QCOMPARE(b.t.f.prompter.fileDialogs.last().initialName,
                 QStringLiteral("Certificado 1 TT-101.pdf"));
        // Every console row carries the fixed clock's time, so the rows can be matched exactly.
        const QStringList console = ConsoleRows(b.t.form);
        QVERIFY2(console.contains(QStringLiteral(
                     "05/03/2024 - 14:25:01: Certificado nº 1 emitido para TT-101.")),
                 qPrintable(console.join('\n')));
        QVERIFY(console.contains(QStringLiteral("05/03/2024 - 14:25:01: Arquivo %1 salvo com "
                                                "sucesso.")
                                     .arg(pdf)));

        // Twice: the same certificate, no second number.
        const QString again = dir_.filePath(QStringLiteral("de novo.pdf"));
        // Issuing again writes a second file with the same bytes, which shows no new certificate
        // was made.
        b.t.f.prompter.fileNames = {again};
        w.CalibrationFormIssueButton->click();
        QCOMPARE(FileBytes(again), FileBytes(pdf));

        FixedClock clock;
        RecordsStore store(ParseStoreAddress(file), clock);
        const CertificateRecord c = store.Certificate(1);
        // Asking for certificate 2 throws, so only one number was used.
        QVERIFY_THROWS_EXCEPTION(RecordsError, store.Certificate(2));
        const CalibrationEvent e = store.Event(c.eventId);
        QCOMPARE(e.tag, Tag);
        QCOMPARE(e.technician, Technician1);
        QCOMPARE(e.status, EventStatus::Done);
        QCOMPARE(e.certificates, QList<qint64>{1});
        // The ambient typed as "23,5" is stored as 23.5.
        QCOMPARE(e.ambientC, std::optional<double>(23.5));
        SamePoints(e.asFound, w.Session().asFound);
        SamePoints(e.asLeft, w.Session().asLeft);
        // The second point is 50 % of 0 to 400, a reference of 200.
        QCOMPARE(e.asFound[1].recorded.point.reference, 200.0);
        // What the certificate says, read back by another program.
        QProcess text;
        // -layout keeps the page's layout and "-" sends the text to standard output.
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // Waits at most 30 s for the converter to finish.
        QVERIFY(text.waitForFinished(30000));
        const QString shown = QString::fromUtf8(text.readAllStandardOutput());
        // The page counter proves a page footer was printed.
        QVERIFY2(shown.contains(QStringLiteral("Página 1 de")), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("Metalúrgica Sul")));
        QVERIFY(shown.contains(QStringLiteral("RBC 1234/23")));
        QVERIFY(shown.contains(QStringLiteral("PC-07")));
    }

    void expiredStandardAndDiscardedRunLeaveTheInstrumentFree() {
        const QString file = dir_.filePath(QStringLiteral("refused.sqlite"));
        SeedAt(file);
        Bench b(file, dir_.filePath(QStringLiteral("pendentes-2")));
        TCalibrationForm& w = *b.w;
        b.Pick();
        // The probe whose certificate has run out stays selectable; the combo's text marks it.
        Choose(b.panel->RecordsSetupPanelProbeCombo, QStringLiteral("SP-3"));
        QCOMPARE(b.panel->RecordsSetupPanelProbeCombo->currentText(),
                 QStringLiteral("SP-3 — Sonda de referência do laboratório (sem certificado "
                                "válido em 05/03/2024)"));
        // Next is refused: the message names the standard and its last certificate, the form stays
        // on setup and nothing is begun in the records.
        w.CalibrationFormNextButton->click();
        QCOMPARE(b.LastMessage(),
                 QStringLiteral("O padrão SP-3 (Sonda de referência) não tem certificado válido "
                                "em 05/03/2024 (o último, RBC 9/22, vale até 31/12/2023). "
                                "Registre o certificado novo do padrão ou escolha outro."));
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::SetupPage));
        QVERIFY(!w.Started());
        QVERIFY(!b.assistant_->Begun());

        // Without the probe it starts; "Nova calibração" gives it up in the records.
        Choose(b.panel->RecordsSetupPanelProbeCombo, QString());
        w.CalibrationFormNextButton->click();
        QCOMPARE(w.CurrentPage(), int(TCalibrationForm::AsFoundPage));
        QVERIFY(b.assistant_->Begun());
        // The event id is read before the restart, so the store can be checked afterwards.
        const qint64 id = b.assistant_->EventId();
        // Two Yes answers confirm going back and starting a new calibration.
        b.t.f.prompter.answers = {Prompter::YesPressed, Prompter::YesPressed};
        w.CalibrationFormBackButton->click();
        w.CalibrationFormRestartButton->click();
        QVERIFY(!w.Started());
        FixedClock clock;
        RecordsStore store(ParseStoreAddress(file), clock);
        // The restart marks the event abandoned, and the instrument is no longer shown as in
        // progress.
        QCOMPARE(store.Event(id).status, EventStatus::Abandoned);
        QVERIFY(!store.Due(clock.Now().date()).first().inProgress);
    }

    // The records fail: the disk is full at "Emitir certificado", the file system is read-only
    // from the start (the calibration goes on when the technician says so), the server stops
    // before "Emitir certificado". The operator is told the records' message and where the
    // calibration was kept; the file holds the points as measured, and once the records work
    // again they get that very calibration with certificate number 1.
    void calibrationIsKeptWhenTheRecordsFail_data() {
        // Each row names the fault: full disk, read-only file system or stopped server.
        QTest::addColumn<QString>("fault");
        QTest::newRow("disco cheio") << "cheio";
        QTest::newRow("somente leitura") << "leitura";
        QTest::newRow("servidor parado") << "servidor";
    }
    void calibrationIsKeptWhenTheRecordsFail() {
        QFETCH(QString, fault);
        // Only one of these is built in each row: the disk for the two file faults, the cluster
        // for the server fault.
        std::optional<SmallDisk> disk;
        std::optional<PostgresCluster> cluster;
        QString address;
        if (fault == QLatin1String("servidor")) {
            cluster.emplace();
            // A server that does not run is skipped if PostgreSQL is not installed, and fails the
            // test otherwise.
            if (!cluster->Running()) {
                if (!cluster->Installed())
                    QSKIP(cluster->Why());
                QFAIL(cluster->Why());
            }
            address = cluster->NewDatabase();
        } else {
            // Each file fault gets its own small disk under dir_, with the records file on it.
            disk.emplace(dir_.filePath(QStringLiteral("disco-") + fault), 2048);
            if (!disk->Mounted())
                QSKIP(disk->Why());
            address = disk->FilePath(QStringLiteral("registros.sqlite"));
        }
        // A single point at 50 %, which is why ToReport is given 1 and the kept file is checked at
        // index 0.
        SeedAt(address, {50.0});
        const QString keptFolder = dir_.filePath(QStringLiteral("pendentes-") + fault);
        // The disk is made read-only only after SeedAt has written the records.
        if (fault == QLatin1String("leitura"))
            QVERIFY(disk->MakeReadOnly());
        CalibrationSession measured;
        QString kept;
        {
            Bench b(address, keptFolder);
            b.Pick();
            // One Yes answers the read-only question checked just below, so the calibration goes
            // on.
            b.t.f.prompter.answers = {Prompter::YesPressed};
            b.w->CalibrationFormNextButton->click();
            if (fault == QLatin1String("leitura")) {
                QCOMPARE(b.LastMessage(),
                         QStringLiteral("O arquivo de registros %1 está somente leitura: os "
                                        "registros podem ser consultados, mas nada pode ser "
                                        "gravado.\n\nCalibrar mesmo assim? A calibração fica "
                                        "guardada em arquivo e vai para os registros quando eles "
                                        "voltarem a funcionar.")
                             .arg(address));
            }
            QCOMPARE(b.w->CurrentPage(), int(TCalibrationForm::AsFoundPage));
            ToReport(b, 1);
            // The session is copied before the fault, to compare with what the records hold at the
            // end.
            measured = b.w->Session();
            // The disk fills or the server stops after the measurements and before issuing, so
            // only the issue's write fails; the read-only fault has been in place since the start.
            if (fault == QLatin1String("cheio"))
                disk->Fill();
            else if (cluster)
                cluster->Stop();
            b.w->CalibrationFormIssueButton->click();
            // Exactly one kept file; if not, the last message explains why.
            const QStringList files = KeptFiles(keptFolder);
            QVERIFY2(files.size() == 1, qPrintable(b.LastMessage()));
            kept = files.first();
            const QString where =
                QStringLiteral(
                    "\n\nA calibração foi guardada no arquivo %1 e será registrada "
                    "quando os registros voltarem a funcionar: pressione \"Emitir "
                    "certificado\" de novo ou abra o assistente mais tarde.")
                    .arg(kept);
            if (fault == QLatin1String("cheio")) {
                QCOMPARE(b.LastMessage(),
                         QStringLiteral("Erro: Não há espaço para gravar o arquivo de registros "
                                        "%1: o disco está cheio. Nada foi gravado; libere espaço "
                                        "e tente de novo.")
                                 .arg(address) +
                             where);
            } else if (fault == QLatin1String("leitura")) {
                QCOMPARE(b.LastMessage(),
                         QStringLiteral("Erro: O arquivo de registros %1 está somente leitura: "
                                        "os registros podem ser consultados, mas nada pode ser "
                                        "gravado.")
                                 .arg(address) +
                             where);
            } else {
                // The rest is the client library's own words.
                QVERIFY2(
                    b.LastMessage().startsWith(
                        QStringLiteral("Erro: Não foi possível acessar o servidor de registros "
                                       "127.0.0.1:%1 (banco ")
                            .arg(cluster->Port())),
                    qPrintable(b.LastMessage()));
                QVERIFY(b.LastMessage().endsWith(where));
            }
            // No save dialog opened, so no PDF is written while the records fail.
            QVERIFY(b.t.f.prompter.fileDialogs.isEmpty());
            // The file holds the calibration as measured.
            const KeptCalibration k = KeptCalibration::FromJson(FileBytes(kept), kept);
            QCOMPARE(k.tag, Tag);
            QCOMPARE(k.technician, Technician1);
            // Begun in the records, unless they could not be written at the start.
            QCOMPARE(k.eventId, b.assistant_->EventId());
            QCOMPARE(k.eventId == 0, fault == QLatin1String("leitura"));
            QCOMPARE(k.data.asFound.size(), 1);
            QCOMPARE(k.data.asFound[0].point.measured, measured.asFound.points[0]->measured);
            QCOMPARE(k.data.asLeft[0].point.reading, measured.asLeft.points[0]->reading);

            // With the disk full, recovery happens in the same session: after Empty, issuing again
            // registers the kept calibration and deletes its file.
            if (fault == QLatin1String("cheio")) {
                // Room again: "Emitir certificado" once more stores it and the file goes.
                disk->Empty();
                // The save dialog gets no file name this time.
                b.t.f.prompter.fileNames = {std::nullopt};
                b.w->CalibrationFormIssueButton->click();
                QVERIFY(ConsoleRows(b.t.form).contains(QStringLiteral(
                    "05/03/2024 - 14:25:01: Certificado nº 1 emitido para TT-101.")));
                QVERIFY(!QFileInfo::exists(kept));
            }
            // The program ends with the records still out: nothing more is lost.
        }
        // The other faults recover only after the first form is gone: the records become writable
        // again and a new Bench opens on them.
        if (fault != QLatin1String("cheio")) {
            if (disk)
                QVERIFY(disk->MakeWritable());
            else
                QVERIFY2(cluster->Start(), cluster->Why());
            // The assistant opens on working records and offers what waits.
            Bench b(address, keptFolder, {Prompter::YesPressed});
            // The one queued Yes accepts the offer to register the kept calibration as the
            // assistant opens.
            QCOMPARE(b.t.f.prompter.messages.last().text,
                     QStringLiteral("Há 1 calibração guardada em arquivo enquanto os registros não "
                                    "respondiam. Registrá-la agora?"));
            QVERIFY(ConsoleRows(b.t.form).contains(
                QStringLiteral("05/03/2024 - 14:25:01: Calibração de TT-101 guardada em %1 "
                               "registrada: certificado nº 1 emitido.")
                    .arg(kept)));
            QVERIFY(!QFileInfo::exists(kept));
        }
        // Whichever way it came back, the records hold one completed event under certificate 1,
        // with the points as measured.
        FixedClock clock;
        RecordsStore store(ParseStoreAddress(address), clock);
        const CalibrationEvent e = store.Event(store.Certificate(1).eventId);
        QCOMPARE(e.status, EventStatus::Done);
        QVERIFY_THROWS_EXCEPTION(RecordsError, store.Certificate(2));
        SamePoints(e.asFound, measured.asFound);
        SamePoints(e.asLeft, measured.asLeft);
        // The calibration begun is the one completed: no second event for TT-101.
        QCOMPARE(store.History(Tag).size(), 1);
    }
};

// Builds a test program whose main runs every private slot of RecordsAssistantE2ETest.
QTEST_MAIN(RecordsAssistantE2ETest)
#include "RecordsAssistantE2ETest.moc"
