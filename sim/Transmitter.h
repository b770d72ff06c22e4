#pragma once

#include <QByteArray>
#include <QList>
#include <array>
#include <optional>
#include <random>

#include "link/Protocol.h"

namespace kv480::sim {

/// What can go wrong with the simulated instrument and its line.
struct Faults {
    bool sensorFault = false;  ///< reads are answered with BA F7: no sensor to measure
    bool outputFault = false;  ///< every status frame is followed by BA F6
    bool silent = false;       ///< receives and answers nothing, like a dead line
    int corruptEvery = 0;      ///< every Nth marked frame leaves with a wrong checksum; 0: never
    int splitSize = 0;         ///< frames leave in pieces of this many bytes; 0: whole
    int splitDelayMs = 16;     ///< between the pieces of a split frame
    int garbageBytes = 0;      ///< line noise sent after every frame
    int garbageDelayMs = 5;    ///< between a frame and the noise that follows it
    int unplugAfterMs = -1;    ///< the device goes away this long after the first byte; -1: never
    int joinEvery = 0;  ///< every Nth answer waits for the next one and both leave in one write
};

/// The instrument's starting point. Defaults: thermocouple K, 4-20 mA, 0 to 400 °C,
/// calibrated at 819 and 4095 counts, warming from 25 °C towards 150 °C.
struct TransmitterSetup {
    quint8 sensorType = 1;
    quint8 outputType = 0;
    qint16 rangeZero = 0;
    qint16 rangeSpan = 400;
    /// (minimum, maximum count) of the 4-20 mA and of the 0-10 V output.
    std::array<std::array<quint16, 2>, 2> calibration{{{819, 4095}, {0, 4095}}};
    bool uncalibrated = false;  ///< both outputs report a maximum count of 0
    double startTemperature = 25.0;
    double setPoint = 150.0;
    double settlingSeconds = 60.0;  ///< time constant of the approach to the set point
    double noise = 0.05;            ///< largest deviation of the sensor reading, °C
    double ambient = 28.0;          ///< the circuit starts here and warms by a few degrees
    int replyDelayMs = 15;          ///< the instrument's time to answer a command
    unsigned seed = 480;
    /// The output stage's own error, which the counts do not show and a trim corrects: an
    /// offset in % of the output span and a gain error in %. A check as found fails by a
    /// little with these.
    double outputOffsetPercent = 0.125;
    double outputGainErrorPercent = 0.3;
    /// A calibrator at the input from the start, °C; none: the sensor warms as above.
    std::optional<double> inputTemperature;
    /// Time constant, s, with which the sensor follows the input (a bath or a dry-block
    /// takes a while to reach the probe); 0: at once.
    double inputSettlingSeconds = 0.0;
    /// This unit's own input error, °C: it reads and drives its output as if the input were
    /// this much warmer.
    double inputOffset = 0.0;
};

/// The transmitter as a device on the line: it reads the host's byte stream, acts on every
/// command and frame, and returns the frames it sends back, each one whole. Time is given
/// by the caller in milliseconds, so the model is deterministic for a given seed.
class Transmitter {
public:
    explicit Transmitter(const TransmitterSetup& setup = {});

    /// Bytes from the host arriving at `nowMs`; returns the frames to send, in order.
    QList<QByteArray> Receive(const QByteArray& bytes, qint64 nowMs);
    /// The line has been quiet since the last byte: completes a frame that can only be
    /// told by its end (a short 0xF8 frame) and answers what followed it.
    QList<QByteArray> LineIdle(qint64 nowMs);
    /// True while a frame is partly received.
    bool Pending() const { return !frame_.isEmpty(); }
    /// Forgets a partly received frame.
    void DropPartial() { frame_.clear(); }

    /// A quiet line this long ends a partial frame.
    static constexpr int FrameGapMs = 100;

    Faults faults;

    ConfigFrame Config() const;
    /// The reading the instrument would send at `nowMs`.
    StatusFrame Measure(qint64 nowMs);
    /// Sensor temperature in thousandths of a degree at `nowMs`, noise included.
    qint32 SensorMilli(qint64 nowMs);
    qint32 CircuitMilli(qint64 nowMs);
    /// Output in thousandths of a count for a sensor temperature.
    quint32 OutputMilliCount(double temperature) const;
    /// Calibration (minimum, maximum count) of output type 0 or 1.
    std::array<quint16, 2> Calibration(int outputType) const {
        return calibration_.at(std::size_t(outputType));
    }
    /// True while the output is driven at a trimmed point instead of the measurement.
    bool Trimming(qint64 nowMs) const;
    void Uncalibrate();

    /// A calibrator at the input from `nowMs` on: the sensor moves from where it is towards
    /// this temperature (at once, or with the input's settling time constant) instead of
    /// warming.
    void SetInputTemperature(double celsius, qint64 nowMs);
    /// The largest deviation of the sensor reading from now on, °C.
    void SetNoise(double celsius) { setup_.noise = celsius; }
    std::optional<double> InputTemperature() const { return input_; }
    /// The sensor temperature at `nowMs` without the reading's noise.
    double TrueTemperature(qint64 nowMs) const;
    /// What the unit takes the sensor temperature to be: `TrueTemperature` plus its own
    /// input offset, no noise.
    double MeasuredTemperature(qint64 nowMs) const {
        return TrueTemperature(nowMs) + setup_.inputOffset;
    }
    /// What a multimeter in the output loop reads at `nowMs`: milliamperes on the 4-20 mA
    /// output, volts on the 0-10 V one, the output stage's error included.
    double LoopOutput(qint64 nowMs) const;
    /// "mA" or "V", the unit of `LoopOutput`.
    QString LoopUnit(qint64 nowMs) const;

    /// Counters, for tests and the simulator's log.
    int IgnoredBytes() const { return ignoredBytes_; }

private:
    void Take(quint8 byte, qint64 nowMs, QList<QByteArray>& out);
    void EndPartialFrame(qint64 nowMs, QList<QByteArray>& out);
    void CompleteFrame(qint64 nowMs, QList<QByteArray>& out);
    void ApplyProgram(const QByteArray& frame, QList<QByteArray>& out);
    void OutputPoint(quint8 selector, quint16 value, qint64 nowMs);
    void OutputAdjust(const QByteArray& frame, qint64 nowMs);
    /// True when a short frame with this selector is the second point of the pair whose
    /// first point came just before.
    bool SecondPointDue(quint8 selector, qint64 nowMs) const;
    /// Takes the first four bytes as a point frame and reads the rest afresh.
    void Reread(const QByteArray& frame, qint64 nowMs, QList<QByteArray>& out);
    void Send(QByteArray frame, bool marked, QList<QByteArray>& out);
    double Noise();
    /// The output type the loop carries now: the one being trimmed, or the configured one.
    int LoopType(qint64 nowMs) const;

    TransmitterSetup setup_;
    quint8 sensorType_;
    quint8 outputType_;
    qint16 rangeZero_;
    qint16 rangeSpan_;
    std::array<std::array<quint16, 2>, 2> calibration_;
    std::optional<double> input_;
    // Where the sensor was when the input last changed, and when: the lag starts there.
    double inputFrom_ = 0.0;
    qint64 inputSinceMs_ = 0;

    // The trim session of the output adjustment: the points sent, the one driven now.
    std::array<std::array<quint16, 2>, 2> trim_;
    int trimType_ = 0;
    int trimPoint_ = 0;
    qint64 lastTrimMs_ = -1;
    // The host names the two points of an output together, low then high, back to back.
    int pairLowSelector_ = -1;
    qint64 pairLowMs_ = 0;

    QByteArray frame_;  ///< a multi-byte frame being received
    qint64 lastByteMs_ = 0;
    std::mt19937 random_;
    int markedSent_ = 0;
    int ignoredBytes_ = 0;
};

/// Bytes leaving at a given time, one write on the line.
struct Chunk {
    qint64 dueMs;
    QByteArray bytes;
};

/// The line from the instrument to the host at 19200 baud: frames leave one after another,
/// each no earlier than the instrument's reply delay, split and followed by noise as the
/// faults say.
class Line {
public:
    explicit Line(unsigned seed = 480) : random_(seed) {}
    /// The chunks that carry `frames`, produced at `nowMs`.
    QList<Chunk> Shape(const QList<QByteArray>& frames, qint64 nowMs, int replyDelayMs,
                       const Faults& faults);
    /// Forgets the transmission under way.
    void Reset() { freeMs_ = 0; }

    /// Noise never holds a byte that starts a frame (0xAA, 0xBA).
    QByteArray Garbage(int count);

private:
    qint64 freeMs_ = 0;  ///< when the line has sent everything scheduled so far
    std::mt19937 random_;
};

/// Time to send `bytes` bytes at 19200 baud, 10 bits a byte, in milliseconds (rounded up).
inline qint64 TransmissionMs(qsizetype bytes) {
    return (qint64(bytes) * 10 * 1000 + 19199) / 19200;
}

/// How long an output stays at its trimmed point after the last adjustment frame.
inline constexpr int TrimHoldMs = 2000;

}  // namespace kv480::sim
