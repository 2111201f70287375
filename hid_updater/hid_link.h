#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/boot_link.h"
#include "hid_updater/hid_device.h"
#include "hid_updater/hid_report.h"

struct hid_device_;

namespace hid {

/// The board over USB HID, on hidapi: 65-byte output reports (report id 0, then a 64-byte
/// slice of the frame) and 64-byte input reports that feed the decoder whole.
///
/// LoadHidLibrary, FindDevice and CloseDevice run on the UI thread while no worker runs;
/// ReadChunk and WriteFrame on the worker thread only. One handle serves both directions.
/// Links of several boards may live on several threads: every call into hidapi's global state
/// (init, exit, enumerate, open) is made under one process-wide lock, here and in ListDevices.
class HidLink final : public boot::BootLink, public HidDeviceControl {
public:
    HidLink();
    ~HidLink() override;
    HidLink(const HidLink&) = delete;
    HidLink& operator=(const HidLink&) = delete;

    /// Initialises hidapi (once per process, however many links) and sets hidLoaded. Until
    /// it has succeeded FindDevice finds nothing.
    void LoadHidLibrary();
    /// Restricts FindDevice to the device at path (as ListDevices gives it); empty: any.
    void SetDevicePath(std::string path) { devicePath_ = std::move(path); }

    FindResult FindDevice(std::uint32_t vendorId, std::uint32_t productId) override;
    void CloseDevice() override;
    bool Attached() const override { return attached.load(); }
    bool BoardDisconnected() const override;
    /// The path of the device the last FindDevice attached; empty when it attached none.
    const std::string& FoundPath() const { return foundPath_; }

    /// One input report, waiting at most kReadWaitMs: its data bytes (64 for this device),
    /// or 0 when none came, on an error, or at once when no device is attached.
    std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) override;
    /// ceil(length / 64) output reports, the last one filled up with zeros; a report that
    /// cannot be written ends the frame. Nothing when no device is attached.
    void WriteFrame(const std::uint8_t* frame, std::size_t length) override;
    /// The reports of a frame not yet written are dropped and later reads and writes return
    /// at once, until the next FindDevice. A report already handed to the system finishes
    /// or fails within the driver's own time-out: hidraw's write cannot be interrupted.
    void CancelPending() override { cancelled_ = true; }
    /// A report handed to hidraw ends within the kernel's time-out for a USB transfer, and
    /// only then: a stop waits it out rather than leave the worker held.
    std::uint32_t CancelWaitMs() const override { return kDriverWriteTimeoutMs + 500; }
    static constexpr std::uint32_t kDriverWriteTimeoutMs = 5000;

    /// The present devices whose ids equal vendorId and productId, in enumeration order.
    static std::vector<DeviceEntry> ListDevices(std::uint32_t vendorId, std::uint32_t productId);

    bool hidLoaded = false;
    /// Read by the worker on every pass; changed only while no worker runs.
    std::atomic<bool> attached{false};

private:
    struct DeviceCloser {
        void operator()(hid_device_* device) const;
    };
    class Library;

    /// Set by the worker when a read fails as a removed device does; cleared by FindDevice.
    std::atomic<bool> disconnected_{false};
    /// Set by CancelPending; cleared by FindDevice.
    std::atomic<bool> cancelled_{false};
    std::unique_ptr<Library> library_;  ///< before device_: the device closes first
    std::unique_ptr<hid_device_, DeviceCloser> device_;
    std::string devicePath_;
    std::string foundPath_;
};

}  // namespace hid
