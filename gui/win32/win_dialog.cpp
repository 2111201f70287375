/*
 * Runs a modal dialog from a resource template and keeps bitmap figures scaled to the picture
 * controls that show them. DoModal hands the object's address to DialogProc, which stores it with
 * the window and then passes each message to OnMessage and AfterMessage. In OnMessage a derived
 * class's PreMessage comes first, and only what it leaves reaches the shared handling or
 * OnCommand. The picture list tracks the fitted bitmaps, which are freed when replaced or on
 * WM_DESTROY.
 */
#include "gui/win32/win_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace gui::win {
namespace {

using platform::win::Narrow;
using platform::win::Widen;

/// WM_DPICHANGED is handled after the system has scaled the dialog.
constexpr UINT WM_FIT_FIGURES = WM_APP + 2;

// A 24-bit bitmap of w x h in the dialog's face colour with the figure fitted into its middle,
// its proportions kept.
HBITMAP FittedFigure(int figure, int w, int h) {
    // Zero sizes without LR_DEFAULTSIZE load the bitmap at its own size, which the proportions
    // below are computed from.
    const auto source = static_cast<HBITMAP>(::LoadImageW(Instance(), MAKEINTRESOURCEW(figure),
                                                          IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (source == nullptr || w <= 0 || h <= 0) {
        if (source != nullptr) {
            ::DeleteObject(source);
        }
        return nullptr;
    }
    BITMAP bm{};
    ::GetObjectW(source, sizeof bm, &bm);
    int dw = w;
    int dh = h;
    // Cross-multiplied to compare the proportions without fractions. A 400 x 100 bitmap in a 200 x
    // 100 picture gives 40000 > 20000, so the width limits: dh = 100 * 200 / 400 = 50, drawn 25
    // pixels down. A 100 x 100 bitmap takes the other branch: dw = 100, drawn 50 pixels in.
    if (static_cast<long long>(bm.bmWidth) * h > static_cast<long long>(bm.bmHeight) * w) {
        dh = static_cast<int>(static_cast<long long>(bm.bmHeight) * w / bm.bmWidth);
    } else {
        dw = static_cast<int>(static_cast<long long>(bm.bmWidth) * h / bm.bmHeight);
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;  // no alpha: the picture shows it as it is
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP fitted = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC from = ::CreateCompatibleDC(screen);
    HDC to = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    if (fitted != nullptr && from != nullptr && to != nullptr) {
        // The former objects are selected back afterwards: a bitmap still selected into a device
        // context cannot be deleted, and the fitted one must be free for the control.
        const HGDIOBJ oldFrom = ::SelectObject(from, source);
        const HGDIOBJ oldTo = ::SelectObject(to, fitted);
        // The whole area is filled first because the stretch covers only the middle. HALFTONE
        // requires the brush origin to be set after the mode.
        RECT all{0, 0, w, h};
        ::FillRect(to, &all, ::GetSysColorBrush(COLOR_BTNFACE));
        ::SetStretchBltMode(to, HALFTONE);
        ::SetBrushOrgEx(to, 0, 0, nullptr);
        ::StretchBlt(to, (w - dw) / 2, (h - dh) / 2, dw, dh, from, 0, 0, bm.bmWidth, bm.bmHeight,
                     SRCCOPY);
        ::SelectObject(from, oldFrom);
        ::SelectObject(to, oldTo);
    }
    if (from != nullptr) {
        ::DeleteDC(from);
    }
    if (to != nullptr) {
        ::DeleteDC(to);
    }
    ::DeleteObject(source);
    // The caller owns the result; ShowFigure records it for later deletion.
    return fitted;
}

}  // namespace

HINSTANCE Instance() {
    return ::GetModuleHandleW(nullptr);
}

// Expects bare "\n": "a\nb" becomes "a\r\nb", but a text that already has "\r\n" would get a
// second "\r".
std::wstring WidenLines(const char* text) {
    std::wstring wide;
    for (wchar_t c : Widen(text)) {
        if (c == L'\n') {
            wide += L'\r';
        }
        wide += c;
    }
    return wide;
}

// Only the last extension goes: "C:\Tools\Loader.v2.exe" gives "Loader.v2". A leading dot is kept,
// so the name is not erased entirely. If the path cannot be read, n is 0 and the name is empty.
std::wstring ApplicationName() {
    std::vector<wchar_t> path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring name(path.data(), n);
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        name.erase(0, slash + 1);
    }
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot != 0) {
        name.erase(dot);
    }
    return name;
}

Dialog::Dialog(int templateId, std::vector<Picture> pictures)
    : templateId_(templateId), pictures_(std::move(pictures)) {}

INT_PTR Dialog::DoModal(HWND owner) {
    const INT_PTR result = ::DialogBoxParamW(Instance(), MAKEINTRESOURCEW(templateId_), owner,
                                             DialogProc, reinterpret_cast<LPARAM>(this));
    // Cleared only after the dialog has ended, so the WM_DESTROY handling can still reach the
    // controls through Item.
    window_ = nullptr;
    return result;
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Dialog*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
    }
    // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no object yet and get the
    // default handling.
    auto* self = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    // Holds for the current message only: a message sent or dispatched during handling overwrites
    // it, so PreMessage must read it first.
    self->lParam_ = lParam;
    const INT_PTR handled = self->OnMessage(message, wParam);
    self->AfterMessage();
    return handled;
}

bool Dialog::PreMessage(UINT, WPARAM, INT_PTR&) {
    return false;
}

INT_PTR Dialog::OnMessage(UINT message, WPARAM wParam) {
    INT_PTR result = FALSE;
    if (PreMessage(message, wParam, result)) {
        return result;
    }
    switch (message) {
        case WM_INITDIALOG:
            // Before OnInitDialog, so a figure chosen there replaces the initial one.
            FitFigures();
            OnInitDialog();
            return TRUE;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_DPICHANGED:
            ::PostMessageW(window_, WM_FIT_FIGURES, 0, 0);
            return FALSE;  // the system scales the dialog
        case WM_FIT_FIGURES:
            FitFigures();
            return TRUE;
        // The child controls still exist at this point. Each gives up its bitmap before it is
        // deleted, since a static control does not free an image set with STM_SETIMAGE.
        case WM_DESTROY:
            for (Picture& p : pictures_) {
                if (p.shown != nullptr) {
                    ::SendMessageW(Item(p.id), STM_SETIMAGE, IMAGE_BITMAP, 0);
                    ::DeleteObject(p.shown);
                    p.shown = nullptr;
                }
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void Dialog::ShowFigure(int pictureId, int figure) {
    for (Picture& p : pictures_) {
        if (p.id != pictureId) {
            continue;
        }
        // Remembered so that the next refit shows this figure and not the first one.
        p.figure = figure;
        const HWND picture = Item(p.id);
        RECT client{};
        ::GetClientRect(picture, &client);
        HBITMAP fitted = FittedFigure(figure, client.right, client.bottom);
        const auto old = reinterpret_cast<HBITMAP>(
            ::SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(fitted)));
        if (old != nullptr && old != fitted) {
            ::DeleteObject(old);  // the template's bitmap, or the one shown before
        }
        p.shown = fitted;
        return;
    }
}

void Dialog::FitFigures() {
    for (const Picture& p : pictures_) {
        ShowFigure(p.id, p.figure);
    }
}

void Dialog::Enable(int id, bool on) const {
    const HWND control = Item(id);
    if (control == nullptr) {
        return;
    }
    // Must come before EnableWindow, while the control still has the focus to pass on.
    // WM_NEXTDLGCTL also updates the default button, which a plain SetFocus would not.
    if (!on && ::GetFocus() == control) {
        ::SendMessageW(window_, WM_NEXTDLGCTL, 0, FALSE);
    }
    ::EnableWindow(control, on ? TRUE : FALSE);
}

void Dialog::CentreOnWorkArea() const {
    RECT r{};
    ::GetWindowRect(window_, &r);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const RECT& work = monitor.rcWork;
        // An 800-wide window in a work area from 0 to 1920 gets x = 560. One larger than the work
        // area would start outside it, so the position is held at the left and top edges.
        const int x = work.left + ((work.right - work.left) - (r.right - r.left)) / 2;
        const int y = work.top + ((work.bottom - work.top) - (r.bottom - r.top)) / 2;
        ::SetWindowPos(window_, nullptr, std::max<int>(x, work.left), std::max<int>(y, work.top), 0,
                       0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void PrepareProcess() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    platform::win::RaiseTimerResolution();
}

}  // namespace gui::win
