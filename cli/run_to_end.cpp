#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/commands.h"
#include "engine/hex_source.h"

namespace cli {
namespace {

// An empty outcome counts as Aborted, so *name is set on every path. Some outcomes share a code:
// Matches and AlreadyCurrent return kExitVerified just as Verified does, and only the name tells
// them apart.
int ExitCodeOf(std::optional<seq::Outcome> outcome, const char** name) {
    switch (outcome.value_or(seq::Outcome::Aborted)) {
        case seq::Outcome::Verified:
            *name = "verified";
            return kExitVerified;
        case seq::Outcome::VerificationFailed:
            *name = "verification-failed";
            return kExitVerificationFailed;
        case seq::Outcome::HexRefused:
            *name = "hex-refused";
            return kExitUsage;
        case seq::Outcome::LinkNotOpened:
            *name = "not-opened";
            return kExitNotOpened;
        case seq::Outcome::NoResponse:
            *name = "no-response";
            return kExitNoResponse;
        case seq::Outcome::Stalled:
            *name = "stalled";
            return kExitStalled;
        case seq::Outcome::Aborted:
            *name = "interrupted";
            return kExitInterrupted;
        case seq::Outcome::Matches:
            *name = "matches";
            return kExitVerified;
        case seq::Outcome::Differs:
            *name = "differs";
            return kExitVerificationFailed;
        case seq::Outcome::AlreadyCurrent:
            *name = "already-current";
            return kExitVerified;
    }
    *name = "interrupted";
    return kExitInterrupted;
}

}  // namespace

// A null flag pointer means that nothing can interrupt the run.
bool Interrupted(const CliEnv& env) {
    return env.interrupted != nullptr && env.interrupted->load();
}

bool WaitFor(const std::function<bool()>& present, double seconds, const CliEnv& env) {
    return WaitUntil(present,
                     std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds)),
                     env);
}

// One nap between two tries, cut to the deadline: with 50 ms left it sleeps 50 ms, not 200. False
// means the caller must give up; true after the last short nap still allows one try at the
// deadline.
bool PauseBeforeRetry(std::chrono::steady_clock::time_point until, const CliEnv& env) {
    const auto now = std::chrono::steady_clock::now();
    if (Interrupted(env) || now >= until)
        return false;
    std::this_thread::sleep_until(std::min(until, now + std::chrono::milliseconds(200)));
    return !Interrupted(env);
}

bool WaitUntil(const std::function<bool()>& present, std::chrono::steady_clock::time_point until,
               const CliEnv& env) {
    // The condition is asked before the deadline, so something already present succeeds even when
    // the time is up. False stands for both a timeout and an interruption; a caller that cares
    // must ask Interrupted itself.
    while (!present()) {
        if (Interrupted(env) || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

BoardResult RunToEnd(seq::UpdateSequence& sequence, boot::BootEngine& engine,
                     seq::SequenceRunner& runner, CliOutput& out, const CliEnv& env,
                     const std::function<void()>& abort) {
    const auto started = std::chrono::steady_clock::now();
    // Remembers between calls that a bar was drawn, so the closing draw below happens once.
    bool programming = false;
    auto showProgress = [&] {
        // The copy of the file that the update sends, read by the Update click: its data
        // bytes give the bar's bytes per second.
        const auto& content = engine.hex.Content();
        const std::uint32_t read = engine.hex.linesRead.load(std::memory_order_relaxed);
        const std::uint32_t count = engine.hex.lineCount.load(std::memory_order_relaxed);
        if (sequence.updateRunning && content != nullptr &&
            engine.lastCommand.load(std::memory_order_relaxed) ==
                boot::CodeOf(boot::BootCommand::Program)) {
            programming = true;
            out.Progress("program", read, count, content->dataBytes);
        } else if (programming) {
            // Programming is over: its last position may have fallen between two throttled
            // draws, and a reader of the progress must see it end. (Verify's reload of the
            // records adds to the count read; a failed Program stops short of it.)
            programming = false;
            // With 480 lines read of 400 the bar closes at 400 of 400; with 300 of 400 nothing
            // more is drawn, and the bar stays where the failure left it.
            if (content != nullptr && count != 0 && read >= count)
                out.Progress("program", count, count, content->dataBytes, true);
        }
    };
    sequence.OnUpdateClick();
    runner.RunUntil([&] { return !sequence.Busy() || Interrupted(env); }, UINT64_MAX, 100000,
                    showProgress);
    // The run may end with the programming flag still set, so one more call gives the bar its
    // closing draw before EndProgress.
    showProgress();
    out.EndProgress();
    const char* name = nullptr;
    int code = 0;
    // Asked again because the loop also ends on an interruption. A sequence that finished just
    // before the signal keeps its real outcome.
    if (sequence.Busy()) {
        abort();  // Ctrl-C: the worker stops and the link closes before we exit
        code = kExitInterrupted;
        name = "interrupted";
    } else {
        code = ExitCodeOf(sequence.LastOutcome(), &name);
    }
    // Checked last, after abort, because a held worker overrides the code and name chosen by
    // either branch.
    if (engine.WorkerHeld()) {
        // Whatever ended the run, the link is still in the driver's hands: the process ends.
        code = boot::kHeldWorkerExitCode;
        name = kLinkHeld;
    }
    BoardResult result;
    result.exitCode = code;
    result.outcome = name;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.resends = engine.resends.load();
    return result;
}

bool RecordBoard(const UpdateArgs& args, const char* command, const std::string& target,
                 const std::string& startedUtc, const BoardResult& result, CliOutput& out) {
    if (args.recorder != nullptr && args.recorder->Enabled()) {
        records::RunRecord run;
        run.time = startedUtc;
        run.command = command;
        run.board = args.board;
        run.options = args.recordOptions;
        run.hid = std::string(command) == "hid";
        run.target = target;
        run.result = result.outcome;
        run.exitCode = result.exitCode;
        run.seconds = result.seconds;
        run.resends = result.resends;
        run.serialNumber = result.unit.serialNumber;
        run.usbId = result.unit.usbId;
        run.usbPath = result.unit.usbPath;
        std::string error;
        if (!args.recorder->Append(run, &error)) {
            out.Error("cannot append to the record " + args.recorder->Path() + ": " + error);
            return false;
        }
    }
    return true;
}

void FinishBoard(const UpdateArgs& args, const char* command, const std::string& target,
                 const std::string& startedUtc, BoardResult& result, CliOutput& out) {
    // The append is tried for every result, but its failure replaces only a kExitVerified code. A
    // board that failed keeps its own code, which says more than the lost record.
    if (!RecordBoard(args, command, target, startedUtc, result, out) &&
        result.exitCode == kExitVerified) {
        result.exitCode = kExitNotRecorded;
    }
    out.Result(result.outcome, result.exitCode);
}

}  // namespace cli
