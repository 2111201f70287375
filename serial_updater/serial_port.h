#pragma once

#include <cstdint>
#include <string>

namespace serial {

inline constexpr std::uint32_t kBaudRate = 115200;

struct PortOpenResult {
    enum class Status {
        Opened,
        CannotOpen,       ///< no such port, no access, or held by another program
        SettingsRefused,  ///< the port opened but refused the line settings
    };
    Status status = Status::CannotOpen;
    /// One line for the log that tells the cause apart; empty when there is nothing to add.
    std::string cause;
    /// Refused for a reason that may pass by itself: no permission yet (udev has not given a
    /// new node its group), or the port is busy or in use (a modem manager probing it).
    bool mayPass = false;
    /// Who holds the port ("ModemManager, pid 812") when it is in use and the system tells.
    std::string holder = {};

    bool Ok() const { return status == Status::Opened; }
};

/// Opening and closing the port, as the update sequence needs it. UI thread only, and only
/// while no worker uses the port.
class SerialPortControl {
public:
    virtual ~SerialPortControl() = default;
    /// Closes a port still open, then opens name at baud, 8N1, exclusively.
    virtual PortOpenResult OpenPort(const std::string& name, std::uint32_t baud) = 0;
    /// Closes the port; true when one was open.
    virtual bool ClosePort() = 0;
    virtual bool IsOpen() const = 0;
    /// The port went away while it was open (the board was unplugged): a read or a write
    /// failed as a removed device fails, and the port is not present when asked. Cleared by
    /// the next OpenPort; UI thread.
    virtual bool BoardDisconnected() const = 0;
};

}  // namespace serial
