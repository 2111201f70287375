// QueueCommand's requests byte for byte, how Program requests take records, and StopWorker.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/crc16.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/memory_link.h"
#include "tools/boardsim/virtual_clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::ExtLinear;
using testsupport::Lines;
using testsupport::Record;

// A link on which nothing arrives and writes vanish, so no request is ever answered. The tests
// built on it read the frame from the engine instead of from the link.
class NullLink final : public boot::BootLink {
public:
    std::size_t ReadChunk(std::uint8_t*, std::size_t) override { return 0; }
    void WriteFrame(const std::uint8_t*, std::size_t) override {}
};

// Lets a test queue a command and take the resulting frame apart without a worker running. The
// engine is constructed from link and clock, so both are declared before it and outlive it.
class EngineTest : public ::testing::Test {
protected:
    Bytes Frame() const {
        return Bytes(engine.txFrame.begin(), engine.txFrame.begin() + engine.txLength);
    }
    // The request body carried by the current frame (CRC stripped, stuffing removed).
    Bytes Body() const {
        // Walks the frame between its first and last byte, the start and end markers. An escape
        // byte is dropped and the byte after it taken as data whatever its value: 01 10 01 21 10
        // 10 04 gives 01 21 10, and without the two CRC bytes the body is 01.
        Bytes out;
        for (std::size_t i = 1; i + 1 < engine.txLength; ++i) {
            if (engine.txFrame[i] == boot::kDle)
                ++i;
            out.push_back(engine.txFrame[i]);
        }
        out.resize(out.size() >= 2 ? out.size() - 2 : 0);  // the CRC
        return out;
    }
    // Record lines carried by the current Program request.
    std::vector<Bytes> Records() const {
        const Bytes body = Body();
        std::vector<Bytes> records;
        // Position 0 holds the command code. Each record starts with its data count and has five
        // bytes besides the data: the count, two of address, the type and the checksum. An
        // extended address record with two data bytes is therefore 7 long.
        for (std::size_t pos = 1; pos < body.size(); pos += body[pos] + 5u) {
            records.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(pos),
                                 body.begin() + static_cast<std::ptrdiff_t>(pos + body[pos] + 5));
        }
        return records;
    }
    void Open(const std::string& text) {
        // A failed ASSERT here returns from Open only; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(engine.hex.Open(dir.Write("f.hex", text))) << engine.hex.Refusal().Describe();
    }

    testsupport::TempDir dir;
    boardsim::VirtualClock clock;
    NullLink link;
    boot::BootEngine engine{link, clock, boot::kSerialStopWaitMs};
};

TEST_F(EngineTest, QueueCommandWorkedExamples) {
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
    // The command code 01 equals the start marker, so it is escaped as 10 01. The CRC 0x1021 goes
    // low byte first, and its 10 is escaped too, being the escape byte itself.
    EXPECT_EQ(Frame(), (Bytes{0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}));
    EXPECT_EQ(engine.txLength, 7);
    EXPECT_EQ(engine.retriesLeft.load(), 3);
    EXPECT_EQ(engine.retriesTotal.load(), 3);
    EXPECT_EQ(engine.retryDelayMs.load(), 1000);
    EXPECT_EQ(engine.lastCommand.load(), 1);

    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 3, 2000));
    // Nothing needs escaping here: code 02, then its CRC 0x2042 low byte first.
    EXPECT_EQ(Frame(), (Bytes{0x01, 0x02, 0x42, 0x20, 0x04}));

    // The caller's 3 tries and 1000 ms are replaced by 1 try and 10 ms for this command.
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::RunApplication, 3, 1000));
    EXPECT_EQ(Frame(), (Bytes{0x01, 0x05, 0xA5, 0x50, 0x04}));
    EXPECT_EQ(engine.retriesLeft.load(), 1);
    EXPECT_EQ(engine.retriesTotal.load(), 1);
    EXPECT_EQ(engine.retryDelayMs.load(), 10);
}

TEST_F(EngineTest, RefusedCodesChangeNothingButLastCommand) {
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 3, 2000));
    // The codes in use run from 1 to 5, so these lie just below, just above and far outside. The
    // retry fields must keep the 3 and 2000 of the Erase and not take the 7 and 77, while the
    // frame length drops to zero, so the Erase is no longer there to send.
    for (std::uint8_t code : {0, 6, 0x80}) {
        EXPECT_FALSE(engine.QueueCommand(code, 7, 77));
        EXPECT_EQ(engine.txLength, 0);
        EXPECT_EQ(engine.lastCommand.load(), code);
        EXPECT_EQ(engine.retriesLeft.load(), 3);
        EXPECT_EQ(engine.retriesTotal.load(), 3);
        EXPECT_EQ(engine.retryDelayMs.load(), 2000);
    }
    EXPECT_FALSE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));  // no file open
}

TEST_F(EngineTest, QueryCrcCarriesTheImageRange) {
    // A 0x1000-byte image whose last two bytes are chosen so that its CRC is 0xABCD.
    Bytes data = testsupport::PatternBytes(0x1000, 3);
    // The CRC over everything but the tail is computed once, so each candidate below costs only
    // two more bytes instead of a pass over the whole image.
    const std::uint16_t partial = boot::Crc16(data.data(), 0x1000 - 2);
    bool found = false;
    // Two final bytes map one to one onto the 16-bit CRC, so exactly one of the 65536 tails gives
    // the wanted value.
    for (unsigned v = 0; v < 0x10000 && !found; ++v) {
        const std::uint8_t tail[2] = {static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v)};
        std::uint16_t crc = partial;
        for (auto b : tail) {  // continue the CRC over two more bytes
            // The byte enters at the top of the register, since this CRC shifts left. The loop
            // must use the same bit order and polynomial as Crc16; the assertion after the search
            // compares the two.
            crc ^= static_cast<std::uint16_t>(b << 8);
            for (int i = 0; i < 8; ++i)
                crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        if (crc == 0xABCD) {
            data[0x1000 - 2] = tail[0];
            data[0x1000 - 1] = tail[1];
            found = true;
        }
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(boot::Crc16(data), 0xABCD);
    Open(testsupport::ImageHex(0x1D000000, data));
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryCrc, 3, 1000));
    // Read without escapes: code 04, start 0x9D000000, length 0x00001000, image CRC 0xABCD and
    // frame CRC 0x471C, all low byte first. The image sits at 0x1D000000 in the file but is asked
    // for at 0x9D000000. The 10 inside the length is escaped, as is the code 04, which equals the
    // end marker.
    EXPECT_EQ(Frame(), (Bytes{0x01, 0x10, 0x04, 0x00, 0x00, 0x00, 0x9D, 0x00, 0x10, 0x10, 0x00,
                              0x00, 0xCD, 0xAB, 0x1C, 0x47, 0x04}));
}

TEST_F(EngineTest, ProgramRequestOfALoneExtendedAddressRecord) {
    // The second extended address record starts the next request, so the first carries one line.
    Open(Lines({ExtLinear(0x1D00), ExtLinear(0x1D00), Record(0, 0, Bytes(16, 7)),
                testsupport::EndOfFile()}));
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    // Code 03, then the record in binary with its own checksum: 02 + 04 + 1D is 23, and DD brings
    // the sum to zero modulo 256. Only the record type 04 needs an escape.
    EXPECT_EQ(Frame(), (Bytes{0x01, 0x03, 0x02, 0x00, 0x00, 0x10, 0x04, 0x1D, 0x00, 0xDD, 0x85,
                              0x79, 0x04}));
}

TEST_F(EngineTest, ProgramRequestsTakeElevenLinesThenTheRest) {
    std::vector<std::string> lines = {ExtLinear(0x1D00)};
    for (int i = 0; i < 11; ++i)
        lines.push_back(
            Record(0, static_cast<std::uint16_t>(i * 16), Bytes(16, static_cast<std::uint8_t>(i))));
    lines.push_back(testsupport::EndOfFile());
    Open(Lines(lines));

    // The file has 13 lines. The first request takes 11 of them, the address record and ten data
    // records; the eleventh data record goes alone, because the end-of-file record after it has to
    // open a request of its own.
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    EXPECT_EQ(Records().size(), 11u);
    EXPECT_EQ(engine.hex.linesRead.load(), 11u);
    // One command byte, the 7-byte address record and ten records of 16 data bytes plus 5.
    EXPECT_EQ(Body().size(), 1u + 7 + 10 * 21);

    // While this flag is true a Program request begins at the first line of the file; cleared, the
    // next one continues after the last line taken.
    engine.programFromStart = false;
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0], testsupport::RecordBytes(0, 160, Bytes(16, 10)));
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    EXPECT_EQ(Records(), std::vector<Bytes>{testsupport::RecordBytes(1, 0, {})});  // on its own

    // With no line left the call fails and empties the frame, which is how the loops in later
    // tests know that the file is finished.
    EXPECT_FALSE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    EXPECT_EQ(engine.txLength, 0);

    engine.programFromStart = true;  // a new pass starts at the top again
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    EXPECT_EQ(Records().size(), 11u);
}

TEST_F(EngineTest, RecordsThatChangeTheBaseOnlyEverOpenARequest) {
    // Extended addresses (2, 4) set the base; end of file (1) and start addresses (3, 5) reset
    // it. A resend replays its request whole, so none of them may follow another record in it.
    std::vector<std::string> lines = {ExtLinear(0x1D00)};
    for (int i = 0; i < 5; ++i)
        lines.push_back(Record(0, static_cast<std::uint16_t>(i * 16), Bytes(16, 1)));
    lines.push_back(ExtLinear(0x1D01));
    for (int i = 0; i < 12; ++i)
        lines.push_back(Record(0, static_cast<std::uint16_t>(i * 16), Bytes(16, 2)));
    lines.push_back(Record(5, 0, {0x9D, 0x00, 0x10, 0x00}));
    lines.push_back(ExtLinear(0x1D02));
    lines.push_back(Record(0, 0, Bytes(16, 3)));
    lines.push_back(Record(3, 0, {0x00, 0x00, 0x00, 0x00}));
    lines.push_back(testsupport::ExtSegment(0x1000));
    lines.push_back(ExtLinear(0x1D03));
    lines.push_back(Record(0, 0, Bytes(16, 4)));
    lines.push_back(testsupport::EndOfFile());
    Open(Lines(lines));

    std::vector<std::size_t> sizes;
    std::vector<int> firstTypes;
    engine.programFromStart = true;
    while (engine.QueueCommand(boot::BootCommand::Program, 3, 1000)) {
        const auto records = Records();
        sizes.push_back(records.size());
        // Byte 3 of a record is its type, after the count and the two address bytes.
        firstTypes.push_back(records[0][3]);
        for (std::size_t i = 1; i < records.size(); ++i) {
            EXPECT_EQ(records[i][3], 0) << "a record that changes the base after the first";
        }
        engine.programFromStart = false;
    }
    // Traced: address and 5 data; address and 10 data, the limit of 11; the 2 data left over; type
    // 5 alone, as an address follows; address and 1 data; type 3; type 2; address and 1 data; end
    // of file. The sum is 27, the number of lines written.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{6, 11, 2, 1, 2, 1, 1, 2, 1}));
    EXPECT_EQ(firstTypes, (std::vector<int>{4, 4, 0, 5, 4, 3, 2, 4, 1}));
}

TEST_F(EngineTest, LongRecordsNeverOverflowTheFrame) {
    // Records of 255 data bytes that all need stuffing: one data record per request (the first
    // also carries the extended address record), every frame within txFrame, every line carried
    // exactly once.
    struct Case {
        std::size_t perRecord;
        std::uint8_t fill;
        std::size_t expectPerRequest;
    };
    // Each fill value is one that gets escaped, so the data doubles on the wire: a 255-byte record
    // takes at least 510 bytes. With 255 and 64 the room in the frame ends a request; with 32 the
    // limit of 11 lines comes first.
    for (const auto& c : std::vector<Case>{{255, 0x10, 2}, {64, 0x01, 8}, {32, 0x04, 11}}) {
        const Bytes data(c.perRecord * 30, c.fill);
        Open(testsupport::ImageHex(0x1D000000, data, c.perRecord));
        std::size_t lines = 0;
        std::size_t maxPerRequest = 0;
        engine.programFromStart = true;
        while (engine.QueueCommand(boot::BootCommand::Program, 3, 1000)) {
            EXPECT_LE(engine.txLength, boot::kTxFrameSize);
            const auto n = Records().size();
            lines += n;
            maxPerRequest = std::max(maxPerRequest, n);
            engine.programFromStart = false;
        }
        // A record that did not fit must open the next request. If it were dropped or sent twice,
        // this sum would differ from the file's line count.
        EXPECT_EQ(lines, engine.hex.lineCount.load()) << c.perRecord;
        EXPECT_EQ(maxPerRequest, c.expectPerRequest) << c.perRecord;
    }
}

TEST_F(EngineTest, StopWorkerWaitsInFullAndLeavesTheEngineIdle) {
    const std::uint64_t t0 = clock.NowUs();
    engine.StopWorker();  // no worker: returns at once
    // Virtual time moves only when something sleeps on the clock, so an unchanged reading proves
    // that no wait was made.
    EXPECT_EQ(clock.NowUs(), t0);

    boot::NotificationQueue queue;
    engine.StartWorker(&queue);
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
    clock.SleepMs(10);  // sent once by now, waiting for an answer
    const std::uint64_t t1 = clock.NowUs();
    engine.StopWorker();
    // The whole serial stop wait passes, in virtual time, even though the worker has nothing but
    // an unanswered request.
    EXPECT_EQ(clock.NowUs() - t1, 1000u * 1000);
    EXPECT_TRUE(engine.workerExited.load());
    EXPECT_FALSE(engine.WorkerRunning());
    // The request that still had tries left is given up, so a worker started later finds nothing
    // to resend.
    EXPECT_EQ(engine.retriesLeft.load(), 0);
    EXPECT_EQ(engine.txState, 0u);
    EXPECT_EQ(engine.txLength, 0);
    EXPECT_FALSE(engine.noResponse);
}

TEST(EngineStopWait, HidProgramWaitsFifteenHundredMilliseconds) {
    boardsim::VirtualClock clock;
    NullLink link;
    boot::BootEngine engine(link, clock, boot::kHidStopWaitMs);
    boot::NotificationQueue queue;
    engine.StartWorker(&queue);
    const std::uint64_t t = clock.NowUs();
    engine.StopWorker();
    EXPECT_EQ(clock.NowUs() - t, 1500u * 1000);
}

// A device call that outlasts the stop wait (a driver that ignores its time-outs, a board
// that takes no more data): held until CancelPending, or for the test's safety bound.
class HeldLink final : public boot::BootLink {
public:
    // Names the one kind of call that blocks; the other kind returns at once, though it is still
    // counted.
    enum class Held { Read, Write };
    /// ignoresCancel: a driver that never completes a cancelled request (the test's safety
    /// bound, or Release, ends the call).
    explicit HeldLink(Held held, bool ignoresCancel = false)
        : held_(held), ignoresCancel_(ignoresCancel) {}

    std::size_t ReadChunk(std::uint8_t*, std::size_t) override {
        Call(Held::Read);
        return 0;
    }
    void WriteFrame(const std::uint8_t*, std::size_t) override { Call(Held::Write); }
    // The cancel is remembered, so calls begun later return at once too, unless the link was built
    // to ignore it.
    void CancelPending() override {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        ++cancels;
        changed_.notify_all();
    }
    bool Holding() {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }
    // Polls for about five seconds of real time at the least before giving up. Tests need this
    // because the worker reaches the call on its own thread, some time after the command is
    // queued.
    bool WaitUntilHolding() {
        for (int i = 0; i < 5000 && !Holding(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Holding();
    }
    // Also lasting: the current call ends and later ones pass straight through, even on a link
    // that ignores cancels.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Written under the mutex but read without it, so a test reads it only after StopWorker has
    // returned.
    int cancels = 0;

private:
    void Call(Held what) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++calls_;
        if (what != held_ || released_ || (cancelled_ && !ignoresCancel_)) {
            return;
        }
        holding_ = true;
        // The wait gives up the mutex, which is what lets Holding, CancelPending and Release run
        // while the call is held. The predicate is tested again on each wake-up, so a spurious one
        // does not end the call. After 20 seconds the call ends anyway, so a broken stop cannot
        // hang the test run.
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [this] { return released_ || (cancelled_ && !ignoresCancel_); });
        holding_ = false;
    }

    const Held held_;
    const bool ignoresCancel_;
    bool released_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    bool holding_ = false;
    int calls_ = 0;
};

TEST(EngineStopWait, WorkerHeldInADeviceCallIsCancelledAndJoinedWithinTheWaitAndAMargin) {
    for (const auto held : {HeldLink::Held::Read, HeldLink::Held::Write}) {
        const char* name = held == HeldLink::Held::Read ? "read" : "write";
        // Real time is needed here, because the link blocks on a condition variable and a virtual
        // clock would not measure that.
        boot::SystemClock clock;
        HeldLink link(held);
        constexpr std::uint32_t kWaitMs = 200;
        boot::BootEngine engine(link, clock, kWaitMs);
        boot::NotificationQueue queue;
        engine.StartWorker(&queue);
        ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
        for (int i = 0; i < 5000 && !link.Holding(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Without a worker known to be inside the call, the stop below would test the ordinary
        // case and pass for the wrong reason.
        ASSERT_TRUE(link.Holding()) << name;
        const auto start = std::chrono::steady_clock::now();
        engine.StopWorker();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_GE(took.count(), kWaitMs) << name << ": the wait is always taken in full";
        EXPECT_LT(took.count(), kWaitMs + 1000) << name;
        // The stop has two stages: the full wait of 200 ms, then one cancel with up to
        // kStopCancelWaitMs for the worker to leave. The 250 ms on top is allowance for
        // scheduling.
        EXPECT_LT(took.count(), kWaitMs + boot::kStopCancelWaitMs + 250) << name;
        EXPECT_EQ(link.cancels, 1) << name;
        EXPECT_FALSE(engine.WorkerRunning()) << name;
        EXPECT_FALSE(link.Holding()) << name << ": no call in progress";
        // Nothing of the worker's after StopWorker has returned.
        const int calls = link.Calls();
        // A worker that had not been joined would go on polling the link, and the call count would
        // rise within this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(link.Calls(), calls) << name;
    }
}

// The write of a board busy erasing may last seconds: the window's QueueCommand and
// LoadImage meanwhile must not wait for it.
TEST(EngineGuard, TheWindowNeverWaitsOnAWriteInProgress) {
    testsupport::TempDir dir;
    boot::SystemClock clock;
    HeldLink link(HeldLink::Held::Write);
    boot::BootEngine engine(link, clock, 200);
    ASSERT_TRUE(engine.hex.Open(dir.Write("f.hex", Lines({ExtLinear(0x1D00), Record(0, 0, {1, 2, 3, 4}), Record(1, 0, {})}))));
    boot::NotificationQueue queue;
    engine.StartWorker(&queue);
    // The worker picks this up and stays inside WriteFrame, so what follows runs during a write.
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 3, 1000));
    ASSERT_TRUE(link.WaitUntilHolding());
    const auto start = std::chrono::steady_clock::now();
    // This holds only if the worker keeps no lock that QueueCommand needs while it is inside the
    // device call. LoadImage below depends on the same.
    EXPECT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    engine.LoadImage(begin, length, crc);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 100) << "the window waited on the device call";
    // Shows that the write was still in progress throughout; otherwise the short time measured
    // would prove nothing.
    EXPECT_TRUE(link.Holding());
    // Released before the stop, so the worker can leave by itself without a cancel.
    link.Release();
    engine.StopWorker();
}

// A driver that never completes a cancelled request: StopWorker still returns within its
// bound and leaves the worker held (no second worker on that link); once the call ends, the
// next StopWorker joins it.
TEST(EngineStopWait, AWorkerHeldPastItsCancelIsLeftAndJoinedOnceItLeaves) {
    boot::SystemClock clock;
    HeldLink link(HeldLink::Held::Write, /*ignoresCancel=*/true);
    constexpr std::uint32_t kWaitMs = 200;
    boot::BootEngine engine(link, clock, kWaitMs);
    boot::NotificationQueue queue;
    engine.StartWorker(&queue);
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
    ASSERT_TRUE(link.WaitUntilHolding());
    auto start = std::chrono::steady_clock::now();
    // Goes through the full wait, the cancel and the wait after it, then returns with the thread
    // still in the write.
    engine.StopWorker();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), kWaitMs + boot::kStopCancelWaitMs + 250);
    EXPECT_TRUE(engine.WorkerHeld());
    EXPECT_TRUE(link.Holding());
    // No new wait for a held worker, and no second worker.
    start = std::chrono::steady_clock::now();
    engine.StopWorker();
    engine.StartWorker(&queue);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Far below the 200 ms stop wait, so neither call can have waited again.
    EXPECT_LT(took.count(), 50);
    EXPECT_TRUE(engine.WorkerHeld());

    link.Release();
    // The exit flag is awaited before the next stop, because a StopWorker that finds the worker
    // still in the call would return without joining it.
    for (int i = 0; i < 2000 && !engine.workerExited.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.StopWorker();
    EXPECT_FALSE(engine.WorkerHeld());
    EXPECT_FALSE(engine.WorkerRunning());
}

// Owners park an engine whose worker is held; one destroyed anyway (on a board's thread, say)
// must neither end the process, which would cut off every other board, nor return while the
// held call still uses it: its thread waits until the call ends, then joins the worker.
TEST(EngineStopWait, AnEngineDestroyedWithAHeldWorkerWaitsForTheCallToEnd) {
    boot::SystemClock clock;
    HeldLink link(HeldLink::Held::Read, /*ignoresCancel=*/true);
    constexpr std::uint32_t kWaitMs = 200;
    auto engine = std::make_unique<boot::BootEngine>(link, clock, kWaitMs);
    boot::NotificationQueue queue;
    engine->StartWorker(&queue);
    ASSERT_TRUE(link.WaitUntilHolding());
    std::atomic<bool> gone{false};
    std::thread owner([&] {
        engine.reset();
        gone = true;
    });
    // Past the stop's wait, its cancel's and one more, with a margin.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(kWaitMs + 2 * boot::kStopCancelWaitMs + 500));
    EXPECT_FALSE(gone.load()) << "returned while the worker was still in its call";
    EXPECT_TRUE(link.Holding());
    EXPECT_GE(link.cancels, 1);
    link.Release();
    owner.join();
    EXPECT_TRUE(gone.load());
    EXPECT_FALSE(link.Holding());
}

TEST(EngineOverBoard, ProgramsAGeneratedImageThatTheBoardHoldsExactly) {
    testsupport::TempDir dir;
    boardsim::VirtualClock clock;
    boardsim::SimBoard board;
    boardsim::MemoryLink link(clock, board, boardsim::LinkProfile::Serial(false));
    boot::BootEngine engine(link, clock, boot::kSerialStopWaitMs);
    boot::NotificationQueue queue;
    const Bytes data = testsupport::PatternBytes(20000, 11);
    // The image starts 0x1000 bytes below a 64 KB boundary and is 20000 bytes long, so it runs on
    // to 0x1D013E20 and needs a second extended address on the way.
    ASSERT_TRUE(engine.hex.Open(dir.Write("img.hex", testsupport::ImageHex(0x1D00F000, data, 32))));

    engine.StartWorker(&queue);
    // Each turn without a notification sleeps 1 ms of virtual time, giving the worker and the
    // board time to act; after 100 simulated seconds it records a failure. The first notification
    // found must be the response to the given code, so an error or a stray answer fails the test.
    auto await = [&](std::uint8_t code) {
        boot::Notification n;
        for (int i = 0; i < 100000; ++i) {
            if (queue.Pop(n)) {
                EXPECT_EQ(n.kind, boot::NotificationKind::Response);
                EXPECT_EQ(n.code, code);
                return n;
            }
            clock.SleepMs(1);
        }
        ADD_FAILURE() << "no notification for " << int(code);
        return n;
    };
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 3, 2000));
    await(2);
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    await(3);
    // The test queued one Program request, but the 625 data records need at least 57 requests of
    // 11 lines. The worker must have queued the rest itself before the single notification.
    EXPECT_EQ(engine.hex.linesRead.load(), engine.hex.lineCount.load());
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryCrc, 3, 1000));
    const auto crcResponse = await(4);
    std::uint32_t start, length;
    std::uint16_t crc;
    engine.LoadImage(start, length, crc);
    EXPECT_EQ(crcResponse.payloadLength, 2);
    // The board sends its CRC low byte first, and it must equal the one LoadImage computes from
    // the file.
    EXPECT_EQ(crcResponse.payload[0] | (crcResponse.payload[1] << 8), crc);
    engine.StopWorker();

    // Comparing byte by byte, beyond the CRC, shows the first address that differs, and does so
    // with the worker already stopped.
    for (std::uint32_t i = 0; i < length; ++i) {
        ASSERT_EQ(board.FlashAt(start + i), engine.flashImage.At(start + i))
            << std::hex << start + i;
    }
    EXPECT_EQ(board.BadRequests(), 0);
}

// The board checksums a QueryCrc range byte by byte. A range longer than its flash is no
// request a host makes; answering it meant minutes of work (the last row came from fuzzing).
TEST(BoardQueryCrc, RangeLongerThanTheFlashIsNotAnswered) {
    auto le32 = [](std::uint32_t v) {
        return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    };
    auto query = [&](std::uint32_t start, std::uint32_t length) {
        Bytes body{4};
        // An 11-byte body: code 4, start, length, and two zero bytes where the image CRC goes.
        for (const Bytes& part : {le32(start), le32(length), Bytes{0, 0}}) {
            body.insert(body.end(), part.begin(), part.end());
        }
        return body;
    };
    struct Case {
        const char* name;
        Bytes body;
        bool answered;
    };
    // The first two rows sit on either side of the limit, 0x500000 bytes. In the third, start and
    // length both read 0x71717171, a range of almost 1.9 billion bytes.
    const Case cases[] = {
        {"the whole flash", query(0x9D000000, 0x500000), true},
        {"one byte more", query(0x9D000000, 0x500001), false},
        {"fuzz input",
         [] {
             Bytes b(30, 0x71);
             b[0] = 4;
             return b;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each row, so that its first request is the one from this row.
        boardsim::SimBoard board;
        // The encoder for responses serves here to frame a request, as markers, escapes and CRC
        // are the same in both directions.
        const Bytes frame = boardsim::SimBoard::EncodeResponse(c.body);
        std::vector<boardsim::Emission> out;
        board.Receive(frame.data(), frame.size(), out);
        // The request must be recorded even when it is refused. That tells a deliberate silence
        // from a frame the board could not decode.
        ASSERT_EQ(board.Requests().size(), 1u);
        EXPECT_EQ(board.Requests()[0].answered, c.answered);
        EXPECT_EQ(out.size(), c.answered ? 1u : 0u);
    }
}

}  // namespace
