#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/boot_engine.h"
#include "gui/win32/win_sequence_dialog.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"
#include "serial_updater/serial_window_rules.h"

namespace serial {

/// The serial program's window on Windows: dialog template 102 with five numbered steps and
/// figures, the board, HEX file and port choices, the log and the progress bar. It owns the
/// engine and the port for its whole life and runs the update sequence's handlers; the rules
/// of what is enabled when, and what a board choice shows, are the shared window rules.
class CVelbrinDlg final : public gui::win::SequenceViewDialog<SerialView> {
public:
    CVelbrinDlg();
    ~CVelbrinDlg() override;

    void SelectBoard(int chosen);
    void BrowseHexFile();
    void RefreshPortList();
    bool HasPortName();

    // The rest of the sequence's view.
    std::string GetPortName() override;
    void DisableInputsForUpdate() override;
    void RestoreControls() override;

    SerialUpdateSequence& Sequence() { return sequence_; }
    boot::BootEngine& Engine() { return engine_; }
    SerialLink& Link() { return link_; }

    int board = 0;

private:
    void OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void TearDown() override;
    void ApplyControls(const ControlStates& states);

    /// Shared, so that a worker held at the window's end can be parked with them.
    std::shared_ptr<boot::EngineKit<SerialLink>> kit_;
    SerialLink& link_;
    boot::BootEngine& engine_;
    SerialUpdateSequence sequence_;
};

}  // namespace serial
