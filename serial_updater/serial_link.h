#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/boot_link.h"
#include "serial_updater/serial_port.h"

namespace serial {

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

    SerialLink() = default;
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    PortOpenResult OpenPort(const std::string& name, std::uint32_t baud) override;
    bool ClosePort() override;
    bool IsOpen() const override { return port >= 0; }

    /// Up to kChunkSize bytes, as soon as any have arrived, else 0 after about kReadWaitMs.
    std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) override;
    /// The whole frame, or as much as went out within kWriteWaitMs + n ms.
    void WriteFrame(const std::uint8_t* frame, std::size_t length) override;

    /// The device a port name stands for: a path as it is, a bare name under /dev.
    static std::string DevicePath(const std::string& name);

    /// The open port's descriptor; -1 when closed.
    int port = -1;
    /// Bytes delivered by the latest read.
    std::uint32_t bytesRead = 0;
};

}  // namespace serial
