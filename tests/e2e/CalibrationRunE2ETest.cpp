#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "calibration/CalibrationRun.h"
#include "link/Protocol.h"
#include "link/QtSerialLink.h"
#include "link/TransmitterConfig.h"
#include "sim/Transmitter.h"
#include "support/Fakes.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

const QChar Comma = QLatin1Char(',');
using Run = CalibrationRun;

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

/// A calibration run with no window, over a session on kv480-sim on its pseudo-terminal; the
/// technician's calibrator and multimeter are the simulator's command channel.
struct Bench {
    explicit Bench(const QStringList& simArgs = {}) {
        record = dir.filePath(QStringLiteral("received.txt"));
        started = sim.Start(QStringList{QStringLiteral("--record"), record,
                                        QStringLiteral("--noise"), QStringLiteral("0"),
                                        QStringLiteral("--reply-delay"), QStringLiteral("5")} +
                            simArgs);
        link.SetPortName(sim.path);
        session = std::make_unique<TransmitterSession>(link, clock, 64, Comma);
        run = std::make_unique<CalibrationRun>(*session, Comma, 1500);
        QObject::connect(run.get(), &CalibrationRun::LogLine,
                         [this](const QString& text, TColor colour) {
                             (colour == clRed ? red : lines) << text;
                         });
    }

    /// What the transmitter received so far, as "FA F1 ...".
    QString Wire() const { return RecordedBytes(record).join(QLatin1Char(' ')); }

    /// The multimeter's reading as the technician types it: "4,0310".
    QString Meter() {
        const QString answer = sim.Command(QStringLiteral("meter?"));
        return answer.chopped(3).replace(QLatin1Char('.'), Comma);
    }

    /// Sets the calibrator to `celsius` and waits until the run has a steady reading of it.
    bool Settle(int celsius) {
        if (sim.Command(QStringLiteral("temp %1").arg(celsius)) != QStringLiteral("ok"))
            return false;
        return QTest::qWaitFor(
            [&] { return run->FreshReading() == double(celsius) && run->Stability().stable; },
            10000);
    }

    /// Records the current point of `stage` at `celsius` once it is steady.
    Run::Outcome::Kind Record(int stage, int celsius) {
        if (!Settle(celsius))
            return Run::Outcome::Ignored;
        return run->RecordPoint(stage, QString::number(celsius) + QStringLiteral(",00"), Meter())
            .kind;
    }

    /// Waits until the transmitter has received `frame`, then records the multimeter's
    /// reading of it; the text the trim said.
    QString TrimStep(const QByteArray& frame) {
        if (!QTest::qWaitFor([&] { return Wire().contains(Hex(frame)); }, 5000))
            return QStringLiteral("<frame not sent: %1>").arg(Hex(frame));
        const Run::Outcome o = run->RecordTrimReading(Meter());
        return o.kind == Run::Outcome::Done ? o.text : QStringLiteral("<refused: %1>").arg(o.text);
    }

    QTemporaryDir dir;
    QString record;
    Simulator sim;
    bool started = false;
    FixedClock clock;
    QtSerialLink link;
    std::unique_ptr<TransmitterSession> session;
    std::unique_ptr<CalibrationRun> run;
    QStringList lines;
    QStringList red;
};

SetupEntry Entry(const QString& testPoints = QStringLiteral("0; 50; 100")) {
    SetupEntry e;
    e.tag = QStringLiteral(" TT-101 ");
    e.serialNumber = QStringLiteral("KV-0042");
    e.technician = QStringLiteral("Ana Lúcia");
    e.ambientTemperature = QStringLiteral("23,5");
    e.inputTolerance = QStringLiteral("0,25");
    e.outputTolerance = QStringLiteral("0,25");
    e.testPoints = testPoints;
    return e;
}

/// The run opened on the bench with its configuration read, started on `entry`.
bool Started(Bench& b, const SetupEntry& entry = Entry()) {
    if (!b.started)
        return false;
    b.session->Open();
    b.run->Resume();
    if (!QTest::qWaitFor([&] { return b.run->ConfigurationSeen(); }, 3000))
        return false;
    return b.run->Start(entry).kind == Run::Outcome::Done;
}

}  // namespace

class CalibrationRunE2ETest : public QObject {
    Q_OBJECT
private slots:
    // As found with an unsteady point and a replaced one, the trim of both ends with an
    // apply that goes unanswered and one that is confirmed, as left, all without a window:
    // the questions, the values, the console lines and the bytes on the wire.
    void aWholeRunWithoutAWindow() {
        Bench b;
        QVERIFY(Started(b));
        const CalibrationSession& r = b.run->Results();
        QCOMPARE(r.setup.tag, QStringLiteral("TT-101"));
        QCOMPARE(r.setup.ambientTemperature, std::optional<double>(23.5));
        QCOMPARE(r.setup.testPoints, (QList<double>{0.0, 50.0, 100.0}));
        QCOMPARE(r.snapshot.outputMinCount, 819u);
        QCOMPARE(r.snapshot.outputMaxCount, 4095u);
        QCOMPARE(r.started, b.clock.Now());
        QCOMPARE(b.lines, QStringList{QStringLiteral(
                              "Assistente de calibração: calibração iniciada (Termopar K, 4-20 "
                              "mA, 0 a 400 °C).")});
        // A set-up cannot start twice.
        QCOMPARE(b.run->Start(Entry()).kind, Run::Outcome::Ignored);

        QCOMPARE(b.run->Advance().kind, Run::Outcome::Done);
        QCOMPARE(b.run->CurrentStage(), Run::AsFoundStage);
        QVERIFY(b.run->ReadTimer().isActive());

        // As found, 0 %: a steady reading, recorded at once.
        QCOMPARE(b.Record(Run::AsFoundStage, 0), Run::Outcome::Done);
        const CheckPoint& zero = *r.asFound.points[0];
        QCOMPARE(zero.reading, 0.0);
        QCOMPARE(zero.measured, 4.031);
        QCOMPARE(zero.outputErrorPercent, 0.194);
        QVERIFY(zero.Pass());
        QCOMPARE(b.lines.last(),
                 QStringLiteral("Assistente de calibração: como encontrado, ponto de 0 %: "
                                "Aprovado (erro de entrada 0,000 %, erro de saída 0,194 % do "
                                "span)."));
        QCOMPARE(b.run->CurrentPoint(Run::AsFoundStage), 1);

        // 50 %: the first reading of 200 °C is not steady yet; the run asks, and "Não" keeps
        // the point open.
        QCOMPARE(b.sim.Command(QStringLiteral("temp 200")), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(b.run->FreshReading(), std::optional<double>(200.0), 3000);
        b.run->SelectPoint(Run::AsFoundStage, 1);
        QTRY_COMPARE_WITH_TIMEOUT(b.run->FreshReading(), std::optional<double>(200.0), 3000);
        const QString meter = b.Meter();
        QCOMPARE(meter, QStringLiteral("12,0531"));
        Run::Outcome o = b.run->RecordPoint(Run::AsFoundStage, QStringLiteral("200,00"), meter);
        QCOMPARE(o.kind, Run::Outcome::Asking);
        QCOMPARE(o.question, Run::RecordUnstable);
        QCOMPARE(o.text, QStringLiteral("A leitura do transmissor ainda não está estável "
                                        "(variação de 0,00 °C). Registrar o ponto assim mesmo?"));
        QVERIFY(!r.asFound.points[1]);
        // "Sim": recorded, marked unsteady.
        o = b.run->RecordPoint(Run::AsFoundStage, QStringLiteral("200,00"), meter,
                               Run::RecordUnstable);
        QCOMPARE(o.kind, Run::Outcome::Done);
        QVERIFY(!r.asFound.points[1]->readings.stable);
        QCOMPARE(b.lines.last(),
                 QStringLiteral("Assistente de calibração: como encontrado, ponto de 50 %: "
                                "Reprovado (erro de entrada 0,000 %, erro de saída 0,332 % do "
                                "span). Registrado sem estabilidade: variação de 0,00 °C em %1 "
                                "leituras.")
                     .arg(r.asFound.points[1]->readings.count));
        // Recorded again once steady: replacing is asked first.
        b.run->SelectPoint(Run::AsFoundStage, 1);
        QVERIFY(b.Settle(200));
        o = b.run->RecordPoint(Run::AsFoundStage, QStringLiteral("200,00"), meter);
        QCOMPARE(o.kind, Run::Outcome::Asking);
        QCOMPARE(o.question, Run::ReplacePoint);
        QCOMPARE(o.text, QStringLiteral("O ponto de 50 % já foi registrado. Substituir?"));
        o = b.run->RecordPoint(Run::AsFoundStage, QStringLiteral("200,00"), meter,
                               Run::ReplacePoint);
        QCOMPARE(o.kind, Run::Outcome::Done);
        QVERIFY(r.asFound.points[1]->readings.stable);
        QCOMPARE(r.asFound.points[1]->outputErrorPercent, 0.332);
        QCOMPARE(b.Record(Run::AsFoundStage, 400), Run::Outcome::Done);
        QVERIFY(r.asFound.Complete());
        QVERIFY(!r.asFound.Pass());
        QCOMPARE(b.run->CurrentPoint(Run::AsFoundStage), -1);

        // The trim drives the output only once the operator has said the loop may take it.
        const QString beforeTrim = b.Wire();
        o = b.run->Advance();
        QCOMPARE(o.kind, Run::Outcome::Asking);
        QCOMPARE(o.question, Run::ForceOutput);
        QCOMPARE(o.text, ForcedOutputQuestion());
        QCOMPARE(b.run->CurrentStage(), Run::AsFoundStage);
        QCOMPARE(b.run->Advance(Run::ForceOutput).kind, Run::Outcome::Done);
        QCOMPARE(b.run->CurrentStage(), Run::TrimStage);
        QVERIFY(!b.run->ReadTimer().isActive());
        QTRY_VERIFY(b.run->Driving());
        QVERIFY(b.Wire().startsWith(beforeTrim));
        QCOMPARE(b.TrimStep(BuildOutputAdjustFrame(0, 0, 819, 4095)), QString());
        QCOMPARE(b.run->TrimCounts()[0], 813);
        QCOMPARE(b.TrimStep(BuildOutputAdjustFrame(0, 0, 813, 4095)),
                 QStringLiteral("Ponto baixo concluído na contagem 813. Erro de 0,010 % do span, "
                                "dentro de um décimo da tolerância."));
        QCOMPARE(b.TrimStep(BuildOutputAdjustFrame(0, 1, 813, 4095)), QString());
        QCOMPARE(b.TrimStep(BuildOutputAdjustFrame(0, 1, 813, 4080)), QString());
        QVERIFY(b.run->TrimDone());
        QCOMPARE(r.trim.lowSteps.size(), 2);
        QCOMPARE(r.trim.highSteps.size(), 2);
        QCOMPARE(r.trim.highSteps[0].reading, 20.0751);
        QCOMPARE(r.trim.highSteps[1].count, 4080);

        // An apply the transmitter does not answer is said plainly and taken as not done.
        QSignalSpy unconfirmed(b.run.get(), &CalibrationRun::ApplyUnconfirmed);
        QSignalSpy confirmed(b.run.get(), &CalibrationRun::ApplyConfirmed);
        QVERIFY(b.sim.ToggleSilence());
        QCOMPARE(b.run->Apply().kind, Run::Outcome::Done);
        QVERIFY(b.run->AwaitingApply());
        const QString said = QStringLiteral(
            "O transmissor não confirmou o ajuste em 2 s: não se sabe se foi aplicado (uma "
            "confirmação que chegue depois ainda vale). Verifique a conexão e pressione "
            "\"Aplicar ajuste\" de novo.");
        QTRY_COMPARE_WITH_TIMEOUT(unconfirmed.size(), 1, 4000);
        QCOMPARE(unconfirmed[0][0].toString(), said);
        QCOMPARE(b.red, QStringList{QStringLiteral("Assistente de calibração: ") + said});
        QVERIFY(!r.trim.applied);
        // Answered: the counts sent last are the transmitter's.
        QVERIFY(b.sim.ToggleSilence());
        QCOMPARE(b.run->Apply().kind, Run::Outcome::Done);
        QTRY_COMPARE_WITH_TIMEOUT(confirmed.size(), 1, 3000);
        QCOMPARE(confirmed[0][0].toString(),
                 QStringLiteral("Ajuste aplicado pelo transmissor: contagens 813 e 4080."));
        QCOMPARE(b.lines.last(), QStringLiteral("Assistente de calibração: ajuste da saída "
                                                "aplicado (contagens 813 e 4080)."));
        QVERIFY(r.trim.applied);
        QCOMPARE(r.trim.sent, (QList<std::pair<int, int>>{{813, 4080}, {813, 4080}}));
        QCOMPARE(r.trim.lowAfter, 813);
        QCOMPARE(r.trim.highAfter, 4080);

        // As left, once the output follows the measurement again.
        QCOMPARE(b.run->Advance().kind, Run::Outcome::Done);
        QCOMPARE(b.run->CurrentStage(), Run::AsLeftStage);
        QTRY_COMPARE(b.session->State().OutputMaxCount, 4080u);
        QTest::qWait(sim::TrimHoldMs + 300);
        for (int celsius : {0, 200, 400})
            QCOMPARE(b.Record(Run::AsLeftStage, celsius), Run::Outcome::Done);
        QVERIFY(r.asLeft.Pass());
        QCOMPARE(r.asLeft.points[2]->measured, 20.0016);
        QCOMPARE(b.run->Advance().kind, Run::Outcome::Done);
        QCOMPARE(b.run->CurrentStage(), Run::ReportStage);
        QVERIFY(r.Pass());
        QCOMPARE(SessionResultText(r), QStringLiteral("Aprovado"));
        // The live readings were asked for without filling the session's store.
        QCOMPARE(b.session->State().SampleCount, 0u);

        // On the wire: the configuration, read again at every step, readings, the two points
        // on entering the trim, the stream with the counts as they moved, "Aplicar" twice
        // (once unanswered), readings again.
        b.run->Pause(false);
        QTest::qWait(300);
        const QRegularExpression expected(
            QStringLiteral("^FA FA FA (F1 )+FA ") + Hex(OutputPointFrames(0, 819, 4095)) +
            QStringLiteral(" (") + Hex(BuildOutputAdjustFrame(0, 0, 819, 4095)) +
            QStringLiteral(" )+(") + Hex(BuildOutputAdjustFrame(0, 0, 813, 4095)) +
            QStringLiteral(" )+(") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4095)) +
            QStringLiteral(" )+(") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4080)) +
            QStringLiteral(" )+F9 (") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4080)) +
            QStringLiteral(" )*F9 (") + Hex(BuildOutputAdjustFrame(0, 1, 813, 4080)) +
            QStringLiteral(" )*FA (F1 )+FA$"));
        const QString wire = b.Wire();
        QVERIFY2(expected.match(wire).hasMatch(), qPrintable(wire));
    }

    // Another transmitter answering on the run's port stops the run before its reading
    // counts, says why, and drives nothing more.
    void anotherTransmitterStopsTheRun() {
        Bench b;
        Simulator other;
        QVERIFY(other.Start({QStringLiteral("--span"), QStringLiteral("200")}));
        QVERIFY(Started(b));
        QCOMPARE(b.run->Advance().kind, Run::Outcome::Done);
        QSignalSpy stopped(b.run.get(), &CalibrationRun::Stopped);
        b.session->Close();
        b.link.SetPortName(other.path);
        b.session->Open();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 3000);
        const QString reason = stopped[0][0].toString();
        QCOMPARE(reason,
                 QStringLiteral("O transmissor na linha não é o da calibração, ou a configuração "
                                "dele mudou (Span 400 °C, agora 200 °C). A calibração foi "
                                "interrompida e nada mais será enviado ao transmissor; os pontos "
                                "registrados até aqui ficam no relatório."));
        QCOMPARE(b.run->Results().stopReason, reason);
        QCOMPARE(b.red, QStringList{QStringLiteral("Assistente de calibração: ") + reason});
        QVERIFY(!b.run->Running());
        QVERIFY(!b.run->ReadTimer().isActive());
        QVERIFY(!b.run->Results().asFound.Started());
        QCOMPARE(
            b.run->RecordPoint(Run::AsFoundStage, QStringLiteral("0,00"), QStringLiteral("4,0310"))
                .kind,
            Run::Outcome::Ignored);
        QCOMPARE(b.run->GoTo(Run::TrimStage).kind, Run::Outcome::Done);
        QVERIFY(!b.run->Driving());
        QVERIFY(!b.run->AdjustTimer().isActive());
    }
};

QTEST_MAIN(CalibrationRunE2ETest)
#include "CalibrationRunE2ETest.moc"
