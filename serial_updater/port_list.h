#pragma once

#include <string>
#include <vector>

namespace serial {

struct PortEntry {
    std::string name;         ///< as the port box shows it and OpenPort takes it
    std::string usbId;        ///< "vvvv:pppp" when the port is a USB device, else empty
    std::string description;  ///< what the system calls the device, when it says
};

/// The serial ports present, sorted by name as text. Throws std::runtime_error when they
/// cannot be listed at all (bootflash on Linux: its port-list module is missing).
std::vector<PortEntry> ListSerialPorts();

}  // namespace serial
