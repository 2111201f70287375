#pragma once

#include <memory>
#include <string>
#include <vector>

namespace station {

/// One port or device present, as the watch sees it.
struct BoardPort {
    std::string path;  ///< what the update opens: a port path or name, or a HID device path
    std::string slot;  ///< the fixture's socket: the USB path or location path, else path
};

/// What the watch polls: the ports or devices present now. Listing opens no port.
class BoardLister {
public:
    virtual ~BoardLister() = default;
    /// Called from the watch thread only.
    virtual std::vector<BoardPort> List() = 0;
};

/// The serial ports present that match one of patterns: a port name or path, or a glob (`*`,
/// `?`, `[...]`); on Windows COM names, matched without regard to case.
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

/// The slot of a port or device path: on Linux the USB path of its sysfs device, on Windows
/// its location path; else the path itself.
std::string SlotOf(const std::string& path);

}  // namespace station
