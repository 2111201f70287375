// The large buffers: every byte asked for is there and stays its owner's, on both sides of the
// huge-page size, while others are taken and given back around it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/large_buffer.h"

namespace {

constexpr std::size_t kMiB = 1u << 20;

TEST(LargeBuffer, EveryByteIsUsableAndOutlivesItsNeighbours) {
    // The sizes sit one byte below, at and one byte above 2 MiB, plus one well below it and an odd
    // one spanning several such pages.
    for (std::size_t bytes : {kMiB, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 3}) {
        auto* before = static_cast<std::uint8_t*>(boot::AllocateLarge(bytes));
        auto* buffer = static_cast<std::uint8_t*>(boot::AllocateLarge(bytes));
        auto* after = static_cast<std::uint8_t*>(boot::AllocateLarge(bytes));
        for (std::size_t i = 0; i < bytes; ++i)
            buffer[i] = static_cast<std::uint8_t>(i * 7);
        // Both neighbours go back before the check, so a release that disturbed the middle buffer
        // would show up in the count of wrong bytes.
        boot::FreeLarge(before, bytes);
        boot::FreeLarge(after, bytes);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            wrong += buffer[i] != static_cast<std::uint8_t>(i * 7);
        EXPECT_EQ(wrong, 0u) << bytes << " bytes";
        boot::FreeLarge(buffer, bytes);
    }
}

TEST(LargeBuffer, VectorKeepsItsBytesAsItGrowsPastAHugePage) {
    std::vector<std::uint8_t, boot::LargeBufferAllocator<std::uint8_t>> v;
    std::size_t size = 64 * 1024;
    v.resize(size);
    for (std::size_t i = 0; i < size; ++i)
        v[i] = static_cast<std::uint8_t>(i % 251);
    // Doubles from 64 KiB until 6 MiB is passed: at 4 MiB the loop still runs, so the last resize
    // gives 8 MiB. Since 251 divides no power of two, bytes moved by such a distance would not
    // match.
    for (; size < 6 * kMiB; size *= 2) {
        v.resize(size * 2);
        for (std::size_t i = size; i < size * 2; ++i)
            v[i] = static_cast<std::uint8_t>(i % 251);
    }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        wrong += v[i] != static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
