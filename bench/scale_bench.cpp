// Several boards at once: one bootflash run updates 1, 4, 8 and 16 simulated boards on
// pseudo-terminals, each paced at 115200 baud, with a 64 KiB image. For each board, how busy
// its wire was during its Program pass (the pass's wire time over its measured time, taken on
// the board's own time line); the run's wall time against one board alone; bootflash's
// processor time per board. Figures only: nothing here asserts a time. scripts/perf.sh runs
// it and puts its section into docs/performance.md.
//
//   scale_bench --bootflash PATH [--boards 1,4,8,16]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/wire_use.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/sim_board.h"

namespace {

using bench::kBaud;
using bench::PassEfficiency;

// Brings up a set of simulated boards, runs one bootflash child against all of them, and condenses
// what the child and the boards recorded into one Row per board count. main measures the counts in
// the order given, sends progress to stderr, and writes the Markdown table and goals to stdout
// only after the last run. A first row for a single board doubles as the baseline for the other
// rows. The exit status follows the child's exit codes and the boards' contents, not the timing
// goals.
struct Row {
    int boards = 0;
    // Stays -1 when a board fails to start, so main's final check counts the row as failed.
    int exitCode = -1;
    bool allHoldFile = false;
    double minEff = 0, medianEff = 0, wallS = 0, cpuS = 0;
};

Row Measure(const std::string& bootflash, const std::string& file, int count) {
    Row row;
    row.boards = count;
    std::vector<std::unique_ptr<boardsim::PtyBoard>> boards;
    std::vector<std::string> args = {bootflash, "serial", "--board", "1", "--quiet"};
    // The boards must be up before the fork, because their device paths become the child's --port
    // arguments.
    for (int i = 0; i < count; ++i) {
        boardsim::PtyBoard::Options o;
        o.baud = kBaud;
        boards.push_back(std::make_unique<boardsim::PtyBoard>(o));
        std::string error;
        if (!boards.back()->Start(&error)) {
            std::fprintf(stderr, "scale_bench: %s\n", error.c_str());
            return row;
        }
        args.insert(args.end(), {"--port", boards.back()->DevicePath()});
    }
    args.push_back(file);

    // Taken before the fork, so the wall time includes the child's own start-up.
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // execv wants a null-terminated array of mutable pointers; these point into args. It does
        // not search PATH, so --bootflash must name the file itself.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    row.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A signal death maps to 128 plus its number, so SIGKILL (9) reads as 137; 127 is what the
    // child returns when execv fails.
    row.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // wait4 reports the child's usage alone, so the simulated boards' work in this process is not
    // counted.
    row.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

    std::vector<double> efficiencies;
    row.allHoldFile = true;
    for (auto& board : boards) {
        efficiencies.push_back(PassEfficiency(board->Timeline()));
        board->Stop();
        // Contents are compared only after Stop, when the board no longer changes. Once one board
        // fails, the && skips further comparisons, but the remaining boards are still timed and
        // stopped.
        row.allHoldFile = row.allHoldFile && boardsim::BoardHoldsFile(board->Board(), file);
    }
    std::sort(efficiencies.begin(), efficiencies.end());
    row.minEff = efficiencies.front();
    const std::size_t n = efficiencies.size();
    // An even count averages the middle two: 0.94, 0.95, 0.97, 0.98 gives (0.95 + 0.97) / 2 =
    // 0.96.
    row.medianEff =
        n % 2 ? efficiencies[n / 2] : (efficiencies[n / 2 - 1] + efficiencies[n / 2]) / 2;
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bootflash;
    std::vector<int> counts = {1, 4, 8, 16};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bootflash" && i + 1 < argc) {
            bootflash = argv[++i];
        } else if (a == "--boards" && i + 1 < argc) {
            // The list replaces the defaults. Its order matters: only a leading 1 provides the
            // baseline.
            counts.clear();
            std::istringstream in(argv[++i]);
            for (std::string n; std::getline(in, n, ',');)
                counts.push_back(std::atoi(n.c_str()));
        } else {
            std::fprintf(stderr, "usage: scale_bench --bootflash PATH [--boards 1,4,8,16]\n");
            return 2;
        }
    }
    if (bootflash.empty() || counts.empty()) {
        std::fprintf(stderr, "usage: scale_bench --bootflash PATH [--boards 1,4,8,16]\n");
        return 2;
    }
    testsupport::TempDir dir;
    const std::string file = dir.Write(
        "image64k.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(65536, 3), 16));

    std::vector<Row> rows;
    for (int count : counts) {
        rows.push_back(Measure(bootflash, file, count));
        const Row& r = rows.back();
        std::fprintf(stderr, "%2d boards: exit %d, min %.3f, median %.3f, %.1f s, %.2f s cpu\n",
                     r.boards, r.exitCode, r.minEff, r.medianEff, r.wallS, r.cpuS);
    }
    // Zero means there is no baseline, and the comparisons that would divide by it are left out.
    const double alone = rows.front().boards == 1 ? rows.front().wallS : 0;
    std::printf(
        "| boards | exit | all hold the file | lowest efficiency | median | wall s |"
        " against one | processor s | %% of a core per board |\n");
    std::printf("|---:|---:|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        char against[16] = "–";
        if (alone > 0)
            std::snprintf(against, sizeof against, "%.2f×", r.wallS / alone);
        // The last column spreads processor time over wall time and boards: 0.8 s over 10 s with 8
        // boards is 100 * 0.8 / 10 / 8 = 1.00 %.
        std::printf("| %d | %d | %s | %.3f | %.3f | %.1f | %s | %.2f | %.2f |\n", r.boards,
                    r.exitCode, r.allHoldFile ? "yes" : "**no**", r.minEff, r.medianEff, r.wallS,
                    against, r.cpuS, 100.0 * r.cpuS / r.wallS / r.boards);
    }
    // The goals, each against the row it is about.
    const auto find = [&](int boards) -> const Row* {
        // A null result means that count was not measured, and its goal line is then omitted.
        for (const Row& r : rows) {
            if (r.boards == boards)
                return &r;
        }
        return nullptr;
    };
    std::printf("\nGoals:\n\n");
    if (const Row* r = find(8))
        std::printf("- lowest board with 8 boards at least 0.95: %.3f, %s\n", r->minEff,
                    r->minEff >= 0.95 ? "met" : "**not met**");
    if (const Row* r = find(16)) {
        std::printf("- lowest board with 16 boards at least 0.93: %.3f, %s\n", r->minEff,
                    r->minEff >= 0.93 ? "met" : "**not met**");
        if (alone > 0) {
            std::printf("- 16 boards at most 1.1 times as long as one: %.2f times, %s\n",
                        r->wallS / alone, r->wallS / alone <= 1.1 ? "met" : "**not met**");
        }
    }
    double worst = 0;
    for (const Row& r : rows)
        worst = std::max(worst, 100.0 * r.cpuS / r.wallS / r.boards);
    // No newline yet, as the next block may continue this line.
    std::printf("- at most 1 %% of a core per board: up to %.2f %%, %s", worst,
                worst <= 1.0 ? "met" : "**not met**");
    // What one more board costs, without the process's own start and end.
    if (rows.size() > 1 && rows.front().boards == 1) {
        // Subtracting the single-board run cancels the fixed cost: 1.7 s against 0.2 s, over 10 s
        // with 16 boards, is 100 * 1.5 / 10 / 15 = 1.00 % for each extra board.
        const Row& most = rows.back();
        std::printf(" (each board beyond the first adds %.2f %%)",
                    100.0 * (most.cpuS - rows.front().cpuS) / most.wallS / (most.boards - 1));
    }
    std::printf("\n");
    return std::all_of(rows.begin(), rows.end(),
                       [](const Row& r) { return r.exitCode == 0 && r.allHoldFile; })
               ? 0
               : 1;
}
