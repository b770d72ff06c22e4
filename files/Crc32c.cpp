/*
 * Computes CRC-32C with the reflected Castagnoli polynomial, byte by byte from a 256-entry table.
 * On x86-64 with SSE4.2 it uses the CPU's crc32 instruction instead, which gives the same value.
 * Crc32cBefore runs the table step backwards: it turns a CRC taken after `data` into the CRC from
 * before it. Every entry point takes and returns the finished (inverted) value, so calls can be
 * chained over consecutive buffers.
 */
#include "files/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace kv480 {

namespace {

constexpr quint32 Polynomial = 0x82F63B78;  // reflected Castagnoli polynomial

// Entry i is the CRC register after shifting byte i through eight reflected polynomial steps.
constexpr std::array<quint32, 256> MakeTable() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> Table = MakeTable();

// Each entry of the table has a top byte of its own, so one step can be undone.
constexpr std::array<quint8, 256> MakeTopIndex() {
    std::array<quint8, 256> index{};
    for (quint32 i = 0; i < 256; ++i)
        index[Table[i] >> 24] = quint8(i);
    return index;
}

constexpr std::array<quint8, 256> TopIndex = MakeTopIndex();

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) quint32 Crc32cInstruction(quint32 crc, const uchar* p,
                                                            std::size_t n) {
    // The register is inverted on entry and again on exit, matching the portable routine.
    quint64 c = ~crc;
    // Eight bytes per instruction; memcpy reads them without needing alignment.
    for (; n >= 8; n -= 8, p += 8) {
        quint64 v;
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
    }
    quint32 c32 = quint32(c);
    for (; n > 0; --n, ++p)
        c32 = _mm_crc32_u8(c32, *p);
    return ~c32;
}

bool HasInstruction() {
    // The CPU is queried once, on the first call.
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

}  // namespace

quint32 Crc32cPortable(quint32 crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const uchar*>(data);
    quint32 c = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        c = Table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Each forward step leaves the top byte of the result equal to the top byte of Table[i], so
// TopIndex recovers i. XOR with Table[i] then restores the register shifted right by 8, and i ^
// byte gives its low byte back. Bytes are undone from last to first, so Crc32cBefore(Crc32c(x, d,
// n), d, n) == x.
quint32 Crc32cBefore(quint32 crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const uchar*>(data);
    quint32 c = ~crc;
    for (std::size_t k = size; k > 0; --k) {
        const quint32 i = TopIndex[c >> 24];
        c = ((c ^ Table[i]) << 8) | ((i ^ p[k - 1]) & 0xFF);
    }
    return ~c;
}

quint32 Crc32c(quint32 crc, const void* data, std::size_t size) {
#if defined(__x86_64__)
    // Zero bytes return `crc` unchanged on either path.
    if (HasInstruction())
        return Crc32cInstruction(crc, static_cast<const uchar*>(data), size);
#endif
    return Crc32cPortable(crc, data, size);
}

}  // namespace kv480
