#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv480::fuzz {

/// Stops the run with `what` when a property does not hold; libFuzzer keeps the input.
inline void Require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "kv480 fuzz: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void Require(bool holds, const QString& what) {
    if (!holds)
        Require(false, what.toLocal8Bit().constData());
}

/// Doubles compared bit for bit, so that a NaN equals the same NaN.
inline bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Reads the fuzzer's bytes as a script; past the end every read gives zeros.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool AtEnd() const { return pos_ >= size_; }
    size_t Remaining() const { return AtEnd() ? 0 : size_ - pos_; }

    quint8 Byte() { return AtEnd() ? 0 : data_[pos_++]; }

    /// `bytes` bytes, most significant first.
    quint64 Number(int bytes) {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | Byte();
        return v;
    }

    /// Up to `n` bytes, fewer at the end of the input.
    QByteArray Bytes(size_t n) {
        const size_t take = n < Remaining() ? n : Remaining();
        QByteArray out(reinterpret_cast<const char*>(data_ + pos_), qsizetype(take));
        pos_ += take;
        return out;
    }

    QByteArray Rest() { return Bytes(Remaining()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace kv480::fuzz
