// Whole serial updates in real time over a pseudo-terminal, against the simulated board:
// the link, the worker thread and the sequence as the programs run them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "sequence/sequence_runner.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"
#include "tests/support/hex_builder.h"
#include "tests/support/update_logs.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/session/serial_session.h"

namespace {

using Lines = std::vector<std::string>;

// Runs a complete serial update in real time, with the parts wired as the programs wire them and a
// simulated board at the other end of a pseudo-terminal. A click on Update starts the sequence,
// which drives the engine over the link, while the runner works on the test's thread until the
// sequence is no longer busy. The view stands in for the window: it supplies the port name and HEX
// path and records log lines and messages for the tests to compare. Members are built in the order
// declared and several hold references to earlier ones, so that order must stay; the board is
// destroyed last.
struct RealTimeSerial {
    explicit RealTimeSerial(boardsim::PtyBoard::Options options) : board(std::move(options)) {
        std::string error;
        EXPECT_TRUE(board.Start(&error)) << error;
        view.portName = board.DevicePath();
        runner.Attach(sequence);
    }
    bool Run(std::uint64_t limitMs = 60000) {
        sequence.OnUpdateClick();
        // The deadline is absolute, in microseconds on the runner's own clock: the default 60000
        // ms adds 60,000,000. The click has to come first, since an idle sequence would meet the
        // condition at once.
        return runner.RunUntil([this] { return !sequence.Busy(); }, clock.NowUs() + limitMs * 1000);
    }

    boardsim::PtyBoard board;
    boot::SystemClock clock;
    serial::SerialLink link;
    boot::BootEngine engine{link, clock, boot::kSerialStopWaitMs};
    boot::NotificationQueue queue;
    boot::SystemEventWaiter waiter;
    seq::SequenceRunner runner{clock, waiter, queue};
    boardsim::SerialRecordingView view{runner};
    serial::SerialUpdateSequence sequence{engine, link, view, queue};
};

// Each test gets its own fixture and so its own folder. The folder outlives the test body's
// locals, so the HEX file is there for as long as the sequence may read it.
class SerialPtyTest : public ::testing::Test {
protected:
    std::string Image(std::size_t bytes) {
        return dir.Write(
            "Panel_DACQ_2.hex",
            testsupport::ImageHex(0x1D000400, testsupport::PatternBytes(bytes, 9), 32));
    }
    testsupport::TempDir dir;
};

TEST_F(SerialPtyTest, CompleteUpdateAt115200Baud) {
    RealTimeSerial rt({});
    rt.view.hexPath = Image(6000);
    ASSERT_TRUE(rt.Run());
    EXPECT_EQ(rt.view.record.log, testsupport::kSerialSuccessLog);
    // The board is stopped before its state is compared, so nothing changes it during the checks.
    rt.board.Stop();
    EXPECT_TRUE(boardsim::BoardHoldsImage(rt.engine, rt.board.Board()));
    EXPECT_TRUE(rt.board.Board().ApplicationStarted());
    EXPECT_EQ(rt.board.Board().BadRequests(), 0);
}

TEST_F(SerialPtyTest, DataOfFlowControlAndNulBytesArrivesWhateverThePortWasLeftWith) {
    RealTimeSerial rt({});
    {
        // An earlier program left flow control, stripping and CR handling on the port.
        const int other = ::open(rt.board.DevicePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(other, &tio), 0);
        // These settings belong to the terminal, not to this descriptor, so they are still in
        // force after the close below, when the link opens the port.
        tio.c_iflag |= IXON | IXOFF | IXANY | ISTRIP | ICRNL | IGNCR | PARMRK | INPCK;
        tio.c_cflag |= CRTSCTS;
        ASSERT_EQ(::tcsetattr(other, TCSANOW, &tio), 0);
        ::close(other);
    }
    std::vector<std::uint8_t> data(8000);
    // 0x11 and 0x13 are XON and XOFF, which flow control would swallow, and 0x0D is the CR that
    // IGNCR drops. ISTRIP clears bit 7, which would turn 0x91 and 0x93 into 0x11 and 0x13.
    const std::uint8_t kHostile[] = {0x00, 0x11, 0x13, 0x11, 0x00, 0x13, 0x0D, 0x91, 0x93};
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = kHostile[i % sizeof kHostile];
    rt.view.hexPath = dir.Write("Panel_DACQ_2.hex", testsupport::ImageHex(0x1D000400, data, 32));
    ASSERT_TRUE(rt.Run());
    EXPECT_EQ(rt.view.record.log, testsupport::kSerialSuccessLog);
    rt.board.Stop();
    EXPECT_TRUE(boardsim::BoardHoldsImage(rt.engine, rt.board.Board()));
    EXPECT_EQ(rt.board.Board().BadRequests(), 0);
}

TEST_F(SerialPtyTest, BoardVanishingMidTransferEndsAsNoResponse) {
    boardsim::PtyBoard::Options options;
    options.vanishAfterPrograms = 3;
    RealTimeSerial rt(options);
    rt.view.hexPath = Image(20000);
    using Clock = std::chrono::steady_clock;
    // The zero time point means the loss has not been seen yet. The condition below replaces it
    // once, the first time it finds the board gone, so later passes don't move the start of the
    // measurement.
    Clock::time_point vanished{};
    rt.sequence.OnUpdateClick();
    ASSERT_TRUE(rt.runner.RunUntil(
        [&] {
            if (vanished == Clock::time_point{} && rt.board.Vanished())
                vanished = Clock::now();
            return !rt.sequence.Busy();
        },
        rt.clock.NowUs() + 60000000ull));
    const auto ended = Clock::now();
    ASSERT_TRUE(rt.board.Vanished());
    // Program's three sends a second apart, then the stop's wait: a bound, with a margin.
    EXPECT_LT(ended - vanished, std::chrono::milliseconds(3 * 1000 + 1000 + 1500));
    // The last line can follow "Disconnected" because the link remembers a lost board after its
    // port is closed.
    EXPECT_EQ(rt.view.record.LogFrom("Programming..."),
              (Lines{"Programming...", "No Response from the device. Operation failed",
                     "Verify COM port selection", "Disconnected", "The board was disconnected."}));
    EXPECT_EQ(rt.view.record.messages,
              Lines{"No response from the device. Operation failed. Verify COM port selection."});
    EXPECT_FALSE(rt.engine.WorkerRunning());
    EXPECT_FALSE(rt.link.IsOpen());
}

TEST_F(SerialPtyTest, PortHeldByAnotherProgramSendsNothing) {
    RealTimeSerial rt({});
    // A second link in this process is enough to hold the port, and it stays open until the test
    // ends.
    serial::SerialLink holder;
    ASSERT_TRUE(holder.OpenPort(rt.board.DevicePath(), 115200).Ok());
    rt.view.hexPath = Image(1000);
    ASSERT_TRUE(rt.Run());
    EXPECT_EQ(rt.view.record.messages,
              Lines{"Cannot open the COM port! Verify COM port selection."});
    // A fatal check, because the next line indexes the third entry.
    ASSERT_EQ(rt.view.record.log.size(), 3u);
    EXPECT_NE(rt.view.record.log[2].find("in use by another program"), std::string::npos);
    rt.board.Stop();
    // The refusal has to come before any traffic: not one request may have reached the board.
    EXPECT_TRUE(rt.board.Board().Requests().empty());
}

}  // namespace
