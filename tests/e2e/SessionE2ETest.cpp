/*
 * Drives TransmitterSession end to end against a simulator process per test, over a WatchedLink
 * whose `written` bytes the tests inspect. ShownView stands in for the window and keeps the last
 * text of each panel and every message box, while Bench keeps each console line with its colour
 * from the ConsoleLine signal. Each test builds a Bench, opens the session, and waits for the
 * configuration reply (ConfigurationAccepted, or OutputMaxCount turning non-zero). It then drives
 * readings, timed sampling, programming or link loss and checks the bytes sent, the store, the
 * panels and the console. FixedClock makes every timestamp the same string, and RefusesToProgram
 * uses FakeSerialLink instead of a simulator.
 */
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>

#include "link/Protocol.h"
#include "link/QtSerialLink.h"
#include "sampling/NumberPicture.h"
#include "session/TransmitterSession.h"
#include "support/Fakes.h"
#include "support/SimulatorProcess.h"
#include "support/WatchedLink.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// What the processing shows, as a window would show it.
class ShownView final : public MeasurementView {
public:
    // Each field holds only the last text its setter received; status is keyed by panel index, so
    // tests read status[1] and status[3] independently.
    QString temperature;
    QString signal;
    QString level;
    std::map<int, QString> status;
    // Every DisplayMessage text in call order; DisplayMessage returns 0 for any box.
    QStringList boxes;

    // Console text is captured through the ConsoleLine signal in Bench, so this override drops it.
    void WriteLog(const QString&, TColor) override {}
    int DisplayMessage(const QString& text, int, int) override {
        boxes << text;
        return 0;
    }
    void SetTemperaturePanel(const QString& text) override { temperature = text; }
    void SetOutputSignalPanel(const QString& text) override { signal = text; }
    void SetOutputLevelPanel(const QString& text) override { level = text; }
    void SetStatusPanel(int index, const QString& text) override { status[index] = text; }
    // Reports the log box as ticked and the curve item as -1; both plotting calls discard their
    // points, so tests check text only.
    bool LogSamplesTicked() const override { return true; }
    int CurveItem() const override { return -1; }
    void PlotPoint(double, double) override {}
    void PlotPoints(const QVector<double>&, const QVector<double>&) override {}
};

// One console line with its colour; the defaulted operator== lets QCOMPARE match text and colour
// together.
struct Line {
    QString text;
    TColor colour;
    bool operator==(const Line&) const = default;
};

/// A transmitter session with no window on a simulated transmitter of its own.
struct Bench {
    // The simulator is started first so that sim.path can name the port before the session is
    // built on the link. The view is set and ConsoleLine is connected before any test calls Open,
    // so no line is missed. A failed start only leaves `started` false, and each test checks it.
    // `capacity` is handed to the session as its store size, which is 64 unless a test passes
    // another value.
    explicit Bench(const QStringList& simArgs, quint32 capacity = 64) {
        started = sim.Start(simArgs);
        link.SetPortName(sim.path);
        session =
            std::make_unique<TransmitterSession>(link, clock, capacity, SystemDecimalSeparator());
        session->SetView(&view);
        QObject::connect(session.get(), &TransmitterSession::ConsoleLine,
                         [this](const QString& text, TColor colour) {
                             lines.append({text, colour});
                         });
    }
    QStringList Texts(qsizetype from = 0) const {
        QStringList out;
        for (qsizetype i = from; i < lines.size(); ++i)
            out << lines[i].text;
        return out;
    }

    // Members are destroyed in reverse order, so `session`, declared last, goes before the link,
    // clock and view it was given.
    Simulator sim;
    bool started = false;
    FixedClock clock;
    WatchedLink link;
    ShownView view;
    QList<Line> lines;
    std::unique_ptr<TransmitterSession> session;
};

// Replaces every '.' with the system separator passed to the session, so "0123.4 °C" becomes
// "0123,4 °C" where that separator is a comma; text without '.' comes back unchanged.
QString Num(const char* text) {
    return QString::fromUtf8(text).replace(QLatin1Char('.'), SystemDecimalSeparator());
}

QByteArray One(quint8 b) {
    return QByteArray(1, char(b));
}

}  // namespace

class SessionE2ETest : public QObject {
    Q_OBJECT
private slots:
    // Connecting asks for the configuration on its own; one reading becomes one sample with
    // the console's detail lines; a reading not to be stored only shows.
    void ConnectsReadsAndStores() {
        // Zero noise makes the reading exactly 123.4, so exact double comparisons hold.
        Bench b({"--input", "123.4", "--noise", "0", "--zero", "0", "--span", "400"});
        QVERIFY(b.started);
        TransmitterSession& s = *b.session;
        QSignalSpy configurations(&s, &TransmitterSession::ConfigurationAccepted);
        QSignalSpy changes(&s, &TransmitterSession::LinkChanged);
        s.Open();
        QVERIFY(s.State().Connected);
        QCOMPARE(changes.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(configurations.size(), 1, 3000);
        // Open alone sends the configuration request; the test sends nothing itself.
        QCOMPARE(b.link.written, One(ReadConfigCommand));
        QVERIFY(!s.AnswerTimer().isActive());
        QCOMPARE(s.State().SensorType, 1);
        QCOMPARE(s.State().OutputType, 0);
        QCOMPARE(s.State().RangeZero, 0);
        QCOMPARE(s.State().RangeSpan, 400);
        QCOMPARE(b.view.status[1], QStringLiteral("TCK"));

        QSignalSpy readings(&s, &TransmitterSession::ReadingAccepted);
        s.RequestReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(readings.size(), 1, 3000);
        // `written` accumulates across the session, so each new command appears after the earlier
        // ones.
        QCOMPARE(b.link.written, One(ReadConfigCommand) + One(ReadSampleCommand));
        QCOMPARE(readings[0][0].toDouble(), 123.4);
        QCOMPARE(s.State().SampleCount, 1u);
        QCOMPARE(s.State().Store.SampleTemperatures()[0], 123.4);
        QCOMPARE(b.view.temperature, Num("0123.4 °C"));
        QCOMPARE(b.view.status[3], Num("0000001"));
        const QStringList detail = b.Texts();
        QCOMPARE(detail.value(0), QStringLiteral("Instante: 14:25:01 05/03/2024"));
        QCOMPARE(detail.value(1), Num("Temperatura do Sensor: 0123.4 °C"));
        QCOMPARE(b.view.signal, Num("08.9mA"));
        QCOMPARE(detail.value(3), QStringLiteral("Saída 4 ~ 20 mA. Sinal: ") + Num("08.9mA"));
        QCOMPARE(detail.value(5), QStringLiteral("Intervalo de operação: 0000 °C ~ 0400 °C"));
        QCOMPARE(detail.value(6), QStringLiteral("--------------------------------"));
        // Only the first detail line's colour is checked.
        QCOMPARE(b.lines.value(0).colour, clBlue);

        // A live reading updates the panels and the readings, never the store.
        s.RequestReading(false);
        // A reading with false must leave both the stored count at 1 and the console line count
        // unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(readings.size(), 2, 3000);
        QCOMPARE(s.State().SampleCount, 1u);
        QCOMPARE(b.lines.size(), detail.size());
    }

    // Timed sampling asks once at the start and then every interval; each answer is a sample.
    // Stopping writes its line and no more requests leave.
    void SamplesOnTime() {
        Bench b({"--input", "250.0", "--noise", "0"});
        QVERIFY(b.started);
        TransmitterSession& s = *b.session;
        s.Open();
        // A non-zero OutputMaxCount is used as the sign that the configuration reply has been
        // processed.
        QTRY_VERIFY_WITH_TIMEOUT(s.State().OutputMaxCount != 0, 3000);
        QSignalSpy started(&s, &TransmitterSession::SamplingStarted);
        QVERIFY(s.StartSampling(500));
        QCOMPARE(started.size(), 1);
        QVERIFY(s.State().SamplingActive);
        QCOMPARE(b.lines.last(),
                 (Line{QStringLiteral("Amostragem iniciada em 14:25:01 05/03/2024"), clBlack}));
        // At a 500 ms interval, three samples need about a second; the 5 s limit leaves room.
        QTRY_VERIFY_WITH_TIMEOUT(s.State().SampleCount >= 3, 5000);
        s.StopSampling();
        QCOMPARE(b.lines.last(),
                 (Line{QStringLiteral("Amostragem interrompida em 14:25:01 05/03/2024"), clBlack}));
        QVERIFY(!s.SampleTimer().isActive());
        QVERIFY(!s.SampleWatchdogTimer().isActive());
        // Each wait is longer than the 500 ms interval, so an unchanged `written` between the two
        // snapshots shows that no request left after stopping.
        QTest::qWait(700);
        const QByteArray afterStop = b.link.written;
        QTest::qWait(700);
        QCOMPARE(b.link.written, afterStop);
        const quint32 n = s.State().SampleCount;
        // Every sample request written produced exactly one stored sample.
        QCOMPARE(quint32(afterStop.count(char(ReadSampleCommand))), n);
        for (quint32 i = 0; i < n; ++i)
            QCOMPARE(s.State().Store.SampleTemperatures()[i], 250.0);
        // Six zeros followed by n, for example n = 3 gives "0000003"; this matches the seven-digit
        // panel only while n is below 10.
        QCOMPARE(b.view.status[3], Num("000000") + QString::number(n));
    }

    // A full store refuses to start, with the operator's red line and nothing sent.
    void FullStoreRefusesToStart() {
        // Capacity 1, so the single stored reading below fills the store.
        Bench b({"--input", "25.0", "--noise", "0"}, 1);
        QVERIFY(b.started);
        TransmitterSession& s = *b.session;
        s.Open();
        QTRY_VERIFY_WITH_TIMEOUT(s.State().OutputMaxCount != 0, 3000);
        s.RequestReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(s.State().SampleCount, 1u, 3000);
        // Snapshot of the bytes sent, to show that the refused start sends nothing.
        const QByteArray before = b.link.written;
        QVERIFY(!s.StartSampling(500));
        QVERIFY(!s.State().SamplingActive);
        QCOMPARE(b.lines.last(), (Line{QStringLiteral("Erro: A memória de amostras está cheia (1 "
                                                      "amostras); a amostragem não foi iniciada. "
                                                      "Salve o log e inicie um novo log para "
                                                      "continuar."),
                                       clRed}));
        QCOMPARE(b.link.written, before);
    }

    // Each row pairs inputs with the exact refusal text: zero not below span gives the order
    // refusal, out-of-range values give the range refusal, and sensor -1 or 4 and output -1 or 2
    // give the selection refusals.
    void RefusesToProgram_data() {
        QTest::addColumn<int>("sensor");
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("zero");
        QTest::addColumn<int>("span");
        QTest::addColumn<QString>("refusal");
        const QString order = QStringLiteral("O valor do ZERO deve ser menor que o valor do SPAN.");
        const QString range = QStringLiteral("Valor fora da faixa permitida.");
        QTest::newRow("zero equals span") << 1 << 0 << 200 << 200 << order;
        QTest::newRow("zero above span") << 1 << 0 << 300 << 200 << order;
        QTest::newRow("span above range") << 1 << 0 << 0 << 1001 << range;
        QTest::newRow("zero below range") << 1 << 0 << -1 << 100 << range;
        QTest::newRow("no sensor")
            << -1 << 0 << 0 << 100 << "Selecione o tipo do sensor antes de programar o KV-480.";
        QTest::newRow("unknown sensor")
            << 4 << 0 << 0 << 100 << "Selecione o tipo do sensor antes de programar o KV-480.";
        QTest::newRow("no output")
            << 0 << -1 << 0 << 100 << "Selecione o sinal de saída antes de programar o KV-480.";
        QTest::newRow("unknown output")
            << 0 << 2 << 0 << 100 << "Selecione o sinal de saída antes de programar o KV-480.";
    }
    // A configuration the transmitter cannot take is refused with its reason and nothing
    // goes out; no confirmation is awaited for it.
    void RefusesToProgram() {
        QFETCH(int, sensor);
        QFETCH(int, output);
        QFETCH(int, zero);
        QFETCH(int, span);
        QFETCH(QString, refusal);
        // The static check and the session's Program must return the same text for the same
        // inputs.
        QCOMPARE(TransmitterSession::ProgramRefusal(sensor, output, zero, span), refusal);
        FixedClock clock;
        FakeSerialLink link;
        // The fake link is opened first, so the refusal comes from the values and not from a
        // closed link.
        TransmitterSession s(link, clock, 1, QLatin1Char('.'));
        link.Open();
        QObject requester;
        QCOMPARE(s.Program(sensor, output, zero, span, &requester), refusal);
        QVERIFY(link.written.isEmpty());
        QVERIFY(!s.Processor().AwaitingConfirmation(ProgrammedReply));
    }

    // Programming sends the frame with its pauses, the confirmation is acted on, and the
    // configuration read back 100 ms later is the one programmed.
    void ProgramsAndReadsBack() {
        Bench b({"--input", "80.0", "--noise", "0"});
        QVERIFY(b.started);
        TransmitterSession& s = *b.session;
        s.Open();
        QTRY_VERIFY_WITH_TIMEOUT(s.State().OutputMaxCount != 0, 3000);
        const QByteArray before = b.link.written;
        QSignalSpy configurations(&s, &TransmitterSession::ConfigurationAccepted);
        QSignalSpy replies(&s, &TransmitterSession::ReplyArrived);
        QObject requester;
        // nullopt means the values were accepted and the frame was sent, after which a
        // ProgrammedReply is awaited.
        QCOMPARE(s.Program(2, 1, 50, 250, &requester), std::nullopt);
        QVERIFY(s.Processor().AwaitingConfirmation(ProgrammedReply));
        QTRY_COMPARE_WITH_TIMEOUT(configurations.size(), 1, 5000);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies[0][0].toInt(), int(ProgrammedReply));
        // The configuration request follows the program frame, which is the read-back after the
        // confirmation.
        QCOMPARE(b.link.written,
                 before + BuildProgramFrame(2, 1, 50, 250) + One(ReadConfigCommand));
        QCOMPARE(s.State().SensorType, 2);
        QCOMPARE(s.State().OutputType, 1);
        QCOMPARE(s.State().RangeZero, 50);
        QCOMPARE(s.State().RangeSpan, 250);
        QCOMPARE(b.Texts().last(), QStringLiteral("KV-480 programado com sucesso"));
        // The message box text ends with a period and the console line does not.
        QCOMPARE(b.view.boxes, QStringList{QStringLiteral("KV-480 programado com sucesso.")});
        QVERIFY(!s.Processor().AwaitingConfirmation(ProgrammedReply));
    }

    // The transmitter unplugged during timed sampling: the watchdog ends the connection and
    // the sampling, in that order on the console, and tells its listeners.
    void LinkLostEndsSampling() {
        Bench b({"--input", "60.0", "--noise", "0"});
        QVERIFY(b.started);
        TransmitterSession& s = *b.session;
        s.Open();
        QTRY_VERIFY_WITH_TIMEOUT(s.State().OutputMaxCount != 0, 3000);
        QVERIFY(s.StartSampling(500));
        QTRY_VERIFY_WITH_TIMEOUT(s.State().SampleCount >= 1, 3000);
        // Spies are created after sampling has begun, so they count only the loss.
        QSignalSpy lost(&s, &TransmitterSession::LinkLost);
        QSignalSpy changes(&s, &TransmitterSession::LinkChanged);
        // Console length before the loss, so only lines written after it are checked.
        const qsizetype from = b.lines.size();
        b.sim.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 4000);
        QCOMPARE(changes.size(), 1);
        QVERIFY(!s.State().Connected);
        QVERIFY(!s.State().SamplingActive);
        QVERIFY(!s.SampleTimer().isActive());
        QVERIFY(!s.LinkWatchTimer().isActive());
        const QList<Line> tail = b.lines.mid(from);
        QVERIFY2(tail.size() >= 2, qPrintable(b.Texts(from).join('\n')));
        // Sampling is reported as interrupted just before the red connection line.
        QCOMPARE(tail[tail.size() - 2],
                 (Line{QStringLiteral("Amostragem interrompida em 14:25:01 05/03/2024"), clBlack}));
        QCOMPARE(tail.last(), (Line{QStringLiteral("Problema na conexão USB."), clRed}));
        // Nothing more: the watchdog told it once.
        QTest::qWait(1200);
        // After 1200 ms with no further lines, the watchdog has reported the loss only once.
        QCOMPARE(b.lines.size(), from + tail.size());
    }

    // Two sessions on two transmitters at once: each keeps its own samples, its own
    // configuration and its own sampling.
    void TwoSessionsAtOnce() {
        // Each Bench owns its own simulator, link, clock, view and session.
        Bench a({"--input", "111.0", "--noise", "0"});
        // The second simulator starts with sensor 0 and output 1, so the two configurations differ
        // from the start.
        Bench c({"--input", "222.0", "--noise", "0", "--sensor", "0", "--output", "1"});
        QVERIFY(a.started && c.started);
        a.session->Open();
        c.session->Open();
        QTRY_VERIFY_WITH_TIMEOUT(
            a.session->State().OutputMaxCount != 0 && c.session->State().OutputMaxCount != 0, 3000);
        QCOMPARE(a.session->State().SensorType, 1);
        QCOMPARE(c.session->State().SensorType, 0);
        QCOMPARE(c.session->State().OutputType, 1);
        QVERIFY(a.session->StartSampling(500));
        // Different intervals make the two sampling timers run independently.
        QVERIFY(c.session->StartSampling(700));
        QTRY_VERIFY_WITH_TIMEOUT(
            a.session->State().SampleCount >= 3 && c.session->State().SampleCount >= 2, 6000);
        QObject requester;
        // Only the second session is programmed; the first must keep sensor 1 and span 400.
        QCOMPARE(c.session->Program(3, 0, 10, 90, &requester), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(c.session->State().RangeSpan, 90, 5000);
        a.session->StopSampling();
        c.session->StopSampling();
        QTest::qWait(300);

        QCOMPARE(a.session->State().SensorType, 1);
        QCOMPARE(a.session->State().RangeSpan, 400);
        QCOMPARE(c.session->State().SensorType, 3);
        QCOMPARE(c.view.boxes, QStringList{QStringLiteral("KV-480 programado com sucesso.")});
        QVERIFY(a.view.boxes.isEmpty());
        // For each bench, every stored sample equals its own simulator's input, and its sample
        // requests match its sample count.
        for (Bench* b : {&a, &c}) {
            const TerminalState& st = b->session->State();
            const double expected = b == &a ? 111.0 : 222.0;
            QVERIFY(st.SampleCount >= 2);
            for (quint32 i = 0; i < st.SampleCount; ++i)
                QCOMPARE(st.Store.SampleTemperatures()[i], expected);
            QCOMPARE(quint32(b->link.written.count(char(ReadSampleCommand))), st.SampleCount);
        }
        // The first link never carried the second session's program frame.
        QVERIFY(!a.link.written.contains(BuildProgramFrame(3, 0, 10, 90)));
    }
};

// QTEST_MAIN supplies main, which creates the application object and runs every private slot as a
// test.
QTEST_MAIN(SessionE2ETest)
#include "SessionE2ETest.moc"
