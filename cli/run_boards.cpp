#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "cli/commands.h"
#include "cli/platform.h"
#include "record/json_text.h"
#include "station/outcome.h"

namespace cli {
namespace {

// A board's name in its lines: the port or device without /dev/ (ttyACM0, pts/3, hidraw2).
std::string Label(const std::string& target) {
    const std::string dev = "/dev/";
    // rfind from position 0 can match only at the very start; a target without the prefix is
    // returned whole.
    return target.rfind(dev, 0) == 0 ? target.substr(dev.size()) : target;
}

void PrintSummary(const UpdateArgs& args, bool hid, const std::vector<std::string>& targets,
                  const std::vector<BoardResult>& results, int exitCode, const CliEnv& env) {
    if (args.output.json) {
        std::string s = "{\"type\":\"summary\",\"boards\":[";
        for (std::size_t i = 0; i < targets.size(); ++i) {
            char figures[64];
            std::snprintf(figures, sizeof figures, ",\"seconds\":%.3f,\"exit\":%d}",
                          results[i].seconds, results[i].exitCode);
            s += (i ? ",{" : "{") + records::JsonString(hid ? "device" : "port") + ":" +
                 records::JsonString(targets[i]) +
                 ",\"outcome\":" + records::JsonString(results[i].outcome) + figures;
        }
        s += "],\"exit\":" + std::to_string(exitCode) + "}";
        std::fprintf(env.out, "%s\n", s.c_str());
        std::fflush(env.out);
        return;
    }
    if (args.output.quiet)
        return;
    std::size_t width = hid ? 6 : 4;
    std::size_t resultWidth = 6;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        width = std::max(width, targets[i].size());
        resultWidth = std::max(resultWidth, std::string(results[i].outcome).size());
    }
    const int w = static_cast<int>(width);
    const int rw = static_cast<int>(resultWidth);
    std::fprintf(env.out, "\n%-*s  %-*s  %8s  %4s\n", w, hid ? "device" : "port", rw, "result",
                 "seconds", "exit");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::fprintf(env.out, "%-*s  %-*s  %8.1f  %4d\n", w, targets[i].c_str(), rw,
                     results[i].outcome, results[i].seconds, results[i].exitCode);
    }
    std::fflush(env.out);
}

}  // namespace

int RefuseFile(const UpdateArgs& args, const char* command, const std::vector<std::string>& targets,
               const CliEnv& env, bool perBoard) {
    // Told once for all, before any board is touched; the reason reaches stderr and --json too,
    // and --quiet keeps it.
    CliOutput out(env.out, env.err, args.output);
    const std::string reason = args.refusal.Describe();
    const bool interrupted = args.refusal.problem == boot::HexProblem::Interrupted;
    out.Log("Cannot load the HEX file.");
    out.Log(reason);
    out.Error("Cannot load the HEX file. " + reason);
    BoardResult result;
    result.outcome = interrupted ? "interrupted" : "hex-refused";
    result.exitCode = interrupted ? kExitInterrupted : kExitUsage;
    if (!perBoard)
        return result.exitCode;
    const std::string started = station::UtcNow();
    for (const std::string& target : targets.empty() ? std::vector<std::string>{""} : targets)
        RecordBoard(args, command, target, started, result, out);
    out.Result(result.outcome, result.exitCode);  // never 0: a lost line changes nothing
    return result.exitCode;
}

BoardResult InterruptedBeforeStart() {
    BoardResult result;
    result.exitCode = kExitInterrupted;
    result.outcome = "interrupted";
    return result;
}

int RunBoards(const UpdateArgs& args, const char* command, const std::vector<std::string>& targets,
              const CliEnv& env, const BoardRun& run) {
    const bool hid = std::string(command) == "hid";
    std::vector<std::string> labels;
    for (const std::string& t : targets)
        labels.push_back(Label(t));
    BoardConsole console(env.err, labels,
                         env.stderrIsTerminal && !args.output.json && !args.output.quiet);
    std::vector<BoardResult> results(targets.size());
    std::vector<std::string> shown = targets;
    std::vector<std::string> started(targets.size());
    {
        // Each board records itself, a held one too (its kit parked): none is waited for
        // beyond its own end.
        std::vector<std::thread> boards;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            boards.emplace_back([&, i] {
                CliOutput out(env.out, env.err, args.output);
                out.JoinConsole(&console, i, labels[i], hid ? "device" : "port", targets[i]);
                started[i] = station::UtcNow();
                std::string found;
                results[i] = run(targets[i], out, &found);
                if (!found.empty())
                    shown[i] = found;
                FinishBoard(args, command, shown[i], started[i], results[i], out);
            });
        }
        for (std::thread& board : boards)
            board.join();
    }
    {
        std::lock_guard<std::mutex> lock(console.Mutex());
        console.ClearBars();
    }
    int exitCode = kExitVerified;
    if (std::any_of(results.begin(), results.end(),
                    [](const BoardResult& r) { return r.exitCode == boot::kHeldWorkerExitCode; })) {
        exitCode = boot::kHeldWorkerExitCode;  // what the process ends with, below
    } else if (Interrupted(env)) {
        exitCode = kExitInterrupted;
    } else if (std::any_of(results.begin(), results.end(),
                           [](const BoardResult& r) { return r.exitCode != kExitVerified; })) {
        exitCode = kExitSomeFailed;
    }
    PrintSummary(args, hid, shown, results, exitCode, env);
    boot::EndProcessIfParked();
    return exitCode;
}

}  // namespace cli
