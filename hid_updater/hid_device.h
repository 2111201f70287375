#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hid {

/// The bootloader's USB ids.
inline constexpr std::uint32_t kVendorId = 0x04D8;
inline constexpr std::uint32_t kProductId = 0x003C;

/// The udev rule that gives the logged-in user access to the bootloader's hidraw node.
inline constexpr const char* kUdevRuleFile = "60-lumaris-bootloader.rules";

/// One present device with the bootloader's ids, for listing. What the link cannot tell is
/// empty (initialized here, so that a listing that fills only the first fields stays short).
struct DeviceEntry {
    std::string path;
    std::string serialNumber;  ///< UTF-8; empty when the device gives none
    std::string product;       ///< UTF-8; empty when the device gives none
    /// The device as the system knows it: another board at the same path gives another key
    /// (Windows: the device instance id and its arrival).
    std::string device = {};
    std::string usbId = {};    ///< vendor:product, lower-case hex: "04d8:003c"
    std::string usbPath = {};  ///< the USB location of the device's parent: the board's socket
};

struct FindResult {
    bool attached = false;
    /// One line for the log when a matching device is present but could not be opened;
    /// empty otherwise.
    std::string cause;
    /// The device is present but refused the open for a reason that may pass by itself: no
    /// permission yet (udev has not given the node its group) or busy.
    bool mayPass = false;
};

/// Finding and closing the board, as the update sequence needs it. UI thread only, and
/// only while no worker uses the device.
class HidDeviceControl {
public:
    virtual ~HidDeviceControl() = default;
    /// Attaches the first present device whose ids equal vendorId and productId and that
    /// opens; a device attached before is closed first.
    virtual FindResult FindDevice(std::uint32_t vendorId, std::uint32_t productId) = 0;
    /// Closes the attached device; nothing when none is attached.
    virtual void CloseDevice() = 0;
    virtual bool Attached() const = 0;
    /// The device went away while it was attached (the board was unplugged): a transfer
    /// failed as a removed device fails, and the device is no longer listed when asked.
    /// Cleared by the next FindDevice; UI thread.
    virtual bool BoardDisconnected() const = 0;
};

/// A device whose open, refused for a reason that may pass (udev not yet done with its node's
/// group, busy), is tried again for as long as again() says so; again() pauses between tries
/// and tells whoever waits. ended() hears the search's last result.
class RetryingDevice final : public HidDeviceControl {
public:
    using Again = std::function<bool(const FindResult& refusal)>;
    using Ended = std::function<void(const FindResult& result)>;
    RetryingDevice(HidDeviceControl& device, Again again, Ended ended = {})
        : device_(device), again_(std::move(again)), ended_(std::move(ended)) {}

    FindResult FindDevice(std::uint32_t vendorId, std::uint32_t productId) override {
        FindResult result = device_.FindDevice(vendorId, productId);
        while (!result.attached && result.mayPass && again_(result))
            result = device_.FindDevice(vendorId, productId);
        if (ended_)
            ended_(result);
        return result;
    }
    void CloseDevice() override { device_.CloseDevice(); }
    bool Attached() const override { return device_.Attached(); }
    bool BoardDisconnected() const override { return device_.BoardDisconnected(); }

private:
    HidDeviceControl& device_;
    Again again_;
    Ended ended_;
};

}  // namespace hid
