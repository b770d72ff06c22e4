/*
 * Models the instrument byte by byte and shapes its replies for the line. Receive feeds each byte
 * to Take, which answers a one-byte command at once or collects a frame begun by the start marker
 * or 0xF8 in frame_. CompleteFrame decides when a collected frame is whole, and EndPartialFrame,
 * called before each new byte and from LineIdle, closes a short frame once the line has been quiet
 * for FrameGapMs. Point and adjustment frames fill trim_, which drives the output for TrimHoldMs
 * and which the apply command copies into calibration_. Readings come from the setup, the caller's
 * time and a seeded generator; Line turns answer frames into timed chunks.
 */
#include "sim/Transmitter.h"

#include <algorithm>
#include <cmath>

namespace kv480::sim {

namespace {

// Big-endian: bytes 0x10 0x00 give 4096. The caller keeps offset + 1 inside the frame.
quint16 U16At(const QByteArray& b, int offset) {
    return quint16((quint8(b[offset]) << 8) | quint8(b[offset + 1]));
}

// An adjustment frame carries the output type and the adjusted point (0 or 1) in bytes 1
// and 2, and counts of at most 4096 (high byte at most 0x10) in bytes 3-4 and 5-6.
constexpr quint8 MaxCountHighByte = 0x10;

// Only the high bytes are checked, so this tells whether the bytes could hold adjustment counts,
// not that each count is at most 4096.
bool CountsFit(const QByteArray& frame) {
    return quint8(frame[3]) <= MaxCountHighByte && quint8(frame[5]) <= MaxCountHighByte;
}

/// F8 s . . F8 s+1: the start of a low point frame followed by its high point frame.
bool LooksLikePointPair(const QByteArray& frame) {
    // An even selector is a low point; bytes 4 and 5 are then the command and selector of the
    // following frame, as in F8 02 .. .. F8 03.
    const quint8 selector = quint8(frame[1]);
    return selector % 2 == 0 && quint8(frame[4]) == OutputFrameCommand &&
           quint8(frame[5]) == selector + 1;
}

}  // namespace

Transmitter::Transmitter(const TransmitterSetup& setup)
    : setup_(setup),
      sensorType_(setup.sensorType),
      outputType_(setup.outputType),
      rangeZero_(setup.rangeZero),
      rangeSpan_(setup.rangeSpan),
      calibration_(setup.calibration),
      input_(setup.inputTemperature),
      inputFrom_(setup.startTemperature),
      random_(setup.seed) {
    if (setup.uncalibrated)
        Uncalibrate();
    // The trim set starts as the calibration, so trimming one point leaves the other at its
    // calibrated count when applied.
    trim_ = calibration_;
}

void Transmitter::Uncalibrate() {
    calibration_[0] = {0, 0};
    calibration_[1] = {0, 0};
}

QList<QByteArray> Transmitter::Receive(const QByteArray& bytes, qint64 nowMs) {
    QList<QByteArray> out;
    if (faults.silent)
        return out;
    for (char c : bytes)
        Take(quint8(c), nowMs, out);
    return out;
}

QList<QByteArray> Transmitter::LineIdle(qint64 nowMs) {
    QList<QByteArray> out;
    EndPartialFrame(nowMs, out);
    return out;
}

void Transmitter::EndPartialFrame(qint64 nowMs, QList<QByteArray>& out) {
    // Take calls this before storing each byte, so a byte that arrives after a long pause first
    // ends the stale frame.
    if (frame_.isEmpty() || nowMs - lastByteMs_ < FrameGapMs)
        return;
    // Copied and cleared before acting, since the Take calls below may start a new frame in
    // frame_.
    const QByteArray frame = frame_;
    frame_.clear();
    // A short 0xF8 frame whose end could not be told from its content ends with the line
    // going quiet, and what came after it is read afresh; anything else left over is an
    // incomplete frame and is dropped.
    if (quint8(frame[0]) != OutputFrameCommand || frame.size() < OutputPointFrameLength) {
        ignoredBytes_ += int(frame.size());
        return;
    }
    // Seven bytes that could also have been two points, and then nothing: an adjustment.
    if (frame.size() == OutputAdjustFrameLength && CountsFit(frame)) {
        // The time of the last byte, not now, so the trim hold counts from when the frame actually
        // ended.
        OutputAdjust(frame, lastByteMs_);
        return;
    }
    // The first four bytes are a point and the rest is read afresh: F8 00 03 FF AA reads as point
    // 0 at 0x03FF, then AA starts a new frame.
    OutputPoint(quint8(frame[1]), U16At(frame, 2), lastByteMs_);
    for (int i = OutputPointFrameLength; i < frame.size(); ++i)
        Take(quint8(frame[i]), lastByteMs_, out);
}

void Transmitter::Take(quint8 byte, qint64 nowMs, QList<QByteArray>& out) {
    EndPartialFrame(nowMs, out);
    lastByteMs_ = nowMs;
    // Once a frame has started, every byte belongs to it until it completes or the line goes
    // quiet, so command bytes inside it are not acted on.
    if (!frame_.isEmpty()) {
        frame_.append(char(byte));
        CompleteFrame(nowMs, out);
        return;
    }
    switch (byte) {
        case ReadSampleCommand:
            if (faults.sensorFault) {
                Send(EncodeReply(SensorFaultReply), false, out);
                break;
            }
            // Status frames are marked and count towards corruptEvery; the one-byte replies never
            // do.
            Send(EncodeStatusFrame(Measure(nowMs)), true, out);
            if (faults.outputFault)
                Send(EncodeReply(OutputFaultReply), false, out);
            break;
        case ReadConfigCommand:
            Send(EncodeConfigFrame(Config()), true, out);
            break;
        case ApplyOutputCommand:
            // Copies the pair of the output type last trimmed, once any point or adjustment has
            // been received; the trim hold does not have to be running.
            if (lastTrimMs_ >= 0)
                calibration_[std::size_t(trimType_)] = trim_[std::size_t(trimType_)];
            Send(EncodeReply(OutputAdjustedReply), false, out);
            break;
        case StartMarker:
        case OutputFrameCommand:
            frame_.append(char(byte));
            break;
        default:
            // Unknown bytes outside a frame are counted and get no answer.
            ++ignoredBytes_;
            break;
    }
}

void Transmitter::CompleteFrame(qint64 nowMs, QList<QByteArray>& out) {
    const int n = int(frame_.size());
    if (quint8(frame_[0]) == StartMarker) {
        // A program frame has one length: it collects until then, and a shorter one left by a
        // quiet line is dropped as incomplete.
        if (n == ProgramFrameLength) {
            const QByteArray frame = frame_;
            frame_.clear();
            ApplyProgram(frame, out);
        }
        return;
    }
    // The two 0xF8 frames share their first byte; they are told apart by what the bytes
    // can hold, and by the line going quiet after a short frame (LineIdle).
    if (n == OutputPointFrameLength) {
        const quint8 selector = quint8(frame_[1]);
        // Taken at once when bytes 1 and 2 cannot be an adjustment's output type and point (each 0
        // or 1), or when it is the high point due right after its low point; otherwise it waits
        // for more bytes or for the line to go quiet.
        if (selector > 1 || quint8(frame_[2]) > 1 || SecondPointDue(selector, nowMs)) {
            OutputPoint(selector, U16At(frame_, 2), nowMs);
            frame_.clear();
        }
        return;
    }
    if (n == OutputAdjustFrameLength) {
        // A low point below 512 followed by its high point reads like an adjustment too
        // (F8 00 00 00 F8 01 00 ..): the eighth byte, coming at once, tells them apart.
        if (CountsFit(frame_) && LooksLikePointPair(frame_))
            return;
        // Reaching seven bytes means the fourth byte did not settle it, so bytes 1 and 2 are each
        // 0 or 1 here.
        const QByteArray frame = frame_;
        frame_.clear();
        if (CountsFit(frame)) {
            OutputAdjust(frame, nowMs);
            return;
        }
        // A count's high byte too large: not an adjustment, so a point followed by three bytes
        // read afresh.
        Reread(frame, nowMs, out);
        return;
    }
    // An eighth byte arrives only after the pair test above held; the low point is taken, and the
    // following F8 s+1 frame then completes at once through SecondPointDue.
    if (n > OutputAdjustFrameLength) {
        const QByteArray frame = frame_;
        frame_.clear();
        Reread(frame, nowMs, out);
    }
}

void Transmitter::Reread(const QByteArray& frame, qint64 nowMs, QList<QByteArray>& out) {
    OutputPoint(quint8(frame[1]), U16At(frame, 2), nowMs);
    for (int i = OutputPointFrameLength; i < frame.size(); ++i)
        Take(quint8(frame[i]), nowMs, out);
}

bool Transmitter::SecondPointDue(quint8 selector, qint64 nowMs) const {
    // A low point with selector 2 at 1000 ms makes a four-byte frame with selector 3 before 1100
    // ms the second point of the pair.
    return pairLowSelector_ >= 0 && selector == pairLowSelector_ + 1 &&
           nowMs - pairLowMs_ < FrameGapMs;
}

void Transmitter::ApplyProgram(const QByteArray& frame, QList<QByteArray>& out) {
    const auto* b = reinterpret_cast<const quint8*>(frame.constData());
    // The last byte must be the end marker, the checksum must match, the sensor type must be 0 to
    // 4 and the output type 0 or 1; anything else is counted as ignored and gets no reply.
    const bool valid = b[ProgramFrameLength - 1] == EndMarker &&
                       ChecksumOk(b, ProgramFrameLength) && b[1] <= 4 && b[2] <= 1;
    if (!valid) {
        ignoredBytes_ += ProgramFrameLength;
        return;
    }
    sensorType_ = b[1];
    outputType_ = b[2];
    // Both range ends are signed big-endian values, in bytes 4-5 and 6-7.
    rangeZero_ = qint16(U16At(frame, 4));
    rangeSpan_ = qint16(U16At(frame, 6));
    Send(EncodeReply(ProgrammedReply), false, out);
}

void Transmitter::OutputPoint(quint8 selector, quint16 value, qint64 nowMs) {
    // Selectors 0 to 3 are output type times two plus point: selector 3 is the high point of
    // output type 1.
    if (selector > 3) {
        ignoredBytes_ += OutputPointFrameLength;
        return;
    }
    trimType_ = selector / 2;
    trimPoint_ = selector % 2;
    // Only a low point opens the window for its high point; a high point closes it.
    pairLowSelector_ = trimPoint_ == 0 ? selector : -1;
    pairLowMs_ = nowMs;
    trim_[std::size_t(trimType_)][std::size_t(trimPoint_)] = value;
    lastTrimMs_ = nowMs;
}

void Transmitter::OutputAdjust(const QByteArray& frame, qint64 nowMs) {
    pairLowSelector_ = -1;
    trimType_ = quint8(frame[1]);
    trimPoint_ = quint8(frame[2]);
    // Both points of the output type are set at once.
    trim_[std::size_t(trimType_)] = {U16At(frame, 3), U16At(frame, 5)};
    lastTrimMs_ = nowMs;
}

void Transmitter::Send(QByteArray frame, bool marked, QList<QByteArray>& out) {
    if (marked) {
        ++markedSent_;
        // With corruptEvery 3, the third, sixth and so on marked frames leave with their
        // second-to-last byte inverted.
        if (faults.corruptEvery > 0 && markedSent_ % faults.corruptEvery == 0)
            frame[frame.size() - 2] = char(quint8(frame[frame.size() - 2]) ^ 0xFF);
    }
    out.append(frame);
}

bool Transmitter::Trimming(qint64 nowMs) const {
    // Inclusive: a trim at 1000 ms holds through 3000 ms.
    return lastTrimMs_ >= 0 && nowMs - lastTrimMs_ <= TrimHoldMs;
}

ConfigFrame Transmitter::Config() const {
    // Any output type other than 1 reports the 4-20 mA calibration.
    const auto& cal = calibration_[outputType_ == 1 ? 1 : 0];
    return {cal[0], cal[1], rangeZero_, rangeSpan_, sensorType_, outputType_};
}

double Transmitter::Noise() {
    // Zero or negative noise leaves the generator untouched, so later draws are not shifted.
    if (setup_.noise <= 0.0)
        return 0.0;
    std::uniform_real_distribution<double> d(-setup_.noise, setup_.noise);
    return d(random_);
}

void Transmitter::SetInputTemperature(double celsius, qint64 nowMs) {
    // The lag starts from the true temperature now, so a change made while settling continues from
    // where the sensor is.
    inputFrom_ = TrueTemperature(nowMs);
    inputSinceMs_ = nowMs;
    input_ = celsius;
}

double Transmitter::TrueTemperature(qint64 nowMs) const {
    if (input_) {
        if (setup_.inputSettlingSeconds <= 0.0)
            return *input_;
        // Negative elapsed time counts as none.
        const double s = double(std::max<qint64>(nowMs - inputSinceMs_, 0)) / 1000.0;
        // First-order lag: from 25 to 100 °C with a 10 s constant, after 10 s this gives 100 + (25
        // - 100) x e^-1, about 72.4 °C.
        return *input_ + (inputFrom_ - *input_) * std::exp(-s / setup_.inputSettlingSeconds);
    }
    const double s = double(nowMs) / 1000.0;
    // The floor keeps a zero or negative time constant from dividing by zero; warming counts from
    // time 0.
    const double tau = std::max(setup_.settlingSeconds, 0.001);
    return setup_.setPoint + (setup_.startTemperature - setup_.setPoint) * std::exp(-s / tau);
}

qint32 Transmitter::SensorMilli(qint64 nowMs) {
    const double t = MeasuredTemperature(nowMs) + Noise();
    // 150.0123 °C becomes 150012.
    return qint32(std::lround(t * 1000.0));
}

int Transmitter::LoopType(qint64 nowMs) const {
    if (Trimming(nowMs))
        return trimType_;
    return outputType_ == 1 ? 1 : 0;
}

double Transmitter::LoopOutput(qint64 nowMs) const {
    const int type = LoopType(nowMs);
    // During a trim the loop follows the trimmed count; otherwise the count for the measured
    // temperature, without noise.
    const double milliCount =
        Trimming(nowMs) ? double(trim_[std::size_t(trimType_)][std::size_t(trimPoint_)]) * 1000.0
                        : double(OutputMilliCount(MeasuredTemperature(nowMs)));
    // 4096 counts are 20 mA or 10 V on an ideal stage; the offset is a share of the span
    // between the two ends (16 mA or 10 V).
    const double fullScale = type == 1 ? 10.0 : 20.0;
    const double span = type == 1 ? 10.0 : 16.0;
    // 4-20 mA at count 819: 819 / 4096 x 20 is about 3.999 mA; with the default 0.3 % gain and
    // 0.125 % of 16 mA offset, about 4.031 mA.
    const double ideal = milliCount / 1000.0 * fullScale / 4096.0;
    const double out = ideal * (1.0 + setup_.outputGainErrorPercent / 100.0) +
                       setup_.outputOffsetPercent / 100.0 * span;
    return std::max(out, 0.0);
}

QString Transmitter::LoopUnit(qint64 nowMs) const {
    return LoopType(nowMs) == 1 ? QStringLiteral("V") : QStringLiteral("mA");
}

qint32 Transmitter::CircuitMilli(qint64 nowMs) {
    // The electronics warm a few degrees above the room over a quarter of an hour.
    const double s = double(nowMs) / 1000.0;
    // Four degrees over a 900 s time constant, with a fifth of the sensor noise.
    const double t = setup_.ambient + 4.0 * (1.0 - std::exp(-s / 900.0)) + Noise() * 0.2;
    return qint32(std::lround(t * 1000.0));
}

quint32 Transmitter::OutputMilliCount(double temperature) const {
    const int type = outputType_ == 1 ? 1 : 0;
    const auto& cal = calibration_[std::size_t(type)];
    // A maximum count of 0, as after Uncalibrate, drives no output at all.
    if (cal[1] == 0)
        return 0;
    const double width = double(rangeSpan_) - double(rangeZero_);
    // A range of zero width puts the output at its minimum count.
    double fraction = width == 0.0 ? 0.0 : (temperature - double(rangeZero_)) / width;
    // A current loop saturates a little outside 4-20 mA (3.8 to 20.5 mA); a voltage output
    // cannot go below 0 V.
    fraction = type == 0 ? std::clamp(fraction, -0.0125, 1.03125) : std::clamp(fraction, 0.0, 1.02);
    // The clamps above are -0.0125 and 1.03125 of 16 mA past 4 mA (3.8 and 20.5 mA). Defaults at
    // 200 °C: 0.5 of 0 to 400, so 819 + 0.5 x 3276 = 2457 counts, 2457000.
    const double count = double(cal[0]) + fraction * (double(cal[1]) - double(cal[0]));
    return quint32(std::clamp(std::llround(count * 1000.0), 0LL, 0xFFFFFFFFLL));
}

StatusFrame Transmitter::Measure(qint64 nowMs) {
    StatusFrame f;
    f.SensorMilli = SensorMilli(nowMs);
    f.CircuitMilli = CircuitMilli(nowMs);
    if (Trimming(nowMs)) {
        f.OutputMilliCount =
            quint32(trim_[std::size_t(trimType_)][std::size_t(trimPoint_)]) * 1000u;
    } else {
        // The status output follows the noisy reading rounded to thousandths, while LoopOutput
        // uses the noise-free temperature.
        f.OutputMilliCount = OutputMilliCount(f.SensorMilli * 0.001);
    }
    const ConfigFrame c = Config();
    f.OutputMinCount = c.OutputMinCount;
    f.OutputMaxCount = c.OutputMaxCount;
    f.RangeZero = c.RangeZero;
    f.RangeSpan = c.RangeSpan;
    f.SensorType = c.SensorType;
    f.OutputType = c.OutputType;
    return f;
}

QByteArray Line::Garbage(int count) {
    QByteArray noise;
    std::uniform_int_distribution<int> byte(0, 255);
    while (noise.size() < count) {
        const int b = byte(random_);
        // Marker bytes are drawn again, so noise can never look like the start of a frame.
        if (b != StartMarker && b != ReplyMarker)
            noise.append(char(b));
    }
    return noise;
}

QList<Chunk> Line::Shape(const QList<QByteArray>& frames, qint64 nowMs, int replyDelayMs,
                         const Faults& faults) {
    QList<Chunk> chunks;
    // A reply waits for the instrument's delay and for the line to finish what it already carries,
    // so answers never overlap.
    qint64 at = std::max(nowMs + replyDelayMs, freeMs_);
    for (const QByteArray& frame : frames) {
        const qsizetype piece = faults.splitSize > 0 ? faults.splitSize : frame.size();
        for (qsizetype i = 0; i < frame.size(); i += piece) {
            if (i > 0)
                at += std::max(qint64(faults.splitDelayMs), TransmissionMs(piece));
            chunks.append({at, frame.mid(i, piece)});
        }
        at += TransmissionMs(chunks.last().bytes.size());
        if (faults.garbageBytes > 0) {
            at += faults.garbageDelayMs;
            chunks.append({at, Garbage(faults.garbageBytes)});
            // The noise delay is counted both before and after the noise.
            at += TransmissionMs(faults.garbageBytes) + faults.garbageDelayMs;
        }
    }
    // Remembered so the next call's chunks queue behind these.
    freeMs_ = at;
    return chunks;
}

}  // namespace kv480::sim
