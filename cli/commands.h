#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_output.h"
#include "engine/boot_engine.h"
#include "record/run_record.h"
#include "sequence/sequence_runner.h"
#include "sequence/update_sequence.h"
#include "station/board_lister.h"

namespace cli {

/// Exit codes, stable for scripts.
enum ExitCode : int {
    kExitVerified = 0,
    kExitVerificationFailed = 1,
    kExitUsage = 2,  ///< bad arguments, or the HEX file refused
    kExitNotOpened = 3,
    kExitNoResponse = 4,
    kExitStalled = 5,
    kExitSomeFailed = 6,     ///< several boards: at least one did not succeed
    kExitNotRecorded = 7,    ///< it would have been 0, but the record line could not be written
    kExitInterrupted = 130,  ///< any stop signal: Ctrl-C, SIGTERM, SIGHUP, SIGQUIT
};

struct CliEnv {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool stderrIsTerminal = false;
    /// Set by the program's Ctrl-C handler.
    const std::atomic<bool>* interrupted = nullptr;
    /// How many stop signals came (the station drains on the first and stops on the second).
    const std::atomic<int>* signals = nullptr;
};

struct UpdateArgs {
    std::string file;
    std::vector<std::string> ports;    ///< serial: each one a board
    std::vector<std::string> devices;  ///< hid: these device paths instead of the first match
    bool allDevices = false;           ///< hid: every bootloader present
    int board = 0;
    double waitSeconds = 0;
    /// station: --restart-window and --busy-wait in seconds; negative: the station's default.
    double restartWindowSeconds = -1;
    double busyWaitSeconds = -1;
    seq::UpdateMode mode = seq::UpdateMode::Update;
    /// The options that shape the run, as given, for the record.
    std::vector<std::string> recordOptions;
    records::Recorder* recorder = nullptr;  ///< --record, or none
    /// The file as read once for every board; null when it was refused, for refusal's reason.
    std::shared_ptr<const boot::HexContent> content;
    boot::HexRefusal refusal;
    CliOutput::Options output;
};

/// How one board's run ended.
/// The result of a board whose driver kept a cancelled transfer (exit
/// boot::kHeldWorkerExitCode): the process ends once no other board runs.
inline constexpr const char* kLinkHeld = "link-held";

struct BoardResult {
    int exitCode = 0;
    const char* outcome = "";  ///< as in the JSON result
    double seconds = 0;        ///< from the Update click to the end
    std::uint32_t resends = 0;
    station::UnitIdentity unit;  ///< the board's unit, as the system named it before the run
};

int RunSerial(const UpdateArgs& args, const CliEnv& env);
int RunHid(const UpdateArgs& args, const CliEnv& env);
/// bootflash station: args.ports are the patterns (serial); count 0: no end. read is the file
/// as read once, for the start line.
int RunStation(const UpdateArgs& args, bool hid, std::uint64_t count,
               const records::HexFileRead& read, const CliEnv& env);
int ListPorts(const CliEnv& env);
int ListDevices(const CliEnv& env);

/// Clicks Update and runs until the update ends or is interrupted; abort stops it then.
/// Shows programming progress from the engine's counters; the result is FinishBoard's to print.
BoardResult RunToEnd(seq::UpdateSequence& sequence, boot::BootEngine& engine,
                     seq::SequenceRunner& runner, CliOutput& out, const CliEnv& env,
                     const std::function<void()>& abort);

/// Waits up to seconds for present() (a port or a board plugged in late); false on timeout or
/// interrupt.
bool WaitFor(const std::function<bool()>& present, double seconds, const CliEnv& env);
/// A pause between two tries of an open under --wait: false, at once, when until has passed
/// or the run was interrupted.
bool PauseBeforeRetry(std::chrono::steady_clock::time_point until, const CliEnv& env);
/// The same as WaitFor, until a point in time.
bool WaitUntil(const std::function<bool()>& present, std::chrono::steady_clock::time_point until,
               const CliEnv& env);

bool Interrupted(const CliEnv& env);

/// One board of several: runs it with its own output and returns its result; *found is
/// the target it ended on when it differs from the one given (HID: the device attached).
using BoardRun =
    std::function<BoardResult(const std::string& target, CliOutput& out, std::string* found)>;

/// A refused file (args.content null): its reason on every output, one result and one record
/// line per target, no board touched. Returns 2, or 130 when Ctrl-C ended the read.
int RefuseFile(const UpdateArgs& args, const char* command, const std::vector<std::string>& targets,
               const CliEnv& env);

/// A board's run that Ctrl-C ended before it began (e.g. while waiting for its port).
BoardResult InterruptedBeforeStart();

/// Runs one board per target at once, each on its own thread with its own engine, link and
/// sequence, all sharing args.content, which is never null: a refused file is RefuseFile's.
/// Then the summary table. Returns 0 when every board succeeded, 130 when interrupted, 6
/// otherwise.
int RunBoards(const UpdateArgs& args, const char* command, const std::vector<std::string>& targets,
              const CliEnv& env, const BoardRun& run);

/// Appends the board's line to the record when there is one: whole, or not at all. False, the
/// reason reported as an error, when the line could not be written.
bool RecordBoard(const UpdateArgs& args, const char* command, const std::string& target,
                 const std::string& startedUtc, const BoardResult& result, CliOutput& out);

/// Ends one board's run: appends its line to the record when there is one, then prints its
/// result. A line that cannot be written is reported as an error and turns an exit 0 into 7:
/// the board was updated, but its record is lost.
void FinishBoard(const UpdateArgs& args, const char* command, const std::string& target,
                 const std::string& startedUtc, BoardResult& result, CliOutput& out);

/// The headless half of a window, for either sequence's view: the log, message boxes, timer 2
/// and pauses go to the output and the loop; the bar is bootflash's own (RunToEnd).
template <class View>
class HeadlessView : public View {
public:
    HeadlessView(CliOutput& out, seq::SequenceRunner& runner, std::string file)
        : out_(out), runner_(runner), file_(std::move(file)) {}

    void AppendLog(const std::string& text) override { out_.Log(text); }
    void ShowMessage(const std::string& text, seq::MessageStyle) override { out_.Error(text); }
    void ShowFailure(const std::string& text, seq::MessageStyle,
                     const std::string& cause) override {
        if (!text.empty() || !cause.empty()) {
            out_.Error(text.empty() ? cause : cause.empty() ? text : text + " " + cause);
        }
    }
    void Pause(std::uint32_t ms) override { runner_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { runner_.StartTimer(periodMs); }
    void StopTimer() override { runner_.StopTimer(); }
    void ShowProgress(bool) override {}
    void SetProgress(std::uint32_t, std::uint32_t) override {}
    std::string HexPath() override { return file_; }

private:
    CliOutput& out_;
    seq::SequenceRunner& runner_;
    std::string file_;
};

/// The loop a headless run turns on: the system clock, the worker's notifications and the
/// waiter that wakes the loop when one is posted.
struct HeadlessLoop {
    boot::SystemClock clock;
    boot::NotificationQueue queue;
    boot::SystemEventWaiter waiter;
    seq::SequenceRunner runner{clock, waiter, queue};
};

}  // namespace cli
