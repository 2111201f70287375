#include "engine/crc16.h"

#include <array>

namespace boot {
namespace {

// Entry i is i * 0x1021; a nibble at a time keeps the table at 32 bytes.
constexpr std::array<std::uint16_t, 16> kNibbleTable = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t b = data[i];
        // High nibble first, then low nibble.
        crc = ((crc << 4) & 0xFFFF) ^ kNibbleTable[((crc >> 12) ^ (b >> 4)) & 0x0F];
        crc = ((crc << 4) & 0xFFFF) ^ kNibbleTable[((crc >> 12) ^ b) & 0x0F];
    }
    return static_cast<std::uint16_t>(crc);
}

}  // namespace boot
