#pragma once

#include <cstdint>
#include <span>

namespace boot {

/// CRC-16 with polynomial 0x1021, start value 0, no reflection and no final XOR
/// (the XMODEM parameter set). Used for every frame and for the image range the
/// board is asked to verify. Pure; any thread.
std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length);

namespace detail {
/// The same CRC without the processor's vector instructions; what Crc16 runs where they are
/// missing. Declared for the tests, which check both against the definition.
std::uint16_t Crc16Portable(const std::uint8_t* data, std::uint32_t length);
}  // namespace detail

inline std::uint16_t Crc16(std::span<const std::uint8_t> data) {
    return Crc16(data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace boot
