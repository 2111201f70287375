#pragma once

// What both programs' Win32 windows share: a modal dialog on a resource template whose
// pictures show figures fitted to their size. The dialog that runs an update sequence's
// handlers on top of it is in win_sequence_dialog.h.

#include <windows.h>

#include <string>
#include <vector>

namespace gui::win {

HINSTANCE Instance();
/// The rules write a line break as "\n"; a static control takes CR LF.
std::wstring WidenLines(const char* text);
/// The message boxes' caption: the program file's name without its extension.
std::wstring ApplicationName();

/// A modal dialog on template templateId. Each picture (an SS_BITMAP static) shows its figure,
/// a bitmap resource, fitted into the picture's size in pixels with its proportions kept, and
/// fitted again when the DPI changes; a figure that cannot be loaded leaves the picture empty.
class Dialog {
public:
    struct Picture {
        int id;
        int figure;  ///< bitmap resource
        HBITMAP shown = nullptr;
    };

    Dialog(int templateId, std::vector<Picture> pictures);
    virtual ~Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    /// Runs the dialog; returns its result once it has ended.
    virtual INT_PTR DoModal(HWND owner = nullptr);
    /// The dialog's window while it is up; null before and after.
    HWND Window() const { return window_; }

protected:
    virtual void OnInitDialog() {}
    virtual void OnCommand(int id, int code) = 0;
    /// Sees every message first; true when it handled it, with the dialog procedure's result.
    virtual bool PreMessage(UINT message, WPARAM wParam, INT_PTR& result);
    /// Runs after each message has been handled.
    virtual void AfterMessage() {}
    /// The lParam of the message being handled (WM_NOTIFY's header, for PreMessage).
    LPARAM MessageParam() const { return lParam_; }

    void ShowFigure(int pictureId, int figure);
    void FitFigures();
    HWND Item(int id) const { return ::GetDlgItem(window_, id); }
    /// A control that cannot be found is skipped; focus leaves a control being disabled, so
    /// the keyboard stays usable.
    void Enable(int id, bool on) const;
    /// In the middle of the work area of the monitor the window is on.
    void CentreOnWorkArea() const;

    HWND window_ = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam);

    int templateId_;
    std::vector<Picture> pictures_;
    LPARAM lParam_ = 0;
};

/// What a program does before it shows its window: registers the common control classes and
/// asks for the system's 1 ms timer, which the worker's 1 ms pauses and the serial port's short
/// reads need (otherwise each lasts a whole system tick, about 16 ms). Held until the process
/// ends.
void PrepareProcess();

}  // namespace gui::win
