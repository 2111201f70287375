// The station: 16 boards plugged in together and programmed by one `bootflash station` run, each
// paced at 115200 baud with a 64 KiB image (how busy each board's wire was during its Program
// pass, and the processor time per board); and an idle station watching 16 patterns (its
// processor time over a stretch of wall time). Figures only: nothing here asserts a time.
//
//   station_bench --bootflash PATH [--boards N] [--idle SECONDS]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/wire_use.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/sim_board.h"

namespace {

using bench::kBaud;
using bench::PassEfficiency;

// Runs two bootflash station processes in turn, one programming simulated boards found through a
// glob pattern and one left idle until it is interrupted, then prints both as a Markdown table
// with goals. Spawn and Reap work as a pair: Spawn returns while the child runs, and its pid goes
// to one Reap, along with a start time taken before the fork. The boards live in this process and
// are read once the first station has ended. The exit status follows exit codes and board
// contents, not the goals.
pid_t Spawn(std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The pointers refer to the by-value args, so the caller's strings are untouched.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

struct Ended {
    int exitCode = -1;
    double wallS = 0;
    double cpuS = 0;
};

// Blocks until the child ends, so a station that does not finish by itself must be signalled
// first.
Ended Reap(pid_t pid, std::chrono::steady_clock::time_point started) {
    Ended e;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    e.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A child killed by SIGINT (2) would read as 130, which lets main tell it from a station that
    // handled the signal and exited with 0.
    e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Seconds and microseconds are summed apart: 1.6 s user and 0.7 s system give 1 + 1300000 /
    // 1e6 = 2.3 s.
    e.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bootflash;
    int count = 16;
    double idleS = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bootflash" && i + 1 < argc) {
            bootflash = argv[++i];
        } else if (a == "--boards" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (a == "--idle" && i + 1 < argc) {
            idleS = std::atof(argv[++i]);
        } else {
            // Clearing the path sends an unknown option, or one lacking its value, to the usage
            // check below.
            bootflash.clear();
            break;
        }
    }
    // At least one board is needed for efficiencies.front() and the division by count. atoi yields
    // 0 for text that is not a number, which is refused here too.
    if (bootflash.empty() || count < 1) {
        std::fprintf(stderr, "usage: station_bench --bootflash PATH [--boards N] [--idle S]\n");
        return 2;
    }
    testsupport::TempDir dir;
    const std::string file = dir.Write(
        "image64k.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(65536, 3), 16));

    // Boards plugged in together, before the station's first look.
    std::vector<std::unique_ptr<boardsim::PtyBoard>> boards;
    for (int i = 0; i < count; ++i) {
        boardsim::PtyBoard::Options o;
        o.baud = kBaud;
        char name[32];
        // Board 3 becomes fixture-03, a name the fixture-* pattern below matches.
        std::snprintf(name, sizeof name, "fixture-%02d", i);
        o.linkPath = (dir.Path() / name).string();
        boards.push_back(std::make_unique<boardsim::PtyBoard>(o));
        std::string error;
        if (!boards.back()->Start(&error)) {
            std::fprintf(stderr, "station_bench: %s\n", error.c_str());
            return 1;
        }
    }
    // Started after the boards are up, so their set-up is not charged to the station.
    auto started = std::chrono::steady_clock::now();
    // No shell is involved, so the station receives the pattern with its asterisk unexpanded.
    // Nothing signals this run; Reap waits for it to end by itself.
    const Ended busy =
        Reap(Spawn({bootflash, "station", "serial", "--board", "1", "--quiet", "--port",
                    (dir.Path() / "fixture-*").string(), "--count", std::to_string(count), file}),
             started);
    std::vector<double> efficiencies;
    bool allHold = true;
    for (auto& board : boards) {
        efficiencies.push_back(PassEfficiency(board->Timeline()));
        board->Stop();
        // Stop comes first, so the contents are final when compared.
        allHold = allHold && boardsim::BoardHoldsFile(board->Board(), file);
    }
    // The table relies on this order: front() is the lowest, and index size / 2 serves as the
    // median, which for 16 boards is index 8, the upper of the middle two.
    std::sort(efficiencies.begin(), efficiencies.end());

    // Idle: 16 patterns over /dev, as a fixture's by-path names would be, and no board.
    std::vector<std::string> idleArgs = {bootflash, "station", "serial", "--board", "1", "--quiet"};
    // Always 16 patterns, whatever --boards says.
    for (int i = 0; i < 16; ++i) {
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, "/dev/ttyBENCH%02d*", i);
        idleArgs.insert(idleArgs.end(), {"--port", pattern});
    }
    idleArgs.push_back(file);
    started = std::chrono::steady_clock::now();
    const pid_t idlePid = Spawn(idleArgs);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleS));
    ::kill(idlePid, SIGINT);  // drains: nothing runs, so it ends at once
    // The wall and processor times also cover the station's start and its shutdown after the
    // signal.
    const Ended idle = Reap(idlePid, started);

    std::printf(
        "| station | exit | all hold the file | lowest efficiency | median | wall s |"
        " processor s | %% of a core per board |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|\n");
    std::printf("| %d boards arriving together | %d | %s | %.3f | %.3f | %.1f | %.2f | %.2f |\n",
                count, busy.exitCode, allHold ? "yes" : "**no**", efficiencies.front(),
                efficiencies[efficiencies.size() / 2], busy.wallS, busy.cpuS,
                100.0 * busy.cpuS / busy.wallS / count);
    // Not divided by a board count: 0.06 s over 30 s is 0.200 % of a core.
    std::printf("| idle, 16 patterns | %d | – | – | – | %.1f | %.3f | %.3f (whole station) |\n",
                idle.exitCode, idle.wallS, idle.cpuS, 100.0 * idle.cpuS / idle.wallS);
    std::printf("\nGoals:\n\n");
    std::printf("- every board at least 0.95 of the wire: lowest %.3f, %s\n", efficiencies.front(),
                efficiencies.front() >= 0.95 ? "met" : "**not met**");
    std::printf("- idle station under 0.5 %% of a core: %.3f %%, %s\n",
                100.0 * idle.cpuS / idle.wallS,
                100.0 * idle.cpuS / idle.wallS < 0.5 ? "met" : "**not met**");
    // The idle station must also exit with 0 after its SIGINT.
    return busy.exitCode == 0 && allHold && idle.exitCode == 0 ? 0 : 1;
}
