// The HID update sequence against the simulated board on a virtual clock: the state and
// failure tables with their exact lines, pauses and boxes, the stall watch, the progress bar,
// and notifications that arrive out of turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/hex_builder.h"
#include "tools/boardsim/session/hid_session.h"

namespace {

using Lines = std::vector<std::string>;
using boardsim::HidSession;
using boardsim::SimFaults;

// The expected texts are split at the points where a run can take another course, and the tests
// join the pieces into whole logs. These six lines come before the verdict of the CRC query.
const Lines kUntilProgrammed = {"Update started", "Connecting...",        "Connected",
                                "Flash erased",   "Programming flash...", "Programming complete"};
const Lines kComplete = {
    "=== UPGRADE COMPLETE ===", "a) Remove the USB-C CHARGER and micro\u2013B USB cables",
    "b) Slide the switch S4 to OFF and then to ON",
    "c) Push the POWER button to power up the Lumaris"};
// The failure blocks start with an empty line that sets them off from the progress lines, and that
// line counts in comparisons and log indexes.
const Lines kVerifyFailed = {"", ">> Verification failed!", "a) Remove the USB-C CHARGER cable",
                             "b) Repeat STEP 3 above"};
const Lines kNoResponse = {"", ">> No Response from the device!",
                           "a) Verify that the micro\u2013B USB cable is plugged in correctly",
                           "b) Remove the USB-C CHARGER cable", "c) Repeat STEP 3 above"};
const Lines kTimeout = {"", ">> Timeout detected!", ">> The device may not be in bootloader mode",
                        "a) Remove the USB-C CHARGER cable", "b) Repeat STEP 3 above"};
// Given to the fake device as its cause. The sequence must pass it on to the log unchanged, while
// the message box keeps the general text.
const std::string kCannotOpen =
    "A Lumaris bootloader is connected but cannot be opened (permission denied). Install "
    "60-lumaris-bootloader.rules: see the README.";

// Strings the pieces together in the order given, so an expected log reads like the run it
// describes.
Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The cast lets the count be compared with unsigned literals, as std::count returns a signed type.
std::uint64_t Count(const Lines& events, const std::string& e) {
    return static_cast<std::uint64_t>(std::count(events.begin(), events.end(), e));
}

// A session holds its own board, device, engine, sequence and recording view, so the fixture adds
// just the image file and the checks shared by the tests. The view records its log lines apart
// from the events, and the events keep lines, pauses, timer and controls in one order.
class HidSequenceTest : public ::testing::Test {
protected:
    // Writes a HEX file of patterned bytes and returns its path. The defaults give 6000 / 16 = 375
    // data records. The name is that of the Interface board for both boards, since the board is
    // chosen through view.board.
    std::string Image(std::size_t bytes = 6000, std::size_t perRecord = 16) {
        data = testsupport::PatternBytes(bytes, 7);
        return dir.Write("Lumaris_2.0_Interface_Board.hex",
                         testsupport::ImageHex(0x1D000000, data, perRecord));
    }
    // The session ends idle: no worker, no device, timer stopped, flags clear, inputs on.
    static void ExpectIdle(HidSession& s, const std::string& what = "") {
        EXPECT_FALSE(s.engine.WorkerRunning()) << what;
        EXPECT_FALSE(s.device.Attached()) << what;
        EXPECT_FALSE(s.runner.TimerRunning()) << what;
        EXPECT_FALSE(s.sequence.updateRunning) << what;
        EXPECT_FALSE(s.sequence.connected) << what;
        EXPECT_FALSE(s.sequence.programmingPhase) << what;
        const auto& ev = s.view.record.events;
        // Both searches run from the end, so the smaller iterator marks the later event: the last
        // "inputs:on" has to come after the last "inputs:off". A run that never switched the
        // inputs on fails as well.
        const auto on = std::find(ev.rbegin(), ev.rend(), "inputs:on");
        const auto off = std::find(ev.rbegin(), ev.rend(), "inputs:off");
        EXPECT_TRUE(on != ev.rend() && on < off) << what << ": inputs not enabled at the end";
    }
    // The time between two log lines, in ms.
    static double MsBetween(const HidSession& s, const std::string& from, const std::string& to) {
        const auto& log = s.view.record.log;
        const auto a = std::find(log.begin(), log.end(), from) - log.begin();
        const auto b = std::find(log.begin(), log.end(), to) - log.begin();
        EXPECT_LT(static_cast<std::size_t>(b), log.size());
        return (s.view.logTimesUs[b] - s.view.logTimesUs[a]) / 1000.0;
    }

    testsupport::TempDir dir;
    std::vector<std::uint8_t> data;
};

// Runs a full update for both boards, which differ after the verdict: the Display board is started
// with RunApplication and waits longer, the Interface board is not started and waits 100 ms.
TEST_F(HidSequenceTest, SuccessOnEitherBoard) {
    struct Case {
        const char* name;
        int board;
        Lines afterVerified;  // pauses between "Verification successful" and the disconnect
        double toClosingLinesMs;
    };
    // The last 1500 in each sum is the time StopWorker takes. It is no recorded pause, which is
    // why it appears in the total but not in the list.
    const std::vector<Case> cases = {
        {"Display board", hid::kDisplayBoard, {"pause:1000", "pause:1000"}, 1000 + 1000 + 1500},
        {"Interface board", hid::kInterfaceBoard, {"pause:100"}, 100 + 1500},
    };
    for (const auto& c : cases) {
        HidSession s;
        s.view.board = c.board;
        s.view.hexPath = Image();
        // An old line that must be gone at the end, or the comparison of the whole log fails.
        s.view.record.log = {"Interface board selected"};  // the click empties the log first
        ASSERT_TRUE(s.RunUpdate()) << c.name;
        EXPECT_EQ(s.view.record.log,
                  Join({kUntilProgrammed, {"Verification successful"}, kComplete}))
            << c.name;
        EXPECT_TRUE(s.view.record.messages.empty()) << c.name;
        EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::Verified) << c.name;
        EXPECT_TRUE(s.FlashMatchesImage()) << c.name;
        const bool display = c.board == hid::kDisplayBoard;
        EXPECT_EQ(s.board.ApplicationStarted(), display) << c.name;
        EXPECT_EQ(s.board.RequestCount(5), display ? 1u : 0u) << c.name;
        // Program, code 3, is left out because the image takes several of those frames. Sending
        // the others once shows that no answer was missed and no request repeated.
        for (std::uint8_t code : {1, 2, 4})
            EXPECT_EQ(s.board.RequestCount(code), 1u) << c.name;
        EXPECT_EQ(s.device.lastVendorId, 0x04D8u);
        EXPECT_EQ(s.device.lastProductId, 0x003Cu);

        // The bar ends shown at 100 of 100 and the inputs enabled; the step texts are left.
        EXPECT_TRUE(s.view.record.progressShown) << c.name;
        // The range is back at 100 although it followed the line count during programming: the
        // last bar update sets both values.
        EXPECT_EQ(s.view.record.range, 100u);
        EXPECT_EQ(s.view.record.position, 100u);
        EXPECT_EQ(Count(s.view.record.events, "steptexts"), 0u) << c.name;
        ExpectIdle(s, c.name);

        // The click's order, then the log lines with the pauses between them.
        const Lines& ev = s.view.record.events;
        ASSERT_GE(ev.size(), 6u);
        // The bar and the log are reset before the first new line, and the inputs are off before
        // the timer starts and the link is tried, so a second click cannot fall into the
        // connecting.
        EXPECT_EQ(Lines(ev.begin(), ev.begin() + 6),
                  (Lines{"bar:hidden", "clearlog", "log:Update started", "inputs:off",
                         "timer:start", "log:Connecting..."}))
            << c.name;
        Lines steps;
        for (const auto& e : ev) {
            // Keeps the lines and pauses and drops the bar, timer and control events, whose number
            // depends on how long programming takes.
            if (e.rfind("pause:", 0) == 0 || e.rfind("log:", 0) == 0)
                steps.push_back(e);
        }
        Lines expected = {"log:Update started",
                          "log:Connecting...",
                          "log:Connected",
                          "pause:1000",
                          "log:Flash erased",
                          "pause:1000",
                          "log:Programming flash...",
                          "log:Programming complete",
                          "pause:1000",
                          "log:Verification successful"};
        expected.insert(expected.end(), c.afterVerified.begin(), c.afterVerified.end());
        for (const auto& line : kComplete)
            expected.push_back("log:" + line);
        EXPECT_EQ(steps, expected) << c.name;
        // The disconnect (with StopWorker's 1500 ms) comes between the verdict and the closing
        // lines; RunApplication goes out during the second pause.
        EXPECT_EQ(MsBetween(s, "Verification successful", kComplete[0]), c.toClosingLinesMs)
            << c.name;
        if (display) {
            // Index 6 is "Verification successful", the line after the six of kUntilProgrammed.
            // The last frame written is RunApplication, and it has to fall into the second of the
            // two 1000 ms pauses.
            const auto verified = s.view.logTimesUs[6];
            const auto runSent = s.stamped.writesUs.back();
            EXPECT_GE(runSent, verified + 1000'000) << c.name;
            EXPECT_LT(runSent, verified + 2000'000) << c.name;
        }
    }
}

// Combines the slow link, answers that arrive in two reports, and the longest records a HEX file
// can have, 255 data bytes. 40000 bytes then make 157 records, the last one shorter than the rest.
TEST_F(HidSequenceTest, SuccessOverAPacedLinkWithSplitResponsesAndBigRecords) {
    SimFaults f;
    f.splitResponses = true;
    HidSession s(f, boardsim::LinkProfile::Hid(true));
    s.view.hexPath = Image(40000, 255);
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.view.record.log, Join({kUntilProgrammed, {"Verification successful"}, kComplete}));
    EXPECT_TRUE(s.FlashMatchesImage());
    // Frames that the board could not accept would be counted here, even if a resend had repaired
    // the update.
    EXPECT_EQ(s.board.BadRequests(), 0);
}

// The board answers each step but reports a wrong CRC. The Display board is part of the loop
// because it is the one that would be started after a good verdict.
TEST_F(HidSequenceTest, CrcMismatchEndsWithFailureLinesAndNoRunApplication) {
    for (int board : {hid::kInterfaceBoard, hid::kDisplayBoard}) {
        SimFaults f;
        f.wrongCrc = true;
        HidSession s(f);
        s.view.board = board;
        s.view.hexPath = Image();
        ASSERT_TRUE(s.RunUpdate()) << board;
        EXPECT_EQ(s.view.record.log, Join({kUntilProgrammed, kVerifyFailed})) << board;
        EXPECT_TRUE(s.view.record.messages.empty()) << board;
        EXPECT_FALSE(s.view.record.progressShown) << board;
        EXPECT_EQ(s.board.RequestCount(5), 0u) << board;
        EXPECT_FALSE(s.board.ApplicationStarted()) << board;
        EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::VerificationFailed) << board;
        // Told apart from the failures in FailureTable, where the step texts are set once: a
        // failed verification ends without that.
        EXPECT_EQ(Count(s.view.record.events, "steptexts"), 0u) << board;
        ExpectIdle(s, "board " + std::to_string(board));
        // The bar hidden, 100 ms, then the disconnect.
        const auto& ev = s.view.record.events;
        const auto last = std::find(ev.begin(), ev.end(), "log:b) Repeat STEP 3 above");
        // The range below ends at last + 3, which is still valid when last + 2 is an element.
        ASSERT_LT(last + 2, ev.end());
        EXPECT_EQ(Lines(last + 1, last + 3), (Lines{"bar:hidden", "pause:100"})) << board;
    }
}

// Feeds hand-made CRC responses to a connected sequence, so the byte order and the length check
// can be tested without a board that answers wrongly.
TEST_F(HidSequenceTest, BoardCrcIsTheFirstTwoPayloadBytesLowFirst) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;  // built from the image's CRC below
        bool verified;
    };
    // Used for nothing but to get the image's CRC by the engine's own calculation. The sessions
    // below load the same file.
    HidSession probe;
    probe.view.hexPath = Image();
    ASSERT_TRUE(probe.engine.hex.Open(probe.view.hexPath));
    std::uint32_t start = 0, length = 0;
    std::uint16_t crc = 0;
    probe.engine.LoadImage(start, length, crc);
    // For a CRC of 0x1234 lo is 0x34 and hi is 0x12, so the payload 34 12 verifies and 12 34 does
    // not.
    const auto lo = static_cast<std::uint8_t>(crc), hi = static_cast<std::uint8_t>(crc >> 8);
    // With two equal bytes the swapped case would verify as well and prove nothing.
    ASSERT_NE(lo, hi);
    const std::vector<Case> cases = {
        {"low byte first", {lo, hi}, true},
        {"extra bytes after the CRC", {lo, hi, 0x55}, true},
        {"high byte first", {hi, lo}, false},
        {"one byte only", {lo}, false},
        {"no payload", {}, false},
    };
    for (const auto& c : cases) {
        HidSession s;
        s.view.hexPath = probe.view.hexPath;
        ASSERT_TRUE(s.engine.hex.Open(s.view.hexPath));
        // Stands in for the click: the file is opened, the update marked as running and the
        // connection started by hand, so that the test can step in right after the connect.
        s.sequence.updateRunning = true;
        s.sequence.ToggleConnection();
        ASSERT_TRUE(s.RunUntil([&] { return s.sequence.connected; }, 5000)) << c.name;
        boot::Notification n;
        n.kind = boot::NotificationKind::Response;
        n.code = 4;
        // The notification must carry the number of the current connection, since responses of
        // another one are ignored.
        n.connection = s.engine.Connection();
        n.payloadLength = static_cast<std::uint8_t>(c.payload.size());
        std::copy(c.payload.begin(), c.payload.end(), n.payload.begin());
        s.sequence.OnNotification(n);
        const auto& log = s.view.record.log;
        // Checks both lines in each case, so a payload that produced both verdicts or none would
        // fail. A payload that is too short counts as a failed verification, not as a missing
        // answer.
        EXPECT_EQ(std::count(log.begin(), log.end(), "Verification successful"), c.verified ? 1 : 0)
            << c.name;
        EXPECT_EQ(std::count(log.begin(), log.end(), ">> Verification failed!"), c.verified ? 0 : 1)
            << c.name;
        EXPECT_EQ(s.sequence.LastOutcome(),
                  c.verified ? seq::Outcome::Verified : seq::Outcome::VerificationFailed)
            << c.name;
        ExpectIdle(s, c.name);
    }
}

// One row per way in which an update can fail before a verdict. The log is compared as a whole,
// which also pins down how far the sequence came before the failure.
TEST_F(HidSequenceTest, FailureTable) {
    struct Case {
        const char* name;
        SimFaults faults;
        bool present;
        // With present true and openable false the board is seen but refuses to open, which adds
        // the cause to the log. The box and the outcome are the same as for no device.
        bool openable;
        Lines log;
        Lines messages;
        seq::Outcome outcome;
    };
    SimFaults silent;
    silent.silent = true;
    SimFaults stopsMidway;
    // The board answers three Program requests and then falls silent, so the failure comes in the
    // middle of the image.
    stopsMidway.stopAfterPrograms = 3;
    SimFaults noErase;
    // The codes follow the order of the update: 1 QueryInfo, 2 erase, 3 program, 4 read the CRC, 5
    // run the application.
    noErase.ignoreCommand = 2;
    SimFaults noCrc;
    noCrc.ignoreCommand = 4;
    SimFaults confused;  // answers with a code no request has: the request ends, nothing moves
    confused.replyCode = 0x07;
    const Lines connecting = {"Update started", "Connecting..."};
    const std::vector<Case> cases = {
        {"no device",
         {},
         false,
         true,
         {"Update started"},
         {"Device not found"},
         seq::Outcome::LinkNotOpened},
        {"device cannot be opened",
         {},
         true,
         false,
         {"Update started", kCannotOpen},
         {"Device not found"},
         seq::Outcome::LinkNotOpened},
        {"silent board",
         silent,
         true,
         true,
         Join({connecting, kNoResponse}),
         {},
         seq::Outcome::NoResponse},
        {"erase unanswered",
         noErase,
         true,
         true,
         Join({connecting, {"Connected"}, kNoResponse}),
         {},
         seq::Outcome::NoResponse},
        {"board stops while programming",
         stopsMidway,
         true,
         true,
         Join({connecting, {"Connected", "Flash erased", "Programming flash..."}, kNoResponse}),
         {},
         seq::Outcome::NoResponse},
        {"CRC query unanswered",
         noCrc,
         true,
         true,
         Join({kUntilProgrammed, kNoResponse}),
         {},
         seq::Outcome::NoResponse},
        {"confused board",
         confused,
         true,
         true,
         Join({connecting, kTimeout}),
         {},
         seq::Outcome::Stalled},
    };
    for (const auto& c : cases) {
        HidSession s(c.faults);
        s.view.board = hid::kDisplayBoard;
        s.view.hexPath = Image();
        s.device.present = c.present;
        s.device.openable = c.openable;
        // Set for all rows, yet it may show up in the log of the unopenable device alone, as the
        // whole-log comparison confirms.
        s.device.cause = kCannotOpen;
        ASSERT_TRUE(s.RunUpdate()) << c.name;
        EXPECT_EQ(s.view.record.log, c.log) << c.name;
        EXPECT_EQ(s.view.record.messages, c.messages) << c.name;
        EXPECT_EQ(s.sequence.LastOutcome(), c.outcome) << c.name;
        EXPECT_FALSE(s.board.ApplicationStarted()) << c.name;
        EXPECT_FALSE(s.view.record.progressShown) << c.name;
        // All these failures pass through AbortUpdate, which sets the step texts. A count of 1
        // also shows that a failure is not handled twice.
        EXPECT_EQ(Count(s.view.record.events, "steptexts"), 1u) << c.name << ": AbortUpdate";
        ExpectIdle(s, c.name);
        // When the link does not open, the sequence stops before the timer and before any request.
        if (!c.present || !c.openable) {
            EXPECT_EQ(Count(s.view.record.events, "timer:start"), 0u) << c.name;
            EXPECT_TRUE(s.board.Requests().empty()) << c.name;
        }
    }
}

// Pairs each failure with the board gone and still there. The two logs may differ by the one
// closing line and by nothing else in their tail.
TEST_F(HidSequenceTest, TheCauseLineFollowsThePartsLinesExactlyWhenTheBoardIsGone) {
    SimFaults stopsMidway;
    stopsMidway.stopAfterPrograms = 3;
    SimFaults confused;
    confused.replyCode = 0x07;
    const struct {
        const char* name;
        SimFaults faults;
        bool gone;  ///< the device is no longer listed when the failure is noticed
        Lines tail;
        seq::Outcome outcome;
    } cases[] = {
        {"no response, unplugged", stopsMidway, true,
         Join({kNoResponse, {"The board was disconnected."}}), seq::Outcome::NoResponse},
        {"no response, board still there", stopsMidway, false, kNoResponse,
         seq::Outcome::NoResponse},
        {"timeout, unplugged", confused, true, Join({kTimeout, {"The board was disconnected."}}),
         seq::Outcome::Stalled},
        {"timeout, board still there", confused, false, kTimeout, seq::Outcome::Stalled},
    };
    for (const auto& c : cases) {
        HidSession s(c.faults);
        s.view.board = hid::kDisplayBoard;
        s.view.hexPath = Image();
        // Set before the run, so it is the report of a failure that has to ask for it. A flag that
        // is set does not end the update by itself.
        s.device.disconnected = c.gone;
        ASSERT_TRUE(s.RunUpdate()) << c.name;
        const Lines& log = s.view.record.log;
        ASSERT_GE(log.size(), c.tail.size()) << c.name;
        // Compares as many lines from the end as the tail has. With the board still there, an
        // unwanted cause line would shift the tail and fail the comparison.
        EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), log.end()), c.tail)
            << c.name;
        EXPECT_TRUE(s.view.record.messages.empty()) << c.name;
        EXPECT_EQ(s.sequence.LastOutcome(), c.outcome) << c.name;
        ExpectIdle(s, c.name);
    }
}

// Pins down the resend rhythm and the moment of giving up, measured from the times at which frames
// were written.
TEST_F(HidSequenceTest, SilentBoardGetsThirtyQueryInfoSends200msApart) {
    SimFaults f;
    f.silent = true;
    HidSession s(f);
    s.view.hexPath = Image();
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.board.RequestCount(1), 30u);
    // The same number for all codes together: nothing but QueryInfo was sent.
    EXPECT_EQ(s.board.Requests().size(), 30u);
    const auto& sends = s.stamped.writesUs;
    ASSERT_EQ(sends.size(), 30u);
    // A resend goes out in the first pass after 200 ms; a pass waits at most 100 ms for a report.
    for (std::size_t i = 1; i < sends.size(); ++i) {
        // The upper limit is the 200 ms interval, a read that has just begun with its 100 ms, and
        // 10 ms of slack.
        EXPECT_GT(sends[i] - sends[i - 1], 200'000u) << "send " << i + 1;
        EXPECT_LT(sends[i] - sends[i - 1], 310'000u) << "send " << i + 1;
    }
    // Given up a pass after the last send, reported in the next, then StopWorker's 1500 ms.
    const auto blank = s.view.logTimesUs[2];
    EXPECT_GT(blank - sends.back(), 1500'000u);
    EXPECT_LT(blank - sends.back(), 1800'000u);
    EXPECT_TRUE(s.view.record.messages.empty());
}

// The count of unchanged ticks is not set back by progress or by a new step, so short stalls in
// different steps add up until the fifteenth ends the update.
TEST_F(HidSequenceTest, StallTicksAddUpOverTheConnection) {
    // Drive the timer by hand: unchanged ticks count whether in a row or not, across steps.
    HidSession s;
    s.view.hexPath = Image();
    ASSERT_TRUE(s.engine.hex.Open(s.view.hexPath));
    s.sequence.updateRunning = true;
    s.sequence.ToggleConnection();  // connects: stall watch reset, QueryInfo queued
    s.engine.StopWorker();          // keep the counters where the test puts them
    auto tick = [&](std::uint8_t command, std::uint16_t total, std::uint16_t left) {
        // Command, total and retries left are what a tick compares outside programming. If one of
        // them differs from the tick before, the tick does not count.
        s.engine.lastCommand = command;
        s.engine.retriesTotal = total;
        s.engine.retriesLeft = left;
        s.sequence.OnTimer(2);
    };
    // While programming, the number of lines read shows the progress. The retry counters keep
    // their last values here, so a change of linesRead alone makes a tick count as moved.
    auto programTick = [&](std::uint32_t linesRead) {
        s.engine.lastCommand = 3;
        s.engine.hex.lineCount = 100000;
        s.engine.hex.linesRead = linesRead;
        s.sequence.OnTimer(2);
    };
    tick(1, 30, 29);  // the first tick has nothing to compare with
    tick(1, 30, 29);  // 1
    tick(1, 30, 28);
    tick(1, 30, 28);  // 2
    // Another command counts as movement, so this tick adds nothing and the three after it bring
    // the count from 2 to 5.
    tick(2, 3, 2);
    for (int i = 0; i < 3; ++i)
        tick(2, 3, 2);  // 5
    s.sequence.programmingPhase = true;
    programTick(11);
    for (int i = 0; i < 4; ++i)
        programTick(11);  // 9
    // Too large for 16 bits, where it would be cut to 4464, so the position checked below also
    // proves the width of the bar's values.
    programTick(70000);
    programTick(70000);  // 10
    EXPECT_EQ(s.view.record.range, 100000u) << "the bar follows the lines while programming";
    EXPECT_EQ(s.view.record.position, 70000u);
    s.sequence.programmingPhase = false;
    tick(4, 3, 2);
    for (int i = 0; i < 4; ++i)
        tick(4, 3, 2);  // 14
    EXPECT_EQ(s.view.record.range, 100000u) << "outside programming the bar is left alone";
    // 1 + 1 + 3 + 4 + 1 + 4 = 14, one short of the limit.
    EXPECT_EQ(s.sequence.stallTicks, 14);
    EXPECT_TRUE(s.sequence.updateRunning);
    tick(4, 3, 1);  // moved: nothing happens
    EXPECT_TRUE(s.sequence.updateRunning);
    tick(4, 3, 1);  // the fifteenth unchanged tick ends the update
    EXPECT_EQ(Lines(s.view.record.log.end() - 5, s.view.record.log.end()), kTimeout);
    EXPECT_TRUE(s.view.record.messages.empty());
    EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::Stalled);
    ExpectIdle(s);
    // Another timer id, or a tick with no update running, does nothing.
    const auto events = s.view.record.events.size();
    s.sequence.OnTimer(2);
    s.sequence.updateRunning = true;
    s.sequence.OnTimer(1);
    EXPECT_EQ(s.view.record.events.size(), events);
}

// Uses a file large enough for the timer to fire many times while programming, then reads the
// bar's course out of the recorded events.
TEST_F(HidSequenceTest, TheBarFollowsTheLinesOnlyWhileProgramming) {
    // More than 65535 lines: the bar's range is not cut to 16 bits.
    HidSession s;
    // 72000 records of 16 bytes each; the file's other records bring the line count above 72000.
    s.view.hexPath = Image(72000 * 16, 16);
    ASSERT_TRUE(s.RunUpdate());
    ASSERT_EQ(s.sequence.LastOutcome(), seq::Outcome::Verified);
    const std::uint32_t lines = s.engine.hex.lineCount;
    ASSERT_GT(lines, 72000u);
    const Lines& ev = s.view.record.events;
    const auto programming = std::find(ev.begin(), ev.end(), "log:Programming flash...");
    const auto complete = std::find(ev.begin(), ev.end(), "log:Programming complete");
    ASSERT_LT(programming, complete);
    ASSERT_NE(complete, ev.end());
    EXPECT_EQ(*(programming + 1), "bar:shown");
    auto isBarSet = [](const std::string& e) {
        // Matches "bar:position/range" and leaves out "bar:shown" and "bar:hidden", which have no
        // slash.
        return e.rfind("bar:", 0) == 0 && e.find('/') != std::string::npos;
    };
    EXPECT_EQ(std::count_if(ev.begin(), programming, isBarSet), 0) << "set before programming";
    // The Program response fills the bar before it logs "Programming complete".
    EXPECT_EQ(*(complete - 1), "bar:100/100");
    std::vector<std::uint32_t> positions;
    // Ends before the last event ahead of "Programming complete", since that one is the jump to
    // 100/100 and does not belong to the line count.
    for (auto it = programming; it != complete - 1; ++it) {
        if (!isBarSet(*it))
            continue;
        const auto slash = it->find('/');
        EXPECT_EQ(it->substr(slash + 1), std::to_string(lines));
        // In "bar:350/72002" the slash is at index 7, so three characters from index 4 give 350.
        positions.push_back(static_cast<std::uint32_t>(std::stoul(it->substr(4, slash - 4))));
    }
    ASSERT_GE(positions.size(), 3u) << "the timer moves the bar while programming";
    // Repeated values are fine, as the timer may fire twice without a new line. A step backwards
    // is not.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_LE(positions.back(), lines);
    for (auto it = complete; it != ev.end(); ++it) {
        if (isBarSet(*it)) {
            EXPECT_EQ(*it, "bar:100/100");
        }
    }
}

// The response to Program normally leads on to the CRC query. With updateRunning false the step
// still ends in the usual way, with its line, full bar and pause, but no request follows.
TEST_F(HidSequenceTest, ProgramResponseWithoutAnUpdateQueuesNothing) {
    HidSession s;
    s.view.hexPath = Image();
    ASSERT_TRUE(s.engine.hex.Open(s.view.hexPath));
    s.sequence.ToggleConnection();  // a connection without an update
    ASSERT_TRUE(s.RunUntil([&] { return s.sequence.connected; }, 5000));
    // Set by hand so that clearing it can be checked: the response must end the phase even though
    // no update is running.
    s.sequence.programmingPhase = true;
    boot::Notification n;
    n.kind = boot::NotificationKind::Response;
    n.code = 3;
    n.connection = s.engine.Connection();
    const std::uint64_t before = s.clock.NowUs();
    s.sequence.OnNotification(n);
    EXPECT_EQ(s.view.record.log.back(), "Programming complete");
    EXPECT_EQ(s.view.record.events.back(), "pause:1000");
    // The pause passes on the virtual clock, so it takes exactly 1,000,000 microseconds.
    EXPECT_EQ(s.clock.NowUs() - before, 1000u * 1000);
    EXPECT_EQ(s.view.record.range, 100u);
    EXPECT_EQ(s.view.record.position, 100u);
    EXPECT_FALSE(s.sequence.programmingPhase);
    EXPECT_EQ(s.engine.lastCommand.load(), 1) << "nothing queued after QueryInfo";
    s.sequence.AbortUpdate();
}

// A file that cannot be loaded has to stop the click before anything changes: no search for a
// device, no cleared log, no control switched.
TEST_F(HidSequenceTest, HexFileProblemsTouchNothing) {
    // The record announces 0x10 = 16 data bytes but ends after its type field, without data or
    // checksum.
    const std::string refused = dir.Write("bad.hex", ":10000000\n");
    for (const std::string& path : {std::string(), refused}) {
        HidSession s;
        s.view.hexPath = path;
        s.view.record.log = {"Display board selected"};
        ASSERT_TRUE(s.RunUpdate());
        // The old line stays, unlike with a click that goes ahead. An empty path has no parser
        // message to add, so it gives one line less than the refused file.
        Lines expected = {"Display board selected", "", ">> Cannot load the HEX file."};
        if (!path.empty())
            expected.push_back("Line 1: record too short.");
        EXPECT_EQ(s.view.record.log, expected);
        EXPECT_EQ(s.view.record.messages, Lines{"Cannot load the HEX file."});
        EXPECT_EQ(s.device.finds, 0);
        EXPECT_TRUE(s.board.Requests().empty());
        for (const auto& e : s.view.record.events) {
            EXPECT_TRUE(e.rfind("log:", 0) == 0 || e.rfind("box:", 0) == 0)
                << e << " changed a control";
        }
        EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::HexRefused);
    }
}

// A notification can still be on its way when its connection ends. The connection number it
// carries tells it from the current ones, so the old responses must have no effect on the log or
// the flags.
TEST_F(HidSequenceTest, LateNotificationsOfAnEndedConnectionAreIgnored) {
    HidSession s;
    s.view.board = hid::kDisplayBoard;
    s.view.hexPath = Image();
    s.sequence.OnUpdateClick();
    ASSERT_TRUE(s.RunUntil([&] { return s.board.RequestCount(1) > 0; }, 5000));
    // Noted before the abort, because the late notifications must bear the number of the
    // connection that is about to end.
    const std::uint32_t first = s.engine.Connection();
    s.sequence.AbortUpdate();
    const auto lines = s.view.record.log;

    boot::Notification late;
    late.kind = boot::NotificationKind::Response;
    late.connection = first;
    for (std::uint8_t code : {1, 2, 3, 4}) {
        late.code = code;
        // Two bytes are enough for a CRC, so code 4 cannot be dropped merely for being too short.
        late.payloadLength = 2;
        s.sequence.OnNotification(late);
    }
    late.kind = boot::NotificationKind::NoResponse;
    s.sequence.OnNotification(late);
    EXPECT_EQ(s.view.record.log, lines);
    EXPECT_FALSE(s.sequence.connected) << "the next click must connect, not disconnect";
    EXPECT_TRUE(s.view.record.messages.empty());

    // The next update runs normally.
    s.view.record = {};
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.view.record.log, Join({kUntilProgrammed, {"Verification successful"}, kComplete}));
    EXPECT_TRUE(s.board.ApplicationStarted());
}

// Both endings are allowed here, because the delays and repeats decide whether the retries last.
// What must not happen is a verdict that the flash contradicts, a failure without a word, or a
// session that is not idle afterwards.
TEST_F(HidSequenceTest, DuplicatedAndDelayedResponsesStillEndVerifiedOrReported) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SimFaults f;
        f.duplicateRate = 0.5;
        // From 150 to 900 ms. From the second seed on, the delay is longer than the 200 ms after
        // which QueryInfo is sent again, so answers to earlier sends arrive after later ones.
        f.delayMs = static_cast<std::uint32_t>(seed * 150);
        f.seed = seed;
        HidSession s(f, boardsim::LinkProfile::Hid(true));
        s.view.hexPath = Image();
        ASSERT_TRUE(s.RunUpdate()) << "seed " << seed;
        if (s.sequence.LastOutcome() == seq::Outcome::Verified) {
            EXPECT_TRUE(s.FlashMatchesImage()) << "seed " << seed;
        } else {
            const auto& log = s.view.record.log;
            // The failure headlines start with ">> ", whichever block they belong to, so any of
            // them will do.
            EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                    [](const std::string& l) { return l.rfind(">> ", 0) == 0; }))
                << "seed " << seed << ": a failure without its lines";
        }
        ExpectIdle(s, "seed " + std::to_string(seed));
    }
}

}  // namespace

namespace {

// Verify only and skip if current on both boards: a board that holds the file is never
// erased nor programmed; only the Display board is started, and only when it ends verified.
TEST_F(HidSequenceTest, ComparingModes) {
    struct Case {
        const char* name;
        seq::UpdateMode mode;
        bool holdsFile;
        Lines log;
        seq::Outcome outcome;
        // Stands for programming as well: a run that erases must also program, and one that does
        // not erase must do neither.
        bool erased;
    };
    const Lines kStart = {"Update started", "Connecting...", "Connected"};
    const std::vector<Case> cases = {
        {"verify only, holds", seq::UpdateMode::VerifyOnly, true,
         Join({kStart, {"Board matches the file"}}), seq::Outcome::Matches, false},
        {"verify only, differs", seq::UpdateMode::VerifyOnly, false,
         Join({kStart, {"Board differs from the file"}}), seq::Outcome::Differs, false},
        {"skip if current, holds", seq::UpdateMode::SkipIfCurrent, true,
         Join(
             {kStart, {"Board already holds this firmware", "Verification successful"}, kComplete}),
         seq::Outcome::AlreadyCurrent, false},
        {"skip if current, differs", seq::UpdateMode::SkipIfCurrent, false,
         Join({kStart,
               {"Board differs from the file", "Flash erased", "Programming flash...",
                "Programming complete", "Verification successful"},
               kComplete}),
         seq::Outcome::Verified, true},
    };
    for (const auto& c : cases) {
        for (int board : {hid::kInterfaceBoard, hid::kDisplayBoard}) {
            const std::string what = std::string(c.name) + ", board " + std::to_string(board);
            HidSession s;
            s.view.board = board;
            s.view.hexPath = Image();
            if (c.holdsFile) {
                // Puts the image into the simulated flash directly, so the board counts no erase
                // or Program request for it.
                ASSERT_TRUE(boardsim::LoadFileIntoFlash(s.board, s.view.hexPath));
            }
            s.sequence.SetMode(c.mode);
            ASSERT_TRUE(s.RunUpdate()) << what;
            EXPECT_EQ(s.view.record.log, c.log) << what;
            EXPECT_EQ(s.sequence.LastOutcome(), c.outcome) << what;
            EXPECT_EQ(s.board.RequestCount(2), c.erased ? 1u : 0u) << what;
            // Erasing takes one request, but the image needs several Program frames, so this count
            // is checked for being above zero.
            EXPECT_EQ(s.board.RequestCount(3) > 0, c.erased) << what;
            // In this table the mode alone decides it: SkipIfCurrent ends verified whether the
            // file was already there or had to be written, while VerifyOnly ends with a comparison
            // even when it matches.
            const bool verified = c.mode == seq::UpdateMode::SkipIfCurrent;
            const bool started = verified && board == hid::kDisplayBoard;
            EXPECT_EQ(s.board.ApplicationStarted(), started) << what;
            EXPECT_EQ(s.board.RequestCount(5), started ? 1u : 0u) << what;
            // Verified endings show the full bar; a comparison alone never shows it.
            EXPECT_EQ(s.view.record.progressShown, verified) << what;
            ExpectIdle(s, what);
        }
    }
}

}  // namespace
