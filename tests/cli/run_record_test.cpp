// The record's description of the HEX file comes from the one read whose copy the boards are
// sent: a file rewritten after that read, or refused part way, is described as it was read.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/sha256.h"
#include "record/append_file.h"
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

// Two processes append to one record. One of them, under a file size limit (a full disk, in
// effect), keeps meeting short writes and cuts each partial line back; the other's lines, which
// land right behind such a partial line unless the two take turns, are never among what is cut.
TEST(RunRecord, ACutBackNeverTakesAnotherWritersLines) {
    testsupport::TempDir dir;
    std::string earlier;
    for (int i = 0; i < 100; ++i)
        earlier += "{\"earlier\":" + std::to_string(i) + "}\n";
    const std::string path = dir.Write("record.jsonl", earlier);
    const rlim_t limit = earlier.size() + 64 * 1024;
    constexpr int kLines = 4000;  // about 100 KiB: the file passes the limit half-way

    const auto writer = [&](bool limited) {
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        if (limited) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        records::AppendFile file;
        std::string error;
        if (!file.Open(path, &error))
            ::_exit(10);
        // Longer than the room left under the limit: never whole, always cut back.
        const std::string tooLong = "{\"long\":\"" + std::string(96 * 1024, 'x') + "\"}";
        int failed = 0;
        for (int i = 0; i < (limited ? 400 : kLines); ++i) {
            const std::string line = "{\"line\":" + std::to_string(i) + ",\"by\":\"other\"}";
            const bool written = file.AppendLine(limited ? tooLong : line, &error);
            failed += limited ? written : !written;
        }
        ::_exit(failed == 0 ? 0 : 11);
    };
    const pid_t cut = writer(true);
    const pid_t other = writer(false);
    for (const pid_t pid : {cut, other}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (pid == cut ? "a line over the limit was reported written"
                           : "a line of the other writer was reported not written");
    }
    std::string expected = earlier;
    for (int i = 0; i < kLines; ++i)
        expected += "{\"line\":" + std::to_string(i) + ",\"by\":\"other\"}\n";
    std::ifstream in(path, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept.size(), expected.size());
    EXPECT_TRUE(kept == expected) << "lost or torn lines";
}

}  // namespace
