#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace boot {

/// Target addresses from kImageBase up to, not including, kImageEnd. Data in the boot flash is
/// sent to the board but never imaged.
inline constexpr std::uint32_t kImageBase = 0x9D000000;
inline constexpr std::uint32_t kImageSize = 0x500000;  // 5 MiB
inline constexpr std::uint32_t kImageEnd = kImageBase + kImageSize;
/// The board reaches its flash at two addresses, cached and uncached; a record written to
/// the uncached one lands on the same bytes.
inline constexpr std::uint32_t kUncachedAlias = 0x20000000;
inline constexpr std::uint32_t kImageAliasBase = kImageBase + kUncachedAlias;
inline constexpr std::uint32_t kImageAliasEnd = kImageEnd + kUncachedAlias;
inline constexpr std::uint32_t kBootFlashBase = 0x9FC00000;
inline constexpr std::uint32_t kBootFlashEnd = 0xA0000000;
inline constexpr std::uint32_t kBootFlashAliasBase = kBootFlashBase + kUncachedAlias;
inline constexpr std::uint32_t kBootFlashAliasEnd = kBootFlashEnd + kUncachedAlias;
/// Setting bit 31 maps the physical 0x1D000000 range onto the image addresses.
inline constexpr std::uint32_t kAddressMapBit = 0x80000000;
/// What the board's erased flash reads as; gaps between records hold it too.
inline constexpr std::uint8_t kErasedByte = 0xFF;

/// Where count bytes at a target address (bit 31 set) go on the board.
enum class FlashRegion : std::uint8_t {
    Program,      ///< the image: program flash or its alias
    Boot,         ///< the boot flash or its alias: sent, never imaged
    BelowImage,   ///< under the program flash
    BeyondImage,  ///< starts in (or just above) the program flash and reaches past it
    Outside,      ///< neither flash: RAM, peripherals, or a record leaving the boot flash
};

struct FlashPlace {
    FlashRegion region = FlashRegion::Outside;
    std::uint32_t imageAddress = 0;  ///< Program: the address in the image's own range
};

constexpr FlashPlace PlaceInFlash(std::uint32_t address, std::uint32_t count) {
    const std::uint64_t end = std::uint64_t{address} + count;
    const auto within = [&](std::uint32_t first, std::uint32_t last) {
        return address >= first && end <= last;
    };
    if (within(kImageBase, kImageEnd))
        return {FlashRegion::Program, address};
    if (within(kImageAliasBase, kImageAliasEnd))
        return {FlashRegion::Program, address - kUncachedAlias};
    if (within(kBootFlashBase, kBootFlashEnd) || within(kBootFlashAliasBase, kBootFlashAliasEnd))
        return {FlashRegion::Boot, 0};
    if (address < kImageBase)
        return {FlashRegion::BelowImage, 0};
    if (address < kBootFlashBase || (address >= kImageAliasBase && address < kImageAliasEnd))
        return {FlashRegion::BeyondImage, 0};
    return {FlashRegion::Outside, 0};
}

/// One 5 MiB buffer for the life of its owner, allocated once, never per load.
class FlashImage {
public:
    FlashImage();

    void Fill(std::uint8_t value);
    std::uint8_t* Data() { return bytes_.get(); }
    const std::uint8_t* Data() const { return bytes_.get(); }
    static constexpr std::size_t Size() { return kImageSize; }

    /// Byte at a target address inside the window.
    std::uint8_t At(std::uint32_t address) const { return bytes_[address - kImageBase]; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
};

}  // namespace boot
