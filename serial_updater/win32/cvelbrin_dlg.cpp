#include "serial_updater/win32/cvelbrin_dlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "serial_updater/port_list.h"
#include "serial_updater/win32/resource.h"
#include "serial_updater/wide_text_win.h"

namespace serial {
namespace {

using win::Narrow;
using win::Widen;

/// WM_DPICHANGED is handled after the system has scaled the dialog.
constexpr UINT WM_FIT_FIGURES = WM_APP + 2;

// The rules write a line break as "\n"; a static control takes CR LF.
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

HINSTANCE Instance() {
    return ::GetModuleHandleW(nullptr);
}

// A 24-bit bitmap of w x h in the dialog's face colour with the figure fitted into its middle,
// its proportions kept.
HBITMAP FittedFigure(Figure figure, int w, int h) {
    const auto source =
        static_cast<HBITMAP>(::LoadImageW(Instance(), MAKEINTRESOURCEW(static_cast<int>(figure)),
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
        const HGDIOBJ oldFrom = ::SelectObject(from, source);
        const HGDIOBJ oldTo = ::SelectObject(to, fitted);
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
    return fitted;
}

}  // namespace

CVelbrinDlg::CVelbrinDlg()
    : engine_(link_, host_.Clock(), boot::kSerialStopWaitMs),
      sequence_(engine_, link_, *this, host_.Sink()),
      pictures_{{{IDC_BANNER, kBannerFigure},
                 {IDC_FIGURE1, kStartFigure1},
                 {IDC_FIGURE2, kStartFigure2},
                 {IDC_FIGURE3, kFigure3}}} {
    appIcon = static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(IDR_APP_ICON),
                                              IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    host_.Attach(&sequence_);
}

CVelbrinDlg::~CVelbrinDlg() {
    host_.ShutDown();
    engine_.StopWorker();
    link_.ClosePort();
}

INT_PTR CVelbrinDlg::DoModal() {
    const INT_PTR result = ::DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_CVELBRIN_DIALOG),
                                             nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
    // The engine's teardown: the window is gone, so the waits are plain sleeps.
    host_.ShutDown();
    engine_.StopWorker();
    link_.ClosePort();
    engine_.hex.Close();
    window_ = nullptr;
    return result;
}

INT_PTR CALLBACK CVelbrinDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CVelbrinDlg*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
    }
    auto* self = reinterpret_cast<CVelbrinDlg*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    const INT_PTR handled = self->OnMessage(message, wParam);
    // A close asked for while a handler ran takes effect once it has returned.
    if (self->closePending_ && !self->host_.Busy()) {
        self->closePending_ = false;
        ::EndDialog(window, self->closeResult_);
    }
    return handled;
}

INT_PTR CVelbrinDlg::OnMessage(UINT message, WPARAM wParam) {
    if (host_.OnMessage(message, wParam)) {
        if (message == win::WM_BOOT_RESPONSE || message == win::WM_BOOT_NORESPONSE) {
            ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, 1);
        }
        return TRUE;
    }
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_PAINT:
            if (::IsIconic(window_)) {
                OnPaint();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(appIcon);
        case WM_CLOSE:
            RequestClose(IDCANCEL);
            return TRUE;
        case WM_DPICHANGED:
            ::PostMessageW(window_, WM_FIT_FIGURES, 0, 0);
            return FALSE;  // the system scales the dialog
        case WM_FIT_FIGURES:
            FitFigures();
            return TRUE;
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

void CVelbrinDlg::OnInitDialog() {
    host_.SetWindow(window_);
    const auto big = static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(IDR_APP_ICON),
                                                     IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                     ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    const auto small = static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(IDR_APP_ICON),
                                                       IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                       ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big ? big : appIcon));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(small ? small : appIcon));
    sequence_.updateRunning = false;
    RefreshPortList();
    ::SetWindowTextW(window_, L"Corvane Panel Firmware Update - v.1.0");
    FitFigures();

    // In the middle of the screen the window is on.
    RECT r{};
    ::GetWindowRect(window_, &r);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const RECT& work = monitor.rcWork;
        const int x = work.left + ((work.right - work.left) - (r.right - r.left)) / 2;
        const int y = work.top + ((work.bottom - work.top) - (r.bottom - r.top)) / 2;
        ::SetWindowPos(window_, nullptr, std::max<int>(x, work.left), std::max<int>(y, work.top), 0,
                       0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CVelbrinDlg::OnCommand(int id, int code) {
    if (host_.Busy() && id != IDCANCEL && id != IDOK) {
        // Keyboard and mouse input waits while a handler pauses; a command that arrives anyway
        // (posted by another program) must not start a handler inside the running one.
        return;
    }
    switch (id) {
        case IDC_BOARD1:
        case IDC_BOARD2:
            if (code == BN_CLICKED) {
                host_.Handle([this, id] { SelectBoard(id == IDC_BOARD1 ? 1 : 2); });
            }
            break;
        case IDC_BROWSE:
            if (code == BN_CLICKED) {
                host_.Handle([this] { BrowseHexFile(); });
            }
            break;
        case IDC_UPDATE:
            if (code == BN_CLICKED) {
                host_.Handle([this] { sequence_.OnUpdateClick(); });
            }
            break;
        case IDC_ABORT:
            if (code == BN_CLICKED) {
                host_.Handle([this] { sequence_.OnAbortClick(); });
            }
            break;
        case IDC_PORT_BOX:
            switch (code) {
                case CBN_SELCHANGE:
                    host_.Handle([this] { RestoreControls(); });
                    break;
                case CBN_KILLFOCUS:
                    // Focus lost because a handler of ours disabled the box (the update
                    // starting) is not the user leaving it.
                    if (!host_.Busy() && ::IsWindowEnabled(Item(IDC_PORT_BOX))) {
                        host_.Handle([this] { RestoreControls(); });
                    }
                    break;
                case CBN_EDITCHANGE:
                    Enable(IDC_UPDATE, UpdateAfterPortEdit(HasPortName()));
                    break;
                case CBN_DROPDOWN:
                    RefreshPortList();
                    break;
                default:
                    break;
            }
            break;
        case IDCANCEL:  // Esc, and the close box through WM_CLOSE
            RequestClose(IDCANCEL);
            break;
        default:
            break;  // IDOK: Enter takes no action, as in the Linux window
    }
}

void CVelbrinDlg::RequestClose(INT_PTR result) {
    if (host_.Busy()) {
        closePending_ = true;
        closeResult_ = result;
        return;
    }
    ::EndDialog(window_, result);
}

void CVelbrinDlg::OnPaint() {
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

void CVelbrinDlg::SelectBoard(int chosen) {
    const BoardChoice* c = ChoiceOf(chosen);
    if (c == nullptr) {
        return;
    }
    logText.clear();
    ::SetDlgItemTextW(window_, IDC_LOG, L"");
    AppendLog(c->logLine);
    board = chosen;
    ::SetDlgItemTextW(window_, IDC_STEP2, WidenLines(c->step2).c_str());
    ::SetDlgItemTextW(window_, IDC_STEP3, WidenLines(c->step3).c_str());
    ShowFigure(IDC_FIGURE1, c->figure1);
    ShowFigure(IDC_FIGURE2, c->figure2);
    RestoreControls();  // the step texts too, from now on
}

void CVelbrinDlg::BrowseHexFile() {
    std::wstring filter;
    for (const seq::FileFilter& f : FileFilters(board)) {
        filter += Widen(f.description);
        filter += L'\0';
        filter += Widen(f.pattern);
        filter += L'\0';
    }
    filter += L'\0';
    const std::wstring folder = Widen(kFirmwareFolder);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    const bool folderExists =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    std::vector<wchar_t> file(32768, L'\0');  // long paths too
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = folderExists ? folder.c_str() : nullptr;
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (::GetOpenFileNameW(&ofn)) {
        if (const auto chosen = seq::FileChosen(Narrow(file.data()))) {
            hexPath = chosen->path;
            ::SetDlgItemTextW(window_, IDC_FILE_NAME, Widen(chosen->name).c_str());
            AppendLog(seq::kFileSelectedLine);
        }
    }
    RestoreControls();
}

void CVelbrinDlg::RefreshPortList() {
    const HWND box = Item(IDC_PORT_BOX);
    ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
    ::SetWindowTextW(box, L"");  // a typed name goes with the list
    for (const PortEntry& port : ListSerialPorts()) {
        ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(port.name).c_str()));
    }
}

std::string CVelbrinDlg::GetPortName() {
    const HWND box = Item(IDC_PORT_BOX);
    const auto selection = ::SendMessageW(box, CB_GETCURSEL, 0, 0);
    std::wstring entry;
    if (selection != CB_ERR) {
        const auto n = ::SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(selection), 0);
        if (n != CB_ERR) {
            entry.assign(static_cast<std::size_t>(n) + 1, L'\0');
            ::SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(selection),
                           reinterpret_cast<LPARAM>(entry.data()));
            entry.resize(static_cast<std::size_t>(n));
        }
    }
    return PortNameOf(selection != CB_ERR, Narrow(entry), Narrow(win::WindowText(box)));
}

bool CVelbrinDlg::HasPortName() {
    return !GetPortName().empty();
}

void CVelbrinDlg::AppendLog(const std::string& text) {
    logText += Widen(text);
    logText += L"\r\n";
    const HWND pane = Item(IDC_LOG);
    ::SetWindowTextW(pane, logText.c_str());
    // The caret just before the final line end, scrolled into view: the newest line shows.
    const auto end = static_cast<WPARAM>(logText.size() - 2);
    ::SendMessageW(pane, EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(pane, EM_SCROLLCARET, 0, 0);
}

std::wstring CVelbrinDlg::ApplicationName() {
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

void CVelbrinDlg::ShowMessage(const std::string& text, seq::MessageIcon icon) {
    const UINT type = MB_OK | (icon == seq::MessageIcon::Error ? MB_ICONERROR : MB_ICONWARNING);
    ::MessageBoxW(window_, Widen(text).c_str(), ApplicationName().c_str(), type);
}

void CVelbrinDlg::ShowProgress(bool shown) {
    ::ShowWindow(Item(IDC_PROGRESS), shown ? SW_SHOW : SW_HIDE);
}

void CVelbrinDlg::SetProgress(std::uint32_t range, std::uint32_t position) {
    // 32-bit range: a file of more than 65535 lines runs the bar in full too.
    const auto top = static_cast<LPARAM>(std::min<std::uint32_t>(range, INT_MAX));
    ::SendMessageW(Item(IDC_PROGRESS), PBM_SETRANGE32, 0, top);
    ::SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS,
                   static_cast<WPARAM>(std::min<std::uint32_t>(position, range)), 0);
}

void CVelbrinDlg::DisableInputsForUpdate() {
    ApplyControls(ControlsFor(WindowPhase::Running, HasPortName(), !hexPath.empty()));
}

void CVelbrinDlg::RestoreControls() {
    ApplyControls(ControlsFor(WindowPhase::Idle, HasPortName(), !hexPath.empty()));
}

void CVelbrinDlg::Enable(int id, bool on) const {
    const HWND control = Item(id);
    if (control == nullptr) {
        return;  // a control that cannot be found is skipped
    }
    if (!on && ::GetFocus() == control) {
        ::SendMessageW(window_, WM_NEXTDLGCTL, 0, FALSE);  // keep the keyboard usable
    }
    ::EnableWindow(control, on ? TRUE : FALSE);
}

void CVelbrinDlg::ApplyControls(const ControlStates& s) {
    Enable(IDC_BOARD1, s.boardButtons);
    Enable(IDC_BOARD2, s.boardButtons);
    Enable(IDC_BROWSE, s.browse);
    Enable(IDC_PORT_BOX, s.portBox);
    Enable(IDC_UPDATE, s.update);
    Enable(IDC_ABORT, s.abort);
    for (int id :
         {IDC_STEP2, IDC_STEP3, IDC_STEP4, IDC_STEP5, IDC_FILE_NAME, IDC_LOG, IDC_PORT_LABEL}) {
        Enable(id, s.stepTexts);
    }
    if (s.hideProgress) {
        ShowProgress(false);
    }
}

void CVelbrinDlg::ShowFigure(int pictureId, Figure figure) {
    for (Picture& p : pictures_) {
        if (p.id != pictureId) {
            continue;
        }
        p.figure = figure;
        const HWND picture = Item(p.id);
        RECT client{};
        ::GetClientRect(picture, &client);
        // A figure that cannot be loaded leaves the picture empty.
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

void CVelbrinDlg::FitFigures() {
    for (const Picture& p : pictures_) {
        ShowFigure(p.id, p.figure);
    }
}

}  // namespace serial
