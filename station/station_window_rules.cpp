#include "station/station_window_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "serial_updater/serial_window_rules.h"
#ifdef STATION_HID
#include "hid_updater/hid_window_rules.h"
#endif

namespace station {
namespace {

// A board index is a position in this table, so reordering the entries changes what a stored or
// selected index means. Name and board number repeat nothing on their own: it is transport and
// number together that tell the entries apart.
constexpr std::array<BoardKind, 4> kKinds = {{
    {"Panel Interface", Transport::Serial, 1, "USB serial"},
    {"Data Acquisition", Transport::Serial, 2, "USB serial"},
    {"Interface", Transport::Hid, 1, "USB HID"},
    {"Display", Transport::Hid, 2, "USB HID"},
}};

// The digits are a minimum, filled with zeros: 0x2B with 4 digits gives "0x002B". The widest
// 32-bit value takes 10 characters and the terminator, which fits the buffer.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// A negative time is shown as "0.0 s"; 12.34 becomes "12.3 s".
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s < 0 ? 0.0 : s);
    return text;
}

constexpr const char* kDash = " \xE2\x80\x93 ";

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

/// "2 boards", "1 board".
std::string Boards(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " board" : " boards");
}

bool Running(SlotState state) {
    return state == SlotState::PortBusy || state == SlotState::Connecting ||
           state == SlotState::Programming;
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
    // Failed leaves the switch to end here, so a value outside the enumerators still gets a text
    // instead of running off the end of the function.
    return "failed: " + r.outcome + ", exit " + std::to_string(r.exitCode);
}

}  // namespace

// The span points into a table that lives as long as the program, so callers may keep it or
// pointers to its entries.
std::span<const BoardKind> BoardKinds() {
    return kKinds;
}

const BoardKind* BoardKindAt(int index) {
    // The comparison is made in int, so -1 is caught before the cast below could turn it into a
    // huge index.
    if (index < 0 || index >= static_cast<int>(kKinds.size()))
        return nullptr;
    return &kKinds[static_cast<std::size_t>(index)];
}

std::string BoardKindLabel(const BoardKind& kind) {
    return std::string(kind.name) + " (" + kind.transportText + ")";
}

const seq::FileFilter* BoardFileFilter(const BoardKind& kind) {
    if (kind.transport == Transport::Serial) {
        const serial::BoardChoice* choice = serial::ChoiceOf(kind.board);
        return choice != nullptr ? &choice->filter : nullptr;
    }
#ifdef STATION_HID
    const hid::BoardChoice* choice = hid::ChoiceOf(kind.board);
    return choice != nullptr ? &choice->filter : nullptr;
#else
    return nullptr;
#endif
}

std::vector<seq::FileFilter> FileDialogFilters(int boardIndex) {
    const BoardKind* kind = BoardKindAt(boardIndex);
    return seq::FileDialogFilters(kind != nullptr ? BoardFileFilter(*kind) : nullptr);
}

bool FileFitsBoard(const std::string& fileName, const BoardKind& kind) {
    const seq::FileFilter* filter = BoardFileFilter(kind);
    if (filter == nullptr)
        return true;
    const std::string name = Lower(fileName);
    const std::string patterns = filter->pattern;
    std::size_t from = 0;
    while (from <= patterns.size()) {
        std::size_t end = patterns.find(';', from);
        if (end == std::string::npos)
            end = patterns.size();
        const std::string pattern = Lower(patterns.substr(from, end - from));
        if (!pattern.empty() && MatchesPattern(pattern, name))
            return true;
        from = end + 1;
    }
    return false;
}

std::string ForeignFileQuestion(const std::string& fileName, const BoardKind& kind) {
    const seq::FileFilter* filter = BoardFileFilter(kind);
    return fileName + " does not look like a file for the " + kind.name + " (" +
           (filter != nullptr ? filter->pattern : "") +
           ").\n\nKeep it for this board? No clears the choice, and a file is chosen again.";
}

std::string ShortSha256(const std::string& sha256) {
    return sha256.size() > 12 ? sha256.substr(0, 12) : sha256;
}

std::string AcceptedFileText(const FileSummary& f) {
    std::string text = "Accepted: " + f.name + ", ";
    text += f.sizeKnown ? std::to_string(f.size) + " bytes" : std::string("size unknown");
    // The range is shown with its last address included: start 0x9D000000 and length 0x20000 end
    // at 0x9D01FFFF. A length of 0 shows start twice, since subtracting 1 would give an end below
    // the start. The escaped bytes are an en dash in UTF-8.
    text += ", CRC " + Hex(f.crc, 4) + " over " + Hex(f.start, 8) + "\xE2\x80\x93" +
            Hex(f.length == 0 ? f.start : f.start + f.length - 1, 8);
    if (!f.sha256.empty())
        text += ", SHA-256 " + ShortSha256(f.sha256);
    return text;
}

std::string RefusedFileText(const std::string& name, const std::string& reason) {
    return "Refused: " + name + " \xE2\x80\x93 " + reason;
}

bool FileChanged(const FileStamp& checked, const FileStamp& now) {
    return !(checked == now);
}

std::string StaleFileText(const std::string& name) {
    return name +
           " has changed on disk since it was checked: the boards still get the checked "
           "copy. Check it again to use the new one.";
}

std::string DefaultRecordPath(const std::string& documentsFolder, char separator) {
    if (documentsFolder.empty())
        return kDefaultRecordName;
    std::string path = documentsFolder;
    // A folder that already ends in the separator gets no second one: "/" gives
    // "/FirmwareStation-record.jsonl".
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
    // Ports form the outer loop, which keeps the order of present, and the break lists a port once
    // even when two patterns match it. An empty pattern is skipped, and with no patterns the
    // result is empty.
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

bool NaturalLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i;
            std::size_t je = j;
            while (ie < a.size() && digit(a[ie]))
                ++ie;
            while (je < b.size() && digit(b[je]))
                ++je;
            // By value: without leading zeros, the longer run is the larger number.
            std::size_t iz = i;
            std::size_t jz = j;
            while (iz + 1 < ie && a[iz] == '0')
                ++iz;
            while (jz + 1 < je && b[jz] == '0')
                ++jz;
            if (ie - iz != je - jz)
                return ie - iz < je - jz;
            const int c = a.compare(iz, ie - iz, b, jz, je - jz);
            if (c != 0)
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;  // equal by value ("COM05", "COM5"): a fixed order all the same
}

std::vector<std::string> PortListLines(const std::vector<std::string>& present,
                                       const std::vector<std::string>& reached, RunPhase phase,
                                       const std::vector<Slot>& slots) {
    std::vector<std::string> ports = present;
    ports.insert(ports.end(), reached.begin(), reached.end());
    std::sort(ports.begin(), ports.end(), NaturalLess);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    const bool stopping = phase == RunPhase::Draining || phase == RunPhase::Stopping;
    std::vector<std::string> lines;
    for (const std::string& port : ports) {
        const Slot* seen = nullptr;
        for (const Slot& s : slots) {
            if (s.port == port)
                seen = &s;
        }
        std::string mark;
        if (seen != nullptr && seen->state == SlotState::NotTaken)
            mark = "not taken: " + seen->notTaken;
        else if (std::find(reached.begin(), reached.end(), port) == reached.end())
            mark = "not taken";
        else if (stopping && seen == nullptr)
            mark = "not taken: stopping";  // arrived since the stop: left alone
        else
            mark = "taken";
        lines.push_back(port + kDash + mark);
    }
    if (lines.empty())
        lines.push_back("(no serial port present)");
    return lines;
}

std::vector<std::string> PatternsMatchingNothing(const std::vector<std::string>& patterns,
                                                 const std::vector<std::string>& reached) {
    std::vector<std::string> unmatched;
    for (const std::string& given : patterns) {
        if (given.empty())
            continue;
        std::string pattern = given;
        if (Lower(pattern.substr(0, 4)) == "usb:")
            pattern.erase(0, 4);
#ifndef _WIN32
        // As the lister takes it: a bare name is one under /dev.
        if (pattern.find('/') == std::string::npos)
            pattern = "/dev/" + pattern;
#endif
        const bool any = std::any_of(reached.begin(), reached.end(), [&](const std::string& p) {
            return MatchesPattern(pattern, p);
        });
        if (!any)
            unmatched.push_back(given);
    }
    return unmatched;
}

std::string UnmatchedText(const std::vector<std::string>& unmatched) {
    if (unmatched.empty())
        return {};
    return "no port matches " + Joined(unmatched, ", ") + " yet";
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
        case StateIcon::Connecting:
            return "connecting";
        case StateIcon::PortBusy:
            return "port-busy";
        case StateIcon::Held:
            return "held";
        case StateIcon::NotTaken:
            return "not-taken";
        case StateIcon::RecordLost:
            return "record-lost";
    }
    return "";
}

namespace {

/// What a failed board's row says: what happened in the station's words, and what to do.
std::string FailedDetail(const BoardResult& r, const Slot& slot) {
    const std::string remove = std::string("Remove the board") + kDash;
    if (r.outcome == "no-response")
        return remove + "it stopped answering: program it again";
    if (r.outcome == "stalled")
        return remove + "the update stalled: program it again";
    if (r.outcome == "verification-failed")
        return remove + "verification failed: program it again";
    if (r.outcome == "differs")
        return remove + "it does not hold this file";
    if (r.outcome == "not-opened") {
        return remove + "its port could not be opened" +
               (slot.holder.empty() ? std::string() : " (in use by " + slot.holder + ")") +
               ": plug it in again";
    }
    if (r.outcome == "hex-refused")
        return remove + "the HEX file was refused";
    return remove + r.outcome;
}

/// The row of a socket whose board's update has ended, until the next board arrives there.
void EndedLook(const Slot& slot, SlotLook& look) {
    look.detail = "Remove the board";
    if (!slot.last) {
        look.word = "DONE";
        look.icon = StateIcon::Waiting;
        return;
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
            if (r.outcome == "link-held") {
                look.word = "HELD";
                look.icon = StateIcon::Held;
                look.detail = std::string("Unplug the board") + kDash +
                              "its driver did not let go. Close FirmwareStation once the other "
                              "boards are done, then program it again";
                break;
            }
            look.word = "FAILED";
            look.icon = StateIcon::Failed;
            look.detail = FailedDetail(r, slot);
            break;
        case OutcomeClass::NoBootloader:
            look.word = "NO BOOTLOADER";
            look.icon = StateIcon::NoBootloader;
            look.detail += std::string(kDash) + "it did not answer: is it in its bootloader?";
            break;
        case OutcomeClass::Interrupted:
            look.word = "INTERRUPTED";
            look.icon = StateIcon::Interrupted;
            look.detail += std::string(kDash) + "program it again";
            break;
    }
    look.recordLost = !slot.recordWritten;
}

constexpr const char* kSlotWords[] = {"WAITING",       "PORT BUSY",   "CONNECTING", "PROGRAMMING",
                                      "NOT TAKEN",     "PASSED",      "FAILED",     "HELD",
                                      "NO BOOTLOADER", "INTERRUPTED", "DONE"};

}  // namespace

SlotLook LookOf(const Slot& slot) {
    SlotLook look;
    if (!slot.unit.serialNumber.empty())
        look.unit = "S/N " + slot.unit.serialNumber;
    switch (slot.state) {
        case SlotState::Empty:
            // A socket keeps its last board's end until the next board arrives in it.
            if (slot.last) {
                EndedLook(slot, look);
                return look;
            }
            look.word = "WAITING";
            look.icon = StateIcon::Waiting;
            look.detail = "Insert a board";
            return look;
        case SlotState::PortBusy:
            look.word = "PORT BUSY";
            look.icon = StateIcon::PortBusy;
            look.detail = (slot.holder.empty() ? std::string("Another program") : slot.holder) +
                          " holds its port: trying again. Close that program if this lasts";
            return look;
        case SlotState::Connecting:
            look.word = "CONNECTING";
            look.icon = StateIcon::Connecting;
            look.detail =
                std::string("Do not remove the board") + kDash + "asking for its bootloader";
            return look;
        case SlotState::Programming:
            look.word = "PROGRAMMING";
            look.icon = StateIcon::Programming;
            look.detail = "Do not remove the board";
            look.progress = true;
            return look;
        case SlotState::NotTaken:
            look.word = "NOT TAKEN";
            look.icon = StateIcon::NotTaken;
            look.detail =
                "not taken: " + slot.notTaken + kDash + "it is programmed at the next Start";
            return look;
        case SlotState::Ended:
            break;
    }
    EndedLook(slot, look);
    return look;
}

std::span<const char* const> SlotWords() {
    return kSlotWords;
}

int ProgressPercent(const Slot& slot) {
    // Also keeps the division below from dividing by zero.
    if (slot.range == 0)
        return 0;
    if (slot.position >= slot.range)
        return 100;
    // Widened before multiplying, because 50,000,000 * 100 no longer fits in 32 bits. The division
    // rounds down, so 199 of 200 gives 99 and 100 is kept for the end.
    return static_cast<int>(static_cast<std::uint64_t>(slot.position) * 100 / slot.range);
}

std::string SlotTimeText(const Slot& slot, std::uint64_t nowUs) {
    if (slot.state == SlotState::NotTaken)
        return {};
    if (Running(slot.state))
        return Seconds(nowUs > slot.startedUs ? static_cast<double>(nowUs - slot.startedUs) / 1e6
                                              : 0.0);
    if (slot.last)
        return Seconds(slot.last->seconds);
    return {};
}

void SlotTable::Update(const std::vector<Slot>& snapshot) {
    follow_.reset();
    std::string newest;
    std::uint64_t newestUs = 0;
    bool any = false;
    for (const Slot& s : snapshot) {
        const auto it = std::find_if(rows_.begin(), rows_.end(),
                                     [&](const Slot& r) { return r.name == s.name; });
        bool changed = true;
        if (it == rows_.end()) {
            rows_.push_back(s);
        } else {
            changed = it->state != s.state || it->startedUs != s.startedUs ||
                      it->endedUs != s.endedUs || it->notTaken != s.notTaken;
            *it = s;
        }
        const std::uint64_t at = std::max(s.startedUs, s.endedUs);
        if (changed && (!any || at >= newestUs)) {
            any = true;
            newest = s.name;
            newestUs = at;
        }
    }
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Slot& a, const Slot& b) { return NaturalLess(a.name, b.name); });
    for (Slot& r : rows_) {
        if (lost_.count(r.name) != 0)
            r.recordWritten = false;
    }
    if (any)
        follow_ = RowOf(newest);
}

void SlotTable::OnEvent(const StationEvent& e) {
    const std::optional<std::size_t> row = RowOf(e.slot);
    switch (e.kind) {
        case EventKind::Result:
            if (!e.recordWritten) {
                lost_.insert(e.slot);
                if (row)
                    rows_[*row].recordWritten = false;
            }
            break;
        case EventKind::Arrival:
        case EventKind::PortBusy:
        case EventKind::NotTaken:
            // Another board in the socket: the mark was its predecessor's.
            lost_.erase(e.slot);
            if (row)
                rows_[*row].recordWritten = true;
            break;
        default:
            break;
    }
}

void SlotTable::Clear() {
    rows_.clear();
    lost_.clear();
    follow_.reset();
}

std::optional<std::size_t> SlotTable::RowOf(const std::string& name) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].name == name)
            return i;
    }
    return std::nullopt;
}

std::string BoardName(const Slot& slot) {
    return slot.unit.serialNumber.empty() ? slot.name
                                          : slot.name + " (S/N " + slot.unit.serialNumber + ")";
}

void RecordLoss::OnEvent(const StationEvent& e, const SlotTable& table, const std::string& path) {
    if (e.kind != EventKind::Result || e.recordWritten)
        return;
    const std::optional<std::size_t> row = table.RowOf(e.slot);
    boards_.push_back(row ? BoardName(table.Rows()[*row]) : e.slot);
    path_ = path;
    error_ = e.recordError;
}

void RecordLoss::Acknowledge() {
    boards_.clear();
    path_.clear();
    error_.clear();
}

std::string RecordLoss::BannerText() const {
    if (boards_.empty())
        return {};
    // The first few by name: the banner stays a banner however many were lost.
    constexpr std::size_t kNamed = 6;
    std::vector<std::string> named(boards_.begin(),
                                   boards_.begin() + std::min(boards_.size(), kNamed));
    std::string text =
        "Record not written for " + Boards(boards_.size()) + ": " + Joined(named, ", ");
    if (boards_.size() > kNamed)
        text += " and " + std::to_string(boards_.size() - kNamed) + " more";
    text += ". " + path_ + ": " + error_ + (error_.empty() || error_.back() != '.' ? "." : "");
    text += boards_.size() == 1 ? " Note this board by hand, then press Acknowledge."
                                : " Note these boards by hand, then press Acknowledge.";
    return text;
}

std::string RecordLoss::StatusText() const {
    return boards_.empty() ? std::string() : "record not written for " + Boards(boards_.size());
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

// Interrupted boards have no large counter; CountersText is where they appear.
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

// Works on a copy, so base stays the total of ended runs. With base at 5 passed and the station at
// 2, the window shows 7.
Counters ShownCounters(const Counters& base, const Counters* station) {
    Counters c = base;
    if (station != nullptr) {
        c.passed += station->passed;
        c.failed += station->failed;
        c.noBootloader += station->noBootloader;
        c.interrupted += station->interrupted;
        // Assigned, not added: boards running now belong to the current station alone.
        c.running = station->running;
    }
    return c;
}

std::string ResetQuestion(const Counters& c) {
    if (c.passed == 0 && c.failed == 0 && c.noBootloader == 0 && c.interrupted == 0)
        return {};
    return "Reset the counters (" + CountersText(c) + ") to zero?";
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
            // A blank line of one board says nothing among the others' lines.
            return e.text.empty() ? std::string() : prefix + e.text;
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
    // Other event kinds give no text whatever their recordWritten holds.
    if (e.kind != EventKind::Result || e.recordWritten)
        return {};
    return "[" + e.slot + "] error: cannot append to the record " + recordPath + ": " +
           e.recordError;
}

std::size_t LogLinesToDrop(std::size_t lines) {
    return lines <= kLogLineCap ? 0 : lines - (kLogLineCap - kLogLineCap / 10);
}

StationControls ControlsFor(RunPhase phase, const SetupState& setup) {
    StationControls c;
    switch (phase) {
        case RunPhase::Idle:
            c.setup = true;
            c.startStop = StartBlockedReason(setup).empty();
            c.startStopText = "Start";
            c.checkAgain = setup.fileStale;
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

// Reports the first thing lacking, in the order board, file, patterns. With an accepted file and
// no patterns, index 0 (serial) is blocked while index 2 (HID) may start.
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

std::string CloseQuestion(std::uint64_t running) {
    if (running == 0)
        return "Stop watching for boards and close FirmwareStation?";
    return Boards(running) + (running == 1 ? " is" : " are") +
           " being programmed.\n\nClose FirmwareStation and stop " +
           (running == 1 ? "its update" : "their updates") +
           "? A stopped board is counted as interrupted and must be programmed again.";
}

std::string StatusText(RunPhase phase, const StatusFacts& f) {
    std::string text = PhaseText(phase);
    if (phase == RunPhase::Idle) {
        const std::string blocked = StartBlockedReason(f.setup);
        text += ": " + (!f.startError.empty() ? f.startError
                        : !blocked.empty()    ? blocked
                                              : std::string("press Start."));
    }
    const std::string unmatched = UnmatchedText(f.unmatched);
    if (!unmatched.empty())
        text += kDash + unmatched;
    if (!f.recordLoss.empty())
        text += kDash + f.recordLoss;
    if (f.droppedEvents != 0)
        text += kDash + std::to_string(f.droppedEvents) +
                " log lines not shown (the window fell behind)";
    return text + "   (" + CountersText(f.shown) + ")";
}

namespace {

constexpr Control kTabOrder[] = {
    Control::Board,       Control::ChooseFile,    Control::CheckFileAgain, Control::Patterns,
    Control::Ports,       Control::Record,        Control::ChangeRecord,   Control::StartStop,
    Control::Acknowledge, Control::ResetCounters, Control::Slots,          Control::Log,
};

}  // namespace

std::span<const Control> TabOrder() {
    return kTabOrder;
}

const char* AccessibleName(Control control) {
    switch (control) {
        case Control::Board:
            return "Board";
        case Control::ChooseFile:
            return "Choose the HEX file";
        case Control::CheckFileAgain:
            return "Check the HEX file again";
        case Control::Patterns:
            return "Serial port patterns, one a line";
        case Control::Ports:
            return "Serial ports present";
        case Control::Record:
            return "Record file";
        case Control::ChangeRecord:
            return "Change the record file";
        case Control::StartStop:
            return "Start or stop the station";
        case Control::Acknowledge:
            return "Acknowledge the records not written";
        case Control::ResetCounters:
            return "Reset counters";
        case Control::Slots:
            return "Slots of the fixture";
        case Control::Log:
            return "Log";
        case Control::FileSummary:
            return "HEX file as checked";
        case Control::Status:
            return "Status";
        case Control::Banner:
            return "Records not written";
        case Control::Counters:
            return "Counters";
    }
    return "";
}

bool MemoryCarriesOver(int lastBoardIndex, int boardIndex) {
    return lastBoardIndex >= 0 && lastBoardIndex == boardIndex;
}

}  // namespace station
