// The receive path under arbitrary input: a script of line events (noise, good, damaged and
// uncalibrated status frames, frames whose fields no transmitter sends, configuration frames,
// replies, quiet pauses, piece sizes) is
// played as bytes cut into pieces through the frame assembler and the measurement processing
// of a small store. After every batch the store and its statistics must agree with each
// other; when no stray bytes can pass for a frame, exactly the good status frames are stored.

#include <QList>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "link/FrameAssembler.h"
#include "link/MeasurementProcessor.h"
#include "link/Protocol.h"
#include "unit/UnitFakes.h"

using namespace kv480;
using kv480::fuzz::FuzzInput;
using kv480::fuzz::Require;

namespace {

// The processor's red texts, compared character for character with the lines the recording view
// keeps; any other red text besides these and the store-full text aborts the run.
const QString Uncalibrated = QStringLiteral("Erro: A saída precisa ser calibrada.");
const QString OutputFault =
    QStringLiteral("ERRO: Problema no sinal de saída. \nVerifique a conexão dos fios.");
const QString SensorFault = QStringLiteral(
    "ERRO: Problema no sensor. \nVerifique se o sensor está conectado corretamente ou se o "
    "sensor selecionado está correto.");
// The four codes a reply event can carry: the script picks one by a byte modulo 4, and `Ambiguous`
// uses the same list to tell whether a stray marker byte is followed by a valid reply code.
constexpr quint8 ReplyCodes[] = {ProgrammedReply, OutputFaultReply, SensorFaultReply,
                                 OutputAdjustedReply};

bool IsReplyCode(quint8 b) {
    return std::find(std::begin(ReplyCodes), std::end(ReplyCodes), b) != std::end(ReplyCodes);
}

// Takes 22 script bytes, most significant first, and gives zeros once the input runs out, so a
// short script still makes a frame. Signed fields go through an unsigned cast so the raw bits are
// kept; for example bytes FF FF FF FE give a `SensorMilli` of -2.
StatusFrame ReadStatus(FuzzInput& in) {
    StatusFrame f;
    f.SensorMilli = qint32(quint32(in.Number(4)));
    f.CircuitMilli = qint32(quint32(in.Number(4)));
    f.OutputMilliCount = quint32(in.Number(4));
    f.OutputMinCount = quint16(in.Number(2));
    f.OutputMaxCount = quint16(in.Number(2));
    f.RangeZero = qint16(quint16(in.Number(2)));
    f.RangeSpan = qint16(quint16(in.Number(2)));
    f.SensorType = in.Byte();
    f.OutputType = in.Byte();
    return f;
}

// The fields brought into what a transmitter sends, keeping as much of the script's as fits.
void MakePossible(StatusFrame& f) {
    // Signed readings are clamped and unsigned counts and types are reduced modulo one past their
    // largest value, so a value already in range is unchanged.
    f.SensorMilli = std::clamp(f.SensorMilli, -LargestTemperatureMilli, LargestTemperatureMilli);
    f.CircuitMilli = std::clamp(f.CircuitMilli, -LargestTemperatureMilli, LargestTemperatureMilli);
    f.OutputMilliCount %= LargestOutputMilliCount + 1;
    f.OutputMinCount %= LargestCalibrationCount + 1;
    f.OutputMaxCount %= LargestCalibrationCount + 1;
    f.SensorType %= HighestSensorType + 1;
    f.OutputType %= HighestOutputType + 1;
}

// What the script put on the line, to tell afterwards what the terminal had to make of it.
struct Element {
    // `Ambiguous` and `ElementStartsAt` never ask for `Quiet`; it is recorded only to keep the
    // stream's history complete.
    enum Kind { Noise, Good, Uncalibrated, Damaged, Impossible, Config, Reply, Quiet };
    Kind kind;
    // Lets `Ambiguous` excuse a frame-shaped window that the script itself put at this offset.
    qsizetype start;  // offset in the whole stream
    // Set only for `Good` elements, to the values the store must then hold.
    double temperature = 0.0;
    double output = 0.0;
};

class LineRun {
public:
    // Minimum 500 and maximum -10 are the same sentinels that `CheckState` starts from, so an
    // empty store passes the comparison. The clock is fixed, so the stamp taken here is the one
    // every stored sample must carry.
    explicit LineRun(quint32 capacity)
        : state_(capacity), processor_(state_, view_, view_, clock_, '.') {
        // As the main window starts.
        state_.MinTemperature = 500.0;
        state_.MaxTemperature = -10.0;
        stamp_ = StampText(clock_.Now());
    }

    void Add(Element::Kind kind, const QByteArray& bytes, double temperature = 0.0,
             double output = 0.0) {
        // Recorded before the bytes are appended, so `start` is the offset of the element's first
        // byte.
        elements_.push_back({kind, stream_.size(), temperature, output});
        stream_ += bytes;
        carry_ += bytes;
        // Cuts pending bytes into pieces of `piece_` and keeps the remainder for later; with
        // pieces of 10, a 25-byte frame is fed as two pieces and 5 bytes stay in `carry_`.
        while (carry_.size() >= piece_) {
            Feed(carry_.left(piece_));
            carry_.remove(0, piece_);
        }
    }

    // Takes effect at the next `Add`; bytes already in `carry_` are not cut again until then.
    void SetPiece(int bytes) { piece_ = bytes; }

    void Quiet() {
        // The remainder goes out whatever the piece size, so that the `Flush` that follows sees
        // every byte sent before the pause.
        if (!carry_.isEmpty())
            Feed(carry_);
        carry_.clear();
        Deliver(assembler_.Flush());
        elements_.push_back({Element::Quiet, stream_.size()});
        // Closes a region for `Ambiguous`: no frame can span this offset, because the pending
        // bytes were flushed here.
        quietAt_.push_back(stream_.size());
    }

    void Finish() {
        // Also closes the last region, without which `Ambiguous` would never scan the bytes after
        // the final pause.
        Quiet();
        Require(!assembler_.HasPending(), "bytes left pending after a quiet line");
        if (Ambiguous())
            return;
        CheckExactlyTheGoodFramesStored();
    }

private:
    void Feed(const QByteArray& piece) { Deliver(assembler_.Take(piece)); }

    void Deliver(const QList<QByteArray>& batches) {
        // Each batch is checked as soon as it is processed, so the run stops at the batch that
        // broke the agreement.
        for (const QByteArray& b : batches) {
            Require(!b.isEmpty(), "an empty batch");
            processor_.Receive(b);
            CheckState();
        }
    }

    // The store and the statistics agree with each other, and nothing lies beyond the count.
    void CheckState() const {
        const SampleStore& store = state_.Store;
        const quint32 n = state_.SampleCount;
        Require(n <= store.Capacity(), "more samples than the store holds");
        Require(state_.TemperatureCount == n, "statistics count differs from the sample count");
        // Min and max start at the constructor's sentinels. A stamp is only expected once a sample
        // moves past them; if every temperature is 600, only the maximum moves, and `MinStamp`
        // goes unchecked.
        double sum = 0.0;
        double min = 500.0;
        double max = -10.0;
        QString minStamp;
        QString maxStamp;
        for (quint32 i = 0; i < n; ++i) {
            const double t = store.SampleTemperatures()[i];
            const double o = store.SampleOutputs()[i];
            Require(std::isfinite(t), "a stored temperature is not finite");
            Require(o >= 0.0 && o == std::floor(o), "a stored output is not a whole count");
            Require(store.SampleStamp(i) == stamp_, "a stored stamp is not the clock's");
            if (t < min) {
                min = t;
                minStamp = stamp_;
            }
            if (t > max) {
                max = t;
                maxStamp = stamp_;
            }
            sum += t;
        }
        // Doubles are compared with `==`, so this holds only if the store's temperatures, added in
        // index order, give exactly the stored sum.
        Require(state_.TemperatureSum == sum, "temperature sum differs from the stored samples");
        Require(state_.MinTemperature == min, "minimum differs from the stored samples");
        Require(state_.MaxTemperature == max, "maximum differs from the stored samples");
        Require(minStamp.isEmpty() || state_.MinStamp == minStamp, "minimum stamp is wrong");
        Require(maxStamp.isEmpty() || state_.MaxStamp == maxStamp, "maximum stamp is wrong");
        Require(state_.AverageTemperature == (n == 0 ? 0.0 : sum / n),
                "average differs from the stored samples");
        // Slots past the count must still be zero with no stamp, which catches a refused or
        // rejected sample that was written anyway.
        for (quint32 i = n; i < store.Capacity(); ++i) {
            Require(store.SampleTemperatures()[i] == 0.0 && store.SampleOutputs()[i] == 0.0 &&
                        store.StampLengthOf(i) == 0,
                    "something was written beyond the sample count");
        }
    }

    // True when an element of one of `kinds` begins exactly at `at`.
    bool ElementStartsAt(qsizetype at, std::initializer_list<Element::Kind> kinds) const {
        for (const Element& e : elements_) {
            if (e.start == at && std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end())
                return true;
        }
        return false;
    }

    // True when bytes that were not sent as a frame could pass for one: then which frames
    // the terminal takes is a matter of luck and only the state checks apply. Windows across
    // a quiet pause do not count: the pending bytes were dropped there.
    bool Ambiguous() const {
        const auto* s = reinterpret_cast<const quint8*>(stream_.constData());
        qsizetype regionStart = 0;
        for (qsizetype regionEnd : quietAt_) {
            // Each region runs from one quiet offset to the next; `room` stops a window from
            // reaching past the pause.
            for (qsizetype j = regionStart; j < regionEnd; ++j) {
                const qsizetype room = regionEnd - j;
                if (s[j] == StartMarker) {
                    // Byte 24 is the last byte of a status frame and must be the end marker. The
                    // window is excused when any status element the script sent starts at this
                    // offset.
                    if (room >= StatusFrameLength && s[j + 24] == EndMarker &&
                        ChecksumOk(s + j, StatusFrameLength) &&
                        !ElementStartsAt(
                            j, {Element::Good, Element::Uncalibrated, Element::Impossible}))
                        return true;
                    // Byte 12 ends a config-sized window; this test can also match the start of a
                    // sent status frame, so status elements are excused here too.
                    if (room >= ConfigFrameLength && s[j + 12] == EndMarker &&
                        ChecksumOk(s + j, ConfigFrameLength) &&
                        !ElementStartsAt(j, {Element::Config, Element::Good, Element::Uncalibrated,
                                             Element::Impossible}))
                        return true;
                } else if (s[j] == ReplyMarker && room >= ReplyLength && IsReplyCode(s[j + 1]) &&
                           !ElementStartsAt(j, {Element::Reply})) {
                    return true;
                }
            }
            regionStart = regionEnd;
        }
        return false;
    }

    // Good frames are collected in stream order, so `good[i]` is the frame that slot `i` should
    // hold.
    void CheckExactlyTheGoodFramesStored() const {
        std::vector<const Element*> good;
        int uncalibrated = 0;
        for (const Element& e : elements_) {
            if (e.kind == Element::Good)
                good.push_back(&e);
            if (e.kind == Element::Uncalibrated)
                ++uncalibrated;
        }
        const SampleStore& store = state_.Store;
        // The store keeps the first frames up to its capacity; with capacity 3 and 5 good frames,
        // 3 are stored and 2 must each be told with the store-full line.
        const quint32 stored = std::min<quint32>(quint32(good.size()), store.Capacity());
        Require(state_.SampleCount == stored, "a good status frame was lost or a bad one stored");
        for (quint32 i = 0; i < stored; ++i) {
            Require(store.SampleTemperatures()[i] == good[i]->temperature,
                    "a stored temperature is not the one sent");
            Require(store.SampleOutputs()[i] == good[i]->output,
                    "a stored output is not the one sent");
        }
        int full = 0;
        int uncalibratedLines = 0;
        const QString fullText = StoreFullText(store.Capacity());
        // Only red lines are counted; lines of any other colour are ignored.
        for (const auto& line : view_.lines) {
            if (line.colour != clRed)
                continue;
            if (line.text == fullText) {
                ++full;
            } else if (line.text == Uncalibrated) {
                ++uncalibratedLines;
            } else {
                Require(line.text == OutputFault || line.text == SensorFault,
                        QStringLiteral("unexpected red line: ") + line.text);
            }
        }
        Require(full == int(good.size() - stored), "a refused sample was not told");
        // Each uncalibrated frame must produce exactly one uncalibrated line.
        Require(uncalibratedLines == uncalibrated, "an uncalibrated frame was not told");
    }

    test::FixedClock clock_;
    test::RecordingView view_;
    TerminalState state_;
    MeasurementProcessor processor_;
    FrameAssembler assembler_;
    QString stamp_;
    QByteArray stream_;
    QByteArray carry_;
    // Until a piece-size event, frames are fed one status frame's length at a time.
    int piece_ = StatusFrameLength;
    std::vector<Element> elements_;
    std::vector<qsizetype> quietAt_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // Capacity ranges from 1 to 8, and an empty input gives 1.
    LineRun run(1 + in.Byte() % 8);
    while (!in.AtEnd()) {
        // Each event takes one byte modulo 9; reads inside an event that go past the end give
        // zeros, and the loop ends once the input is used up.
        switch (in.Byte() % 9) {
            case 0:
                // Between 0 and 63 raw bytes.
                run.Add(Element::Noise, in.Bytes(in.Byte() % 64));
                break;
            case 1: {
                StatusFrame f = ReadStatus(in);
                MakePossible(f);
                // A calibrated output whose two points differ: the frame must be stored.
                if (f.OutputMaxCount == 0)
                    f.OutputMaxCount = 1;
                // After the maximum is at least 1, this makes the two points differ: both 0 gives
                // 0 and 1, and both 7 gives 6 and 7.
                if (f.OutputMinCount == f.OutputMaxCount)
                    f.OutputMinCount = quint16(f.OutputMaxCount - 1);
                // The expected temperature is in degrees, for example 21500 milli gives 21.5.
                run.Add(Element::Good, EncodeStatusFrame(f), f.SensorMilli * 0.001,
                        double(f.OutputCount()));
                break;
            }
            case 2: {
                StatusFrame f = ReadStatus(in);
                MakePossible(f);
                // A maximum of zero is what marks the output as not calibrated.
                f.OutputMaxCount = 0;
                run.Add(Element::Uncalibrated, EncodeStatusFrame(f));
                break;
            }
            case 3: {
                QByteArray frame = EncodeStatusFrame(ReadStatus(in));
                // Indexes 1 to 23 leave the start marker and the end marker at 24 intact, and a
                // mask from 1 to 255 always changes the chosen byte.
                const int at = 1 + in.Byte() % 23;
                frame[at] = char(quint8(frame[at]) ^ (1 + in.Byte() % 255));
                run.Add(Element::Damaged, frame);
                break;
            }
            case 4: {
                ConfigFrame c;
                // Config fields are taken raw, with no limits applied.
                c.OutputMinCount = quint16(in.Number(2));
                c.OutputMaxCount = quint16(in.Number(2));
                c.RangeZero = qint16(quint16(in.Number(2)));
                c.RangeSpan = qint16(quint16(in.Number(2)));
                c.SensorType = in.Byte();
                c.OutputType = in.Byte();
                run.Add(Element::Config, EncodeConfigFrame(c));
                break;
            }
            case 5:
                // `Ambiguous` excuses a reply-shaped window only where a reply element starts.
                run.Add(Element::Reply, EncodeReply(ReplyCodes[in.Byte() % 4]));
                break;
            case 6:
                run.Quiet();
                break;
            case 7:
                // Pieces range from 1 to 64 bytes.
                run.SetPiece(1 + in.Byte() % 64);
                break;
            case 8: {
                // Its check byte matches, but noise gives it away: it must not be stored.
                StatusFrame f = ReadStatus(in);
                // When the script's fields are already possible, the sensor type is pushed past
                // the highest one; otherwise the frame is already impossible as read.
                if (FieldsPossible(f))
                    f.SensorType = quint8(HighestSensorType + 1 + in.Byte() % 251);
                run.Add(Element::Impossible, EncodeStatusFrame(f));
                break;
            }
        }
    }
    run.Finish();
    return 0;
}
