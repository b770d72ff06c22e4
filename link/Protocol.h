#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace kv480 {

inline constexpr quint8 StartMarker = 0xAA;
inline constexpr quint8 EndMarker = 0x55;
inline constexpr quint8 ReplyMarker = 0xBA;

/// One-byte host commands.
inline constexpr quint8 ReadSampleCommand = 0xF1;
inline constexpr quint8 ReadConfigCommand = 0xFA;
inline constexpr quint8 ApplyOutputCommand = 0xF9;
/// First byte of both output adjustment frames.
inline constexpr quint8 OutputFrameCommand = 0xF8;

/// Reply codes the transmitter sends after 0xBA (or in byte 1 of a 0xAA notification).
inline constexpr quint8 ProgrammedReply = 0xF3;
inline constexpr quint8 OutputFaultReply = 0xF6;
inline constexpr quint8 SensorFaultReply = 0xF7;
inline constexpr quint8 OutputAdjustedReply = 0xF9;

inline constexpr int StatusFrameLength = 25;
inline constexpr int ConfigFrameLength = 13;
inline constexpr int ProgramFrameLength = 10;
inline constexpr int OutputPointFrameLength = 4;
inline constexpr int OutputAdjustFrameLength = 7;
inline constexpr int ReplyLength = 2;

/// Pauses after every byte of a multi-byte host frame.
inline constexpr int ProgramBytePauseMs = 5;
inline constexpr int OutputBytePauseMs = 10;

/// The measurement the transmitter answers to `ReadSampleCommand`.
struct StatusFrame {
    qint32 SensorMilli = 0;
    qint32 CircuitMilli = 0;
    quint32 OutputMilliCount = 0;  ///< thousandths of an output count, as sent
    quint16 OutputMinCount = 0;
    quint16 OutputMaxCount = 0;
    qint16 RangeZero = 0;
    qint16 RangeSpan = 0;
    quint8 SensorType = 0;
    quint8 OutputType = 0;

    /// Whole output counts: the fraction is discarded, never rounded.
    quint32 OutputCount() const { return OutputMilliCount / 1000; }
    bool operator==(const StatusFrame&) const = default;
};

/// The configuration the transmitter answers to `ReadConfigCommand`.
struct ConfigFrame {
    quint16 OutputMinCount = 0;
    quint16 OutputMaxCount = 0;
    qint16 RangeZero = 0;
    qint16 RangeSpan = 0;
    quint8 SensorType = 0;
    quint8 OutputType = 0;
    bool operator==(const ConfigFrame&) const = default;
};

/// What a real transmitter can send. Noise now and then forms a frame whose check byte
/// matches by chance; its fields then give it away. Sensor codes run 0 to 4, output codes 0
/// to 1, and calibration counts 0 to 4096 (the 12-bit output stage's scale).
inline constexpr quint8 HighestSensorType = 4;
inline constexpr quint8 HighestOutputType = 1;
inline constexpr quint16 LargestCalibrationCount = 4096;
/// The output value passes the top calibration point when the loop saturates (20.5 mA is
/// about 4,200 counts); twice the scale leaves room for any real output.
inline constexpr quint32 LargestOutputMilliCount = 2u * 4096u * 1000u;
/// No thermocouple, resistance thermometer or electronics reads beyond ±10,000 °C (type K
/// ends at 1,372 °C); a converter's over-range value stays far inside too. The field could
/// carry ±2,147,483 °C.
inline constexpr qint32 LargestTemperatureMilli = 10'000'000;

bool FieldsPossible(const StatusFrame& frame);
bool FieldsPossible(const ConfigFrame& frame);

/// XOR of every byte of a marked frame, the checksum position (length - 2) taken as 0.
quint8 FrameChecksum(const quint8* frame, int length);
bool ChecksumOk(const quint8* frame, int length);

/// A frame at offset 0 whose check byte matches and whose fields are possible; the markers
/// are the caller's to test.
bool GoodStatusFrame(const quint8* frame);
bool GoodConfigFrame(const quint8* frame);

/// Marker tests at offset 0; a buffer may pass both.
bool IsStatusFrame(const quint8* buffer);
bool IsConfigFrame(const quint8* buffer);

StatusFrame DecodeStatus(const quint8* frame);
ConfigFrame DecodeConfig(const quint8* frame);

/// Byte 1 when byte 0 is 0xAA or 0xBA and byte 1 is one of 0xF3, 0xF6, 0xF7, 0xF9.
std::optional<quint8> DecodeReplyCode(const quint8* buffer);

/// Frames the transmitter sends, checksum included (the simulated transmitter and tests).
QByteArray EncodeStatusFrame(const StatusFrame& frame);
QByteArray EncodeConfigFrame(const ConfigFrame& frame);
QByteArray EncodeReply(quint8 code);

/// Host frames, exactly as they go on the wire.
QByteArray BuildProgramFrame(int sensorIndex, int outputIndex, int zero, int span);
QByteArray BuildOutputPointFrame(quint8 selector, quint16 value);
QByteArray BuildOutputAdjustFrame(quint8 outputType, quint8 adjustedPoint, quint16 low,
                                  quint16 high);

}  // namespace kv480
