#include "sampling/ReservedMemory.h"

#include <QtGlobal>
#include <new>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace kv480 {

ReservedMemory::ReservedMemory(std::size_t bytes) : size_(bytes) {
    if (bytes == 0)
        return;
#ifdef Q_OS_WIN
    // Committed pages are zero and take no physical memory before their first use.
    void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr)
        throw std::bad_alloc();
#else
    // Anonymous pages read as zero and are given memory when first written; no swap is set
    // aside for pages a store may never reach.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#endif
    bytes_ = static_cast<char*>(p);
}

ReservedMemory::~ReservedMemory() {
    Release();
}

ReservedMemory::ReservedMemory(ReservedMemory&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReservedMemory& ReservedMemory::operator=(ReservedMemory&& other) noexcept {
    if (this != &other) {
        Release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void ReservedMemory::Release() noexcept {
    if (bytes_ == nullptr)
        return;
#ifdef Q_OS_WIN
    VirtualFree(bytes_, 0, MEM_RELEASE);
#else
    munmap(bytes_, size_);
#endif
    bytes_ = nullptr;
}

}  // namespace kv480
