// The serial link on real terminals: a pseudo-terminal stands in for the board's port.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/removed_device.h"
#include "serial_updater/serial_link.h"
#include "tests/support/hex_builder.h"

namespace {

using serial::PortOpenResult;
using serial::SerialLink;

// A bare pseudo-terminal: the test plays the board on the master side.
class Pty {
public:
    Pty() {
        int slave = -1;
        char name[128];
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        ::close(slave);  // the link opens it by path
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Pty() { Close(); }
    void Close() {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    std::vector<std::uint8_t> ReadAll(std::size_t expected) {
        std::vector<std::uint8_t> got;
        for (int i = 0; i < 200 && got.size() < expected; ++i) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                std::uint8_t buf[2048];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.insert(got.end(), buf, buf + n);
            }
        }
        return got;
    }
    int master = -1;
    std::string path;
};

TEST(SerialLink, AppliesRaw8N1AtTheCallersBaudRate) {
    Pty pty;
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());  // no modem lines: RTS is not an error
    termios tio{};
    ASSERT_EQ(::tcgetattr(link.port, &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_TRUE(link.ClosePort());
    EXPECT_FALSE(link.ClosePort());
}

TEST(SerialLink, SettingsLeftByAnEarlierProgramAreTurnedOff) {
    Pty pty;
    {
        // What a terminal program may leave on the port: flow control both ways, parity
        // marking and stripping, break and CR handling, a cooked line without CLOCAL/CREAD.
        const int other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(other, &tio), 0);
        tio.c_iflag |= IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | IGNBRK | BRKINT | ICRNL |
                       INLCR | IGNCR | IUCLC | IMAXBEL;
        tio.c_cflag |= CRTSCTS | PARENB | PARODD | CSTOPB;
        tio.c_cflag &= ~static_cast<tcflag_t>(CLOCAL | CREAD);
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        ASSERT_EQ(::tcsetattr(other, TCSANOW, &tio), 0);
        ASSERT_EQ(::tcgetattr(other, &tio), 0);
        ASSERT_NE(tio.c_cflag & CRTSCTS, 0u) << "the terminal does not keep CRTSCTS";
        ::close(other);
    }
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    termios tio{};
    ASSERT_EQ(::tcgetattr(link.port, &tio), 0);
    const struct {
        const char* name;
        tcflag_t flags;
        tcflag_t set;
    } kFlags[] = {
        {"IXON", IXON, tio.c_iflag},       {"IXOFF", IXOFF, tio.c_iflag},
        {"IXANY", IXANY, tio.c_iflag},     {"INPCK", INPCK, tio.c_iflag},
        {"PARMRK", PARMRK, tio.c_iflag},   {"ISTRIP", ISTRIP, tio.c_iflag},
        {"IGNBRK", IGNBRK, tio.c_iflag},   {"BRKINT", BRKINT, tio.c_iflag},
        {"ICRNL", ICRNL, tio.c_iflag},     {"INLCR", INLCR, tio.c_iflag},
        {"IGNCR", IGNCR, tio.c_iflag},     {"IUCLC", IUCLC, tio.c_iflag},
        {"CRTSCTS", CRTSCTS, tio.c_cflag}, {"PARENB", PARENB, tio.c_cflag},
        {"CSTOPB", CSTOPB, tio.c_cflag},   {"OPOST", OPOST, tio.c_oflag},
        {"ICANON", ICANON, tio.c_lflag},   {"ECHO", ECHO, tio.c_lflag},
        {"ISIG", ISIG, tio.c_lflag},       {"IEXTEN", IEXTEN, tio.c_lflag},
    };
    for (const auto& f : kFlags)
        EXPECT_EQ(f.set & f.flags, 0u) << f.name << " is still on";
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST(SerialLink, MovesEveryByteUntranslated) {
    Pty pty;
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    // Control characters of a cooked line (CR, XON/XOFF, ^C, DEL) must pass as they are.
    std::vector<std::uint8_t> frame(1000);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7);
    frame[1] = 0x0D;
    frame[2] = 0x11;
    frame[3] = 0x13;
    frame[4] = 0x03;
    link.WriteFrame(frame.data(), frame.size());
    EXPECT_EQ(pty.ReadAll(frame.size()), frame);

    const std::vector<std::uint8_t> answer = {0x01, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x04};
    ASSERT_EQ(::write(pty.master, answer.data(), answer.size()),
              static_cast<ssize_t>(answer.size()));
    std::uint8_t buf[256];
    std::size_t n = 0;
    for (int i = 0; i < 100 && n == 0; ++i)
        n = link.ReadChunk(buf, sizeof buf);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + n), answer);
    EXPECT_EQ(link.bytesRead, n);
}

TEST(SerialLink, ReadsAtMost245BytesAndReturnsWhenNothingComes) {
    Pty pty;
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    const std::vector<std::uint8_t> burst(600, 0x42);
    ASSERT_EQ(::write(pty.master, burst.data(), burst.size()), 600);
    std::uint8_t buf[1024];
    std::size_t total = 0;
    for (int i = 0; i < 200 && total < 600; ++i) {
        const std::size_t n = link.ReadChunk(buf, sizeof buf);
        EXPECT_LE(n, SerialLink::kChunkSize);
        total += n;
    }
    EXPECT_EQ(total, 600u);
    // Nothing pending: the read gives up on its own (a bound, not a speed goal).
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(link.ReadChunk(buf, sizeof buf), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

TEST(SerialLink, ASecondOpenOfTheSamePortIsRefused) {
    Pty pty;
    SerialLink first;
    SerialLink second;
    ASSERT_TRUE(first.OpenPort(pty.path, 115200).Ok());
    const PortOpenResult r = second.OpenPort(pty.path, 115200);
    EXPECT_EQ(r.status, PortOpenResult::Status::CannotOpen);
    EXPECT_NE(r.cause.find("in use by another program"), std::string::npos) << r.cause;
    EXPECT_FALSE(second.IsOpen());
    first.ClosePort();
    EXPECT_TRUE(second.OpenPort(pty.path, 115200).Ok());
}

// Another process holds the port, with an exclusive lock as our programs do, or without any
// (a terminal program, ModemManager probing a new port): the open is refused and names it.
TEST(SerialLink, APortHeldByAnotherProcessIsRefusedAndNamesThatProcess) {
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        Pty pty;
        int ready[2];
        int release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe calls after fork.
            ::close(ready[0]);
            ::close(release[1]);  // else the release below never reads end-of-file
            const int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
            const char ok =
                (fd >= 0 && (!locked || ::flock(fd, LOCK_EX | LOCK_NB) == 0)) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char ok = '0';
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, '1');

        SerialLink link;
        const PortOpenResult r = link.OpenPort(pty.path, 115200);
        const bool openWhileHeld = link.IsOpen();
        link.ClosePort();
        ::close(release[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);

        EXPECT_EQ(r.status, PortOpenResult::Status::CannotOpen);
        EXPECT_FALSE(openWhileHeld);
        EXPECT_NE(r.cause.find("in use by another program"), std::string::npos) << r.cause;
        EXPECT_NE(r.cause.find(", pid " + std::to_string(child) + ")"), std::string::npos)
            << r.cause;
        EXPECT_TRUE(link.OpenPort(pty.path, 115200).Ok()) << "the holder has exited";
    }
}

// A board that stopped reading leaves frames queued; closing discards them rather than wait
// for them to drain (which a USB serial port does for up to 30 s).
TEST(SerialLink, ClosingDiscardsOutputTheBoardNeverRead) {
    Pty pty;  // the master never reads while the link writes
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    const std::vector<std::uint8_t> frame(512, 0x55);
    std::size_t written = 0;
    for (int i = 0; i < 40; ++i) {  // far more than the terminal's queues hold
        link.WriteFrame(frame.data(), frame.size());
        written += frame.size();
    }
    EXPECT_TRUE(link.ClosePort());
    const std::size_t delivered = pty.ReadAll(written).size();
    EXPECT_LT(delivered, written / 2) << "the queued output was sent on after the close";
}

TEST(SerialLink, AWriteHeldByABoardThatTakesNoMoreDataEndsWhenCancelled) {
    Pty pty;  // the master never reads: once the terminal's queues are full, writes wait
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    // Full until the terminal has moved what it queued on to the other side: no room comes.
    const std::vector<std::uint8_t> filler(4096, 0x55);
    for (int i = 0; i < 100; ++i) {
        while (::write(link.port, filler.data(), filler.size()) > 0) {
        }
        pollfd room{link.port, POLLOUT, 0};
        if (::poll(&room, 1, 50) == 0)
            break;
    }
    using Clock = std::chrono::steady_clock;
    const std::vector<std::uint8_t> frame(1000, 0x55);  // held for up to 1.5 s otherwise
    Clock::time_point returned;
    std::thread worker([&] {
        link.WriteFrame(frame.data(), frame.size());
        returned = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto cancelled = Clock::now();
    link.CancelPending();
    worker.join();
    ASSERT_GT(returned, cancelled) << "the write never waited";
    EXPECT_LT(returned - cancelled, std::chrono::milliseconds(200));
    // Until the port is opened again, reads and writes return at once.
    const auto t0 = Clock::now();
    link.WriteFrame(frame.data(), frame.size());
    std::uint8_t buf[256];
    EXPECT_EQ(link.ReadChunk(buf, sizeof buf), 0u);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_FALSE(link.BoardDisconnected());

    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    const std::vector<std::uint8_t> answer = {0x01, 0x02, 0x04};
    ASSERT_EQ(::write(pty.master, answer.data(), answer.size()), 3);
    std::size_t n = 0;
    for (int i = 0; i < 100 && n == 0; ++i)
        n = link.ReadChunk(buf, sizeof buf);
    EXPECT_EQ(n, answer.size()) << "the cancel outlived the port";
}

TEST(SerialLink, OpenFailuresTellTheirCause) {
    testsupport::TempDir dir;
    SerialLink link;
    Pty pty;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    // An open port is closed first, even when the new open fails.
    const PortOpenResult missing = link.OpenPort((dir.Path() / "ttyNONE").string(), 115200);
    EXPECT_EQ(missing.status, PortOpenResult::Status::CannotOpen);
    EXPECT_NE(missing.cause.find("does not exist"), std::string::npos) << missing.cause;
    EXPECT_FALSE(link.IsOpen());
    SerialLink other;
    EXPECT_TRUE(other.OpenPort(pty.path, 115200).Ok()) << "the old handle was not closed";

    // Something that opens but is no terminal refuses the line settings.
    const std::string file = dir.Write("not-a-tty", "x");
    EXPECT_EQ(link.OpenPort(file, 115200).status, PortOpenResult::Status::SettingsRefused);
    EXPECT_FALSE(link.IsOpen());
}

TEST(SerialLink, TypedNames) {
    EXPECT_EQ(SerialLink::DevicePath("ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(SerialLink::DevicePath("ttyUSB12"), "/dev/ttyUSB12");
    EXPECT_EQ(SerialLink::DevicePath("/dev/serial/by-id/usb-board-if00"),
              "/dev/serial/by-id/usb-board-if00");
    EXPECT_EQ(SerialLink::DevicePath("/tmp/port"), "/tmp/port");
}

TEST(SerialLink, AVanishedDeviceReadsNothingAndWritesDoNotHang) {
    Pty pty;
    SerialLink link;
    ASSERT_TRUE(link.OpenPort(pty.path, 115200).Ok());
    std::uint8_t buf[256];
    const std::vector<std::uint8_t> frame(100, 0x55);
    // A board that is there but quiet is not taken for a vanished one.
    EXPECT_EQ(link.ReadChunk(buf, sizeof buf), 0u);
    link.WriteFrame(frame.data(), frame.size());
    EXPECT_FALSE(link.BoardDisconnected());
    pty.Close();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(link.ReadChunk(buf, sizeof buf), 0u);
    EXPECT_TRUE(link.BoardDisconnected());
    link.WriteFrame(frame.data(), frame.size());
    EXPECT_TRUE(link.ClosePort());
    EXPECT_TRUE(link.BoardDisconnected()) << "the cause is told after the port is closed";

    // A write alone notices it too; the next open starts clear.
    Pty other;
    ASSERT_TRUE(link.OpenPort(other.path, 115200).Ok());
    EXPECT_FALSE(link.BoardDisconnected());
    other.Close();
    link.WriteFrame(frame.data(), frame.size());
    EXPECT_TRUE(link.BoardDisconnected());
}

TEST(SerialLink, WindowsErrorsOfARemovedDevice) {
    namespace w = platform::win;
    for (const std::uint32_t code :
         {w::kErrorFileNotFound, w::kErrorAccessDenied, w::kErrorBadCommand, w::kErrorGenFailure,
          w::kErrorDevNotExist, w::kErrorNoSuchDevice, w::kErrorDeviceNotConnected,
          w::kErrorDeviceRemoved})
        EXPECT_TRUE(w::IsRemovedDeviceError(code)) << code;
    // Success, a cancelled transfer (ERROR_OPERATION_ABORTED), a time-out (WAIT_TIMEOUT,
    // ERROR_SEM_TIMEOUT), I/O still pending, a busy driver: the board is still there.
    for (const std::uint32_t code : {0u, 995u, 258u, 121u, 997u, 170u, 1117u})
        EXPECT_FALSE(w::IsRemovedDeviceError(code)) << code;
}

TEST(SerialLink, ClosedLinkDoesNothing) {
    SerialLink link;
    std::uint8_t buf[16];
    EXPECT_EQ(link.ReadChunk(buf, sizeof buf), 0u);
    link.WriteFrame(buf, sizeof buf);
    EXPECT_FALSE(link.ClosePort());
}

}  // namespace
