#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

/// SHA-256 (FIPS 180-4), for the run record's fingerprint of the HEX file.
class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t length);
    /// The digest; the object is used up afterwards.
    std::array<std::uint8_t, 32> Finish();
    /// The digest as 64 lower-case hex digits.
    std::string FinishHex();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace cli
