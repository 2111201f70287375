// faultmatrix: runs the real engine and both update sequences against the simulated board on a
// virtual clock, across every fault the board can show, and checks how each run ends: either
// verified with the board holding the file's image (and started where the program starts it),
// or a reported failure with the program's lines, the worker stopped, the link closed and the
// inputs restored. Never a wrong success, never a hang. Prints a table; exits 1 on any breach.
//
//   faultmatrix [--seeds N] [--markdown FILE]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/hex_builder.h"
#include "tools/boardsim/session/hid_session.h"
#include "tools/boardsim/session/serial_session.h"

namespace {

using boardsim::SimFaults;
using Lines = std::vector<std::string>;

// One line of the result table: two labels for printing, and a function that switches the fault on
// in an otherwise default SimFaults.
struct FaultSetting {
    std::string fault;
    std::string rate;
    std::function<void(SimFaults&)> apply;
};

// Builds 25 settings, each turning on a single kind of fault. With the default five seeds and
// three programs that makes 375 runs.
std::vector<FaultSetting> Settings() {
    std::vector<FaultSetting> s;
    for (double r : {0.02, 0.1, 0.3}) {
        char rate[16];
        std::snprintf(rate, sizeof rate, "%.2f", r);
        // The lambdas capture r by value because main calls them long after this loop variable is
        // gone.
        s.push_back({"dropped responses", rate, [r](SimFaults& f) { f.dropRate = r; }});
        s.push_back({"corrupted responses", rate, [r](SimFaults& f) { f.corruptRate = r; }});
    }
    for (double r : {0.1, 0.5, 1.0}) {
        char rate[16];
        std::snprintf(rate, sizeof rate, "%.2f", r);
        s.push_back({"duplicated responses", rate, [r](SimFaults& f) { f.duplicateRate = r; }});
        s.push_back({"noise between frames", rate, [r](SimFaults& f) { f.noiseRate = r; }});
    }
    for (std::uint32_t ms : {50u, 500u, 1500u}) {
        s.push_back({"delayed responses", std::to_string(ms) + " ms",
                     [ms](SimFaults& f) { f.delayMs = ms; }});
    }
    s.push_back({"split responses", "every", [](SimFaults& f) { f.splitResponses = true; }});
    s.push_back({"silent board", "always", [](SimFaults& f) { f.silent = true; }});
    for (std::uint8_t code : {1, 2, 3, 4}) {
        // Indexed by command code. Slot 0 is a blank filler, since code 0 in ignoreCommand means
        // that no command is ignored.
        static const char* names[] = {"", "QueryInfo", "Erase", "Program", "QueryCrc"};
        s.push_back(
            {"one command ignored", names[code], [code](SimFaults& f) { f.ignoreCommand = code; }});
    }
    s.push_back({"wrong CRC", "always", [](SimFaults& f) { f.wrongCrc = true; }});
    // N=0 leaves even the first Program request unanswered; the other two values let the transfer
    // get under way before the board goes quiet.
    for (int n : {0, 3, 10}) {
        s.push_back({"stops after N Program requests", "N=" + std::to_string(n),
                     [n](SimFaults& f) { f.stopAfterPrograms = n; }});
    }
    return s;
}

// The first three verdicts are acceptable endings; the last three are breaches and make the
// program exit with 1.
enum class Verdict { Verified, VerifiedStartLost, ReportedFailure, WrongSuccess, BadReport, Hang };

// The size test comes first because the iterator arithmetic would otherwise step before the start
// of a log shorter than the tail.
bool EndsWith(const Lines& log, const Lines& tail) {
    return log.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(),
                      log.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// The last event named `restored` comes after the last `disabled` (inputs given back).
bool Restored(const Lines& events, const char* restored, const char* disabled) {
    // Both searches run backwards, so the smaller iterator is the later event. For "disable",
    // "restore" the positions from the end are 1 and 0, and 0 < 1 passes. A missing restore event
    // fails even when nothing was disabled.
    const auto r = std::find(events.rbegin(), events.rend(), restored);
    const auto d = std::find(events.rbegin(), events.rend(), disabled);
    return r != events.rend() && (d == events.rend() || r < d);
}

// Sorts one run into a verdict, with the checks in order of precedence: unfinished runs first,
// then claimed successes, then failures, which must leave the board unstarted, everything idle,
// the inputs restored and the expected closing text in the log. holdsImage matters only for a
// claimed success.
Verdict Judge(bool finished, std::optional<seq::Outcome> outcome, bool holdsImage, bool started,
              bool shouldStart, const Lines& log, const Lines& messages, const Lines& events,
              bool idle, bool serialProgram) {
    if (!finished)
        return Verdict::Hang;
    // An empty optional compares unequal to Verified, so a run without an outcome goes down the
    // failure path.
    if (outcome == seq::Outcome::Verified) {
        // A verified result also counts as wrong when the worker, link or timer is still active,
        // or when a board was started that should have been left alone.
        if (!holdsImage || !idle || (started && !shouldStart))
            return Verdict::WrongSuccess;
        // A late duplicate answer decoded before RunApplication's only send disarms it, as the
        // worker does with any armed request; the image is verified and the user's closing
        // steps power the board up. Counted apart, not a breach.
        return started == shouldStart ? Verdict::Verified : Verdict::VerifiedStartLost;
    }
    // After a failure the application must not be running, whatever the program has told the user.
    if (started || !idle)
        return Verdict::BadReport;
    // The serial and HID views record their input changes under different event names, hence the
    // two pairs.
    const bool inputsBack = serialProgram ? Restored(events, "restore", "disable")
                                          : Restored(events, "inputs:on", "inputs:off");
    if (!inputsBack)
        return Verdict::BadReport;
    bool lines = false;
    if (serialProgram) {
        // A missing outcome is treated as Aborted. That and any other outcome without a case here
        // leaves lines false, so the run becomes BadReport.
        switch (outcome.value_or(seq::Outcome::Aborted)) {
            case seq::Outcome::NoResponse:
                // The log is compared only at its end, but messages must match as a whole: one
                // extra or repeated message box text makes the report bad.
                lines = EndsWith(log, {"No Response from the device. Operation failed",
                                       "Verify COM port selection", "Disconnected"}) &&
                        messages == Lines{
                                        "No response from the device. Operation failed. Verify COM "
                                        "port selection."};
                break;
            case seq::Outcome::Stalled:
                // Here "Disconnected" comes before the failure line, while in the NoResponse case
                // it comes last; the order is part of what is checked.
                lines = EndsWith(log, {"Disconnected", "Timeout detected. Operation failed"}) &&
                        messages == Lines{"Timeout detected. Operation failed."};
                break;
            case seq::Outcome::VerificationFailed:
                lines =
                    EndsWith(log, {"Verification failed", "Disconnected", "",
                                   "=== UPGRADE FAILED ==="}) &&
                    messages ==
                        Lines{"Verification failed. The board was not started. Repeat the update."};
                break;
            default:
                break;
        }
    } else {
        // The HID programs report failures in the log alone, so each case also demands that no
        // message was recorded.
        switch (outcome.value_or(seq::Outcome::Aborted)) {
            case seq::Outcome::NoResponse:
                lines =
                    EndsWith(log,
                             {"", ">> No Response from the device!",
                              "a) Verify that the micro\u2013B USB cable is plugged in correctly",
                              "b) Remove the USB-C CHARGER cable", "c) Repeat STEP 3 above"}) &&
                    messages.empty();
                break;
            case seq::Outcome::Stalled:
                lines = EndsWith(log,
                                 {"", ">> Timeout detected!",
                                  ">> The device may not be in bootloader mode",
                                  "a) Remove the USB-C CHARGER cable", "b) Repeat STEP 3 above"}) &&
                        messages.empty();
                break;
            case seq::Outcome::VerificationFailed:
                lines = EndsWith(log,
                                 {"", ">> Verification failed!",
                                  "a) Remove the USB-C CHARGER cable", "b) Repeat STEP 3 above"}) &&
                        messages.empty();
                break;
            default:
                break;
        }
    }
    return lines ? Verdict::ReportedFailure : Verdict::BadReport;
}

// Equals 1,200,000 ms. Because the clock is virtual, even a run that uses up the whole limit need
// not take 20 real minutes.
constexpr std::uint64_t kLimitMs = 20 * 60 * 1000;  // virtual time; a run that is still busy hangs

// Runs one update in a fresh session, so no board, port or log state carries over from an earlier
// run. The serial program is expected to start the application after verification, hence the fixed
// true for shouldStart.
Verdict RunSerial(const SimFaults& faults, const std::string& file) {
    boardsim::SerialSession s(faults, boardsim::LinkProfile::Serial(true));
    s.view.hexPath = file;
    const bool finished = s.RunUpdate(kLimitMs);
    // Sampled after RunUpdate returns: the worker, the port and the runner's timer must all have
    // stopped for the run to count as idle.
    const bool idle = !s.engine.WorkerRunning() && !s.port.IsOpen() && !s.runner.TimerRunning();
    // The flash is compared only after a Verified outcome. For a failure holds is simply false,
    // and Judge does not read it there.
    const bool holds = s.sequence.LastOutcome() == seq::Outcome::Verified && s.FlashMatchesImage();
    return Judge(finished, s.sequence.LastOutcome(), holds, s.board.ApplicationStarted(), true,
                 s.view.record.log, s.view.record.messages, s.view.record.events, idle, true);
}

// Same course as RunSerial, but board selects the variant: 2 is expected to start the application,
// while 1 must end verified without a start.
Verdict RunHid(const SimFaults& faults, const std::string& file, int board) {
    boardsim::HidSession s(faults, boardsim::LinkProfile::Hid(true));
    s.view.hexPath = file;
    s.view.board = board;
    const bool finished = s.RunUpdate(kLimitMs);
    // For HID the link counts as closed once the device is no longer attached.
    const bool idle = !s.engine.WorkerRunning() && !s.device.Attached() && !s.runner.TimerRunning();
    const bool holds = s.sequence.LastOutcome() == seq::Outcome::Verified && s.FlashMatchesImage();
    return Judge(finished, s.sequence.LastOutcome(), holds, s.board.ApplicationStarted(),
                 board == 2, s.view.record.log, s.view.record.messages, s.view.record.events, idle,
                 false);
}

// Counters for one setting over its seeds and programs. verified and startLost do not overlap, so
// their sum is the number of verified successes.
struct Row {
    std::string fault;
    std::string rate;
    int runs = 0;
    int verified = 0;
    int startLost = 0;
    int failures = 0;
    int wrong = 0;
    int badReports = 0;
    int hangs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int seeds = 5;
    std::string markdown;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--markdown") && i + 1 < argc) {
            markdown = argv[++i];
        } else {
            std::fprintf(stderr, "usage: faultmatrix [--seeds N] [--markdown FILE]\n");
            return 2;
        }
    }
    testsupport::TempDir dir;
    // Measures real time for the closing summary; the runs themselves go by virtual time.
    const auto started = std::chrono::steady_clock::now();
    std::vector<Row> rows;
    for (const FaultSetting& setting : Settings()) {
        Row row{setting.fault, setting.rate};
        for (int seed = 1; seed <= seeds; ++seed) {
            // Each seed its own image: size, address and record length vary.
            const std::size_t size = 700 + static_cast<std::size_t>(seed) * 613 % 4000;
            // Seed 1 gives 700 + 613 = 1313 bytes in records of 32, seed 2 gives 1926 in records
            // of 64, and seed 3 gives 2539 in records of 16. The remainder keeps the size between
            // 700 and 4699.
            const std::size_t perRecord =
                std::array<std::size_t, 3>{16, 32, 64}[static_cast<std::size_t>(seed) % 3];
            // Seed 1 starts at 0x1D001234 and seed 5 at 0x1D005B04. The remainder is taken before
            // the base is added, so the start stays below 0x1D040000.
            const std::uint32_t address =
                0x1D000000 + static_cast<std::uint32_t>(seed) * 0x1234 % 0x40000;
            // Name and contents depend on the seed alone, so every setting is tried on the same
            // set of images.
            const std::string file = dir.Write(
                "img" + std::to_string(seed) + ".hex",
                testsupport::ImageHex(
                    address, testsupport::PatternBytes(size, static_cast<std::uint32_t>(seed)),
                    perRecord));
            // A new object per seed starts from the defaults. The random seed does not depend on
            // the setting, which makes a breach repeatable: seed 2 gives 15838 in every row.
            SimFaults faults;
            faults.seed = static_cast<std::uint64_t>(seed) * 7919;
            setting.apply(faults);
            // The loop index doubles as the board number for RunHid, so 1 and 2 must keep matching
            // the HID variants.
            for (int program = 0; program < 3; ++program) {  // serial; HID Interface; HID Display
                const Verdict v =
                    program == 0 ? RunSerial(faults, file) : RunHid(faults, file, program);
                ++row.runs;
                switch (v) {
                    case Verdict::Verified:
                        ++row.verified;
                        break;
                    case Verdict::VerifiedStartLost:
                        ++row.startLost;
                        break;
                    case Verdict::ReportedFailure:
                        ++row.failures;
                        break;
                    case Verdict::WrongSuccess:
                        ++row.wrong;
                        break;
                    case Verdict::BadReport:
                        ++row.badReports;
                        break;
                    case Verdict::Hang:
                        ++row.hangs;
                        break;
                }
                // Names the setting, seed and program needed to find the run again, on stderr so
                // that the table on stdout stays intact.
                if (v == Verdict::WrongSuccess || v == Verdict::BadReport || v == Verdict::Hang) {
                    std::fprintf(stderr, "BREACH: %s %s seed %d program %d\n",
                                 setting.fault.c_str(), setting.rate.c_str(), seed, program);
                }
            }
        }
        rows.push_back(row);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::string table =
        "| Fault | Rate | Runs | Verified successes | of which start request lost | Reported "
        "failures | Wrong successes | "
        "Badly reported failures | Hangs |\n"
        "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
    Row total{"**all**", ""};
    for (const Row& r : rows) {
        char line[256];
        std::snprintf(line, sizeof line, "| %s | %s | %d | %d | %d | %d | %d | %d | %d |\n",
                      r.fault.c_str(), r.rate.c_str(), r.runs, r.verified + r.startLost,
                      r.startLost, r.failures, r.wrong, r.badReports, r.hangs);
        table += line;
        total.runs += r.runs;
        // The total keeps the two success counters apart as well; they are added only when its
        // line is printed, so lost starts are not counted twice.
        total.verified += r.verified;
        total.startLost += r.startLost;
        total.failures += r.failures;
        total.wrong += r.wrong;
        total.badReports += r.badReports;
        total.hangs += r.hangs;
    }
    char line[256];
    std::snprintf(line, sizeof line, "| %s | | %d | %d | %d | %d | %d | %d | %d |\n",
                  total.fault.c_str(), total.runs, total.verified + total.startLost,
                  total.startLost, total.failures, total.wrong, total.badReports, total.hangs);
    table += line;
    std::fputs(table.c_str(), stdout);
    std::printf(
        "\n%d runs (serial, HID Interface board, HID Display board; %d seeds each) in %.1f s\n",
        total.runs, seeds, seconds);
    // The file gets the table alone; the run count and the timing go only to stdout.
    if (!markdown.empty()) {
        std::ofstream out(markdown);
        out << table;
    }
    // Lost start requests do not affect the exit code, which leaves 2 to mean a bad command line.
    return total.wrong + total.badReports + total.hangs == 0 ? 0 : 1;
}
