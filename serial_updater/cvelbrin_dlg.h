#pragma once

#include <QIcon>
#include <QString>

#include <memory>

#include "engine/boot_engine.h"
#include "gui/sequence_dialog.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"
#include "serial_updater/serial_window_rules.h"

namespace Ui {
class CVelbrinDlg;
}

namespace serial {

/// The serial program's window: five numbered steps with figures, the board, HEX file and
/// port choices, the log and the progress bar. It owns the engine and the port for its whole
/// life and runs the update sequence's handlers.
class CVelbrinDlg final : public gui::SequenceViewDialog<SerialView> {
    Q_OBJECT

public:
    explicit CVelbrinDlg(gui::UserPrompts& prompts = gui::UserPrompts::Default(),
                         QWidget* parent = nullptr);
    ~CVelbrinDlg() override;

    void SelectBoard(int chosen);
    void BrowseHexFile();
    void RefreshPortList();
    /// The port chosen in the box, by the window's rule (PortNameOf).
    std::string PortName() const;
    bool HasPortName() const;

    // The rest of the sequence's view.
    std::string GetPortName() override;
    void DisableInputsForUpdate() override;
    void RestoreControls() override;

    /// Where the file dialog starts: the firmware folder, or home when it does not exist.
    static QString FirmwareFolder();

    SerialUpdateSequence& Sequence() { return sequence_; }
    boot::BootEngine& Engine() { return engine_; }
    SerialLink& Link() { return link_; }

    QIcon appIcon;
    int board = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyControls(const ControlStates& states);

    std::unique_ptr<Ui::CVelbrinDlg> ui_;
    /// Shared, so that a worker held at the window's end can be parked with them.
    std::shared_ptr<boot::EngineKit<SerialLink>> kit_;
    SerialLink& link_;
    boot::BootEngine& engine_;
    SerialUpdateSequence sequence_;
};

}  // namespace serial
