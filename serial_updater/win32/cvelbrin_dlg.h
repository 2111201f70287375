#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/boot_engine.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"
#include "serial_updater/serial_window_rules.h"
#include "serial_updater/win32/win_sequence_host.h"

namespace serial {

/// The serial program's window on Windows: dialog template 102 with five numbered steps and
/// figures, the board, HEX file and port choices, the log and the progress bar. It owns the
/// engine and the port for its whole life and runs the update sequence's handlers; the rules
/// of what is enabled when, and what a board choice shows, are the shared window rules.
class CVelbrinDlg final : public SerialView {
public:
    CVelbrinDlg();
    ~CVelbrinDlg() override;
    CVelbrinDlg(const CVelbrinDlg&) = delete;
    CVelbrinDlg& operator=(const CVelbrinDlg&) = delete;

    /// Shows the window as a modal dialog and returns once it has ended and the engine is torn
    /// down: the worker stopped, the port and the HEX file closed.
    INT_PTR DoModal();
    /// The dialog's window while it is up; null before and after.
    HWND Window() const { return window_; }

    void SelectBoard(int chosen);
    void BrowseHexFile();
    void RefreshPortList();
    bool HasPortName();

    // The rest of the sequence's view.
    void AppendLog(const std::string& text) override;
    void ShowMessage(const std::string& text, seq::MessageIcon icon) override;
    void Pause(std::uint32_t ms) override { host_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { host_.StartTimer(periodMs); }
    void StopTimer() override { host_.StopTimer(); }
    void ShowProgress(bool shown) override;
    void SetProgress(std::uint32_t range, std::uint32_t position) override;
    std::string HexPath() override { return hexPath; }
    std::string GetPortName() override;
    void DisableInputsForUpdate() override;
    void RestoreControls() override;

    /// The message boxes' caption: the program file's name without its extension.
    static std::wstring ApplicationName();

    SerialUpdateSequence& Sequence() { return sequence_; }
    boot::BootEngine& Engine() { return engine_; }
    SerialLink& Link() { return link_; }

    HICON appIcon = nullptr;
    std::wstring logText;
    std::string hexPath;  ///< UTF-8; empty until a file is chosen
    int board = 0;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    void OnPaint();
    /// The dialog ends: now, or once the running handler has returned.
    void RequestClose(INT_PTR result);
    void ApplyControls(const ControlStates& states);
    void ShowFigure(int pictureId, Figure figure);
    void FitFigures();
    HWND Item(int id) const { return ::GetDlgItem(window_, id); }
    void Enable(int id, bool on) const;

    HWND window_ = nullptr;
    win::WinSequenceHost host_;
    SerialLink link_;
    boot::BootEngine engine_;
    SerialUpdateSequence sequence_;
    /// The figure each picture shows and the bitmap made for it, by picture.
    struct Picture {
        int id;
        Figure figure;
        HBITMAP shown = nullptr;
    };
    std::array<Picture, 4> pictures_;
    bool closePending_ = false;
    INT_PTR closeResult_ = IDCANCEL;
};

}  // namespace serial
