// bootflash as a production line meets it: several boards through the real HID library, signals
// mid-update, record files that cannot take a line, ports that are not free yet. The program is
// run as a process, against the board simulator program on a pseudo-terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/bootflash_process.h"
#include "tests/cli/json_line.h"
#include "tests/support/hex_builder.h"

namespace {

class BootflashHostileTest : public BootflashProcessTest {
protected:
    std::string BigImage() {
        return dir.Write(
            "big.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(200000, 2), 16));
    }
    // Waits (bounded) until stdout shows text.
    bool OutShows(const std::string& text) {
        for (int i = 0; i < 400; ++i) {
            if (ReadFile(Out()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The fields of a record line; none when it is not one whole JSON object.
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    EXPECT_TRUE(testsupport::JsonLine::Parse(line, &fields)) << line;
    return fields;
}

// The port is free again and left as it was found: no lock, no exclusive flag (which would
// tell the next user without root that the port is in use).
void ExpectPortLeftAsFound(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << device;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "still locked: " << device;
    int exclusive = -1;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "TIOCEXCL left set on " << device;
    ::close(fd);
}

// Several HID boards that never come, through the real HID library: each board's thread polls
// the list and then tries its open at once, which the library's global state does not take
// unserialized (a crash, or a race under the thread sanitizer).
TEST_F(BootflashHostileTest, SeveralHidPathsWaitedForAndNonePresent) {
#ifndef BOOTFLASH_HAS_HID
    GTEST_SKIP() << "built without the HID link";
#endif
    const std::string record = (dir.Path() / "record.jsonl").string();
    std::vector<std::string> args = {BOOTFLASH_PATH, "hid", "--board", "2"};
    Lines devices;
    for (int n = 10; n <= 17; ++n) {
        devices.push_back("/dev/hidraw" + std::to_string(n));
        args.insert(args.end(), {"--device", devices.back()});
    }
    args.insert(args.end(), {"--wait", "1", "--record", record, Image()});
    const int code = WaitWithin(Spawn(args, Out(), Err()), 60);
    EXPECT_EQ(code, 6) << ReadFile(Err());
    const Lines out = SplitLines(ReadFile(Out()));
    for (const std::string& device : devices) {
        const auto row = std::find_if(out.begin(), out.end(), [&](const std::string& l) {
            return l.rfind(device + " ", 0) == 0;
        });
        ASSERT_NE(row, out.end()) << device;
        EXPECT_NE(row->find("not-opened"), std::string::npos) << *row;
        EXPECT_EQ(row->substr(row->size() - 2), " 3") << *row;
    }
    const Lines lines = SplitLines(ReadFile(record));
    ASSERT_EQ(lines.size(), devices.size());
    for (const std::string& line : lines) {
        EXPECT_EQ(Fields(line)["exit"], "3") << line;
    }
}

// Each signal that asks a program to stop, mid-update: the worker stops, the port closes and
// is left as found, the record says "interrupted", exit 130.
TEST_F(BootflashHostileTest, EverySignalThatEndsARunEndsItCleanly) {
    const std::string file = BigImage();
    for (const auto& [name, sig] : std::vector<std::pair<std::string, int>>{
             {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}}) {
        SCOPED_TRACE(name);
        Board board(dir, {}, name);
        ASSERT_FALSE(board.device.empty());
        const std::string record = (dir.Path() / (name + ".jsonl")).string();
        std::filesystem::remove(Out());  // the last run's "Programming..." must not count
        const pid_t pid = Spawn({BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1",
                                 "--record", record, file},
                                Out(), Err());
        ASSERT_TRUE(OutShows("Programming..."));
        ::kill(pid, sig);
        EXPECT_EQ(WaitWithin(pid, 30), 130) << ReadFile(Err());
        const Lines out = SplitLines(ReadFile(Out()));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "Disconnected");
        const Lines lines = SplitLines(ReadFile(record));
        ASSERT_EQ(lines.size(), 1u) << ReadFile(Out()) << ReadFile(Err());
        auto fields = Fields(lines[0]);
        EXPECT_EQ(fields["result"], "interrupted");
        EXPECT_EQ(fields["exit"], "130");
        ExpectPortLeftAsFound(board.device);
    }
}

// A stop that cannot finish (stdout is a full pipe nobody reads): the first Ctrl-C asks, the
// second ends the program at once.
TEST_F(BootflashHostileTest, ASecondCtrlCEndsAStopThatHangs) {
    Board board(dir, {});
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);  // bootflash's writes block
    const pid_t pid = Spawn({BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1",
                             "--record", (dir.Path() / "record.jsonl").string(), BigImage()},
                            "", Err(), fds[1]);
    ::close(fds[1]);
    WaitUntilSigintTaken(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into its first write
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the first Ctrl-C only asks";
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitWithin(pid, 10), 130);
    EXPECT_NE(ReadFile(Err()).find("stopped at once"), std::string::npos) << ReadFile(Err());
    ::close(fds[0]);
}

// Record targets that cannot take a line. Those that are not regular files are refused before
// anything starts, never blocking in their open; a line that cannot be written whole leaves the
// file as it was and the update's 0 becomes 7.
TEST_F(BootflashHostileTest, RecordTargetsHoldOnlyWholeLines) {
    const std::string file = Image();
    // Earlier runs' lines; room enough under the size limit below for bootflash's stdout.
    std::string earlier;
    for (int i = 0; i < 1000; ++i)
        earlier += "{\"earlier\":" + std::to_string(i) + "}\n";
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = (dir.Path() / "folder").string();
    std::filesystem::create_directory(folder);
    struct Case {
        std::string name;
        std::string path;
        bool fifoReader;  ///< a reader holds the FIFO open
        rlim_t sizeLimit;  ///< a file size limit on bootflash: a full disk, in effect
        int exitCode;
    };
    const std::string limited = dir.Write("limited.jsonl", earlier);
    for (const Case& c : std::vector<Case>{
             {"/dev/full", "/dev/full", false, RLIM_INFINITY, 2},
             {"FIFO without reader", fifo, false, RLIM_INFINITY, 2},
             {"FIFO with a reader", fifo, true, RLIM_INFINITY, 2},
             {"directory", folder, false, RLIM_INFINITY, 2},
             {"file that cannot grow", limited, false, earlier.size() + 40, 7},
         }) {
        SCOPED_TRACE(c.name);
        Board board(dir, {}, "board-" + std::to_string(c.exitCode) + c.name.substr(0, 4));
        const int reader = c.fifoReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const pid_t pid = Spawn({BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1",
                                 "--json", "--record", c.path, file},
                                Out(), Err());
        if (c.sizeLimit != RLIM_INFINITY) {
            // Set long before the line is written, at the update's end.
            const rlimit limit{c.sizeLimit, c.sizeLimit};
            ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
        }
        EXPECT_EQ(WaitWithin(pid, 60), c.exitCode) << ReadFile(Err());
        if (reader >= 0)
            ::close(reader);
        board.Stop();
        if (c.exitCode == 2) {
            EXPECT_NE(ReadFile(Err()).find("cannot open the record"), std::string::npos);
            EXPECT_TRUE(board.Requests().empty()) << "the board was touched";
        } else {
            const std::string kept = ReadFile(c.path);
            EXPECT_TRUE(kept == earlier) << "only whole lines; it ends with: "
                                         << kept.substr(kept.size() > 200 ? kept.size() - 200 : 0);
            EXPECT_NE(ReadFile(Err()).find("cannot append to the record"), std::string::npos);
            const Lines out = SplitLines(ReadFile(Out()));
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), "{\"type\":\"result\",\"outcome\":\"verified\",\"exit\":7}");
            EXPECT_TRUE(FlashHoldsFile(board, file));
        }
    }
}

// Opens that do not succeed at once: under --wait a port held by another program is waited
// for until it is free; without --wait it is refused at once. /dev/null is no serial port and
// is told what a regular file is told, never that a shell holds it.
TEST_F(BootflashHostileTest, OddOpens) {
    const std::string file = Image();
    {
        Board board(dir, {}, "held");
        const int holder =
            ::open(board.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const Ran refused = Run({"serial", "--port", board.device, "--board", "1", file});
        EXPECT_EQ(refused.exitCode, 3);
        EXPECT_NE(refused.out.find("is in use by another program"), std::string::npos)
            << refused.out;
        std::thread release([holder] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            ::close(holder);
        });
        const Ran waited =
            Run({"serial", "--port", board.device, "--board", "1", "--wait", "30", file});
        release.join();
        EXPECT_EQ(waited.exitCode, 0) << waited.out << waited.err;
        board.Stop();
        EXPECT_TRUE(FlashHoldsFile(board, file));
    }
    const std::string regular = dir.Write("not-a-port", "");
    const Ran asFile = Run({"serial", "--port", regular, "--board", "1", file});
    const Ran asNull = Run({"serial", "--port", "/dev/null", "--board", "1", file});
    EXPECT_EQ(asNull.exitCode, asFile.exitCode);
    EXPECT_EQ(asNull.err, asFile.err);
    const Lines fileLines = SplitLines(asFile.out);
    const Lines nullLines = SplitLines(asNull.out);
    ASSERT_EQ(nullLines.size(), fileLines.size());
    ASSERT_GE(nullLines.size(), 3u);
    EXPECT_EQ(nullLines[2], "The port /dev/null refused 8N1 at 115200 baud: Inappropriate ioctl "
                            "for device.");
}

}  // namespace
