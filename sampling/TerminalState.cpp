/*
 * SampleStore packs three arrays into one fixed reservation: every temperature, then every output
 * count, then a 19-byte stamp slot per sample. TerminalState fills the next slot from its latest
 * reading fields (SensorMilli, OutputCount) and folds the new temperature into running minimum,
 * maximum and average values. It also converts output counts to a signal or a percentage using the
 * calibration counts. Every conversion checks its divisor first and throws Error rather than
 * return an infinite value. The two free functions at the end map output and sensor codes to short
 * display text.
 */
#include "sampling/TerminalState.h"

#include <algorithm>
#include <cstring>

#include "sampling/Error.h"

namespace kv480 {

// Each sample takes two doubles plus one stamp slot, 16 + 19 = 35 bytes. The default capacity of
// 1,000,000 samples therefore reserves 35,000,000 bytes up front.
SampleStore::SampleStore(quint32 capacity)
    : capacity_(capacity), memory_(std::size_t(capacity) * (2 * sizeof(double) + StampLength)) {}

int SampleStore::StampLengthOf(quint32 i) const {
    const char* p = StampBytes(i);
    // A stamp that fills all 19 bytes has no terminating zero. memchr is bounded by StampLength,
    // so such a stamp reads as 19 characters and the search never runs into the next slot.
    const void* zero = std::memchr(p, 0, StampLength);
    return zero ? int(static_cast<const char*>(zero) - p) : StampLength;
}

QString SampleStore::SampleStamp(quint32 i) const {
    // The explicit length keeps the conversion inside the slot, one character per byte.
    return QString::fromLatin1(StampBytes(i), StampLengthOf(i));
}

void SampleStore::SetSampleStamp(quint32 i, const QString& stamp) {
    char* p = StampBytes(i);
    // Text longer than 19 code units is cut. Only the low byte of each unit survives, so U+00E9
    // stays 0xE9 but U+20AC is stored as 0xAC.
    const int n = std::min<int>(int(stamp.size()), StampLength);
    for (int k = 0; k < n; ++k)
        p[k] = char(stamp.at(k).unicode() & 0xFF);
    // Zeroing the rest of the slot clears any tail left by a longer earlier stamp. When n is 19,
    // nothing is zeroed.
    std::memset(p + n, 0, StampLength - n);
}

void SampleStore::SetSampleStamp(quint32 i, const QDateTime& when) {
    WriteStamp(StampBytes(i), when);
}

QString SampleStore::SampleDate(quint32 i) const {
    const QString stamp = SampleStamp(i);
    // The stamp splits at its first blank: the text before it is the time and the text after it is
    // the date. A stamp with no blank gives an empty date and the whole stamp as the time.
    const int blank = int(stamp.indexOf(QLatin1Char(' ')));
    return blank < 0 ? QString() : stamp.mid(blank + 1);
}

QString SampleStore::SampleTime(quint32 i) const {
    const QString stamp = SampleStamp(i);
    const int blank = int(stamp.indexOf(QLatin1Char(' ')));
    return blank < 0 ? stamp : stamp.left(blank);
}

quint32 TerminalState::AppendSample(const QDateTime& now) {
    // The check runs before anything is written, so index i is always below the capacity and
    // inside the reservation.
    if (StoreFull()) {
        throw Error(QStringLiteral("A memória de amostras está cheia (%1 amostras).")
                        .arg(Store.Capacity()));
    }
    const quint32 i = SampleCount;
    // SensorMilli is in thousandths of a degree; for example 23456 is stored as 23.456.
    const double t = SensorMilli * 0.001;
    Store.SampleTemperatures()[i] = t;
    Store.SampleOutputs()[i] = double(OutputCount);
    Store.SetSampleStamp(i, now);
    // SampleCount advances only after the values, the stamp and the statistics are all written. A
    // slot therefore counts as stored only once it is complete.
    UpdateStatisticsFromSample(i);
    SampleCount = i + 1;
    return i;
}

void TerminalState::UpdateStatistics(double t, const QString& stamp, quint32 n) {
    UpdateStatistics(t, stamp);
    // This overrides the increment just made. For example, with the sum at 100 after adding t and
    // n = 4, the average is 25. An n of 0 is treated as 1, so the division never divides by zero.
    TemperatureCount = std::max<quint32>(n, 1);
    AverageTemperature = TemperatureSum / TemperatureCount;
}

void TerminalState::UpdateStatistics(double t, const QString& stamp) {
    // The comparisons are strict, so a later equal temperature keeps the earlier stamp as the
    // extreme.
    if (t < MinTemperature) {
        MinTemperature = t;
        MinStamp = stamp;
    }
    if (t > MaxTemperature) {
        MaxTemperature = t;
        MaxStamp = stamp;
    }
    TemperatureSum += t;
    ++TemperatureCount;
    AverageTemperature = TemperatureSum / TemperatureCount;
}

// This matches UpdateStatistics but builds a stamp QString only when the sample becomes a new
// extreme, not for every appended sample.
void TerminalState::UpdateStatisticsFromSample(quint32 i) {
    const double t = Store.SampleTemperatures()[i];
    if (t < MinTemperature) {
        MinTemperature = t;
        MinStamp = Store.SampleStamp(i);
    }
    if (t > MaxTemperature) {
        MaxTemperature = t;
        MaxStamp = Store.SampleStamp(i);
    }
    TemperatureSum += t;
    ++TemperatureCount;
    AverageTemperature = TemperatureSum / TemperatureCount;
}

void TerminalState::ResetSampleStore() {
    SampleCount = 0;
    // Minimum starts at 1500 and maximum at 0, so the first sample after a reset below 1500
    // becomes the minimum and the first one above 0 becomes the maximum. Sample memory is not
    // cleared; later appends overwrite the old slots.
    MinTemperature = 1500.0;
    MaxTemperature = 0.0;
    AverageTemperature = 0.0;
    TemperatureSum = 0.0;
    TemperatureCount = 0;
}

namespace {

// Being noreturn lets the converters call it without a return path after it.
[[noreturn]] void ZeroFullScale() {
    throw Error(QStringLiteral(
        "Divisão por zero na conversão da saída: a contagem máxima de calibração é 0."));
}

}  // namespace

double TerminalState::OutputSignal(double count) const {
    if (OutputMaxCount == 0)
        ZeroFullScale();
    // For output type 1 the full scale is 10, otherwise 20. Example: count 2048 with
    // OutputMaxCount 4096 and type 0 gives 2048 × 20 / 4096 = 10.
    return count * (OutputType == 1 ? 10.0 : 20.0) / double(OutputMaxCount);
}

double TerminalState::OutputLevel(double count) const {
    if (OutputMaxCount == 0)
        ZeroFullScale();
    // Example: count 1024 of 4096 gives 25.
    return count * 100.0 / double(OutputMaxCount);
}

double TerminalState::OutputLevelBetweenCalibration(double count) const {
    const double span = double(OutputMaxCount) - double(OutputMinCount);
    if (span == 0.0) {
        throw Error(QStringLiteral("Divisão por zero no nível da saída: as contagens mínima e "
                                   "máxima de calibração são "
                                   "iguais (%1).")
                        .arg(OutputMaxCount));
    }
    // Example: calibration counts 800 and 4000 with count 2400 give 1600 × 100 / 3200 = 50. A
    // count below the minimum gives a negative level.
    return (count - double(OutputMinCount)) * 100.0 / span;
}

std::optional<double> TerminalState::ShownOutputLevel(double count) const {
    switch (OutputType) {
        case 0:
            return OutputLevelBetweenCalibration(count);
        case 1:
            return OutputLevel(count);
        default:
            return std::nullopt;
    }
}

QString OutputSignalUnit(int outputType) {
    switch (outputType) {
        case 0:
            return QStringLiteral("mA");
        case 1:
            return QStringLiteral("V");
        default:
            return {};
    }
}

QString SensorShortName(int sensorType) {
    switch (sensorType) {
        case 0:
            return QStringLiteral("TCJ");
        case 1:
            return QStringLiteral("TCK");
        case 2:
            return QStringLiteral("RTD-2");
        case 3:
            return QStringLiteral("RTD-3");
        case 4:
            return QStringLiteral("RTD-4");
        default:
            return {};
    }
}

}  // namespace kv480
