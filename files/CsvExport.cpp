#include "files/CsvExport.h"

#include <cstring>
#include <memory>

#include "sampling/NumberPicture.h"

namespace kv480 {

namespace {

constexpr std::size_t BufferSize = 1 << 20;
// Room one line can take: two pictures, the sample number (copied 16 bytes at a time) within
// a third picture's room, the stamp and the separators.
constexpr std::size_t LineRoom = 3 * PictureBufferSize + StampLength + 8;
constexpr quint32 ProgressEvery = 1 << 16;

}  // namespace

QByteArray CsvHeader(quint8 outputType) {
    QByteArray header(
        "Amostra N\xB0;Temperatura;Sinal da sa\xED"
        "da ");
    if (outputType == 0) {
        header += "[mA]";
    } else if (outputType == 1) {
        header += "[V]";
    }
    header += ";Instante;\n";
    return header;
}

void WriteSamplesCsv(QIODevice& out, const TerminalState& state, char decimalSeparator,
                     const ProgressReport& progress) {
    const QByteArray header = CsvHeader(state.OutputType);
    WriteAll(out, header.constData(), header.size());

    const quint32 n = state.SampleCount;
    const bool hasSignal = state.OutputType == 0 || state.OutputType == 1;
    const double fullScale = state.OutputType == 1 ? 10.0 : 20.0;
    const SampleStore& store = state.Store;
    const double* temperatures = store.SampleTemperatures();
    const double* outputs = store.SampleOutputs();

    const auto buffer = std::make_unique<char[]>(BufferSize);
    char* const begin = buffer.get();
    char* p = begin;
    // The sample number counts up as text: cheaper than a picture for every line.
    char number[16] = "0000000";
    int numberLength = 7;
    for (quint32 i = 0; i < n; ++i) {
        if (std::size_t(p - begin) > BufferSize - LineRoom) {
            WriteAll(out, begin, p - begin);
            p = begin;
        }
        // Fixed-size copies (the whole array, the whole stamp) compile to a few moves; the
        // bytes past the length are overwritten by what follows or never written out.
        std::memcpy(p, number, sizeof number);
        p += numberLength;
        *p++ = ';';
        int digit = numberLength - 1;
        while (digit >= 0 && number[digit] == '9')
            number[digit--] = '0';
        if (digit >= 0) {
            ++number[digit];
        } else {
            std::memmove(number + 1, number, std::size_t(numberLength++));
            number[0] = '1';
        }
        p += WritePicture(p, temperatures[i], 4, 1, decimalSeparator);
        *p++ = ';';
        if (hasSignal) {
            double signal = state.OutputSignal(outputs[i]);
            if (state.OutputReversed != 0)
                signal = fullScale - signal;
            p += WritePicture(p, signal, 2, 1, decimalSeparator);
        }
        *p++ = ';';
        std::memcpy(p, store.StampBytes(i), StampLength);
        p += store.StampLengthOf(i);
        *p++ = ';';
        *p++ = '\n';
        if (progress && (i + 1) % ProgressEvery == 0)
            progress(i + 1, n);
    }
    WriteAll(out, begin, p - begin);
    if (progress)
        progress(n, n);
}

void ExportSamplesCsv(const QString& path, const TerminalState& state, char decimalSeparator,
                      const ProgressReport& progress) {
    WriteFileSafely(
        path, [&](QIODevice& out) { WriteSamplesCsv(out, state, decimalSeparator, progress); });
}

}  // namespace kv480
