/*
 * Builds a program's main window on the modal dialog and joins it to the host that runs the update
 * sequence's handlers. Messages go to the host first, then to the close, Enter and icon handling
 * here, and the rest to the base class. The host's busy state decides what may happen: while a
 * handler runs, a close is remembered and a command is dropped. When the dialog has ended, the
 * host is shut down before TearDown. The remaining methods are the window operations a view calls.
 */
#include "gui/win32/win_sequence_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/win32/wide_text.h"

namespace gui::win {

using platform::win::Narrow;
using platform::win::Widen;

SequenceDialog::SequenceDialog(int templateId, int iconId, int logId, int progressId,
                               std::vector<Picture> pictures)
    : Dialog(templateId, std::move(pictures)),
      iconId_(iconId),
      logId_(logId),
      progressId_(progressId) {
    // LR_SHARED leaves the icon in the system's ownership, so nothing here destroys it.
    appIcon = static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(iconId), IMAGE_ICON, 0,
                                              0, LR_DEFAULTSIZE | LR_SHARED));
}

// Covers a dialog that was never run; after DoModal the second call changes nothing. TearDown
// cannot be called from here, because the derived part is already destroyed.
SequenceDialog::~SequenceDialog() {
    host_.ShutDown();
}

INT_PTR SequenceDialog::DoModal(HWND owner) {
    const INT_PTR result = Dialog::DoModal(owner);
    // The window is gone, so the teardown's waits are plain sleeps.
    host_.ShutDown();
    // Runs whatever the result, even when the dialog could not be created, so an override must
    // cope with an engine that was never started.
    TearDown();
    return result;
}

void SequenceDialog::OnInitDialog() {
    // First, because the host's timer and posted notifications need the window. An override in a
    // derived class has to call this method.
    host_.SetWindow(window_);
    // Each size from the icon group, where the system asks for it.
    const auto icon = [this](int cx, int cy) {
        const auto h = static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(iconId_),
                                                       IMAGE_ICON, ::GetSystemMetrics(cx),
                                                       ::GetSystemMetrics(cy), LR_SHARED));
        return reinterpret_cast<LPARAM>(h != nullptr ? h : appIcon);
    };
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, icon(SM_CXICON, SM_CYICON));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, icon(SM_CXSMICON, SM_CYSMICON));
    CentreOnWorkArea();
}

bool SequenceDialog::PreMessage(UINT message, WPARAM wParam, INT_PTR& result) {
    if (host_.OnMessage(message, wParam)) {
        // A dialog procedure's TRUE only says that the message was handled; the value its sender
        // sees is the one stored in DWLP_MSGRESULT.
        if (message == WM_BOOT_RESPONSE || message == WM_BOOT_NORESPONSE) {
            ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, 1);
        }
        result = TRUE;
        return true;
    }
    switch (message) {
        case WM_PAINT:
            if (::IsIconic(window_)) {
                PaintIconic();
                result = TRUE;
                return true;
            }
            return false;
        case WM_QUERYDRAGICON:
            // One of the few messages whose answer a dialog procedure returns directly, without
            // DWLP_MSGRESULT.
            result = reinterpret_cast<INT_PTR>(appIcon);
            return true;
        case WM_CLOSE:
            RequestClose(IDCANCEL);
            result = TRUE;
            return true;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDCANCEL:  // Esc, and the close box through WM_CLOSE
                    RequestClose(IDCANCEL);
                    result = TRUE;
                    return true;
                case IDOK:  // Enter takes no action: it must not end a running update
                    result = TRUE;
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

void SequenceDialog::AfterMessage() {
    // A close asked for while a handler ran takes effect once it has returned.
    if (closePending_ && !host_.Busy() && window_ != nullptr) {
        // Cleared before EndDialog, which can send messages that come back through AfterMessage.
        closePending_ = false;
        ::EndDialog(window_, closeResult_);
    }
}

// Ending the dialog at once would hide the window under a handler that is still in a pause or
// message box. If several requests arrive meanwhile, the last result counts.
void SequenceDialog::RequestClose(INT_PTR result) {
    if (host_.Busy()) {
        closePending_ = true;
        closeResult_ = result;
        return;
    }
    ::EndDialog(window_, result);
}

// A command that arrives while a handler runs is dropped, not kept for later as notifications and
// ticks are.
void SequenceDialog::HandleCommand(const std::function<void()>& f) {
    if (!host_.Busy()) {
        host_.Handle(f);
    }
}

// BeginPaint and EndPaint validate the window; without them WM_PAINT would keep coming. The + 1
// rounds an odd margin up: a client width of 37 and a 32-pixel icon give x = 3.
void SequenceDialog::PaintIconic() {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window_, &paint);
    ::SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    ::GetClientRect(window_, &client);
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, appIcon);
    ::EndPaint(window_, &paint);
}

// The pane is rewritten from logText each time, so text put into the pane by other means is lost
// at the next line. With "ab\r\n" the size is 4 and the caret goes to 2, right after "ab".
void SequenceDialog::AppendLogLine(const std::string& text) {
    logText += Widen(text);
    logText += L"\r\n";
    const HWND pane = Item(logId_);
    ::SetWindowTextW(pane, logText.c_str());
    // The caret just before the final line end, scrolled into view: the newest line shows.
    const auto end = static_cast<WPARAM>(logText.size() - 2);
    ::SendMessageW(pane, EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(pane, EM_SCROLLCARET, 0, 0);
}

void SequenceDialog::ClearLogPane() {
    logText.clear();
    ::SetDlgItemTextW(window_, logId_, L"");
}

// MessageBoxW runs its own message loop, so notifications and ticks still arrive while the box is
// up. When a handler shows it, the host counts as busy and defers them.
void SequenceDialog::ShowMessageBox(const std::string& text, seq::MessageStyle style) const {
    UINT type = MB_OK;
    if (style.icon == seq::MessageIcon::Error) {
        type |= MB_ICONERROR;
    } else if (style.icon == seq::MessageIcon::Warning) {
        type |= MB_ICONWARNING;
    }
    if (style.source == seq::MessageSource::System) {
        // No owner and no caption: the system titles the box itself.
        ::MessageBoxW(nullptr, Widen(text).c_str(), nullptr, type);
        return;
    }
    ::MessageBoxW(window_, Widen(text).c_str(), ApplicationName().c_str(), type);
}

void SequenceDialog::ShowProgressBar(bool shown) const {
    ::ShowWindow(Item(progressId_), shown ? SW_SHOW : SW_HIDE);
}

// The range is capped because the control takes signed 32-bit limits, and the position is held to
// the range: 120 of 100 is sent as 100.
void SequenceDialog::SetProgressBar(std::uint32_t range, std::uint32_t position) const {
    // 32-bit range: a file of more than 65535 lines runs the bar in full too.
    const auto top = static_cast<LPARAM>(std::min<std::uint32_t>(range, INT_MAX));
    ::SendMessageW(Item(progressId_), PBM_SETRANGE32, 0, top);
    ::SendMessageW(Item(progressId_), PBM_SETPOS,
                   static_cast<WPARAM>(std::min<std::uint32_t>(position, range)), 0);
}

bool SequenceDialog::ChooseHexFile(const std::vector<seq::FileFilter>& filters, const char* folder,
                                   int nameId) {
    // The dialog expects pairs of null-terminated strings with an extra null after the last: "HEX
    // files" and "*.hex" become "HEX files\0*.hex\0\0".
    std::wstring filter;
    for (const seq::FileFilter& f : filters) {
        filter += Widen(f.description);
        filter += L'\0';
        filter += Widen(f.pattern);
        filter += L'\0';
    }
    filter += L'\0';
    const std::wstring start = Widen(folder);
    const DWORD attributes = ::GetFileAttributesW(start.c_str());
    const bool folderExists =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    // The leading null also tells the dialog that no file name is preset.
    std::vector<wchar_t> file(32768, L'\0');  // long paths too
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = folderExists ? start.c_str() : nullptr;
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // Cancelling and failing look the same here. In both cases, and when FileChosen yields
    // nothing, the earlier hexPath, name and log stay as they were.
    if (!::GetOpenFileNameW(&ofn)) {
        return false;
    }
    const auto chosen = seq::FileChosen(Narrow(file.data()));
    if (!chosen) {
        return false;
    }
    hexPath = chosen->path;
    ::SetDlgItemTextW(window_, nameId, Widen(chosen->name).c_str());
    AppendLogLine(seq::kFileSelectedLine);
    return true;
}

}  // namespace gui::win
