#pragma once

#include <QtGlobal>
#include <cstddef>

namespace kv480 {

/// CRC-32C (Castagnoli), the check value of the sample journal's records. `crc` is the value
/// of the bytes before `data`, 0 to start, so a long run of bytes can be checked in pieces.
/// Uses the processor's CRC instruction where it has one.
quint32 Crc32c(quint32 crc, const void* data, std::size_t size);

/// The same without the processor's instruction, to check one against the other.
quint32 Crc32cPortable(quint32 crc, const void* data, std::size_t size);

/// The value `crc` started from before `data`, given the value after it: the check run
/// backwards, so that `Crc32cBefore(Crc32c(c, d, n), d, n)` is `c`.
quint32 Crc32cBefore(quint32 crc, const void* data, std::size_t size);

}  // namespace kv480
