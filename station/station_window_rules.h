#pragma once

// The FirmwareStation window's rules, without a toolkit: the boards it offers, the texts it
// shows for the file, the slots, the counters and the log, and which control is enabled when.
// The Qt window and the Win32 window both apply exactly these and keep only the drawing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "station/station.h"

namespace station {

/// The program's name: the window title and the message boxes' caption.
inline constexpr const char* kStationTitle = "FirmwareStation";

/// One of the four boards the station programs.
struct BoardKind {
    const char* name;           ///< "Panel Interface"
    Transport transport;        ///< how the board is reached
    int board;                  ///< 1 or 2, as the transport's sequence takes it
    const char* transportText;  ///< "USB serial" or "USB HID", shown beside the name
};

/// The four boards, in the order the window lists them: Panel Interface and Data Acquisition
/// (serial), Interface and Display (HID).
std::span<const BoardKind> BoardKinds();
/// The board at index in BoardKinds(); nullptr when out of range (nothing chosen: -1).
const BoardKind* BoardKindAt(int index);
/// "Panel Interface (USB serial)", as a choice's label.
std::string BoardKindLabel(const BoardKind& kind);

/// What the view knows of an accepted file, all from the one read whose copy the boards get.
struct FileSummary {
    std::string name;  ///< the file's name as shown (no folder)
    std::uint64_t size = 0;
    bool sizeKnown = true;    ///< false when the read did not reach the file's end
    std::uint32_t start = 0;  ///< the range whose CRC the board reports
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    std::string sha256;  ///< hex, whole; may be empty
};

/// The first 12 hex digits of a SHA-256 (all of it when shorter).
std::string ShortSha256(const std::string& sha256);

/// "Accepted: app.hex, 123456 bytes, CRC 0x1A2B over 0x9D000000–0x9D01FFFF, SHA-256 0123456789ab"
std::string AcceptedFileText(const FileSummary& facts);
/// "Refused: app.hex – Line 12: wrong checksum (0x3C would be right)." The reason as the HEX
/// check gives it; a refused file cannot be started.
std::string RefusedFileText(const std::string& name, const std::string& reason);
/// Before any file is chosen.
inline constexpr const char* kNoFileText = "No HEX file chosen.";

/// The file name of the default record, in the documents folder.
inline constexpr const char* kDefaultRecordName = "FirmwareStation-record.jsonl";
/// The default record file: documentsFolder (the toolkit's or the system's, without a trailing
/// separator) joined with kDefaultRecordName by separator ('/' or '\\'). Empty folder: the
/// name alone (the working folder).
std::string DefaultRecordPath(const std::string& documentsFolder, char separator);

/// The serial port patterns offered when the window opens, for this platform.
std::vector<std::string> DefaultPatterns();
/// The ports present that at least one pattern admits, in the order given.
std::vector<std::string> MatchingPorts(const std::vector<std::string>& patterns,
                                       const std::vector<std::string>& present);

/// The icon of a slot state or outcome; each window draws its own from
/// resources/station/<IconName>.svg. Never shown without its word.
enum class StateIcon { Waiting, Programming, Passed, Failed, NoBootloader, Interrupted };
/// "waiting", "programming", "passed", "failed", "no-bootloader", "interrupted".
const char* IconName(StateIcon icon);

/// How a slot's row shows it.
struct SlotLook {
    const char* word = "";  ///< "WAITING", "PROGRAMMING", "PASSED", "FAILED", ...
    StateIcon icon = StateIcon::Waiting;
    /// What the operator does or why it failed: "Insert a board", "Remove the board",
    /// "Remove the board – <reason>"; the last result while waiting for the next board.
    std::string detail;
    bool progress = false;  ///< the progress bar is shown (and filled from position/range)
};
SlotLook LookOf(const Slot& slot);
/// Percent 0..100 of a programming slot's records sent; 0 before the range is known.
int ProgressPercent(const Slot& slot);
/// The slot's time: the running update's so far (to nowUs), or the last update's; "" when
/// none ran. "12.3 s".
std::string SlotTimeText(const Slot& slot, std::uint64_t nowUs);

/// The large counters, in the window's order.
enum class CounterKind { Passed, Failed, NoBootloader };
inline constexpr CounterKind kCounterKinds[] = {CounterKind::Passed, CounterKind::Failed,
                                                CounterKind::NoBootloader};
/// "Passed", "Failed", "No bootloader".
const char* CounterLabel(CounterKind kind);
StateIcon CounterIcon(CounterKind kind);
std::uint64_t CounterValue(const Counters& counters, CounterKind kind);
/// "passed 2   failed 1   no bootloader 0", and "   interrupted N" when N is not 0: the
/// status line and the accessible text of the counters.
std::string CountersText(const Counters& counters);
/// What the window's counters show: base (the runs ended since the last reset) plus the
/// running station's totals, when one runs (its running count alone).
Counters ShownCounters(const Counters& base, const Counters* station);

/// The log pane's line for an event, prefixed by its slot as bootflash prints it
/// ("[1-1.2] Board arrived on /dev/ttyACM0"); empty for events that add no line (progress, the
/// end). A record line that could not be written adds its own line: RecordLostText.
std::string LogLine(const StationEvent& event);
/// "[slot] error: cannot append to the record <path>: <reason>"; empty when it was written.
std::string RecordLostText(const StationEvent& event, const std::string& recordPath);

/// Where the station stands.
enum class RunPhase {
    Idle,      ///< not started, or finished: setting up allowed
    Running,   ///< taking boards
    Draining,  ///< first stop: no new board; running updates finish
    Stopping,  ///< second stop: running updates are being stopped
};

/// What the setup holds, as the rules need it.
struct SetupState {
    int boardIndex = -1;  ///< into BoardKinds(); -1: none chosen
    bool fileAccepted = false;
    std::size_t patternCount = 0;  ///< serial port patterns given (blank ones not counted)
};

/// Which controls are enabled, and what the one Start/Stop button says.
struct StationControls {
    bool setup = false;  ///< board, file, patterns, record: locked while the station runs
    bool startStop = false;
    const char* startStopText = "Start";  ///< "Start", "Stop", "Stop now", "Stopping…"
    bool resetCounters = true;

    bool operator==(const StationControls&) const = default;
};
/// Idle: Start only with a board, an accepted file and, for a serial board, at least one
/// pattern. Running: "Stop" drains. Draining: "Stop now" stops. Stopping: nothing to press.
StationControls ControlsFor(RunPhase phase, const SetupState& setup);
/// Why Start is not enabled while idle, for the status line; empty when it is.
std::string StartBlockedReason(const SetupState& setup);

/// The question asked when the window is closed while boards run.
inline constexpr const char* kCloseQuestion =
    "Boards are being programmed.\n\nClose FirmwareStation and stop their updates? A stopped "
    "board is counted as interrupted and must be programmed again.";
/// The status line in each phase ("Stopped" when idle).
const char* PhaseText(RunPhase phase);

}  // namespace station
