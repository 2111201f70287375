#pragma once

#include <cstdint>

namespace boot {

/// Command codes: the first body byte of a request and of the response to it.
enum class BootCommand : std::uint8_t {
    QueryInfo = 1,
    Erase = 2,
    Program = 3,
    QueryCrc = 4,
    RunApplication = 5,
};

constexpr std::uint8_t CodeOf(BootCommand c) {
    return static_cast<std::uint8_t>(c);
}

}  // namespace boot
