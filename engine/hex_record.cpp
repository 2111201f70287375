// Hex digits to record bytes, and the checks every record line passes.

#include "engine/hex_record.h"

#include <array>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace boot {
namespace {

constexpr std::array<std::uint8_t, 256> MakeNibbleTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return t;
}
constexpr std::array<std::uint8_t, 256> kNibble = MakeNibbleTable();

// Two characters at once, the first in the low byte: the byte they spell, or kNotAPair when
// either is not a hex digit. Reading a 5 MiB image is mostly this lookup.
constexpr unsigned kNotAPair = 0x100;
const std::uint16_t* DigitPairs() {
    static const std::unique_ptr<std::uint16_t[]> table = [] {
        auto t = std::make_unique<std::uint16_t[]>(65536);
        for (unsigned first = 0; first < 256; ++first) {
            for (unsigned second = 0; second < 256; ++second) {
                const unsigned hi = kNibble[first];
                const unsigned lo = kNibble[second];
                t[first | (second << 8)] =
                    static_cast<std::uint16_t>((hi | lo) > 0x0F ? kNotAPair : (hi << 4) | lo);
            }
        }
        return t;
    }();
    return table.get();
}

#ifdef __SSE2__
// Sixteen hex digits (either case) to the eight bytes they spell, in a few vector operations
// where the table takes a lookup a byte. Returns the sum of the bytes past the first `counted`
// (for a block that overlaps the one before it), or -1 when a character is not a hex digit.
inline int DecodeEightBytes(const std::uint8_t* digits, std::uint8_t* dst, int counted) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    // c - '0' is 0..9 for a digit; (c | 0x20) - 'a' is 0..5 for a letter. Unsigned minimum
    // tells a value within its bound: min(v, bound) == v.
    const __m128i fromDigit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const __m128i fromLetter =
        _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(fromDigit, _mm_set1_epi8(9)), fromDigit);
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(fromLetter, _mm_set1_epi8(5)), fromLetter);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF)
        return -1;
    const __m128i nibbles =
        _mm_or_si128(_mm_and_si128(isDigit, fromDigit),
                     _mm_and_si128(isLetter, _mm_add_epi8(fromLetter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds a pair, the high nibble in its low byte.
    const __m128i high = _mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0x00F0));
    const __m128i low = _mm_srli_epi16(nibbles, 8);
    const __m128i bytes = _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
    const __m128i uncounted = _mm_srl_epi64(bytes, _mm_cvtsi32_si128(8 * counted));
    return _mm_cvtsi128_si32(_mm_sad_epu8(uncounted, _mm_setzero_si128()));
}
#endif

}  // namespace

HexProblem ParseHexRecord(std::string_view line, std::span<std::uint8_t> out, std::size_t& count,
                          std::uint32_t& detail, std::uint32_t& detail2) {
    count = 0;
    if (line.empty() || line[0] != ':') {
        return HexProblem::NoColon;
    }
    if (line.size() > kHexRecordMaxChars) {
        return HexProblem::LineTooLong;
    }
    const std::size_t digits = line.size() - 1;
    const std::size_t n = digits / 2;
    // A well-shaped line is decoded in one pass that also notes any non-digit (0xFF in the
    // table); only a faulty line is scanned again, so that the first fault is the one told.
    const bool shaped = digits % 2 == 0 && n >= 5 && n <= out.size();
    unsigned sum = 0;
    unsigned seen = 0;
    if (shaped) {
        const auto* digit = reinterpret_cast<const std::uint8_t*>(line.data()) + 1;
        std::uint8_t* dst = out.data();
        std::size_t i = 0;
#ifdef __SSE2__
        // Eight bytes at a time; the last block overlaps the one before it rather than
        // reading past the line. n >= 5, so only lines of 5 to 7 bytes skip this.
        if (n >= 8) {
            bool digitsOnly = true;
            for (; i + 8 <= n; i += 8) {
                const int blockSum = DecodeEightBytes(digit + 2 * i, dst + i, 0);
                digitsOnly = digitsOnly && blockSum >= 0;
                sum += static_cast<unsigned>(blockSum);
            }
            if (i < n) {
                const int counted = static_cast<int>(8 - (n - i));
                const int blockSum = DecodeEightBytes(digit + 2 * (n - 8), dst + n - 8, counted);
                digitsOnly = digitsOnly && blockSum >= 0;
                sum += static_cast<unsigned>(blockSum);
            }
            seen = digitsOnly ? 0 : kNotAPair;
            i = n;
        }
#endif
        const std::uint16_t* pairs = DigitPairs();
        for (; i < n; ++i) {
            const unsigned value = pairs[digit[2 * i] | (digit[2 * i + 1] << 8)];
            seen |= value;
            dst[i] = static_cast<std::uint8_t>(value);
            sum += value;
        }
    }
    if (!shaped || (seen & kNotAPair) != 0) {
        for (std::size_t i = 1; i < line.size(); ++i) {
            const auto c = static_cast<std::uint8_t>(line[i]);
            if (kNibble[c] == 0xFF) {
                detail = c;
                return HexProblem::NotHexDigit;
            }
        }
        if (digits % 2 != 0) {
            return HexProblem::OddDigits;
        }
        if (n < 5) {
            return HexProblem::TooShort;
        }
        return HexProblem::LineTooLong;  // n > out.size(): the only shape fault left
    }
    if (out[0] + 5u != n) {
        detail = out[0];
        detail2 = static_cast<std::uint32_t>(n - 5);
        return HexProblem::CountMismatch;
    }
    if ((sum & 0xFF) != 0) {
        detail = (0x100 - ((sum - out[n - 1]) & 0xFF)) & 0xFF;
        return HexProblem::BadChecksum;
    }
    const std::uint8_t type = out[3];
    if (type > 5) {
        detail = type;
        return HexProblem::UnknownType;
    }
    static constexpr std::uint8_t kLengthOfType[6] = {0, 0, 2, 4, 2, 4};
    if (type != 0 && out[0] != kLengthOfType[type]) {
        detail = type;
        detail2 = out[0];
        return HexProblem::BadTypeLength;
    }
    count = n;
    return HexProblem::None;
}

}  // namespace boot
