/*
 * Runs one firmware update over HID as a chain of requests, where each answer from the board logs
 * a line and queues the next request, from QueryInfo through Erase and Program to QueryCrc. The
 * timer works beside the chain: it moves the progress bar and ends the update when progress stands
 * still. Both depend on updateRunning; while it is clear, the QueryInfo, Erase and Program answers
 * queue nothing and ticks are ignored. Once an update has started, each ending clears that flag
 * and ends the connection before it reports its outcome through Finish.
 */
#include "hid_updater/hid_update_sequence.h"

#include <array>

namespace hid {
namespace {

// Retries (total sends) and the delay between sends of each request.
constexpr std::uint16_t kQueryInfoRetries = 30, kQueryInfoDelayMs = 200;
// With three sends, the delays alone put the last one 2 x 1000 = 2000 ms after the first;
// QueryInfo's 30 sends spread over 29 x 200 = 5800 ms.
constexpr std::uint16_t kEraseRetries = 3, kEraseDelayMs = 1000;
constexpr std::uint16_t kProgramRetries = 3, kProgramDelayMs = 1000;
constexpr std::uint16_t kQueryCrcRetries = 3, kQueryCrcDelayMs = 1000;
constexpr std::uint16_t kRunRetries = 3, kRunDelayMs = 1000;
// Pauses of the sequence.
constexpr std::uint32_t kAfterConnectedMs = 1000;
constexpr std::uint32_t kAfterErasedMs = 1000;
constexpr std::uint32_t kAfterProgrammedMs = 1000;
constexpr std::uint32_t kBeforeRunMs = 1000;
constexpr std::uint32_t kAfterRunMs = 1000;  // the worker sends RunApplication meanwhile
// Used where no RunApplication is queued: after a failed verification, or a good one on a board
// other than the Display board.
constexpr std::uint32_t kBeforeDisconnectMs = 100;
// Unchanged ticks tolerated: the fifteenth ends the update.
constexpr std::int32_t kStallTolerated = 14;

constexpr const char* kCannotLoadBox = "Cannot load the HEX file.";
constexpr const char* kCannotLoad = ">> Cannot load the HEX file.";
constexpr const char* kDeviceNotFound = "Device not found";

// The dash of "micro–B" is an en dash, U+2013 (this file is UTF-8).
constexpr std::array<const char*, 4> kCompleteLines = {
    "=== UPGRADE COMPLETE ===",
    "a) Remove the USB-C CHARGER and micro–B USB cables",
    "b) Slide the switch S4 to OFF and then to ON",
    "c) Push the POWER button to power up the Lumaris",
};
constexpr std::array<const char*, 4> kVerifyFailedLines = {
    "",
    ">> Verification failed!",
    "a) Remove the USB-C CHARGER cable",
    "b) Repeat STEP 3 above",
};
constexpr std::array<const char*, 5> kNoResponseLines = {
    "",
    ">> No Response from the device!",
    "a) Verify that the micro–B USB cable is plugged in correctly",
    "b) Remove the USB-C CHARGER cable",
    "c) Repeat STEP 3 above",
};
constexpr std::array<const char*, 5> kTimeoutLines = {
    "",
    ">> Timeout detected!",
    ">> The device may not be in bootloader mode",
    "a) Remove the USB-C CHARGER cable",
    "b) Repeat STEP 3 above",
};

}  // namespace

// The view goes to the base as the common view and is kept here as a HidView, which adds the log
// clearing, input switching and board choice.
HidUpdateSequence::HidUpdateSequence(boot::BootEngine& engine, HidDeviceControl& device,
                                     HidView& view, boot::NotificationSink& owner)
    : UpdateSequence(engine, owner, view), device_(device), view_(view) {}

void HidUpdateSequence::AppendLines(std::span<const char* const> lines) {
    for (const char* line : lines) {
        view_.AppendLog(line);
    }
}

// The HEX file is opened before the log is cleared or the device touched, so a refused file leaves
// the earlier log in place and adds its lines below.
void HidUpdateSequence::OnUpdateClick() {
    if (RefuseWhileHeld()) {
        return;
    }
    const std::string path = view_.HexPath();
    if (path.empty() || !OpenHexFile(path)) {
        view_.AppendLog("");
        view_.AppendLog(kCannotLoad);
        // With an empty path OpenHexFile was not called, so there is no refusal of this click to
        // describe.
        if (!path.empty()) {
            view_.AppendLog(engine_.hex.Refusal().Describe());
        }
        view_.ShowMessage(kCannotLoadBox, {seq::MessageIcon::None});
        Finish(seq::Outcome::HexRefused);
        return;
    }
    Begin();
    programmingPhase = false;
    view_.ShowProgress(false);
    view_.ClearLog();
    view_.AppendLog("Update started");
    // Set before ToggleConnection, because the QueryInfo answer goes on to the next step only
    // while it is true. If no board is found, AbortUpdate clears it again.
    updateRunning = true;
    view_.EnableInputs(false);
    ToggleConnection();
}

void HidUpdateSequence::ToggleConnection() {
    if (connected) {
        Disconnect();
        return;
    }
    device_.CloseDevice();
    // On the Windows link, FindDevice also lifts an earlier CancelPending. Without a new call,
    // reads and writes would keep returning at once.
    const FindResult found = device_.FindDevice(vendorId, productId);
    if (!found.attached) {
        if (!found.cause.empty()) {
            view_.AppendLog(found.cause);
        }
        // The link's own box, not the window's: no owner and no caption of its own.
        view_.ShowMessage(kDeviceNotFound, {seq::MessageIcon::Error, seq::MessageSource::System});
        // No connection has started yet, but the inputs that OnUpdateClick disabled must come back
        // and updateRunning must be cleared.
        AbortUpdate();
        Finish(seq::Outcome::LinkNotOpened);
        return;
    }
    StartConnection();
    // Reset before the timer starts, so that unchanged ticks are counted for this connection
    // alone.
    ResetStallWatch();
    view_.StartTimer(seq::kTimerPeriodMs);
    view_.AppendLog("Connecting...");
    engine_.QueueCommand(boot::BootCommand::QueryInfo, kQueryInfoRetries, kQueryInfoDelayMs);
}

// The device is closed only when EndConnection returns true, since the link may be closed only
// while no worker runs.
void HidUpdateSequence::Disconnect() {
    connected = false;
    if (EndConnection()) {
        device_.CloseDevice();
    }
}

// Ends the connection before enabling the inputs, because the window looks at whether the worker
// is still held when it decides on the Update button. Callers add their own log lines and call
// Finish afterwards.
void HidUpdateSequence::AbortUpdate() {
    updateRunning = false;
    view_.StopTimer();
    if (EndConnection()) {
        device_.CloseDevice();
    }
    connected = false;
    view_.EnableStepTexts();
    view_.EnableInputs(true);
    programmingPhase = false;
    view_.ShowProgress(false);
}

void HidUpdateSequence::OnBootResponse(std::uint8_t code, const boot::Notification& n) {
    switch (static_cast<boot::BootCommand>(code)) {
        case boot::BootCommand::QueryInfo:
            connected = true;
            view_.AppendLog("Connected");
            // ToggleConnection can also be called without an update; the answer then only marks
            // the board as connected.
            if (updateRunning) {
                view_.Pause(kAfterConnectedMs);
                QueueCheckOrErase(kQueryCrcRetries, kQueryCrcDelayMs);
            }
            break;
        case boot::BootCommand::Erase:
            view_.AppendLog("Flash erased");
            if (updateRunning) {
                view_.Pause(kAfterErasedMs);
                view_.AppendLog("Programming flash...");
                // Set before Program is queued, so the next tick already moves the bar.
                programmingPhase = true;
                view_.ShowProgress(true);
                engine_.QueueCommand(boot::BootCommand::Program, kProgramRetries, kProgramDelayMs);
            }
            break;
        case boot::BootCommand::Program:
            programmingPhase = false;
            // Filled by hand, because OnTimer stops moving the bar once programmingPhase is false.
            view_.SetProgress(100, 100);
            view_.AppendLog("Programming complete");
            view_.Pause(kAfterProgrammedMs);
            // Tested after the pause, unlike in the cases above: if the update has ended by then,
            // no QueryCrc is queued.
            if (updateRunning) {
                engine_.QueueCommand(boot::BootCommand::QueryCrc, kQueryCrcRetries,
                                     kQueryCrcDelayMs);
            }
            break;
        case boot::BootCommand::QueryCrc:
            Verify(n);
            break;
        default:
            break;
    }
}

void HidUpdateSequence::QueueErase() {
    engine_.QueueCommand(boot::BootCommand::Erase, kEraseRetries, kEraseDelayMs);
}

// Clears updateRunning and stops the timer first, so that the pauses below cannot be taken for a
// stall. The caller supplies the outcome; Verify passes Verified.
void HidUpdateSequence::EndVerified(seq::Outcome outcome) {
    updateRunning = false;
    view_.StopTimer();
    view_.AppendLog("Verification successful");
    if (view_.Board() == kDisplayBoard) {
        view_.Pause(kBeforeRunMs);
        engine_.QueueCommand(boot::BootCommand::RunApplication, kRunRetries, kRunDelayMs);
        // This wait must stay ahead of Disconnect, which ends the connection that RunApplication
        // is sent over.
        view_.Pause(kAfterRunMs);
    } else {
        view_.Pause(kBeforeDisconnectMs);
    }
    // Disconnect, not toggle: a QueryCrc-coded answer before any QueryInfo answer must
    // not open a new connection.
    Disconnect();
    AppendLines(kCompleteLines);
    // OnUpdateClick hid the bar and only the Erase answer shows it, so it is shown again here for
    // an ending reached without programming.
    view_.ShowProgress(true);
    view_.SetProgress(100, 100);
    view_.EnableInputs(true);
    Finish(outcome);
}

// Ends the update with neither RunApplication nor log lines of its own; the outcome comes from the
// caller.
void HidUpdateSequence::EndWithoutUpdate(seq::Outcome outcome) {
    updateRunning = false;
    view_.StopTimer();
    Disconnect();
    view_.EnableInputs(true);
    Finish(outcome);
}

void HidUpdateSequence::Verify(const boot::Notification& n) {
    if (BoardMatchesImage(n)) {
        EndVerified(seq::Outcome::Verified);
        return;
    }
    // Cleared before the pause below, so that a tick arriving meanwhile returns early from
    // OnTimer.
    updateRunning = false;
    view_.StopTimer();
    // No RunApplication, for either board: the board stays in its bootloader.
    AppendLines(kVerifyFailedLines);
    programmingPhase = false;
    view_.ShowProgress(false);
    view_.Pause(kBeforeDisconnectMs);
    Disconnect();
    view_.EnableInputs(true);
    Finish(seq::Outcome::VerificationFailed);
}

void HidUpdateSequence::OnBootNoResponse(std::uint8_t) {
    // Asked before AbortUpdate closes the device, so the answer describes the link as it was when
    // the failure was noticed.
    const bool gone = device_.BoardDisconnected();
    AbortUpdate();
    AppendLines(kNoResponseLines);
    TellFailureCause(gone);
    Finish(seq::Outcome::NoResponse);
}

void HidUpdateSequence::TellFailureCause(bool gone) {
    // No box of its own here: a headless view still reports the cause as the failure.
    view_.ShowFailure("", {seq::MessageIcon::Warning}, LogFailureCause(gone));
}

// Takes one progress snapshot per tick for both the bar and the stall watch. The watch covers
// every phase, while the bar moves only during programming.
void HidUpdateSequence::OnTimer(int timerId) {
    if (timerId != seq::kTimerId || !updateRunning) {
        return;
    }
    const Progress p = CurrentProgress();
    if (programmingPhase) {
        view_.SetProgress(p.range, p.position);
    }
    // Fourteen unchanged ticks are tolerated, so the fifteenth in a row gets here and stops the
    // update.
    if (StallWatch(p, kStallTolerated)) {
        const bool gone = device_.BoardDisconnected();
        AbortUpdate();
        AppendLines(kTimeoutLines);
        TellFailureCause(gone);
        Finish(seq::Outcome::Stalled);
    }
}

}  // namespace hid
