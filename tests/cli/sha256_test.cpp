// The system's SHA-256 against the standard's test vectors, fed whole and in odd pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/sha256.h"

namespace {

// Takes the one-call function when a single piece covers the message, otherwise feeds the
// incremental object. An empty message always goes the first way.
std::string Digest(const std::string& message, std::size_t piece) {
    if (piece >= message.size())
        return platform::Sha256Hex(message.data(), message.size());
    platform::Sha256 sha;
    // The last piece may be short: 64 bytes in pieces of 63 go in as 63 and then 1.
    for (std::size_t at = 0; at < message.size(); at += piece)
        sha.Update(message.data() + at, std::min(piece, message.size() - at));
    return sha.FinishHex();
}

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // 55, 56 and 64 bytes: the padding's length field alone, over two blocks, a full block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Single bytes and pieces of 63, one less than a 64-byte block, make the incremental hash
        // carry partial blocks between updates. The last size, 1048576, exceeds the longest
        // message of 1000000 bytes, so it tests the one-call function for every vector.
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{1} << 20}) {
            EXPECT_EQ(Digest(c.message, piece), c.digest)
                << c.message.size() << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
