#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "sampling/Clock.h"
#include "sampling/ReservedMemory.h"

namespace kv480 {

inline constexpr quint32 SampleCapacity = 1'000'000;

/// The samples: temperatures and outputs as doubles and each stamp as 19 fixed bytes
/// (35 bytes a sample). The whole capacity is reserved at one address that never moves, so
/// a pointer a reader holds stays good; memory is taken page by page as samples are
/// written, so a store that holds few samples costs little.
class SampleStore {
public:
    explicit SampleStore(quint32 capacity = SampleCapacity);

    quint32 Capacity() const { return capacity_; }

    /// `SampleTemperatures`: degrees Celsius.
    double* SampleTemperatures() { return Temperatures(); }
    const double* SampleTemperatures() const { return Temperatures(); }
    /// `SampleOutputs`: output counts, whole numbers held as doubles.
    double* SampleOutputs() { return Temperatures() + capacity_; }
    const double* SampleOutputs() const { return Temperatures() + capacity_; }

    /// The 19 bytes of a stamp; a shorter text ends at the first zero byte.
    const char* StampBytes(quint32 i) const { return Stamps() + std::size_t(i) * StampLength; }
    char* StampBytes(quint32 i) { return Stamps() + std::size_t(i) * StampLength; }
    /// Characters before the first zero byte (at most 19).
    int StampLengthOf(quint32 i) const;

    /// `SampleStamps`[i], one character per byte (Latin-1).
    QString SampleStamp(quint32 i) const;
    /// Keeps the low byte of the first 19 UTF-16 code units; a shorter text is zero-padded.
    void SetSampleStamp(quint32 i, const QString& stamp);
    void SetSampleStamp(quint32 i, const QDateTime& when);

    /// `SampleDates`[i] and `SampleTimes`[i]: the date and the time of the stamp, split at
    /// its first blank, so loaded samples show their own date and time too.
    QString SampleDate(quint32 i) const;
    QString SampleTime(quint32 i) const;

private:
    // Temperatures, then outputs, then stamps, in one reservation.
    double* Temperatures() const { return reinterpret_cast<double*>(memory_.Bytes()); }
    char* Stamps() const { return memory_.Bytes() + std::size_t(capacity_) * 2 * sizeof(double); }

    quint32 capacity_;
    ReservedMemory memory_;
};

/// Everything the terminal knows apart from its controls.
struct TerminalState {
    explicit TerminalState(quint32 capacity = SampleCapacity) : Store(capacity) {}

    SampleStore Store;
    QString MinStamp;
    QString MaxStamp;
    qint32 UnansweredReads = 0;
    bool SamplingStopped = false;
    bool Connected = false;
    bool SamplesUnsaved = false;
    double TemperatureSum = 0.0;
    /// Temperatures folded into the statistics since the last reset.
    quint32 TemperatureCount = 0;
    bool OutputFault = false;
    QString RunLogName;
    quint32 SampleCount = 0;
    qint32 SensorMilli = 0;
    qint32 CircuitMilli = 0;
    quint32 OutputCount = 0;
    qint16 RangeZero = 0;
    qint16 RangeSpan = 0;
    quint8 SensorType = 0;
    quint8 OutputType = 0;
    quint8 OutputReversed = 0;
    double MinTemperature = 0.0;
    double MaxTemperature = 0.0;
    double AverageTemperature = 0.0;
    quint32 OutputMinCount = 0;
    quint32 OutputMaxCount = 0;
    bool SamplingActive = false;

    bool StoreFull() const { return SampleCount >= Store.Capacity(); }

    /// Stores the latest reading as a new sample stamped `now`, folds it into the
    /// statistics and returns its index. Throws `Error` when the store is full.
    quint32 AppendSample(const QDateTime& now);

    /// Folds `t` into the statistics. The average is over every temperature folded in since
    /// the last reset, also when a replay lands on top of earlier samples.
    void UpdateStatistics(double t, const QString& stamp);
    /// The same for a caller that knows how many temperatures the statistics cover with `t`
    /// (n >= 1): the average is the sum over n.
    void UpdateStatistics(double t, const QString& stamp, quint32 n);
    /// The same, reading the stamp from sample `i` only when it becomes an extreme.
    void UpdateStatisticsFromSample(quint32 i);

    void ResetSampleStore();

    /// Milliamperes (4-20 mA) or volts (0-10 V) for an output count. Throws `Error` when the
    /// full scale is 0, so no infinite or undefined value ever reaches a panel or a file.
    double OutputSignal(double count) const;
    /// Percent of the full scale. Throws like `OutputSignal`.
    double OutputLevel(double count) const;
    /// The 4-20 mA level panel: percent between the two calibration counts. Throws when they
    /// are equal.
    double OutputLevelBetweenCalibration(double count) const;
    /// What the level panel shows: between the calibration counts for 4-20 mA, of the full
    /// scale for 0-10 V; nullopt for another output type. Throws like the conversions.
    std::optional<double> ShownOutputLevel(double count) const;
};

/// Unit of the output signal: "mA" for output type 0, "V" for 1, empty for others.
QString OutputSignalUnit(int outputType);

/// Short name of a sensor code ("TCJ", "TCK", "RTD-2", "RTD-3", "RTD-4"), empty for others.
QString SensorShortName(int sensorType);

}  // namespace kv480
