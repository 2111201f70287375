// bootflash hid through a fake of the HID library that serves simulated boards: the same
// output, exit codes and board state a real bench would give.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/bootflash.h"
#include "engine/hex_source.h"
#include "hid_updater/hid_link.h"
#include "tests/cli/json_line.h"
#include "tests/fakes/fake_hidapi.h"
#include "tests/support/bootflash_in_process.h"
#include "tests/support/hex_builder.h"
#include "tests/support/update_logs.h"
#include "tools/boardsim/sim_board.h"

namespace {

using Lines = std::vector<std::string>;

using Ran = testsupport::BootflashRun;
using testsupport::Bootflash;

// Shared with other tests as the one full log of a successful update. Runs are compared with it
// line by line, and its last entry also serves as the expected final line in the --skip-if-current
// cases.
const Lines& kSuccess = testsupport::kHidSuccessLog;

// The fake HID bus is state of the whole process, so each test clears it on both sides. Most tests
// register pointers to boards on their own stack; the reset in TearDown drops those entries once
// the boards are gone, before the next test can enumerate them.
class BootflashHidTest : public ::testing::Test {
protected:
    void SetUp() override { fakehid::Reset(); }
    void TearDown() override { fakehid::Reset(); }
    // Writes the same 3000 bytes under the same name on each call, so a second call in one test
    // replaces the file with an equal one and a path kept from earlier stays good.
    std::string Image() {
        return dir.Write(
            "Lumaris_2.0_Display_Board_3.hex",
            testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(3000, 17), 32));
    }
    // A member rather than a local, so that files written by Image() exist until the test body has
    // ended.
    testsupport::TempDir dir;
};

TEST_F(BootflashHidTest, BothBoardsUpdateAndOnlyTheDisplayBoardStarts) {
    for (int boardNumber : {1, 2}) {
        // SetUp runs once for the test, not once per pass. Without this the second pass would
        // still find the first pass's entry, whose board has been destroyed.
        fakehid::Reset();
        boardsim::SimBoard board;
        fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &board);
        const std::string file = Image();
        const Ran r = Bootflash({"hid", "--board", std::to_string(boardNumber), file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kSuccess);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(boardsim::BoardHoldsFile(board, file));
        // Both boards end up holding the file, but the start depends on the number: 1 expects
        // false here and 2 expects true.
        EXPECT_EQ(board.ApplicationStarted(), boardNumber == 2);
    }
}

TEST_F(BootflashHidTest, FileRewrittenDuringTheUpdateNeverReachesTheBoard) {
    // The file is truncated in place and 40 % of another image written while the board is
    // programmed; the board must get, and be verified against, the file as it was checked.
    boardsim::SimBoard board;
    fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &board);
    const std::string file =
        dir.Write("Lumaris_2.0_Display_Board_4.hex",
                  testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(100000, 7), 16));
    // Opened before the rewriting thread exists, so this copy is certain to hold the file as it
    // was when the update was asked for.
    boot::HexSource original;
    ASSERT_TRUE(original.Open(file));
    const std::string rebuilt =
        testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(100000, 8), 16);

    // A plain int is enough although another thread writes it: it is read only after join(), which
    // orders the two accesses. The later check that it is below half of all writes proves that the
    // rewrite came early; with 200 writes at the rewrite, the run must reach at least 402.
    int writesAtRewrite = -1;
    std::thread rebuild([&] {
        while (fakehid::Recorded().writes < 200)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        writesAtRewrite = fakehid::Recorded().writes;
        // Truncating in place keeps the same file under the same path, so a reader that went back
        // to the disk during programming would meet the new bytes.
        std::ofstream rewrite(file, std::ios::binary | std::ios::trunc);
        // Multiplies before dividing, because 4 / 10 alone is 0 in integers; a text of 1000
        // characters gives 400. The cut leaves a file that is both different and incomplete.
        rewrite << rebuilt.substr(0, rebuilt.size() * 4 / 10);
    });
    const Ran r = Bootflash({"hid", "--board", "2", file});
    rebuild.join();

    // About 9100 records, some 830 Program requests of several reports each: 200 is early on.
    ASSERT_LT(writesAtRewrite, fakehid::Recorded().writes / 2);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kSuccess);
    boot::FlashImage image;
    std::uint32_t start, length;
    std::uint16_t crc;
    // This runs after the file on disk was overwritten, so the expected image has to come from
    // what Open() took in earlier. BoardHoldsFile is no use in this test for the same reason: it
    // is given a path, and the path now leads to other contents.
    original.LoadImage(image, start, length, crc);
    EXPECT_TRUE(boardsim::FlashEquals(board, image, start, length));
    EXPECT_TRUE(board.ApplicationStarted());
}

TEST_F(BootflashHidTest, FailuresExitWithTheirCodes) {
    // One failure per row. With device false nothing is attached; with answers false a device is
    // attached with no board behind it, so it opens but stays silent. Only the end of the log is
    // compared, while stderr has to match in full.
    struct Case {
        const char* name;
        bool device;
        boardsim::SimFaults faults;
        bool answers;
        Lines tail;
        std::string err;
        int exitCode;
    };
    boardsim::SimFaults wrongCrc;
    wrongCrc.wrongCrc = true;
    boardsim::SimFaults confused;
    confused.replyCode = 7;  // every request ends without a notification: progress stands still
    // The codes tell the causes apart: 3 for no device, 1 for a failed verification, 4 for no
    // response and 5 for a timeout. Only the missing device puts a line on stderr; the other three
    // explain themselves in the log and leave stderr empty.
    const std::vector<Case> cases = {
        {"no device", false, {}, true, {"Update started"}, "error: Device not found\n", 3},
        {"wrong CRC",
         true,
         wrongCrc,
         true,
         {"Programming complete", "", ">> Verification failed!",
          "a) Remove the USB-C CHARGER cable", "b) Repeat STEP 3 above"},
         "",
         1},
        {"silent board",
         true,
         {},
         false,
         {"Connecting...", "", ">> No Response from the device!",
          "a) Verify that the micro\u2013B USB cable is plugged in correctly",
          "b) Remove the USB-C CHARGER cable", "c) Repeat STEP 3 above"},
         "",
         4},
        {"stalled board",
         true,
         confused,
         true,
         {"Connecting...", "", ">> Timeout detected!",
          ">> The device may not be in bootloader mode", "a) Remove the USB-C CHARGER cable",
          "b) Repeat STEP 3 above"},
         "",
         5},
    };
    for (const auto& c : cases) {
        fakehid::Reset();
        // Built even for the row without a device, so that the final check that nothing was
        // started can be the same for every row.
        boardsim::SimBoard board(c.faults);
        if (c.device)
            fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, c.answers ? &board : nullptr);
        const Ran r = Bootflash({"hid", "--board", "2", Image()});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        // Must stop the test when the log is too short: the next statement steps back from end()
        // by the tail's length, and stepping past begin() would be undefined.
        ASSERT_GE(r.out.size(), c.tail.size()) << c.name;
        // Takes as many lines from the end as the tail has. For the wrong CRC that is the last
        // five, from "Programming complete" to "b) Repeat STEP 3 above"; whatever came before is
        // not looked at.
        EXPECT_EQ(Lines(r.out.end() - static_cast<std::ptrdiff_t>(c.tail.size()), r.out.end()),
                  c.tail)
            << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(board.ApplicationStarted()) << c.name;
    }
}

TEST_F(BootflashHidTest, ABoardUnpluggedWhileProgrammingIsNamedInTheLogAndTheErrorLine) {
    boardsim::SimBoard board;
    fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, &board);
    // Pulls the board out from a second thread, because Bootflash() blocks this one until the run
    // is over. Counting writes instead of sleeping ties the moment to the progress of the update,
    // however fast the machine is.
    std::thread unplug([] {
        while (fakehid::Recorded().writes < 20)  // QueryInfo, Erase, then Program reports
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        fakehid::Unplug("/dev/hidraw0");
    });
    const Ran r = Bootflash({"hid", "--board", "2", Image()});
    // Joined before the first assertion that can leave the test early; destroying a thread that is
    // still joinable would end the whole process.
    unplug.join();
    EXPECT_EQ(r.exitCode, 4) << r.err;
    // The same lines as for a board that stays silent, followed by one that names the cause. The
    // exit code is 4 in both cases, so the extra line and the text on stderr are what tell an
    // unplugged board from a silent one.
    const Lines tail = {"",
                        ">> No Response from the device!",
                        "a) Verify that the micro\u2013B USB cable is plugged in correctly",
                        "b) Remove the USB-C CHARGER cable",
                        "c) Repeat STEP 3 above",
                        "The board was disconnected."};
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(Lines(r.out.end() - static_cast<std::ptrdiff_t>(tail.size()), r.out.end()), tail);
    EXPECT_EQ(r.err, "error: The board was disconnected.\n");
    EXPECT_FALSE(board.ApplicationStarted());
}

TEST_F(BootflashHidTest, DeviceOptionPicksOneOfSeveralBoards) {
    boardsim::SimBoard first;
    boardsim::SimBoard second;
    fakehid::AddDevice("/dev/hidraw1", 0x04D8, 0x003C, &first);
    fakehid::AddDevice("/dev/hidraw2", 0x04D8, 0x003C, &second);
    fakehid::AddDevice("/dev/hidraw5", 0x04D8, 0x0011, nullptr);  // another product
    // The listing gives one path per line, in the order shown, and leaves out the device whose
    // product id is not the bootloader's.
    const Ran listed = Bootflash({"devices"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, (Lines{"/dev/hidraw1", "/dev/hidraw2"}));

    const std::string file = Image();
    const Ran r = Bootflash({"hid", "--board", "2", "--device", "/dev/hidraw2", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Not even a query may reach the board that was not chosen, so its list of requests has to be
    // empty, not just free of erasing and programming.
    EXPECT_TRUE(first.Requests().empty());
    EXPECT_TRUE(boardsim::BoardHoldsFile(second, file));

    // A path that is not present gives the same code and message as an empty bus, even though two
    // bootloaders are attached: the run does not fall back to another board.
    const Ran missing = Bootflash({"hid", "--board", "2", "--device", "/dev/hidraw9", file});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "error: Device not found\n");
}

// The lines of one board among several, its prefix removed.
Lines BoardLines(const Lines& out, const std::string& label) {
    // The closing bracket is part of the prefix, so the label "hidraw1" does not pick up lines of
    // a board labelled "hidraw12".
    const std::string prefix = "[" + label + "]";
    Lines lines;
    for (const auto& l : out) {
        // A blank log line is printed as the bare prefix, with no space after it, and is turned
        // back into an empty string. "[hidraw1] Connecting..." becomes "Connecting...". Lines
        // without the prefix, such as the summary rows, are dropped, so the result can be compared
        // directly with the log of a single board.
        if (l == prefix)
            lines.push_back("");
        else if (l.rfind(prefix + " ", 0) == 0)
            lines.push_back(l.substr(prefix.size() + 1));
    }
    return lines;
}

// Three bootloaders and one other product share the bus. Lines of different boards may be mixed in
// the output, so each board's own lines are picked out by label before they are compared with the
// full success log.
TEST_F(BootflashHidTest, AllUpdatesEveryBootloaderAtOnce) {
    boardsim::SimBoard boards[3];
    fakehid::AddDevice("/dev/hidraw1", 0x04D8, 0x003C, &boards[0]);
    fakehid::AddDevice("/dev/hidraw2", 0x04D8, 0x003C, &boards[1]);
    fakehid::AddDevice("/dev/hidraw4", 0x04D8, 0x0011, nullptr);  // another product
    fakehid::AddDevice("/dev/hidraw5", 0x04D8, 0x003C, &boards[2]);
    const std::string file = Image();
    const Ran r = Bootflash({"hid", "--board", "2", "--all", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* label : {"hidraw1", "hidraw2", "hidraw5"})
        EXPECT_EQ(BoardLines(r.out, label), kSuccess) << label;
    // The other product must not be taken as a target at all; an attempt that failed would already
    // leave lines under its label.
    EXPECT_TRUE(BoardLines(r.out, "hidraw4").empty());
    for (auto& board : boards) {
        EXPECT_TRUE(boardsim::BoardHoldsFile(board, file));
        EXPECT_TRUE(board.ApplicationStarted());
    }
    // The rows start with the full device path, unlike the log lines with their short bracketed
    // label. The final line of the output belongs to the last bootloader on the bus.
    EXPECT_EQ(r.out.back().rfind("/dev/hidraw5 ", 0), 0u) << "the summary's last row";

    // With the bus emptied, --all has no target. That counts as a missing device with code 3, not
    // as a success with nothing to do.
    fakehid::Reset();
    const Ran none = Bootflash({"hid", "--board", "2", "--all", file});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(none.err, "error: Device not found\n");
}

// A board that takes no report for a while after Erase (busy erasing): held 4 s, the writes
// wait for it and the update succeeds with the exact log; held for ever, each write fails
// after the kernel's time-out and the update ends through the stall watch's timeout lines
// within the watch's bound (15 ticks of 500 ms) and the stop's wait, which waits out a write
// that cannot be interrupted: never a held link.
TEST_F(BootflashHidTest, ABoardBusyErasingIsWaitedForAndOneThatNeverTakesAReportTimesOut) {
    const struct {
        const char* name;
        // How long the board refuses reports after Erase, in milliseconds; -1 holds it for ever.
        int holdMs;
        Lines tail;
        int exitCode;
    } cases[] = {
        {"held 4 s", 4000, kSuccess, 0},
        {"held for ever",
         -1,
         {"Programming flash...", "", ">> Timeout detected!",
          ">> The device may not be in bootloader mode", "a) Remove the USB-C CHARGER cable",
          "b) Repeat STEP 3 above"},
         5},
    };
    for (const auto& c : cases) {
        fakehid::Reset();
        boardsim::SimBoard board;
        fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, &board);
        fakehid::SetHoldAfterErase("/dev/hidraw0", c.holdMs);
        const std::string file = Image();
        // Taken after the file is written, so that only the run itself counts towards the limit.
        const auto start = std::chrono::steady_clock::now();
        const Ran r = Bootflash({"hid", "--board", "2", file});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        ASSERT_GE(r.out.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Lines(r.out.end() - static_cast<std::ptrdiff_t>(c.tail.size()), r.out.end()),
                  c.tail)
            << c.name;
        // The fixed parts add up to 7500 + 500 + 6000 = 14000 ms, and the stop's wait and the
        // driver's write time-out come on top. The same limit covers both rows, as a board held
        // for 4 s is well within it.
        EXPECT_LT(took.count(), 15 * 500 + boot::kHidStopWaitMs +
                                    hid::HidLink::kDriverWriteTimeoutMs + 500 + 6000)
            << c.name;
        // The application starts exactly when the run succeeded; a board left half programmed must
        // stay in its bootloader.
        EXPECT_EQ(board.ApplicationStarted(), c.exitCode == 0) << c.name;
    }
}

// The child of the test below: two boards, the second held in its first write for longer
// than any stop waits. Ends the process (not reached when bootflash ends it).
[[noreturn]] void RunWithOneHeldBoard(const std::string& file, const std::string& outPath) {
    fakehid::Reset();
    static boardsim::SimBoard good;
    static boardsim::SimBoard stuck;
    fakehid::AddDevice("/dev/hidraw1", 0x04D8, 0x003C, &good);
    fakehid::AddDevice("/dev/hidraw2", 0x04D8, 0x003C, &stuck);
    // One minute per write on the second board only. The first board is untouched by it and can
    // finish normally.
    fakehid::SetWriteDelay("/dev/hidraw2", 60000);
    // The program name comes first because this calls BootflashMain directly, which takes its
    // arguments as main() does.
    std::vector<std::string> args = {"bootflash",   "hid",      "--board",      "2", "--device",
                                     "/dev/hidraw1", "--device", "/dev/hidraw2", file};
    // The pointers lead into the strings of args, so args must not change or go away once this is
    // filled.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    cli::CliEnv env;
    // Output goes to a file because the parent cannot see the memory of a forked child. Both
    // streams share it, so error lines would turn up among the log lines.
    env.out = std::fopen(outPath.c_str(), "w");
    env.err = env.out;
    cli::BootflashMain(static_cast<int>(argv.size()), argv.data(), env);
    // Reached only if BootflashMain returns. Code 11 then makes the parent's exit check fail
    // instead of passing by accident, and _Exit leaves without running destructors or exit
    // handlers.
    std::_Exit(11);
}

// Several boards, one whose driver never lets go of a write: the others run to their end,
// the held board's result and row say so, then the process ends with the held code.
TEST(BootflashHidDeathTest, OneHeldBoardLetsTheOthersFinishThenEndsTheProcess) {
    // Forked as it stands, so that the child writes where this test then reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    testsupport::TempDir dir;
    const std::string file = dir.Write(
        "f.hex", testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(3000, 17), 32));
    const std::string outPath = (dir.Path() / "out.txt").string();
    // The statement runs in a child process, so the fake bus and the boards of this process do not
    // change. All the parent learns is the exit status and what the child wrote to outPath.
    EXPECT_EXIT(RunWithOneHeldBoard(file, outPath),
                ::testing::ExitedWithCode(boot::kHeldWorkerExitCode), "");
    std::ifstream in(outPath);
    Lines out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    // A complete log for the first board shows that the held one neither cut it short nor delayed
    // it past the end of the process.
    EXPECT_EQ(BoardLines(out, "hidraw1"), kSuccess);
    const Lines held = BoardLines(out, "hidraw2");
    ASSERT_FALSE(held.empty());
    // The message must appear once and only once: a count of 0 would mean that it was lost, and 2
    // that the held state was reported twice.
    EXPECT_EQ(std::count(held.begin(), held.end(),
                         "The board's driver does not let go of the connection: close this "
                         "program, then unplug the board."),
              1);
    // Finds a board's summary row by its full path and the space after it. The bracketed log lines
    // start differently and cannot match, and a missing row comes back as an empty string.
    const auto row = [&](const std::string& device) {
        for (const auto& l : out) {
            if (l.rfind(device + " ", 0) == 0)
                return l;
        }
        return std::string();
    };
    EXPECT_NE(row("/dev/hidraw1").find(" verified "), std::string::npos) << row("/dev/hidraw1");
    EXPECT_NE(row("/dev/hidraw2").find(" link-held "), std::string::npos) << row("/dev/hidraw2");
    // The row ends with the board's own exit code. The space belongs to the comparison, so that a
    // code such as 170 would not pass for 70.
    EXPECT_EQ(row("/dev/hidraw2").substr(row("/dev/hidraw2").size() - 3), " 70");
}

// Three boards with three different ends: verified, silent and mismatching. The run as a whole
// ends with 6, while each summary row keeps the code its board would have given alone, here 4 and
// 1.
TEST_F(BootflashHidTest, RepeatedDeviceWithASilentBoardEndsWithSix) {
    boardsim::SimBoard good;
    boardsim::SimFaults wrong;
    wrong.wrongCrc = true;
    boardsim::SimBoard mismatching(wrong);
    fakehid::AddDevice("/dev/hidraw1", 0x04D8, 0x003C, &good);
    fakehid::AddDevice("/dev/hidraw2", 0x04D8, 0x003C, nullptr);  // never answers
    fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &mismatching);
    const std::string file = Image();
    const Ran r = Bootflash({"hid", "--board", "1", "--device", "/dev/hidraw1", "--device",
                             "/dev/hidraw2", "--device", "/dev/hidraw3", file});
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_EQ(BoardLines(r.out, "hidraw1"), kSuccess);
    EXPECT_TRUE(boardsim::BoardHoldsFile(good, file));
    EXPECT_FALSE(good.ApplicationStarted()) << "the Interface board is never started";
    const auto row = [&](const std::string& device) {
        for (const auto& l : r.out) {
            if (l.rfind(device + " ", 0) == 0)
                return l;
        }
        return std::string();
    };
    EXPECT_NE(row("/dev/hidraw1").find(" verified "), std::string::npos) << row("/dev/hidraw1");
    EXPECT_EQ(row("/dev/hidraw2").substr(row("/dev/hidraw2").size() - 2), " 4");
    EXPECT_EQ(row("/dev/hidraw3").substr(row("/dev/hidraw3").size() - 2), " 1");

    // Naming one device twice on the command line is refused as wrong usage, and so is mixing
    // --all with --device below. Both give code 2, which sets them apart from a failed update.
    EXPECT_EQ(Bootflash({"hid", "--board", "1", "--device", "/dev/hidraw1", "--device",
                         "/dev/hidraw1", file})
                  .exitCode,
              2);
    EXPECT_EQ(
        Bootflash({"hid", "--board", "1", "--all", "--device", "/dev/hidraw1", file}).exitCode, 2);
}

TEST_F(BootflashHidTest, VerifyOnlyAndSkipIfCurrentOnBothBoards) {
    const std::string file = Image();
    // holds says whether the flash has the file's contents beforehand. erased and started say what
    // the run may do to the board, so a row can demand that a successful run wrote nothing.
    struct Case {
        const char* option;
        bool holds;
        int board;
        int exitCode;
        std::string lastLine;
        bool erased;
        bool started;
    };
    // With --verify-only a difference is an answer with code 1, and the board is neither erased
    // nor started. With --skip-if-current a matching board is left unwritten, yet board 2 is still
    // started, as after a full update; board 1 is not. A board that differs gets the whole update.
    const Case cases[] = {
        {"--verify-only", true, 2, 0, "Board matches the file", false, false},
        {"--verify-only", false, 2, 1, "Board differs from the file", false, false},
        {"--skip-if-current", true, 1, 0, kSuccess.back(), false, false},
        {"--skip-if-current", true, 2, 0, kSuccess.back(), false, true},
        {"--skip-if-current", false, 2, 0, kSuccess.back(), true, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.option) + (c.holds ? " holds" : " differs") +
                                 " board " + std::to_string(c.board);
        fakehid::Reset();
        boardsim::SimBoard board;
        if (c.holds) {
            // Fills the flash directly and not through requests, so the request counts further
            // down show only what the run itself sent.
            ASSERT_TRUE(boardsim::LoadFileIntoFlash(board, file));
        }
        fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, &board);
        const Ran r = Bootflash({"hid", "--board", std::to_string(c.board), c.option, file});
        EXPECT_EQ(r.exitCode, c.exitCode) << what;
        ASSERT_FALSE(r.out.empty()) << what;
        EXPECT_EQ(r.out.back(), c.lastLine) << what;
        // Request 2 is the erase: exactly one when the board is written and none otherwise.
        // Request 3 has to appear with it, but may come any number of times.
        EXPECT_EQ(board.RequestCount(2), c.erased ? 1u : 0u) << what;
        EXPECT_EQ(board.RequestCount(3) > 0, c.erased) << what;
        EXPECT_EQ(board.ApplicationStarted(), c.started) << what;
        // A differing board under --verify-only rightly stays as it was, so that option is exempt.
        // Wrapping the literal in std::string makes this compare the text and not two pointers.
        EXPECT_TRUE(boardsim::BoardHoldsFile(board, file) ||
                    c.option == std::string("--verify-only"))
            << what;
    }
}

// Several targets: a refused file gets a record line per target; a device listed twice is one
// board; a device given through a link is found, also while --wait waits for it.
TEST_F(BootflashHidTest, SeveralTargetsAndTheirPaths) {
    const std::string record = (dir.Path() / "record.jsonl").string();
    // Both records are well formed: in the second, 04+01+02+03+04 is 0x0E, and 0x100 - 0x0E gives
    // the checksum F2. What is absent is the end-of-file record, as in a file cut off while it was
    // copied.
    const std::string cut = dir.Write("cut.hex", ":020000041D00DD\n:0400000001020304F2\n");
    boardsim::SimBoard a;
    boardsim::SimBoard b;
    fakehid::AddDevice("/dev/hidraw1", 0x04D8, 0x003C, &a);
    fakehid::AddDevice("/dev/hidraw2", 0x04D8, 0x003C, &b);
    // Naming both devices and using --all have to give the same record lines, in the same order.
    for (const std::vector<std::string>& targets :
         {std::vector<std::string>{"--device", "/dev/hidraw1", "--device", "/dev/hidraw2"},
          {"--all"}}) {
        // The second pass must start without the first one's lines, or the list of devices would
        // not match. Removing a file that is not there is no error.
        std::filesystem::remove(record);
        std::vector<std::string> args = {"hid", "--board", "2", "--record", record};
        args.insert(args.end(), targets.begin(), targets.end());
        args.push_back(cut);
        const Ran r = Bootflash(args);
        EXPECT_EQ(r.exitCode, 2) << targets[0];
        std::ifstream in(record);
        std::vector<std::string> devices;
        for (std::string line; std::getline(in, line);) {
            std::map<std::string, std::string> f;
            ASSERT_TRUE(testsupport::JsonLine::Parse(line, &f)) << line;
            EXPECT_EQ(f["result"], "hex-refused");
            devices.push_back(f["device"]);
        }
        EXPECT_EQ(devices, (Lines{"/dev/hidraw1", "/dev/hidraw2"})) << targets[0];
    }
    // The refusal comes before the board is spoken to: not one request reached it in either pass.
    EXPECT_TRUE(a.Requests().empty());

    // Listed twice, driven once.
    fakehid::Reset();
    boardsim::SimBoard twice;
    // The same path and board are registered twice, as when a device shows up twice in the
    // enumeration. Unlike a device repeated on the command line, this is not an error.
    fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &twice);
    fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &twice);
    const std::string file = Image();
    Ran r = Bootflash({"hid", "--board", "2", "--all", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(twice.RequestCount(2), 1u) << "one erase";
    EXPECT_TRUE(boardsim::BoardHoldsFile(twice, file));

    // Through a symbolic link, with and without --wait.
    fakehid::Reset();
    // An empty ordinary file stands in for the device node, so that the link has something real to
    // lead to. The fake knows the board only by this path, while the command line gives only the
    // link, so the run must resolve one to the other.
    const std::string real = dir.Write("hidraw7", "");
    const std::string link = (dir.Path() / "station-board").string();
    std::filesystem::create_symlink(real, link);
    boardsim::SimBoard linked;
    fakehid::AddDevice(real, 0x04D8, 0x003C, &linked);
    for (const std::vector<std::string>& wait :
         {std::vector<std::string>{}, {"--wait", "30"}}) {
        std::vector<std::string> args = {"hid", "--board", "2", "--device", link};
        args.insert(args.end(), wait.begin(), wait.end());
        args.push_back(file);
        const auto started = std::chrono::steady_clock::now();
        r = Bootflash(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The limit of 20 s lies below the 30 s of --wait, so a link that is not recognised until
        // the wait runs out fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
            << "found at once, not after the wait";
    }

    // Nothing present: said on stderr, stdout empty for scripts.
    fakehid::Reset();
    // A listing that finds nothing still succeeds with 0, whereas an update without a board ends
    // with 3.
    r = Bootflash({"devices"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "No bootloader found.\n");
}

// Ctrl-C while --all waits for boards to appear: 130, "interrupted", never "Device not found".
TEST_F(BootflashHidTest, CtrlCDuringWaitEndsWith130) {
    const std::string file = Image();
    for (const std::vector<std::string>& target :
         {std::vector<std::string>{"--all"}, {"--device", "/dev/hidraw9"}}) {
        // Made anew in each pass, so the second run does not start out interrupted. The thread
        // refers to it and is joined before it goes out of scope.
        std::atomic<bool> interrupted{false};
        std::thread ctrlC([&] {
            // Gives the run time to get into its wait. As --wait allows 60 s and no board ever
            // appears, the flag is what ends the run.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            interrupted = true;
        });
        std::vector<std::string> args = {"hid", "--board", "2", "--json", "--wait", "60"};
        args.insert(args.end(), target.begin(), target.end());
        args.push_back(file);
        const Ran r = Bootflash(args, &interrupted);
        ctrlC.join();
        EXPECT_EQ(r.exitCode, 130) << target[0];
        EXPECT_EQ(r.err, "") << target[0];
        ASSERT_FALSE(r.out.empty()) << target[0];
        EXPECT_EQ(r.out.back(), "{\"type\":\"result\",\"outcome\":\"interrupted\",\"exit\":130}");
    }
}

}  // namespace

namespace {

// Reads a record file into one map of fields per line. A line that does not parse fails the test
// but is still added, so the count of lines stays true. A file that does not exist gives an empty
// list, which the callers' size check catches.
std::vector<std::map<std::string, std::string>> RecordLines(const std::string& path) {
    std::vector<std::map<std::string, std::string>> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::map<std::string, std::string> fields;
        EXPECT_TRUE(testsupport::JsonLine::Parse(line, &fields)) << line;
        lines.push_back(fields);
    }
    return lines;
}

// Every run with --record writes its line, also one that found no board to run.
TEST_F(BootflashHidTest, EveryRunWithARecordWritesItsLine) {
    const std::string file = Image();
    struct Case {
        std::vector<std::string> target;
        bool interrupt;
        int exitCode;
        std::string result;
    };
    // The first row has no --wait and ends by itself, while the other two could wait for 60 s and
    // are interrupted.
    for (const Case& c : std::vector<Case>{
             {{"--all"}, false, 3, "not-opened"},
             {{"--all", "--wait", "60"}, true, 130, "interrupted"},
             {{"--device", "/dev/hidraw9", "--wait", "60"}, true, 130, "interrupted"},
         }) {
        SCOPED_TRACE(c.target[0] + (c.interrupt ? " interrupted" : ""));
        const std::string record = (dir.Path() / "record.jsonl").string();
        std::filesystem::remove(record);
        std::atomic<bool> interrupted{false};
        std::thread ctrlC([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The thread runs in every row and stores the row's own value, so for the first row it
            // stores false and changes nothing.
            interrupted = c.interrupt;
        });
        std::vector<std::string> args = {"hid", "--board", "2", "--json", "--record", record};
        args.insert(args.end(), c.target.begin(), c.target.end());
        args.push_back(file);
        const Ran r = Bootflash(args, &interrupted);
        ctrlC.join();
        EXPECT_EQ(r.exitCode, c.exitCode);
        const auto lines = RecordLines(record);
        ASSERT_EQ(lines.size(), 1u);
        // at() is used because the maps are const, and a field that is absent then throws instead
        // of reading as empty.
        EXPECT_EQ(lines[0].at("result"), c.result);
        EXPECT_EQ(lines[0].at("exit"), std::to_string(c.exitCode));
        ASSERT_FALSE(r.out.empty());
        // The record and the JSON result must agree in wording and code; the first row gives
        // {"type":"result","outcome":"not-opened","exit":3}.
        EXPECT_EQ(r.out.back(), "{\"type\":\"result\",\"outcome\":\"" + c.result +
                                    "\",\"exit\":" + std::to_string(c.exitCode) + "}");
    }
}

// A record names the unit: its serial number, read while the board is there (the Display board
// leaves the bus for its application), and its ids.
TEST_F(BootflashHidTest, ARecordNamesTheUnit) {
    boardsim::SimBoard board;
    fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &board);
    fakehid::SetStrings("/dev/hidraw3", L"LM-20417", L"Bootloader");
    const std::string record = (dir.Path() / "record.jsonl").string();
    const Ran r = Bootflash({"hid", "--board", "2", "--record", record, Image()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = RecordLines(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("serialNumber"), "LM-20417");
    // Vendor and product id are written in lower case with four digits each, so 0x003C keeps its
    // leading zeros.
    EXPECT_EQ(lines[0].at("usbId"), "04d8:003c");
    EXPECT_EQ(lines[0].at("usbPath"), "null");  // the fake's path is unknown to sysfs
}

// Right after plug-in the node may not yet have its group: under --wait the open is tried
// again until it succeeds; without --wait, or past the deadline, the last reason stands.
TEST_F(BootflashHidTest, WaitRetriesAnOpenRefusedForAWhile) {
    // Three runs against one board: refused without --wait, refused for the first second of a long
    // wait, and refused until a short wait runs out.
    boardsim::SimBoard board;
    fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &board);
    const std::string file = Image();
    fakehid::SetOpenError("/dev/hidraw3", EACCES);
    const Ran refused = Bootflash({"hid", "--board", "2", file});
    EXPECT_EQ(refused.exitCode, 3);

    // Clears the error while the next run is already waiting. One second is far below its limit of
    // 20 s, so a slow machine still leaves room for further tries.
    std::thread udev([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        fakehid::SetOpenError("/dev/hidraw3", 0);
    });
    const Ran waited = Bootflash({"hid", "--board", "2", "--wait", "20", file});
    udev.join();
    EXPECT_EQ(waited.exitCode, 0) << waited.err;
    // An exact match with the normal log also means that the refused tries before the successful
    // one leave no lines behind.
    EXPECT_EQ(waited.out, kSuccess);
    EXPECT_TRUE(boardsim::BoardHoldsFile(board, file));

    // This error is not cleared again, so the run can only end by reaching its deadline.
    fakehid::SetOpenError("/dev/hidraw3", EBUSY);
    const auto started = std::chrono::steady_clock::now();
    const Ran late = Bootflash({"hid", "--board", "2", "--wait", "1", file});
    EXPECT_EQ(late.exitCode, 3);
    // Slightly less than the full second, so small differences in timing do not fail the test,
    // while a run that gives up at once still does.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_NE(std::find(late.out.begin(), late.out.end(),
                        "A Lumaris bootloader is connected but cannot be opened (Device or "
                        "resource busy)."),
              late.out.end())
        << "the last reason";
}

// --json's progress reaches its end: the last progress object's position is its range.
TEST_F(BootflashHidTest, JsonProgressEndsAtItsRange) {
    boardsim::SimBoard board;
    fakehid::AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &board);
    const Ran r = Bootflash({"hid", "--board", "2", "--json", Image()});
    EXPECT_EQ(r.exitCode, 0);
    std::map<std::string, std::string> last;
    // Each line has to parse, so with --json no plain log text may slip into stdout. Each progress
    // object replaces the one before, which leaves the final one.
    for (const std::string& line : r.out) {
        std::map<std::string, std::string> fields;
        ASSERT_TRUE(testsupport::JsonLine::Parse(line, &fields)) << line;
        if (fields["type"] == "progress")
            last = fields;
    }
    // Needed before the comparison: in an empty map both lookups would give an empty string, and
    // the two would count as equal.
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last["position"], last["range"]);
}

// "--" ends the options; a single-valued option given twice is refused with the usage line.
TEST_F(BootflashHidTest, OptionsEndAtDashDashAndTakeOneValueOnce) {
    const std::string image = Image();
    const std::filesystem::path before = std::filesystem::current_path();
    // The name has to begin with a dash, which an absolute path cannot, so the file is opened
    // relative to the current directory. That directory belongs to the whole process, so it is put
    // back before anything is checked.
    std::filesystem::current_path(dir.Path());
    std::filesystem::copy_file(image, dir.Path() / "-fw.hex");
    const Ran dashed = Bootflash({"info", "--", "-fw.hex"});
    const Ran unended = Bootflash({"info", "-fw.hex"});
    std::filesystem::current_path(before);
    EXPECT_EQ(dashed.exitCode, 0) << dashed.err;
    EXPECT_EQ(unended.exitCode, 2);
    // Only the start is compared, as the usage text follows the message.
    EXPECT_EQ(unended.err.rfind("bootflash: unknown option -fw.hex\nusage:", 0), 0u);

    // In each row index 2 is the second appearance of the repeated option: --board, --record and
    // --wait. The message is built from that entry, so a new row has to keep this position.
    for (const std::vector<std::string>& twice : {
             std::vector<std::string>{"--board", "1", "--board", "2"},
             {"--board", "2", "--record", "a.jsonl", "--record", "b.jsonl"},
             {"--board", "2", "--wait", "1", "--wait", "5"},
         }) {
        std::vector<std::string> args = {"hid"};
        args.insert(args.end(), twice.begin(), twice.end());
        // The file itself is good, which leaves the repeated option as the reason for the refusal.
        args.push_back(image);
        const Ran r = Bootflash(args);
        EXPECT_EQ(r.exitCode, 2) << twice[2];
        EXPECT_EQ(r.err.rfind("bootflash: " + twice[2] + " is given twice\nusage:", 0), 0u)
            << r.err;
    }
}

}  // namespace
