#include "station/station_window_rules.h"

#include <array>
#include <cstdio>

namespace station {
namespace {

constexpr std::array<BoardKind, 4> kKinds = {{
    {"Panel Interface", Transport::Serial, 1, "USB serial"},
    {"Data Acquisition", Transport::Serial, 2, "USB serial"},
    {"Interface", Transport::Hid, 1, "USB HID"},
    {"Display", Transport::Hid, 2, "USB HID"},
}};

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s < 0 ? 0.0 : s);
    return text;
}

/// As bootflash words a result: "passed (verified)", "failed: no-response, exit 4".
std::string ResultText(const BoardResult& r) {
    switch (r.outcomeClass) {
        case OutcomeClass::Passed:
            return "passed (" + r.outcome + ")";
        case OutcomeClass::NoBootloader:
            return "no bootloader";
        case OutcomeClass::Interrupted:
            return "interrupted";
        case OutcomeClass::Failed:
            break;
    }
    return "failed: " + r.outcome + ", exit " + std::to_string(r.exitCode);
}

}  // namespace

std::span<const BoardKind> BoardKinds() {
    return kKinds;
}

const BoardKind* BoardKindAt(int index) {
    if (index < 0 || index >= static_cast<int>(kKinds.size()))
        return nullptr;
    return &kKinds[static_cast<std::size_t>(index)];
}

std::string BoardKindLabel(const BoardKind& kind) {
    return std::string(kind.name) + " (" + kind.transportText + ")";
}

std::string ShortSha256(const std::string& sha256) {
    return sha256.size() > 12 ? sha256.substr(0, 12) : sha256;
}

std::string AcceptedFileText(const FileSummary& f) {
    std::string text = "Accepted: " + f.name + ", ";
    text += f.sizeKnown ? std::to_string(f.size) + " bytes" : std::string("size unknown");
    text += ", CRC " + Hex(f.crc, 4) + " over " + Hex(f.start, 8) + "\xE2\x80\x93" +
            Hex(f.length == 0 ? f.start : f.start + f.length - 1, 8);
    if (!f.sha256.empty())
        text += ", SHA-256 " + ShortSha256(f.sha256);
    return text;
}

std::string RefusedFileText(const std::string& name, const std::string& reason) {
    return "Refused: " + name + " \xE2\x80\x93 " + reason;
}

std::string DefaultRecordPath(const std::string& documentsFolder, char separator) {
    if (documentsFolder.empty())
        return kDefaultRecordName;
    std::string path = documentsFolder;
    if (path.back() != separator)
        path += separator;
    return path + kDefaultRecordName;
}

std::vector<std::string> DefaultPatterns() {
#ifdef _WIN32
    // The fixture's USB ports only: never the PC's own COM1, a modem or a Bluetooth port.
    return {"usb:COM*"};
#else
    return {"/dev/ttyACM*"};
#endif
}

std::vector<std::string> MatchingPorts(const std::vector<std::string>& patterns,
                                       const std::vector<std::string>& present) {
    std::vector<std::string> matching;
    for (const std::string& port : present) {
        for (const std::string& pattern : patterns) {
            if (!pattern.empty() && MatchesPattern(pattern, port)) {
                matching.push_back(port);
                break;
            }
        }
    }
    return matching;
}

const char* IconName(StateIcon icon) {
    switch (icon) {
        case StateIcon::Waiting:
            return "waiting";
        case StateIcon::Programming:
            return "programming";
        case StateIcon::Passed:
            return "passed";
        case StateIcon::Failed:
            return "failed";
        case StateIcon::NoBootloader:
            return "no-bootloader";
        case StateIcon::Interrupted:
            return "interrupted";
    }
    return "";
}

SlotLook LookOf(const Slot& slot) {
    SlotLook look;
    // An ended board that has left: the socket waits for the next one, as an empty one does.
    const bool waiting =
        slot.state == SlotState::Empty || (slot.state == SlotState::Ended && !slot.present);
    switch (waiting ? SlotState::Empty : slot.state) {
        case SlotState::Empty:
            look.word = "WAITING";
            look.icon = StateIcon::Waiting;
            look.detail = slot.last ? "Insert the next board (last: " + ResultText(*slot.last) + ")"
                                    : std::string("Insert a board");
            return look;
        case SlotState::PortBusy:
            look.word = "PORT BUSY";
            look.icon = StateIcon::Programming;
            look.detail = slot.holder.empty() ? std::string("Another program holds the port")
                                              : "Held by " + slot.holder;
            return look;
        case SlotState::Connecting:
            look.word = "CONNECTING";
            look.icon = StateIcon::Programming;
            look.detail = "Do not remove the board";
            return look;
        case SlotState::Programming:
            look.word = "PROGRAMMING";
            look.icon = StateIcon::Programming;
            look.detail = "Do not remove the board";
            look.progress = true;
            return look;
        case SlotState::NotTaken:
            look.word = "NOT TAKEN";
            look.icon = StateIcon::Waiting;
            look.detail = "not taken: " + slot.notTaken;
            return look;
        case SlotState::Ended:
            break;
    }
    look.detail = "Remove the board";
    if (!slot.last) {
        look.word = "DONE";
        look.icon = StateIcon::Waiting;
        return look;
    }
    const BoardResult& r = *slot.last;
    switch (r.outcomeClass) {
        case OutcomeClass::Passed:
            look.word = "PASSED";
            look.icon = StateIcon::Passed;
            if (slot.applicationStarted)
                look.detail = "Application started, remove the board";
            break;
        case OutcomeClass::Failed:
            look.word = "FAILED";
            look.icon = StateIcon::Failed;
            look.detail += " \xE2\x80\x93 " + (r.reason.empty() ? r.outcome : r.reason);
            break;
        case OutcomeClass::NoBootloader:
            look.word = "NO BOOTLOADER";
            look.icon = StateIcon::NoBootloader;
            look.detail += " \xE2\x80\x93 it did not answer: is it in its bootloader?";
            break;
        case OutcomeClass::Interrupted:
            look.word = "INTERRUPTED";
            look.icon = StateIcon::Interrupted;
            look.detail += " \xE2\x80\x93 program it again";
            break;
    }
    return look;
}

int ProgressPercent(const Slot& slot) {
    if (slot.range == 0)
        return 0;
    if (slot.position >= slot.range)
        return 100;
    return static_cast<int>(static_cast<std::uint64_t>(slot.position) * 100 / slot.range);
}

std::string SlotTimeText(const Slot& slot, std::uint64_t nowUs) {
    if (slot.state == SlotState::Programming)
        return Seconds(nowUs > slot.startedUs ? static_cast<double>(nowUs - slot.startedUs) / 1e6
                                              : 0.0);
    if (slot.last)
        return Seconds(slot.last->seconds);
    return {};
}

const char* CounterLabel(CounterKind kind) {
    switch (kind) {
        case CounterKind::Passed:
            return "Passed";
        case CounterKind::Failed:
            return "Failed";
        case CounterKind::NoBootloader:
            return "No bootloader";
    }
    return "";
}

StateIcon CounterIcon(CounterKind kind) {
    switch (kind) {
        case CounterKind::Passed:
            return StateIcon::Passed;
        case CounterKind::Failed:
            return StateIcon::Failed;
        case CounterKind::NoBootloader:
            return StateIcon::NoBootloader;
    }
    return StateIcon::Waiting;
}

std::uint64_t CounterValue(const Counters& c, CounterKind kind) {
    switch (kind) {
        case CounterKind::Passed:
            return c.passed;
        case CounterKind::Failed:
            return c.failed;
        case CounterKind::NoBootloader:
            return c.noBootloader;
    }
    return 0;
}

Counters ShownCounters(const Counters& base, const Counters* station) {
    Counters c = base;
    if (station != nullptr) {
        c.passed += station->passed;
        c.failed += station->failed;
        c.noBootloader += station->noBootloader;
        c.interrupted += station->interrupted;
        c.running = station->running;
    }
    return c;
}

std::string CountersText(const Counters& c) {
    std::string text = "passed " + std::to_string(c.passed) + "   failed " +
                       std::to_string(c.failed) + "   no bootloader " +
                       std::to_string(c.noBootloader);
    if (c.interrupted != 0)
        text += "   interrupted " + std::to_string(c.interrupted);
    return text;
}

std::string LogLine(const StationEvent& e) {
    const std::string prefix = "[" + e.slot + "] ";
    switch (e.kind) {
        case EventKind::Arrival:
            return prefix + "Board arrived on " + e.port;
        case EventKind::Log:
            return prefix + e.text;
        case EventKind::Message:
            return prefix + "error: " + e.text;
        case EventKind::Result:
            return prefix + "Result: " + ResultText(e.result) + " in " + Seconds(e.result.seconds);
        case EventKind::Departure:
            return prefix + "Board removed from " + e.port;
        case EventKind::PortBusy:
            return prefix + "Port busy: " + e.text;
        case EventKind::Restarted:
            return prefix + "Application started on " + e.port + ": not a new board";
        case EventKind::NotTaken:
            return prefix + "Board arrived on " + e.port + ": not taken (" + e.text + ")";
        case EventKind::Progress:
        case EventKind::Finished:
            break;
    }
    return {};
}

std::string RecordLostText(const StationEvent& e, const std::string& recordPath) {
    if (e.kind != EventKind::Result || e.recordWritten)
        return {};
    return "[" + e.slot + "] error: cannot append to the record " + recordPath + ": " +
           e.recordError;
}

StationControls ControlsFor(RunPhase phase, const SetupState& setup) {
    StationControls c;
    switch (phase) {
        case RunPhase::Idle:
            c.setup = true;
            c.startStop = StartBlockedReason(setup).empty();
            c.startStopText = "Start";
            break;
        case RunPhase::Running:
            c.startStop = true;
            c.startStopText = "Stop";
            break;
        case RunPhase::Draining:
            c.startStop = true;
            c.startStopText = "Stop now";
            break;
        case RunPhase::Stopping:
            c.startStop = false;
            c.startStopText = "Stopping\xE2\x80\xA6";
            break;
    }
    return c;
}

std::string StartBlockedReason(const SetupState& setup) {
    const BoardKind* kind = BoardKindAt(setup.boardIndex);
    if (kind == nullptr)
        return "Choose the board.";
    if (!setup.fileAccepted)
        return "Choose a HEX file that is accepted.";
    if (kind->transport == Transport::Serial && setup.patternCount == 0)
        return "Give at least one serial port pattern.";
    return {};
}

const char* PhaseText(RunPhase phase) {
    switch (phase) {
        case RunPhase::Idle:
            return "Stopped";
        case RunPhase::Running:
            return "Running: boards are programmed as they are plugged in";
        case RunPhase::Draining:
            return "Draining: no new board is taken; running updates finish";
        case RunPhase::Stopping:
            return "Stopping the running updates";
    }
    return "";
}

}  // namespace station
