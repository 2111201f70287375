// CRC-16 and the frame codec: the worked examples byte for byte, and the decoder's rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/boot_frame.h"
#include "engine/crc16.h"
#include "tests/support/hex_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bit by bit, straight from the parameters: the table-driven Crc16 must agree.
std::uint16_t ReferenceCrc(const Bytes& data) {
    std::uint16_t crc = 0;
    for (auto b : data) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

Bytes Encode(Bytes body) {
    boot::FrameEncoder enc;
    const std::size_t n = body.size();
    body.resize(n + 2);
    EXPECT_TRUE(enc.EncodeFrame(body.data(), n));
    return Bytes(enc.txFrame.begin(), enc.txFrame.begin() + enc.txLength);
}

TEST(Crc16, KnownValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(boot::Crc16(reinterpret_cast<const std::uint8_t*>(digits.data()), 9), 0x31C3);
    EXPECT_EQ(boot::Crc16(nullptr, 0), 0);
    struct Case {
        Bytes body;
        std::uint16_t crc;
    };
    for (const auto& c : std::vector<Case>{
             {{0x01}, 0x1021},
             {{0x02}, 0x2042},
             {{0x03}, 0x3063},
             {{0x05}, 0x50A5},
             {{0x04, 0x00, 0x00, 0x00, 0x9D, 0x00, 0x10, 0x00, 0x00, 0xCD, 0xAB}, 0x471C},
             {{0x03, 0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD}, 0x7985}}) {
        EXPECT_EQ(boot::Crc16(c.body), c.crc);
    }
}

TEST(Crc16, MatchesBitwiseDefinition) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const auto data = testsupport::PatternBytes(seed * 37, seed);
        EXPECT_EQ(boot::Crc16(data), ReferenceCrc(data)) << "seed " << seed;
    }
}

// Long buffers are run in lanes and combined (four on any processor, sixteen in vectors where
// it has them): every remainder past the last whole lane, the threshold's edges, and a range
// of erased flash (long runs of one value) must still give the bitwise CRC, on both paths.
TEST(Crc16, LongBuffersMatchBitwiseDefinition) {
    const std::uint32_t sixteenLanesOf8 = 16 * 8 * 40;  // a whole number of vector blocks
    for (std::uint32_t n : {4095u, 4096u, 4097u, 4098u, 4099u, 4100u, 4223u, 4224u, 4225u,
                            sixteenLanesOf8 - 1, sixteenLanesOf8, sixteenLanesOf8 + 127,
                            65539u, 1048577u}) {
        const auto data = testsupport::PatternBytes(n, n);
        const std::uint16_t expected = ReferenceCrc(data);
        EXPECT_EQ(boot::Crc16(data), expected) << n << " bytes";
        EXPECT_EQ(boot::detail::Crc16Portable(data.data(), n), expected) << n << " bytes";
    }
    const Bytes erased(0x40002, 0xFF);
    EXPECT_EQ(boot::Crc16(erased), ReferenceCrc(erased));
    EXPECT_EQ(boot::detail::Crc16Portable(erased.data(), 0x40002), ReferenceCrc(erased));
}

TEST(EncodeFrame, WorkedExamples) {
    struct Case {
        const char* name;
        Bytes body;
        Bytes frame;
    };
    const std::vector<Case> cases = {
        {"QueryInfo", {0x01}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
        {"Erase", {0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},
        {"RunApplication", {0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
        {"Program, no records", {0x03}, {0x01, 0x03, 0x63, 0x30, 0x04}},
        {"QueryCrc",
         {0x04, 0x00, 0x00, 0x00, 0x9D, 0x00, 0x10, 0x00, 0x00, 0xCD, 0xAB},
         {0x01, 0x10, 0x04, 0x00, 0x00, 0x00, 0x9D, 0x00, 0x10, 0x10, 0x00, 0x00, 0xCD, 0xAB, 0x1C,
          0x47, 0x04}},
        {"Program, extended linear record",
         {0x03, 0x02, 0x00, 0x00, 0x04, 0x1D, 0x00, 0xDD},
         {0x01, 0x03, 0x02, 0x00, 0x00, 0x10, 0x04, 0x1D, 0x00, 0xDD, 0x85, 0x79, 0x04}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.body), c.frame) << c.name;
    }
}

// A body of n control bytes whose CRC bytes are control bytes too (room for the CRC after it).
Bytes WorstCaseBody(std::size_t n) {
    const std::uint8_t controls[3] = {0x01, 0x04, 0x10};
    Bytes body(n + 2, 0x10);
    for (unsigned pick = 0; pick < 59049; ++pick) {  // 3^10 choices for the first ten bytes
        unsigned v = pick;
        for (int i = 0; i < 10; ++i, v /= 3)
            body[i] = controls[v % 3];
        const std::uint16_t crc = boot::Crc16(body.data(), static_cast<std::uint32_t>(n));
        auto isControl = [](std::uint8_t b) { return b == 0x01 || b == 0x04 || b == 0x10; };
        if (isControl(crc & 0xFF) && isControl(crc >> 8))
            return body;
    }
    ADD_FAILURE() << "no worst-case body found";
    return body;
}

TEST(EncodeFrame, NeverWritesPastTheFrameBuffer) {
    struct Guarded {
        boot::FrameEncoder enc;
        std::uint8_t canary[16];
    } g{};
    std::fill(std::begin(g.canary), std::end(g.canary), 0xA5);

    // Every body byte odd parity, so the CRC (whose polynomial has x + 1 as a factor) has the
    // body's parity: with all CRC bytes stuffed as well, n must be even.
    Bytes body = WorstCaseBody(496);
    ASSERT_TRUE(g.enc.EncodeFrame(body.data(), 496));
    EXPECT_EQ(g.enc.txLength, 2 * 496 + 6);

    // The largest safe body, however its bytes fall, fits.
    body.assign(boot::kMaxSafeBody + 2, 0x10);
    ASSERT_TRUE(g.enc.EncodeFrame(body.data(), boot::kMaxSafeBody));
    EXPECT_LE(g.enc.txLength, 1000);

    // 498 bytes that all need stuffing need 1002: refused, nothing written beyond, length 0.
    body = WorstCaseBody(498);
    EXPECT_FALSE(g.enc.EncodeFrame(body.data(), 498));
    EXPECT_EQ(g.enc.txLength, 0);
    for (auto b : g.canary)
        EXPECT_EQ(b, 0xA5);

    // Longer bodies that need no stuffing still fit.
    body.assign(600, 0x55);
    ASSERT_TRUE(g.enc.EncodeFrame(body.data(), 598));
    EXPECT_EQ(g.enc.txLength, 598 + 4);
}

TEST(EncodeFrame, RoundTripsThroughTheDecoder) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        Bytes body = testsupport::PatternBytes(1 + seed * 7 % 240, seed);
        const Bytes frame = Encode(body);
        boot::FrameDecoder dec;
        dec.DecodeChunk(frame.data(), frame.size());
        ASSERT_TRUE(dec.frameReady) << "seed " << seed;
        EXPECT_EQ(Bytes(dec.rxBody.begin(), dec.rxBody.begin() + dec.rxIndex - 2), body);
    }
}

struct DecodeCase {
    const char* name;
    std::vector<Bytes> chunks;
    bool ready;
    Bytes body;  // expected rxBody[0..rxIndex) when ready
};

TEST(DecodeChunk, Cases) {
    const Bytes info = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
    const Bytes erase = {0x01, 0x02, 0x42, 0x20, 0x04};
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<DecodeCase> cases = {
        {"whole frame", {info}, true, {0x01, 0x21, 0x10}},
        {"split after the first DLE",
         {{0x01, 0x10}, {0x01, 0x21, 0x10, 0x10, 0x04}},
         true,
         {0x01, 0x21, 0x10}},
        {"a byte at a time",
         {{0x01}, {0x10}, {0x01}, {0x21}, {0x10}, {0x10}, {0x04}},
         true,
         {0x01, 0x21, 0x10}},
        {"two frames in one chunk: the first only", {cat(erase, info)}, true, {0x02, 0x42, 0x20}},
        {"body too short", {{0x01, 0x02, 0x04}}, false, {}},
        {"CRC bytes swapped", {{0x01, 0x02, 0x20, 0x42, 0x04}}, false, {}},
        {"garbage before the frame",
         {cat({0x55, 0xAA, 0x04, 0x33}, erase)},
         true,
         {0x02, 0x42, 0x20}},
        {"garbage ending in a lone DLE loses the frame", {cat({0x55, 0x10}, erase)}, false, {}},
        {"a failed frame swallows bytes until the next SOH",
         {{0x01, 0x02, 0x20, 0x42, 0x04, 0x77}, {0x02, 0x42, 0x20, 0x04}},
         false,
         {}},
        {"a new SOH after a failed frame recovers",
         {{0x01, 0x02, 0x20, 0x42, 0x04}, erase},
         true,
         {0x02, 0x42, 0x20}},
    };
    for (const auto& c : cases) {
        boot::FrameDecoder dec;
        for (const auto& chunk : c.chunks)
            dec.DecodeChunk(chunk.data(), chunk.size());
        EXPECT_EQ(dec.frameReady, c.ready) << c.name;
        if (c.ready) {
            EXPECT_EQ(Bytes(dec.rxBody.begin(), dec.rxBody.begin() + dec.rxIndex), c.body)
                << c.name;
        }
    }
}

TEST(DecodeChunk, EscapeStateSurvivesBetweenChunksAndConnections) {
    boot::FrameDecoder dec;
    const Bytes tail = {0x01, 0x21, 0x10, 0x10, 0x04};
    const Bytes head = {0x01, 0x10};
    dec.DecodeChunk(head.data(), head.size());
    EXPECT_TRUE(dec.rxEscapePending);
    dec.DecodeChunk(tail.data(), tail.size());
    EXPECT_TRUE(dec.frameReady);
    EXPECT_EQ(dec.rxIndex, 3);
    EXPECT_FALSE(dec.rxEscapePending);
}

TEST(DecodeChunk, LongestBodyAndNothingWrittenPastPosition252) {
    // 250 body bytes + 2 CRC bytes = 252 stored: accepted.
    Bytes body(250, 0x33);
    body[0] = 0x04;
    {
        const Bytes frame = Encode(body);
        boot::FrameDecoder dec;
        dec.DecodeChunk(frame.data(), frame.size());
        EXPECT_TRUE(dec.frameReady);
        EXPECT_EQ(dec.rxIndex, 252);
    }
    // 251 body bytes: the index wraps before the EOT and the frame is lost.
    body.push_back(0x33);
    {
        const Bytes frame = Encode(body);
        boot::FrameDecoder dec;
        dec.rxBody.fill(0xEE);
        dec.DecodeChunk(frame.data(), frame.size());
        EXPECT_FALSE(dec.frameReady);
        EXPECT_EQ(dec.rxBody[253], 0xEE);
        EXPECT_EQ(dec.rxBody[255], 0xEE);
    }
    // A long run of data never reaches beyond 252 either.
    boot::FrameDecoder dec;
    dec.rxBody.fill(0xEE);
    const Bytes run(5000, 0x42);
    dec.DecodeChunk(run.data(), run.size());
    EXPECT_LT(dec.rxIndex, 253);
    EXPECT_EQ(dec.rxBody[253], 0xEE);
}

TEST(DecodeChunk, EscapedControlBytesAreData) {
    const Bytes body = {0x04, 0x01, 0x04, 0x10, 0x99};
    const Bytes frame = Encode(body);
    boot::FrameDecoder dec;
    dec.DecodeChunk(frame.data(), frame.size());
    ASSERT_TRUE(dec.frameReady);
    EXPECT_EQ(Bytes(dec.rxBody.begin(), dec.rxBody.begin() + 5), body);
}

}  // namespace
