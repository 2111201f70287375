#include "engine/crc16.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define BOOT_CRC16_SSSE3 1
#endif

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

std::uint32_t Run(std::uint32_t crc, const std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
        crc = Step(crc, data[i]);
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

// With start value 0 and no final XOR the CRC is linear, crc(A B) = crc(A) * x^(8|B|) + crc(B),
// so a long buffer can be cut into equal lanes, each run on its own, and the lanes' CRCs
// combined exactly; the bytes past the last whole lane continue from the combined CRC.
std::uint32_t CombineLanes(const std::uint16_t* lanes, int count, std::uint32_t laneLength) {
    const std::uint32_t shift = ShiftOver(laneLength);
    std::uint32_t crc = 0;
    for (int i = 0; i < count; ++i)
        crc = MulMod(crc, shift) ^ lanes[i];
    return crc;
}

// Four lanes at once: each byte still takes the two table lookups, but four independent
// chains keep the processor busy where one chain waits on each lookup.
std::uint32_t FourLanes(const std::uint8_t* data, std::uint32_t length) {
    const std::uint32_t quarter = length / 4;
    std::uint32_t c[4] = {};
    for (std::uint32_t i = 0; i < quarter; ++i) {
        for (int lane = 0; lane < 4; ++lane)
            c[lane] = Step(c[lane], data[lane * quarter + i]);
    }
    const std::uint16_t lanes[4] = {
        static_cast<std::uint16_t>(c[0]), static_cast<std::uint16_t>(c[1]),
        static_cast<std::uint16_t>(c[2]), static_cast<std::uint16_t>(c[3])};
    return Run(CombineLanes(lanes, 4, quarter), data + 4 * quarter, length - 4 * quarter);
}

#ifdef BOOT_CRC16_SSSE3
// Sixteen lanes in two vectors of eight 16-bit CRCs. The table lookup is the same 16-entry
// nibble table, done for eight lanes by one byte shuffle per half of the table's entries.
#define BOOT_SSSE3 __attribute__((target("ssse3")))

struct VectorTable {
    __m128i low;   // low bytes of kNibbleTable
    __m128i high;  // high bytes
};

BOOT_SSSE3 inline __m128i StepNibble(__m128i crc, __m128i nibble, const VectorTable& table) {
    const __m128i index = _mm_xor_si128(_mm_srli_epi16(crc, 12), nibble);
    // The index's high byte is 0, and entry 0 is 0: each shuffle fills its other byte with 0.
    const __m128i entry = _mm_or_si128(_mm_shuffle_epi8(table.low, index),
                                       _mm_slli_epi16(_mm_shuffle_epi8(table.high, index), 8));
    return _mm_xor_si128(_mm_slli_epi16(crc, 4), entry);
}

// Eight bytes from each of eight lanes, laneLength apart, turned so that out[k] holds bytes
// 2k and 2k+1 of every lane: lane i's byte 2k at position i, its byte 2k+1 at 8 + i.
BOOT_SSSE3 inline void Transpose8x8(const std::uint8_t* at, std::uint32_t laneLength,
                                    __m128i out[4]) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + i * laneLength));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]);
    const __m128i a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]);
    const __m128i a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
    out[0] = _mm_unpacklo_epi32(b0, b2);
    out[1] = _mm_unpackhi_epi32(b0, b2);
    out[2] = _mm_unpacklo_epi32(b1, b3);
    out[3] = _mm_unpackhi_epi32(b1, b3);
}

BOOT_SSSE3 std::uint32_t SixteenLanes(const std::uint8_t* data, std::uint32_t length) {
    constexpr int kVectors = 2;  // two independent chains hide the shuffle's latency
    constexpr int kLanes = 8 * kVectors;
    const std::uint32_t laneLength = length / kLanes / 8 * 8;
    alignas(16) std::uint8_t low[16];
    alignas(16) std::uint8_t high[16];
    for (int i = 0; i < 16; ++i) {
        low[i] = static_cast<std::uint8_t>(kNibbleTable[i]);
        high[i] = static_cast<std::uint8_t>(kNibbleTable[i] >> 8);
    }
    const VectorTable table{_mm_load_si128(reinterpret_cast<const __m128i*>(low)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(high))};
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowNibble = _mm_set1_epi16(0x0F);
    __m128i crc[kVectors] = {zero, zero};
    for (std::uint32_t i = 0; i < laneLength; i += 8) {
        __m128i pairs[kVectors][4];
        for (int v = 0; v < kVectors; ++v)
            Transpose8x8(data + 8 * v * laneLength + i, laneLength, pairs[v]);
        for (int k = 0; k < 4; ++k) {
            for (int half = 0; half < 2; ++half) {
                for (int v = 0; v < kVectors; ++v) {
                    const __m128i bytes = half == 0 ? _mm_unpacklo_epi8(pairs[v][k], zero)
                                                    : _mm_unpackhi_epi8(pairs[v][k], zero);
                    crc[v] = StepNibble(crc[v], _mm_srli_epi16(bytes, 4), table);
                    crc[v] = StepNibble(crc[v], _mm_and_si128(bytes, lowNibble), table);
                }
            }
        }
    }
    alignas(16) std::uint16_t lanes[kLanes];
    for (int v = 0; v < kVectors; ++v)
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8 * v), crc[v]);
    const std::uint32_t done = kLanes * laneLength;
    return Run(CombineLanes(lanes, kLanes, laneLength), data + done, length - done);
}
#endif

}  // namespace

namespace detail {

std::uint16_t Crc16Portable(const std::uint8_t* data, std::uint32_t length) {
    constexpr std::uint32_t kLanedFrom = 4096;
    return static_cast<std::uint16_t>(length < kLanedFrom ? Run(0, data, length)
                                                          : FourLanes(data, length));
}

}  // namespace detail

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length) {
#ifdef BOOT_CRC16_SSSE3
    // The image range (megabytes) is worth the vectors; a frame (tens of bytes) is not.
    constexpr std::uint32_t kVectorFrom = 4096;
    if (length >= kVectorFrom) {
        static const bool ssse3 = __builtin_cpu_supports("ssse3");
        if (ssse3)
            return static_cast<std::uint16_t>(SixteenLanes(data, length));
    }
#endif
    return detail::Crc16Portable(data, length);
}

}  // namespace boot
