#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace boot {

inline constexpr std::uint8_t kSoh = 0x01;  ///< first byte of a frame; restarts the receiver
inline constexpr std::uint8_t kEot = 0x04;  ///< last byte of a frame; makes the receiver test
inline constexpr std::uint8_t kDle = 0x10;  ///< escape: the next byte is data

inline constexpr std::size_t kTxFrameSize = 1000;
/// A body of this many bytes always fits txFrame, however many bytes need stuffing
/// (2 * 497 + 6 = 1000).
inline constexpr std::size_t kMaxSafeBody = 497;
inline constexpr std::size_t kRxBodySize = 256;
/// rxIndex wraps to 0 when it reaches this value: positions 0..252 are the only ones written.
inline constexpr std::uint16_t kRxIndexWrap = 253;
/// Command code plus at most this many payload bytes can be received.
inline constexpr std::size_t kMaxResponsePayload = 249;

/// The transmit side of the frame codec: one encoded frame at a time.
struct FrameEncoder {
    std::array<std::uint8_t, kTxFrameSize> txFrame{};
    std::uint16_t txLength = 0;

    /// Appends the CRC-16 of body[0..n) at body[n], body[n+1] (low byte first; the buffer
    /// must have room for both) and writes SOH, the stuffed body and CRC, and EOT into
    /// txFrame. Returns false, with txLength 0, when the frame would not fit txFrame;
    /// nothing is ever written past it.
    bool EncodeFrame(std::uint8_t* body, std::size_t n);
};

/// The receive side: rebuilds one response body from chunks of any size.
struct FrameDecoder {
    std::array<std::uint8_t, kRxBodySize> rxBody{};
    std::uint16_t rxIndex = 0;
    bool frameReady = false;
    /// Lives across chunks (an escape pair may be split between two reads) and across
    /// connections; cleared only by storing a byte.
    bool rxEscapePending = false;

    /// Feeds count bytes in order. Stops at the first complete frame whose CRC matched:
    /// frameReady is set and the rest of the chunk is dropped. Worker thread only.
    void DecodeChunk(const std::uint8_t* bytes, std::size_t count);

private:
    void Store(std::uint8_t c);
};

}  // namespace boot
