#pragma once

// SHA-256 from the system: libcrypto on Linux, CNG (bcrypt.dll, loaded from the system folder)
// on Windows. Both use the processor's SHA instructions where it has them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// A digest fed in pieces. Should the system's hash be unavailable (no bcrypt.dll), Finish
/// says so rather than give a wrong digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t length);
    /// The digest, or nothing when the system could not compute it; the object is used up.
    std::optional<Sha256Digest> Finish();
    /// The digest as 64 lower-case hex digits; empty when the system could not compute it.
    std::string FinishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The SHA-256 of a byte buffer as 64 lower-case hex digits; empty when the system could not
/// compute it.
std::string Sha256Hex(const void* data, std::size_t length);

}  // namespace platform
