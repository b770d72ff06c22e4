#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include "files/SafeFile.h"
#include "sampling/TerminalState.h"

namespace kv480 {

/// `FileTypeMarker`, the first byte of every sample log.
inline constexpr char SampleLogMarker = 0x41;
inline constexpr qint64 SampleLogHeaderSize = 16;
/// Two doubles and the 19 stamp bytes.
inline constexpr qint64 SampleLogBytesPerSample = 16 + StampLength;

/// The configuration copy of a sample log's header: bytes 1 to 11, from `SensorType` to
/// `OutputReversed`.
inline constexpr qint64 SampleLogConfigSize = 11;

/// Length of a sample log holding `n` samples.
constexpr qint64 SampleLogSize(quint64 n) {
    return SampleLogHeaderSize + SampleLogBytesPerSample * qint64(n);
}

/// `SampleLogFile` read whole and checked, not yet applied to the terminal.
struct SampleLog {
    quint8 SensorType = 0;
    qint16 RangeZero = 0;
    qint16 RangeSpan = 0;
    quint16 OutputMinCount = 0;
    quint16 OutputMaxCount = 0;
    quint8 OutputType = 0;
    quint8 OutputReversed = 0;
    quint32 SampleCount = 0;
    /// The three arrays exactly as in the file: temperatures, outputs, stamps.
    QByteArray Samples;
};

/// What reading a sample log gave.
struct SampleLogRead {
    enum Status {
        Ok,
        InvalidType,  ///< empty, or the first byte is not the marker
        Refused,      ///< announces more samples than fit, ends early, or holds no number
    };
    Status status = Ok;
    /// Why it was not accepted, for the operator.
    QString message;
    SampleLog log;
};

/// The configuration copy of `state` as a sample log's header holds it.
void WriteSampleLogConfig(char* out, const TerminalState& state);
/// Reads a configuration copy into `log`.
void ReadSampleLogConfig(const char* in, SampleLog& log);

/// Writes the header and the first `SampleCount` samples of the store. A stamp shorter than
/// 19 characters is padded with zero bytes. Throws `Error` when `out` fails.
void WriteSampleLog(QIODevice& out, const TerminalState& state,
                    const ProgressReport& progress = {});

/// Reads and checks a whole sample log for a store of `capacity` samples; changes nothing.
/// Bytes after the last stamp are ignored. Throws `Error` only when the device fails.
SampleLogRead ReadSampleLog(QIODevice& in, quint32 capacity, const ProgressReport& progress = {});

/// Puts a checked log into the terminal: the header fields, `SampleCount` and the first
/// `SampleCount` temperatures, outputs and stamps. Entries after them are left as they are.
void ApplySampleLog(const SampleLog& log, TerminalState& state);

/// Saves the store to `path` through a temporary file (see `WriteFileSafely`).
void SaveSampleLog(const QString& path, const TerminalState& state,
                   const ProgressReport& progress = {});

/// Opens and reads `path`; throws `Error` when it cannot be opened or read.
SampleLogRead LoadSampleLog(const QString& path, quint32 capacity,
                            const ProgressReport& progress = {});

}  // namespace kv480
