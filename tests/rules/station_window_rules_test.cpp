// The station window's rules without a toolkit: the four boards, the file and slot texts, the
// log lines, the counters and the enabling table that both windows apply.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "station/station_window_rules.h"

namespace {

using station::OutcomeClass;
using station::RunPhase;
using station::SetupState;
using station::SlotState;
using station::StateIcon;
using station::Transport;

// Checks the board list by position, because the setup refers to a board by its index here. Board
// numbers restart for each transport: index 0 and index 2 are both board 1, so transport and
// number are needed together to tell boards apart.
TEST(StationWindowRules, FourBoardsWithTheirTransportAndNumber) {
    struct Row {
        const char* name;
        Transport transport;
        int board;
    };
    const Row rows[] = {{"Panel Interface", Transport::Serial, 1},
                        {"Data Acquisition", Transport::Serial, 2},
                        {"Interface", Transport::Hid, 1},
                        {"Display", Transport::Hid, 2}};
    // Fatal if the size differs, as the loop below counts to four.
    ASSERT_EQ(station::BoardKinds().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const station::BoardKind* k = station::BoardKindAt(i);
        ASSERT_NE(k, nullptr);
        EXPECT_STREQ(k->name, rows[i].name);
        EXPECT_EQ(k->transport, rows[i].transport) << rows[i].name;
        EXPECT_EQ(k->board, rows[i].board) << rows[i].name;
    }
    // Both ends of the range give null. An index of -1 is also how a setup with no board chosen is
    // expressed in the controls test.
    EXPECT_EQ(station::BoardKindAt(-1), nullptr);
    EXPECT_EQ(station::BoardKindAt(4), nullptr);
    EXPECT_EQ(station::BoardKindLabel(*station::BoardKindAt(3)), "Display (USB HID)");
}

// The accepted text shows the checked range with its last address included: 0x9D000000 + 0x20000 -
// 1 = 0x9D01FFFF. Only the first 12 digits of the digest are shown.
TEST(StationWindowRules, FileTextsSayWhatWasCheckedOrWhyRefused) {
    station::FileSummary f;
    f.name = "Panel_Interface_v2.hex";
    f.size = 123456;
    f.start = 0x9D000000;
    f.length = 0x20000;
    f.crc = 0x1A2B;
    f.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The literal is split after the dash bytes because a hex escape takes in as many hex digits
    // as follow; joined, \x93 would swallow the 0 of the next address.
    EXPECT_EQ(station::AcceptedFileText(f),
              "Accepted: Panel_Interface_v2.hex, 123456 bytes, CRC 0x1A2B over "
              "0x9D000000\xE2\x80\x93"
              "0x9D01FFFF, SHA-256 0123456789ab");
    // A read that did not reach the end does not claim a size; no digest, no digest text.
    f.sizeKnown = false;
    f.sha256.clear();
    EXPECT_EQ(station::AcceptedFileText(f),
              "Accepted: Panel_Interface_v2.hex, size unknown, CRC 0x1A2B over "
              "0x9D000000\xE2\x80\x93"
              "0x9D01FFFF");
    EXPECT_EQ(station::RefusedFileText("x.hex", "Line 3: wrong checksum."),
              "Refused: x.hex \xE2\x80\x93 Line 3: wrong checksum.");
}

// The separator is an argument, so Windows paths can be checked on any platform. It is added only
// where the folder does not already end in one, and an empty folder gives the bare file name with
// no leading separator.
TEST(StationWindowRules, DefaultRecordIsInTheGivenDocumentsFolder) {
    EXPECT_EQ(station::DefaultRecordPath("/home/op/Documents", '/'),
              "/home/op/Documents/FirmwareStation-record.jsonl");
    EXPECT_EQ(station::DefaultRecordPath("/home/op/Documents/", '/'),
              "/home/op/Documents/FirmwareStation-record.jsonl");
    EXPECT_EQ(station::DefaultRecordPath("C:\\Users\\op\\Documents", '\\'),
              "C:\\Users\\op\\Documents\\FirmwareStation-record.jsonl");
    EXPECT_EQ(station::DefaultRecordPath("", '/'), "FirmwareStation-record.jsonl");
}

// Runs only outside Windows, since the names and patterns are device paths.
TEST(StationWindowRules, PortsPresentThatThePatternsAdmit) {
#ifndef _WIN32
    const std::vector<std::string> present = {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyACM1",
                                              "/dev/ttyS0"};
    EXPECT_EQ(station::MatchingPorts({"/dev/ttyACM*"}, present),
              (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1"}));
    // An empty pattern admits nothing, and the result does not follow the order of the patterns:
    // ttyACM1 comes first although its pattern is last.
    EXPECT_EQ(station::MatchingPorts({"", "/dev/ttyS0", "/dev/ttyACM1"}, present),
              (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyS0"}));
    // No patterns means no ports, not all of them.
    EXPECT_TRUE(station::MatchingPorts({}, present).empty());
#endif
}

station::Slot MakeSlot(SlotState state, std::optional<OutcomeClass> last,
                       const std::string& reason = {}) {
    station::Slot s;
    s.name = "1-1.2";
    s.state = state;
    s.present = state != SlotState::Empty;
    if (last) {
        station::BoardResult r;
        r.outcomeClass = *last;
        r.outcome = *last == OutcomeClass::Passed ? "verified" : "no-response";
        r.exitCode = *last == OutcomeClass::Passed ? 0 : 4;
        r.reason = reason;
        r.seconds = 7.24;
        s.last = r;
    }
    return s;
}

// A row tells what happened and what to do in the station's words, and keeps its board's end
// until the next board arrives in the socket, whether or not the board's port is still listed.
// The sequence's own lines (its reason) stay in the log, never on the row.
TEST(StationWindowRules, EachSlotStateHasAWordAnIconAndWhatToDo) {
    const std::string dash = " \xE2\x80\x93 ";
    struct Row {
        SlotState state;
        std::optional<OutcomeClass> last;
        const char* outcome;  ///< overrides MakeSlot's
        const char* word;
        StateIcon icon;
        std::string detail;
        bool progress;
    };
    const Row rows[] = {
        {SlotState::Empty, std::nullopt, "", "WAITING", StateIcon::Waiting, "Insert a board",
         false},
        // The socket whose board left (or restarted) still says how it ended.
        {SlotState::Empty, OutcomeClass::Passed, "", "PASSED", StateIcon::Passed,
         "Remove the board", false},
        {SlotState::Connecting, std::nullopt, "", "CONNECTING", StateIcon::Connecting,
         "Do not remove the board" + dash + "asking for its bootloader", false},
        {SlotState::Programming, std::nullopt, "", "PROGRAMMING", StateIcon::Programming,
         "Do not remove the board", true},
        {SlotState::Ended, OutcomeClass::Passed, "", "PASSED", StateIcon::Passed,
         "Remove the board", false},
        {SlotState::Ended, OutcomeClass::Failed, "no-response", "FAILED", StateIcon::Failed,
         "Remove the board" + dash + "it stopped answering: program it again", false},
        {SlotState::Ended, OutcomeClass::Failed, "stalled", "FAILED", StateIcon::Failed,
         "Remove the board" + dash + "the update stalled: program it again", false},
        {SlotState::Ended, OutcomeClass::Failed, "verification-failed", "FAILED", StateIcon::Failed,
         "Remove the board" + dash + "verification failed: program it again", false},
        {SlotState::Ended, OutcomeClass::Failed, "not-opened", "FAILED", StateIcon::Failed,
         "Remove the board" + dash + "its port could not be opened: plug it in again", false},
        {SlotState::Ended, OutcomeClass::Failed, "link-held", "HELD", StateIcon::Held,
         "Unplug the board" + dash +
             "its driver did not let go. Close FirmwareStation once the other boards are done, "
             "then program it again",
         false},
        {SlotState::Ended, OutcomeClass::NoBootloader, "", "NO BOOTLOADER", StateIcon::NoBootloader,
         "Remove the board" + dash + "it did not answer: is it in its bootloader?", false},
        {SlotState::Ended, OutcomeClass::Interrupted, "", "INTERRUPTED", StateIcon::Interrupted,
         "Remove the board" + dash + "program it again", false},
    };
    const std::span<const char* const> words = station::SlotWords();
    for (const Row& row : rows) {
        // The sequence's words, as its message box gives them, never reach the row.
        station::Slot slot =
            MakeSlot(row.state, row.last, "Cannot open the COM port! Verify COM port selection.");
        if (slot.last && *row.outcome != '\0')
            slot.last->outcome = row.outcome;
        for (bool present : {true, false}) {
            slot.present = present;
            const station::SlotLook look = station::LookOf(slot);
            SCOPED_TRACE(std::string(row.word) + " " + row.outcome + (present ? "" : ", left"));
            EXPECT_STREQ(look.word, row.word);
            EXPECT_EQ(look.icon, row.icon);
            EXPECT_EQ(look.detail, row.detail);
            EXPECT_EQ(look.progress, row.progress);
            EXPECT_FALSE(look.recordLost);
            EXPECT_NE(std::find_if(words.begin(), words.end(),
                                   [&](const char* w) { return std::string(w) == look.word; }),
                      words.end())
                << "the state column is not sized for it";
        }
    }
    // Every icon has its own file name.
    std::set<std::string> names;
    for (StateIcon icon : station::kStateIcons)
        names.insert(station::IconName(icon));
    EXPECT_EQ(names.size(), std::size(station::kStateIcons));
    EXPECT_STREQ(station::IconName(StateIcon::NoBootloader), "no-bootloader");
}

// What the station knows besides the state: who holds a busy port, why a board was not
// taken, that the board just updated restarted into its application, the unit's serial
// number, and a record line that was not written.
TEST(StationWindowRules, ARowNamesTheHolderTheUnitAndALostRecord) {
    const std::string dash = " \xE2\x80\x93 ";
    station::Slot busy = MakeSlot(SlotState::PortBusy, std::nullopt);
    EXPECT_STREQ(station::LookOf(busy).word, "PORT BUSY");
    EXPECT_EQ(station::LookOf(busy).icon, StateIcon::PortBusy);
    EXPECT_EQ(station::LookOf(busy).detail,
              "Another program holds its port: trying again. Close that program if this lasts");
    busy.holder = "ModemManager (pid 812)";
    EXPECT_EQ(station::LookOf(busy).detail,
              "ModemManager (pid 812) holds its port: trying again. Close that program if this "
              "lasts");

    // A board that arrived while stopping: the row says so, and the last board's end gives way.
    station::Slot late = MakeSlot(SlotState::NotTaken, OutcomeClass::Passed);
    late.notTaken = "stopping";
    EXPECT_STREQ(station::LookOf(late).word, "NOT TAKEN");
    EXPECT_EQ(station::LookOf(late).detail,
              "not taken: stopping" + dash + "it is programmed at the next Start");
    EXPECT_EQ(station::SlotTimeText(late, 99), "");

    station::Slot failed = MakeSlot(SlotState::Ended, OutcomeClass::Failed);
    failed.last->outcome = "not-opened";
    failed.holder = "minicom (pid 77)";
    EXPECT_EQ(station::LookOf(failed).detail,
              "Remove the board" + dash +
                  "its port could not be opened (in use by minicom (pid 77)): plug it in again");

    station::Slot restarted = MakeSlot(SlotState::Ended, OutcomeClass::Passed);
    restarted.applicationStarted = true;
    restarted.present = false;
    restarted.unit.serialNumber = "0001A3";
    restarted.recordWritten = false;
    const station::SlotLook look = station::LookOf(restarted);
    EXPECT_STREQ(look.word, "PASSED");
    EXPECT_EQ(look.detail, "Application started, remove the board");
    EXPECT_EQ(look.unit, "S/N 0001A3");
    EXPECT_TRUE(look.recordLost);
    EXPECT_EQ(station::BoardName(restarted), "1-1.2 (S/N 0001A3)");
    EXPECT_EQ(station::LookOf(MakeSlot(SlotState::Empty, std::nullopt)).unit, "");
}

TEST(StationWindowRules, ProgressAndTimeOfASlot) {
    station::Slot s = MakeSlot(SlotState::Programming, std::nullopt);
    EXPECT_EQ(station::ProgressPercent(s), 0);  // range not known yet
    s.range = 3;
    s.position = 1;
    EXPECT_EQ(station::ProgressPercent(s), 33);
    s.position = 5;
    EXPECT_EQ(station::ProgressPercent(s), 100);
    s.range = 4000000000u;  // no overflow on large ranges
    s.position = 3000000000u;
    EXPECT_EQ(station::ProgressPercent(s), 75);

    s.startedUs = 1000000;
    EXPECT_EQ(station::SlotTimeText(s, 13345678), "12.3 s");
    EXPECT_EQ(station::SlotTimeText(s, 0), "0.0 s");  // a clock read before the start
    EXPECT_EQ(station::SlotTimeText(MakeSlot(SlotState::Ended, OutcomeClass::Passed), 99), "7.2 s");
    EXPECT_EQ(station::SlotTimeText(MakeSlot(SlotState::Empty, std::nullopt), 99), "");
    // Asking for the bootloader is part of the board's time, as programming is.
    s.state = SlotState::Connecting;
    EXPECT_EQ(station::SlotTimeText(s, 3500000), "2.5 s");
}

TEST(StationWindowRules, CountersAndLogLines) {
    station::Counters c;
    c.passed = 2;
    c.failed = 1;
    EXPECT_EQ(station::CountersText(c), "passed 2   failed 1   no bootloader 0");
    c.interrupted = 3;
    EXPECT_EQ(station::CountersText(c), "passed 2   failed 1   no bootloader 0   interrupted 3");
    c.noBootloader = 5;
    EXPECT_EQ(station::CounterValue(c, station::CounterKind::NoBootloader), 5u);
    EXPECT_STREQ(station::CounterLabel(station::CounterKind::NoBootloader), "No bootloader");

    station::StationEvent e;
    e.slot = "1-1.2";
    e.port = "/dev/ttyACM0";
    struct Row {
        station::EventKind kind;
        const char* line;
    };
    e.text = "Sending records";
    e.result.outcomeClass = OutcomeClass::Failed;
    e.result.outcome = "no-response";
    e.result.exitCode = 4;
    e.result.seconds = 3.04;
    const Row rows[] = {
        {station::EventKind::Arrival, "[1-1.2] Board arrived on /dev/ttyACM0"},
        {station::EventKind::Log, "[1-1.2] Sending records"},
        {station::EventKind::Message, "[1-1.2] error: Sending records"},
        {station::EventKind::Result, "[1-1.2] Result: failed: no-response, exit 4 in 3.0 s"},
        {station::EventKind::Departure, "[1-1.2] Board removed from /dev/ttyACM0"},
        {station::EventKind::Progress, ""},
        {station::EventKind::Finished, ""},
    };
    for (const Row& row : rows) {
        e.kind = row.kind;
        EXPECT_EQ(station::LogLine(e), row.line);
    }
    // A blank line of one board's sequence is no line of the station's log.
    e.kind = station::EventKind::Log;
    e.text.clear();
    EXPECT_EQ(station::LogLine(e), "");
    e.kind = station::EventKind::Result;
    EXPECT_EQ(station::RecordLostText(e, "/r.jsonl"), "");
    e.recordWritten = false;
    e.recordError = "No space left on device";
    EXPECT_EQ(station::RecordLostText(e, "/r.jsonl"),
              "[1-1.2] error: cannot append to the record /r.jsonl: No space left on device");
}

TEST(StationWindowRules, SetupLockedWhileRunningAndStartOnlyWhenReady) {
    struct Row {
        RunPhase phase;
        SetupState setup;
        bool setupEnabled;
        bool button;
        const char* text;
    };
    const SetupState serialReady{0, true, 1};
    const SetupState stale{0, true, 1, true};
    const Row rows[] = {
        {RunPhase::Idle, stale, true, true, "Start"},
        {RunPhase::Idle, serialReady, true, true, "Start"},
        {RunPhase::Idle, {-1, true, 1}, true, false, "Start"},  // no board
        {RunPhase::Idle, {1, false, 1}, true, false, "Start"},  // file refused or none
        {RunPhase::Idle, {1, true, 0}, true, false, "Start"},   // serial without a pattern
        {RunPhase::Idle, {2, true, 0}, true, true, "Start"},    // HID needs no pattern
        {RunPhase::Idle, {3, false, 0}, true, false, "Start"},
        {RunPhase::Running, serialReady, false, true, "Stop"},
        {RunPhase::Draining, serialReady, false, true, "Stop now"},
        {RunPhase::Stopping, serialReady, false, false, "Stopping\xE2\x80\xA6"},
    };
    for (const Row& row : rows) {
        const station::StationControls c = station::ControlsFor(row.phase, row.setup);
        SCOPED_TRACE(std::string(station::PhaseText(row.phase)) + " board " +
                     std::to_string(row.setup.boardIndex));
        EXPECT_EQ(c.setup, row.setupEnabled);
        EXPECT_EQ(c.startStop, row.button);
        EXPECT_STREQ(c.startStopText, row.text);
        EXPECT_TRUE(c.resetCounters);
        // A file changed on disk is checked again only while nothing runs.
        EXPECT_EQ(c.checkAgain, row.phase == RunPhase::Idle && row.setup.fileStale);
        if (row.phase == RunPhase::Idle) {
            EXPECT_EQ(station::StartBlockedReason(row.setup).empty(), row.button);
        }
    }
}

// Rows and ports in the order a person counts them.
TEST(StationWindowRules, NamesInNaturalOrder) {
    const std::vector<std::string> sorted = {"1-1.2",   "1-1.10",   "1-2",    "COM1",
                                             "COM5",    "COM10",    "COM12",  "COM100",
                                             "ttyACM9", "ttyACM10", "ttyUSB0"};
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            EXPECT_EQ(station::NaturalLess(sorted[i], sorted[j]), i < j)
                << sorted[i] << " against " << sorted[j];
        }
    }
    // Leading zeros: equal by value, still a strict order.
    EXPECT_NE(station::NaturalLess("COM05", "COM5"), station::NaturalLess("COM5", "COM05"));
    EXPECT_TRUE(station::NaturalLess("COM5", "COM05x"));
}

station::Slot Named(const std::string& name, SlotState state, std::uint64_t startedUs = 0,
                    std::uint64_t endedUs = 0) {
    station::Slot s = MakeSlot(state, state == SlotState::Ended
                                          ? std::optional<OutcomeClass>(OutcomeClass::Passed)
                                          : std::nullopt);
    s.name = name;
    s.port = "/dev/" + name;
    s.startedUs = startedUs;
    s.endedUs = endedUs;
    return s;
}

std::vector<std::string> RowNames(const station::SlotTable& t) {
    std::vector<std::string> names;
    for (const station::Slot& s : t.Rows())
        names.push_back(s.name);
    return names;
}

// The rows in natural order whatever order the station found the sockets in; the row that
// changed last is the one to bring into view; the rows of a station that ended stay when the
// next one starts without them.
TEST(StationWindowRules, SlotTableOrdersRowsAndFollowsTheNewest) {
    station::SlotTable table;
    table.Update({Named("COM10", SlotState::Programming, 100),
                  Named("COM5", SlotState::Programming, 300),
                  Named("COM7", SlotState::Programming, 200)});
    EXPECT_EQ(RowNames(table), (std::vector<std::string>{"COM5", "COM7", "COM10"}));
    EXPECT_EQ(table.Follow(), std::optional<std::size_t>(0)) << "COM5 arrived last";

    // Nothing changed: nothing to follow, and the operator's scrolling is left alone.
    table.Update({Named("COM10", SlotState::Programming, 100),
                  Named("COM5", SlotState::Programming, 300),
                  Named("COM7", SlotState::Programming, 200)});
    EXPECT_EQ(table.Follow(), std::nullopt);

    // COM10 ends: its row is followed, though it is the last.
    table.Update({Named("COM10", SlotState::Ended, 100, 900),
                  Named("COM5", SlotState::Programming, 300),
                  Named("COM7", SlotState::Programming, 200)});
    EXPECT_EQ(table.Follow(), std::optional<std::size_t>(2));

    // The next station starts without them: the rows stay as they were until boards arrive.
    table.Update({Named("COM6", SlotState::Programming, 1000)});
    EXPECT_EQ(RowNames(table), (std::vector<std::string>{"COM5", "COM6", "COM7", "COM10"}));
    EXPECT_EQ(table.Follow(), std::optional<std::size_t>(1));
    EXPECT_EQ(table.Rows()[3].state, SlotState::Ended);
    EXPECT_EQ(table.RowOf("COM7"), std::optional<std::size_t>(2));
    EXPECT_EQ(table.RowOf("COM8"), std::nullopt);

    table.Clear();
    EXPECT_TRUE(table.Rows().empty());
}

// A lost record line marks its row until the next board arrives in that socket; the banner
// counts and names the boards until it is acknowledged, whatever the rows do meanwhile.
TEST(StationWindowRules, ALostRecordIsMarkedAndCountedUntilAcknowledged) {
    station::SlotTable table;
    station::Slot a = Named("1-1.2", SlotState::Ended, 1, 2);
    a.unit.serialNumber = "0001A3";
    table.Update({a, Named("1-1.3", SlotState::Ended, 1, 3), Named("1-1.4", SlotState::Ended)});
    station::RecordLoss loss;
    EXPECT_EQ(loss.BannerText(), "");
    EXPECT_EQ(loss.StatusText(), "");

    station::StationEvent e;
    e.kind = station::EventKind::Result;
    e.recordWritten = false;
    e.recordError = "File too large";
    for (const char* slot : {"1-1.2", "1-1.3"}) {
        e.slot = slot;
        table.OnEvent(e);
        loss.OnEvent(e, table, "/home/op/record.jsonl");
    }
    e.slot = "1-1.4";
    e.recordWritten = true;  // written: neither marked nor counted
    table.OnEvent(e);
    loss.OnEvent(e, table, "/home/op/record.jsonl");

    EXPECT_EQ(loss.Count(), 2u);
    EXPECT_EQ(loss.BannerText(),
              "Record not written for 2 boards: 1-1.2 (S/N 0001A3), 1-1.3. /home/op/record.jsonl: "
              "File too large. Note these boards by hand, then press Acknowledge.");
    EXPECT_EQ(loss.StatusText(), "record not written for 2 boards");
    const auto marked = [&](const char* name) {
        return station::LookOf(table.Rows()[*table.RowOf(name)]).recordLost;
    };
    EXPECT_TRUE(marked("1-1.2"));
    EXPECT_TRUE(marked("1-1.3"));
    EXPECT_FALSE(marked("1-1.4"));

    // A snapshot of the station that does not know of it keeps the mark.
    table.Update({Named("1-1.2", SlotState::Ended, 1, 2)});
    EXPECT_TRUE(marked("1-1.2"));
    // A new board in 1-1.2: its row is no longer the lost one's; the banner still counts it.
    station::StationEvent arrival;
    arrival.kind = station::EventKind::Arrival;
    arrival.slot = "1-1.2";
    table.OnEvent(arrival);
    table.Update({Named("1-1.2", SlotState::Programming, 5)});
    EXPECT_FALSE(station::LookOf(table.Rows()[0]).recordLost);
    EXPECT_TRUE(marked("1-1.3"));
    EXPECT_EQ(loss.Count(), 2u);

    loss.Acknowledge();
    EXPECT_EQ(loss.BannerText(), "");
    EXPECT_EQ(loss.StatusText(), "");

    // One board alone, and many: the banner stays a few names long.
    e.recordWritten = false;
    e.recordError = "No space left on device.";
    e.slot = "1-1.9";
    loss.OnEvent(e, table, "r.jsonl");
    EXPECT_EQ(loss.BannerText(),
              "Record not written for 1 board: 1-1.9. r.jsonl: No space left on device. Note "
              "this board by hand, then press Acknowledge.");
    for (int i = 0; i < 7; ++i)
        loss.OnEvent(e, table, "r.jsonl");
    EXPECT_EQ(loss.BannerText().rfind("Record not written for 8 boards: 1-1.9, 1-1.9, 1-1.9, "
                                      "1-1.9, 1-1.9, 1-1.9 and 2 more. r.jsonl: ",
                                      0),
              0u)
        << loss.BannerText();
}

// The ports present and the ports the patterns reach, each marked in words; while the station
// stops, a port that arrived since is not taken, on its row and in the list alike.
TEST(StationWindowRules, PortListMarksEachPortTakenOrNot) {
    const std::string dash = " \xE2\x80\x93 ";
    const std::vector<std::string> present = {"/dev/ttyS0", "/dev/ttyACM10", "/dev/ttyACM2"};
    const std::vector<std::string> reached = {"/dev/ttyACM2", "/dev/ttyACM10",
                                              "/tmp/fixture/socket1"};
    EXPECT_EQ(station::PortListLines(present, reached, RunPhase::Idle, {}),
              (std::vector<std::string>{
                  "/dev/ttyACM2" + dash + "taken", "/dev/ttyACM10" + dash + "taken",
                  "/dev/ttyS0" + dash + "not taken", "/tmp/fixture/socket1" + dash + "taken"}));

    station::Slot running = MakeSlot(SlotState::Programming, std::nullopt);
    running.port = "/dev/ttyACM2";
    station::Slot late = MakeSlot(SlotState::NotTaken, std::nullopt);
    late.port = "/dev/ttyACM10";
    late.notTaken = "stopping";
    EXPECT_EQ(station::PortListLines(present, reached, RunPhase::Draining, {running, late}),
              (std::vector<std::string>{"/dev/ttyACM2" + dash + "taken",
                                        "/dev/ttyACM10" + dash + "not taken: stopping",
                                        "/dev/ttyS0" + dash + "not taken",
                                        "/tmp/fixture/socket1" + dash + "not taken: stopping"}));
    EXPECT_EQ(station::PortListLines({}, {}, RunPhase::Running, {}),
              (std::vector<std::string>{"(no serial port present)"}));
}

// A pattern that reaches no port is named, before Start and while the station runs.
TEST(StationWindowRules, PatternsThatMatchNothingAreNamed) {
#ifndef _WIN32
    const std::vector<std::string> reached = {"/dev/ttyACM0", "/dev/serial/by-path/x-usb-0:1.2"};
    EXPECT_EQ(
        station::PatternsMatchingNothing({"/dev/ttyACM*", "ttyUSB*", "usb:ttyACM0",
                                          "/dev/serial/by-path/*usb-0:1.2*", "/dev/ttyACM5", ""},
                                         reached),
        (std::vector<std::string>{"ttyUSB*", "/dev/ttyACM5"}));
#else
    EXPECT_EQ(station::PatternsMatchingNothing({"usb:COM*", "com5", "COM05"}, {"COM5"}),
              (std::vector<std::string>{"COM05"}));
#endif
    EXPECT_EQ(station::UnmatchedText({}), "");
    EXPECT_EQ(station::UnmatchedText({"COM05"}), "no port matches COM05 yet");
    EXPECT_EQ(station::UnmatchedText({"COM05", "COM06"}), "no port matches COM05, COM06 yet");
}

// The status line says everything the operator must know, in one place, in one order.
TEST(StationWindowRules, StatusLineSaysWhatBlocksWhatIsMissingAndWhatWasLost) {
    const std::string dash = " \xE2\x80\x93 ";
    station::StatusFacts f;
    f.shown.passed = 2;
    const std::string counters = "   (passed 2   failed 0   no bootloader 0)";
    EXPECT_EQ(station::StatusText(RunPhase::Idle, f), "Stopped: Choose the board." + counters);
    f.setup = {0, true, 1};
    EXPECT_EQ(station::StatusText(RunPhase::Idle, f), "Stopped: press Start." + counters);
    f.unmatched = {"/dev/ttyUSB9"};
    EXPECT_EQ(station::StatusText(RunPhase::Idle, f),
              "Stopped: press Start." + dash + "no port matches /dev/ttyUSB9 yet" + counters);
    // A Start that failed says why, not "press Start", until it is tried again.
    f.startError = "cannot open the record file /r.jsonl: Is a directory";
    f.recordLoss = "record not written for 2 boards";
    f.droppedEvents = 12;
    EXPECT_EQ(station::StatusText(RunPhase::Idle, f),
              "Stopped: cannot open the record file /r.jsonl: Is a directory" + dash +
                  "no port matches /dev/ttyUSB9 yet" + dash + "record not written for 2 boards" +
                  dash + "12 log lines not shown (the window fell behind)" + counters);
    f = {};
    f.unmatched = {"COM9"};
    EXPECT_EQ(station::StatusText(RunPhase::Running, f),
              "Running: boards are programmed as they are plugged in" + dash +
                  "no port matches COM9 yet   (passed 0   failed 0   no bootloader 0)");
}

// The questions: closing names the boards whose updates it would stop, or only asks to stop
// watching; resetting names what it would wipe, and asks nothing when there is nothing.
TEST(StationWindowRules, CloseAndResetQuestionsSayWhatTheyWouldStopOrWipe) {
    EXPECT_EQ(station::CloseQuestion(0), "Stop watching for boards and close FirmwareStation?");
    EXPECT_EQ(station::CloseQuestion(1),
              "1 board is being programmed.\n\nClose FirmwareStation and stop its update? A "
              "stopped board is counted as interrupted and must be programmed again.");
    EXPECT_EQ(station::CloseQuestion(3),
              "3 boards are being programmed.\n\nClose FirmwareStation and stop their updates? A "
              "stopped board is counted as interrupted and must be programmed again.");
    station::Counters c;
    EXPECT_EQ(station::ResetQuestion(c), "");
    c.running = 2;  // running boards are not counted yet: nothing to wipe
    EXPECT_EQ(station::ResetQuestion(c), "");
    c.passed = 6;
    c.failed = 2;
    c.noBootloader = 3;
    EXPECT_EQ(station::ResetQuestion(c),
              "Reset the counters (passed 6   failed 2   no bootloader 3) to zero?");
    c = {};
    c.interrupted = 1;
    EXPECT_NE(station::ResetQuestion(c), "");
}

// A file chosen for one board is questioned when another board is chosen; the filter is the
// one the board's own update window opens its file dialog with.
TEST(StationWindowRules, AFileIsCheckedAgainstTheBoardsFilePattern) {
    struct Row {
        const char* file;
        int board;
        bool fits;
    };
    const Row rows[] = {
        {"Panel_Interface_7.hex", 0, true},
        {"panel_interface_v2.HEX", 0, true},  // as a file dialog lists it, whatever the case
        {"Panel_DACQ_3.hex", 0, false},
        {"Panel_DACQ_3.hex", 1, true},
        {"Panel_Interface_7.hex", 1, false},
        {"Display.hex", 0, false},
#ifdef STATION_HID
        {"Lumaris_2.0_Display_Board_v4.hex", 3, true},
        {"Lumaris_2.0_Display_Board_v4.hex", 2, false},
        {"Lumaris_2.0_Interface_Board.hex", 2, true},
#endif
    };
    for (const Row& row : rows) {
        EXPECT_EQ(station::FileFitsBoard(row.file, *station::BoardKindAt(row.board)), row.fits)
            << row.file << " for board " << row.board;
    }
    EXPECT_EQ(station::ForeignFileQuestion("Display.hex", *station::BoardKindAt(0)),
              "Display.hex does not look like a file for the Panel Interface "
              "(Panel_Interface*.hex).\n\nKeep it for this board? No clears the choice, and a "
              "file is chosen again.");
    const std::vector<seq::FileFilter> filters = station::FileDialogFilters(1);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_STREQ(filters[0].pattern, "Panel_DACQ_*.hex");
    EXPECT_EQ(filters[1], seq::kAllFiles);
    EXPECT_EQ(station::FileDialogFilters(-1), (std::vector<seq::FileFilter>{seq::kAllFiles}));
}

TEST(StationWindowRules, AFileChangedOnDiskIsSaidToBeStale) {
    const station::FileStamp checked{true, 4096, 1700000000123};
    EXPECT_FALSE(station::FileChanged(checked, checked));
    EXPECT_TRUE(
        station::FileChanged(checked, {true, 4096, 1700000000999}));  // rewritten, same size
    EXPECT_TRUE(station::FileChanged(checked, {true, 4000, 1700000000123}));
    EXPECT_TRUE(station::FileChanged(checked, {}));  // removed
    EXPECT_EQ(station::StaleFileText("app.hex"),
              "app.hex has changed on disk since it was checked: the boards still get the "
              "checked copy. Check it again to use the new one.");
}

// The keyboard goes board, file, patterns, record, Start; every control has a name of its own.
TEST(StationWindowRules, TabOrderAndAccessibleNames) {
    const std::span<const station::Control> order = station::TabOrder();
    const auto at = [&](station::Control c) {
        return std::find(order.begin(), order.end(), c) - order.begin();
    };
    using station::Control;
    const Control sequence[] = {Control::Board, Control::ChooseFile, Control::Patterns,
                                Control::Record, Control::StartStop};
    for (std::size_t i = 0; i + 1 < std::size(sequence); ++i)
        EXPECT_LT(at(sequence[i]), at(sequence[i + 1])) << i;
    EXPECT_LT(at(Control::StartStop), at(Control::ResetCounters));
    EXPECT_NE(station::kFocusWhenStartStopDisabled, Control::ResetCounters);
    std::set<std::string> names;
    for (int c = 0; c <= static_cast<int>(Control::Counters); ++c) {
        const std::string name = station::AccessibleName(static_cast<Control>(c));
        EXPECT_FALSE(name.empty()) << c;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(Control::Counters) + 1) << "names repeat";
}

TEST(StationWindowRules, LogIsCappedAndMemoryKeptForTheSameBoard) {
    struct Row {
        std::size_t lines;
        std::size_t drop;
    };
    const Row rows[] = {
        {0, 0},
        {station::kLogLineCap, 0},
        {station::kLogLineCap + 1, station::kLogLineCap / 10 + 1},
        {station::kLogLineCap * 3, station::kLogLineCap * 2 + station::kLogLineCap / 10}};
    for (const Row& row : rows)
        EXPECT_EQ(station::LogLinesToDrop(row.lines), row.drop) << row.lines;

    EXPECT_TRUE(station::MemoryCarriesOver(0, 0));
    EXPECT_FALSE(station::MemoryCarriesOver(0, 1));
    EXPECT_FALSE(station::MemoryCarriesOver(-1, -1));
}

}  // namespace
