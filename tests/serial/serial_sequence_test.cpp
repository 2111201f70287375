// The serial update sequence against the simulated board on a virtual clock: the state and
// failure tables with their exact lines and boxes, the stall watch, Abort, and the mended faults.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/hex_builder.h"
#include "tests/support/update_logs.h"
#include "tools/boardsim/session/serial_session.h"

namespace {

using Lines = std::vector<std::string>;
using boardsim::SerialSession;
using boardsim::SimFaults;

// The whole success log, line for line. Tests compare it with record.log as one vector, so a
// missing, extra or reordered line fails as surely as a wrong one.
const Lines& kSuccess = testsupport::kSerialSuccessLog;

// Each test builds its own SerialSession, points view.hexPath at a file written by Image, and runs
// it in one of two ways. RunUpdate carries an update through to its end; OnUpdateClick followed by
// RunUntil stops at a chosen moment so the test can step in. Results are then read from the
// recorded view, the board's request counts and LastOutcome.
class SerialSequenceTest : public ::testing::Test {
protected:
    // Writes an image and returns its path for view.hexPath. Size and record length shape the
    // file: the defaults give 6000 / 16 = 375 data records. The pattern seed and the file name are
    // fixed, so calls inside a loop give each case the same input.
    std::string Image(std::size_t bytes = 6000, std::size_t perRecord = 16) {
        data = testsupport::PatternBytes(bytes, 5);
        return dir.Write("Panel_Interface_1.hex",
                         testsupport::ImageHex(0x1D000000, data, perRecord));
    }
    // The session ends idle: no worker, port closed, timer stopped, flags clear.
    static void ExpectIdle(SerialSession& s) {
        EXPECT_FALSE(s.engine.WorkerRunning());
        EXPECT_FALSE(s.port.IsOpen());
        EXPECT_FALSE(s.runner.TimerRunning());
        EXPECT_FALSE(s.sequence.updateRunning);
        EXPECT_FALSE(s.sequence.connected);
        const auto& ev = s.view.record.events;
        // Both searches run backwards, so the smaller reverse iterator is the later event. With
        // {"disable", "log:", "restore"}, restored is rbegin and disabled is rbegin + 2, which
        // passes; a "disable" after the last "restore" fails. A run that recorded no "restore" at
        // all fails too, by the rend check.
        const auto restored = std::find(ev.rbegin(), ev.rend(), "restore");
        const auto disabled = std::find(ev.rbegin(), ev.rend(), "disable");
        EXPECT_TRUE(restored != ev.rend() && restored < disabled)
            << "controls not restored at the end";
    }

    // A fixture member, so the written files outlast the sessions that a test body creates and
    // destroys.
    testsupport::TempDir dir;
    std::vector<std::uint8_t> data;
};

TEST_F(SerialSequenceTest, SuccessfulUpdate) {
    SerialSession s;
    s.view.hexPath = Image();
    // True means that the run came to its end, not that it succeeded: the failure tests below
    // assert the same. Success is judged from the log, the outcome and the flash.
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.view.record.log, kSuccess);
    EXPECT_TRUE(s.view.record.messages.empty());
    EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::Verified);
    EXPECT_TRUE(s.FlashMatchesImage());
    EXPECT_TRUE(s.board.ApplicationStarted());
    EXPECT_EQ(s.port.lastBaud, 115200u);
    // The bar is shown again at its full value after the controls were restored.
    EXPECT_TRUE(s.view.record.progressShown);
    EXPECT_EQ(s.view.record.range, 100u);
    EXPECT_EQ(s.view.record.position, 100u);
    EXPECT_FALSE(s.engine.WorkerRunning());
    EXPECT_FALSE(s.port.IsOpen());
    // Requests in order, each once: the board answered everything at once.
    EXPECT_EQ(s.board.RequestCount(1), 1u);
    // Codes as these tests use them: 1 is QueryInfo, 2 Erase, 3 Program, 4 the CRC request and 5
    // the start of the application. Code 3 is left out here because its count depends on the size
    // of the image.
    EXPECT_EQ(s.board.RequestCount(2), 1u);
    EXPECT_EQ(s.board.RequestCount(4), 1u);
    EXPECT_EQ(s.board.RequestCount(5), 1u);
}

TEST_F(SerialSequenceTest, SuccessOverAPacedLinkAndWithBigRecords) {
    // 115200 baud and records of 255 data bytes: same lines, same flash.
    SerialSession s({}, boardsim::LinkProfile::Serial(true));
    // 255 is the largest data count an Intel HEX record can state in its one count byte. 40000
    // bytes make 156 full records (39780 bytes) and a short last one of 220, so the uneven end is
    // covered as well.
    s.view.hexPath = Image(40000, 255);
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.view.record.log, kSuccess);
    EXPECT_TRUE(s.FlashMatchesImage());
}

TEST_F(SerialSequenceTest, PausesAndRequestsComeInTheirOrder) {
    SerialSession s;
    s.view.hexPath = Image();
    ASSERT_TRUE(s.RunUpdate());
    std::vector<std::string> pauses;
    for (const auto& e : s.view.record.events) {
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test. Other events, such as "disable" and "restore", are dropped, while the order of
        // pauses and log lines among themselves is kept.
        if (e.rfind("pause:", 0) == 0 || e.rfind("log:", 0) == 0)
            pauses.push_back(e);
    }
    // A pause stands after the line it follows, so "Connected" is on screen for 500 ms before the
    // erase is reported. The five pauses add up to 4000 ms; moving one changes the list even when
    // the log stays the same.
    const Lines expected = {"log:",
                            "log:Update started...",
                            "log:Connected",
                            "pause:500",
                            "log:Flash erased",
                            "pause:1000",
                            "log:Programming...",
                            "log:Programming complete",
                            "pause:1000",
                            "log:Verification successful",
                            "pause:1000",
                            "log:Board reset",
                            "pause:500",
                            "log:Disconnected",
                            "log:",
                            "log:=== UPGRADE COMPLETE ==="};
    EXPECT_EQ(pauses, expected);
}

TEST_F(SerialSequenceTest, CrcMismatchIsAFailureAndTheBoardIsNotStarted) {
    SimFaults f;
    f.wrongCrc = true;
    SerialSession s(f);
    s.view.hexPath = Image();
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.view.record.log,
              (Lines{"", "Update started...", "Connected", "Flash erased", "Programming...",
                     "Programming complete", "Verification failed", "Disconnected", "",
                     "=== UPGRADE FAILED ==="}));
    EXPECT_EQ(s.view.record.messages,
              Lines{"Verification failed. The board was not started. Repeat the update."});
    EXPECT_FALSE(s.board.ApplicationStarted());
    // The start request must not go out at all after a mismatch. ApplicationStarted alone would
    // not show a request that was sent and ignored.
    EXPECT_EQ(s.board.RequestCount(5), 0u);
    EXPECT_FALSE(s.view.record.progressShown);
    EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::VerificationFailed);
    ExpectIdle(s);
}

TEST_F(SerialSequenceTest, FailureTable) {
    // One row is one fault and its complete trace: log, boxes and outcome. The faults go to the
    // simulated board, whereas port and refuseSettings act on the link before any request is sent.
    struct Case {
        const char* name;
        SimFaults faults;
        std::string port;
        bool refuseSettings;
        Lines log;
        Lines messages;
        seq::Outcome outcome;
    };
    SimFaults silent;
    silent.silent = true;
    SimFaults slowErase;
    // The board answers QueryInfo but holds back the erase answer for 20 s, longer than the stall
    // watch allows. The run therefore ends as Stalled after "Connected", without "Flash erased".
    slowErase.eraseDelayMs = 20000;
    SimFaults stopsMidway;
    stopsMidway.stopAfterPrograms = 3;
    SimFaults confused;  // answers with a code no request has: the request ends, nothing moves
    confused.replyCode = 0x07;
    // The order differs between the two kinds of failure. With no response the reason is logged
    // first and "Disconnected" last; on a stall "Disconnected" comes first and the timeout line
    // after it. A link that never opened logs no "Disconnected".
    const Lines noResponse = {"No Response from the device. Operation failed",
                              "Verify COM port selection", "Disconnected"};
    const std::vector<Case> cases = {
        {"port does not open",
         {},
         "ttyUSB9",
         false,
         {"", "Update started..."},
         {"Cannot open the COM port! Verify COM port selection."},
         seq::Outcome::LinkNotOpened},
        {"port refuses its settings",
         {},
         "sim0",
         true,
         {"", "Update started..."},
         {"Error in setting the COM port!"},
         seq::Outcome::LinkNotOpened},
        {"silent board",
         silent,
         "sim0",
         false,
         {"", "Update started...", noResponse[0], noResponse[1], noResponse[2]},
         {"No response from the device. Operation failed. Verify COM port selection."},
         seq::Outcome::NoResponse},
        {"board stops while programming",
         stopsMidway,
         "sim0",
         false,
         {"", "Update started...", "Connected", "Flash erased", "Programming...", noResponse[0],
          noResponse[1], noResponse[2]},
         {"No response from the device. Operation failed. Verify COM port selection."},
         seq::Outcome::NoResponse},
        {"erase that never ends",
         slowErase,
         "sim0",
         false,
         {"", "Update started...", "Connected", "Disconnected",
          "Timeout detected. Operation failed"},
         {"Timeout detected. Operation failed."},
         seq::Outcome::Stalled},
        {"confused board",
         confused,
         "sim0",
         false,
         {"", "Update started...", "Disconnected", "Timeout detected. Operation failed"},
         {"Timeout detected. Operation failed."},
         seq::Outcome::Stalled},
    };
    for (const auto& c : cases) {
        // A new session for each row, so neither board state nor port flags carry over from the
        // fault before. The same reasoning holds for the other tables.
        SerialSession s(c.faults);
        s.view.hexPath = Image();
        s.view.portName = c.port;
        s.port.refuseSettings = c.refuseSettings;
        ASSERT_TRUE(s.RunUpdate()) << c.name;
        EXPECT_EQ(s.view.record.log, c.log) << c.name;
        EXPECT_EQ(s.view.record.messages, c.messages) << c.name;
        EXPECT_EQ(s.sequence.LastOutcome(), c.outcome) << c.name;
        EXPECT_FALSE(s.board.ApplicationStarted()) << c.name;
        ExpectIdle(s);
    }
}

// Concatenates the lists in the order given. It lets a table row add the cause line to a shared
// tail without changing the tail that the "still there" row uses.
Lines Join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(SerialSequenceTest, TheCauseLineFollowsThePartsLinesExactlyWhenTheBoardIsGone) {
    SimFaults stopsMidway;
    stopsMidway.stopAfterPrograms = 3;
    SimFaults slowErase;
    slowErase.eraseDelayMs = 20000;
    const Lines noResponse = {"Programming...", "No Response from the device. Operation failed",
                              "Verify COM port selection", "Disconnected"};
    const Lines timeout = {"Connected", "Disconnected", "Timeout detected. Operation failed"};
    const struct {
        const char* name;
        SimFaults faults;
        bool gone;  ///< the port is no longer there when the failure is noticed
        Lines tail;
        std::string message;
        seq::Outcome outcome;
    } cases[] = {
        {"no response, unplugged", stopsMidway, true,
         Join({noResponse, {"The board was disconnected."}}),
         "No response from the device. Operation failed. Verify COM port selection.",
         seq::Outcome::NoResponse},
        {"no response, board still there", stopsMidway, false, noResponse,
         "No response from the device. Operation failed. Verify COM port selection.",
         seq::Outcome::NoResponse},
        {"timeout, unplugged", slowErase, true, Join({timeout, {"The board was disconnected."}}),
         "Timeout detected. Operation failed.", seq::Outcome::Stalled},
        {"timeout, board still there", slowErase, false, timeout,
         "Timeout detected. Operation failed.", seq::Outcome::Stalled},
    };
    for (const auto& c : cases) {
        SerialSession s(c.faults);
        s.view.hexPath = Image();
        // Set before the run starts, yet the expected tail still includes "Programming...": in the
        // simulation the flag does not stop the traffic, it only answers whether the port is there
        // once the failure is noticed.
        s.port.disconnected = c.gone;
        ASSERT_TRUE(s.RunUpdate()) << c.name;
        const Lines& log = s.view.record.log;
        // Must stay an ASSERT: the next check steps back tail.size() lines from the end, and doing
        // so on a shorter log would form an iterator before begin. In the unplugged no-response
        // case the last 5 of 9 log lines are compared.
        ASSERT_GE(log.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), log.end()), c.tail)
            << c.name;
        // The box keeps its text; the log tells the cause.
        EXPECT_EQ(s.view.record.messages, Lines{c.message}) << c.name;
        EXPECT_EQ(s.sequence.LastOutcome(), c.outcome) << c.name;
        ExpectIdle(s);
    }
}

TEST_F(SerialSequenceTest, SilentBoardGetsThreeQueryInfoSendsASecondApart) {
    SimFaults f;
    f.silent = true;
    SerialSession s(f);
    s.view.hexPath = Image();
    // Read from the virtual clock, in microseconds. The load of the host does not enter into the
    // difference, which is why a window of only 0.1 s can be demanded below.
    const std::uint64_t t0 = s.clock.NowUs();
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.board.RequestCount(1), 3u);
    // The total equals the count of code 1, so nothing but QueryInfo was ever sent to a board that
    // had not answered.
    EXPECT_EQ(s.board.Requests().size(), 3u);
    // Three sends, the third about 2 s after the first; given up one pass later; then the
    // 1000 ms of StopWorker before "Disconnected".
    const double seconds = (s.clock.NowUs() - t0) / 1e6;
    EXPECT_GT(seconds, 3.0);
    EXPECT_LT(seconds, 3.1);
}

TEST_F(SerialSequenceTest, HexFileProblemsTouchNothing) {
    const std::string refused = dir.Write("bad.hex", ":10000000\n");
    for (const std::string& path : {std::string(), refused}) {
        SerialSession s;
        s.view.hexPath = path;
        ASSERT_TRUE(s.RunUpdate());
        Lines expected = {"Cannot load the HEX file."};
        if (!path.empty())
            expected.push_back("Line 1: record too short.");
        EXPECT_EQ(s.view.record.log, expected);
        EXPECT_EQ(s.view.record.messages, Lines{"Cannot load the HEX file."});
        EXPECT_EQ(s.port.opens, 0);
        EXPECT_TRUE(s.board.Requests().empty());
        // The file is checked before the controls are disabled, so a refused file leaves the
        // window as it was. No port is opened either.
        EXPECT_EQ(std::count(s.view.record.events.begin(), s.view.record.events.end(), "disable"),
                  0);
        EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::HexRefused);
    }
}

TEST_F(SerialSequenceTest, AbortInEachStep) {
    struct Case {
        const char* step;
        // Polled by RunUntil until the board has seen a request of the step in question. The
        // request count marks the moment, so the abort lands while that step's delayed answer is
        // still outstanding.
        std::function<bool(SerialSession&)> reached;
    };
    SimFaults slow;
    slow.delayMs = 300;  // every answer takes a while, so each step lasts long enough to abort
    const std::vector<Case> cases = {
        {"connecting", [](SerialSession& s) { return s.board.RequestCount(1) > 0; }},
        {"erasing", [](SerialSession& s) { return s.board.RequestCount(2) > 0; }},
        {"programming", [](SerialSession& s) { return s.board.ProgramRequests() > 3; }},
        {"verifying", [](SerialSession& s) { return s.board.RequestCount(4) > 0; }},
    };
    for (const auto& c : cases) {
        SerialSession s(slow);
        s.view.hexPath = Image();
        // Starts the update and returns while it is still under way, which RunUpdate would not do.
        // The test then moves time forward itself.
        s.sequence.OnUpdateClick();
        ASSERT_TRUE(s.RunUntil([&] { return c.reached(s); }, 60000)) << c.step;
        const std::uint64_t before = s.clock.NowUs();
        s.sequence.OnAbortClick();
        // An exact equality is possible on the virtual clock: 1000 * 1000 us is the one wait of
        // StopWorker. Any further pause on the abort path would fail here.
        EXPECT_EQ(s.clock.NowUs() - before, 1000u * 1000) << c.step << ": StopWorker waits 1000 ms";
        EXPECT_EQ(s.view.record.log.back(), "Disconnected") << c.step;
        EXPECT_TRUE(s.view.record.messages.empty()) << c.step;
        EXPECT_EQ(s.sequence.LastOutcome(), seq::Outcome::Aborted) << c.step;
        ExpectIdle(s);
        // Whatever the worker posted before the stop is ignored afterwards.
        const auto lines = s.view.record.log.size();
        // The condition is never true, so this lets 5 s of virtual time pass and expects RunUntil
        // to report false. Anything still queued gets its chance to add a line.
        ASSERT_TRUE(s.RunUntil([] { return false; }, 5000) == false);
        EXPECT_EQ(s.view.record.log.size(), lines) << c.step;
        EXPECT_FALSE(s.board.ApplicationStarted());
    }
}

TEST_F(SerialSequenceTest, StallTicksAddUpOverTheConnection) {
    // Drive the timer by hand: unchanged ticks count whether in a row or not, across steps.
    SerialSession s;
    s.view.hexPath = Image();
    ASSERT_TRUE(s.engine.hex.Open(s.view.hexPath));
    // Set by hand because ToggleConnection opens a connection without starting an update, and the
    // timer ignores ticks while no update is running.
    s.sequence.updateRunning = true;
    s.sequence.ToggleConnection();  // connects: stall watch reset, QueryInfo queued
    s.engine.StopWorker();          // keep the counters where the test puts them
    auto tick = [&](std::uint8_t command, std::uint16_t total, std::uint16_t left) {
        s.engine.lastCommand = command;
        s.engine.retriesTotal = total;
        s.engine.retriesLeft = left;
        s.sequence.OnTimer(2);
    };
    tick(2, 3, 2);  // first tick: nothing to compare
    tick(2, 3, 2);  // 1
    tick(2, 3, 2);  // 2
    // A tick with any changed value is not counted, but it does not clear the count either:
    // stallTicks stays at 2 here and the next equal tick makes it 3. The same happens when the
    // command changes from 2 to 4.
    tick(2, 3, 1);
    tick(2, 3, 1);  // 3
    tick(4, 3, 2);
    tick(4, 3, 2);  // 4
    EXPECT_EQ(s.sequence.stallTicks, 4);
    EXPECT_TRUE(s.view.record.messages.empty());
    tick(4, 3, 1);
    EXPECT_TRUE(s.view.record.messages.empty());
    tick(4, 3, 1);  // the fifth unchanged tick ends the update
    EXPECT_EQ(s.view.record.messages, Lines{"Timeout detected. Operation failed."});
    EXPECT_EQ(s.view.record.log.back(), "Timeout detected. Operation failed");
    // Another timer id, or a tick with no update running, does nothing.
    const auto events = s.view.record.events.size();
    s.sequence.OnTimer(2);
    // Turned on again so that the timer id is the only reason left for the next tick to be
    // ignored.
    s.sequence.updateRunning = true;
    s.sequence.OnTimer(1);
    EXPECT_EQ(s.view.record.events.size(), events);
}

TEST_F(SerialSequenceTest, ProgressFollowsLinesWhileProgramming) {
    SerialSession s({}, boardsim::LinkProfile::Serial(true));
    s.view.hexPath = Image(100000, 16);
    s.sequence.OnUpdateClick();
    ASSERT_TRUE(s.RunUntil([&] { return s.board.ProgramRequests() > 100; }, 120000));
    // A tick by hand brings the bar up to date at this moment, so the position read below belongs
    // to the requests already sent.
    s.sequence.OnTimer(2);
    // During programming the bar counts lines of the file, not percent. 100000 bytes at 16 a
    // record are 6250 data records, so a position above 1000 and below the range means a run well
    // inside the file. After success the bar reads 100 of 100 instead.
    EXPECT_EQ(s.view.record.range, s.engine.hex.lineCount.load());
    EXPECT_GT(s.view.record.position, 1000u);
    EXPECT_LT(s.view.record.position, s.view.record.range);
    s.sequence.OnAbortClick();
}

TEST_F(SerialSequenceTest, ProgramResponseWithoutAnUpdateQueuesNothing) {
    SerialSession s;
    s.view.hexPath = Image();
    ASSERT_TRUE(s.engine.hex.Open(s.view.hexPath));
    s.sequence.ToggleConnection();  // a connection without an update
    ASSERT_TRUE(s.RunUntil([&] { return s.sequence.connected; }, 5000));
    boot::Notification n;
    n.kind = boot::NotificationKind::Response;
    n.code = 3;
    // The notification must carry the current connection number; with an older one it would be
    // ignored, and the test would pass its last check without reaching the code for a finished
    // programming step.
    n.connection = s.engine.Connection();
    const std::uint64_t before = s.clock.NowUs();
    s.sequence.OnNotification(n);
    EXPECT_EQ(s.view.record.log.back(), "Programming complete");
    // The pause after "Programming complete" is taken even without an update; what is left out is
    // the CRC request that would normally follow it.
    EXPECT_EQ(s.clock.NowUs() - before, 1000u * 1000);
    EXPECT_EQ(s.engine.lastCommand.load(), 1) << "nothing queued after QueryInfo";
    s.sequence.AbortUpdate();
}

TEST_F(SerialSequenceTest, LateNotificationsOfAnEndedConnectionAreIgnored) {
    SerialSession s;
    s.view.hexPath = Image();
    s.sequence.OnUpdateClick();
    // Kept before the abort, as the number of the connection about to end. It is what marks the
    // notifications below as late.
    const std::uint32_t first = s.engine.Connection();
    s.sequence.OnAbortClick();
    // A copy, not a reference, so later additions to the log show up as a difference.
    const auto lines = s.view.record.log;

    boot::Notification late;
    late.kind = boot::NotificationKind::Response;
    late.connection = first;
    // One response for each step that would move a live update forward, so no step may accept an
    // answer from the old connection.
    for (std::uint8_t code : {1, 2, 3, 4}) {
        late.code = code;
        late.payloadLength = 2;
        s.sequence.OnNotification(late);
    }
    late.kind = boot::NotificationKind::NoResponse;
    s.sequence.OnNotification(late);
    EXPECT_EQ(s.view.record.log, lines);
    EXPECT_FALSE(s.sequence.connected);
    EXPECT_TRUE(s.view.record.messages.empty());

    // The next update runs normally.
    s.view.record = {};
    // Only the record was cleared, so the path set earlier is still in the view and the log can be
    // compared from its first line.
    ASSERT_TRUE(s.RunUpdate());
    EXPECT_EQ(s.view.record.log, kSuccess);
}

TEST_F(SerialSequenceTest, DuplicatedAndDelayedResponsesStillEndVerifiedOrReported) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SimFaults f;
        f.duplicateRate = 0.5;
        // Delays run from 150 ms for seed 1 to 900 ms for seed 6, up to just under the second that
        // separates repeated sends of QueryInfo.
        f.delayMs = static_cast<std::uint32_t>(seed * 150);
        f.seed = seed;
        SerialSession s(f, boardsim::LinkProfile::Serial(true));
        s.view.hexPath = Image();
        ASSERT_TRUE(s.RunUpdate()) << "seed " << seed;
        // Either ending is allowed, but not a false or silent one: Verified requires the flash to
        // match the image, and anything else must have shown a box.
        if (s.sequence.LastOutcome() == seq::Outcome::Verified) {
            EXPECT_TRUE(s.FlashMatchesImage()) << "seed " << seed;
        } else {
            EXPECT_FALSE(s.view.record.messages.empty()) << "seed " << seed;
        }
    }
}

}  // namespace

namespace {

// Verify only and skip if current, on a board that holds the file and on one that does not:
// what is logged, how the run ends, and which requests reached the board.
TEST_F(SerialSequenceTest, ComparingModes) {
    struct Case {
        const char* name;
        seq::UpdateMode mode;
        bool holdsFile;
        Lines log;
        seq::Outcome outcome;
        // Expected request counts. programs is compared only as zero or not, since the true number
        // depends on the image; the other three are exact.
        std::size_t erases, programs, crcs, starts;
    };
    const Lines kUpdated = {"Flash erased",
                            "Programming...",
                            "Programming complete",
                            "Verification successful",
                            "Board reset",
                            "Disconnected",
                            "",
                            "=== UPGRADE COMPLETE ==="};
    // The log of a full update with the comparison's line put in after "Connected": 4 lines here
    // and 8 from kUpdated, 12 in all.
    Lines differsThenUpdated = {"", "Update started...", "Connected",
                                "Board differs from the file"};
    differsThenUpdated.insert(differsThenUpdated.end(), kUpdated.begin(), kUpdated.end());
    // Verify only asks for one CRC, then disconnects without erasing or starting anything. Skip if
    // current also asks once and, on a match, goes straight to the start request. When the board
    // differs it runs the whole update, so it asks twice: once to compare and once to verify.
    const std::vector<Case> cases = {
        {"verify only, board holds the file",
         seq::UpdateMode::VerifyOnly,
         true,
         {"", "Update started...", "Connected", "Board matches the file", "Disconnected"},
         seq::Outcome::Matches,
         0,
         0,
         1,
         0},
        {"verify only, board differs",
         seq::UpdateMode::VerifyOnly,
         false,
         {"", "Update started...", "Connected", "Board differs from the file", "Disconnected"},
         seq::Outcome::Differs,
         0,
         0,
         1,
         0},
        {"skip if current, board holds the file",
         seq::UpdateMode::SkipIfCurrent,
         true,
         {"", "Update started...", "Connected", "Board already holds this firmware",
          "Verification successful", "Board reset", "Disconnected", "", "=== UPGRADE COMPLETE ==="},
         seq::Outcome::AlreadyCurrent,
         0,
         0,
         1,
         1},
        {"skip if current, board differs", seq::UpdateMode::SkipIfCurrent, false,
         differsThenUpdated, seq::Outcome::Verified, 1, 1, 2, 1},
    };
    for (const auto& c : cases) {
        SerialSession s;
        s.view.hexPath = Image();
        if (c.holdsFile) {
            // Fills the flash directly, not through requests, so the counts checked below still
            // begin at zero.
            ASSERT_TRUE(boardsim::LoadFileIntoFlash(s.board, s.view.hexPath));
        }
        s.sequence.SetMode(c.mode);
        ASSERT_TRUE(s.RunUpdate()) << c.name;
        EXPECT_EQ(s.view.record.log, c.log) << c.name;
        EXPECT_TRUE(s.view.record.messages.empty()) << c.name;
        EXPECT_EQ(s.sequence.LastOutcome(), c.outcome) << c.name;
        EXPECT_EQ(s.board.RequestCount(2), c.erases) << c.name;
        EXPECT_EQ(s.board.RequestCount(3) > 0, c.programs > 0) << c.name;
        EXPECT_EQ(s.board.RequestCount(4), c.crcs) << c.name;
        EXPECT_EQ(s.board.RequestCount(5), c.starts) << c.name;
        EXPECT_EQ(s.board.ApplicationStarted(), c.starts > 0) << c.name;
        // The board ends up with the file only if it held it before or was programmed in this run;
        // verify only on a differing board must leave it differing.
        EXPECT_EQ(boardsim::BoardHoldsFile(s.board, s.view.hexPath), c.holdsFile || c.programs > 0)
            << c.name;
        ExpectIdle(s);
    }
}

TEST_F(SerialSequenceTest, ComparingModesEndLikeAnUpdateOnFailures) {
    // The comparison's request unanswered: the usual no-response lines and box.
    SimFaults ignoreCrc;
    // Only the CRC request goes unanswered, so the run gets as far as "Connected" before it fails.
    ignoreCrc.ignoreCommand = 4;
    SerialSession silent(ignoreCrc);
    silent.view.hexPath = Image();
    silent.sequence.SetMode(seq::UpdateMode::VerifyOnly);
    ASSERT_TRUE(silent.RunUpdate());
    EXPECT_EQ(silent.view.record.log, (Lines{"", "Update started...", "Connected",
                                             "No Response from the device. Operation failed",
                                             "Verify COM port selection", "Disconnected"}));
    EXPECT_EQ(silent.sequence.LastOutcome(), seq::Outcome::NoResponse);
    // The CRC request is sent three times before giving up, as QueryInfo is, and a comparison
    // without an answer must not lead on to Erase.
    EXPECT_EQ(silent.board.RequestCount(4), 3u);
    EXPECT_EQ(silent.board.RequestCount(2), 0u);
    ExpectIdle(silent);

    // Every answer comes twice: the comparison's second answer, which arrives while Erase is
    // out, must not be taken for the final verification of a board just erased.
    SimFaults twice;
    twice.duplicateRate = 1.0;
    SerialSession dup(twice, boardsim::LinkProfile::Serial(true));  // paced: read apart
    dup.view.hexPath = Image();
    dup.sequence.SetMode(seq::UpdateMode::SkipIfCurrent);
    ASSERT_TRUE(dup.RunUpdate());
    EXPECT_EQ(dup.sequence.LastOutcome(), seq::Outcome::Verified);
    // The outcome alone could be reported too early; the flash check shows that programming really
    // took place after the erase.
    EXPECT_TRUE(dup.FlashMatchesImage());
    EXPECT_TRUE(dup.board.ApplicationStarted());
}

}  // namespace
