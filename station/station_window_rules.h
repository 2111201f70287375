#pragma once

// The FirmwareStation window's rules, without a toolkit: the boards it offers, the texts it
// shows for the file, the slots, the counters, the banner and the log, the questions it asks,
// the order of its rows and of its controls, and which control is enabled when. The Qt window
// and the Win32 window both apply exactly these and keep only the drawing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sequence/file_choice.h"
#include "station/station.h"

namespace station {

/// The program's name: the window title and the message boxes' caption.
inline constexpr const char* kStationTitle = "FirmwareStation";

/// Where the station stands.
enum class RunPhase {
    Idle,      ///< not started, or finished: setting up allowed
    Running,   ///< taking boards
    Draining,  ///< first stop: no new board; running updates finish
    Stopping,  ///< second stop: running updates are being stopped
};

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

/// The board's own file filter, the one its update window's file dialog opens with
/// (Panel_Interface*.hex); nullptr where this build has no such window (HID without hidapi).
const seq::FileFilter* BoardFileFilter(const BoardKind& kind);
/// The file dialog's list: the board's filter first when one is chosen, then all files.
std::vector<seq::FileFilter> FileDialogFilters(int boardIndex);
/// Whether a file's name (no folder) fits the board's filter, without regard to case, as a
/// file dialog lists it. A board without a filter takes any name.
bool FileFitsBoard(const std::string& fileName, const BoardKind& kind);
/// Asked when the board is changed while an accepted file does not fit the new board's filter:
/// Yes keeps the file, No clears it (the default, since a wrong file is worse than none).
std::string ForeignFileQuestion(const std::string& fileName, const BoardKind& kind);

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
/// The file label keeps room for this many lines, so that the window does not move when an
/// accepted file's line wraps.
inline constexpr int kFileTextLines = 2;

/// What the system says of a file at one moment: enough to see that it changed on disk.
struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  ///< in the system's own unit (ns, or 100 ns on Windows)

    bool operator==(const FileStamp&) const = default;
};
/// The file was replaced, rewritten, touched or removed since stamp was taken (just before
/// the one read whose copy the boards get).
bool FileChanged(const FileStamp& checked, const FileStamp& now);
/// The line shown beside the file when it changed on disk after it was checked. The boards
/// keep getting the checked copy until "Check again" reads it anew.
std::string StaleFileText(const std::string& name);
inline constexpr const char* kCheckAgainText = "Check again";

/// The file name of the default record, in the documents folder.
inline constexpr const char* kDefaultRecordName = "FirmwareStation-record.jsonl";
/// The default record file: documentsFolder (the toolkit's or the system's, without a trailing
/// separator) joined with kDefaultRecordName by separator ('/' or '\\'). Empty folder: the
/// name alone (the working folder). The windows create the record's folder at Start when it is
/// missing (an account without a Documents folder), then open the record.
std::string DefaultRecordPath(const std::string& documentsFolder, char separator);

/// The serial port patterns offered when the window opens, for this platform.
std::vector<std::string> DefaultPatterns();
/// The ports present that at least one pattern admits, in the order given.
std::vector<std::string> MatchingPorts(const std::vector<std::string>& patterns,
                                       const std::vector<std::string>& present);

/// Names ("COM5", "1-1.2", "/dev/ttyACM10") as a person counts them: runs of digits compare by
/// value, so COM5 comes before COM10 and 1-1.2 before 1-1.10.
bool NaturalLess(const std::string& a, const std::string& b);

/// The list beside the patterns: every port present (the same list as `bootflash ports`) and
/// every port the patterns reach (a link such as /dev/serial/by-path/...), in natural order,
/// each marked in words: "COM5 – taken", "COM1 – not taken", and while the station stops, a
/// port that arrived since and will not be taken "COM7 – not taken: stopping" (as its row says).
/// "(no serial port present)" when there is none.
std::vector<std::string> PortListLines(const std::vector<std::string>& present,
                                       const std::vector<std::string>& reached, RunPhase phase,
                                       const std::vector<Slot>& slots);
/// How many lines of the port list are shown: whole lines only, the list is sized to them.
inline constexpr int kPortListLines = 4;
/// The patterns that reach no port of reached (what a lister of these patterns listed).
std::vector<std::string> PatternsMatchingNothing(const std::vector<std::string>& patterns,
                                                 const std::vector<std::string>& reached);
/// "no port matches /dev/ttyUSB9 yet", "no port matches COM05, COM06 yet"; empty for none.
std::string UnmatchedText(const std::vector<std::string>& unmatched);

/// The icon of a slot state or outcome; each window draws its own from
/// resources/station/<IconName>.svg. Never shown without its word.
enum class StateIcon {
    Waiting,
    Programming,
    Passed,
    Failed,
    NoBootloader,
    Interrupted,
    Connecting,
    PortBusy,
    Held,
    NotTaken,
    RecordLost,  ///< the lost-record banner and the mark on a row whose line was not written
};
inline constexpr StateIcon kStateIcons[] = {
    StateIcon::Waiting,      StateIcon::Programming, StateIcon::Passed,     StateIcon::Failed,
    StateIcon::NoBootloader, StateIcon::Interrupted, StateIcon::Connecting, StateIcon::PortBusy,
    StateIcon::Held,         StateIcon::NotTaken,    StateIcon::RecordLost};
/// "waiting", "programming", "passed", "failed", "no-bootloader", "interrupted", "connecting",
/// "port-busy", "held", "not-taken", "record-lost".
const char* IconName(StateIcon icon);

/// How a slot's row shows it: what happened and what to do, in the station's own words (the
/// sequence's own lines stay in the log). A row keeps its board's end until the next board
/// arrives in its socket, whether or not the board's port is still listed.
struct SlotLook {
    const char* word = "";  ///< "WAITING", "PROGRAMMING", "PASSED", "FAILED", "HELD", ...
    StateIcon icon = StateIcon::Waiting;
    /// What the operator does, and why: "Insert a board", "Do not remove the board",
    /// "Remove the board", "Remove the board – verification failed: program it again", ...
    std::string detail;
    bool progress = false;    ///< the progress bar is shown (and filled from position/range)
    std::string unit;         ///< "S/N 0001A3" of the board last in the socket; empty: unknown
    bool recordLost = false;  ///< the mark kRecordMarkText (with its icon) is shown on the row
};
SlotLook LookOf(const Slot& slot);
/// Every word LookOf gives, so that the state column is as wide as the widest.
std::span<const char* const> SlotWords();
/// The mark on a row whose board's record line was not written.
inline constexpr const char* kRecordMarkText = "Record not written";
/// Percent 0..100 of a programming slot's records sent; 0 before the range is known.
int ProgressPercent(const Slot& slot);
/// The slot's time: the running update's so far (to nowUs), or the last update's; "" when
/// none ran. "12.3 s".
std::string SlotTimeText(const Slot& slot, std::uint64_t nowUs);

/// The rows of the slot list, in natural order of the slots' names, and which row to bring
/// into view. Fed with every snapshot of the station's slots and with its events; keeps the
/// rows of a station that has ended (a Stop and Start keeps them, as it keeps the counters)
/// until the board is changed.
class SlotTable {
public:
    /// A snapshot of Station::Slots(). Sockets it lacks keep their last row.
    void Update(const std::vector<Slot>& snapshot);
    /// An event of the station: a Result whose record line was lost marks its row until the
    /// next board arrives in that socket (an arrival, a busy port or a board not taken).
    void OnEvent(const StationEvent& event);
    /// Forgets every row (another board, another fixture).
    void Clear();
    const std::vector<Slot>& Rows() const { return rows_; }
    /// The row the last Update changed most recently (a new socket, an arrival, an end), to be
    /// scrolled into view; none when nothing changed.
    std::optional<std::size_t> Follow() const { return follow_; }
    /// The row of a slot by its name; none when there is none.
    std::optional<std::size_t> RowOf(const std::string& name) const;

private:
    std::vector<Slot> rows_;
    std::set<std::string> lost_;  ///< rows whose last board's record line was not written
    std::optional<std::size_t> follow_;
};
/// "1-1.2 (S/N 0001A3)", or the slot's name alone: a board as the banner names it.
std::string BoardName(const Slot& slot);

/// The record lines lost since the operator last acknowledged: a persistent banner (with the
/// RecordLost icon and an Acknowledge button), the status line, and the state after Stop say
/// it until Acknowledge, as bootflash's exit 7 does.
class RecordLoss {
public:
    /// Counts a Result event whose line was not written; the board named from table's row.
    void OnEvent(const StationEvent& event, const SlotTable& table, const std::string& path);
    void Acknowledge();
    std::size_t Count() const { return boards_.size(); }
    /// "Record not written for 2 boards: 1-1.2 (S/N 0001A3), 1-1.3. /home/op/r.jsonl: No space
    /// left on device. Note these boards by hand, then press Acknowledge." Empty when none.
    std::string BannerText() const;
    /// "record not written for 2 boards", for the status line; empty when none.
    std::string StatusText() const;

private:
    std::vector<std::string> boards_;
    std::string path_;
    std::string error_;
};
/// The banner's button.
inline constexpr const char* kAcknowledgeText = "Acknowledge";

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
/// Asked before Reset counters sets them to zero; empty when they are all zero already (then
/// nothing is asked and nothing changes).
std::string ResetQuestion(const Counters& shown);

/// The log pane's line for an event, prefixed by its slot as bootflash prints it
/// ("[1-1.2] Board arrived on /dev/ttyACM0"): the sequence's lines exactly; empty for events
/// that add no line (progress, the end, an empty line of the sequence). A record line that
/// could not be written adds its own line: RecordLostText.
std::string LogLine(const StationEvent& event);
/// "[slot] error: cannot append to the record <path>: <reason>"; empty when it was written.
std::string RecordLostText(const StationEvent& event, const std::string& recordPath);
/// The log pane keeps the newest kLogLineCap lines.
inline constexpr std::size_t kLogLineCap = 20000;
/// How many of the oldest lines to remove from a log of lines lines: none up to the cap, then
/// down to a tenth below it at once (a text control removes a block faster than lines).
std::size_t LogLinesToDrop(std::size_t lines);

/// What the setup holds, as the rules need it.
struct SetupState {
    int boardIndex = -1;  ///< into BoardKinds(); -1: none chosen
    bool fileAccepted = false;
    std::size_t patternCount = 0;  ///< serial port patterns given (blank ones not counted)
    bool fileStale = false;        ///< the file changed on disk since it was checked
};

/// Which controls are enabled, and what the one Start/Stop button says.
struct StationControls {
    bool setup = false;  ///< board, file, patterns, record: locked while the station runs
    bool startStop = false;
    const char* startStopText = "Start";  ///< "Start", "Stop", "Stop now", "Stopping…"
    bool resetCounters = true;
    bool checkAgain = false;  ///< shown and enabled only for a stale file, while idle

    bool operator==(const StationControls&) const = default;
};
/// Idle: Start only with a board, an accepted file and, for a serial board, at least one
/// pattern. Running: "Stop" drains. Draining: "Stop now" stops. Stopping: nothing to press.
StationControls ControlsFor(RunPhase phase, const SetupState& setup);
/// Why Start is not enabled while idle, for the status line; empty when it is.
std::string StartBlockedReason(const SetupState& setup);

/// The question asked when the window is closed while the station runs: how many boards are
/// being programmed (their updates would be stopped), or, when none is, only whether to stop
/// watching.
std::string CloseQuestion(std::uint64_t running);
/// The status line in each phase ("Stopped" when idle).
const char* PhaseText(RunPhase phase);

/// What the status line says besides the phase.
struct StatusFacts {
    SetupState setup;
    Counters shown;
    std::vector<std::string> unmatched;  ///< patterns that reach no port (serial boards)
    std::string startError;              ///< why the last Start failed (until setup changes)
    std::string recordLoss;              ///< RecordLoss::StatusText()
    std::uint64_t droppedEvents = 0;     ///< log or progress events the view missed
};
/// "Stopped: press Start. – no port matches /dev/ttyUSB9 yet   (passed 2   failed 0   no
/// bootloader 0)": the phase, then what blocks Start or why it failed, what the patterns
/// miss, a lost record, dropped events, and the counters.
std::string StatusText(RunPhase phase, const StatusFacts& facts);

/// The window's controls, for their order and their accessible names.
enum class Control {
    Board,
    ChooseFile,
    CheckFileAgain,
    Patterns,
    Ports,
    Record,
    ChangeRecord,
    StartStop,
    Acknowledge,
    ResetCounters,
    Slots,
    Log,
    FileSummary,
    Status,
    Banner,
    Counters,
};
/// The keyboard's order: board, file, patterns, record, Start, then the rest. The pattern
/// editor gives Tab to the next control (a pattern never holds a tab) and Enter presses the
/// focused button.
std::span<const Control> TabOrder();
/// Each control's accessible name (the Start/Stop button's also tells what it does now).
const char* AccessibleName(Control control);
/// Where the keyboard focus goes when the Start/Stop button is disabled under it (Stopping…):
/// never to Reset counters, where one key would wipe the counters.
inline constexpr Control kFocusWhenStartStopDisabled = Control::Slots;

/// Whether the fixture's memory (Station::Memory(), and the rows) carries over to the next
/// Start: yes for the same board; another board is another fixture.
bool MemoryCarriesOver(int lastBoardIndex, int boardIndex);

}  // namespace station
