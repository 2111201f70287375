#pragma once

#include <cstdint>
#include <functional>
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

/// A port whose open, refused for a reason that may pass (a modem manager probing a new port,
/// udev not yet done with its group), is tried again for as long as again() says so; again()
/// pauses between tries and tells whoever waits. ended() hears the open's last result.
class RetryingPort final : public SerialPortControl {
public:
    using Again = std::function<bool(const PortOpenResult& refusal)>;
    using Ended = std::function<void(const PortOpenResult& result)>;
    RetryingPort(SerialPortControl& port, Again again, Ended ended = {})
        : port_(port), again_(std::move(again)), ended_(std::move(ended)) {}

    PortOpenResult OpenPort(const std::string& name, std::uint32_t baud) override {
        PortOpenResult result = port_.OpenPort(name, baud);
        while (!result.Ok() && result.mayPass && again_(result))
            result = port_.OpenPort(name, baud);
        if (ended_)
            ended_(result);
        return result;
    }
    bool ClosePort() override { return port_.ClosePort(); }
    bool IsOpen() const override { return port_.IsOpen(); }
    bool BoardDisconnected() const override { return port_.BoardDisconnected(); }

private:
    SerialPortControl& port_;
    Again again_;
    Ended ended_;
};

}  // namespace serial
