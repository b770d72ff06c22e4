// Days of sampling in one go: a million status frames, read in the odd pieces a serial port
// delivers, fill a store of a million samples exactly, with statistics that agree with a
// plain recomputation; the frame after that is refused and told, and nothing is overwritten.
// And a line full of noise, frames whose check bytes match by chance among it, stores exactly
// the readings that were sent.

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>

#include "UnitFakes.h"
#include "link/FrameAssembler.h"
#include "link/MeasurementProcessor.h"
#include "link/Protocol.h"

using namespace kv480;
using namespace kv480::test;

namespace {

constexpr quint32 Frames = 1'000'000;

// The reading of frame `i`: temperatures spread over -200..1300 °C in an order that is
// neither rising nor falling, so that new minima and maxima keep turning up.
StatusFrame Reading(quint32 i) {
    const quint32 scrambled = (i * 2654435761u) % 1'500'001u;
    StatusFrame f{qint32(scrambled) - 200'000, 30000, 2048000, 819, 4095, -200, 1300, 1, 0};
    f.OutputMilliCount = 819'000 + (i % 3277) * 1000;
    return f;
}

// The terminal's reception on a store of `capacity` samples, as the main window starts it.
struct Receiving {
    explicit Receiving(quint32 capacity)
        : state(capacity), processor(state, view, view, clock, QLatin1Char(',')) {
        state.MinTemperature = 500.0;
        state.MaxTemperature = -10.0;
        view.curveItem = -1;
    }
    TerminalState state;
    RecordingView view;
    FixedClock clock;
    MeasurementProcessor processor;
    FrameAssembler assembler;
};

}  // namespace

class ReceiveSoakTest : public QObject {
    Q_OBJECT
private slots:
    void aMillionFramesFillTheStoreExactly() {
        Receiving r(Frames);
        TerminalState& state = r.state;
        RecordingView& view = r.view;
        MeasurementProcessor& processor = r.processor;
        FrameAssembler& assembler = r.assembler;

        QByteArray stream;
        qsizetype piece = 1;
        auto feed = [&](bool all) {
            // Reads of 1 to 97 bytes, cutting frames anywhere.
            while (stream.size() >= piece || (all && !stream.isEmpty())) {
                const qsizetype n = std::min(piece, stream.size());
                for (const QByteArray& batch : assembler.Take(QByteArrayView(stream).first(n)))
                    processor.Receive(batch);
                stream.remove(0, n);
                piece = piece % 97 + 1;
            }
        };
        for (quint32 i = 0; i < Frames; ++i) {
            stream += EncodeStatusFrame(Reading(i));
            if (stream.size() >= 4096)
                feed(false);
        }
        feed(true);
        QVERIFY(!assembler.HasPending());

        QCOMPARE(state.SampleCount, Frames);
        QVERIFY(state.StoreFull());
        double sum = 0.0;
        double min = 500.0;
        double max = -10.0;
        for (quint32 i = 0; i < Frames; ++i) {
            const StatusFrame f = Reading(i);
            const double t = f.SensorMilli * 0.001;
            if (state.Store.SampleTemperatures()[i] != t ||
                state.Store.SampleOutputs()[i] != double(f.OutputCount()))
                QFAIL(qPrintable(QStringLiteral("sample %1 is not the frame sent").arg(i)));
            sum += t;
            min = std::min(min, t);
            max = std::max(max, t);
        }
        QCOMPARE(state.TemperatureCount, Frames);
        QCOMPARE(state.TemperatureSum, sum);
        QCOMPARE(state.MinTemperature, min);
        QCOMPARE(state.MaxTemperature, max);
        QCOMPARE(state.AverageTemperature, sum / Frames);
        QVERIFY(view.lines.isEmpty());

        // One more: shown, refused with its line, and the store is left as it was.
        const double last = state.Store.SampleTemperatures()[Frames - 1];
        StatusFrame extra = Reading(7);
        extra.SensorMilli = 99'000;
        for (const QByteArray& batch : assembler.Take(EncodeStatusFrame(extra)))
            processor.Receive(batch);
        QCOMPARE(state.SampleCount, Frames);
        QCOMPARE(state.Store.SampleTemperatures()[Frames - 1], last);
        QCOMPARE(state.TemperatureSum, sum);
        QCOMPARE(view.lines.size(), 1);
        QCOMPARE(
            view.lines[0].text,
            QStringLiteral("Erro: A memória de amostras está cheia (1000000 amostras); a amostra "
                           "recebida não foi armazenada. Salve o log e inicie um novo log para "
                           "continuar."));
        QCOMPARE(view.lines[0].colour, clRed);
        QCOMPARE(view.temperaturePanel, QStringLiteral("0099,0 °C"));
    }

    void noiseAtFullSpeedStoresOnlyTheReadingsSent() {
        // Random bytes with frames among them whose check bytes match but whose fields are
        // random, as noise forms them now and then (at full speed, dozens in 15 s), and real
        // readings in between, all in odd pieces.
        QRandomGenerator random(480);
        const auto bytes = [&](qsizetype n) {
            QByteArray b(n, '\0');
            for (char& c : b)
                c = char(random.bounded(256));
            return b;
        };
        const auto number = [&] { return random.generate(); };
        QByteArray stream;
        QList<double> sent;
        int sealed = 0;
        for (int i = 0; i < 20'000; ++i) {
            stream += bytes(random.bounded(1, 120));
            if (i % 10 == 0) {
                StatusFrame f = Reading(quint32(i));
                stream += EncodeStatusFrame(f);
                sent << f.SensorMilli * 0.001;
            } else if (i % 3 == 0) {
                stream += EncodeConfigFrame({quint16(number()), quint16(number()), qint16(number()),
                                             qint16(number()), quint8(number()), quint8(number())});
                ++sealed;
            } else {
                stream += EncodeStatusFrame({qint32(number()), qint32(number()), number(),
                                             quint16(number()), quint16(number()), qint16(number()),
                                             qint16(number()), quint8(number()), quint8(number())});
                ++sealed;
            }
        }
        Receiving r(quint32(sent.size()) + 16);
        TerminalState& state = r.state;
        RecordingView& view = r.view;
        MeasurementProcessor& processor = r.processor;
        FrameAssembler& assembler = r.assembler;
        for (qsizetype at = 0, piece = 1; at < stream.size(); at += piece, piece = piece % 61 + 1) {
            for (const QByteArray& batch : assembler.Take(
                     QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))))
                processor.Receive(batch);
        }
        for (const QByteArray& batch : assembler.Flush())
            processor.Receive(batch);

        QVERIFY(sealed > 15'000);
        QList<double> stored;
        for (quint32 i = 0; i < state.SampleCount; ++i)
            stored << state.Store.SampleTemperatures()[i];
        QCOMPARE(stored, sent);
        // No sensor or output type the transmitter does not have came through either.
        QCOMPARE(state.SensorType, quint8(1));
        QVERIFY(state.OutputType <= 1);
        QVERIFY(state.OutputMaxCount <= 4096);
        // Nothing was awaited: whatever replies the noise formed raised no box.
        QVERIFY(view.messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ReceiveSoakTest)
#include "ReceiveSoakTest.moc"
