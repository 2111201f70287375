/*
 * Runs the update as a chain of board answers: OnUpdateClick loads the HEX file and opens the port
 * through ToggleConnection, which queues QueryInfo, and OnBootResponse then queues the next step
 * as each answer comes in. The member updateRunning decides whether an answer leads on to the next
 * command and whether timer ticks count, while connected is set by the QueryInfo answer, not by
 * opening the port. Silence from the board and a stalled progress both end in AbortUpdate. The end
 * paths put the controls back before they report an outcome through Finish.
 */
#include "serial_updater/serial_update_sequence.h"

namespace serial {
namespace {

// Retries (total sends) and the delay between sends of each request.
constexpr std::uint16_t kQueryInfoRetries = 3, kQueryInfoDelayMs = 1000;
// With 3 sends 2000 ms apart, an unanswered Erase goes out at about 0, 2000 and 4000 ms; the other
// requests repeat after 1000 ms.
constexpr std::uint16_t kEraseRetries = 3, kEraseDelayMs = 2000;
constexpr std::uint16_t kProgramRetries = 3, kProgramDelayMs = 1000;
constexpr std::uint16_t kQueryCrcRetries = 3, kQueryCrcDelayMs = 1000;
constexpr std::uint16_t kRunRetries = 3, kRunDelayMs = 1000;
// Pauses of the sequence.
constexpr std::uint32_t kAfterConnectedMs = 500;
constexpr std::uint32_t kAfterErasedMs = 1000;
constexpr std::uint32_t kAfterProgrammedMs = 1000;
constexpr std::uint32_t kAfterVerifiedMs = 1000;
constexpr std::uint32_t kAfterResetMs = 500;
// Unchanged ticks tolerated: the fifth ends the update.
constexpr std::int32_t kStallTolerated = 4;

// This text goes to both the log and a message box; the ones below are shown in a box only, and
// the log gets its own wording.
constexpr const char* kCannotLoad = "Cannot load the HEX file.";
constexpr const char* kCannotOpenPort = "Cannot open the COM port! Verify COM port selection.";
constexpr const char* kPortSettings = "Error in setting the COM port!";
constexpr const char* kNoResponseBox =
    "No response from the device. Operation failed. Verify COM port selection.";
constexpr const char* kTimeoutBox = "Timeout detected. Operation failed.";
constexpr const char* kVerifyFailedBox =
    "Verification failed. The board was not started. Repeat the update.";

}  // namespace

// The view is passed to the base as the common view and kept here as a SerialView too, for the
// port name and the control states. Port and view are held by reference, so both must outlive the
// sequence.
SerialUpdateSequence::SerialUpdateSequence(boot::BootEngine& engine, SerialPortControl& port,
                                           SerialView& view, boot::NotificationSink& owner)
    : UpdateSequence(engine, owner, view), port_(port), view_(view) {}

void SerialUpdateSequence::OnUpdateClick() {
    if (RefuseWhileHeld()) {
        return;
    }
    const std::string path = view_.HexPath();
    // An empty path skips OpenHexFile, so the refusal is logged below only when a load was really
    // tried.
    if (path.empty() || !OpenHexFile(path)) {
        view_.AppendLog(kCannotLoad);
        if (!path.empty()) {
            view_.AppendLog(engine_.hex.Refusal().Describe());
        }
        view_.ShowMessage(kCannotLoad, {seq::MessageIcon::Warning});
        Finish(seq::Outcome::HexRefused);
        return;
    }
    Begin();
    // Must be set before the connection starts: the QueryInfo answer goes on to check or erase
    // only while this is true.
    updateRunning = true;
    view_.DisableInputsForUpdate();
    view_.AppendLog("");
    view_.AppendLog("Update started...");
    ToggleConnection();
}

// A call made after the port opened but before QueryInfo is answered still finds connected false,
// so it closes the port and opens it again.
void SerialUpdateSequence::ToggleConnection() {
    if (connected) {
        Disconnect();
        return;
    }
    // The result is dropped on purpose: a port left over from before is closed without a
    // "Disconnected" line.
    port_.ClosePort();
    const PortOpenResult opened = port_.OpenPort(view_.GetPortName(), kBaudRate);
    if (!opened.Ok()) {
        view_.ShowMessage(opened.status == PortOpenResult::Status::SettingsRefused
                              ? kPortSettings
                              : kCannotOpenPort,
                          {seq::MessageIcon::Warning});
        if (!opened.cause.empty()) {
            view_.AppendLog(opened.cause);
        }
        AbortUpdate();
        Finish(seq::Outcome::LinkNotOpened);
        return;
    }
    StartConnection();
    view_.ShowProgress(true);
    ResetStallWatch();
    // The timer runs for a plain connection as well, but OnTimer ignores its ticks unless an
    // update is running.
    view_.StartTimer(seq::kTimerPeriodMs);
    engine_.QueueCommand(boot::BootCommand::QueryInfo, kQueryInfoRetries, kQueryInfoDelayMs);
}

void SerialUpdateSequence::Disconnect() {
    connected = false;
    // EndConnection has to come first, because the port may be closed only while no worker uses
    // it. If it returns false, ClosePort is not called and nothing is logged.
    if (EndConnection() && port_.ClosePort()) {
        view_.AppendLog("Disconnected");
    }
}

// Does not call Finish: each caller does so afterwards with its own outcome. Clearing
// updateRunning first makes OnTimer ignore a late tick.
void SerialUpdateSequence::AbortUpdate() {
    updateRunning = false;
    view_.StopTimer();
    if (EndConnection() && port_.ClosePort()) {
        view_.AppendLog("Disconnected");
    }
    connected = false;
    view_.RestoreControls();
}

void SerialUpdateSequence::OnAbortClick() {
    AbortUpdate();
    Finish(seq::Outcome::Aborted);
}

void SerialUpdateSequence::OnBootResponse(std::uint8_t code, const boot::Notification& n) {
    switch (static_cast<boot::BootCommand>(code)) {
        case boot::BootCommand::QueryInfo:
            connected = true;
            view_.AppendLog("Connected");
            if (updateRunning) {
                view_.Pause(kAfterConnectedMs);
                // These are the limits for a CRC query; an erase takes its own from QueueErase.
                QueueCheckOrErase(kQueryCrcRetries, kQueryCrcDelayMs);
            }
            break;
        case boot::BootCommand::Erase:
            view_.AppendLog("Flash erased");
            if (updateRunning) {
                view_.Pause(kAfterErasedMs);
                view_.AppendLog("Programming...");
                engine_.QueueCommand(boot::BootCommand::Program, kProgramRetries, kProgramDelayMs);
            }
            break;
        case boot::BootCommand::Program:
            view_.AppendLog("Programming complete");
            view_.Pause(kAfterProgrammedMs);
            // Read after the pause, so that an update ended during it queues no CRC query.
            if (updateRunning) {
                engine_.QueueCommand(boot::BootCommand::QueryCrc, kQueryCrcRetries,
                                     kQueryCrcDelayMs);
            }
            break;
        case boot::BootCommand::QueryCrc:
            Verify(n);
            break;
        // An answer to RunApplication lands here and is ignored, since EndVerified finishes
        // without waiting for it.
        default:
            break;
    }
}

void SerialUpdateSequence::Verify(const boot::Notification& n) {
    if (!BoardMatchesImage(n)) {
        // Starting an image that does not match would report a failure as success.
        view_.AppendLog("Verification failed");
        updateRunning = false;
        view_.StopTimer();
        // On a mismatch the port is closed without RunApplication ever being queued, and this
        // happens before the message box is shown.
        Disconnect();
        view_.AppendLog("");
        view_.AppendLog("=== UPGRADE FAILED ===");
        view_.RestoreControls();
        view_.ShowMessage(kVerifyFailedBox, {seq::MessageIcon::Warning});
        Finish(seq::Outcome::VerificationFailed);
        return;
    }
    EndVerified(seq::Outcome::Verified);
}

void SerialUpdateSequence::QueueErase() {
    engine_.QueueCommand(boot::BootCommand::Erase, kEraseRetries, kEraseDelayMs);
}

void SerialUpdateSequence::EndVerified(seq::Outcome outcome) {
    view_.AppendLog("Verification successful");
    view_.Pause(kAfterVerifiedMs);
    // Queued while the connection is still up. A second send would be due after 1000 ms, later
    // than the 500 ms pause before Disconnect.
    engine_.QueueCommand(boot::BootCommand::RunApplication, kRunRetries, kRunDelayMs);
    updateRunning = false;
    view_.StopTimer();
    view_.AppendLog("Board reset");
    view_.Pause(kAfterResetMs);  // the worker sends RunApplication meanwhile
    // Disconnect, not toggle: a QueryCrc-coded answer before any QueryInfo answer must not
    // open a new connection.
    Disconnect();
    view_.AppendLog("");
    view_.AppendLog("=== UPGRADE COMPLETE ===");
    view_.RestoreControls();
    // Has to follow RestoreControls, which hides the progress bar; the full bar then stays as the
    // sign of success.
    view_.ShowProgress(true);
    view_.SetProgress(100, 100);
    Finish(outcome);
}

// Ends without RunApplication and without a completion banner.
void SerialUpdateSequence::EndWithoutUpdate(seq::Outcome outcome) {
    updateRunning = false;
    view_.StopTimer();
    Disconnect();
    view_.RestoreControls();
    Finish(outcome);
}

void SerialUpdateSequence::OnBootNoResponse(std::uint8_t) {
    view_.AppendLog("No Response from the device. Operation failed");
    view_.AppendLog("Verify COM port selection");
    // Asked before AbortUpdate closes the port, and kept for LogFailureCause, whose line then
    // follows "Disconnected" in the log.
    const bool gone = port_.BoardDisconnected();
    AbortUpdate();
    const std::string cause = LogFailureCause(gone);
    view_.ShowFailure(kNoResponseBox, {seq::MessageIcon::Warning}, cause);
    Finish(seq::Outcome::NoResponse);
}

void SerialUpdateSequence::OnTimer(int timerId) {
    if (timerId != seq::kTimerId || !updateRunning) {
        return;
    }
    const Progress p = CurrentProgress();
    view_.SetProgress(p.range, p.position);
    // The new position is already shown when the watch decides, so the bar keeps the last progress
    // seen until AbortUpdate restores the controls.
    if (StallWatch(p, kStallTolerated)) {
        const bool gone = port_.BoardDisconnected();
        AbortUpdate();
        view_.AppendLog("Timeout detected. Operation failed");
        const std::string cause = LogFailureCause(gone);
        view_.ShowFailure(kTimeoutBox, {seq::MessageIcon::Warning}, cause);
        Finish(seq::Outcome::Stalled);
    }
}

}  // namespace serial
