#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace boot {

/// Memory for the buffers of megabytes (a file's records, the image). On Linux it is asked
/// for in transparent huge pages, so that first touching it takes a page fault every 2 MiB
/// rather than every 4 KiB; for a 5 MiB image the faults cost a sixth of reading the file.
/// Elsewhere, and below 2 MiB, plain operator new. Throws std::bad_alloc.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p, std::size_t bytes) noexcept;

/// A std::vector allocator over AllocateLarge that leaves new elements uninitialised: the
/// buffers are written at once, and zeroing them first costs as much as writing them.
template <class T>
struct LargeBufferAllocator {
    using value_type = T;

    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;  // default-initialised: no zero fill
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace boot
