#pragma once

#include <cstddef>

namespace kv480 {

/// Zeroed memory reserved whole at one address that never moves, whose pages the system
/// provides only as they are first written: a store sized for a million samples takes
/// address space at once and memory as it fills, and a pointer into it stays good.
class ReservedMemory {
public:
    ReservedMemory() = default;
    /// Throws `std::bad_alloc` when the address space cannot be reserved.
    explicit ReservedMemory(std::size_t bytes);
    ~ReservedMemory();
    ReservedMemory(ReservedMemory&& other) noexcept;
    ReservedMemory& operator=(ReservedMemory&& other) noexcept;
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    char* Bytes() const { return bytes_; }
    std::size_t Size() const { return size_; }

private:
    void Release() noexcept;

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kv480
