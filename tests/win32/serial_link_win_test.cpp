// The Windows serial link against the simulated board on COM5: the line settings a previous
// program left on the port, and an answer it left unread in the driver.
//
// scripts/windows.sh runs it under Wine with boardsim on the pseudo-terminal that COM5 maps to.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "serial_updater/serial_link.h"
#include "tests/support/hex_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const wchar_t* kPath = L"\\\\.\\COM5";
const Bytes kQueryInfoFrame = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};

// Another program's handle on the port, as it leaves it.
struct OtherProgram {
    OtherProgram()
        : port(::CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~OtherProgram() {
        if (port != INVALID_HANDLE_VALUE)
            ::CloseHandle(port);
    }
    DCB State() const {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(::GetCommState(port, &dcb));
        return dcb;
    }
    void Write(const Bytes& bytes) const {
        DWORD written = 0;
        ASSERT_TRUE(
            ::WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }
    HANDLE port;
};

DCB StateOf(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(::GetCommState(port, &dcb));
    return dcb;
}

// Each setting drops, replaces or holds back frame bytes, or stalls writes on a board that
// drives no handshake line: whatever a previous program left, OpenPort turns it off.
TEST(SerialLinkWin, OpenPortTurnsOffWhatAPreviousProgramLeftOnTheLine) {
    struct Setting {
        const char* name;
        std::function<void(DCB&)> set;
        std::function<bool(const DCB&)> on;
    };
    const std::vector<Setting> settings = {
        {"XON/XOFF on output", [](DCB& d) { d.fOutX = TRUE; },
         [](const DCB& d) { return d.fOutX != 0; }},
        {"XON/XOFF on input", [](DCB& d) { d.fInX = TRUE; },
         [](const DCB& d) { return d.fInX != 0; }},
        {"NUL stripping", [](DCB& d) { d.fNull = TRUE; },
         [](const DCB& d) { return d.fNull != 0; }},
        {"abort on error", [](DCB& d) { d.fAbortOnError = TRUE; },
         [](const DCB& d) { return d.fAbortOnError != 0; }},
        {"error character", [](DCB& d) { d.fErrorChar = TRUE; },
         [](const DCB& d) { return d.fErrorChar != 0; }},
        {"CTS output handshake", [](DCB& d) { d.fOutxCtsFlow = TRUE; },
         [](const DCB& d) { return d.fOutxCtsFlow != 0; }},
        {"DSR output handshake", [](DCB& d) { d.fOutxDsrFlow = TRUE; },
         [](const DCB& d) { return d.fOutxDsrFlow != 0; }},
        {"DSR sensitivity", [](DCB& d) { d.fDsrSensitivity = TRUE; },
         [](const DCB& d) { return d.fDsrSensitivity != 0; }},
        {"parity",
         [](DCB& d) {
             d.Parity = EVENPARITY;
             d.fParity = TRUE;
         },
         [](const DCB& d) { return d.Parity != NOPARITY || d.fParity != 0; }},
    };
    DCB left{};
    std::vector<const char*> kept;
    {
        OtherProgram other;
        ASSERT_NE(other.port, INVALID_HANDLE_VALUE) << "COM5: is the simulated board up?";
        DCB dcb = other.State();
        for (const auto& s : settings)
            s.set(dcb);
        dcb.BaudRate = 9600;
        ASSERT_TRUE(::SetCommState(other.port, &dcb));
    }
    {
        // What the driver reports to the next program: the settings it keeps across opens.
        OtherProgram next;
        left = next.State();
        for (const auto& s : settings)
            if (s.on(left))
                kept.push_back(s.name);
    }
    std::printf("kept across opens by this driver:");
    for (const char* k : kept)
        std::printf(" [%s]", k);
    std::printf("\n");

    serial::SerialLink link;
    ASSERT_EQ(link.OpenPort("COM5", 115200).status, serial::PortOpenResult::Status::Opened);
    const DCB now = StateOf(static_cast<HANDLE>(link.port));
    for (const auto& s : settings)
        EXPECT_FALSE(s.on(now)) << s.name;
    EXPECT_EQ(now.BaudRate, 115200u);
    EXPECT_EQ(now.ByteSize, 8);
    EXPECT_EQ(now.StopBits, ONESTOPBIT);
    EXPECT_TRUE(now.fBinary);
    EXPECT_EQ(now.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(now.fDtrControl, left.fDtrControl) << "DTR as the driver has it";
    link.ClosePort();
}

// An answer left unread in the driver by the previous connection (here a Program answer, which
// would make the worker send records before QueryInfo) is gone once OpenPort returns: the first
// frame read is the answer to this connection's first request.
TEST(SerialLinkWin, AnAnswerLeftInTheDriverIsNotReadAfterOpenPort) {
    testsupport::TempDir dir;
    const std::string file =
        dir.Write("image.hex", testsupport::ImageHex(0x1D004000, Bytes(64, 0x5A), 16));
    boot::SystemClock clock;
    serial::SerialLink unused;
    boot::BootEngine engine(unused, clock, boot::kSerialStopWaitMs);
    ASSERT_TRUE(engine.hex.Open(file));
    ASSERT_TRUE(engine.QueueCommand(boot::BootCommand::Program, 3, 1000));
    const Bytes program(engine.txFrame.begin(), engine.txFrame.begin() + engine.txLength);
    {
        OtherProgram other;
        ASSERT_NE(other.port, INVALID_HANDLE_VALUE) << "COM5: is the simulated board up?";
        other.Write(program);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // answered, never read
    }

    serial::SerialLink link;
    ASSERT_EQ(link.OpenPort("COM5", 115200).status, serial::PortOpenResult::Status::Opened);
    link.WriteFrame(kQueryInfoFrame.data(), kQueryInfoFrame.size());
    boot::FrameDecoder decoder;
    std::uint8_t chunk[serial::SerialLink::kChunkSize];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!decoder.frameReady && std::chrono::steady_clock::now() < until)
        decoder.DecodeChunk(chunk, link.ReadChunk(chunk, sizeof chunk));
    ASSERT_TRUE(decoder.frameReady) << "the board answers QueryInfo";
    EXPECT_EQ(decoder.rxBody[0], 0x01) << "the first frame read answers QueryInfo";
    link.ClosePort();
}

// A driver that ignores the read time-out (here none is set, so a read waits for a whole chunk
// from a board that sends nothing): ReadChunk still returns within its bound, and StopWorker
// ends a worker that reads, within its wait plus a margin.
TEST(SerialLinkWin, ReadsAreBoundedWhenTheDriverIgnoresTheTimeOut) {
    serial::SerialLink link;
    ASSERT_EQ(link.OpenPort("COM5", 115200).status, serial::PortOpenResult::Status::Opened);
    COMMTIMEOUTS none{};
    ASSERT_TRUE(::SetCommTimeouts(static_cast<HANDLE>(link.port), &none));
    using Clock = std::chrono::steady_clock;
    std::uint8_t chunk[serial::SerialLink::kChunkSize];
    auto start = Clock::now();
    EXPECT_EQ(link.ReadChunk(chunk, sizeof chunk), 0u);
    EXPECT_LT(Clock::now() - start,
              std::chrono::milliseconds(serial::SerialLink::kReadBoundMs + 1000));

    boot::SystemClock clock;
    boot::NotificationQueue queue;
    boot::BootEngine engine(link, clock, boot::kSerialStopWaitMs);
    engine.StartWorker(&queue);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    start = Clock::now();
    engine.StopWorker();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(boot::kSerialStopWaitMs + 1000));
    EXPECT_FALSE(engine.WorkerRunning());
    EXPECT_TRUE(link.ClosePort());
}

}  // namespace
