// A batch run over in-process simulated transmitters (the same model kv480-sim runs, each
// behind its own transmitter session): outputs typed for a unit, early or when asked for, as
// found then as left over the same point; a unit that falls silent marked, retried and
// dropped while what the others recorded stays; what the set-up refuses; a unit's trim held.

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "calibration/BatchRun.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"

using namespace kv480;

namespace {

class WallClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

/// A simulated unit at 100 °C, reading `offset` °C high, on its own session.
struct Unit {
    explicit Unit(double offset, qint16 span = 400) : link(Setup(offset, span)) {
        session = std::make_unique<TransmitterSession>(link, clock, 16, SystemDecimalSeparator());
    }
    static sim::TransmitterSetup Setup(double offset, qint16 span) {
        sim::TransmitterSetup s;
        s.noise = 0.0;
        s.replyDelayMs = 5;
        s.inputTemperature = 100.0;
        s.inputOffset = offset;
        s.rangeSpan = span;
        return s;
    }
    WallClock clock;
    sim::SimulatedLink link;
    std::unique_ptr<TransmitterSession> session;
};

/// Two or more units against a reference fed at 100 °C at every read.
struct Bench {
    explicit Bench(const QList<double>& offsets, qint16 secondSpan = 400) {
        QList<BatchUnit> list;
        for (int i = 0; i < offsets.size(); ++i) {
            units.push_back(std::make_unique<Unit>(offsets[i], i == 1 ? secondSpan : 400));
            list.append({units.back()->session.get(), QStringLiteral("sim%1").arg(i),
                         QStringLiteral("TT-%1").arg(i + 1), QString()});
        }
        BatchRules rules;
        rules.windowMs = 600;
        rules.settleLimitMs = 5'000;
        rules.silenceMs = 800;
        run = std::make_unique<BatchRun>(list, nullptr, rules, SystemDecimalSeparator());
        run->ReadTimer().setInterval(100);
        QObject::connect(&run->ReadTimer(), &QTimer::timeout,
                         [this] { run->FeedReference(100.0); });
        QObject::connect(run.get(), &BatchRun::LogLine,
                         [this](const QString& text, TColor) { lines << text; });
        for (auto& u : units)
            u->session->Open();
    }
    bool ConfigurationsSeen() {
        return QTest::qWaitFor([&] {
            for (int i = 0; i < run->Units(); ++i) {
                if (!run->ConfigurationSeen(i))
                    return false;
            }
            return true;
        });
    }
    BatchRun::Outcome Start() {
        SetupEntry entry;
        entry.technician = QStringLiteral("Ana");
        entry.inputTolerance = QStringLiteral("0,25");
        entry.outputTolerance = QStringLiteral("0,25");
        entry.testPoints = QStringLiteral("25");
        return run->Start(entry);
    }
    std::vector<std::unique_ptr<Unit>> units;
    std::unique_ptr<BatchRun> run;
    QStringList lines;
};

QString Num(double value, int decimals) {
    return ShortNumber(value, decimals, SystemDecimalSeparator());
}

}  // namespace

class BatchRunTest : public QObject {
    Q_OBJECT

private slots:
    // As found with outputs typed when asked for (a wrong one refused), then as left with one
    // typed before its input was recorded: each unit's own values and verdicts.
    void outputsAreTypedPerUnitAsFoundThenAsLeft() {
        Bench b({0.5, -0.5});
        QVERIFY(b.ConfigurationsSeen());
        QCOMPARE(b.Start().kind, BatchRun::Outcome::Done);
        QSignalSpy wanted(b.run.get(), &BatchRun::OutputWanted);
        QSignalSpy recorded(b.run.get(), &BatchRun::PointRecorded);
        QSignalSpy finished(b.run.get(), &BatchRun::PointFinished);
        QCOMPARE(b.run->StartPoint(CalibrationRun::AsFoundStage, 0).kind, BatchRun::Outcome::Done);
        QCOMPARE(b.run->StartPoint(CalibrationRun::AsFoundStage, 0).text,
                 QStringLiteral("Outro ponto do banho está sendo medido: conclua-o ou "
                                "abandone-o antes."));
        QVERIFY(QTest::qWaitFor([&] { return wanted.size() == 2; }, 5000));
        QVERIFY(b.run->AwaitingOutput(0));
        QCOMPARE(b.run->EnterOutput(0, QString()).text,
                 QStringLiteral("Digite a saída medida com o multímetro, em mA."));
        QCOMPARE(b.run->EnterOutput(0, QStringLiteral("8,0x")).text,
                 QStringLiteral("Saída medida inválida: '8,0x'."));
        QVERIFY(b.run->AwaitingOutput(0));
        QCOMPARE(recorded.size(), 0);
        QCOMPARE(b.run->EnterOutput(0, QStringLiteral("8,0")).kind, BatchRun::Outcome::Done);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(b.run->EnterOutput(1, QStringLiteral("8.08")).kind, BatchRun::Outcome::Done);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!b.run->PointActive());

        const CheckPoint& first = *b.run->Results(0).asFound.points[0];
        QCOMPARE(first.reading, 100.5);
        QCOMPARE(first.reference, 100.0);
        QCOMPARE(first.measured, 8.0);
        QCOMPARE(first.expected, 8.0);
        QVERIFY(first.Pass());
        const CheckPoint& second = *b.run->Results(1).asFound.points[0];
        QCOMPARE(second.reading, 99.5);
        QCOMPARE(second.outputErrorPercent, 0.5);
        QVERIFY(!second.Pass());
        QVERIFY2(b.lines.contains(QStringLiteral("TT-1: ponto de 25 % (como encontrado): Aprovado "
                                                 "(leitura %1 °C, referência 100 °C, saída 8 mA; "
                                                 "erro de entrada %2 %, erro de saída 0 % do "
                                                 "span).")
                                      .arg(Num(100.5, 2), Num(0.125, 3))),
                 qPrintable(b.lines.join(QLatin1Char('\n'))));
        QVERIFY(b.lines.contains(
            QStringLiteral("TT-2: ponto de 25 % (como encontrado): entrada registrada (%1 °C); "
                           "digite a saída medida, em mA.")
                .arg(Num(99.5, 2))));

        // As left: TT-2's output typed before its input is recorded is used when it is.
        QCOMPARE(b.run->StartPoint(CalibrationRun::AsLeftStage, 0).kind, BatchRun::Outcome::Done);
        QCOMPARE(b.run->EnterOutput(1, QStringLiteral("8,004")).kind, BatchRun::Outcome::Done);
        QVERIFY(QTest::qWaitFor([&] { return wanted.size() == 3; }, 5000));
        QCOMPARE(wanted.last().first().toInt(), 0);
        QCOMPARE(b.run->Results(1).asLeft.points[0]->measured, 8.004);
        QCOMPARE(b.run->EnterOutput(0, QStringLiteral("7,996")).kind, BatchRun::Outcome::Done);
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished.last(), (QList<QVariant>{int(CalibrationRun::AsLeftStage), 0}));
        QVERIFY(b.run->Results(0).Pass());
        QVERIFY(b.run->Results(1).Pass());
        // The as-found windows stay as they were; as left has its own.
        const BatchUnitRecord& found = *b.run->Windows(1, CalibrationRun::AsFoundStage)[0];
        const BatchUnitRecord& left = *b.run->Windows(1, CalibrationRun::AsLeftStage)[0];
        QVERIFY(left.unit.toMs > found.unit.toMs);
        QCOMPARE(found.unit.mean, 99.5);
    }

    // TT-2 falls silent: marked with the reason while TT-1 is recorded from its meter; once it
    // answers again a retry opens the point for it alone; dropped, it is left out of the next
    // point and keeps what it recorded.
    void aSilentUnitIsMarkedRetriedAndDropped() {
        Bench b({0.0, 0.0});
        QVERIFY(b.ConfigurationsSeen());
        QCOMPARE(b.Start().kind, BatchRun::Outcome::Done);
        for (int i = 0; i < 2; ++i)
            b.run->SetMeter(i, [] { return std::optional<double>(8.0); });
        QSignalSpy marked(b.run.get(), &BatchRun::UnitMarked);
        QSignalSpy finished(b.run.get(), &BatchRun::PointFinished);
        b.units[1]->link.Session().LineFaults().silent = true;
        QCOMPARE(b.run->Retry(1).kind, BatchRun::Outcome::Ignored);
        QCOMPARE(b.run->StartPoint(CalibrationRun::AsFoundStage, 0).kind, BatchRun::Outcome::Done);
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, 5000));
        const QString silent = BatchPoint::SilentReason(800, SystemDecimalSeparator());
        QCOMPARE(silent, QStringLiteral("Sem resposta: nenhuma leitura em %1 s.").arg(Num(0.8, 1)));
        QCOMPARE(marked.size(), 1);
        QCOMPARE(marked.first(), (QList<QVariant>{1, silent}));
        QCOMPARE(b.run->UnitState(1), BatchUnitState::Marked);
        QCOMPARE(b.run->Reason(1), silent);
        QVERIFY(b.lines.contains(QStringLiteral("TT-2: ") + silent));
        QCOMPARE(b.run->UnitState(0), BatchUnitState::Recorded);
        const qint64 at = b.run->Windows(0, CalibrationRun::AsFoundStage)[0]->unit.toMs;
        QVERIFY(!b.run->Results(1).asFound.points[0]);

        b.units[1]->link.Session().LineFaults().silent = false;
        QCOMPARE(b.run->Retry(1).kind, BatchRun::Outcome::Done);
        QVERIFY(b.run->PointActive());
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, 5000));
        QCOMPARE(b.run->UnitState(1), BatchUnitState::Recorded);
        QCOMPARE(b.run->Results(1).asFound.points[0]->measured, 8.0);
        QCOMPARE(b.run->Windows(0, CalibrationRun::AsFoundStage)[0]->unit.toMs, at);

        QCOMPARE(b.run->Drop(1).kind, BatchRun::Outcome::Done);
        QCOMPARE(b.run->Drop(1).kind, BatchRun::Outcome::Ignored);
        QCOMPARE(b.run->StartPoint(CalibrationRun::AsLeftStage, 0).kind, BatchRun::Outcome::Done);
        QCOMPARE(b.run->UnitState(1), BatchUnitState::Dropped);
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 3; }, 5000));
        QVERIFY(b.run->Results(0).asLeft.points[0]);
        QVERIFY(!b.run->Results(1).asLeft.points[0]);
        QVERIFY(b.run->Results(1).asFound.points[0]);
        QVERIFY(
            b.lines.contains(QStringLiteral("TT-2: retirada do lote; o que foi registrado fica.")));
    }

    // What the set-up refuses, nothing started: a unit whose configuration was not read, a
    // second range; a unit left out before the start is told and not waited for.
    void startRefusesWhatCannotBeCalibrated() {
        {
            Bench b({0.0, 0.0}, 200);
            QCOMPARE(b.Start().text,
                     QStringLiteral("TT-1: a configuração do transmissor ainda não foi lida."));
            QVERIFY(b.ConfigurationsSeen());
            QCOMPARE(b.Start().text,
                     QStringLiteral("TT-2: faixa de 0 a 200 °C, diferente da de TT-1 (0 a 400 "
                                    "°C): um mesmo banho não é o mesmo ponto das duas."));
            QVERIFY(!b.run->Started());
            QCOMPARE(b.run->StartPoint(CalibrationRun::AsFoundStage, 0).kind,
                     BatchRun::Outcome::Ignored);
            // Left out, the other range no longer stands in the way.
            QSignalSpy marked(b.run.get(), &BatchRun::UnitMarked);
            QCOMPARE(b.run->Exclude(1, QStringLiteral("Porta /dev/x não encontrada.")).kind,
                     BatchRun::Outcome::Done);
            QCOMPARE(marked.size(), 1);
            QCOMPARE(b.Start().kind, BatchRun::Outcome::Done);
            QCOMPARE(b.run->Exclude(0, QStringLiteral("x")).kind, BatchRun::Outcome::Ignored);
            QCOMPARE(b.run->UnitState(1), BatchUnitState::Marked);
            QCOMPARE(b.run->Reason(1), QStringLiteral("Porta /dev/x não encontrada."));
            QVERIFY(b.lines.contains(
                QStringLiteral("Lote: calibração em lote iniciada (1 unidades, 0 a 400 °C, "
                               "pontos 25 %).")));
        }
        {
            Bench b({0.0});
            QVERIFY(b.ConfigurationsSeen());
            SetupEntry entry;
            entry.inputTolerance = QStringLiteral("0");
            entry.outputTolerance = QStringLiteral("0,25");
            entry.testPoints = QStringLiteral("25");
            const BatchRun::Outcome o = b.run->Start(entry);
            QCOMPARE(o.kind, BatchRun::Outcome::Refused);
            QVERIFY2(o.text.contains(QStringLiteral("entrada")), qPrintable(o.text));
            QVERIFY(!b.run->Started());
        }
    }

    // A unit's trim is held by a calibration run on its own session, started on the unit's
    // set-up; no point starts while it is held, and releasing it says what became of it.
    void aUnitsTrimIsHeldByACalibrationRun() {
        Bench b({0.0, 0.0});
        QVERIFY(b.ConfigurationsSeen());
        QVERIFY(!b.run->HoldTrim(0));
        QCOMPARE(b.Start().kind, BatchRun::Outcome::Done);
        CalibrationRun* trim = b.run->HoldTrim(0);
        QVERIFY(trim);
        QCOMPARE(b.run->HoldTrim(0), trim);
        QVERIFY(QTest::qWaitFor([&] { return trim->Started(); }, 5000));
        QCOMPARE(trim->Results().setup.tag, QStringLiteral("TT-1"));
        QCOMPARE(trim->Results().setup.technician, QStringLiteral("Ana"));
        QCOMPARE(b.run->CurrentStage(), CalibrationRun::TrimStage);
        QCOMPARE(b.run->StartPoint(CalibrationRun::AsLeftStage, 0).text,
                 QStringLiteral("TT-1: o ajuste da saída ainda está aberto."));
        b.run->ReleaseTrim(0);
        QVERIFY(
            b.lines.contains(QStringLiteral("TT-1: ajuste da saída encerrado sem ser aplicado.")));
        QCOMPARE(b.run->StartPoint(CalibrationRun::AsLeftStage, 0).kind, BatchRun::Outcome::Done);
        QVERIFY(!b.run->HoldTrim(1));
    }
};

QTEST_MAIN(BatchRunTest)
#include "BatchRunTest.moc"
