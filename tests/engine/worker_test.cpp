// The worker's timing and dispatch on a virtual clock: sends, resends, give-up, follow-on
// Program requests, and the quirks that follow from the order of its steps.

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "engine/boot_engine.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/sim_board.h"
#include "tools/boardsim/virtual_clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ResponseFrame(Bytes body) {
    return boardsim::SimBoard::EncodeResponse(body);
}

// A link that answers from a script: chunks become readable at given ticks; every write is
// logged with its tick. ReadChunk waits up to 3 ms like the serial link.
class ScriptedLink final : public boot::BootLink {
public:
    explicit ScriptedLink(boot::BootClock& clock) : clock_(clock) {}
    struct Write {
        std::uint32_t tick;
        Bytes frame;
    };

    void At(std::uint64_t us, Bytes chunk) { chunks_.push_back({us, std::move(chunk)}); }
    // Answer every write with this frame, after delayUs.
    void AnswerWith(Bytes frame, std::uint64_t delayUs = 500) {
        answer_ = std::move(frame);
        answerDelayUs_ = delayUs;
    }

    std::size_t ReadChunk(std::uint8_t* out, std::size_t cap) override {
        ++reads;
        const std::uint64_t now = clock_.NowUs();
        if (chunks_.empty() || chunks_.front().first > now + 3000) {
            clock_.SleepUntilUs(now + 3000);
            return 0;
        }
        if (chunks_.front().first > now)
            clock_.SleepUntilUs(chunks_.front().first);
        Bytes c = std::move(chunks_.front().second);
        chunks_.pop_front();
        const std::size_t n = std::min(cap, c.size());
        std::copy_n(c.begin(), n, out);
        return n;
    }
    void WriteFrame(const std::uint8_t* f, std::size_t n) override {
        writes.push_back({clock_.TickMs(), Bytes(f, f + n)});
        if (!answer_.empty())
            At(clock_.NowUs() + answerDelayUs_, answer_);
    }

    std::vector<Write> writes;
    int reads = 0;

private:
    boot::BootClock& clock_;
    std::deque<std::pair<std::uint64_t, Bytes>> chunks_;
    Bytes answer_;
    std::uint64_t answerDelayUs_ = 0;
};

class WorkerTest : public ::testing::Test {
protected:
    WorkerTest() { engine.SetOwner(&queue); }
    // Runs worker passes on this thread until virtual time reaches ms from the start.
    void RunFor(std::uint32_t ms) {
        const std::uint64_t end = clock.NowUs() + std::uint64_t{ms} * 1000;
        while (clock.NowUs() < end)
            engine.RunWorkerPass();
    }
    std::vector<boot::Notification> Drain() {
        std::vector<boot::Notification> out;
        boot::Notification n;
        while (queue.Pop(n))
            out.push_back(n);
        return out;
    }

    boardsim::VirtualClock clock;
    ScriptedLink link{clock};
    boot::BootEngine engine{link, clock, boot::kSerialStopWaitMs};
    boot::NotificationQueue queue;
};

TEST_F(WorkerTest, AnsweredRequestIsSentOnceAndPostedOnce) {
    link.AnswerWith(ResponseFrame({0x01, 0x01, 0x00}), 200 * 1000);
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
    RunFor(3000);
    EXPECT_EQ(link.writes.size(), 1u);
    EXPECT_EQ(engine.resends.load(), 0u);
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, boot::NotificationKind::Response);
    EXPECT_EQ(posted[0].code, 1);
    EXPECT_EQ(posted[0].payloadLength, 2);
    EXPECT_EQ(posted[0].payload[0], 0x01);
    EXPECT_EQ(engine.retriesLeft.load(), 0);
    EXPECT_EQ(engine.txState, 0u);
}

TEST_F(WorkerTest, UnansweredRequestIsResentAfterTheDelayThenGivenUp) {
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // Again with the tick counter 1.5 s below its wrap: the resends straddle it.
            const auto nowMs = static_cast<std::uint32_t>(clock.NowUs() / 1000);
            clock.SetTickBase(0xFFFFFFFFu - 1500u - nowMs);
        }
        link.writes.clear();
        ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
        std::uint32_t gaveUpTick = 0;
        std::vector<boot::Notification> posted;
        for (int pass = 0; pass < 2000 && posted.empty(); ++pass) {
            engine.RunWorkerPass();
            posted = Drain();
            gaveUpTick = clock.TickMs();
        }
        ASSERT_EQ(link.writes.size(), 3u);
        EXPECT_EQ(engine.resends.load(), 2u * (round + 1u)) << "the first send is no resend";
        const std::uint32_t gap1 = link.writes[1].tick - link.writes[0].tick;
        const std::uint32_t gap2 = link.writes[2].tick - link.writes[1].tick;
        // More than D ms after the previous send, within one pass (3 ms read + 1 ms sleep).
        EXPECT_GT(gap1, 1000u);
        EXPECT_LE(gap1, 1005u);
        EXPECT_GT(gap2, 1000u);
        EXPECT_LE(gap2, 1005u);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].kind, boot::NotificationKind::NoResponse);
        EXPECT_EQ(posted[0].code, 1);
        // Given up one pass after the third send, reported the pass after that.
        EXPECT_LE(gaveUpTick - link.writes[2].tick, 10u);
    }
}

TEST_F(WorkerTest, ResponseSplitOverTwoReadsIsDispatchedOnce) {
    const Bytes frame = ResponseFrame({0x02});
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 3, 2000));
    engine.RunWorkerPass();  // sends
    link.At(clock.NowUs() + 100, Bytes(frame.begin(), frame.begin() + 2));
    link.At(clock.NowUs() + 20000, Bytes(frame.begin() + 2, frame.end()));
    RunFor(10);
    EXPECT_TRUE(Drain().empty());
    RunFor(20);
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, 2);
}

TEST_F(WorkerTest, ProgramResponsesChainTheNextRequestInTheSamePass) {
    testsupport::TempDir dir;
    std::vector<std::string> lines = {testsupport::ExtLinear(0x1D00)};
    for (int i = 0; i < 30; ++i)
        lines.push_back(testsupport::Record(0, static_cast<std::uint16_t>(16 * i), Bytes(16, 3)));
    lines.push_back(testsupport::EndOfFile());
    ASSERT_TRUE(engine.hex.Open(dir.Write("p.hex", testsupport::Lines(lines))));
    link.AnswerWith(ResponseFrame({0x03}), 100);

    // Neither value is a default: a chained request must take both from the one before it.
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 4, 700));
    std::vector<boot::Notification> posted;
    int passes = 0;
    while (posted.empty() && passes < 100) {
        engine.RunWorkerPass();
        ++passes;
        posted = Drain();
    }
    // 31 lines and the end-of-file record, which opens a request of its own: four requests,
    // each sent in the pass that read the previous answer.
    ASSERT_EQ(link.writes.size(), 4u);
    EXPECT_EQ(passes, 5);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, 3);
    EXPECT_TRUE(engine.programFromStart);
    EXPECT_EQ(engine.hex.linesRead.load(), 32u);
    EXPECT_EQ(engine.retriesTotal.load(), 4);
    EXPECT_EQ(engine.retryDelayMs.load(), 700);
}

TEST_F(WorkerTest, RunApplicationNeverPostsAnything) {
    for (bool answered : {true, false}) {
        link.AnswerWith(answered ? ResponseFrame({0x05}) : Bytes{}, 100);
        ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::RunApplication, 3, 1000));
        const std::size_t before = link.writes.size();
        RunFor(50);
        EXPECT_EQ(link.writes.size(), before + 1);
        EXPECT_TRUE(Drain().empty());
        EXPECT_EQ(engine.retriesLeft.load(), 0);
        EXPECT_EQ(engine.txState, 0u);
    }
}

TEST_F(WorkerTest, FramesWithOtherCodesEndTheRequestSilently) {
    for (std::uint8_t code : {0x05, 0x00, 0x80}) {
        link.AnswerWith(ResponseFrame({code}), 100);
        ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
        RunFor(3000);
        EXPECT_TRUE(Drain().empty()) << int(code);
        EXPECT_EQ(engine.retriesLeft.load(), 0);
    }
}

TEST_F(WorkerTest, ResponseRightAfterAGiveUpIsPostedThenTheNoResponse) {
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 1, 1000));
    engine.RunWorkerPass();  // the only send
    engine.RunWorkerPass();  // Last sent -> given up
    ASSERT_TRUE(engine.noResponse);
    link.At(clock.NowUs(), ResponseFrame({0x02}));
    engine.RunWorkerPass();  // the late answer is dispatched; the no-response test waits
    engine.RunWorkerPass();
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].kind, boot::NotificationKind::Response);
    EXPECT_EQ(posted[1].kind, boot::NotificationKind::NoResponse);
    EXPECT_EQ(posted[1].code, 2);
}

TEST_F(WorkerTest, AValidFrameBeforeTheFirstSendDisarmsTheRequest) {
    link.At(clock.NowUs(), ResponseFrame({0x01}));
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 3, 1000));
    RunFor(5000);
    EXPECT_TRUE(link.writes.empty());
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, 1);
}

TEST_F(WorkerTest, PostedPayloadIsACopy) {
    link.AnswerWith(ResponseFrame({0x04, 0x34, 0x12}), 100);
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
    RunFor(10);
    link.At(clock.NowUs(), ResponseFrame({0x01, 0x99, 0x99, 0x99}));
    RunFor(10);
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].code, 4);
    EXPECT_EQ(posted[0].payloadLength, 2);
    EXPECT_EQ(posted[0].payload[0], 0x34);
    EXPECT_EQ(posted[0].payload[1], 0x12);
    EXPECT_EQ(posted[1].payloadLength, 3);
}

TEST(WorkerThread, StopRequestedBeforeStartNeitherReadsNorWrites) {
    boardsim::VirtualClock clock;
    ScriptedLink link(clock);
    boot::BootEngine engine(link, clock, boot::kSerialStopWaitMs);
    boot::NotificationQueue queue;
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::QueryInfo, 3, 1000));
    // The flag is cleared by StartWorker; a worker that finds it set at its first test leaves
    // at once. Start, then stop before the worker's first turn.
    engine.StartWorker(&queue);
    engine.stopRequested.store(true);
    engine.StopWorker();
    EXPECT_TRUE(engine.workerExited.load());
    EXPECT_EQ(link.reads, 0);
    EXPECT_TRUE(link.writes.empty());
}

TEST(WorkerThread, RestartedWorkerNeverResendsTheOldRequest) {
    boardsim::VirtualClock clock;
    ScriptedLink link(clock);
    boot::BootEngine engine(link, clock, boot::kSerialStopWaitMs);
    boot::NotificationQueue queue;
    engine.StartWorker(&queue);
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Erase, 3, 2000));
    clock.SleepMs(10);
    engine.StopWorker();
    const std::size_t before = link.writes.size();
    EXPECT_EQ(before, 1u);
    engine.StartWorker(&queue);
    clock.SleepMs(5000);
    engine.StopWorker();
    EXPECT_EQ(link.writes.size(), before);
    boot::Notification n;
    while (queue.Pop(n))
        EXPECT_NE(n.connection, 2u) << "the new connection reported the old request";
}

}  // namespace
