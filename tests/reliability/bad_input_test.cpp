// Every kind of damaged HEX file is refused before a single byte goes to the board: at the
// Update click of the window's sequence and by bootflash, with the reason in the log.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/bootflash.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/session/serial_session.h"

namespace {

using testsupport::ExtLinear;
using testsupport::Lines;
using testsupport::Record;
using Bytes = std::vector<std::uint8_t>;

// One damaged file and the refusal expected for it. Each row is written to disk and given first to
// the window's update sequence, then to the command line tool, and the tool's error must carry the
// reason the window logged. Only the start of that reason is kept here, so a row need not repeat
// details that follow it.
struct BadFile {
    const char* kind;
    std::string name;  ///< file in the temp folder; "" for the folder itself (cannot be read)
    std::string text;
    std::string reasonStart;
};

std::vector<BadFile> BadFiles() {
    const std::string ext = ExtLinear(0x1D00);
    const std::string good = Record(0, 0, Bytes(16, 0x5A));
    std::string badSum = good;
    // Swaps the last digit for one that surely differs. Here the checksum is 0x50, so it becomes
    // 51 and nothing but the sum is wrong.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    // Most rows also lack an end-of-file record, so the fault in the line must be reported ahead
    // of the missing end. The byte count rows drop ":10" with substr(3) and put another count
    // before the same data. The binary row passes its length of 7 because a plain literal would
    // stop at the leading zero byte.
    return {
        {"bad checksum", "a.hex", Lines({ext, badSum}), "Line 2: wrong checksum"},
        {"odd digit count", "b.hex", Lines({ext, good + "A"}), "Line 2: odd number of hex digits"},
        {"non-hex characters", "c.hex", Lines({ext, ":10000000XYZ"}),
         "Line 2: 'X' is not a hex digit"},
        {"byte count longer than the line", "d.hex", Lines({ext, ":20" + good.substr(3)}),
         "Line 2: byte count 32"},
        {"byte count shorter than the line", "e.hex", Lines({ext, ":08" + good.substr(3)}),
         "Line 2: byte count 8"},
        {"a line without ':'", "f.hex", Lines({ext, good.substr(1)}), "Line 2: not a record"},
        {"an empty line between records", "g.hex", Lines({ext, "", good}),
         "Line 2: empty line between records"},
        {"an overlong line", "h.hex", Lines({ext, ":" + std::string(2000, 'F')}),
         "Line 2: line too long"},
        {"an unknown record type", "i.hex", Lines({ext, Record(9, 0, {1})}),
         "Line 2: unknown record type 9"},
        {"no data in the window", "j.hex", Lines({ext, testsupport::EndOfFile()}),
         "No data record lies inside"},
        {"data below the window", "k.hex", Lines({ExtLinear(0x1C00), good}),
         "Line 2: data at 0x1C000000 (base 0x1C000000 + offset 0x0000) lands at 0x9C000000, below"},
        {"data beyond the window", "l.hex", Lines({ExtLinear(0x1D50), good}),
         "Line 2: data at 0x1D500000 (base 0x1D500000 + offset 0x0000) lands at 0x9D500000, "
         "reaching past"},
        {"an empty file", "m.hex", "", "The file is empty."},
        {"a binary file", "n.hex",
         std::string("\x00\x01\x02\xff\xfe:\x10", 7) + std::string(300, '\x00'),
         "Line 1: not a record"},
        {"a file that cannot be read", "", "", "The file is a directory."},
        {"a file cut short", "o.hex", Lines({ext, good}),
         "The file ends without an end-of-file record: it may be cut short."},
    };
}

// An empty name yields the folder's own path, and nothing is written for that row.
std::string PathOf(const testsupport::TempDir& dir, const BadFile& f) {
    return f.name.empty() ? dir.Path().string() : dir.Write(f.name, f.text);
}

TEST(BadInput, RefusedBeforeAnythingReachesTheBoard) {
    testsupport::TempDir dir;
    for (const BadFile& f : BadFiles()) {
        const std::string path = PathOf(dir, f);

        // The window's sequence, at the Update click.
        boardsim::SerialSession window;
        // Session and board are new for each file, so the logs and request lists below hold
        // nothing from an earlier row.
        window.view.hexPath = path;
        ASSERT_TRUE(window.RunUpdate()) << f.kind;
        // Fatal on a mismatch, because both entries are indexed next.
        ASSERT_EQ(window.view.record.log.size(), 2u) << f.kind;
        EXPECT_EQ(window.view.record.log[0], "Cannot load the HEX file.") << f.kind;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // "begins with".
        EXPECT_EQ(window.view.record.log[1].rfind(f.reasonStart, 0), 0u)
            << f.kind << ": " << window.view.record.log[1];
        EXPECT_EQ(window.view.record.messages,
                  std::vector<std::string>{"Cannot load the HEX file."})
            << f.kind;
        EXPECT_TRUE(window.board.Requests().empty()) << f.kind;
        // Stricter than an empty request list: the port must not even be opened.
        EXPECT_EQ(window.port.opens, 0) << f.kind;

        // bootflash, against a board on a real pseudo-terminal.
        boardsim::PtyBoard board({});
        std::string error;
        ASSERT_TRUE(board.Start(&error)) << error;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        cli::CliEnv env;
        env.out = out;
        env.err = err;
        std::string port = board.DevicePath();
        // Seven entries, matching the count passed to BootflashMain. The port string has to
        // outlive the call, as the array keeps only its pointer.
        const char* argv[] = {"bootflash", "serial", "--port",    port.c_str(),
                              "--board",   "1",      path.c_str()};
        EXPECT_EQ(cli::BootflashMain(7, const_cast<char**>(argv), env), 2) << f.kind;
        board.Stop();
        EXPECT_TRUE(board.RequestLog().empty()) << f.kind;
        EXPECT_TRUE(board.Board().Requests().empty()) << f.kind;
        // The tool left the stream at its end, so it must be rewound before the message can be
        // read back.
        std::rewind(err);
        // Zero-filled, so a failed read compares as an empty string. A message of more than 255
        // characters would be cut and fail the comparison.
        char line[256] = {};
        EXPECT_NE(std::fgets(line, sizeof line, err), nullptr);
        EXPECT_EQ(std::string(line),
                  "error: Cannot load the HEX file. " + window.view.record.log[1] + "\n")
            << f.kind;
        std::fclose(out);
        std::fclose(err);
    }
}

}  // namespace
