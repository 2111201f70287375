#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace boot {

/// Target addresses from kImageBase up to, not including, kImageEnd. Data at or above
/// kBootFlashBase is sent to the board but never imaged.
inline constexpr std::uint32_t kImageBase = 0x9D000000;
inline constexpr std::uint32_t kImageSize = 0x500000;  // 5 MiB
inline constexpr std::uint32_t kImageEnd = kImageBase + kImageSize;
inline constexpr std::uint32_t kBootFlashBase = 0x9FC00000;
/// Setting bit 31 maps the physical 0x1D000000 range onto the image addresses.
inline constexpr std::uint32_t kAddressMapBit = 0x80000000;
/// What the board's erased flash reads as; gaps between records hold it too.
inline constexpr std::uint8_t kErasedByte = 0xFF;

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
