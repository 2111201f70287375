#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <memory>

#include "engine/boot_engine.h"
#include "gui/sequence_host.h"
#include "gui/user_prompts.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"

namespace Ui {
class CVelbrinDlg;
}

namespace serial {

/// The serial program's window: five numbered steps with figures, the board, HEX file and
/// port choices, the log and the progress bar. It owns the engine and the port for its whole
/// life and runs the update sequence's handlers.
class CVelbrinDlg final : public QDialog, public SerialView {
    Q_OBJECT

public:
    explicit CVelbrinDlg(gui::UserPrompts& prompts = gui::UserPrompts::Default(), QWidget* parent = nullptr);
    ~CVelbrinDlg() override;

    void SelectBoard(int chosen);
    void BrowseHexFile();
    void RefreshPortList();
    bool HasPortName() const;

    // The sequence's view.
    void AppendLog(const std::string& text) override;
    void ShowMessage(const std::string& text, seq::MessageIcon icon) override;
    void Pause(std::uint32_t ms) override { host_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { host_.StartTimer(periodMs); }
    void StopTimer() override { host_.StopTimer(); }
    void ShowProgress(bool shown) override;
    void SetProgress(std::uint32_t range, std::uint32_t position) override;
    std::string HexPath() override;
    std::string GetPortName() override;
    void DisableInputsForUpdate() override;
    void RestoreControls() override;

    /// Where the file dialog starts: the firmware folder, or home when it does not exist.
    static QString FirmwareFolder();

    SerialUpdateSequence& Sequence() { return sequence_; }
    boot::BootEngine& Engine() { return engine_; }
    SerialLink& Link() { return link_; }
    gui::SequenceHost& Host() { return host_; }

    QIcon appIcon;
    QString hexPath;
    int board = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnableStepTexts();

    std::unique_ptr<Ui::CVelbrinDlg> ui_;
    gui::UserPrompts& prompts_;
    gui::SequenceHost host_;
    SerialLink link_;
    boot::BootEngine engine_;
    SerialUpdateSequence sequence_;
    bool closePending_ = false;
    int pendingResult_ = QDialog::Rejected;
};

}  // namespace serial
