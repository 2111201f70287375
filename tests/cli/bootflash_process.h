#pragma once

// The bootflash program and the board simulator program run as processes, as a user runs them:
// for the tests of bootflash against a board on a pseudo-terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/hex_source.h"
#include "tests/support/hex_builder.h"

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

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
            const std::string& errFile, int outFd = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out =
            outFd >= 0 ? outFd : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Waits (bounded) until the program takes SIGINT itself, blocked for a thread of its own or
// caught: before that, a signal would end it by its default action, with the same 130.
void WaitUntilSigintTaken(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
        std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0) {
                if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1)))
                    return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// Wait with a bound on a hang: -1, the program killed, when it has not ended within seconds.
int WaitWithin(pid_t pid, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A pipe whose read end a child reads as /dev/fd/N (as `<(command)` gives it); the write end
// stays with the test, closed on exec.
struct Pipe {
    Pipe() {
        ::pipe2(fds, O_CLOEXEC);
        ::fcntl(fds[0], F_SETFD, 0);
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    std::string ReadPath() const { return "/dev/fd/" + std::to_string(fds[0]); }
    void Write(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    void CloseRead() {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite() {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// The board simulator program; stopped (and its flash written) on Stop. Its files go to a
// folder of its own when it has a name, so that several boards can run at once.
class Board {
public:
    Board(const testsupport::TempDir& dir, std::vector<std::string> faults,
          const std::string& name = "")
        : folder_(dir.Path() / name) {
        std::filesystem::create_directories(folder_);
        std::vector<std::string> argv = {BOARDSIM_PATH, "--flash-out", Path("flash.bin")};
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
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    /// The requests the board decoded, by name, from its log (complete once stopped).
    Lines Requests() const {
        Lines names;
        std::istringstream in(ReadFile(Path("board.err")));
        for (std::string l; std::getline(in, l);) {
            const std::string prefix = "boardsim: ";
            const auto space = l.find(' ', prefix.size());
            if (l.rfind(prefix, 0) == 0 && l.find(" bytes)") != std::string::npos)
                names.push_back(l.substr(prefix.size(), space - prefix.size()));
        }
        return names;
    }
    std::size_t Count(const std::string& request) const {
        const Lines r = Requests();
        return static_cast<std::size_t>(std::count(r.begin(), r.end(), request));
    }
    std::string device;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// The board's flash, as written when it stopped, holds hex's image over the verified range.
bool FlashHolds(const Board& board, boot::HexSource& hex) {
    const std::string flash = ReadFile(board.Path("flash.bin"));
    boot::FlashImage image;
    std::uint32_t start, length;
    std::uint16_t crc;
    hex.LoadImage(image, start, length, crc);
    return flash.size() == boot::kImageSize && length > 0 &&
           flash.compare(start - boot::kImageBase, length,
                         reinterpret_cast<const char*>(image.Data() + (start - boot::kImageBase)),
                         length) == 0;
}

bool FlashHoldsFile(const Board& board, const std::string& file) {
    boot::HexSource hex;
    return hex.Open(file) && FlashHolds(board, hex);
}

// bootflash run to its end, its stdout and stderr caught; files in a folder of the test's own.
class BootflashProcessTest : public ::testing::Test {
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

}  // namespace
