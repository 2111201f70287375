#include "engine/large_buffer.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace boot {

#ifdef __linux__
namespace {

constexpr std::size_t kHugePage = 2u << 20;

// Whole huge pages: the kernel backs only the aligned 2 MiB stretches of a mapping with them.
std::size_t MappedSize(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    if (bytes < kHugePage)
        return ::operator new(bytes);
    // Mapped with a huge page's room to spare, then trimmed to an aligned start.
    const std::size_t size = MappedSize(bytes);
    void* const mapped =
        ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* const base = static_cast<std::uint8_t*>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t head = (kHugePage - address % kHugePage) % kHugePage;
    if (head != 0)
        ::munmap(base, head);
    ::munmap(base + head + size, kHugePage - head);
    // Only advice: where huge pages are off, the memory works as any other.
    ::madvise(base + head, size, MADV_HUGEPAGE);
    return base + head;
}

void FreeLarge(void* p, std::size_t bytes) noexcept {
    if (p == nullptr)
        return;
    if (bytes < kHugePage) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, MappedSize(bytes));
}
#else
void* AllocateLarge(std::size_t bytes) {
    return ::operator new(bytes);
}

void FreeLarge(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
#endif

}  // namespace boot
