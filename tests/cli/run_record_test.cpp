// The record's description of the HEX file comes from the one read whose copy the boards are
// sent: a file rewritten after that read, or refused part way, is described as it was read.

#include <gtest/gtest.h>

#include <string>

#include "platform/sha256.h"
#include "record/run_record.h"
#include "tests/support/hex_builder.h"

namespace {

std::string Digest(const std::string& bytes) {
    return platform::Sha256Hex(bytes.data(), bytes.size());
}

TEST(RunRecord, FileFactsAreThoseOfTheBytesRead) {
    testsupport::TempDir dir;
    const std::string sent = testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(5000), 16);
    const std::string refused = sent.substr(0, sent.rfind(':'));  // its end-of-file record cut
    for (const std::string* text : {&sent, &refused}) {
        const std::string path = dir.Write("fw.hex", *text);
        // Hashed only when asked: a run without a record has no use for it.
        EXPECT_EQ(records::ReadHexOnce(path, nullptr, false).sha256, "");
        const records::HexFileRead read = records::ReadHexOnce(path, nullptr, true);
        EXPECT_EQ(read.content != nullptr, text == &sent);
        // A build writes the file anew before the record is written.
        dir.Write("fw.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(77), 16));
        const records::FileFacts facts = records::DescribeFile(path, read);
        EXPECT_TRUE(facts.readable);
        EXPECT_EQ(facts.size, text->size());
        EXPECT_EQ(facts.sha256, Digest(*text));
        EXPECT_EQ(facts.accepted, text == &sent);
        EXPECT_EQ(facts.length, text == &sent ? 5000u : 0u);
    }
}

// Hashed on a thread of its own through a few blocks taken in turn: a file of many blocks
// comes out whole and in order.
TEST(RunRecord, FileOfManyBlocksIsHashedWhole) {
    testsupport::TempDir dir;
    const std::string text =
        testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(300000, 9), 32);
    ASSERT_GT(text.size(), 10u * 64 * 1024);
    const records::HexFileRead read =
        records::ReadHexOnce(dir.Write("big.hex", text), nullptr, true);
    ASSERT_NE(read.content, nullptr);
    EXPECT_EQ(read.sha256, Digest(text));
}

}  // namespace
