// The bootflash program run as a user runs it, against the board simulator program on a
// pseudo-terminal: its stdout is the window's log, errors go to stderr, exit codes are stable.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/hex_source.h"
#include "tests/support/hex_builder.h"

namespace {

using Lines = std::vector<std::string>;

struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
    Lines OutLines() const {
        Lines lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a program with stdout and stderr to files; returns its pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outFile,
            const std::string& errFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The board simulator program; stopped (and its flash written) on Stop.
class Board {
public:
    Board(const testsupport::TempDir& dir, std::vector<std::string> faults) : dir_(dir) {
        std::vector<std::string> argv = {BOARDSIM_PATH, "--quiet", "--flash-out",
                                         Path("flash.bin")};
        argv.insert(argv.end(), faults.begin(), faults.end());
        pid_ = Spawn(argv, Path("board.out"), Path("board.err"));
        for (int i = 0; i < 100 && device.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::istringstream(ReadFile(Path("board.out"))) >> device;
        }
    }
    ~Board() { Stop(); }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Wait(pid_);
            pid_ = -1;
        }
    }
    std::string Path(const std::string& name) const { return (dir_.Path() / name).string(); }
    std::string device;

private:
    const testsupport::TempDir& dir_;
    pid_t pid_ = -1;
};

class BootflashSerialTest : public ::testing::Test {
protected:
    Ran Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {BOOTFLASH_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        Ran r;
        r.exitCode = Wait(Spawn(argv, Out(), Err()));
        r.out = ReadFile(Out());
        r.err = ReadFile(Err());
        return r;
    }
    std::string Out() const { return (dir.Path() / "stdout").string(); }
    std::string Err() const { return (dir.Path() / "stderr").string(); }
    std::string Image() {
        return dir.Write(
            "Panel_Interface_5.hex",
            testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(4000, 21), 16));
    }

    testsupport::TempDir dir;
};

const Lines kSuccess = {"",
                        "Update started...",
                        "Connected",
                        "Flash erased",
                        "Programming...",
                        "Programming complete",
                        "Verification successful",
                        "Board reset",
                        "Disconnected",
                        "",
                        "=== UPGRADE COMPLETE ==="};

TEST_F(BootflashSerialTest, SuccessfulUpdatePrintsTheLogAndExitsZero) {
    Board board(dir, {});
    ASSERT_FALSE(board.device.empty());
    const std::string file = Image();
    const Ran r = Run({"serial", "--port", board.device, "--board", "1", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.OutLines(), kSuccess);
    EXPECT_EQ(r.err, "") << "no bar when stderr is not a terminal";
    board.Stop();

    const std::string flash = ReadFile(board.Path("flash.bin"));
    boot::HexSource hex;
    boot::FlashImage image;
    ASSERT_TRUE(hex.Open(file));
    std::uint32_t start, length;
    std::uint16_t crc;
    hex.LoadImage(image, start, length, crc);
    ASSERT_EQ(flash.size(), boot::kImageSize);
    EXPECT_EQ(flash.compare(
                  start - boot::kImageBase, length,
                  reinterpret_cast<const char*>(image.Data() + (start - boot::kImageBase)), length),
              0);
}

TEST_F(BootflashSerialTest, FileRewrittenDuringTheUpdateNeverReachesTheBoard) {
    // A build that writes its output anew while the board is programmed: the file is truncated
    // in place, then the first 40 % of a different image is written. The update must go on
    // with, and verify, the file as it was checked at the start.
    Board board(dir, {});
    ASSERT_FALSE(board.device.empty());
    const std::string file = dir.Write(
        "rebuilt.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(20000, 5), 16));
    boot::HexSource original;
    ASSERT_TRUE(original.Open(file));
    const std::string rebuilt =
        testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(20000, 6), 16);

    const pid_t pid = Spawn(
        {BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1", file}, Out(), Err());
    for (int i = 0; i < 400 && ReadFile(Out()).find("Programming...") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::ofstream rewrite(file, std::ios::binary | std::ios::trunc);
        rewrite << rebuilt.substr(0, rebuilt.size() * 4 / 10);
    }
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

    const std::string flash = ReadFile(board.Path("flash.bin"));
    boot::FlashImage image;
    std::uint32_t start, length;
    std::uint16_t crc;
    original.LoadImage(image, start, length, crc);
    ASSERT_EQ(flash.size(), boot::kImageSize);
    EXPECT_EQ(flash.compare(
                  start - boot::kImageBase, length,
                  reinterpret_cast<const char*>(image.Data() + (start - boot::kImageBase)), length),
              0);
}

TEST_F(BootflashSerialTest, FailuresPrintTheirLinesAndExitWithTheirCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        bool realPort;
        Lines tail;
        std::string error;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"silent board",
         {"--silent"},
         true,
         {"Update started...", "No Response from the device. Operation failed",
          "Verify COM port selection", "Disconnected"},
         "error: No response from the device. Operation failed. Verify COM port selection.\n",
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
        const Ran r = Run({"serial", "--port", c.realPort ? board.device : "ttyNOSUCH9", "--board",
                           "2", Image()});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out << r.err;
        const Lines out = r.OutLines();
        ASSERT_GE(out.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Lines(out.end() - static_cast<std::ptrdiff_t>(c.tail.size()), out.end()), c.tail)
            << c.name;
        EXPECT_EQ(r.err, c.error) << c.name;
    }
}

TEST_F(BootflashSerialTest, RefusedFilesAndBadArguments) {
    const std::string bad = dir.Write("bad.hex", ":020000041D00DD\n:0400000001020304F5\n");
    Ran r = Run({"serial", "--port", "ttyS0", "--board", "1", bad});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.OutLines(), (Lines{"Cannot load the HEX file.",
                                   "Line 2: wrong checksum (0xF2 would be right)."}));
    EXPECT_EQ(r.err, "error: Cannot load the HEX file.\n");

    r = Run({"info", bad});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "error: Line 2: wrong checksum (0xF2 would be right).\n");
    EXPECT_EQ(Run({"info", (dir.Path() / "missing.hex").string()}).exitCode, 2);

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
        EXPECT_NE(r.err.find("usage: bootflash"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    r = Run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("130  interrupted"), std::string::npos);
    r = Run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("bootflash ", 0), 0u);
}

TEST_F(BootflashSerialTest, InfoPrintsTheRangeAndCrc) {
    const auto data = testsupport::PatternBytes(1001, 4);
    const std::string file = dir.Write("i.hex", testsupport::ImageHex(0x9D000102, data, 32));
    const Ran r = Run({"info", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // start 0x9D000100 (aligned down), highest end 0x9D0004EB, end 0x9D0004EE: length 0x3EE.
    std::vector<std::uint8_t> range(0x3EE, 0xFF);
    std::copy(data.begin(), data.end(), range.begin() + 2);
    std::uint16_t crc = 0;
    for (auto b : range) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "lines=34\nrecords=34\nstart=0x9D000100\nlength=1006\ncrc=0x%04X\n", crc);
    EXPECT_EQ(r.out, expected);
}

TEST_F(BootflashSerialTest, JsonOutputFollowsTheRun) {
    Board board(dir, {"--baud", "0"});
    const Ran r = Run({"serial", "--port", board.device, "--board", "1", "--json", Image()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Lines out = r.OutLines();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "{\"type\":\"log\",\"text\":\"\"}");
    EXPECT_EQ(out.back(), "{\"type\":\"result\",\"outcome\":\"verified\",\"exit\":0}");
    int logs = 0;
    for (const auto& l : out) {
        EXPECT_EQ(l.front(), '{');
        EXPECT_EQ(l.back(), '}');
        logs += l.find("\"type\":\"log\"") != std::string::npos;
    }
    EXPECT_EQ(logs, static_cast<int>(kSuccess.size()));
}

TEST_F(BootflashSerialTest, CtrlCStopsTheUpdateAndExits130) {
    Board board(dir, {});
    const std::string file = dir.Write(
        "big.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(200000, 2), 16));
    const pid_t pid = Spawn(
        {BOOTFLASH_PATH, "serial", "--port", board.device, "--board", "1", file}, Out(), Err());
    for (int i = 0; i < 200 && ReadFile(Out()).find("Programming...") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130);
    const std::string out = ReadFile(Out());
    EXPECT_EQ(out.substr(out.size() - std::string("Disconnected\n").size()), "Disconnected\n");
    // The port is free again.
    const int fd = ::open(board.device.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::lockf(fd, F_TEST, 0), 0);
    ::close(fd);
}

}  // namespace
