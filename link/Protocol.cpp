/*
 * Encodes and decodes the transmitter's frames: status and configuration frames, two-byte replies,
 * and the program and output-adjustment frames the terminal sends. Multi-byte fields are
 * big-endian. Sealed frames carry the start marker first, the end marker last, and before it an
 * XOR checksum. Received frames pass only if the checksum matches and every decoded field lies in
 * its allowed range.
 */
#include "link/Protocol.h"

namespace kv480 {

namespace {

// Big-endian: bytes 0x01 0x2C give 300.
inline quint16 U16(const quint8* p) {
    return quint16((p[0] << 8) | p[1]);
}
inline quint32 U32(const quint8* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

inline void Put16(QByteArray& out, int offset, quint16 v) {
    out[offset] = char(v >> 8);
    out[offset + 1] = char(v & 0xFF);
}
inline void Put32(QByteArray& out, int offset, quint32 v) {
    out[offset] = char(v >> 24);
    out[offset + 1] = char((v >> 16) & 0xFF);
    out[offset + 2] = char((v >> 8) & 0xFF);
    out[offset + 3] = char(v & 0xFF);
}

// Sets the markers before the checksum is computed, so the checksum covers them too; the frame
// needs at least two bytes.
void Seal(QByteArray& frame) {
    const int n = int(frame.size());
    frame[0] = char(StartMarker);
    frame[n - 1] = char(EndMarker);
    frame[n - 2] = 0;
    frame[n - 2] = char(FrameChecksum(reinterpret_cast<const quint8*>(frame.constData()), n));
}

}  // namespace

// XOR of every byte except the second to last, where the checksum itself sits: bytes 0x01, 0x02,
// checksum, 0x04 give 0x07.
quint8 FrameChecksum(const quint8* frame, int length) {
    quint8 x = 0;
    for (int i = 0; i < length; ++i) {
        if (i != length - 2)
            x ^= frame[i];
    }
    return x;
}

bool ChecksumOk(const quint8* frame, int length) {
    return FrameChecksum(frame, length) == frame[length - 2];
}

namespace {

// The allowed range is symmetric around zero, with both ends included.
bool TemperaturePossible(qint32 milli) {
    return milli >= -LargestTemperatureMilli && milli <= LargestTemperatureMilli;
}

bool ConfigurationPossible(quint16 low, quint16 high, quint8 sensor, quint8 output) {
    return low <= LargestCalibrationCount && high <= LargestCalibrationCount &&
           sensor <= HighestSensorType && output <= HighestOutputType;
}

}  // namespace

// Checks both temperatures, the output count and the configuration fields together; the checksum
// is checked separately in `GoodStatusFrame`.
bool FieldsPossible(const StatusFrame& f) {
    return TemperaturePossible(f.SensorMilli) && TemperaturePossible(f.CircuitMilli) &&
           f.OutputMilliCount <= LargestOutputMilliCount &&
           ConfigurationPossible(f.OutputMinCount, f.OutputMaxCount, f.SensorType, f.OutputType);
}

bool FieldsPossible(const ConfigFrame& f) {
    return ConfigurationPossible(f.OutputMinCount, f.OutputMaxCount, f.SensorType, f.OutputType);
}

// `&&` stops at a bad checksum, so the fields of a corrupted frame are never decoded.
bool GoodStatusFrame(const quint8* frame) {
    return ChecksumOk(frame, StatusFrameLength) && FieldsPossible(DecodeStatus(frame));
}

bool GoodConfigFrame(const quint8* frame) {
    return ChecksumOk(frame, ConfigFrameLength) && FieldsPossible(DecodeConfig(frame));
}

// Only the markers at both ends are compared; the checksum and the fields are left to
// `GoodStatusFrame`.
bool IsStatusFrame(const quint8* b) {
    return b[0] == StartMarker && b[24] == EndMarker;
}
bool IsConfigFrame(const quint8* b) {
    return b[0] == StartMarker && b[12] == EndMarker;
}

// The temperatures are read as unsigned and cast to signed, so 0xFFFFFC18 gives -1000 milli.
StatusFrame DecodeStatus(const quint8* b) {
    StatusFrame f;
    f.SensorMilli = qint32(U32(b + 1));
    f.CircuitMilli = qint32(U32(b + 5));
    f.OutputMilliCount = U32(b + 9);
    f.OutputMinCount = U16(b + 13);
    f.OutputMaxCount = U16(b + 15);
    f.RangeZero = qint16(U16(b + 17));
    f.RangeSpan = qint16(U16(b + 19));
    f.SensorType = b[21];
    f.OutputType = b[22];
    return f;
}

ConfigFrame DecodeConfig(const quint8* b) {
    ConfigFrame f;
    f.OutputMinCount = U16(b + 1);
    f.OutputMaxCount = U16(b + 3);
    f.RangeZero = qint16(U16(b + 5));
    f.RangeSpan = qint16(U16(b + 7));
    f.SensorType = b[9];
    f.OutputType = b[10];
    return f;
}

// Byte 0 may hold either the start marker or the reply marker; any code other than the four known
// replies gives no code.
std::optional<quint8> DecodeReplyCode(const quint8* b) {
    if (b[0] != StartMarker && b[0] != ReplyMarker)
        return std::nullopt;
    switch (b[1]) {
        case ProgrammedReply:
        case OutputFaultReply:
        case SensorFaultReply:
        case OutputAdjustedReply:
            return b[1];
        default:
            return std::nullopt;
    }
}

// Uses the same offsets as `DecodeStatus`, so decoding an encoded frame gives back its fields;
// `Seal` then adds the markers and the checksum.
QByteArray EncodeStatusFrame(const StatusFrame& f) {
    QByteArray out(StatusFrameLength, '\0');
    Put32(out, 1, quint32(f.SensorMilli));
    Put32(out, 5, quint32(f.CircuitMilli));
    Put32(out, 9, f.OutputMilliCount);
    Put16(out, 13, f.OutputMinCount);
    Put16(out, 15, f.OutputMaxCount);
    Put16(out, 17, quint16(f.RangeZero));
    Put16(out, 19, quint16(f.RangeSpan));
    out[21] = char(f.SensorType);
    out[22] = char(f.OutputType);
    Seal(out);
    return out;
}

QByteArray EncodeConfigFrame(const ConfigFrame& f) {
    QByteArray out(ConfigFrameLength, '\0');
    Put16(out, 1, f.OutputMinCount);
    Put16(out, 3, f.OutputMaxCount);
    Put16(out, 5, quint16(f.RangeZero));
    Put16(out, 7, quint16(f.RangeSpan));
    out[9] = char(f.SensorType);
    out[10] = char(f.OutputType);
    Seal(out);
    return out;
}

// A reply is not sealed: only the marker and the code, with the rest left zero.
QByteArray EncodeReply(quint8 code) {
    QByteArray out(ReplyLength, '\0');
    out[0] = char(ReplyMarker);
    out[1] = char(code);
    return out;
}

// Only the low 16 bits of `zero` and `span` are kept, high byte first; byte 3 is 0x01 for a sensor
// index above 10, so 12 gives 0x01 and 10 gives 0x00.
QByteArray BuildProgramFrame(int sensorIndex, int outputIndex, int zero, int span) {
    QByteArray out(ProgramFrameLength, '\0');
    out[1] = char(sensorIndex & 0xFF);
    out[2] = char(outputIndex & 0xFF);
    out[3] = char(sensorIndex > 10 ? 0x01 : 0x00);
    out[4] = char((zero >> 8) & 0xFF);
    out[5] = char(zero & 0xFF);
    out[6] = char((span >> 8) & 0xFF);
    out[7] = char(span & 0xFF);
    Seal(out);
    return out;
}

// Unsealed: the command byte, the selector, then `value` big-endian, with no markers and no
// checksum.
QByteArray BuildOutputPointFrame(quint8 selector, quint16 value) {
    QByteArray out(OutputPointFrameLength, '\0');
    out[0] = char(OutputFrameCommand);
    out[1] = char(selector);
    Put16(out, 2, value);
    return out;
}

// Unsealed like the output point frame: the command, the output type, the adjusted point, then
// `low` and `high` big-endian.
QByteArray BuildOutputAdjustFrame(quint8 outputType, quint8 adjustedPoint, quint16 low,
                                  quint16 high) {
    QByteArray out(OutputAdjustFrameLength, '\0');
    out[0] = char(OutputFrameCommand);
    out[1] = char(outputType);
    out[2] = char(adjustedPoint);
    Put16(out, 3, low);
    Put16(out, 5, high);
    return out;
}

}  // namespace kv480
