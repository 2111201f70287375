#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/boot_link.h"
#include "hid_updater/hid_device.h"
#include "hid_updater/hid_report.h"
#include "hid_updater/win32_hid_api.h"

namespace hid {

/// The board over USB HID on Windows: the HID library loaded at run time, the device found
/// through SetupAPI and opened twice (one handle for output reports, one for input reports,
/// both overlapped), 65-byte reports with the report id first.
///
/// LoadHidLibrary, FindDevice and CloseDevice run on the UI thread while no worker runs;
/// ReadChunk and WriteFrame on the worker thread only.
class HidLink final : public boot::BootLink, public HidDeviceControl {
public:
    /// Uses the Win32 table current when it is made (the system's, or a test's).
    HidLink();
    ~HidLink() override;
    HidLink(const HidLink&) = delete;
    HidLink& operator=(const HidLink&) = delete;

    /// Loads hid.dll from the system folder and looks up HidD_GetHidGuid, HidD_GetAttributes
    /// and HidD_GetSerialNumberString. Until the first two are there FindDevice finds nothing.
    void LoadHidLibrary();
    /// Restricts FindDevice to the device at path (as ListDevices gives it); empty: any.
    void SetDevicePath(std::string path) { devicePath_ = std::move(path); }
    /// The path of the device that the last FindDevice attached; empty when none.
    const std::string& FoundPath() const { return foundPath_; }
    /// The window that a match registers for device-interface notifications; none: no
    /// registration (the notifications change nothing the program does).
    void SetNotificationWindow(HWND window) { window_ = window; }

    FindResult FindDevice(std::uint32_t vendorId, std::uint32_t productId) override;
    void CloseDevice() override;
    bool Attached() const override { return attached.load(); }
    bool BoardDisconnected() const override;

    /// One overlapped read of a 65-byte input report, waited for at most kReadWaitMs and
    /// cancelled when it has not completed: the 64 bytes after the report id, or 0.
    std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) override;
    /// ceil(length / 64) overlapped writes of 65-byte output reports, one after the other, each
    /// waited for until the board takes it (a board busy erasing may take seconds) or
    /// CancelPending ends it; the first that fails ends the frame.
    void WriteFrame(const std::uint8_t* frame, std::size_t length) override;
    /// Cancels the read or write in progress, from any thread, and makes those after it return
    /// at once until the next FindDevice.
    void CancelPending() override;

    /// The present devices whose ids equal vendorId and productId, in enumeration order, with
    /// what the device and the device tree tell of each: its serial number (the device's own
    /// string, else the one its USB device's instance id carries), its device key and the
    /// USB location of its parent.
    static std::vector<DeviceEntry> ListDevices(std::uint32_t vendorId, std::uint32_t productId);
    /// The present device at path as the device tree alone tells it, without opening it: its
    /// device key, serial number (from the instance id), vendor:product and USB location.
    /// Only path is filled when it is present but not in the tree; nothing when not present.
    static DeviceEntry DeviceAt(const std::string& path);

    bool hidLoaded = false;
    /// Read by the worker on every pass; changed only while no worker runs.
    std::atomic<bool> attached{false};

private:
    /// Visits the device path and device node of every present HID interface, in order, until
    /// visit returns true. Nothing when the library is not loaded.
    void ForEachInterface(
        const std::function<bool(const std::wstring& path, DEVINST node)>& visit) const;
    /// The device's serial number string; empty when it gives none.
    std::string SerialNumber(HANDLE device) const;
    /// Fills entry's device key and USB location, and its serial number and ids where still
    /// empty, from the device tree at node.
    void Describe(DEVINST node, DeviceEntry& entry) const;
    HANDLE Open(const std::wstring& path, DWORD flags);
    void Close(HANDLE& handle);
    /// A read or write failed with error: notes a removed device.
    void NoteFailure(DWORD error);
    bool QueryIds(HANDLE device, std::uint32_t& vendorId, std::uint32_t& productId);

    const win::Win32Hid& api_;
    HMODULE hidLibrary_ = nullptr;  ///< never unloaded: the process may still call into it
    win::GetAttributesFn hidGetAttributes_ = nullptr;
    win::GetHidGuidFn hidGetHidGuid_ = nullptr;
    win::GetSerialNumberFn hidGetSerialNumber_ = nullptr;  ///< optional: serial numbers only
    mutable GUID hidClassGuid_{};  ///< fetched afresh by every enumeration
    /// Set by the worker when a read or write fails as a removed device does; cleared by
    /// FindDevice.
    std::atomic<bool> disconnected_{false};
    std::atomic<bool> cancelled_{false};  ///< set by CancelPending, cleared by FindDevice
    HANDLE writeHandle_ = nullptr;
    HANDLE readHandle_ = nullptr;
    HWND window_ = nullptr;
    HDEVNOTIFY deviceNotification_ = nullptr;
    std::string devicePath_;
    std::string foundPath_;
};

}  // namespace hid
