/*
 * Writes, reads, checks and applies the sample log format. A 16-byte header comes first: the
 * marker, the 11-byte configuration copy and the 32-bit little-endian sample count at byte 12.
 * After it come all temperatures as doubles, then all outputs as doubles, then all 19-byte stamps.
 * WriteSampleLog and ReadSampleLog move these arrays in chunks of 65536 samples and report
 * progress after each chunk. ReadSampleLog only fills and checks a SampleLog; ApplySampleLog then
 * copies a checked log into the terminal's store. SaveSampleLog and LoadSampleLog wrap the two
 * with a path.
 */
#include "files/SampleLogFile.h"

#include <QFile>
#include <QSysInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "sampling/Error.h"

namespace kv480 {

namespace {

// On a little-endian host the double arrays already match the file's byte order, so they go out
// and come in as raw bytes; otherwise each double is converted on its own.
constexpr bool HostIsLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
// Samples written or read between two progress reports.
constexpr quint32 ChunkSamples = 1 << 16;

// `done` carries over between calls, so progress counts the samples of all three arrays against
// one `total`. On a big-endian host `buffer` must hold at least ChunkSamples doubles.
void WriteDoubles(QIODevice& out, char* buffer, const double* values, quint32 n, quint64& done,
                  quint64 total, const ProgressReport& progress) {
    for (quint32 from = 0; from < n; from += ChunkSamples) {
        // The last chunk may be short: for example, n = 70000 gives one chunk of 65536 and one of
        // 4464.
        const quint32 count = std::min(ChunkSamples, n - from);
        if constexpr (HostIsLittleEndian) {
            WriteAll(out, reinterpret_cast<const char*>(values + from),
                     qint64(count) * qint64(sizeof(double)));
        } else {
            for (quint32 k = 0; k < count; ++k)
                qToLittleEndian(values[from + k], buffer + k * sizeof(double));
            WriteAll(out, buffer, qint64(count) * qint64(sizeof(double)));
        }
        done += count;
        if (progress)
            progress(done, total);
    }
}

void ReadDoubles(const char* bytes, double* values, quint32 n) {
    if constexpr (HostIsLittleEndian) {
        std::memcpy(values, bytes, std::size_t(n) * sizeof(double));
    } else {
        for (quint32 k = 0; k < n; ++k)
            values[k] = qFromLittleEndian<double>(bytes + std::size_t(k) * sizeof(double));
    }
}

}  // namespace

void WriteSampleLogConfig(char* out, const TerminalState& state) {
    out[0] = char(state.SensorType);
    qToLittleEndian<qint16>(state.RangeZero, out + 1);
    qToLittleEndian<qint16>(state.RangeSpan, out + 3);
    // Only the low 16 bits are kept: a count of 0x12345 is stored as 0x2345.
    qToLittleEndian<quint16>(quint16(state.OutputMinCount & 0xFFFF), out + 5);
    qToLittleEndian<quint16>(quint16(state.OutputMaxCount & 0xFFFF), out + 7);
    out[9] = char(state.OutputType);
    out[10] = char(state.OutputReversed);
}

void ReadSampleLogConfig(const char* in, SampleLog& log) {
    log.SensorType = quint8(in[0]);
    log.RangeZero = qFromLittleEndian<qint16>(in + 1);
    log.RangeSpan = qFromLittleEndian<qint16>(in + 3);
    log.OutputMinCount = qFromLittleEndian<quint16>(in + 5);
    log.OutputMaxCount = qFromLittleEndian<quint16>(in + 7);
    log.OutputType = quint8(in[9]);
    log.OutputReversed = quint8(in[10]);
}

void WriteSampleLog(QIODevice& out, const TerminalState& state, const ProgressReport& progress) {
    const quint32 n = state.SampleCount;
    char header[SampleLogHeaderSize];
    header[0] = SampleLogMarker;
    WriteSampleLogConfig(header + 1, state);
    qToLittleEndian<quint32>(n, header + 12);
    WriteAll(out, header, SampleLogHeaderSize);

    // Each sample is counted three times, once per array, so progress reaches `total` only when
    // the last stamp chunk is written.
    const quint64 total = quint64(n) * 3;
    quint64 done = 0;
    const SampleStore& store = state.Store;
    // The buffer is sized for ChunkSamples stamps of 19 bytes each, so it also holds ChunkSamples
    // 8-byte doubles for WriteDoubles.
    const auto buffer = std::make_unique<char[]>(std::size_t(ChunkSamples) * StampLength);
    WriteDoubles(out, buffer.get(), store.SampleTemperatures(), n, done, total, progress);
    WriteDoubles(out, buffer.get(), store.SampleOutputs(), n, done, total, progress);

    // Everything after a stamp's first zero byte becomes zero, so a short text always gives
    // the same 19 bytes.
    char* stamps = buffer.get();
    for (quint32 from = 0; from < n; from += ChunkSamples) {
        const quint32 count = std::min(ChunkSamples, n - from);
        std::memcpy(stamps, store.StampBytes(from), std::size_t(count) * StampLength);
        for (quint32 k = 0; k < count; ++k) {
            char* stamp = stamps + std::size_t(k) * StampLength;
            // A stamp with no zero byte is written as it stands; otherwise every byte from the
            // first zero to the end is cleared.
            if (void* zero = std::memchr(stamp, 0, StampLength)) {
                char* end = static_cast<char*>(zero);
                std::memset(end, 0, std::size_t(stamp + StampLength - end));
            }
        }
        WriteAll(out, stamps, qint64(count) * StampLength);
        done += count;
        if (progress)
            progress(done, total);
    }
}

SampleLogRead ReadSampleLog(QIODevice& in, quint32 capacity, const ProgressReport& progress) {
    SampleLogRead result;
    char header[SampleLogHeaderSize];
    const qint64 headerBytes = ReadUpTo(in, header, SampleLogHeaderSize);
    // An empty file or a wrong first byte is reported as InvalidType. A right marker with a short
    // header falls through to Refused, so the operator is told the file is incomplete rather than
    // of the wrong type.
    if (headerBytes < 1 || header[0] != SampleLogMarker) {
        result.status = SampleLogRead::InvalidType;
        result.message = QStringLiteral("Tipo de arquivo inválido.");
        return result;
    }
    if (headerBytes < SampleLogHeaderSize) {
        result.status = SampleLogRead::Refused;
        result.message = QStringLiteral(
                             "O arquivo de amostras está incompleto: o cabeçalho tem %1 dos %2 "
                             "bytes.")
                             .arg(headerBytes)
                             .arg(SampleLogHeaderSize);
        return result;
    }
    SampleLog& log = result.log;
    ReadSampleLogConfig(header + 1, log);
    log.SampleCount = qFromLittleEndian<quint32>(header + 12);

    const quint32 n = log.SampleCount;
    // The count is checked before anything is allocated, so a damaged header cannot ask for more
    // memory than the store's capacity allows.
    if (n > capacity) {
        result.status = SampleLogRead::Refused;
        result.message = QStringLiteral(
                             "O arquivo anuncia %1 amostras, mais do que as %2 que o terminal "
                             "comporta.")
                             .arg(n)
                             .arg(capacity);
        return result;
    }
    const qint64 needed = SampleLogSize(n);
    auto incomplete = [&](qint64 has) {
        result.status = SampleLogRead::Refused;
        result.message = QStringLiteral(
                             "O arquivo de amostras está incompleto: %1 amostras precisam de %2 "
                             "bytes, mas o arquivo tem %3.")
                             .arg(n)
                             .arg(needed)
                             .arg(has);
        return result;
    };
    // A file that is too short is refused before its bytes are read.
    if (!in.isSequential() && in.size() < needed)
        return incomplete(in.size());

    const qint64 bodySize = needed - SampleLogHeaderSize;
    // Exactly the three arrays are read, so any bytes after the last stamp are never touched.
    log.Samples.resize(bodySize);
    constexpr qint64 chunk = qint64(ChunkSamples) * SampleLogBytesPerSample;
    qint64 got = 0;
    while (got < bodySize) {
        const qint64 part = ReadUpTo(in, log.Samples.data() + got, std::min(chunk, bodySize - got));
        got += part;
        // A read of 0 bytes means the data ended. The loop stops there, and the shortfall is
        // reported with the header included in the size.
        if (part == 0)
            break;
        if (progress)
            progress(quint64(got), quint64(bodySize));
    }
    if (got < bodySize) {
        log.Samples.clear();
        return incomplete(SampleLogHeaderSize + got);
    }
    // The terminal only ever stores numbers: anything else comes from a damaged file, and a
    // NaN folded into the statistics would spoil them for the rest of the run.
    for (int array = 0; array < 2; ++array) {
        // Array 0 starts at offset 0 and array 1 at n × 8 bytes. For n = 10, the outputs start 80
        // bytes into Samples. The stamps are not checked.
        const char* values = log.Samples.constData() + std::size_t(array) * n * sizeof(double);
        for (quint32 i = 0; i < n; ++i) {
            if (std::isfinite(qFromLittleEndian<double>(values + std::size_t(i) * sizeof(double))))
                continue;
            log.Samples.clear();
            result.status = SampleLogRead::Refused;
            result.message =
                QStringLiteral(
                    "O arquivo de amostras está corrompido: %1 da amostra %2 não é "
                    "um número válido.")
                    .arg(array == 0 ? QStringLiteral("a temperatura") : QStringLiteral("a saída"))
                    .arg(i + 1);
            return result;
        }
    }
    return result;
}

void ApplySampleLog(const SampleLog& log, TerminalState& state) {
    const quint32 n = log.SampleCount;
    // The capacity and length are checked again, so a log read for a larger capacity, or one
    // filled elsewhere, cannot write past the store.
    if (n > state.Store.Capacity() || log.Samples.size() < SampleLogSize(n) - SampleLogHeaderSize) {
        throw Error(QStringLiteral("O arquivo de amostras não cabe na memória de amostras."));
    }
    state.SensorType = log.SensorType;
    state.RangeZero = log.RangeZero;
    state.RangeSpan = log.RangeSpan;
    state.OutputMinCount = log.OutputMinCount;
    state.OutputMaxCount = log.OutputMaxCount;
    state.OutputType = log.OutputType;
    state.OutputReversed = log.OutputReversed;
    state.SampleCount = n;
    const char* bytes = log.Samples.constData();
    ReadDoubles(bytes, state.Store.SampleTemperatures(), n);
    ReadDoubles(bytes + std::size_t(n) * sizeof(double), state.Store.SampleOutputs(), n);
    // With no samples, nothing is copied and StampBytes(0) is never asked for.
    if (n > 0) {
        std::memcpy(state.Store.StampBytes(0), bytes + std::size_t(n) * 2 * sizeof(double),
                    std::size_t(n) * StampLength);
    }
}

void SaveSampleLog(const QString& path, const TerminalState& state,
                   const ProgressReport& progress) {
    // Any Error thrown by WriteSampleLog passes out through WriteFileSafely.
    WriteFileSafely(path, [&](QIODevice& out) { WriteSampleLog(out, state, progress); });
}

SampleLogRead LoadSampleLog(const QString& path, quint32 capacity, const ProgressReport& progress) {
    QFile file(path);
    // OpenForReading throws when the file cannot be opened, so ReadSampleLog always gets an open
    // device.
    OpenForReading(file);
    return ReadSampleLog(file, capacity, progress);
}

}  // namespace kv480
