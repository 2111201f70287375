#pragma once

#include <memory>
#include <string>
#include <vector>

namespace station {

/// The unit plugged in, as the system names it, so that a record names the board and not only
/// its socket. Empty fields where the system does not tell.
struct UnitIdentity {
    std::string serialNumber;  ///< the USB serial number (iSerialNumber)
    std::string usbId;         ///< vendor:product, lower-case hex: "04d8:000a"
    std::string usbPath;       ///< 1-1.2 (Linux sysfs), the location path on Windows

    bool operator==(const UnitIdentity&) const = default;
};

/// One port or device present, as the watch sees it.
struct BoardPort {
    std::string path;  ///< what the update opens: a port path or name, or a HID device path
    std::string slot;  ///< the fixture's socket: the USB path or location path, else path
    /// What path opens, as the system knows it: two names of one device give the same key; a
    /// board re-enumerated or swapped, or a name re-pointed, gives a new one. Linux: the
    /// character device's numbers and, for USB, the USB device's bus and device numbers
    /// (renumbered at every enumeration); Windows: the device instance. Empty: unknown (then
    /// path stands for it).
    std::string device;
    UnitIdentity unit;
};

/// What the watch polls: the ports or devices present now. Listing opens no port.
class BoardLister {
public:
    virtual ~BoardLister() = default;
    /// Called from the watch thread only.
    virtual std::vector<BoardPort> List() = 0;
    /// The patterns that matched no port at the last List(), as given (serial only): a
    /// mistyped pattern would otherwise wait in silence.
    virtual std::vector<std::string> Unmatched() const { return {}; }
};

/// The serial ports present that match one of patterns: a port name or path, or a glob (`*`,
/// `?`, `[...]`); on Windows COM names, matched without regard to case. A pattern that begins
/// with "usb:" (usb:COM*) admits only the ports of USB devices that match the rest.
std::unique_ptr<BoardLister> MakeSerialLister(std::vector<std::string> patterns);

/// The HID bootloaders present (04D8:003C), through the HID link's one listing function.
std::unique_ptr<BoardLister> MakeHidLister();

/// Glob match of name against pattern (`*` and `?` do not cross '/' on POSIX; `[...]` sets).
/// On Windows without regard to case.
bool MatchesPattern(const std::string& pattern, const std::string& name);

/// The USB path (e.g. 1-1.2) in a sysfs device path, such as
/// /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/tty/ttyACM0: the last
/// component that names a USB port chain. Empty when there is none (no USB device).
std::string UsbPathInSysfs(const std::string& sysfsPath);

/// The unit behind a serial port or HID device path, read from the system without opening
/// anything; for the records of the single-board commands.
UnitIdentity UnitOfPort(const std::string& path);

/// BoardPort::device of a port or device path, read without opening it; empty when the system
/// does not tell (the path then stands for the device).
std::string DeviceOf(const std::string& path);

#ifndef _WIN32
/// What sysfs, under sysRoot ("/sys"), tells of the character device devMajor:devMinor: its key
/// ("c166:0", and " usb1/7" for a USB device's bus and device numbers) and its unit. The key
/// alone when sysfs does not know the device (a pseudo-terminal).
struct SysfsDevice {
    std::string device;
    UnitIdentity unit;
};
SysfsDevice DeviceInSysfs(const std::string& sysRoot, unsigned devMajor, unsigned devMinor);
#endif

/// The slot of a port or device path: on Linux the USB path of its sysfs device, on Windows
/// its location path; else the path itself.
std::string SlotOf(const std::string& path);

}  // namespace station
