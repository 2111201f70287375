// FrameDecoder over arbitrary bytes in arbitrary chunks, as the worker feeds it whatever the
// link delivers. Input: a chunk size byte (taken modulo 246), then that many stream bytes,
// repeated; the last chunk takes what is left.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/boot_frame.h"

namespace {

constexpr std::size_t kMaxChunk = 245;  // the serial link's largest read

// Bit by bit from the definition, so a fault in the table-driven Crc16 cannot hide itself.
std::uint16_t ReferenceCrc(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "decode_chunk_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boot::FrameDecoder decoder;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t want = data[pos++] % (kMaxChunk + 1);
        const std::size_t count = std::min(want, size - pos);
        decoder.DecodeChunk(data + pos, count);
        pos += count;

        // rxIndex reaches 253 after a store at 252 and wraps before the next store.
        Require(decoder.rxIndex <= boot::kRxIndexWrap, "rxIndex past the wrap point");
        for (std::size_t i = boot::kRxIndexWrap; i < decoder.rxBody.size(); ++i) {
            Require(decoder.rxBody[i] == 0, "rxBody written past position 252");
        }
        if (decoder.frameReady) {
            const std::size_t n = decoder.rxIndex;
            Require(n >= 3, "frame accepted without a command code and a CRC");
            const auto* body = decoder.rxBody.data();
            const std::uint16_t received =
                static_cast<std::uint16_t>(body[n - 2] | (body[n - 1] << 8));
            Require(ReferenceCrc(body, n - 2) == received, "frame accepted with a wrong CRC");
            decoder.frameReady = false;  // the dispatcher's part
        }
    }
    return 0;
}
