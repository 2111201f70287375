// The Windows HID link through a fake of its Win32 calls that serves simulated boards: how
// frames become 65-byte output reports, the overlapped read and its cancellation, which
// present interface is attached and what is closed, and whole updates through bootflash.
//
// scripts/windows.sh runs it under Wine; it needs no display and no device.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/bootflash.h"
#include "engine/boot_engine.h"
#include "engine/boot_frame.h"
#include "hid_updater/hid_link_win.h"
#include "tests/fakes/fake_win32_hid.h"
#include "tests/support/bootflash_in_process.h"
#include "tests/support/hex_builder.h"
#include "tests/support/update_logs.h"
#include "tools/boardsim/sim_board.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using boardsim::SimBoard;

// Seven bytes, so it always goes out as a single report. The simulated board counts it as one
// request with code 1 and answers it with the payload {1, 1, 0}.
const Bytes kQueryInfoFrame = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x003C;
// The fake finds a device by this string, so the calls that plant it, hold its writes or fetch
// what was written to it must be given the same path.
const std::wstring kPath =
    L"\\\\?\\hid#vid_04d8&pid_003c#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The link is driven directly here, with no worker thread unless a test starts one. Members are
// destroyed in reverse order: the link first, while the board it may be attached to and the fake's
// table still exist.
class HidLinkWinTest : public ::testing::Test {
protected:
    hid::FindResult Find() { return link.FindDevice(hid::kVendorId, hid::kProductId); }
    // The buffer is filled with 0xEE and then cut to the length the link reports, so an empty
    // result means nothing was read, and a length larger than what was really written would show
    // up as 0xEE bytes.
    Bytes Read() {
        Bytes chunk(boot::kRxBodySize, 0xEE);
        chunk.resize(link.ReadChunk(chunk.data(), chunk.size()));
        return chunk;
    }
    // The caller owns the decoder because a frame may need several chunks; until its end has
    // arrived the result is nullopt. rxIndex counts two bytes beyond the payload, which are cut
    // off: the payload {1, 1, 0} comes from an rxIndex of 5.
    static std::optional<Bytes> Decode(boot::FrameDecoder& decoder, const Bytes& chunk) {
        decoder.DecodeChunk(chunk.data(), chunk.size());
        if (!decoder.frameReady)
            return std::nullopt;
        return Bytes(decoder.rxBody.begin(), decoder.rxBody.begin() + decoder.rxIndex - 2);
    }

    fakewinhid::Installed fake;  // before the link, which takes the table when it is made
    SimBoard board;
    hid::HidLink link;
};

TEST_F(HidLinkWinTest, WriteFrameSendsOne65ByteReportPer64ByteSlice) {
    struct Case {
        std::size_t length;
        std::size_t reports;
    };
    // The report count is the length divided by 64, rounded up. The pairs 64/65 and 128/129 sit on
    // either side of a slice boundary, and an empty frame must send no report at all.
    const Case cases[] = {{0, 0}, {7, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}};
    for (const auto& c : cases) {
        // Written must hold the reports of this length alone, so each round starts from an emptied
        // fake and the device is planted, found and opened again.
        fakewinhid::Reset();
        fakewinhid::AddDevice(kPath, kVid, kPid, nullptr);
        link.LoadHidLibrary();
        ASSERT_TRUE(Find().attached);
        // The frame lies in a larger buffer whose bytes beyond it must never be sent.
        Bytes buffer(300, 0xEE);
        // The values run from 1 to at most 129, so none is zero and none equals 0xEE. Payload,
        // filler and bytes from beyond the frame can therefore be told apart, and swapped or
        // repeated slices would not match.
        for (std::size_t i = 0; i < c.length; ++i)
            buffer[i] = static_cast<std::uint8_t>(i + 1);
        link.WriteFrame(buffer.data(), c.length);

        const auto reports = fakewinhid::Written(kPath);
        ASSERT_EQ(reports.size(), c.reports) << c.length << " bytes";
        EXPECT_EQ(fakewinhid::Recorded().badWrites, 0);
        Bytes sent;
        for (const auto& report : reports) {
            // Windows takes an output report with its id in front, hence 1 + 64 bytes. The id is 0
            // and is dropped here, so that the joined slices can be compared with the frame.
            ASSERT_EQ(report.size(), 65u);
            EXPECT_EQ(report[0], 0) << "report id";
            sent.insert(sent.end(), report.begin() + 1, report.end());
        }
        Bytes expected(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.length));
        // For 65 bytes the second report carries one byte of the frame and 63 zeros. An 0xEE in
        // that place would mean the link had copied past the frame's end.
        expected.resize(c.reports * 64, 0);  // zero filler
        EXPECT_EQ(sent, expected) << c.length << " bytes";
        // The link outlives the round, so it lets go of this device before the next Reset removes
        // it.
        link.CloseDevice();
    }
}

TEST_F(HidLinkWinTest, BoardAnswersInTheNextReadWithoutTheReportId) {
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    // The request has reached the board by the time WriteFrame returns; the answer then waits for
    // the next read.
    ASSERT_EQ(board.RequestCount(1), 1u);

    const Bytes chunk = Read();
    ASSERT_EQ(chunk.size(), 64u);
    // The encoded answer is shorter than a report, so the rest of the 64 bytes is zero. The chunk
    // starts with the frame itself: a report id left in front would shift every byte by one.
    Bytes expected = SimBoard::EncodeResponse({1, 1, 0});
    expected.resize(64, 0);
    EXPECT_EQ(chunk, expected);
    const auto calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.reads, 1);
    EXPECT_EQ(calls.pendingReads, 0);
    EXPECT_EQ(calls.cancels, 0);
    EXPECT_EQ(calls.manualResetEvents, 0) << "one auto-reset event a read";
}

TEST_F(HidLinkWinTest, ReadOfASilentBoardIsWaitedFor100msThenCancelledAndFinished) {
    fakewinhid::AddDevice(kPath, kVid, kPid, nullptr);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    // The link may create events before its first read, so the number is taken here and only the
    // difference, one event for each of the three reads, is checked.
    const int eventsBefore = fakewinhid::Recorded().eventsCreated;
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(Read().empty()) << pass;
    const auto calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.reads, 3);
    EXPECT_EQ(calls.lastWaitMs, 100u);
    // A Win32 cancel merely requests the end of an overlapped read. The link also has to wait
    // until the read has finished, because until then the system may still write to the buffer and
    // the OVERLAPPED, which are gone once the call returns.
    EXPECT_EQ(calls.cancels, 3);
    EXPECT_EQ(calls.cancelledReads, 3);
    EXPECT_EQ(calls.pendingReads, 0) << "no read left to write into a released buffer";
    EXPECT_EQ(calls.eventsCreated - eventsBefore, 3);

    // A report that comes later is the next read's, not lost with the cancelled ones.
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    EXPECT_TRUE(Read().empty()) << "no board: nothing answers";
}

TEST_F(HidLinkWinTest, ResponseAcrossTwoReportsIsDecodedAfterTheSecond) {
    board.Faults().splitResponses = true;
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());

    // One decoder serves both reads: it has to keep the first half of the frame until the second
    // arrives. A new one for each chunk would never see a whole frame.
    boot::FrameDecoder decoder;
    const Bytes first = Read();
    ASSERT_EQ(first.size(), 64u);
    EXPECT_FALSE(Decode(decoder, first).has_value()) << "the frame's end is in the next report";
    const Bytes second = Read();
    ASSERT_EQ(second.size(), 64u);
    EXPECT_EQ(Decode(decoder, second), (Bytes{1, 1, 0}));
}

TEST_F(HidLinkWinTest, FindDeviceAttachesTheFirstMatchAndClosesWhatItTriedBefore) {
    struct Device {
        std::wstring path;
        std::uint16_t productId;
        bool openable;
    };
    struct Case {
        const char* name;
        std::vector<Device> devices;
        // Narrow text, compared without regard to case: asking for "b" attaches the device planted
        // as L"B" and passes over the matching product listed before it.
        std::string devicePath;  // SetDevicePath; empty: any
        std::wstring attached;   // the path written to afterwards; empty: none
    };
    const std::vector<Case> cases = {
        {"first of two matches", {{L"a", kPid, true}, {L"b", kPid, true}}, "", L"a"},
        {"another product first", {{L"a", 0x0011, true}, {L"b", kPid, true}}, "", L"b"},
        {"an unopenable match first", {{L"a", kPid, false}, {L"b", kPid, true}}, "", L"b"},
        {"only an unopenable match", {{L"a", kPid, false}}, "", L""},
        {"only another product", {{L"a", 0x0011, true}}, "", L""},
        {"no device", {}, "", L""},
        {"the device path asked for", {{L"a", kPid, true}, {L"B", kPid, true}}, "b", L"B"},
    };
    for (const auto& c : cases) {
        fakewinhid::Reset();
        for (const auto& d : c.devices)
            fakewinhid::AddDevice(d.path, kVid, d.productId, nullptr, d.openable);
        // A link of its own for each case, so that neither a device path nor an attachment carries
        // over from the case before.
        hid::HidLink l;
        l.LoadHidLibrary();
        l.SetDevicePath(c.devicePath);
        const hid::FindResult found = l.FindDevice(hid::kVendorId, hid::kProductId);
        EXPECT_EQ(found.attached, !c.attached.empty()) << c.name;
        EXPECT_EQ(l.Attached(), !c.attached.empty()) << c.name;
        auto calls = fakewinhid::Recorded();
        // An attached device holds two handles. A third would belong to a device that was tried
        // and passed over, as in the cases where another product or an unopenable match comes
        // first.
        EXPECT_EQ(calls.openHandles, c.attached.empty() ? 0 : 2) << c.name;
        EXPECT_EQ(calls.openLists, 0) << c.name;
        EXPECT_EQ(calls.attributeQueriesOnSyncHandle, 0) << c.name;
        // Written without checking for attachment on purpose: in the cases that attach nothing the
        // link must drop the frame, and in the others it must reach the chosen device and no
        // other.
        l.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
        for (const auto& d : c.devices)
            EXPECT_EQ(fakewinhid::Written(d.path).size(), d.path == c.attached ? 1u : 0u) << c.name;
        l.CloseDevice();
        calls = fakewinhid::Recorded();
        EXPECT_EQ(calls.openHandles, 0) << c.name;
        EXPECT_EQ(calls.overlappedOpens, calls.opens) << c.name << ": two overlapped handles each";
    }
}

TEST_F(HidLinkWinTest, NotificationRegistrationLivesFromTheMatchToCloseDevice) {
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    link.LoadHidLibrary();
    // A window that exists anyway serves as the target, so the test needs none of its own.
    link.SetNotificationWindow(::GetDesktopWindow());
    ASSERT_TRUE(Find().attached);
    EXPECT_EQ(fakewinhid::Recorded().registrations, 1);
    link.CloseDevice();
    EXPECT_EQ(fakewinhid::Recorded().registrations, 0);
    link.CloseDevice();  // not attached: nothing
    // Again, with fresh handles; then a search that finds nothing registers nothing.
    ASSERT_TRUE(Find().attached);
    // Two opens for each of the two attachments make four, and two handles are open now because
    // CloseDevice gave back the first pair.
    EXPECT_EQ(fakewinhid::Recorded().opens, 4);
    EXPECT_EQ(fakewinhid::Recorded().openHandles, 2);
    fakewinhid::Reset();
    EXPECT_FALSE(Find().attached);
    EXPECT_EQ(fakewinhid::Recorded().registrationsMade, 0);
}

TEST_F(HidLinkWinTest, NothingIsReadOrWrittenWhileNotAttached) {
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    link.LoadHidLibrary();
    // Both states without a device are tried: before the first FindDevice and again after
    // CloseDevice. The board is present and would answer, so the zero counts below come from the
    // link holding back.
    EXPECT_TRUE(Read().empty());
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    ASSERT_TRUE(Find().attached);
    link.CloseDevice();
    EXPECT_TRUE(Read().empty());
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    const auto calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.reads, 0);
    EXPECT_EQ(calls.writes, 0);
    EXPECT_EQ(board.Requests().size(), 0u);
}

TEST_F(HidLinkWinTest, WithoutTheHidLibraryNothingIsSearched) {
    // Set before LoadHidLibrary, which is where the library is looked for. The fixture's own link
    // never loads it in this test, so the single entry in librariesLoaded is this link's attempt.
    fakewinhid::SetLibraryMissing(true);
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    hid::HidLink l;
    l.LoadHidLibrary();
    EXPECT_FALSE(l.hidLoaded);
    EXPECT_FALSE(l.FindDevice(hid::kVendorId, hid::kProductId).attached);
    const auto calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.librariesLoaded, (std::vector<std::wstring>{L"hid.dll"}));
    EXPECT_EQ(calls.libraryFlags, (std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32}))
        << "from the system folder only";
    // A matching device is planted, so no list and no open means that FindDevice gave up before it
    // looked at the system's devices.
    EXPECT_EQ(calls.deviceLists, 0);
    EXPECT_EQ(calls.opens, 0);
}

// A board busy erasing takes no report for seconds: the write waits until it does, however
// long. CancelPending, from another thread, ends a held one at once and refuses the calls
// after it until the next FindDevice.
TEST_F(HidLinkWinTest, WriteWaitsForABusyBoardUntilItTakesTheReportOrACancel) {
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    fakewinhid::SetTakesReports(kPath, false);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };

    constexpr int kBusyMs = 1500;
    std::thread erased([kBusyMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyMs));
        fakewinhid::SetTakesReports(kPath, true);
    });
    auto start = Clock::now();
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    erased.join();
    // The clock is read after the other thread may have begun its sleep, so the time measured can
    // fall a little short of 1500 ms; 1400 is accepted.
    EXPECT_GE(ms(Clock::now() - start), kBusyMs - 100) << "given up before the board took it";
    auto calls = fakewinhid::Recorded();
    // One report taken and no write cancelled: the link waited on the write it had started instead
    // of cancelling it and trying again.
    EXPECT_EQ(calls.cancelledWrites, 0);
    EXPECT_EQ(calls.writes, 1);
    EXPECT_EQ(calls.pendingWrites, 0);
    EXPECT_FALSE(Read().empty()) << "the board took the report and answers it";
    fakewinhid::SetTakesReports(kPath, false);

    std::thread canceller([&] {
        // CancelPending must come while a write is really held. Called earlier it would make the
        // link refuse the frame outright, and no pending write would be ended. The count of 5000
        // limits the polling, so a write that never becomes pending cannot hang the test.
        for (int i = 0; i < 5000 && fakewinhid::Recorded().pendingWrites == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        link.CancelPending();
    });
    start = Clock::now();
    const Bytes program(300, 0x55);  // five reports: the first held, the rest never tried
    link.WriteFrame(program.data(), program.size());
    canceller.join();
    EXPECT_LT(ms(Clock::now() - start), 500);
    calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.cancelledWrites, 1);
    // The query report sent earlier and the first of the five program reports, which the fake
    // lists although it was held. The remaining four were never handed to the system.
    EXPECT_EQ(fakewinhid::Written(kPath).size(), 2u);

    // Cancelled: nothing more is tried until the device is found again.
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(fakewinhid::Written(kPath).size(), 2u);
    // The empty read above did not start any I/O: the count is still the one taken right after the
    // cancellation.
    EXPECT_EQ(fakewinhid::Recorded().reads, calls.reads);
    fakewinhid::SetTakesReports(kPath, true);
    // A board that takes reports again is not enough; finding the device is what lifts the
    // cancellation.
    ASSERT_TRUE(Find().attached);
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    // The cancelled report is missing from this count, though Written lists it: the two are the
    // first query and this one.
    EXPECT_EQ(fakewinhid::Recorded().writes, 2);
    EXPECT_FALSE(Read().empty()) << "the board answers again";
}

// StopWorker on a worker held by such a board ends within its wait plus a margin, and leaves
// no I/O pending and, once the device is closed, no handle open.
TEST_F(HidLinkWinTest, StopWorkerEndsAWorkerHeldByABoardThatTakesNoReports) {
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    fakewinhid::SetTakesReports(kPath, false);
    link.LoadHidLibrary();
    ASSERT_TRUE(Find().attached);
    boot::SystemClock clock;
    boot::NotificationQueue queue;
    {
        // The engine refers to the link, the clock and the queue, so it is declared after them and
        // its scope ends first. The checks below then see what remains once both the worker and
        // the engine are gone.
        boot::BootEngine engine(link, clock, boot::kHidStopWaitMs);
        engine.StartWorker(&queue);
        ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
        // An idle worker would stop at once and prove nothing, so StopWorker is called only when
        // the worker sits in a held write.
        for (int i = 0; i < 5000 && fakewinhid::Recorded().pendingWrites == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(fakewinhid::Recorded().pendingWrites, 1);
        const auto start = std::chrono::steady_clock::now();
        engine.StopWorker();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), boot::kHidStopWaitMs + 1000);
        EXPECT_FALSE(engine.WorkerRunning());
    }
    auto calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.pendingWrites, 0);
    EXPECT_EQ(calls.pendingReads, 0);
    link.CloseDevice();
    EXPECT_EQ(fakewinhid::Recorded().openHandles, 0);
}

// bootflash through the link and the fake, in this process.
using Ran = testsupport::BootflashRun;
using testsupport::Bootflash;

const Lines& kSuccess = testsupport::kHidSuccessLog;

// There is no link here, because bootflash makes its own during the run. The fake has to be
// installed before that, and it stays in place across several runs in one test.
class BootflashHidWinTest : public ::testing::Test {
protected:
    // Writes a 20000-byte image as a hex file in the test's temporary directory and returns the
    // name that goes on bootflash's command line and to BoardHoldsFile.
    std::string Image() {
        return dir.Write(
            "Lumaris_2.0_Display_Board_3.hex",
            testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(20000, 17), 32));
    }
    fakewinhid::Installed fake;
    testsupport::TempDir dir;
};

TEST_F(BootflashHidWinTest, BothBoardsUpdateAndOnlyTheDisplayBoardStarts) {
    for (int boardNumber : {1, 2}) {
        // Drops the fake's pointer to the previous round's board, which was destroyed at the end
        // of that round. The new board also starts without the image, so the second update cannot
        // pass on what the first one programmed.
        fakewinhid::Reset();
        SimBoard board;
        fakewinhid::AddDevice(kPath, kVid, kPid, &board);
        const std::string file = Image();
        const Ran r = Bootflash({"hid", "--board", std::to_string(boardNumber), file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kSuccess);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(boardsim::BoardHoldsFile(board, file));
        // The log is the same for both boards; the difference is that the application is started
        // for board 2 and not for board 1.
        EXPECT_EQ(board.ApplicationStarted(), boardNumber == 2);
        const auto calls = fakewinhid::Recorded();
        EXPECT_EQ(calls.badWrites, 0);
        EXPECT_EQ(calls.openHandles, 0) << "the device is closed at the end";
        EXPECT_EQ(calls.pendingReads, 0);
    }
}

TEST_F(BootflashHidWinTest, FirstMatchIsUpdatedAndTheOthersAreLeftAlone) {
    SimBoard other;
    SimBoard first;
    SimBoard second;
    fakewinhid::AddDevice(L"other", kVid, 0x0011, &other);
    fakewinhid::AddDevice(L"locked", kVid, kPid, nullptr, false);
    fakewinhid::AddDevice(L"first", kVid, kPid, &first);
    fakewinhid::AddDevice(L"second", kVid, kPid, &second);
    const Ran listed = Bootflash({"devices"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, (Lines{"first", "second"})) << "an unopenable device has no ids";

    const std::string file = Image();
    EXPECT_EQ(Bootflash({"hid", "--board", "2", file}).exitCode, 0);
    EXPECT_TRUE(boardsim::BoardHoldsFile(first, file));
    // Checked before the next run, which does update this board.
    EXPECT_TRUE(second.Requests().empty());
    EXPECT_TRUE(other.Requests().empty());

    // The path is matched without regard to case here too, and the first matching board is passed
    // over for the one named.
    const Ran picked = Bootflash({"hid", "--board", "2", "--device", "SECOND", file});
    EXPECT_EQ(picked.exitCode, 0) << picked.err;
    EXPECT_TRUE(boardsim::BoardHoldsFile(second, file));
}

// The serial number is the device's own string (HidD_GetSerialNumberString), asked while the
// listing has the device open anyway; a device without one is listed by its path alone.
TEST_F(BootflashHidWinTest, DevicesNamesEachBoardsSerialNumber) {
    fakewinhid::AddDevice(L"first", kVid, kPid, nullptr);
    fakewinhid::AddDevice(L"second", kVid, kPid, nullptr);
    fakewinhid::SetSerialNumber(L"first", L"LM-0001");
    const Ran listed = Bootflash({"devices"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, (Lines{"first\tserial LM-0001", "second"}));
    const auto calls = fakewinhid::Recorded();
    // Both devices are asked; the one without a serial number simply gets a line with no tab and
    // no second field.
    EXPECT_EQ(calls.serialQueries, 2);
    EXPECT_EQ(calls.openHandles, 0);
}

TEST_F(BootflashHidWinTest, FailuresExitWithTheirCodes) {
    struct Case {
        const char* name;
        bool device;
        bool openable;
        bool answers;
        // The last lines of the output; what comes before them is not compared.
        Lines tail;
        std::string err;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"no device", false, true, true, {"Update started"}, "error: Device not found\n", 3},
        {"an unopenable device",
         true,
         false,
         true,
         {"Update started"},
         "error: Device not found\n",
         3},
        {"silent board",
         true,
         true,
         false,
         {"Connecting...", "", ">> No Response from the device!",
          "a) Verify that the micro\u2013B USB cable is plugged in correctly",
          "b) Remove the USB-C CHARGER cable", "c) Repeat STEP 3 above"},
         "",
         4},
    };
    for (const auto& c : cases) {
        fakewinhid::Reset();
        SimBoard board;
        // With a null board the device can be opened and takes the reports but never answers. That
        // is the silent case, which ends with code 4 instead of the 3 given when nothing could be
        // attached.
        if (c.device)
            fakewinhid::AddDevice(kPath, kVid, kPid, c.answers ? &board : nullptr, c.openable);
        const Ran r = Bootflash({"hid", "--board", "2", Image()});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        // This must stop the test, not just record a failure: with fewer lines than the tail has,
        // the iterator below would point before the start of the output.
        ASSERT_GE(r.out.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Lines(r.out.end() - static_cast<std::ptrdiff_t>(c.tail.size()), r.out.end()),
                  c.tail)
            << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(fakewinhid::Recorded().openHandles, 0) << c.name;
        EXPECT_EQ(fakewinhid::Recorded().pendingReads, 0) << c.name;
    }
}

// A board that takes no report for a while after Erase (busy erasing): held 4 s, the update
// is waited for and succeeds with the exact log; held for ever, it ends through the stall
// watch's timeout lines within the watch's bound (15 ticks of 500 ms, and the stop's wait).
TEST_F(BootflashHidWinTest, ABoardBusyErasingIsWaitedForAndOneThatNeverTakesAReportTimesOut) {
    const struct {
        const char* name;
        // How long writes are held once Erase has been sent; -1 holds them for good. Connecting
        // and erasing still succeed, which is why the timeout lines follow "Programming flash...".
        int holdMs;
        Lines tail;
        int exitCode;
    } cases[] = {
        {"held 4 s", 4000, kSuccess, 0},
        {"held for ever",
         -1,
         {"Programming flash...", "", ">> Timeout detected!",
          ">> The device may not be in bootloader mode",
          "a) Remove the USB-C CHARGER cable", "b) Repeat STEP 3 above"},
         5},
    };
    for (const auto& c : cases) {
        fakewinhid::Reset();
        SimBoard board;
        fakewinhid::AddDevice(kPath, kVid, kPid, &board);
        fakewinhid::SetHoldAfterErase(kPath, c.holdMs);
        const std::string file = Image();
        const auto start = std::chrono::steady_clock::now();
        const Ran r = Bootflash({"hid", "--board", "2", file});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        ASSERT_GE(r.out.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Lines(r.out.end() - static_cast<std::ptrdiff_t>(c.tail.size()), r.out.end()),
                  c.tail)
            << c.name;
        // 15 ticks of 500 ms are 7500 ms; the two stop waits and a margin of 6000 ms come on top.
        // The same limit leaves ample room for the 4 s hold.
        EXPECT_LT(took.count(), 15 * 500 + boot::kHidStopWaitMs + boot::kStopCancelWaitMs + 6000)
            << c.name;
        EXPECT_EQ(fakewinhid::Recorded().pendingWrites, 0) << c.name;
        EXPECT_EQ(fakewinhid::Recorded().openHandles, 0) << c.name;
    }
}

// Ctrl-C while the board takes no reports: bootflash stops the worker within its wait plus a
// margin and leaves no handle open and no I/O pending.
TEST_F(BootflashHidWinTest, CtrlCWhileTheBoardTakesNoReportsEndsWithinTheStopWait) {
    SimBoard board;
    fakewinhid::AddDevice(kPath, kVid, kPid, &board);
    fakewinhid::SetTakesReports(kPath, false);
    const std::string file = Image();
    // Atomic because bootflash reads it on this thread while the other one sets it.
    std::atomic<bool> interrupted{false};
    std::chrono::steady_clock::time_point pressed;
    std::thread user([&] {
        for (int i = 0; i < 5000 && fakewinhid::Recorded().pendingWrites == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Noted before the flag is raised, so the measured time covers the whole reaction. The
        // variable needs no lock: it is read after join, when the thread that wrote it has ended.
        pressed = std::chrono::steady_clock::now();
        interrupted = true;
    });
    const Ran r = Bootflash({"hid", "--board", "2", file}, &interrupted);
    // Taken before join, so that waiting for the helper thread is not counted as bootflash's own
    // time.
    const auto ended = std::chrono::steady_clock::now();
    user.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - pressed);
    // 128 + 2, the usual shell code for a program ended by SIGINT.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_LT(took.count(), boot::kHidStopWaitMs + 1500);
    const auto calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.openHandles, 0);
    EXPECT_EQ(calls.pendingWrites, 0);
    EXPECT_EQ(calls.pendingReads, 0);
}

}  // namespace
