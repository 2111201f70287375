#pragma once

#include <cstdint>
#include <span>

#include "hid_updater/hid_device.h"
#include "sequence/update_sequence.h"

namespace hid {

/// Board choices.
inline constexpr int kInterfaceBoard = 1;
inline constexpr int kDisplayBoard = 2;

/// What the HID sequence needs of its window beyond the common view.
class HidView : public seq::SequenceView {
public:
    /// Empties the log pane.
    virtual void ClearLog() = 0;
    /// Enables the step texts, the first-time note, the file name and the log pane.
    virtual void EnableStepTexts() = 0;
    /// The board buttons, "Click here" and browse follow on; Update is enabled only when on
    /// and a HEX file is chosen.
    virtual void EnableInputs(bool on) = 0;
    /// 0 none, kInterfaceBoard or kDisplayBoard.
    virtual int Board() = 0;
};

/// The HID program's update: open the file, find the board, query, erase, program, verify
/// and, on the Display board, start the application; with the log lines, pauses and stall
/// watch of the dialog. Failures end in log lines; the only boxes are for the HEX file and
/// a board that is not found.
class HidUpdateSequence final : public seq::UpdateSequence {
public:
    HidUpdateSequence(boot::BootEngine& engine, HidDeviceControl& device, HidView& view,
                      boot::NotificationSink& owner);

    void OnUpdateClick() override;
    void OnTimer(int timerId) override;

    /// Connects when not connected, disconnects when connected.
    void ToggleConnection();
    /// The one stop path; appends no line.
    void AbortUpdate();

    /// The Program stream is running: the timer moves the progress bar.
    bool programmingPhase = false;
    std::uint32_t vendorId = kVendorId;
    std::uint32_t productId = kProductId;

private:
    void OnBootResponse(std::uint8_t code, const boot::Notification& n) override;
    void OnBootNoResponse(std::uint8_t code) override;
    void QueueErase() override;
    void EndVerified(seq::Outcome outcome) override;
    void EndWithoutUpdate(seq::Outcome outcome) override;
    void Verify(const boot::Notification& n);
    void Disconnect();
    void AppendLines(std::span<const char* const> lines);
    /// After a failure's lines: the line that names its cause when the device knows it.
    /// gone: the link was asked when the failure was noticed.
    void TellFailureCause(bool gone);

    HidDeviceControl& device_;
    HidView& view_;
};

}  // namespace hid
