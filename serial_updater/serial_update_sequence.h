#pragma once

#include <string>

#include "sequence/update_sequence.h"
#include "serial_updater/serial_port.h"

namespace serial {

/// What the serial sequence needs of its window beyond the common view.
class SerialView : public seq::SequenceView {
public:
    /// The port the user chose or typed.
    virtual std::string GetPortName() = 0;
    /// Update running: browse, port box, Update and the board buttons off, Abort on.
    virtual void DisableInputsForUpdate() = 0;
    /// Idle: board buttons, browse and port box on; Update when a port name and a HEX file
    /// are given; Abort off; progress bar hidden.
    virtual void RestoreControls() = 0;
};

/// The serial program's update: open the file and the port, query, erase, program, verify
/// and start the application, with the log lines, pauses and stall watch of the dialog.
class SerialUpdateSequence final : public seq::UpdateSequence {
public:
    SerialUpdateSequence(boot::BootEngine& engine, SerialPortControl& port, SerialView& view,
                         boot::NotificationSink& owner);

    void OnUpdateClick() override;
    void OnTimer(int timerId) override;
    void OnAbortClick();

    /// Connects when not connected, disconnects when connected.
    void ToggleConnection();
    /// The one stop path.
    void AbortUpdate();

private:
    void OnBootResponse(std::uint8_t code, const boot::Notification& n) override;
    void OnBootNoResponse(std::uint8_t code) override;
    void QueueErase() override;
    void EndVerified(seq::Outcome outcome) override;
    void EndWithoutUpdate(seq::Outcome outcome) override;
    void Verify(const boot::Notification& n);
    void Disconnect();

    SerialPortControl& port_;
    SerialView& view_;
};

}  // namespace serial
