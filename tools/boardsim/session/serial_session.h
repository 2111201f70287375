#pragma once

#include <functional>
#include <string>

#include "engine/boot_engine.h"
#include "sequence/sequence_runner.h"
#include "serial_updater/serial_update_sequence.h"
#include "tools/boardsim/memory_link.h"
#include "tools/boardsim/session/recording_view.h"
#include "tools/boardsim/sim_board.h"
#include "tools/boardsim/virtual_clock.h"

namespace boardsim {

/// The serial port as the sequence sees it, over an in-memory link: it opens only under its
/// own name, and can be told to refuse the line settings.
class SimSerialPort final : public serial::SerialPortControl {
public:
    explicit SimSerialPort(MemoryLink& link);
    serial::PortOpenResult OpenPort(const std::string& name, std::uint32_t baud) override;
    bool ClosePort() override;
    bool IsOpen() const override { return open_; }
    bool BoardDisconnected() const override { return disconnected; }

    std::string name = "sim0";
    bool refuseSettings = false;
    /// What BoardDisconnected reports: the port as if it had gone away.
    bool disconnected = false;
    int opens = 0;
    std::uint32_t lastBaud = 0;

private:
    MemoryLink& link_;
    bool open_ = false;
};

class SerialRecordingView final : public RecordingView<serial::SerialView> {
public:
    using RecordingView::RecordingView;

    std::string GetPortName() override { return portName; }
    void DisableInputsForUpdate() override { Event("disable"); }
    void RestoreControls() override {
        Progress(false);
        Event("restore");
    }

    std::string portName = "sim0";
};

/// The serial program's whole update (engine, worker thread, sequence) against a simulated
/// board, on a virtual clock: deterministic and fast.
class SerialSession {
public:
    explicit SerialSession(SimFaults faults = {}, LinkProfile profile = LinkProfile::Serial(false));

    /// Clicks Update and runs handlers until the update has ended; false when it was still
    /// running after limitMs of virtual time (a hang).
    bool RunUpdate(std::uint64_t limitMs = 600000);
    /// Runs handlers until done() or limitMs of virtual time.
    bool RunUntil(const std::function<bool()>& done, std::uint64_t limitMs);
    /// The board's flash equals the engine's image over the image's range.
    bool FlashMatchesImage();

    VirtualClock clock;
    SimBoard board;
    MemoryLink link;
    SimSerialPort port;
    boot::BootEngine engine;
    boot::NotificationQueue queue;
    seq::SequenceRunner runner;
    SerialRecordingView view;
    serial::SerialUpdateSequence sequence;
};

/// The board's flash against the engine's image over the range LoadImage gives.
bool BoardHoldsImage(boot::BootEngine& engine, const SimBoard& board);

}  // namespace boardsim
