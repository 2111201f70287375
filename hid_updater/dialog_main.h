#pragma once

#include <QIcon>
#include <QString>

#include <cstdint>
#include <memory>

#include "engine/boot_engine.h"
#include "gui/sequence_dialog.h"
#include "hid_updater/hid_link.h"
#include "hid_updater/hid_update_sequence.h"

namespace Ui {
class DialogMain;
}

namespace hid {

/// The HID program's window: four numbered steps with two figures, the board and HEX file
/// choices, the log (where the sequence also writes what to do next) and the progress bar.
/// It owns the engine and the HID link for its whole life and runs the update sequence's
/// handlers.
class DialogMain final : public gui::SequenceViewDialog<HidView> {
    Q_OBJECT

public:
    explicit DialogMain(gui::UserPrompts& prompts = gui::UserPrompts::Default(),
                        QWidget* parent = nullptr);
    ~DialogMain() override;

    void SelectBoard(int chosen);
    void BrowseHexFile();
    void ShowNotes();

    // The rest of the sequence's view.
    void ClearLog() override { ClearLogPane(); }
    void EnableStepTexts() override;
    void EnableInputs(bool on) override;
    int Board() override { return board; }

    /// Where the file dialog starts: the firmware folder, or home when it does not exist.
    static QString FirmwareFolder();

    HidUpdateSequence& Sequence() { return sequence_; }
    boot::BootEngine& Engine() { return engine_; }
    HidLink& Link() { return link_; }

    std::uint32_t vendorId = kVendorId;
    std::uint32_t productId = kProductId;
    QIcon appIcon;
    int board = 0;

private:
    std::unique_ptr<Ui::DialogMain> ui_;
    /// Shared, so that a worker held at the window's end can be parked with them.
    std::shared_ptr<boot::EngineKit<HidLink>> kit_;
    HidLink& link_;
    boot::BootEngine& engine_;
    HidUpdateSequence sequence_;
};

}  // namespace hid
