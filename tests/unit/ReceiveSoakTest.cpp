// Days of sampling in one go: a million status frames, read in the odd pieces a serial port
// delivers, fill a store of a million samples exactly, with statistics that agree with a
// plain recomputation; the frame after that is refused and told, and nothing is overwritten.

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

}  // namespace

class ReceiveSoakTest : public QObject {
    Q_OBJECT
private slots:
    void aMillionFramesFillTheStoreExactly() {
        TerminalState state(Frames);
        state.MinTemperature = 500.0;
        state.MaxTemperature = -10.0;
        RecordingView view;
        view.curveItem = -1;
        FixedClock clock;
        MeasurementProcessor processor(state, view, clock, ',');
        FrameAssembler assembler;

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
};

QTEST_GUILESS_MAIN(ReceiveSoakTest)
#include "ReceiveSoakTest.moc"
