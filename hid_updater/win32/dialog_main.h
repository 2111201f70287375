#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/boot_engine.h"
#include "gui/win32/win_sequence_dialog.h"
#include "hid_updater/hid_link_win.h"
#include "hid_updater/hid_update_sequence.h"

namespace hid {

/// The HID program's window on Windows: dialog template 102 with four numbered steps and two
/// figures, the board and HEX file choices, the log (where the sequence also writes what to do
/// next) and the progress bar. It owns the engine and the HID link for its whole life and runs
/// the update sequence's handlers; what a board choice shows and which input is enabled when
/// are the shared window rules.
class DialogMain final : public gui::win::SequenceViewDialog<HidView> {
public:
    DialogMain();
    ~DialogMain() override;

    void SelectBoard(int chosen);
    void BrowseHexFile();
    void ShowNotes();

    // The rest of the sequence's view.
    void ClearLog() override { ClearLogPane(); }
    void EnableStepTexts() override;
    void EnableInputs(bool on) override;
    int Board() override { return board; }

    HidUpdateSequence& Sequence() { return sequence_; }
    boot::BootEngine& Engine() { return engine_; }
    HidLink& Link() { return link_; }

    std::uint32_t vendorId = kVendorId;
    std::uint32_t productId = kProductId;
    int board = 0;

private:
    void OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void TearDown() override;

    /// Shared, so that a worker held at the window's end can be parked with them.
    std::shared_ptr<boot::EngineKit<HidLink>> kit_;
    HidLink& link_;
    boot::BootEngine& engine_;
    HidUpdateSequence sequence_;
};

}  // namespace hid
