#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "hid_updater/hid_device.h"
#include "hid_updater/hid_update_sequence.h"
#include "sequence/sequence_runner.h"
#include "tools/boardsim/memory_link.h"
#include "tools/boardsim/session/recording_view.h"
#include "tools/boardsim/sim_board.h"
#include "tools/boardsim/virtual_clock.h"

namespace boardsim {

/// The board's HID device as the sequence sees it, over an in-memory link: present and
/// openable unless told otherwise, found only by the bootloader's ids.
class SimHidDevice final : public hid::HidDeviceControl {
public:
    explicit SimHidDevice(MemoryLink& link);
    hid::FindResult FindDevice(std::uint32_t vendorId, std::uint32_t productId) override;
    void CloseDevice() override;
    bool Attached() const override { return attached_; }
    bool BoardDisconnected() const override { return disconnected; }

    bool present = true;   ///< a device with the bootloader's ids is plugged in
    bool openable = true;  ///< false: present, but opening it fails with `cause`
    std::string cause;
    /// What BoardDisconnected reports: the device as if it had gone away.
    bool disconnected = false;
    int finds = 0;
    std::uint32_t lastVendorId = 0;
    std::uint32_t lastProductId = 0;

private:
    MemoryLink& link_;
    bool attached_ = false;
};

/// Forwards to an in-memory link and stamps every frame that reached it, for tests of the
/// send timing. Worker thread, like every link; read the stamps once the worker is stopped
/// (or on a VirtualClock, whose turn-taking orders the threads).
class StampedLink final : public boot::BootLink {
public:
    StampedLink(boot::BootClock& clock, MemoryLink& link) : clock_(clock), link_(link) {}
    std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) override {
        return link_.ReadChunk(chunk, capacity);
    }
    void WriteFrame(const std::uint8_t* frame, std::size_t length) override;

    std::vector<std::uint64_t> writesUs;

private:
    boot::BootClock& clock_;
    MemoryLink& link_;
};

class HidRecordingView final : public RecordingView<hid::HidView> {
public:
    HidRecordingView(seq::SequenceRunner& runner, boot::BootClock& clock)
        : RecordingView(runner), clock_(clock) {}

    // Also when each line came, and the bar's values as events.
    void AppendLog(const std::string& text) override;
    void SetProgress(std::uint32_t range, std::uint32_t position) override;
    void ClearLog() override;
    void EnableStepTexts() override { Event("steptexts"); }
    void EnableInputs(bool on) override { Event(on ? "inputs:on" : "inputs:off"); }
    int Board() override { return board; }

    int board = hid::kInterfaceBoard;
    /// When each line of record.log was appended, in clock microseconds.
    std::vector<std::uint64_t> logTimesUs;

private:
    boot::BootClock& clock_;
};

/// The HID program's whole update (engine, worker thread, sequence) against a simulated
/// board, on a virtual clock: deterministic and fast.
class HidSession {
public:
    explicit HidSession(SimFaults faults = {}, LinkProfile profile = LinkProfile::Hid(false));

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
    StampedLink stamped;
    SimHidDevice device;
    boot::BootEngine engine;
    boot::NotificationQueue queue;
    seq::SequenceRunner runner;
    HidRecordingView view;
    hid::HidUpdateSequence sequence;
};

}  // namespace boardsim
