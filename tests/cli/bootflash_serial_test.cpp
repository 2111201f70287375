// The bootflash program run as a user runs it, against the board simulator program on a
// pseudo-terminal: its stdout is the window's log, errors go to stderr, exit codes are stable.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QSerialPortInfo>

#include "engine/hex_source.h"
#include "tests/cli/bootflash_process.h"
#include "platform/sha256.h"
#include "tests/cli/json_line.h"
#include "tests/support/hex_builder.h"
#include "tests/support/update_logs.h"

namespace {

// Checks the bootflash command line from the outside: its output, its exit codes, its record file
// and the bytes that end up in the simulated flash. An update test starts a Board, with fault
// options where it needs a failure, writes a HEX file into the fixture's directory and runs the
// program with Run, or with Spawn and a separate wait when it has to act while the program is
// still running. Tests stop the simulator before they look at its flash or its list of requests.
// Many messages are compared whole, so rewording one in the program means rewording it here too.
class BootflashSerialTest : public BootflashProcessTest {};

// Held by reference, so a test that needs a variant takes a copy and edits that. The JSON test
// also uses its size as the number of log objects to expect.
const Lines& kSuccess = testsupport::kSerialSuccessLog;

TEST_F(BootflashSerialTest, SuccessfulUpdatePrintsTheLogAndExitsZero) {
    Board board(dir, {});
    // Without a device path the run below could only report a port error, so the test ends here
    // instead.
    ASSERT_FALSE(board.device.empty());
    const std::string file = Image();
    const Ran r = Run({"serial", "--port", board.device, "--board", "1", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.OutLines(), kSuccess);
    EXPECT_EQ(r.err, "") << "no bar when stderr is not a terminal";
    board.Stop();

    EXPECT_TRUE(FlashHoldsFile(board, file));
}

TEST_F(BootflashSerialTest, FileRewrittenDuringTheUpdateNeverReachesTheBoard) {
    // A build that writes its output anew while the board is programmed: the file is truncated
    // in place, then the first 40 % of a different image is written. The update must go on
    // with, and verify, the file as it was checked at the start.
    Board board(dir, {});
    ASSERT_FALSE(board.device.empty());
    const std::string file = dir.Write(
        "rebuilt.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(20000, 5), 16));
    // Parsed before the rewrite: afterwards the disk no longer holds this image, and the flash has
    // to be compared with what was read here.
    boot::HexSource original;
    ASSERT_TRUE(original.Open(file));
    // Same address, length and record size as the first image but another pattern, so bytes taken
    // from the rewritten file would show up as a difference in flash.
    const std::string rebuilt =
        testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(20000, 6), 16);

    // Spawn returns while the program runs, which Run would not allow: the rewrite has to fall in
    // the middle of the update.
    const pid_t pid = Spawn(
        {BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1", file}, Out(), Err());
    // Waits at most 400 x 10 ms, about 4 s, for programming to begin. The loop ends silently
    // either way; the assertion on outAtRewrite below tells whether the line really came.
    for (int i = 0; i < 400 && ReadFile(Out()).find("Programming...") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        // The inner block closes the stream, which flushes it, so the short file is fully on disk
        // before the output is sampled.
        std::ofstream rewrite(file, std::ios::binary | std::ios::trunc);
        rewrite << rebuilt.substr(0, rebuilt.size() * 4 / 10);
    }
    // Sampled after the rewrite, not before: if "Programming complete" is still absent now, the
    // whole rewrite took place while the board was being programmed.
    const std::string outAtRewrite = ReadFile(Out());
    ASSERT_NE(outAtRewrite.find("Programming..."), std::string::npos);
    ASSERT_EQ(outAtRewrite.find("Programming complete"), std::string::npos)
        << "the rewrite came too late to test anything";

    const int code = Wait(pid);
    board.Stop();
    EXPECT_EQ(code, 0) << ReadFile(Out()) << ReadFile(Err());
    Lines out;
    std::istringstream in(ReadFile(Out()));
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    EXPECT_EQ(out, kSuccess);

    // Compared with the image in memory; a comparison with the file would now read the cut-off
    // rewrite.
    EXPECT_TRUE(FlashHolds(board, original));
}

TEST_F(BootflashSerialTest, FailuresPrintTheirLinesAndExitWithTheirCodes) {
    // One failure and what it must look like from outside. The tail is compared with the last
    // lines of stdout only, so a case need not spell out the log that leads up to its failure,
    // while the error is the whole of stderr.
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        // False makes the run name a port that does not exist, in place of the simulator's device.
        bool realPort;
        Lines tail;
        std::string error;
        int exitCode;
    };
    // Each kind of failure keeps its own exit code: 4 for no response, also when the board
    // vanishes midway, 5 for a timeout, 1 for a failed verification and 3 for a port that cannot
    // be opened. Scripts can tell them apart without reading the text.
    const std::vector<Case> cases = {
        {"silent board",
         {"--silent"},
         true,
         {"Update started...", "No Response from the device. Operation failed",
          "Verify COM port selection", "Disconnected"},
         "error: No response from the device. Operation failed. Verify COM port selection.\n",
         4},
        {"board unplugged while programming",
         {"--vanish-after", "3"},
         true,
         {"Programming...", "No Response from the device. Operation failed",
          "Verify COM port selection", "Disconnected", "The board was disconnected."},
         "error: No response from the device. Operation failed. Verify COM port selection. The "
         "board was disconnected.\n",
         4},
        {"stalled board",
         {"--erase-delay", "20000"},
         true,
         {"Connected", "Disconnected", "Timeout detected. Operation failed"},
         "error: Timeout detected. Operation failed.\n",
         5},
        {"wrong CRC",
         {"--wrong-crc", "--baud", "0"},
         true,
         {"Verification failed", "Disconnected", "", "=== UPGRADE FAILED ==="},
         "error: Verification failed. The board was not started. Repeat the update.\n",
         1},
        {"no such port",
         {},
         false,
         {"", "Update started...", "The port /dev/ttyNOSUCH9 does not exist (no such device)."},
         "error: Cannot open the COM port! Verify COM port selection.\n",
         3},
    };
    for (const auto& c : cases) {
        Board board(dir, c.faults);
        // The port is given as a bare name here, and the expected log shows it as /dev/ttyNOSUCH9:
        // the program adds the directory itself.
        const Ran r = Run({"serial", "--port", c.realPort ? board.device : "ttyNOSUCH9", "--board",
                           "2", Image()});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out << r.err;
        const Lines out = r.OutLines();
        // Guards the iterator arithmetic below: stepping back further than the output is long
        // would be undefined. Being an ASSERT it also ends the loop, so later cases do not run
        // after such a failure.
        ASSERT_GE(out.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Lines(out.end() - static_cast<std::ptrdiff_t>(c.tail.size()), out.end()), c.tail)
            << c.name;
        EXPECT_EQ(r.err, c.error) << c.name;
    }
}

TEST_F(BootflashSerialTest, RefusedFilesAndBadArguments) {
    // The first record is correct and the second has a wrong last byte. Its other bytes add up to
    // 04 + 01 + 02 + 03 + 04 = 0x0E, and the checksum that brings the sum to zero modulo 256 is
    // 0xF2, the value the message has to suggest in place of F5.
    const std::string bad = dir.Write("bad.hex", ":020000041D00DD\n:0400000001020304F5\n");
    Ran r = Run({"serial", "--port", "ttyS0", "--board", "1", bad});
    EXPECT_EQ(r.exitCode, 2);
    // Just these two lines: there is no "Update started...", so the file is refused before the
    // update begins.
    EXPECT_EQ(r.OutLines(), (Lines{"Cannot load the HEX file.",
                                   "Line 2: wrong checksum (0xF2 would be right)."}));
    EXPECT_EQ(r.err,
              "error: Cannot load the HEX file. Line 2: wrong checksum (0xF2 would be right).\n");

    r = Run({"info", bad});
    EXPECT_EQ(r.exitCode, 2);
    // info reports the bare reason, without the "Cannot load the HEX file." that an update puts in
    // front of it.
    EXPECT_EQ(r.err, "error: Line 2: wrong checksum (0xF2 would be right).\n");
    EXPECT_EQ(Run({"info", (dir.Path() / "missing.hex").string()}).exitCode, 2);

    // The first element spells out its type because the nested braces after it give the loop
    // nothing to deduce one from. The lists cover no command, a missing port, board or file, an
    // unknown board, command or option, and a wait that is not a number.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{},
          {"serial", "--board", "1", "f.hex"},
          {"serial", "--port", "x", "f.hex"},
          {"serial", "--port", "x", "--board", "3", "f.hex"},
          {"hid", "--board", "1"},
          {"flash", "f.hex"},
          {"serial", "--port", "x", "--board", "1", "--wait", "soon", "f.hex"},
          {"info"},
          {"--frobnicate"}}) {
        r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
        // The usage text goes to stderr and stdout stays empty, so a script that captures stdout
        // does not take the usage for a result.
        EXPECT_NE(r.err.find("usage: bootflash"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    r = Run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("130  interrupted"), std::string::npos);
    r = Run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(r.out.rfind("bootflash ", 0), 0u);
}

TEST_F(BootflashSerialTest, InfoPrintsTheRangeAndCrc) {
    // An odd length at an address that is not a multiple of four, so that the range has to be
    // widened at both ends. In records of 32 bytes, 1001 bytes take 32 records; with the base
    // address record and the end-of-file record that gives the 34 expected below.
    const auto data = testsupport::PatternBytes(1001, 4);
    const std::string file = dir.Write("i.hex", testsupport::ImageHex(0x9D000102, data, 32));
    const Ran r = Run({"info", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // start 0x9D000100 (aligned down), highest end 0x9D0004EB, end 0x9D0004EE: length 0x3EE.
    std::vector<std::uint8_t> range(0x3EE, 0xFF);
    // Two bytes of 0xFF stay in front of the data and three behind it: 2 + 1001 + 3 = 1006, the
    // reported length. These filler bytes count in the CRC, as erased flash does.
    std::copy(data.begin(), data.end(), range.begin() + 2);
    std::uint16_t crc = 0;
    // The CRC is worked out here bit by bit, highest bit first and starting from zero, so that the
    // program's own routine is not checked against itself. For a first byte of 0x01 the value
    // starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the top bit and
    // leaves 0x1021.
    for (auto b : range) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    // The file's SHA-256, for a release check: of its bytes as they are.
    const std::string bytes = ReadFile(file);
    const std::string sha = platform::Sha256Hex(bytes.data(), bytes.size());
    // The length check also keeps the text well inside the 256 characters of the buffer below.
    ASSERT_EQ(sha.size(), 64u);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "lines=34\nrecords=34\nstart=0x9D000100\nlength=1006\ncrc=0x%04X\nsha256=%s\n",
                  crc, sha.c_str());
    EXPECT_EQ(r.out, expected);
    const Ran json = Run({"info", "--json", file});
    std::map<std::string, std::string> f;
    // Cuts off the newline that ends the output. With no output at all, size() - 1 wraps round to
    // the largest value and substr returns an empty string, so the failure shows up in the parse.
    ASSERT_TRUE(testsupport::JsonLine::Parse(json.out.substr(0, json.out.size() - 1), &f))
        << json.out;
    EXPECT_EQ(f["sha256"], sha);
    // The CRC is printed as 0x and four digits, so the six characters after "crc=" are the whole
    // value.
    EXPECT_EQ(f["crc"], std::string(expected).substr(std::string(expected).find("crc=") + 4, 6));
}

// bootflash loads the port list only for `ports`; what it prints is still the window's list,
// and it runs without the module's libraries otherwise.
TEST_F(BootflashSerialTest, PortsListsWhatTheWindowLists) {
    // Built from what Qt reports on the machine the test runs on, so the test holds with any set
    // of ports, including none.
    std::vector<std::string> expected;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        std::string line = info.systemLocation().toStdString();
        // The ids appear only when both are known. They are padded to four lower-case digits:
        // 0x12AB and 0x34 become a tab and "12ab:0034", 10 characters and the terminator in a
        // buffer of 16.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            char id[16];
            std::snprintf(id, sizeof id, "\t%04x:%04x", info.vendorIdentifier(),
                          info.productIdentifier());
            line += id;
        }
        if (!info.description().isEmpty())
            line += "\t" + info.description().toStdString();
        expected.push_back(line);
    }
    // Whole lines are sorted, and in byte order, so the order does not depend on how Qt lists the
    // ports: a path ending in 10 comes before one ending in 2.
    std::sort(expected.begin(), expected.end());
    const Ran r = Run({"ports"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.OutLines(), expected);
    // Nothing found is said where scripts reading stdout do not see it.
    EXPECT_EQ(r.err, expected.empty() ? "No serial port found.\n" : "");

    // The dynamic loader lists what bootflash loads at start (as ldd does): no Qt.
    ::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    // With the variable set, the dynamic loader prints the libraries and exits without running the
    // program. It is set around this one run only, since the processes started later would inherit
    // it and list their libraries instead of working.
    const Ran loaded = Run({"--version"});
    ::unsetenv("LD_TRACE_LOADED_OBJECTS");
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    // Shows that the output really is a list of libraries; without this, an empty output would
    // pass the check for Qt that follows.
    EXPECT_NE(loaded.out.find("libc.so"), std::string::npos) << loaded.out;
    EXPECT_EQ(loaded.out.find("Qt"), std::string::npos) << loaded.out;
}

TEST_F(BootflashSerialTest, JsonOutputFollowsTheRun) {
    Board board(dir, {"--baud", "0"});
    const Ran r = Run({"serial", "--port", board.device, "--board", "1", "--json", Image()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Lines out = r.OutLines();
    ASSERT_FALSE(out.empty());
    // The empty line that opens the plain log is a log object too, with an empty text, so the JSON
    // stream loses no line of the log.
    EXPECT_EQ(out.front(), "{\"type\":\"log\",\"text\":\"\"}");
    EXPECT_EQ(out.back(), "{\"type\":\"result\",\"outcome\":\"verified\",\"exit\":0}");
    int logs = 0;
    for (const auto& l : out) {
        EXPECT_EQ(l.front(), '{');
        EXPECT_EQ(l.back(), '}');
        // Adds one for a match and nothing otherwise. Objects of other types may stand between the
        // log lines without upsetting the count.
        logs += l.find("\"type\":\"log\"") != std::string::npos;
    }
    EXPECT_EQ(logs, static_cast<int>(kSuccess.size()));
}

TEST_F(BootflashSerialTest, CtrlCStopsTheUpdateAndExits130) {
    Board board(dir, {});
    // Ten times the data of the rewrite test, to leave time for the signal to arrive while the
    // board is still being programmed.
    const std::string file = dir.Write(
        "big.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(200000, 2), 16));
    const pid_t pid = Spawn(
        {BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1", file}, Out(), Err());
    // Waits up to 200 x 50 ms, 10 s, for programming to begin, so that the signal interrupts an
    // update that has already erased and is writing.
    for (int i = 0; i < 200 && ReadFile(Out()).find("Programming...") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGINT);
    // 130 is the usual shell value for an interrupted command: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(Wait(pid), 130);
    const std::string out = ReadFile(Out());
    // "Disconnected" as the very last line shows that the interrupted run still closed its
    // connection before it ended.
    EXPECT_EQ(out.substr(out.size() - std::string("Disconnected\n").size()), "Disconnected\n");
    // The port is free again.
    const int fd = ::open(board.device.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    // F_TEST takes no lock; it fails if another process holds one. Length 0 means from here to the
    // end, however far that is.
    EXPECT_EQ(::lockf(fd, F_TEST, 0), 0);
    ::close(fd);
}

// A flash image for boardsim --flash-in: a board that was updated with file before.
std::string FlashHolding(const testsupport::TempDir& dir, const std::string& file) {
    // The image comes from the loader itself, so it holds the file's bytes where an update would
    // put them, with the loader's filler in between.
    boot::HexSource hex;
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(hex.Open(file));
    boot::FlashImage image;
    std::uint32_t start, length;
    std::uint16_t crc;
    hex.LoadImage(image, start, length, crc);
    const std::string path = (dir.Path() / "holding.bin").string();
    // The stream is a temporary, destroyed at the end of this statement: the file is closed and
    // complete before the path is handed to a simulator.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.Data()), boot::kImageSize);
    return path;
}

TEST_F(BootflashSerialTest, VerifyOnlyAndSkipIfCurrentEraseOnlyABoardThatDiffers) {
    // The request list is the point of a case: it is compared whole and in order, so a single
    // erase or programming request sent to the board fails it.
    struct Case {
        const char* name;
        const char* option;
        bool holdsFile;
        Lines log;
        int exitCode;
        Lines requests;
    };
    // A difference found by --verify-only ends with 1, the same code as a failed verification. A
    // skipped update still restarts the board, which is why its requests end with RunApplication
    // and its log with the usual success lines.
    const std::vector<Case> cases = {
        {"verify only, board holds the file",
         "--verify-only",
         true,
         {"", "Update started...", "Connected", "Board matches the file", "Disconnected"},
         0,
         {"QueryInfo", "QueryCrc"}},
        {"verify only, board differs",
         "--verify-only",
         false,
         {"", "Update started...", "Connected", "Board differs from the file", "Disconnected"},
         1,
         {"QueryInfo", "QueryCrc"}},
        {"skip if current, board holds the file",
         "--skip-if-current",
         true,
         {"", "Update started...", "Connected", "Board already holds this firmware",
          "Verification successful", "Board reset", "Disconnected", "", "=== UPGRADE COMPLETE ==="},
         0,
         {"QueryInfo", "QueryCrc", "RunApplication"}},
    };
    const std::string file = Image();
    // Made once and shared: the cases that need a matching board start their simulator from the
    // same image.
    const std::string holding = FlashHolding(dir, file);
    for (const auto& c : cases) {
        Board board(dir,
                    c.holdsFile ? std::vector<std::string>{"--flash-in", holding}
                                : std::vector<std::string>{},
                    "board");
        const Ran r = Run({"serial", "--port", board.device, "--board", "1", c.option, file});
        board.Stop();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.err;
        EXPECT_EQ(r.OutLines(), c.log) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(board.Requests(), c.requests) << c.name << ": nothing erased nor programmed";
    }

    // Skip if current on a board that differs: the comparison, then the whole update.
    Board board(dir, {}, "differs");
    const Ran r =
        Run({"serial", "--port", board.device, "--board", "1", "--skip-if-current", file});
    board.Stop();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Lines expected = kSuccess;
    // The result of the comparison comes fourth, after the empty line, "Update started..." and
    // "Connected"; the rest is the ordinary log, unchanged.
    expected.insert(expected.begin() + 3, "Board differs from the file");
    EXPECT_EQ(r.OutLines(), expected);
    EXPECT_EQ(board.Count("Erase"), 1u);
    // One query compares the board with the file beforehand, the other verifies it after
    // programming.
    EXPECT_EQ(board.Count("QueryCrc"), 2u);
    EXPECT_EQ(board.Count("RunApplication"), 1u);

    // Both at once is no run at all.
    EXPECT_EQ(
        Run({"serial", "--port", "x", "--board", "1", "--verify-only", "--skip-if-current", file})
            .exitCode,
        2);
}

TEST_F(BootflashSerialTest, RecordLinesOfConcurrentRunsAllParse) {
    const std::string file = Image();
    const std::string record = (dir.Path() / "record.jsonl").string();
    const std::string bytes = ReadFile(file);
    const std::string sha = platform::Sha256Hex(bytes.data(), bytes.size());
    // Two bootflash processes at once, each appending to the same record, three runs each.
    Board first(dir, {"--baud", "0"}, "first");
    // The second board reports a wrong CRC, so the shared record receives both successes and
    // failures, and a mix-up between the two processes would show in the fields.
    Board second(dir, {"--baud", "0", "--wrong-crc"}, "second");
    // Runs the update three times on one board and returns how many runs ended with an unexpected
    // code: 0 is expected on "first" and 1 on "second". Each board has its own output files, since
    // both loops run at the same time and the fixture's usual pair would be overwritten.
    auto runs = [&](const Board& board, const std::string& name) {
        int failures = 0;
        for (int i = 0; i < 3; ++i) {
            const pid_t pid = Spawn({BOOTFLASH_PATH, "serial", "--port", board.device, "--board",
                                     "2", "--record", record, file},
                                    board.Path(name + ".out"), board.Path(name + ".err"));
            failures += Wait(pid) != (name == "first" ? 0 : 1);
        }
        return failures;
    };
    int failedFirst = 0;
    // One loop runs on this thread and the other on the test's own, so that the two processes
    // overlap. The result may be read only after the join, which is what makes it visible here.
    std::thread other([&] { failedFirst = runs(first, "first"); });
    // An ASSERT here would leave the test with the thread still joinable, and destroying it in
    // that state terminates the whole program.
    EXPECT_EQ(runs(second, "second"), 0);
    other.join();
    EXPECT_EQ(failedFirst, 0);

    std::istringstream in(ReadFile(record));
    std::map<std::string, int> perPort;
    int lines = 0;
    // Two records written into each other would either fail to parse or change the number of
    // lines, so both are checked.
    for (std::string line; std::getline(in, line); ++lines) {
        std::map<std::string, std::string> f;
        ASSERT_TRUE(testsupport::JsonLine::Parse(line, &f)) << line;
        // The port tells which board a line belongs to, and from that the expected result and exit
        // code follow: verified with 0, or verification-failed with 1.
        const bool good = f["port"] == first.device;
        EXPECT_TRUE(good || f["port"] == second.device) << line;
        ++perPort[f["port"]];
        EXPECT_EQ(f["command"], "serial");
        EXPECT_EQ(f["board"], "2");
        EXPECT_EQ(f["file"], file);
        EXPECT_EQ(f["size"], std::to_string(ReadFile(file).size()));
        EXPECT_EQ(f["sha256"], sha);
        EXPECT_EQ(f["start"], "0x9D000000");
        EXPECT_EQ(f["length"], "4000");
        EXPECT_EQ(f["result"], good ? "verified" : "verification-failed") << line;
        EXPECT_EQ(f["exit"], good ? "0" : "1") << line;
        EXPECT_EQ(f["resends"], "0");
        EXPECT_EQ(f["options"], "[]");
        EXPECT_GT(std::stod(f["seconds"]), 0.0);
        // Only the length of the time stamp is fixed, 24 characters down to milliseconds; its
        // value changes with every run.
        EXPECT_EQ(f["time"].size(), std::string("2026-01-01T00:00:00.000Z").size()) << f["time"];
        EXPECT_EQ(f["version"].empty(), false);
        EXPECT_EQ(f["crc"].rfind("0x", 0), 0u);
    }
    // Two boards with three runs each. The counts per port below show that neither process lost a
    // line to the other.
    EXPECT_EQ(lines, 6);
    EXPECT_EQ(perPort[first.device], 3);
    EXPECT_EQ(perPort[second.device], 3);

    // A record that cannot be opened stops the run before the board is touched.
    Board untouched(dir, {}, "untouched");
    // The directories on the path do not exist, so the record cannot be created. The empty request
    // list below shows that the board has heard nothing by then.
    const Ran r = Run({"serial", "--port", untouched.device, "--board", "1", "--record",
                       (dir.Path() / "no" / "such" / "dir.jsonl").string(), file});
    untouched.Stop();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("error: cannot open the record"), std::string::npos) << r.err;
    EXPECT_TRUE(untouched.Requests().empty());
}

}  // namespace

namespace {

// The lines of one board among several, prefix removed, in the order they came.
Lines BoardLines(const Lines& out, const std::string& device) {
    // The prefix is the device without "/dev/", in brackets: for /dev/pts/5, "[pts/5] Connected"
    // gives "Connected" and a bare "[pts/5]" gives an empty line. The closing bracket keeps pts/1
    // from also taking the lines of pts/12.
    const std::string prefix = "[" + device.substr(std::string("/dev/").size()) + "]";
    Lines lines;
    for (const auto& l : out) {
        if (l == prefix)
            lines.push_back("");
        else if (l.rfind(prefix + " ", 0) == 0)
            lines.push_back(l.substr(prefix.size() + 1));
    }
    return lines;
}

// The summary table's row of a port: its fields split on blanks.
Lines SummaryRow(const Lines& out, const std::string& port) {
    // The blank after the port keeps /dev/pts/1 from matching the row of /dev/pts/12. Log lines
    // start with a bracket and cannot match a device path. With no such row the list is empty, so
    // callers check its size before they use an index.
    for (const auto& l : out) {
        if (l.rfind(port + " ", 0) == 0) {
            Lines fields;
            std::istringstream in(l);
            for (std::string f; in >> f;)
                fields.push_back(f);
            return fields;
        }
    }
    return {};
}

TEST_F(BootflashSerialTest, SeveralBoardsAtOnceEachGetTheFile) {
    const std::string file = Image();
    // Held through pointers, so that the vector can grow without moving a simulator that is
    // already running.
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::string> args = {"serial", "--board", "1"};
    for (const char* name : {"b1", "b2", "b3"}) {
        boards.push_back(std::make_unique<Board>(dir, std::vector<std::string>{}, name));
        args.insert(args.end(), {"--port", boards.back()->device});
    }
    args.push_back(file);
    const Ran r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const Lines out = r.OutLines();
    for (auto& board : boards) {
        board->Stop();
        // The boards' lines may be interleaved in any way; only the order within one board is
        // fixed, and it has to be the log of a single update.
        EXPECT_EQ(BoardLines(out, board->device), kSuccess) << board->device;
        EXPECT_TRUE(FlashHoldsFile(*board, file)) << board->device;
        const Lines row = SummaryRow(out, board->device);
        // The row has four fields: the port comes first, the outcome second and the exit code
        // last.
        ASSERT_EQ(row.size(), 4u) << board->device;
        EXPECT_EQ(row[1], "verified");
        EXPECT_EQ(row[3], "0");
    }
    // Every line is a board's, but for the summary table (an empty line and a header).
    const auto header = std::find_if(out.begin(), out.end(),
                                     [](const std::string& l) { return l.rfind("port ", 0) == 0; });
    ASSERT_NE(header, out.end());
    for (auto l = out.begin(); l != header - 1; ++l)
        EXPECT_EQ(l->front(), '[') << *l;
}

TEST_F(BootflashSerialTest, FailingBoardsAmongGoodOnesEndWithSixAndTheirOwnCodes) {
    const std::string file = Image();
    Board good1(dir, {}, "good1");
    Board silent(dir, {"--silent"}, "silent");
    Board wrongCrc(dir, {"--wrong-crc"}, "wrong");
    Board good2(dir, {}, "good2");
    const Ran r = Run({"serial", "--board", "2", "--json", "--port", good1.device, "--port",
                       silent.device, "--port", wrongCrc.device, "--port", good2.device, file});
    // 6 stands for the run as a whole when boards fail among others that succeed. What happened to
    // a particular board is told by its own result object, checked further down.
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    for (Board* b : {&good1, &silent, &wrongCrc, &good2})
        b->Stop();
    EXPECT_TRUE(FlashHoldsFile(good1, file));
    EXPECT_TRUE(FlashHoldsFile(good2, file));
    EXPECT_EQ(good1.Count("RunApplication"), 1u);
    // The board whose CRC is wrong has been programmed but must not be started.
    EXPECT_EQ(wrongCrc.Count("RunApplication"), 0u);

    // Every JSON object carries its board's port; each board's result has its own code.
    std::map<std::string, std::string> exits;
    std::string summary;
    for (const auto& line : r.OutLines()) {
        std::map<std::string, std::string> f;
        ASSERT_TRUE(testsupport::JsonLine::Parse(line, &f)) << line;
        // The summary covers all the boards, so it is set aside before the check that demands a
        // port in every other object.
        if (f["type"] == "summary") {
            summary = line;
            EXPECT_EQ(f["exit"], "6");
            continue;
        }
        // Asked with count, because reading a missing key with the subscript operator would add it
        // to the map.
        EXPECT_EQ(f.count("port"), 1u) << line;
        if (f["type"] == "result")
            exits[f["port"]] = f["exit"];
    }
    EXPECT_EQ(exits[good1.device], "0");
    EXPECT_EQ(exits[silent.device], "4");
    EXPECT_EQ(exits[wrongCrc.device], "1");
    EXPECT_EQ(exits[good2.device], "0");
    // Matched as text, so the port and its outcome have to stand side by side in the same entry of
    // the summary.
    EXPECT_NE(summary.find("\"port\":\"" + silent.device + "\",\"outcome\":\"no-response\""),
              std::string::npos)
        << summary;
}

TEST_F(BootflashSerialTest, APortGivenTwiceIsRefusedBeforeAnythingStarts) {
    const std::string file = Image();
    Board board(dir, {}, "twice");
    // The same port spelt otherwise: through "..", and through a link to it.
    const std::string name = "/dev/../dev/" + board.device.substr(std::string("/dev/").size());
    const std::string link = (dir.Path() / "link-to-board").string();
    std::filesystem::create_symlink(board.device, link);
    // The first spelling repeats the device exactly; the other two differ as text and show that
    // ports are compared by what they lead to. The request list checked at the end covers all
    // three runs.
    for (const auto& second : {board.device, name, link}) {
        const Ran r =
            Run({"serial", "--board", "1", "--port", board.device, "--port", second, file});
        EXPECT_EQ(r.exitCode, 2) << second;
        EXPECT_NE(r.err.find("is given twice"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    board.Stop();
    EXPECT_TRUE(board.Requests().empty());
}

TEST_F(BootflashSerialTest, CtrlCStopsEveryBoard) {
    const std::string file = dir.Write(
        "big.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(200000, 2), 16));
    Board a(dir, {}, "a");
    Board b(dir, {}, "b");
    const pid_t pid = Spawn(
        {BOOTFLASH_PATH, "serial", "--port", a.device, "--port", b.device, "--board", "1", file},
        Out(), Err());
    for (int i = 0; i < 200; ++i) {
        const std::string out = ReadFile(Out());
        // A second match is needed because the output of both boards goes to one file. After the
        // first match alone, the other board might not have started programming, and the signal
        // would test something else.
        const auto at = out.find("Programming...");
        if (at != std::string::npos && out.find("Programming...", at + 1) != std::string::npos)
            break;  // both boards are programming
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130);
    const Lines out = [&] {
        Lines l;
        std::istringstream in(ReadFile(Out()));
        for (std::string s; std::getline(in, s);)
            l.push_back(s);
        return l;
    }();
    for (Board* board : {&a, &b}) {
        const Lines lines = BoardLines(out, board->device);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Disconnected") << board->device;
        const Lines row = SummaryRow(out, board->device);
        ASSERT_EQ(row.size(), 4u);
        // The row carries the board's own code, which for an interrupted board is 130, like that
        // of the whole run.
        EXPECT_EQ(row[3], "130");
        const int fd = ::open(board->device.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::lockf(fd, F_TEST, 0), 0) << "the port is free again";
        ::close(fd);
    }
}

// A file with data in boot flash: sent to the board, outside the range its CRC covers.
std::string BootFlashImage(const testsupport::TempDir& dir) {
    using testsupport::ExtLinear;
    using testsupport::Record;
    // 64 bytes go to program flash and two records to boot flash, 16 bytes at offset 0x10 and 8 at
    // 0x20. The second ends at 0x27, which gives the range 0x9FC00010 to 0x9FC00027 in the
    // messages the tests expect.
    return dir.Write(
        "with_boot.hex",
        testsupport::Lines({ExtLinear(0x1D00), Record(0, 0, Bytes(64, 0x5A)), ExtLinear(0x1FC0),
                            Record(0, 0x0010, Bytes(16, 0x3C)), Record(0, 0x0020, Bytes(8, 0x3D)),
                            testsupport::EndOfFile()}));
}

// Inputs a busy station meets: each is refused, with its reason, within a bound, by info and by
// an update alike; a pipe is read; Ctrl-C ends a read that waits.
TEST_F(BootflashSerialTest, OddInputsAreRefusedOrReadWithinABound) {
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (dir.Path() / "big.hex").string();
    // 257 MiB is just over the limit of 256. resize_file only sets the length, so on file systems
    // with sparse files it takes up next to no disk space.
    std::filesystem::resize_file(dir.Write("big.hex", ""), (257u << 20));  // sparse
    // A copy that stopped at a line end: three whole lines, no end-of-file record.
    const std::string whole = testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(64), 16);
    std::size_t third = 0;
    // Each turn moves just past the next newline, so after three turns the value is the length of
    // the first three lines, newlines included.
    for (int i = 0; i < 3; ++i)
        third = whole.find('\n', third) + 1;
    const std::string cut = dir.Write("cut.hex", whole.substr(0, third));
    const struct {
        const char* name;
        std::string file;
        std::string reason;
    } cases[] = {
        {"device", "/dev/zero",
         "The file is not a regular file (a device, for instance): it is not read."},
        {"directory", dir.Path().string(), "The file is a directory."},
        {"over the cap", big,
         "The file is larger than 256 MiB, more than any image for the flash window needs."},
        {"cut short", cut, "The file ends without an end-of-file record: it may be cut short."},
    };
    // Makes sure the copy ends with a complete line; otherwise a broken record, not the absent
    // end-of-file record, might be the reason for the refusal.
    ASSERT_EQ(ReadFile(cut).back(), '\n');
    for (const auto& c : cases) {
        // A bounded wait: /dev/zero has no end, and a program that tried to read it to the end
        // would hang the test.
        int code = WaitWithin(Spawn({BOOTFLASH_PATH, "info", c.file}, Out(), Err()), 10);
        EXPECT_EQ(code, 2) << c.name;
        EXPECT_EQ(ReadFile(Err()), "error: " + c.reason + "\n") << c.name;
        code = WaitWithin(
            Spawn({BOOTFLASH_PATH, "serial", "--port", "ttyNOSUCH9", "--board", "1", c.file}, Out(),
                  Err()),
            10);
        // The port does not exist, which alone would end with 3. Getting 2 shows that the file is
        // checked before the port is opened.
        EXPECT_EQ(code, 2) << c.name;
        EXPECT_EQ(ReadFile(Out()), "Cannot load the HEX file.\n" + c.reason + "\n") << c.name;
        EXPECT_EQ(ReadFile(Err()), "error: Cannot load the HEX file. " + c.reason + "\n") << c.name;
    }

    // A pipe is read like the file it carries.
    const std::string file = Image();
    const Ran fromFile = Run({"info", file});
    {
        Pipe pipe;
        // The reader is started before anything is written, since a pipe holds only so much and a
        // writer without a reader would block once it is full. The write end is closed before the
        // wait because the reader sees the end of the data only then.
        const pid_t pid = Spawn({BOOTFLASH_PATH, "info", pipe.ReadPath()}, Out(), Err());
        pipe.CloseRead();
        pipe.Write(ReadFile(file));
        pipe.CloseWrite();
        EXPECT_EQ(WaitWithin(pid, 10), 0) << ReadFile(Err());
        EXPECT_EQ(ReadFile(Out()), fromFile.out);
    }
    // A pipe whose writer never writes, a FIFO no writer opens: Ctrl-C ends the wait.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"info"}, {"serial", "--port", "ttyNOSUCH9", "--board", "1"},
          {"info", fifo}}) {
        // CloseWrite is not called in this loop: a closed write end would look like an empty file,
        // and the read would end by itself instead of waiting for the signal.
        Pipe pipe;
        std::vector<std::string> argv = {BOOTFLASH_PATH};
        argv.insert(argv.end(), command.begin(), command.end());
        // The last command already names the FIFO; the others get the pipe as their file.
        if (argv.back() != fifo)
            argv.push_back(pipe.ReadPath());
        const pid_t pid = Spawn(argv, Out(), Err());
        pipe.CloseRead();
        // Until the program has taken over SIGINT, the signal's default action would simply kill
        // it, with no message and no exit code of its own.
        WaitUntilSigintTaken(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the read
        ::kill(pid, SIGINT);
        EXPECT_EQ(WaitWithin(pid, 10), 130) << command[0];
        EXPECT_NE(ReadFile(Err()).find("Reading the file was interrupted."), std::string::npos)
            << command[0] << ": " << ReadFile(Err());
    }
}

// Ctrl-C while --wait waits for a port that never comes: 130 and "interrupted", no attempt
// to open the port.
TEST_F(BootflashSerialTest, CtrlCDuringWaitEndsWith130) {
    const std::string file = Image();
    // One port and then two, since a run with several boards reports each board separately and has
    // to end all the waits.
    for (const std::vector<std::string>& ports :
         {std::vector<std::string>{"/dev/ttyNOSUCH7"}, {"/dev/ttyNOSUCH7", "/dev/ttyNOSUCH8"}}) {
        std::vector<std::string> argv = {BOOTFLASH_PATH, "serial", "--board", "1",
                                         "--json",       "--wait", "60"};
        for (const std::string& port : ports)
            argv.insert(argv.end(), {"--port", port});
        argv.push_back(file);
        const pid_t pid = Spawn(argv, Out(), Err());
        WaitUntilSigintTaken(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the wait
        ::kill(pid, SIGINT);
        EXPECT_EQ(WaitWithin(pid, 10), 130) << ports.size();
        EXPECT_EQ(ReadFile(Err()), "") << ports.size();
        // Each port must have its own result object, so the count has to equal the number of
        // ports. A summary is checked where there is one but is not demanded.
        int interrupted = 0;
        std::istringstream in(ReadFile(Out()));
        for (std::string line; std::getline(in, line);) {
            std::map<std::string, std::string> f;
            ASSERT_TRUE(testsupport::JsonLine::Parse(line, &f)) << line;
            if (f["type"] == "result") {
                EXPECT_EQ(f["outcome"], "interrupted") << line;
                EXPECT_EQ(f["exit"], "130") << line;
                ++interrupted;
            }
            if (f["type"] == "summary") {
                EXPECT_EQ(f["exit"], "130") << line;
            }
        }
        EXPECT_EQ(interrupted, static_cast<int>(ports.size()));
    }
}

// The fields of a record that holds one line; none when it does not parse.
std::map<std::string, std::string> OnlyRecordLine(const std::string& record) {
    // Only the final newline is removed. The check for an empty text comes first because pop_back
    // on an empty string is undefined.
    std::string line = ReadFile(record);
    std::map<std::string, std::string> f;
    EXPECT_FALSE(line.empty());
    if (!line.empty())
        line.pop_back();
    EXPECT_TRUE(testsupport::JsonLine::Parse(line, &f)) << line;
    return f;
}

// Output into a pipe nobody reads any more (`| head`): the update goes on to its end.
TEST_F(BootflashSerialTest, ClosedStdoutNeverStopsAnUpdate) {
    const std::string file = Image();
    const std::string record = (dir.Path() / "record.jsonl").string();
    Board board(dir, {"--baud", "0"});
    Pipe pipe;
    ::fcntl(pipe.fds[0], F_SETFD, FD_CLOEXEC);  // only the test holds the read end
    // The program gets the write end as its stdout; stderr still goes to a file, so that it can be
    // read.
    const pid_t pid = Spawn({BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1",
                             "--record", record, file},
                            "", Err(), pipe.fds[1]);
    // With the last read end closed, a further write raises SIGPIPE, which ends a process that
    // does nothing about it, and otherwise fails with EPIPE. The update has to survive both and
    // verify the board.
    pipe.CloseRead();
    pipe.CloseWrite();
    EXPECT_EQ(WaitWithin(pid, 60), 0);
    board.Stop();
    EXPECT_TRUE(FlashHoldsFile(board, file));
    EXPECT_EQ(OnlyRecordLine(record)["result"], "verified");
}

// The record describes the bytes the board was sent, also for a pipe, which can be read once.
// Names that are not UTF-8 leave every line valid JSON.
TEST_F(BootflashSerialTest, RecordDescribesTheBytesSentInValidJson) {
    const std::string file = Image();
    // Kept in memory as the reference: what comes through the pipe can be read only once, so the
    // size and hash in the record must come from the bytes the program actually took in.
    const std::string bytes = ReadFile(file);
    const std::string record = (dir.Path() / "record.jsonl").string();
    {
        Board board(dir, {"--baud", "0"}, "piped");
        Pipe pipe;
        const pid_t pid = Spawn({BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1",
                                 "--record", record, pipe.ReadPath()},
                                Out(), Err());
        pipe.CloseRead();
        pipe.Write(bytes);
        pipe.CloseWrite();
        EXPECT_EQ(WaitWithin(pid, 60), 0) << ReadFile(Err());
        board.Stop();
        EXPECT_TRUE(FlashHoldsFile(board, file));
    }
    std::map<std::string, std::string> f = OnlyRecordLine(record);
    EXPECT_EQ(f["size"], std::to_string(bytes.size()));
    EXPECT_EQ(f["sha256"], platform::Sha256Hex(bytes.data(), bytes.size()));

    // A Latin-1 file name and port name.
    const std::string latin1 = dir.Write("fw\xE9.hex", bytes);
    // Runs append to an existing record, so the old one has to go for the file to hold a single
    // line again.
    std::filesystem::remove(record);
    const Ran r = Run({"serial", "--port", "/dev/ttyNO\xE9", "--board", "1", "--json", "--record",
                       record, latin1});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    Lines lines = r.OutLines();
    // The record's line is added last, because the checks after the loop read the map as the final
    // parse leaves it.
    lines.push_back(ReadFile(record).substr(0, ReadFile(record).size() - 1));
    for (const std::string& l : lines)
        EXPECT_TRUE(testsupport::JsonLine::Parse(l, &f)) << l;
    EXPECT_EQ(f["result"], "not-opened");
    EXPECT_EQ(f["size"], std::to_string(bytes.size()));
}

// Data in boot flash is sent but never verified: info says so, --verify-only says it could not
// be compared, --skip-if-current does not skip on a CRC that leaves it out.
TEST_F(BootflashSerialTest, BootFlashRecordsAreNeverPassedOffAsChecked) {
    const std::string file = BootFlashImage(dir);
    // 16 bytes and 8 bytes without a gap: the last address is 0x10 + 24 - 1 = 0x27.
    const std::string uncovered = "2 data records at 0x9FC00010\u20130x9FC00027";
    Ran r = Run({"info", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.OutLines().back(),
              "uncovered=" + uncovered + " in boot flash: sent, not covered by the CRC");
    r = Run({"info", "--json", file});
    std::map<std::string, std::string> f;
    ASSERT_EQ(r.OutLines().size(), 1u);
    ASSERT_TRUE(testsupport::JsonLine::Parse(r.OutLines()[0], &f)) << r.out;
    EXPECT_EQ(f["uncoveredRecords"], "2");
    EXPECT_EQ(f["uncoveredFirst"], "0x9FC00010");
    EXPECT_EQ(f["uncoveredLast"], "0x9FC00027");
    // The length counts only the 64 bytes in program flash; the 24 bytes in boot flash lie outside
    // the range.
    EXPECT_EQ(f["length"], "64");

    // The board starts with this very file in flash, so a matching CRC alone would suggest that
    // nothing needs doing.
    const std::string holding = FlashHolding(dir, file);
    const struct {
        const char* option;
        std::string line;
        std::size_t erases;
    } cases[] = {
        {"--verify-only",
         "Not compared: " + uncovered + " in boot flash, which the board's CRC does not cover", 0},
        {"--skip-if-current",
         "Not skipped: " + uncovered + " lie in boot flash, which the board's CRC does not cover",
         1},
    };
    // Both runs end with 0, so it is the extra line in the log that tells the user what was left
    // out. The single erase shows that --skip-if-current went on to a full update.
    for (const auto& c : cases) {
        // Skips the two dashes, so the simulator is named after the option.
        Board board(dir, {"--flash-in", holding}, c.option + 2);
        r = Run({"serial", "--port", board.device, "--board", "1", c.option, file});
        board.Stop();
        EXPECT_EQ(r.exitCode, 0) << c.option << r.err;
        const Lines out = r.OutLines();
        EXPECT_NE(std::find(out.begin(), out.end(), c.line), out.end()) << c.option << r.out;
        EXPECT_EQ(board.Count("Erase"), c.erases) << c.option;
    }
}

// Files that could never verify are refused before the board is touched; the uncached alias of
// the program flash is the same flash, so its data is verified with the rest.
TEST_F(BootflashSerialTest, OnlyFilesThatCanVerifyReachTheBoard) {
    using testsupport::ExtLinear;
    using testsupport::Record;
    const Bytes main = testsupport::PatternBytes(64, 5);
    const Bytes tail = testsupport::PatternBytes(16, 6);
    const auto file = [&](const char* name, std::vector<std::string> extra) {
        std::vector<std::string> lines = {ExtLinear(0x1D00), Record(0, 0, main)};
        lines.insert(lines.end(), extra.begin(), extra.end());
        lines.push_back(testsupport::EndOfFile());
        return dir.Write(name, testsupport::Lines(lines));
    };
    // Two files are refused and two accepted. An overlap is allowed when it repeats the same
    // bytes, here bytes 16 to 31 of main at offset 0x10, and the alias 0xBD000040 stands for the
    // program flash address 0x9D000040.
    const struct {
        const char* name;
        std::string file;
        std::string refusal;  // empty: accepted, programmed and verified
    } cases[] = {
        {"conflicting overlap", file("conflict.hex", {Record(0, 0x20, {0x00, 0x01})}),
         "Line 3: data at 0x9D000020 differs from line 2's for the same address: flash written "
         "once cannot hold both."},
        {"data in RAM", file("ram.hex", {ExtLinear(0xA000), Record(0, 0x100, {1, 2})}),
         "Line 4: data at 0xA0000100 (base 0xA0000000 + offset 0x0100) lands at 0xA0000100, "
         "neither program flash (0x9D000000\u20130x9D4FFFFF or its alias "
         "0xBD000000\u20130xBD4FFFFF) nor boot flash (0x9FC00000\u20130x9FFFFFFF or "
         "0xBFC00000\u20130xBFFFFFFF): the file is not built for this board."},
        {"equal overlap",
         file("equal.hex", {Record(0, 0x10, Bytes(main.begin() + 16, main.begin() + 32))}), ""},
        {"uncached alias", file("alias.hex", {ExtLinear(0xBD00), Record(0, 0x40, tail)}), ""},
    };
    for (const auto& c : cases) {
        Board board(dir, {}, c.name);
        const Ran r = Run({"serial", "--port", board.device, "--board", "1", c.file});
        board.Stop();
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.exitCode, 2) << c.name;
            EXPECT_EQ(r.OutLines(), (Lines{"Cannot load the HEX file.", c.refusal})) << c.name;
            EXPECT_TRUE(board.Requests().empty()) << c.name << ": nothing sent, nothing erased";
            // info gives the same reason as the update, so a file can be checked beforehand
            // without a board.
            EXPECT_EQ(Run({"info", c.file}).err, "error: " + c.refusal + "\n") << c.name;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << c.name << r.out;
        EXPECT_EQ(r.OutLines(), kSuccess) << c.name;
        // The board's own flash holds every byte, the alias's at the program flash's address,
        // and the range info reports (and the board's CRC covered) reaches over them.
        const std::string flash = ReadFile(board.Path("flash.bin"));
        ASSERT_EQ(flash.size(), boot::kImageSize) << c.name;
        // The image starts at the beginning of program flash, so main occupies its first 64 bytes.
        EXPECT_EQ(flash.substr(0, 64), std::string(main.begin(), main.end())) << c.name;
        const bool alias = std::string(c.name) == "uncached alias";
        if (alias) {
            EXPECT_EQ(flash.substr(0x40, 16), std::string(tail.begin(), tail.end()));
        }
        const Ran info = Run({"info", c.file});
        // In the alias case 16 bytes at 0x40 follow directly on the first 64, hence 80. Data
        // repeated within the range adds nothing, so the equal overlap stays at 64.
        EXPECT_NE(info.out.find(alias ? "length=80\n" : "length=64\n"), std::string::npos)
            << c.name << info.out;
        EXPECT_EQ(info.out.find("uncovered"), std::string::npos) << c.name;
    }
}

// A refusal says what to do about it on every output; options go before or after the command.
TEST_F(BootflashSerialTest, RefusalsReachEveryOutput) {
    using testsupport::ExtLinear;
    using testsupport::Record;
    const std::string stm = dir.Write(
        "other_board.hex", testsupport::Lines({ExtLinear(0x0800), Record(0, 0x0100, Bytes(16, 1)),
                                               testsupport::EndOfFile()}));
    // The message gives the address as written in the file and the one it lands at, which has the
    // top bit set: 0x08000100 becomes 0x88000100, just as files written for 0x1D000000 are
    // reported at 0x9D000000.
    const std::string reason =
        "Line 2: data at 0x08000100 (base 0x08000000 + offset 0x0100) lands at 0x88000100, below "
        "the flash window 0x9D000000\u20130x9D4FFFFF: the file is not built for this board.";
    // --quiet empties stdout but not stderr, so a quiet run still says why it failed.
    Ran r = Run({"serial", "--port", "ttyNOSUCH9", "--board", "1", "--quiet", stm});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: Cannot load the HEX file. " + reason + "\n");
    r = Run({"--json", "serial", "--port", "ttyNOSUCH9", "--board", "1", stm});
    EXPECT_EQ(r.exitCode, 2);
    // Set once an object of type "message" carries the full reason; it may come anywhere in the
    // stream, while every line has to parse.
    bool told = false;
    for (const std::string& line : r.OutLines()) {
        std::map<std::string, std::string> f;
        ASSERT_TRUE(testsupport::JsonLine::Parse(line, &f)) << line;
        told =
            told || (f["type"] == "message" && f["text"] == "Cannot load the HEX file. " + reason);
    }
    EXPECT_TRUE(told) << r.out;

    const std::string file = Image();
    const std::string expected = Run({"info", file}).out;
    EXPECT_EQ(Run({"info", "--quiet", file}).out, "");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "info", file}, {"info", file, "--json"}}) {
        r = Run(args);
        EXPECT_EQ(r.exitCode, 0);
        std::map<std::string, std::string> f;
        ASSERT_TRUE(testsupport::JsonLine::Parse(r.out.substr(0, r.out.size() - 1), &f)) << r.out;
        EXPECT_EQ(f["type"], "info");
        EXPECT_NE(expected.find("crc=" + f["crc"]), std::string::npos) << expected;
    }
    // These options exist but do not belong to the command they are given with, whether they stand
    // before or after it. The refusal names that reason and adds the usage.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "--board", "1", file},
          {"--port", "x", "info", file},
          {"ports", "--json"},
          {"--all", "serial", "--port", "x", "--board", "1", file}}) {
        r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find("is not an option of"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: bootflash"), std::string::npos) << r.err;
    }
}

// The long options a text names: "--name" in the help, "\-\-name" in a manual page.
std::set<std::string> LongOptions(std::string text) {
    // Turns a manual page's "\-\-json" into "--json". Each turn removes one backslash, so the loop
    // ends; the text is the function's own copy.
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;)
        text.replace(at, 2, "-");
    std::set<std::string> options;
    // Collects the letters, digits and dashes that follow two dashes: "--json, --wait N" gives
    // --json and --wait. A name such as --skip-if-current stays whole, since its inner dashes are
    // single.
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        std::size_t end = at + 2;
        // The cast is needed because isalnum is undefined for negative values, which bytes outside
        // ASCII can have where char is signed.
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        // Two dashes with no name after them are not an option and are left out.
        if (end > at + 2)
            options.insert(text.substr(at, end - at));
    }
    return options;
}

TEST_F(BootflashSerialTest, HelpManualPagesAndCompletionNameTheSameOptions) {
    const std::string src = SOURCE_DIR;
    const std::set<std::string> help = LongOptions(Run({"--help"}).out);
    // Guards against equal but empty sets: had nothing been collected from the help, the
    // comparisons would say little.
    EXPECT_TRUE(help.count("--skip-if-current") && help.count("--record") && help.count("--all"));
    EXPECT_EQ(LongOptions(ReadFile(src + "/resources/man/bootflash.1")), help);
    EXPECT_EQ(LongOptions(ReadFile(src + "/resources/completion/bootflash")), help);

    // Started by hand because Run always starts bootflash; the code and the output are put into a
    // Ran to be read the same way.
    const Ran boardsim = [&] {
        Ran r;
        r.exitCode = Wait(Spawn({BOARDSIM_PATH, "--help"}, Out(), Err()));
        r.out = ReadFile(Out());
        return r;
    }();
    ASSERT_EQ(boardsim.exitCode, 0);
    // The page is cut at its example, which names options of bootflash. If the heading is not
    // found, substr keeps the whole page. The set ignores repeats, so adding --help to the
    // simulator's text does no harm if it is already there.
    const std::string page = ReadFile(src + "/resources/man/boardsim.1");
    // Its options, not the example's bootflash command line.
    EXPECT_EQ(LongOptions(page.substr(0, page.find(".SH EXAMPLE"))),
              LongOptions(boardsim.out + " --help"));
}

}  // namespace
