#pragma once

#include <QIcon>
#include <QString>

#include <memory>

#include "engine/boot_engine.h"
#include "gui/sequence_dialog.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"

namespace Ui {
class CVelbrinDlg;
}

namespace serial {

/// The serial program's window: five numbered steps with figures, the board, HEX file and
/// port choices, the log and the progress bar. It owns the engine and the port for its whole
/// life and runs the update sequence's handlers.
class CVelbrinDlg final : public gui::SequenceDialog, public SerialView {
    Q_OBJECT

public:
    explicit CVelbrinDlg(gui::UserPrompts& prompts = gui::UserPrompts::Default(),
                         QWidget* parent = nullptr);
    ~CVelbrinDlg() override;

    void SelectBoard(int chosen);
    void BrowseHexFile();
    void RefreshPortList();
    bool HasPortName() const;

    // The sequence's view.
    void AppendLog(const std::string& text) override { AppendLine(text); }
    void ShowMessage(const std::string& text, seq::MessageIcon icon) override {
        Message(text, icon);
    }
    void Pause(std::uint32_t ms) override { host_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { host_.StartTimer(periodMs); }
    void StopTimer() override { host_.StopTimer(); }
    void ShowProgress(bool shown) override { ShowBar(shown); }
    void SetProgress(std::uint32_t range, std::uint32_t position) override {
        SetBar(range, position);
    }
    std::string HexPath() override;
    std::string GetPortName() override;
    void DisableInputsForUpdate() override;
    void RestoreControls() override;

    /// Where the file dialog starts: the firmware folder, or home when it does not exist.
    static QString FirmwareFolder();

    SerialUpdateSequence& Sequence() { return sequence_; }
    boot::BootEngine& Engine() { return engine_; }
    SerialLink& Link() { return link_; }

    QIcon appIcon;
    QString hexPath;
    int board = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnableStepTexts();

    std::unique_ptr<Ui::CVelbrinDlg> ui_;
    SerialLink link_;
    boot::BootEngine engine_;
    SerialUpdateSequence sequence_;
};

}  // namespace serial
