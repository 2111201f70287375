// HidLink on hidapi, through a fake of the library that serves simulated boards: how frames
// become reports, the read's bound, which device is attached, what the link does while none
// is, and one whole update on the real clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "hid_updater/hid_link.h"
#include "hid_updater/hid_update_sequence.h"
#include "sequence/sequence_runner.h"
#include "tests/fakes/fake_hidapi.h"
#include "tests/support/hex_builder.h"
#include "tests/support/update_logs.h"
#include "tools/boardsim/session/hid_session.h"
#include "tools/boardsim/session/serial_session.h"
#include "tools/boardsim/sim_board.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using boardsim::SimBoard;

// A QueryInfo request as it goes over the wire: SOH (0x01), the body, the body's CRC with the low
// byte first, then EOT (0x04). A body or CRC byte that equals a control value gets a DLE (0x10)
// before it, so the one-byte body 01 becomes 10 01 and its CRC 0x1021 becomes 21 10 10.
const Bytes kQueryInfoFrame = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
// The fake devices carry these literal ids while the searches pass hid::kVendorId and
// hid::kProductId, so a change to the link's constants makes the tests stop finding their boards.
constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x003C;
// Compared word for word when the one matching device fails to open with EACCES. The busy case
// further down shows that EBUSY puts the system's own text in the brackets and adds no advice
// about rules.
const std::string kPermissionCause =
    "A Lumaris bootloader is connected but cannot be opened (permission denied). Install "
    "60-lumaris-bootloader.rules: see the README.";

// Each test gets a new board and a new link, but the fake library is shared by the whole process
// and has to be reset. The link starts unloaded and detached: a test that needs a device adds it
// to the fake, runs LoadHidLibrary and then Find, in that order, before it reads or writes.
class HidLinkTest : public ::testing::Test {
protected:
    // Clears the devices, injected faults and call counters of the test before, so that the counts
    // a test compares come from its own calls.
    HidLinkTest() { fakehid::Reset(); }

    hid::FindResult Find() { return link.FindDevice(hid::kVendorId, hid::kProductId); }
    // Counts handles from the library's side, so a handle that a search opened and forgot shows up
    // even when the link reports itself detached. Two opens and one close leave 1.
    static int OpenHandles() {
        const auto c = fakehid::Recorded();
        return c.opens - c.closes;
    }
    // Feeds chunks to a decoder as the worker does; the first complete frame's body.
    static std::optional<Bytes> Decode(boot::FrameDecoder& decoder, const Bytes& chunk) {
        decoder.DecodeChunk(chunk.data(), chunk.size());
        // Without a complete frame the decoder keeps what it has taken in, and the next call with
        // the same decoder carries on from there. Use a new decoder for an unrelated frame.
        if (!decoder.frameReady)
            return std::nullopt;
        // rxIndex also counts the two CRC bytes at the end of the body, which are cut off here:
        // for the response 1, 1, 0 it stands at 5 and three bytes are returned.
        return Bytes(decoder.rxBody.begin(), decoder.rxBody.begin() + decoder.rxIndex - 2);
    }
    Bytes Read() {
        // The 0xEE filling makes bytes that the link claims but did not write stand out from the
        // zero filler of a report. Shrinking to the returned count turns a read without data into
        // an empty vector.
        Bytes chunk(boot::kRxBodySize, 0xEE);
        chunk.resize(link.ReadChunk(chunk.data(), chunk.size()));
        return chunk;
    }

    SimBoard board;
    hid::HidLink link;
};

// Sends frames around the 64-byte boundaries and puts the written reports together again, so lost,
// repeated or reordered slices show up as well as a wrong number of reports.
TEST_F(HidLinkTest, WriteFrameSendsOneReportPer64ByteSlice) {
    struct Case {
        std::size_t length;
        std::size_t reports;
    };
    // An exact multiple of 64 must not bring an extra empty report: 128 bytes make 2 reports,
    // while 129 make a third that carries one byte and 63 zeros. An empty frame sends nothing at
    // all.
    const Case cases[] = {{0, 0}, {7, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}};
    for (const auto& c : cases) {
        // Removes the reports of the previous length, which would otherwise be counted with this
        // one's.
        fakehid::Reset();
        fakehid::AddDevice("/dev/hidraw0", kVid, kPid, nullptr);
        link.LoadHidLibrary();
        ASSERT_TRUE(Find().attached);
        // The frame lies in a larger buffer whose bytes beyond it must never be sent.
        Bytes buffer(300, 0xEE);
        // The values run from 1 to at most 129, so no data byte can be mistaken for the zero
        // filler or for the 0xEE that lies behind the frame.
        for (std::size_t i = 0; i < c.length; ++i)
            buffer[i] = static_cast<std::uint8_t>(i + 1);
        link.WriteFrame(buffer.data(), c.length);

        const auto reports = fakehid::Written("/dev/hidraw0");
        ASSERT_EQ(reports.size(), c.reports) << c.length << " bytes";
        Bytes sent;
        for (const auto& report : reports) {
            // hidapi wants the report id in the first byte, 0 for a device without numbered
            // reports, so 64 data bytes make a 65-byte write. The id is left out when the slices
            // are joined.
            ASSERT_EQ(report.size(), 65u);
            EXPECT_EQ(report[0], 0) << "report id";
            sent.insert(sent.end(), report.begin() + 1, report.end());
        }
        Bytes expected(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.length));
        // Rounds the expected bytes up to whole reports: 65 bytes grow to 128, of which the last
        // 63 must be zero.
        expected.resize(c.reports * 64, 0);  // zero filler
        EXPECT_EQ(sent, expected) << c.length << " bytes";
        link.CloseDevice();
    }
}

// Follows one request out and its answer back. The request is checked twice, as raw report bytes
// and as a request that the simulated board could decode, because either check alone would miss an
// error shared by the sender and the board.
TEST_F(HidLinkTest, QueryInfoFrameTakesOneReportAndTheBoardAnswersInTheNextRead) {
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());

    Bytes report = {0x00};
    report.insert(report.end(), kQueryInfoFrame.begin(), kQueryInfoFrame.end());
    report.resize(65, 0);
    EXPECT_EQ(fakehid::Written("/dev/hidraw0"), std::vector<Bytes>{report});
    ASSERT_EQ(board.RequestCount(1), 1u);

    // The 64 data bytes, with no report id in front: the response's SOH comes first.
    const Bytes chunk = Read();
    ASSERT_EQ(chunk.size(), 64u);
    // The encoded response is shorter than a report, so it is padded with zeros just like the
    // frames going out.
    Bytes expected = SimBoard::EncodeResponse({1, 1, 0});
    expected.resize(64, 0);
    EXPECT_EQ(chunk, expected);
    EXPECT_EQ(fakehid::Recorded().lastReadTimeoutMs, 100);
    // A length of 64 asks for the data bytes alone, although Read offers a buffer of kRxBodySize
    // bytes.
    EXPECT_EQ(fakehid::Recorded().lastReadLength, 64u);
}

// The device has no board behind it, so nothing can answer. One library call with the 100 ms limit
// must be the whole read: a retry inside ReadChunk would lengthen the time the worker can be held
// up.
TEST_F(HidLinkTest, ReadChunkWaitsAtMost100msAndReturnsNothingWhenNoReportCame) {
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, nullptr);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    EXPECT_TRUE(Read().empty());
    const auto calls = fakehid::Recorded();
    EXPECT_EQ(calls.reads, 1);
    EXPECT_EQ(calls.lastReadTimeoutMs, 100);
}

TEST_F(HidLinkTest, ResponseAcrossTwoReportsIsDecodedAfterTheSecond) {
    // Makes the board spread one response over two reports, so that neither of them holds a whole
    // frame.
    board.Faults().splitResponses = true;
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());

    // One decoder has to take both chunks, since the start of the frame lives on in its state
    // between the two calls.
    boot::FrameDecoder decoder;
    const Bytes first = Read();
    ASSERT_EQ(first.size(), 64u);
    EXPECT_FALSE(Decode(decoder, first).has_value()) << "the frame's end is in the next report";
    const Bytes second = Read();
    ASSERT_EQ(second.size(), 64u);
    EXPECT_EQ(Decode(decoder, second), (Bytes{1, 1, 0}));
}

// Walks a table of device lists through a search and checks the result from three sides: what
// FindDevice returns, how many handles stay open, and which path a frame written afterwards really
// reaches.
TEST_F(HidLinkTest, FindDeviceAttachesTheFirstMatchThatOpens) {
    struct Device {
        std::string path;
        std::uint16_t productId;
        // An errno value that the fake reports when this path is opened.
        int openError;  // 0: opens
    };
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::string devicePath;  // SetDevicePath; empty: any
        std::string attached;    // the path written to afterwards; empty: none
        std::string cause;
    };
    const std::string busy =
        "A Lumaris bootloader is connected but cannot be opened (Device or resource busy).";
    const Device one{"/dev/hidraw1", kPid, 0}, two{"/dev/hidraw2", kPid, 0};
    // A cause is told just when a matching board is there but none could be opened. It stays empty
    // if a later match opens, and also if the chosen path belongs to a device with another product
    // id, even though a second board would have matched: a chosen path is not replaced by another
    // one.
    const std::vector<Case> cases = {
        {"two boards", {one, two}, "", one.path, ""},
        {"another product id", {{one.path, 0x003D, 0}}, "", "", ""},
        {"first cannot be opened", {{one.path, kPid, EACCES}, two}, "", two.path, ""},
        {"permission denied", {{one.path, kPid, EACCES}}, "", "", kPermissionCause},
        {"busy", {{one.path, kPid, EBUSY}}, "", "", busy},
        {"chosen path", {one, two}, two.path, two.path, ""},
        {"chosen path is another device", {{one.path, 0x003D, 0}, two}, one.path, "", ""},
    };
    for (const auto& c : cases) {
        fakehid::Reset();
        for (const auto& d : c.devices) {
            fakehid::AddDevice(d.path, kVid, d.productId, nullptr);
            if (d.openError != 0)
                fakehid::SetOpenError(d.path, d.openError);
        }
        // A new link per case, because the path set with SetDevicePath would otherwise carry over
        // into the next one.
        hid::HidLink fresh;
        fresh.LoadHidLibrary();
        fresh.SetDevicePath(c.devicePath);
        const hid::FindResult found = fresh.FindDevice(hid::kVendorId, hid::kProductId);
        EXPECT_EQ(found.attached, !c.attached.empty()) << c.name;
        EXPECT_EQ(fresh.Attached(), found.attached) << c.name;
        EXPECT_EQ(found.cause, c.cause) << c.name;
        // A failed open must leave no handle behind, and with two usable boards the search has to
        // stop at the first instead of holding both.
        EXPECT_EQ(OpenHandles(), found.attached ? 1 : 0) << c.name;
        // Sent in the detached cases too, where it must reach no device.
        fresh.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
        for (const auto& d : c.devices) {
            EXPECT_EQ(fakehid::Written(d.path).size(), d.path == c.attached ? 1u : 0u)
                << c.name << ": " << d.path;
        }
    }
}

// Compares the library's call counts before and after, so an attempt on a missing handle is
// noticed even if it had no visible effect.
TEST_F(HidLinkTest, WhileNotAttachedReadAndWriteTouchNothing) {
    fakehid::AddDevice("/dev/hidraw0", kVid, 0x0001, &board);  // present, but not ours
    link.LoadHidLibrary();
    auto touchesNothing = [&](const char* when) {
        const auto before = fakehid::Recorded();
        EXPECT_TRUE(Read().empty()) << when;
        link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
        const auto after = fakehid::Recorded();
        EXPECT_EQ(after.reads, before.reads) << when;
        EXPECT_EQ(after.writes, before.writes) << when;
    };
    // Tried both before and after a failed search, since the search itself could have left the
    // link half attached.
    touchesNothing("before any search");
    EXPECT_FALSE(Find().attached);
    touchesNothing("after a search that found nothing");
    EXPECT_TRUE(board.Requests().empty());
}

// Takes a link through closing, a second close, and attaching again. Opens and closes are counted,
// which tells a new handle from an old one that was kept.
TEST_F(HidLinkTest, CloseDeviceThenFindDeviceAttachesAgainWithAFreshHandle) {
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    link.CloseDevice();
    EXPECT_FALSE(link.Attached());
    EXPECT_EQ(OpenHandles(), 0);
    link.CloseDevice();  // nothing attached: nothing to do
    // Still 1 after the second call: closing the same hidapi handle twice would be an error in the
    // library's use.
    EXPECT_EQ(fakehid::Recorded().closes, 1);

    ASSERT_TRUE(Find().attached);
    EXPECT_EQ(fakehid::Recorded().opens, 2);
    EXPECT_EQ(OpenHandles(), 1);
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    EXPECT_EQ(board.RequestCount(1), 1u);
    // A second search closes the device it had before opening one again.
    ASSERT_TRUE(Find().attached);
    // Opens must have risen to 3 and closes to 2 for this to hold. Without the close inside the
    // search, two handles would be open here.
    EXPECT_EQ(OpenHandles(), 1);
}

// Covers a library that was not loaded and one that fails to start. In both, a search reports
// nothing found without a cause, because no board was seen that could have refused to open.
TEST_F(HidLinkTest, WithoutTheLibraryNothingIsFound) {
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);
    EXPECT_FALSE(Find().attached) << "LoadHidLibrary was never run";
    fakehid::SetInitFails(true);
    link.LoadHidLibrary();
    EXPECT_FALSE(link.hidLoaded);
    const hid::FindResult found = Find();
    EXPECT_FALSE(found.attached);
    EXPECT_TRUE(found.cause.empty());
    EXPECT_TRUE(hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId).empty());
    // Neither the searches nor the listing may go on to hidapi after a failed start, so the board
    // added above is not even enumerated.
    EXPECT_EQ(fakehid::Recorded().enumerations, 0);
    EXPECT_EQ(fakehid::Recorded().opens, 0);
}

// hidapi has one global start and end for the process, so the links have to share it. Loading the
// same link twice must not count as two uses, or the end would not come when both links are gone.
TEST_F(HidLinkTest, HidapiIsInitialisedOnceAndEndedByItsLastUser) {
    // Held by pointers so that the test decides when each link is destroyed. The fixture's own
    // link is never loaded here and does not count as a user.
    auto first = std::make_unique<hid::HidLink>();
    auto second = std::make_unique<hid::HidLink>();
    first->LoadHidLibrary();
    second->LoadHidLibrary();
    first->LoadHidLibrary();
    hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId);
    EXPECT_EQ(fakehid::Recorded().inits, 1);
    first.reset();
    EXPECT_EQ(fakehid::Recorded().exits, 0) << "the second link still uses hidapi";
    second.reset();
    EXPECT_EQ(fakehid::Recorded().exits, 1);
}

// Listing needs no link and no earlier LoadHidLibrary. The order is that of the library, not
// sorted by path: hidraw3 was added first and stays before hidraw2, and hidraw1 drops out because
// of its product id.
TEST_F(HidLinkTest, ListDevicesGivesTheMatchingDevicesInOrder) {
    fakehid::AddDevice("/dev/hidraw3", kVid, kPid, nullptr);
    fakehid::SetStrings("/dev/hidraw3", L"0042", L"Lumaris Boot\u2013loader \U0001F50C");
    fakehid::AddDevice("/dev/hidraw1", kVid, 0x003D, nullptr);
    fakehid::AddDevice("/dev/hidraw2", kVid, kPid, nullptr, false);
    const auto devices = hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, "/dev/hidraw3");
    EXPECT_EQ(devices[0].serialNumber, "0042");
    // The wide strings of hidapi come out as UTF-8: U+2013 takes three bytes and U+1F50C, which
    // lies beyond 16 bits, takes four.
    EXPECT_EQ(devices[0].product, "Lumaris Boot\xE2\x80\x93loader \xF0\x9F\x94\x8C");
    EXPECT_EQ(devices[1].path, "/dev/hidraw2");
    EXPECT_TRUE(devices[1].serialNumber.empty());
    EXPECT_TRUE(devices[1].product.empty());
    EXPECT_EQ(fakehid::Recorded().opens, 0) << "listing opens nothing";
}

// Cancels from a second thread while the worker sits inside a driver call, the way a stop request
// meets a running update.
TEST_F(HidLinkTest, ACancelDropsTheReportsOfAFrameNotYetWritten) {
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    // A board whose firmware hangs: the driver holds every report until its time-out.
    fakehid::SetWriteDelay("/dev/hidraw0", 300);
    const Bytes frame(900, 0x55);  // 15 reports: 4.5 s without a cancel
    using Clock = std::chrono::steady_clock;
    // Set by the worker and read here after join, which is what makes the unguarded access valid.
    Clock::time_point returned;
    std::thread worker([&] {
        link.WriteFrame(frame.data(), frame.size());
        returned = Clock::now();
    });
    // Long enough for the worker to be inside its first 300 ms write, and short enough for that
    // write to be still running when the cancel comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto cancelled = Clock::now();
    link.CancelPending();
    worker.join();
    // The report in the driver's hands finishes; none after it is started.
    EXPECT_LT(returned - cancelled, std::chrono::milliseconds(300 + 200));
    // The first report alone was handed over; the other 14 were dropped.
    EXPECT_EQ(fakehid::Recorded().writes, 1);
    // Until the next search, reads and writes return at once.
    const auto t0 = Clock::now();
    EXPECT_TRUE(Read().empty());
    link.WriteFrame(frame.data(), frame.size());
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(fakehid::Recorded().writes, 1);

    fakehid::SetWriteDelay("/dev/hidraw0", 0);
    // A new search is what lifts the cancel. The 64 bytes written next fill one report, so the
    // count goes from 1 to 2.
    ASSERT_TRUE(Find().attached);
    link.WriteFrame(frame.data(), 64);
    EXPECT_EQ(fakehid::Recorded().writes, 2) << "the cancel outlived the device";
}

// Goes through the failures in turn and checks after each one that no bytes arrive and whether the
// link takes the board for removed. The steps build on one another, since the read count at the
// end covers them all.
TEST_F(HidLinkTest, FailuresDeliverNothing) {
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    // A write that fails ends the frame: its later slices could not be decoded anyway.
    fakehid::SetWriteFails("/dev/hidraw0", true);
    // 129 bytes would need three reports, so a single write shows that the link stopped at the
    // first failure.
    const Bytes frame(129, 0x55);
    link.WriteFrame(frame.data(), frame.size());
    EXPECT_EQ(fakehid::Recorded().writes, 1);
    // A quiet board and a failed write are no sign of a removal.
    EXPECT_TRUE(Read().empty());
    EXPECT_FALSE(link.BoardDisconnected());
    // Nor is a failed read while the device is still listed (a stalled transfer).
    fakehid::SetReadFails("/dev/hidraw0", true);
    EXPECT_TRUE(Read().empty());
    EXPECT_FALSE(link.BoardDisconnected());
    // An unplugged board: the read fails (-1) and delivers no bytes.
    fakehid::SetReadFails("/dev/hidraw0", false);
    fakehid::Unplug("/dev/hidraw0");
    EXPECT_TRUE(Read().empty());
    // The quiet read, the stalled one and the one after the unplugging. The failed calls count
    // too, so each reached the library and was not cut short by the link.
    EXPECT_EQ(fakehid::Recorded().reads, 3);
    EXPECT_TRUE(link.BoardDisconnected());
    link.CloseDevice();
    EXPECT_TRUE(link.BoardDisconnected()) << "the cause is told after the device is closed";
    // The next search starts clear.
    fakehid::AddDevice("/dev/hidraw1", kVid, kPid, &board);
    ASSERT_TRUE(Find().attached);
    EXPECT_FALSE(link.BoardDisconnected());
}

// The real clock, the real worker thread, the link on the fake library: the Display board
// is updated, verified and started.
// A board whose firmware hangs mid-programming holds every report for the driver's time-out:
// the stop path (Esc, Ctrl-C in bootflash) and the window's teardown (the close box) still end
// within the stop wait and a margin, with the device closed.
TEST(HidLinkUpdateTest, StoppingWhileTheBoardHoldsEveryReportIsBounded) {
    // The two ways out differ in who ends the worker: AbortUpdate goes through the sequence, while
    // the teardown destroys the engine under it and then closes the link.
    for (const bool teardown : {false, true}) {
        const char* what = teardown ? "teardown" : "AbortUpdate";
        fakehid::Reset();
        testsupport::TempDir dir;
        // Every data byte needs a DLE: a Program frame is about 16 reports, 4.8 s of writes.
        const std::vector<std::uint8_t> data(6000, 0x10);
        SimBoard board;
        fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);
        fakehid::SetWriteDelay("/dev/hidraw0", 300);

        boot::SystemClock clock;
        boot::SystemEventWaiter waiter;
        boot::NotificationQueue queue;
        seq::SequenceRunner runner(clock, waiter, queue);
        boardsim::HidRecordingView view(runner, clock);
        view.board = hid::kDisplayBoard;
        view.hexPath =
            dir.Write("Lumaris_2.0_Display_Board.hex", testsupport::ImageHex(0x1D000000, data, 64));
        hid::HidLink link;
        link.LoadHidLibrary();
        // Held by a pointer so the teardown can destroy it while the link still exists. The
        // sequence refers to the engine, so nothing may be called on it after that.
        auto engine = std::make_unique<boot::BootEngine>(link, clock, boot::kHidStopWaitMs);
        hid::HidUpdateSequence sequence(*engine, link, view, queue);
        runner.Attach(sequence);

        sequence.OnUpdateClick();
        const auto& log = view.record.log;
        // Stops running the sequence once programming is announced, or after 20 s. The predicate
        // sees new lines because log refers to the view's own list.
        ASSERT_TRUE(runner.RunUntil(
            [&] { return std::find(log.begin(), log.end(), "Programming flash...") != log.end(); },
            clock.NowUs() + 20'000'000))
            << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // into the first frame
        const auto start = std::chrono::steady_clock::now();
        if (teardown) {
            engine.reset();
            link.CloseDevice();
        } else {
            sequence.AbortUpdate();
            EXPECT_FALSE(engine->WorkerRunning()) << what;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // The limit is made of the two waits the engine allows itself plus 250 ms for scheduling.
        // The roughly 16 reports of a single frame at 300 ms each would take far longer if they
        // were all written.
        EXPECT_LT(took,
                  std::chrono::milliseconds(boot::kHidStopWaitMs + boot::kStopCancelWaitMs + 250))
            << what;
        EXPECT_FALSE(link.Attached()) << what;
        const auto calls = fakehid::Recorded();
        EXPECT_EQ(calls.opens, calls.closes) << what;
    }
}

// Runs the parts together that the other tests check apart: link, engine, sequence and runner
// against a board that answers without faults. The 60 s bound is there to end a hung run and says
// nothing about the expected time.
TEST(HidLinkUpdateTest, WholeUpdateOverTheLinkEndsVerified) {
    fakehid::Reset();
    testsupport::TempDir dir;
    const auto data = testsupport::PatternBytes(4000, 9);
    SimBoard board;
    fakehid::AddDevice("/dev/hidraw0", kVid, kPid, &board);

    boot::SystemClock clock;
    boot::SystemEventWaiter waiter;
    boot::NotificationQueue queue;
    seq::SequenceRunner runner(clock, waiter, queue);
    boardsim::HidRecordingView view(runner, clock);
    view.board = hid::kDisplayBoard;
    view.hexPath =
        dir.Write("Lumaris_2.0_Display_Board.hex", testsupport::ImageHex(0x1D000000, data, 16));
    hid::HidLink link;
    link.LoadHidLibrary();
    boot::BootEngine engine(link, clock, boot::kHidStopWaitMs);
    hid::HidUpdateSequence sequence(engine, link, view, queue);
    runner.Attach(sequence);

    sequence.OnUpdateClick();
    ASSERT_TRUE(runner.RunUntil([&] { return !sequence.Busy(); }, clock.NowUs() + 60'000'000));
    EXPECT_EQ(sequence.LastOutcome(), seq::Outcome::Verified);
    EXPECT_EQ(view.record.log, testsupport::kHidSuccessLog);
    // Looks at the flash itself, so the result does not rest on the CRC verdict alone.
    EXPECT_TRUE(boardsim::BoardHoldsImage(engine, board));
    EXPECT_TRUE(board.ApplicationStarted());
    EXPECT_EQ(board.BadRequests(), 0);
    // The sequence closes the device at the end by itself; the test does not call CloseDevice.
    EXPECT_FALSE(link.Attached());
    const auto calls = fakehid::Recorded();
    EXPECT_EQ(calls.opens, calls.closes);
}

}  // namespace
