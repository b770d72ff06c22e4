// The sample log loader under arbitrary files. The bytes are read as a file (with a size) and
// as a stream (without one); both readings must agree. A refused file leaves the terminal as
// it was; an accepted one is put into a store that already holds samples, replayed, and saved
// again, which must give the file's own bytes back.

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>
#include <cmath>
#include <cstring>

#include "files/SampleLogFile.h"
#include "fuzz/FuzzSupport.h"
#include "link/MeasurementProcessor.h"
#include "sampling/Error.h"
#include "unit/UnitFakes.h"

using namespace kv480;
using kv480::fuzz::Require;
using kv480::fuzz::SameBits;

namespace {

constexpr quint32 Capacity = 8;

// Two samples and a configuration, as a terminal holds them before the operator loads a file.
void FillTerminal(TerminalState& s) {
    s.SensorType = 1;
    s.RangeZero = 0;
    s.RangeSpan = 400;
    s.OutputMinCount = 819;
    s.OutputMaxCount = 4095;
    s.OutputType = 0;
    s.OutputReversed = 0;
    s.MinTemperature = 500.0;
    s.MaxTemperature = -10.0;
    for (quint32 i = 0; i < 2; ++i) {
        s.SensorMilli = 25500 + 500 * qint32(i);
        s.OutputCount = 2048 + i;
        s.AppendSample(QDateTime(QDate(2024, 3, 5), QTime(14, 25, int(i))));
    }
    s.SamplesUnsaved = true;
}

// Everything of the terminal state a load may touch, as bytes.
QByteArray Snapshot(const TerminalState& s) {
    QByteArray out;
    auto add = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    add(s.SensorType);
    add(s.RangeZero);
    add(s.RangeSpan);
    add(s.OutputMinCount);
    add(s.OutputMaxCount);
    add(s.OutputType);
    add(s.OutputReversed);
    add(s.SampleCount);
    add(s.SamplesUnsaved);
    add(s.MinTemperature);
    add(s.MaxTemperature);
    add(s.AverageTemperature);
    add(s.TemperatureSum);
    add(s.TemperatureCount);
    out += s.MinStamp.toUtf8() + '|' + s.MaxStamp.toUtf8();
    const SampleStore& store = s.Store;
    out.append(reinterpret_cast<const char*>(store.SampleTemperatures()),
               qsizetype(store.Capacity() * sizeof(double)));
    out.append(reinterpret_cast<const char*>(store.SampleOutputs()),
               qsizetype(store.Capacity() * sizeof(double)));
    out.append(store.StampBytes(0), qsizetype(store.Capacity()) * StampLength);
    return out;
}

bool SameRead(const SampleLogRead& a, const SampleLogRead& b) {
    return a.status == b.status && a.message == b.message && a.log.SensorType == b.log.SensorType &&
           a.log.RangeZero == b.log.RangeZero && a.log.RangeSpan == b.log.RangeSpan &&
           a.log.OutputMinCount == b.log.OutputMinCount &&
           a.log.OutputMaxCount == b.log.OutputMaxCount && a.log.OutputType == b.log.OutputType &&
           a.log.OutputReversed == b.log.OutputReversed && a.log.SampleCount == b.log.SampleCount &&
           a.log.Samples == b.log.Samples;
}

// What saving the loaded samples must write: the file's first bytes, each stamp ending at
// its first zero byte.
QByteArray Normalised(const QByteArray& file, quint32 n) {
    QByteArray out = file.left(SampleLogSize(n));
    for (quint32 i = 0; i < n; ++i) {
        char* stamp = out.data() + SampleLogHeaderSize + 16 * qint64(n) + qint64(i) * StampLength;
        if (void* zero = std::memchr(stamp, 0, StampLength))
            std::memset(zero, 0, std::size_t(stamp + StampLength - static_cast<char*>(zero)));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    TerminalState state(Capacity);
    FillTerminal(state);
    const QByteArray before = Snapshot(state);

    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    const SampleLogRead read = ReadSampleLog(buffer, Capacity);
    test::PipeDevice stream(file, 7);
    stream.open(QIODevice::ReadOnly);
    Require(SameRead(read, ReadSampleLog(stream, Capacity)),
            "a file and a stream of the same bytes are read differently");

    const bool marked = size > 0 && data[0] == quint8(SampleLogMarker);
    Require((read.status == SampleLogRead::InvalidType) == !marked,
            "the marker decides whether the type is valid");
    if (read.status != SampleLogRead::Ok) {
        Require(!read.message.isEmpty(), "a refused file without a reason");
        Require(Snapshot(state) == before, "a refused file changed the terminal");
        return 0;
    }
    const quint32 n = read.log.SampleCount;
    Require(n <= Capacity, "accepted more samples than fit");
    Require(qsizetype(size) >= SampleLogSize(n), "accepted a file shorter than it announces");

    ApplySampleLog(read.log, state);
    Require(state.SampleCount == n, "the sample count is not the file's");
    for (quint32 i = 0; i < n; ++i) {
        const double t = state.Store.SampleTemperatures()[i];
        Require(SameBits(t, qFromLittleEndian<double>(data + SampleLogHeaderSize + 8 * i)),
                "a temperature is not the file's");
        Require(std::isfinite(t) && std::isfinite(state.Store.SampleOutputs()[i]),
                "accepted a value that is no number");
    }

    // The replay folds the loaded temperatures into the statistics already there.
    const double sumBefore = state.TemperatureSum;
    const quint32 countBefore = state.TemperatureCount;
    test::FixedClock clock;
    test::RecordingView view;
    view.logTicked = (size & 1) != 0;
    view.curveItem = int(size % 4) - 1;
    MeasurementProcessor processor(state, view, view, clock, ',');
    bool replayed = true;
    try {
        processor.ProcessSamples();
    } catch (const Error&) {
        replayed = false;  // an output that cannot be converted (full scale 0)
    }
    if (replayed) {
        double sum = sumBefore;
        for (quint32 i = 0; i < n; ++i)
            sum += state.Store.SampleTemperatures()[i];
        Require(state.TemperatureCount == countBefore + n, "the replay missed a sample");
        Require(SameBits(state.TemperatureSum, sum), "the replay's sum is wrong");
    }

    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    WriteSampleLog(saved, state);
    Require(saved.data() == Normalised(file, n), "saving the loaded file gives other bytes");
    return 0;
}
