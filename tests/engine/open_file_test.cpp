// Opening a file by its UTF-8 name: the UTF-16 form Windows opens it by, and names beyond ASCII.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "engine/hex_source.h"
#include "engine/open_file.h"
#include "tests/support/hex_builder.h"

namespace {

TEST(OpenFile, Utf16OfWellFormedUtf8) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"C:\\fw\\a.hex", u"C:\\fw\\a.hex"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},              // two-byte forms
        {"\xD0\x9F\xD1\x80\xD0\xBE", u"\u041F\u0440\u043E"},  // Cyrillic
        {"\xE3\x83\x95\xE3\x82\xA1", u"\u30D5\u30A1"},        // three-byte forms
        {"\xF0\x9F\x93\x81.hex", u"\U0001F4C1.hex"},          // a surrogate pair
        {"", u""},
    };
    for (const auto& [utf8, utf16] : cases) {
        const auto got = boot::Utf16FromUtf8(utf8);
        ASSERT_TRUE(got.has_value()) << utf8;
        EXPECT_EQ(*got, utf16) << utf8;
    }
}

TEST(OpenFile, MalformedUtf8IsNoName) {
    for (const std::string& bad : {
             std::string("\x80"),              // a lone continuation byte
             std::string("\xC3"),              // a lead byte cut short
             std::string("\xC0\xAF"),          // an overlong '/'
             std::string("\xE0\x80\xAF"),      // ... in three bytes
             std::string("\xED\xA0\x80"),      // a surrogate
             std::string("\xF4\x90\x80\x80"),  // beyond U+10FFFF
             std::string("a\0b", 3),           // a NUL would cut the path short
         }) {
        EXPECT_FALSE(boot::Utf16FromUtf8(bad).has_value());
    }
}

TEST(OpenFile, HexFileInAFolderBeyondAscii) {
    testsupport::TempDir dir;
    const std::string folder =
        (dir.Path() / "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0").string();
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0.hex";
    const std::string text = testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(100), 16);
    std::FILE* out = boot::OpenFile(path, "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);

    boot::HexSource hex;
    ASSERT_TRUE(hex.Open(path)) << hex.Refusal().Describe();
    EXPECT_EQ(hex.lineCount.load(), 9u);  // 7 data records, the linear address and the end
}

#ifndef _WIN32
// A FIFO opens at once whether or not a writer holds it, and its reader waits for the writer
// under the same cancel as the read itself.
TEST(OpenFile, FifoIsWaitedForUnderCancel) {
    testsupport::TempDir dir;
    const std::string fifo = (dir.Path() / "fw.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(100), 16);
    const auto writeAfter = [&](std::chrono::milliseconds delay, const std::string& bytes) {
        return std::thread([&fifo, delay, bytes] {
            std::this_thread::sleep_for(delay);
            std::FILE* out = std::fopen(fifo.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        });
    };
    const struct {
        const char* name;
        bool writer;
        std::string bytes;
        boot::HexProblem problem;
    } cases[] = {
        {"writer a second later", true, text, boot::HexProblem::None},
        {"writer that writes nothing", true, "", boot::HexProblem::EmptyFile},
        {"no writer, cancelled", false, "", boot::HexProblem::Interrupted},
    };
    for (const auto& c : cases) {
        std::atomic<bool> cancel{false};
        std::thread other = c.writer
                                ? writeAfter(std::chrono::milliseconds(1000), c.bytes)
                                : std::thread([&cancel] {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                      cancel = true;
                                  });
        boot::HexReadOptions options;
        options.cancel = &cancel;
        boot::HexRefusal refusal;
        const auto content = boot::ReadHexFile(fifo, refusal, options);
        other.join();
        EXPECT_EQ(refusal.problem, c.problem) << c.name << ": " << refusal.Describe();
        EXPECT_EQ(content != nullptr, c.problem == boot::HexProblem::None) << c.name;
        if (content != nullptr) {
            EXPECT_EQ(content->lineCount, 9u) << c.name;
        }
    }
}
#endif

}  // namespace
