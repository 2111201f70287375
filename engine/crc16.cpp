#include "engine/crc16.h"

#include <array>

namespace boot {
namespace {

// Entry i is i * 0x1021; a nibble at a time keeps the table at 32 bytes.
constexpr std::array<std::uint16_t, 16> kNibbleTable = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

inline std::uint32_t Step(std::uint32_t crc, std::uint32_t b) {
    // High nibble first, then low nibble.
    crc = ((crc << 4) & 0xFFFF) ^ kNibbleTable[((crc >> 12) ^ (b >> 4)) & 0x0F];
    crc = ((crc << 4) & 0xFFFF) ^ kNibbleTable[((crc >> 12) ^ b) & 0x0F];
    return crc;
}

// a * b modulo the polynomial x^16 + x^12 + x^5 + 1, over GF(2).
std::uint32_t MulMod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t r = 0;
    for (int bit = 15; bit >= 0; --bit) {
        r = ((r << 1) & 0xFFFF) ^ ((r & 0x8000) != 0 ? 0x1021 : 0);
        if (((b >> bit) & 1) != 0)
            r ^= a;
    }
    return r;
}

// x^(8n) modulo the polynomial: running a CRC on over n more bytes multiplies it by this.
std::uint32_t ShiftOver(std::uint32_t n) {
    std::uint32_t result = 1;
    std::uint32_t power = 0x0100;  // x^8
    for (; n != 0; n >>= 1) {
        if ((n & 1) != 0)
            result = MulMod(result, power);
        power = MulMod(power, power);
    }
    return result;
}

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length) {
    // Long buffers (the image range) in four quarters at once: each byte still takes the two
    // table lookups, but four independent chains keep the processor busy where one chain
    // waits on each lookup. With start value 0 and no final XOR the CRC is linear,
    // crc(A B) = crc(A) * x^(8|B|) + crc(B), so the quarters combine exactly.
    constexpr std::uint32_t kLanedFrom = 4096;
    if (length < kLanedFrom) {
        std::uint32_t crc = 0;
        for (std::uint32_t i = 0; i < length; ++i)
            crc = Step(crc, data[i]);
        return static_cast<std::uint16_t>(crc);
    }
    const std::uint32_t quarter = length / 4;
    const std::uint8_t* const q1 = data + quarter;
    const std::uint8_t* const q2 = q1 + quarter;
    const std::uint8_t* const q3 = q2 + quarter;
    std::uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    for (std::uint32_t i = 0; i < quarter; ++i) {
        c0 = Step(c0, data[i]);
        c1 = Step(c1, q1[i]);
        c2 = Step(c2, q2[i]);
        c3 = Step(c3, q3[i]);
    }
    const std::uint32_t last = length - 3 * quarter;  // the last quarter takes the remainder
    for (std::uint32_t i = quarter; i < last; ++i)
        c3 = Step(c3, q3[i]);
    const std::uint32_t shift = ShiftOver(quarter);
    std::uint32_t crc = MulMod(c0, shift) ^ c1;
    crc = MulMod(crc, shift) ^ c2;
    crc = MulMod(crc, ShiftOver(last)) ^ c3;
    return static_cast<std::uint16_t>(crc);
}

}  // namespace boot
