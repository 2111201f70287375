/*
 * Builds a whole HID update in memory and lets a caller drive it on a virtual clock. Finding the
 * device makes the link usable, after which the engine's frames pass through the stamping link to
 * the board, while the view records what the sequence shows. The run calls step the runner until a
 * condition holds or virtual time runs out.
 */
#include "tools/boardsim/session/hid_session.h"

#include "tools/boardsim/session/serial_session.h"

namespace boardsim {

SimHidDevice::SimHidDevice(MemoryLink& link) : link_(link) {
    link_.SetUsable(false);
}

hid::FindResult SimHidDevice::FindDevice(std::uint32_t vendorId, std::uint32_t productId) {
    // Closing first means a failed search leaves the link unusable, even if an earlier one had
    // attached.
    CloseDevice();
    ++finds;
    lastVendorId = vendorId;
    lastProductId = productId;
    if (!present || vendorId != hid::kVendorId || productId != hid::kProductId) {
        return {};
    }
    if (!openable) {
        return {false, cause};
    }
    attached_ = true;
    link_.SetUsable(true);
    return {true, ""};
}

void SimHidDevice::CloseDevice() {
    attached_ = false;
    link_.SetUsable(false);
}

void StampedLink::WriteFrame(const std::uint8_t* frame, std::size_t length) {
    // The stamp is the time before the write, kept only if the link's frame count moved.
    const std::uint64_t before = link_.FramesWritten();
    const std::uint64_t at = clock_.NowUs();
    link_.WriteFrame(frame, length);
    if (link_.FramesWritten() != before) {
        writesUs.push_back(at);
    }
}

void HidRecordingView::AppendLog(const std::string& text) {
    Log(text);
    // One stamp per log line: logTimesUs[i] belongs to record.log[i], which is why ClearLog
    // empties both.
    logTimesUs.push_back(clock_.NowUs());
}

void HidRecordingView::SetProgress(std::uint32_t range, std::uint32_t position) {
    RecordingViewBase::SetProgress(range, position);
    Event("bar:" + std::to_string(position) + "/" + std::to_string(range));
}

void HidRecordingView::ClearLog() {
    record.log.clear();
    logTimesUs.clear();
    Event("clearlog");
}

HidSession::HidSession(SimFaults faults, LinkProfile profile)
    : board(faults),
      link(clock, board, profile),
      stamped(clock, link),
      device(link),
      engine(stamped, clock, boot::kHidStopWaitMs),
      runner(clock, clock.MainWaiter(), queue),
      view(runner, clock),
      sequence(engine, device, view, queue) {
    runner.Attach(sequence);
}

bool HidSession::RunUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
    // The deadline is absolute and in microseconds: 600000 ms becomes now + 600000000.
    return runner.RunUntil(done, clock.NowUs() + limitMs * 1000);
}

bool HidSession::RunUpdate(std::uint64_t limitMs) {
    sequence.OnUpdateClick();
    return RunUntil([this] { return !sequence.Busy(); }, limitMs);
}

bool HidSession::FlashMatchesImage() {
    return BoardHoldsImage(engine, board);
}

}  // namespace boardsim
