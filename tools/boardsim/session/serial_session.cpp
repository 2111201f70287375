/*
 * Builds a whole serial update in memory, where opening the simulated port is what makes the link
 * to the board usable. The sequence drives port, engine and view, and the run calls step the
 * runner on virtual time until the sequence is no longer busy or a limit passes.
 */
#include "tools/boardsim/session/serial_session.h"

namespace boardsim {

SimSerialPort::SimSerialPort(MemoryLink& link) : link_(link) {
    link_.SetUsable(false);
}

serial::PortOpenResult SimSerialPort::OpenPort(const std::string& portName, std::uint32_t baud) {
    // Closing first means a refused open leaves the link unusable, whatever state the port was in.
    ClosePort();
    ++opens;
    lastBaud = baud;
    if (portName != name) {
        return {serial::PortOpenResult::Status::CannotOpen, ""};
    }
    if (refuseSettings) {
        return {serial::PortOpenResult::Status::SettingsRefused, ""};
    }
    open_ = true;
    link_.SetUsable(true);
    return {serial::PortOpenResult::Status::Opened, ""};
}

bool SimSerialPort::ClosePort() {
    const bool wasOpen = open_;
    open_ = false;
    link_.SetUsable(false);
    return wasOpen;
}

// Members are built in the header's order, so each is handed only members that already exist.
SerialSession::SerialSession(SimFaults faults, LinkProfile profile)
    : board(faults),
      link(clock, board, profile),
      port(link),
      engine(link, clock, boot::kSerialStopWaitMs),
      runner(clock, clock.MainWaiter(), queue),
      view(runner),
      sequence(engine, port, view, queue) {
    runner.Attach(sequence);
}

bool SerialSession::RunUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
    return runner.RunUntil(done, clock.NowUs() + limitMs * 1000);
}

bool SerialSession::RunUpdate(std::uint64_t limitMs) {
    sequence.OnUpdateClick();
    return RunUntil([this] { return !sequence.Busy(); }, limitMs);
}

bool SerialSession::FlashMatchesImage() {
    return BoardHoldsImage(engine, board);
}

bool BoardHoldsImage(boot::BootEngine& engine, const SimBoard& board) {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    // The CRC is an unused output here, because the flash is compared byte by byte over the range.
    engine.LoadImage(start, length, crc);
    return FlashEquals(board, engine.flashImage, start, length);
}

}  // namespace boardsim
