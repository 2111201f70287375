/*
 * Frames outgoing bodies with a CRC and byte stuffing, and undoes the stuffing and checks the CRC
 * on incoming bytes. Encoding measures the frame before it writes one. Decoding keeps its position
 * and pending escape between calls, so a frame may arrive in pieces; while frameReady is set,
 * input is dropped, and nothing here clears it.
 */
#include "engine/boot_frame.h"

#include "engine/crc16.h"

namespace boot {
namespace {

constexpr bool NeedsEscape(std::uint8_t b) {
    return b == kSoh || b == kEot || b == kDle;
}

}  // namespace

bool FrameEncoder::EncodeFrame(std::uint8_t* body, std::size_t n) {
    const std::uint16_t crc = Crc16(body, static_cast<std::uint32_t>(n));
    body[n] = static_cast<std::uint8_t>(crc & 0xFF);
    body[n + 1] = static_cast<std::uint8_t>(crc >> 8);

    // Worst case is 2 bytes per body byte; check the real size before writing anything.
    std::size_t framed = 2;
    // Body 01 has CRC 0x1021, so 01 21 10 is stuffed: 01 and 10 take an escape, giving 01 10 01 21
    // 10 10 04, 7 bytes.
    for (std::size_t i = 0; i < n + 2; ++i) {
        framed += NeedsEscape(body[i]) ? 2 : 1;
    }
    txLength = 0;
    if (framed > txFrame.size()) {
        return false;
    }
    std::size_t out = 0;
    txFrame[out++] = kSoh;
    for (std::size_t i = 0; i < n + 2; ++i) {
        if (NeedsEscape(body[i])) {
            txFrame[out++] = kDle;
        }
        txFrame[out++] = body[i];
    }
    txFrame[out++] = kEot;
    txLength = static_cast<std::uint16_t>(out);
    return true;
}

void FrameDecoder::Store(std::uint8_t c) {
    rxBody[rxIndex] = c;
    ++rxIndex;
    rxEscapePending = false;
}

void FrameDecoder::DecodeChunk(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (frameReady) {
            return;  // only the first complete frame of a chunk is taken
        }
        // Tested before the byte is looked at, so 252 bytes of body and CRC are the most that can
        // still meet their EOT.
        if (rxIndex >= kRxIndexWrap) {
            rxIndex = 0;
        }
        const std::uint8_t c = bytes[i];
        switch (c) {
            case kSoh:
                if (rxEscapePending) {
                    Store(c);
                } else {
                    rxIndex = 0;
                }
                break;
            case kEot:
                if (rxEscapePending) {
                    // One body byte and two of CRC are the least; the subtractions below rely on
                    // it.
                    Store(c);
                } else if (rxIndex >= 3) {
                    const std::uint16_t received = static_cast<std::uint16_t>(
                        rxBody[rxIndex - 2] | (rxBody[rxIndex - 1] << 8));
                    // On a mismatch the bytes stay until an unescaped SOH restarts the body.
                    if (Crc16(rxBody.data(), rxIndex - 2u) == received) {
                        frameReady = true;
                    }
                }
                break;
            case kDle:
                if (rxEscapePending) {
                    Store(c);
                } else {
                    rxEscapePending = true;
                }
                break;
            default:
                Store(c);
                break;
        }
    }
}

}  // namespace boot
