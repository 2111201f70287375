#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/boot_link.h"
#include "serial_updater/serial_port.h"

#ifdef _WIN32
struct _OVERLAPPED;
#endif

namespace serial {

/// The open port as the system knows it: a HANDLE on Windows, a descriptor elsewhere.
#ifdef _WIN32
using PortHandle = void*;
inline constexpr PortHandle kNoPort = nullptr;
#else
using PortHandle = int;
inline constexpr PortHandle kNoPort = -1;
#endif

/// The board's virtual serial port: opened exclusively at the caller's baud rate, 8N1, raw,
/// RTS raised where the device has modem lines. ReadChunk and WriteFrame run on the worker
/// thread; OpenPort and ClosePort on the UI thread while no worker runs. The port closes with
/// the object at the latest.
class SerialLink final : public boot::BootLink, public SerialPortControl {
public:
    /// At most this many bytes per read.
    static constexpr std::size_t kChunkSize = 245;
    /// A read with nothing to deliver returns after this long.
    static constexpr int kReadWaitMs = 3;
    /// A write of n bytes gives up after this plus n milliseconds.
    static constexpr int kWriteWaitMs = 500;
#ifdef _WIN32
    /// A read still pending after this long is cancelled: a driver may ignore kReadWaitMs.
    static constexpr int kReadBoundMs = 50;
#endif

    SerialLink() = default;
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    PortOpenResult OpenPort(const std::string& name, std::uint32_t baud) override;
    bool ClosePort() override;
    bool IsOpen() const override { return port != kNoPort; }
    /// A failure that only a removed device gives was seen, and the port is gone now: a
    /// stalled transfer can give the same codes while the board is still there.
    bool BoardDisconnected() const override {
        return disconnected_.load() && !openedName_.empty() && !PortPresent(openedName_);
    }

    /// Up to kChunkSize bytes: on POSIX once bytes have arrived and then a frame's end or a
    /// quiet gap of three byte times follows (within kReadWaitMs), on Windows what arrived
    /// within kReadWaitMs; 0 after about kReadWaitMs when nothing came.
    std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) override;
    /// The whole frame, or as much as went out within kWriteWaitMs + n ms.
    void WriteFrame(const std::uint8_t* frame, std::size_t length) override;
    /// Ends the wait of the read or write in progress at once, and refuses the later ones,
    /// until the next OpenPort.
    void CancelPending() override;

    /// The device a port name stands for: on POSIX a path as it is, a bare name under /dev;
    /// on Windows "\\.\" + name, the form that reaches COM10 and above as well.
    static std::string DevicePath(const std::string& name);
    /// Whether the system has the port now, without opening it (a board plugged in late).
    static bool PortPresent(const std::string& name);

    /// The open port; kNoPort when closed.
    PortHandle port = kNoPort;
    /// Bytes delivered by the latest read.
    std::uint32_t bytesRead = 0;

private:
#ifdef _WIN32
    /// A read or write failed with error (a Win32 code): notes a removed device.
    void NoteFailure(unsigned long error);
    /// Prepares a transfer's OVERLAPPED; false once CancelPending has run.
    bool Begin(_OVERLAPPED& overlapped);
    /// Waits for a started (or pending) transfer, at most boundMs or until CancelPending, then
    /// cancels it and waits for the system to let go of its buffer. The bytes transferred.
    std::uint32_t Finish(_OVERLAPPED& overlapped, bool started, std::uint32_t boundMs);
    void* ioEvent_ = nullptr;      ///< the worker's transfers complete through it
    void* cancelEvent_ = nullptr;  ///< set by CancelPending
#endif
    /// Set by the worker when a read or write fails as a removed port does; cleared by
    /// OpenPort.
    std::atomic<bool> disconnected_{false};
    /// The name the port was last opened by; UI thread.
    std::string openedName_;
#ifndef _WIN32
    /// Readable once CancelPending has run: every wait of a read or write polls it with the
    /// port. Opened and closed with the port.
    int cancelFd_ = -1;
    /// Waits for events on the port, at most timeoutMs: 1 with the port's events in *revents,
    /// 0 on time-out or interruption, -1 once CancelPending has run.
    int PollPort(short events, int timeoutMs, short* revents);
#endif
    /// How long a read that has bytes waits for the next one (POSIX): three bytes' time.
    std::uint32_t quietGapUs_ = 300;
};

}  // namespace serial
