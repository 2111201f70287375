// The station window's rules without a toolkit: the four boards, the file and slot texts, the
// log lines, the counters and the enabling table that both windows apply.

#include <gtest/gtest.h>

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
    ASSERT_EQ(station::BoardKinds().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const station::BoardKind* k = station::BoardKindAt(i);
        ASSERT_NE(k, nullptr);
        EXPECT_STREQ(k->name, rows[i].name);
        EXPECT_EQ(k->transport, rows[i].transport) << rows[i].name;
        EXPECT_EQ(k->board, rows[i].board) << rows[i].name;
    }
    EXPECT_EQ(station::BoardKindAt(-1), nullptr);
    EXPECT_EQ(station::BoardKindAt(4), nullptr);
    EXPECT_EQ(station::BoardKindLabel(*station::BoardKindAt(3)), "Display (USB HID)");
}

TEST(StationWindowRules, FileTextsSayWhatWasCheckedOrWhyRefused) {
    station::FileSummary f;
    f.name = "Panel_Interface_v2.hex";
    f.size = 123456;
    f.start = 0x9D000000;
    f.length = 0x20000;
    f.crc = 0x1A2B;
    f.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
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

TEST(StationWindowRules, DefaultRecordIsInTheGivenDocumentsFolder) {
    EXPECT_EQ(station::DefaultRecordPath("/home/op/Documents", '/'),
              "/home/op/Documents/FirmwareStation-record.jsonl");
    EXPECT_EQ(station::DefaultRecordPath("/home/op/Documents/", '/'),
              "/home/op/Documents/FirmwareStation-record.jsonl");
    EXPECT_EQ(station::DefaultRecordPath("C:\\Users\\op\\Documents", '\\'),
              "C:\\Users\\op\\Documents\\FirmwareStation-record.jsonl");
    EXPECT_EQ(station::DefaultRecordPath("", '/'), "FirmwareStation-record.jsonl");
}

TEST(StationWindowRules, PortsPresentThatThePatternsAdmit) {
#ifndef _WIN32
    const std::vector<std::string> present = {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyACM1",
                                              "/dev/ttyS0"};
    EXPECT_EQ(station::MatchingPorts({"/dev/ttyACM*"}, present),
              (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1"}));
    EXPECT_EQ(station::MatchingPorts({"", "/dev/ttyS0", "/dev/ttyACM1"}, present),
              (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyS0"}));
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

TEST(StationWindowRules, EachSlotStateHasAWordAnIconAndWhatToDo) {
    struct Row {
        SlotState state;
        std::optional<OutcomeClass> last;
        const char* reason;
        const char* word;
        StateIcon icon;
        const char* detail;
        bool progress;
    };
    const Row rows[] = {
        {SlotState::Empty, std::nullopt, "", "WAITING", StateIcon::Waiting, "Insert a board",
         false},
        {SlotState::Empty, OutcomeClass::Passed, "", "WAITING", StateIcon::Waiting,
         "Insert the next board (last: passed (verified))", false},
        {SlotState::Programming, std::nullopt, "", "PROGRAMMING", StateIcon::Programming,
         "Do not remove the board", true},
        {SlotState::Ended, OutcomeClass::Passed, "", "PASSED", StateIcon::Passed,
         "Remove the board", false},
        {SlotState::Ended, OutcomeClass::Failed, "The board did not respond.", "FAILED",
         StateIcon::Failed, "Remove the board \xE2\x80\x93 The board did not respond.", false},
        {SlotState::Ended, OutcomeClass::Failed, "", "FAILED", StateIcon::Failed,
         "Remove the board \xE2\x80\x93 no-response", false},
        {SlotState::Ended, OutcomeClass::NoBootloader, "", "NO BOOTLOADER", StateIcon::NoBootloader,
         "Remove the board \xE2\x80\x93 it did not answer: is it in its bootloader?", false},
        {SlotState::Ended, OutcomeClass::Interrupted, "", "INTERRUPTED", StateIcon::Interrupted,
         "Remove the board \xE2\x80\x93 program it again", false},
    };
    for (const Row& row : rows) {
        const station::SlotLook look = station::LookOf(MakeSlot(row.state, row.last, row.reason));
        SCOPED_TRACE(row.word);
        EXPECT_STREQ(look.word, row.word);
        EXPECT_EQ(look.icon, row.icon);
        EXPECT_EQ(look.detail, row.detail);
        EXPECT_EQ(look.progress, row.progress);
    }
    // Once the ended board has left, the socket waits for the next one; a board that came
    // back as its application is told to be removed.
    station::Slot gone = MakeSlot(SlotState::Ended, OutcomeClass::Passed);
    gone.present = false;
    EXPECT_STREQ(station::LookOf(gone).word, "WAITING");
    EXPECT_EQ(station::LookOf(gone).detail, "Insert the next board (last: passed (verified))");
    station::Slot restarted = MakeSlot(SlotState::Ended, OutcomeClass::Passed);
    restarted.applicationStarted = true;
    EXPECT_STREQ(station::LookOf(restarted).word, "PASSED");
    EXPECT_EQ(station::LookOf(restarted).detail, "Application started, remove the board");
    // Every icon has its own file name.
    EXPECT_STREQ(station::IconName(StateIcon::NoBootloader), "no-bootloader");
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
    const Row rows[] = {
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
        if (row.phase == RunPhase::Idle) {
            EXPECT_EQ(station::StartBlockedReason(row.setup).empty(), row.button);
        }
    }
}

}  // namespace
