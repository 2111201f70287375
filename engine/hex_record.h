#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/hex_refusal.h"

namespace boot {

/// The longest record: 255 data bytes and the five every record has.
inline constexpr std::size_t kHexRecordMaxBytes = 5 + 255;
inline constexpr std::size_t kHexRecordMaxChars = 1 + 2 * kHexRecordMaxBytes;

/// Parses one line (line end removed) as a record into out. Returns HexProblem::None and the
/// byte count, or what is wrong; detail/detail2 as in HexRefusal. Never writes past out.
HexProblem ParseHexRecord(std::string_view line, std::span<std::uint8_t> out, std::size_t& count,
                          std::uint32_t& detail, std::uint32_t& detail2);

}  // namespace boot
