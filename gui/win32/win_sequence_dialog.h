#pragma once

// The dialog both programs' main windows are built on: it runs an update sequence's handlers
// through its host and offers the sequence's view its window operations (the log pane, the
// progress bar, message boxes, the file dialog, the icon, and closing only between handlers).

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/win32/win_dialog.h"
#include "gui/win32/win_sequence_host.h"
#include "sequence/file_choice.h"
#include "sequence/sequence_view.h"

namespace gui::win {

/// A program's main window: runs an update sequence's handlers through its host and offers
/// the view's window operations. A close (close box, Esc) asked for while a handler runs ends
/// the dialog once that handler has returned; Enter ends nothing. After the dialog the
/// derived window's TearDown stops the worker and closes the link and the file.
class SequenceDialog : public Dialog {
public:
    SequenceDialog(int templateId, int iconId, int logId, int progressId,
                   std::vector<Picture> pictures);
    ~SequenceDialog() override;

    INT_PTR DoModal(HWND owner = nullptr) override;

    HICON appIcon = nullptr;
    /// The whole text of the log pane.
    std::wstring logText;
    /// UTF-8; empty until a file is chosen.
    std::string hexPath;

protected:
    void OnInitDialog() override;
    bool PreMessage(UINT message, WPARAM wParam, INT_PTR& result) override;
    void AfterMessage() override;
    /// The engine's teardown, once the window is gone: the worker stopped, the link and the
    /// HEX file closed.
    virtual void TearDown() = 0;

    /// The dialog ends: now, or once the running handler has returned.
    void RequestClose(INT_PTR result);
    /// Runs f as a handler unless one runs: a command that arrives during a pause (posted by
    /// another program; input waits) must not start a handler inside the running one.
    void HandleCommand(const std::function<void()>& f);

    // The view's window operations.
    void AppendLogLine(const std::string& text);
    void ClearLogPane();
    void ShowMessageBox(const std::string& text, seq::MessageStyle style) const;
    void ShowProgressBar(bool shown) const;
    void SetProgressBar(std::uint32_t range, std::uint32_t position) const;
    /// The file-open dialog, owned by the window, with filters (the first in force) and
    /// starting in folder when it exists. On a choice: hexPath, the name shown in nameId and
    /// the log line. Returns whether a file was chosen.
    bool ChooseHexFile(const std::vector<seq::FileFilter>& filters, const char* folder, int nameId);

    /// Shared, so that a worker held at the window's end (it posts to the host and sleeps on
    /// its clock) can be parked with it.
    std::shared_ptr<WinSequenceHost> hostParts_ = std::make_shared<WinSequenceHost>();
    WinSequenceHost& host_ = *hostParts_;

private:
    void PaintIconic();

    int iconId_;
    int logId_;
    int progressId_;
    bool closePending_ = false;
    INT_PTR closeResult_ = IDCANCEL;
};

/// A sequence dialog that is also its sequence's view (View derives from seq::SequenceView):
/// the view's common part, which both windows show alike, is implemented here.
template <class View>
class SequenceViewDialog : public SequenceDialog, public View {
public:
    void AppendLog(const std::string& text) override { AppendLogLine(text); }
    void ShowMessage(const std::string& text, seq::MessageStyle style) override {
        ShowMessageBox(text, style);
    }
    void Pause(std::uint32_t ms) override { host_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { host_.StartTimer(periodMs); }
    void StopTimer() override { host_.StopTimer(); }
    void ShowProgress(bool shown) override { ShowProgressBar(shown); }
    void SetProgress(std::uint32_t range, std::uint32_t position) override {
        SetProgressBar(range, position);
    }
    std::string HexPath() override { return hexPath; }

protected:
    using SequenceDialog::SequenceDialog;
};

}  // namespace gui::win
