/*
 * Drives the station's dialog on Windows: it fills the controls, starts and stops a run through
 * session_, and draws the slot rows itself. A run reports through PostWaker, which posts one
 * message to the dialog; DrainEvents then reads the waiting events and brings log, banner, rows
 * and counters up to date. A half-second timer looks again at ports and file, and ApplyRules turns
 * phase and setup into enabled controls and status text. The page scrolls when the window is
 * smaller than it: placed_ and content_ hold the layout in page coordinates, scroll_ the offset.
 * Fonts, image lists, port list and layout are rebuilt in that order after a DPI change.
 */
#include "station_window/win32/station_dlg.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/held_parking.h"
#include "platform/win32/wide_text.h"
#include "sequence/file_choice.h"
#include "serial_updater/port_list.h"
#include "station/board_lister.h"
#include "station_window/win32/resource.h"

namespace firmware_station {
namespace {

using platform::win::Narrow;
using platform::win::Widen;

/// The station posted events.
constexpr UINT WM_STATION_EVENTS = WM_APP + 20;
/// After the system has scaled the dialog to a new DPI.
constexpr UINT WM_REFIT = WM_APP + 21;
constexpr UINT_PTR kTickTimer = 1;
/// Running times move, the ports present and the file on disk are looked at again.
constexpr UINT kTickMs = 500;

/// The template's margin around its controls.
constexpr int kMarginDlu = 7;

// The values are the list's subitem numbers and also the indexes into the columns table of
// MakeSlotList and the cells array of ShowSlots, so the three must keep one order. The details
// stay last, since their width is what the others leave over.
enum Column { kSlotColumn, kStateColumn, kProgressColumn, kTimeColumn, kDetailColumn };
constexpr int kColumns = 5;

/// In the order of station::StateIcon.
constexpr int kIconBitmaps[] = {IDB_ICON_WAITING,    IDB_ICON_PROGRAMMING,   IDB_ICON_PASSED,
                                IDB_ICON_FAILED,     IDB_ICON_NO_BOOTLOADER, IDB_ICON_INTERRUPTED,
                                IDB_ICON_CONNECTING, IDB_ICON_PORT_BUSY,     IDB_ICON_HELD,
                                IDB_ICON_NOT_TAKEN,  IDB_ICON_RECORD_LOST};
// A StateIcon is cast straight to an index into icons_, so a state without a bitmap here would
// draw nothing. This checks the count; the order has to be kept by hand.
static_assert(std::size(kIconBitmaps) == std::size(station::kStateIcons));

/// The figures' transparent parts were rendered in the dialog's face colour.
constexpr COLORREF kFigureFace = RGB(0xf0, 0xf0, 0xf0);

constexpr const wchar_t* kDash = L" \u2013 ";

// The shell allocates the path and the caller frees it, also after a failure; CoTaskMemFree
// accepts null. Without a Documents folder the result is empty.
std::wstring DocumentsFolder() {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) && path)
        folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

/// A font of the dialog's face, scale times as tall.
HFONT ScaledFont(HWND window, double scale, int weight) {
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (font == nullptr || ::GetObjectW(font, sizeof lf, &lf) == 0)
        return nullptr;
    // lfHeight is usually negative, meaning the height of the characters without the leading, and
    // scaling keeps that sign: -12 at 1.25 becomes -15, and -11 becomes -13.75, rounded to -14.
    lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * scale));
    lf.lfWeight = weight;
    // The caller owns the new font and has to delete it; MakeFonts does so before making the next
    // set, and the destructor at the end.
    return ::CreateFontIndirectW(&lf);
}

/// The height of a line in font, in pixels.
int LineHeight(HWND window, HFONT font) {
    const HDC dc = ::GetDC(window);
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return tm.tmHeight + tm.tmExternalLeading;
}

/// Dialog units across to pixels.
int DluX(HWND window, int dlu) {
    // MapDialogRect converts with the dialog's own font, so the same number of units gives more
    // pixels after a move to a higher DPI. Widths go in and come out through right, heights
    // through bottom, because the two directions have different scales.
    RECT r{0, 0, dlu, 0};
    ::MapDialogRect(window, &r);
    return r.right;
}
int DluY(HWND window, int dlu) {
    RECT r{0, 0, 0, dlu};
    ::MapDialogRect(window, &r);
    return r.bottom;
}

/// What the system says of the file now: enough to see that it changed on disk.
station::FileStamp StampOf(const std::string& path) {
    station::FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data))
        return stamp;
    stamp.exists = true;
    // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
    // undefined. A high part of 1 and a low part of 0 give 4294967296 bytes.
    stamp.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    stamp.modified =
        static_cast<std::int64_t>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                  data.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

/// Makes the folder the record goes into when it is missing (an account without a Documents
/// folder); the open that follows says what else is wrong.
void MakeFolderOf(const std::wstring& path) {
    // The longest path Windows takes, with its terminator, fits in this buffer. The path is made
    // absolute first because SHCreateDirectoryExW needs a full path; it then creates the folders
    // in between as well.
    std::vector<wchar_t> full(32768, L'\0');
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // 0 means the call failed; a value as large as the buffer means the path did not fit and n is
    // the size it would need, so the buffer holds no usable path.
    if (n == 0 || n >= full.size())
        return;
    std::wstring folder(full.data(), n);
    const auto slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return;
    // Cuts the file name and the slash before it: C:\runs\june\a.jsonl leaves C:\runs\june. The
    // result of making the folder is not looked at, as opening the record reports a folder that is
    // still missing.
    folder.erase(slash);
    if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
}

/// text in width pixels of dc's font: whole, or its end after an ellipsis, since a socket's
/// name (a location path) differs at its end.
std::wstring TailFitted(HDC dc, const std::wstring& text, int width) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (size.cx <= width)
        return text;
    // Drops one character more from the front each round and stops at the first text that fits, so
    // the longest possible end is shown: for ABCDE it tries the ellipsis with BCDE, then with CDE.
    // The caller must have selected the font it will draw with, since the widths are measured in
    // dc.
    for (std::size_t from = 1; from < text.size(); ++from) {
        const std::wstring shown = L"\u2026" + text.substr(from);
        ::GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        if (size.cx <= width)
            return shown;
    }
    // Reached when not even the last character fits beside the ellipsis, or when the text is a
    // single character too wide for the cell.
    return L"\u2026";
}

// The pattern editor gives Tab to the dialog, which moves on to the next control: a pattern
// never holds a tab, and the keyboard can leave the editor forwards.
LRESULT CALLBACK PatternsProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR) {
    if (message == WM_GETDLGCODE) {
        // The edit control's own answer is kept for every other key, so Enter still starts a new
        // line in the editor. The dialog manager also asks without a message, with lParam null,
        // and then gets the unchanged answer.
        LRESULT code = ::DefSubclassProc(edit, message, wParam, lParam);
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB)
            code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
        return code;
    }
    if (message == WM_CHAR && wParam == L'\t')
        return 0;
    // A subclass has to be removed before its window is gone; the procedure and the id 1 must be
    // the pair given to SetWindowSubclass in OnInitDialog.
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(edit, PatternsProc, 1);
    return ::DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

// Many events make one message: the exchange lets only the first call since the last DrainEvents
// post, and the later ones find the flag already true. With no window the flag is left alone, so a
// later Wake can still post. The handle is loaded once, so the value tested is the value posted
// to, even if the dialog clears it meanwhile.
void StationDlg::PostWaker::Wake() {
    const HWND w = window.load();
    if (w != nullptr && !posted.exchange(true))
        ::PostMessageW(w, WM_STATION_EVENTS, 0, 0);
}

StationDlg::StationDlg() : Dialog(IDD_STATION_DIALOG, {}) {}

StationDlg::~StationDlg() {
    // Cleared before the session ends, so that a board's thread that calls Wake while it is being
    // stopped no longer posts to the dialog.
    waker_.window = nullptr;
    session_.End();  // stops and joins every board's thread
    // The program's end, after every record line: a board whose driver never let go is parked,
    // and the process ends with 70.
    boot::EndProcessIfParked();
    for (HFONT f : {counterFont_, boldFont_, stateFont_}) {
        if (f != nullptr)
            ::DeleteObject(f);
    }
    for (HIMAGELIST l : {icons_, rowSizer_}) {
        if (l != nullptr)
            ::ImageList_Destroy(l);
    }
    if (bannerIcon_ != nullptr)
        ::DeleteObject(bannerIcon_);
    for (HICON i : {appIcon_, appIconSmall_}) {
        if (i != nullptr)
            ::DestroyIcon(i);
    }
}

void StationDlg::OnInitDialog() {
    waker_.window = window_;
    // Loaded without LR_SHARED, so these icons belong to the dialog and the destructor destroys
    // them. The arguments are system metric indexes, not pixels, which gives each icon the size
    // the system wants for it.
    const auto icon = [](int cx, int cy) {
        return static_cast<HICON>(::LoadImageW(gui::win::Instance(), MAKEINTRESOURCEW(IDR_APP_ICON),
                                               IMAGE_ICON, ::GetSystemMetrics(cx),
                                               ::GetSystemMetrics(cy), LR_DEFAULTCOLOR));
    };
    appIcon_ = icon(SM_CXICON, SM_CYICON);
    appIconSmall_ = icon(SM_CXSMICON, SM_CYSMICON);
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon_));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(appIconSmall_));
    ::SetWindowTextW(window_, Widen(station::kStationTitle).c_str());

    // The kinds are added in the order of BoardKinds(), since the chosen entry's index is later
    // handed to BoardKindAt as it is.
    const HWND boards = Item(IDC_BOARD);
    for (const station::BoardKind& kind : station::BoardKinds()) {
        ::SendMessageW(boards, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Widen(station::BoardKindLabel(kind)).c_str()));
    }
    // One pattern a line, with the CR LF an edit control needs between lines; Patterns() takes the
    // text apart again.
    std::wstring patterns;
    for (const std::string& p : station::DefaultPatterns())
        patterns += (patterns.empty() ? L"" : L"\r\n") + Widen(p);
    ::SetDlgItemTextW(window_, IDC_PATTERNS, patterns.c_str());
    ::SetWindowSubclass(Item(IDC_PATTERNS), PatternsProc, 1, 0);
    ::SetDlgItemTextW(window_, IDC_RECORD,
                      Widen(station::DefaultRecordPath(Narrow(DocumentsFolder()), '\\')).c_str());
    ::SetDlgItemTextW(window_, IDC_FILE_SUMMARY, Widen(station::kNoFileText).c_str());
    const std::pair<int, station::CounterKind> labels[] = {
        {IDC_PASSED_LABEL, station::CounterKind::Passed},
        {IDC_FAILED_LABEL, station::CounterKind::Failed},
        {IDC_NO_BOOTLOADER_LABEL, station::CounterKind::NoBootloader}};
    for (const auto& [id, kind] : labels)
        ::SetDlgItemTextW(window_, id, Widen(station::CounterLabel(kind)).c_str());
    ::SendDlgItemMessageW(window_, IDC_LOG, EM_SETLIMITTEXT, 0, 0);

    // The order matters. The rows and icons are sized from the fonts, and the port list gets its
    // final height before CaptureLayout records where everything stands. PlaceBanner, called
    // through ShowBanner, works from that record, and FitToWorkArea needs the page size for the
    // scroll bars.
    MakeFonts();
    MakeSlotList();
    SizePortList();
    CaptureLayout();
    RefreshPorts();
    ShowSlots();
    ShowBanner();
    ApplyRules();
    ::SetTimer(window_, kTickTimer, kTickMs, nullptr);
    FitToWorkArea();
    CentreOnWorkArea();
}

// The counters in large bold figures, the rows' state words bold and a size up, to be read from
// a metre away; all follow the dialog's font, so its DPI too.
void StationDlg::MakeFonts() {
    // Runs again after each DPI change, so the previous fonts are deleted first. Each handle is
    // set to null at once, so that no deleted handle is left behind for the next call or the
    // destructor.
    for (HFONT* f : {&counterFont_, &boldFont_, &stateFont_}) {
        if (*f != nullptr)
            ::DeleteObject(*f);
        *f = nullptr;
    }
    counterFont_ = ScaledFont(window_, 2.0, FW_BOLD);
    boldFont_ = ScaledFont(window_, 1.0, FW_BOLD);
    stateFont_ = ScaledFont(window_, 1.25, FW_BOLD);
    for (int id : {IDC_PASSED, IDC_FAILED, IDC_NO_BOOTLOADER}) {
        if (counterFont_ != nullptr)
            ::SendDlgItemMessageW(window_, id, WM_SETFONT, reinterpret_cast<WPARAM>(counterFont_),
                                  TRUE);
    }
    if (boldFont_ != nullptr)
        ::SendDlgItemMessageW(window_, IDC_BANNER_TEXT, WM_SETFONT,
                              reinterpret_cast<WPARAM>(boldFont_), TRUE);
}

// Runs at the start and again after each DPI change, so each step either replaces what the last
// run made or changes it in place.
void StationDlg::MakeSlotList() {
    const HWND list = Item(IDC_SLOTS);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES |
                                                LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP |
                                                LVS_EX_SUBITEMIMAGES);
    // Each row two lines tall (the slot and its board's serial number; what to do, wrapped):
    // an image list as tall gives the rows their height, and every cell is drawn here.
    const auto dialogFont = reinterpret_cast<HFONT>(::SendMessageW(window_, WM_GETFONT, 0, 0));
    const int line = LineHeight(list, dialogFont);
    // With a dialog line of 16 pixels and a state line of 20, a row is max(32, 20) + 6 = 38 pixels
    // tall. DrawCell takes 2 pixels off above and below and halves the remaining 34 into two lines
    // of 17.
    const int rowHeight = std::max(2 * line, LineHeight(list, stateFont_)) + 6;
    if (rowSizer_ != nullptr)
        ::ImageList_Destroy(rowSizer_);
    // One pixel wide and without images: the list view takes its row height from the small image
    // list, and nothing is drawn from this one. The pictures are in icons_.
    rowSizer_ = ::ImageList_Create(1, rowHeight, ILC_COLOR24, 0, 1);
    ListView_SetImageList(list, rowSizer_, LVSIL_SMALL);

    const int side = std::max(16, LineHeight(list, stateFont_));
    if (icons_ != nullptr)
        ::ImageList_Destroy(icons_);
    icons_ = ::ImageList_Create(side, side, ILC_COLOR24 | ILC_MASK,
                                static_cast<int>(std::size(kIconBitmaps)), 0);
    // The images are added in the order of kIconBitmaps, which makes each one's index equal to its
    // StateIcon value. LoadImageW scales the bitmap to side, and the image list keeps a copy, so
    // the bitmap can go right after.
    for (int bitmap : kIconBitmaps) {
        const auto b = static_cast<HBITMAP>(::LoadImageW(
            gui::win::Instance(), MAKEINTRESOURCEW(bitmap), IMAGE_BITMAP, side, side, 0));
        ::ImageList_AddMasked(icons_, b, kFigureFace);
        if (b != nullptr)
            ::DeleteObject(b);
    }

    // Widths in dialog units; the details take what is left beside a scroll bar.
    const std::pair<const wchar_t*, int> columns[kColumns] = {
        {L"Slot", 84}, {L"State", 104}, {L"Progress", 58}, {L"Time", 38}, {L"Details", 0}};
    RECT client{};
    ::GetClientRect(list, &client);
    // Sums the widths given so far, so that the last column can take the rest. In a client area
    // 900 pixels wide with 600 used and a scroll bar of 17, the details get 900 - 600 - 17 - 2 =
    // 281. They never get less than 60 dialog units, even if the list then scrolls sideways.
    // Leaving room for the vertical bar keeps the columns from overflowing once there are many
    // rows.
    int used = 0;
    for (int c = 0; c < kColumns; ++c) {
        int width = DluX(window_, columns[c].second);
        if (c == kDetailColumn)
            width = std::max<int>(DluX(window_, 60),
                                  client.right - used - ::GetSystemMetrics(SM_CXVSCROLL) - 2);
        used += width;
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        column.fmt = c == kTimeColumn ? LVCFMT_RIGHT : LVCFMT_LEFT;
        // The structure serves reading and writing, so its text pointer is not const; inserting or
        // setting a column only reads it.
        column.pszText = const_cast<wchar_t*>(columns[c].first);
        column.cx = width;
        column.iSubItem = c;
        // The list view answers 0 for a column it does not have. So the first run inserts the
        // columns, and a run after a DPI change gives the existing ones their new widths.
        if (ListView_GetColumnWidth(list, c) == 0)
            ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                           reinterpret_cast<LPARAM>(&column));
        else
            ::SendMessageW(list, LVM_SETCOLUMNW, static_cast<WPARAM>(c),
                           reinterpret_cast<LPARAM>(&column));
    }

    // The banner's icon, two lines tall.
    const HWND banner = Item(IDC_BANNER_ICON);
    RECT box{};
    ::GetClientRect(banner, &box);
    if (bannerIcon_ != nullptr)
        ::DeleteObject(bannerIcon_);
    bannerIcon_ = static_cast<HBITMAP>(
        ::LoadImageW(gui::win::Instance(), MAKEINTRESOURCEW(IDB_ICON_RECORD_LOST), IMAGE_BITMAP,
                     std::min(box.right, box.bottom), std::min(box.right, box.bottom), 0));
    ::SendMessageW(banner, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bannerIcon_));
}

// Whole lines only: the list of ports is as tall as kPortListLines of its rows, and the
// patterns beside it as tall as the list.
void StationDlg::SizePortList() {
    const HWND ports = Item(IDC_PORTS);
    const auto item = static_cast<int>(::SendMessageW(ports, LB_GETITEMHEIGHT, 0, 0));
    // LB_ERR is -1; without a row height both boxes keep the size they have.
    if (item <= 0)
        return;
    RECT window{};
    RECT client{};
    ::GetWindowRect(ports, &window);
    ::GetClientRect(ports, &client);
    // What the borders add around the client area. Rows of 16 pixels and a frame of 4 give a
    // height of 16 * kPortListLines + 4.
    const int frame = (window.bottom - window.top) - client.bottom;
    const int height = item * station::kPortListLines + frame;
    for (int id : {IDC_PORTS, IDC_PATTERNS}) {
        RECT r{};
        ::GetWindowRect(Item(id), &r);
        ::SetWindowPos(Item(id), nullptr, 0, 0, r.right - r.left, height,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// The page is the controls as laid out and the template's margin around them: the window
// itself may have been made smaller than its template already (by a small screen).
void StationDlg::CaptureLayout() {
    // Records each child's rectangle in page coordinates, which is its place in the window plus
    // the scroll offset, so the result does not depend on how far the page is scrolled. The banner
    // must not be pushing the rows down at this moment, or the shifted places would be taken for
    // the layout; WM_DPICHANGED therefore hides it first. Hidden children count towards the page's
    // size too.
    content_ = {};
    placed_.clear();
    for (HWND c = ::GetWindow(window_, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        RECT r{};
        ::GetWindowRect(c, &r);
        ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
        ::OffsetRect(&r, scroll_.x, scroll_.y);
        placed_[::GetDlgCtrlID(c)] = r;
        content_.cx = std::max<LONG>(content_.cx, r.right);
        content_.cy = std::max<LONG>(content_.cy, r.bottom);
    }
    content_.cx += DluX(window_, kMarginDlu);
    content_.cy += DluY(window_, kMarginDlu);
}

RECT StationDlg::ContentRect(int id) const {
    // An id that CaptureLayout did not meet gives an empty rectangle.
    const auto it = placed_.find(id);
    return it != placed_.end() ? it->second : RECT{};
}

// A banner that shows pushes the status and the rows down by its height; the rows give it the
// room, so that nothing below moves and nothing is covered.
void StationDlg::PlaceBanner(bool shown) {
    bannerShown_ = shown;
    const RECT frame = ContentRect(IDC_BANNER_FRAME);
    // With a frame of 40 pixels and a gap of 4 the band is 44: the status, the label and the rows
    // move down by 44 and the rows become 44 shorter, so their lower edge stays where it was.
    // Without a banner the band is 0, which puts everything back.
    const int band = shown ? (frame.bottom - frame.top) + DluY(window_, 2) : 0;
    // Starts from the captured page position, not from where the control is now, so repeated calls
    // do not add up. Subtracting scroll_ turns page coordinates into window coordinates.
    const auto place = [&](int id, int down, int shorter) {
        const RECT r = ContentRect(id);
        ::SetWindowPos(Item(id), nullptr, r.left - scroll_.x, r.top + down - scroll_.y,
                       r.right - r.left, (r.bottom - r.top) - shorter,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(IDC_STATUS, band, 0);
    place(IDC_SLOTS_LABEL, band, 0);
    place(IDC_SLOTS, band, band);
    for (int id : {IDC_BANNER_FRAME, IDC_BANNER_ICON, IDC_BANNER_TEXT, IDC_ACKNOWLEDGE})
        ::ShowWindow(Item(id), shown ? SW_SHOWNA : SW_HIDE);
    ::InvalidateRect(window_, nullptr, TRUE);
}

// Never larger than the work area of its monitor: what does not fit scrolls.
void StationDlg::FitToWorkArea() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const RECT& work = monitor.rcWork;
        RECT r{};
        ::GetWindowRect(window_, &r);
        // Takes the smaller of the present size and the work area, so the window is never enlarged
        // here. If the monitor cannot be read the size stays, and the scroll bars are still set.
        const int w = std::min<int>(r.right - r.left, work.right - work.left);
        const int h = std::min<int>(r.bottom - r.top, work.bottom - work.top);
        if (w != r.right - r.left || h != r.bottom - r.top)
            ::SetWindowPos(window_, nullptr, 0, 0, w, h,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    UpdateScrollBars();
}

void StationDlg::UpdateScrollBars() {
    // A bar that shows takes room from the other direction: settled in two rounds.
    for (int round = 0; round < 2; ++round) {
        RECT client{};
        ::GetClientRect(window_, &client);
        const std::pair<int, std::pair<LONG, LONG>> bars[] = {
            {SB_HORZ, {content_.cx, client.right}}, {SB_VERT, {content_.cy, client.bottom}}};
        for (const auto& [bar, sizes] : bars) {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            info.nMin = 0;
            // The range is inclusive, hence the - 1. A page 800 pixels tall in a client area of
            // 600 gives the range 0 to 799 with a page of 600, so the last position is 200. Once
            // the client area is as large as the page, the system hides the bar.
            info.nMax = sizes.first - 1;
            info.nPage = static_cast<UINT>(std::max<LONG>(sizes.second, 0));
            info.nPos = bar == SB_HORZ ? scroll_.x : scroll_.y;
            ::SetScrollInfo(window_, bar, &info, TRUE);
        }
    }
    RECT client{};
    ::GetClientRect(window_, &client);
    // A window that grew can leave the offset past the new end. With a page of 800 scrolled to
    // 200, a client area of 700 allows only 100, and the page moves back by the difference instead
    // of showing empty space below it.
    ScrollTo(std::clamp<int>(scroll_.x, 0, std::max<int>(0, content_.cx - client.right)),
             std::clamp<int>(scroll_.y, 0, std::max<int>(0, content_.cy - client.bottom)));
}

// Keeps the rule the layout code relies on: a control stands at its page position minus scroll_.
// The children are moved by the old offset minus the new one, so scroll_ may change only after the
// move. The position is not checked here; callers pass one within the page.
void StationDlg::ScrollTo(int x, int y) {
    if (x == scroll_.x && y == scroll_.y)
        return;
    ::ScrollWindowEx(window_, scroll_.x - x, scroll_.y - y, nullptr, nullptr, nullptr, nullptr,
                     SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scroll_ = {x, y};
    ::SetScrollPos(window_, SB_HORZ, x, TRUE);
    ::SetScrollPos(window_, SB_VERT, y, TRUE);
}

void StationDlg::OnScroll(int bar, WORD code) {
    // Asks the bar for its state, since the message itself carries just 16 bits of a thumb
    // position while nTrackPos has the full value. The line and page codes have the same values
    // for left and right as for up and down, so one switch serves both bars.
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ::GetScrollInfo(window_, bar, &info);
    const int line = bar == SB_VERT ? DluY(window_, 10) : DluX(window_, 10);
    int pos = info.nPos;
    switch (code) {
        case SB_LINEUP:
            pos -= line;
            break;
        case SB_LINEDOWN:
            pos += line;
            break;
        case SB_PAGEUP:
            pos -= static_cast<int>(info.nPage);
            break;
        case SB_PAGEDOWN:
            pos += static_cast<int>(info.nPage);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            pos = info.nTrackPos;
            break;
        case SB_TOP:
            pos = 0;
            break;
        // Past the last valid position on purpose; the clamp below brings it back.
        case SB_BOTTOM:
            pos = info.nMax;
            break;
        default:
            return;
    }
    // The last position is the page length less what is visible: 799 + 1 - 600 = 200.
    pos = std::clamp(pos, 0, std::max(0, info.nMax + 1 - static_cast<int>(info.nPage)));
    if (bar == SB_VERT)
        ScrollTo(scroll_.x, pos);
    else
        ScrollTo(pos, scroll_.y);
}

// The control the keyboard moved to comes into view.
void StationDlg::ScrollIntoView(HWND control) {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    RECT client{};
    ::GetClientRect(window_, &client);
    int x = scroll_.x;
    int y = scroll_.y;
    // Scrolls just far enough to show the lower edge, but never so far that the upper edge leaves
    // the window. In a client area of 600, a control from 580 to 640 scrolls by min(40, 580) = 40;
    // one from 100 to 900 scrolls by min(300, 100) = 100 and stands at the top. The same goes for
    // left and right below.
    if (r.bottom > client.bottom)
        y += std::min<int>(r.bottom - client.bottom, r.top);
    else if (r.top < 0)
        y += r.top;
    if (r.right > client.right)
        x += std::min<int>(r.right - client.right, r.left);
    else if (r.left < 0)
        x += r.left;
    ScrollTo(std::clamp<int>(x, 0, std::max<int>(0, content_.cx - client.right)),
             std::clamp<int>(y, 0, std::max<int>(0, content_.cy - client.bottom)));
}

void StationDlg::AfterMessage() {
    const HWND focus = ::GetFocus();
    // Acts on a change of focus alone. Without focusSeen_ the page would jump back to the focused
    // control after the user had scrolled away from it.
    if (focus == focusSeen_ || window_ == nullptr)
        return;
    focusSeen_ = focus;
    if (focus == nullptr || !::IsChild(window_, focus))
        return;
    HWND control = focus;  // a combo box's edit: the combo box
    while (::GetParent(control) != window_ && ::GetParent(control) != nullptr)
        control = ::GetParent(control);
    ScrollIntoView(control);
}

void StationDlg::OnCommand(int id, int code) {
    switch (id) {
        case IDC_BOARD:
            if (code == CBN_SELCHANGE)
                BoardChanged();
            break;
        case IDC_BROWSE:
            if (code == BN_CLICKED)
                BrowseHexFile();
            break;
        case IDC_CHECK_AGAIN:
            // Reads the same path again, which takes a new stamp and a new copy and so ends the
            // stale state.
            if (code == BN_CLICKED && !hexPath_.empty())
                LoadFile(hexPath_);
            break;
        case IDC_RECORD_BROWSE:
            if (code == BN_CLICKED)
                BrowseRecordFile();
            break;
        case IDC_RECORD:
            if (code == EN_CHANGE) {
                // The last failed start was about the old setting, so its reason goes out of the
                // status as soon as the setting changes. RefreshPorts, used for the patterns, ends
                // in ApplyRules as well.
                startError_.clear();
                ApplyRules();
            }
            break;
        case IDC_PATTERNS:
            if (code == EN_CHANGE) {
                startError_.clear();
                RefreshPorts();
            }
            break;
        case IDC_START_STOP:
            if (code == BN_CLICKED)
                StartOrStop();
            break;
        case IDC_ACKNOWLEDGE:
            if (code == BN_CLICKED) {
                session_.Acknowledge();
                // The banner's button goes: the keyboard goes on to the next control.
                if (::GetFocus() == Item(IDC_ACKNOWLEDGE))
                    ::SendMessageW(window_, WM_NEXTDLGCTL,
                                   reinterpret_cast<WPARAM>(Item(IDC_SLOTS)), TRUE);
                ShowBanner();
                ApplyRules();
            }
            break;
        case IDC_RESET:
            if (code == BN_CLICKED)
                ResetCounters();
            break;
        // Escape arrives under this id, so it takes the same way out as closing and gets the
        // question while updates run.
        case IDCANCEL:
            Close();
            break;
        default:
            break;
    }
}

// True means the message is dealt with and result is its answer; false leaves it to the usual
// handling, also where something was done here first, as for WM_SIZE and WM_DESTROY.
bool StationDlg::PreMessage(UINT message, WPARAM wParam, INT_PTR& result) {
    switch (message) {
        case WM_STATION_EVENTS:
            DrainEvents();
            result = TRUE;
            return true;
        case WM_TIMER:
            if (wParam != kTickTimer)
                return false;
            // The ports and the file can change in every phase, but the rows' times move only
            // during a run, so an idle tick leaves the list alone.
            RefreshPorts();
            if (session_.Running())
                ShowSlots();
            result = TRUE;
            return true;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(MessageParam());
            if (header == nullptr || header->idFrom != IDC_SLOTS)
                return false;
            // A dialog procedure's return value says just that the notification was handled. The
            // answer the list view reads has to be put in DWLP_MSGRESULT.
            if (header->code == NM_CUSTOMDRAW) {
                ::SetWindowLongPtrW(window_, DWLP_MSGRESULT,
                                    DrawSlotItem(reinterpret_cast<NMLVCUSTOMDRAW*>(header)));
                result = TRUE;
                return true;
            }
            if (header->code == LVN_GETINFOTIPW) {
                // The whole row in words, for a detail longer than its two lines.
                auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(header);
                const auto row = static_cast<std::size_t>(tip->iItem);
                // An item number of -1 becomes a huge unsigned value in the cast and fails this
                // test like a row that is gone.
                if (row < slotsShown_.size() && tip->pszText != nullptr && tip->cchTextMax > 0) {
                    const station::Slot& s = slotsShown_[row];
                    const station::SlotLook look = station::LookOf(s);
                    std::wstring text = Widen(station::BoardName(s)) + kDash + Widen(look.word) +
                                        kDash + Widen(look.detail);
                    if (look.recordLost)
                        text += kDash + Widen(station::kRecordMarkText);
                    // Leaves room for the terminator: a buffer of 260 characters takes at most 259
                    // of text.
                    text.resize(std::min<std::size_t>(
                        text.size(), static_cast<std::size_t>(tip->cchTextMax) - 1));
                    std::copy(text.begin(), text.end(), tip->pszText);
                    tip->pszText[text.size()] = L'\0';
                }
                result = TRUE;
                return true;
            }
            return false;
        }
        case WM_VSCROLL:
        case WM_HSCROLL:
            if (MessageParam() != 0)
                return false;  // a control's own scroll bar
            OnScroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
            result = TRUE;
            return true;
        case WM_MOUSEWHEEL: {
            // WHEEL_DELTA is one notch, and turning the wheel away from the user is positive: a
            // delta of 240 gives two lines up.
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            for (int i = 0; i < std::abs(notches); ++i)
                OnScroll(SB_VERT, notches > 0 ? SB_LINEUP : SB_LINEDOWN);
            result = TRUE;
            return true;
        }
        case WM_SIZE:
            // Sizes sent while the dialog is still being made come before CaptureLayout, when
            // there is no page size to scroll by.
            if (!placed_.empty())
                UpdateScrollBars();
            return false;
        case WM_GETMINMAXINFO: {
            // Up to the page's whole size; smaller scrolls.
            auto* limits = reinterpret_cast<MINMAXINFO*>(MessageParam());
            if (limits == nullptr || content_.cx == 0)
                return false;
            {
                // Turns the page's size, which is a client size, into a window size with caption
                // and borders. A result of 900 by 660 allows windows from 300 by 220 up to 900 by
                // 660.
                RECT frame{0, 0, content_.cx, content_.cy};
                ::AdjustWindowRectEx(
                    &frame, static_cast<DWORD>(::GetWindowLongW(window_, GWL_STYLE)), FALSE,
                    static_cast<DWORD>(::GetWindowLongW(window_, GWL_EXSTYLE)));
                limits->ptMaxTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
                limits->ptMinTrackSize = {(frame.right - frame.left) / 3,
                                          (frame.bottom - frame.top) / 3};
            }
            result = TRUE;
            return true;
        }
        case WM_DPICHANGED:
            // As laid out, so that the system scales the page itself; fitted again after.
            ScrollTo(0, 0);
            // Sets bannerShown_ to false along with the places, so that ShowBanner in WM_REFIT
            // sees a difference when there is still a loss to show and places the banner by the
            // new layout. WM_REFIT is posted, not sent, so it runs after the system has finished
            // with this message.
            PlaceBanner(false);
            ::PostMessageW(window_, WM_REFIT, 0, 0);
            return false;  // the system scales the dialog
        case WM_REFIT:
            // The same order as in OnInitDialog, for the same reasons: fonts, rows, port list,
            // layout, and then what is placed by the layout.
            MakeFonts();
            MakeSlotList();
            SizePortList();
            CaptureLayout();
            ShowBanner();
            ShowSlots();
            FitToWorkArea();
            result = TRUE;
            return true;
        case WM_DESTROY:
            ::KillTimer(window_, kTickTimer);
            // The station may go on for a moment after the window; from here on Wake finds no
            // handle and posts nothing.
            waker_.window = nullptr;
            return false;
        default:
            return false;
    }
}

// The list view asks in stages, and each answer requests the next: the whole list, then each row,
// then each cell. The cell stage draws through DrawCell and answers that the default drawing is to
// be left out.
LRESULT StationDlg::DrawSlotItem(NMLVCUSTOMDRAW* draw) {
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            break;
        default:
            return CDRF_DODEFAULT;
    }
    const auto row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
    // The rows in the control and slotsShown_ are changed one after the other in ShowSlots, so the
    // index is checked before it is used.
    if (row >= slotsShown_.size())
        return CDRF_DODEFAULT;
    const HWND list = draw->nmcd.hdr.hwndFrom;
    RECT cell{};
    ListView_GetSubItemRect(list, static_cast<int>(row), draw->iSubItem, LVIR_BOUNDS, &cell);
    if (draw->iSubItem == kSlotColumn)  // the bounds of subitem 0 are the whole row's
        cell.right = cell.left + ListView_GetColumnWidth(list, kSlotColumn);
    const bool selected =
        (ListView_GetItemState(list, static_cast<int>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
    // A selected row is highlighted only while the list has the keyboard; otherwise it looks like
    // the others, and the state icons keep their usual background.
    DrawCell(draw->nmcd.hdc, cell, draw->iSubItem, slotsShown_[row],
             selected && ::GetFocus() == list);
    return CDRF_SKIPDEFAULT;
}

// A cell of a slot's row: the slot and its board's serial number; the state's icon and word;
// a progress bar with its percentage; the time; what to do, wrapped in two lines, under the
// lost record's mark when its line was not written.
void StationDlg::DrawCell(HDC dc, const RECT& cell, int column, const station::Slot& slot,
                          bool selected) const {
    const station::SlotLook look = station::LookOf(slot);
    ::FillRect(dc, &cell, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const auto dialogFont = reinterpret_cast<HFONT>(::SendMessageW(window_, WM_GETFONT, 0, 0));
    const HGDIOBJ oldFont = ::SelectObject(dc, dialogFont);
    const int pad = DluX(window_, 2);
    RECT inner = cell;
    ::InflateRect(&inner, -pad, -2);
    // Half the cell's inner height is one text line; top and bottom are the two halves, used by
    // the slot and detail columns.
    const int line = (inner.bottom - inner.top) / 2;
    RECT top = inner;
    top.bottom = top.top + line;
    RECT bottom = inner;
    bottom.top = top.bottom;
    int iconSide = 0;
    ::ImageList_GetIconSize(icons_, &iconSide, &iconSide);
    // The icon's value is its index in icons_. middle is the height of the icon's centre, so icons
    // of different sizes line up with the text beside them.
    const auto drawIcon = [&](station::StateIcon icon, int x, int middle, int side) {
        ::ImageList_DrawEx(icons_, static_cast<int>(icon), dc, x, middle - side / 2, side, side,
                           CLR_NONE, CLR_NONE, ILD_TRANSPARENT);
    };
    switch (column) {
        case kSlotColumn: {
            ::SelectObject(dc, boldFont_);
            // Shortened here because DrawTextW could only cut the end, which is the part that
            // tells sockets apart. The bold font is selected before, so that the measured width is
            // the drawn one. With no unit to show, the name is centred in the whole cell,
            // otherwise it takes the upper line.
            std::wstring name = TailFitted(dc, Widen(slot.name), inner.right - inner.left);
            ::DrawTextW(dc, name.c_str(), -1, look.unit.empty() ? &inner : &top,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
            ::SelectObject(dc, dialogFont);
            std::wstring unit = Widen(look.unit);
            ::DrawTextW(dc, unit.c_str(), -1, &bottom,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            break;
        }
        case kStateColumn: {
            const int middle = (inner.top + inner.bottom) / 2;
            drawIcon(look.icon, inner.left, middle, iconSide);
            RECT words = inner;
            words.left += iconSide + pad;
            ::SelectObject(dc, stateFont_);
            ::DrawTextW(dc, Widen(look.word).c_str(), -1, &words,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            break;
        }
        case kProgressColumn: {
            if (!look.progress)
                break;
            const int percent = station::ProgressPercent(slot);
            RECT bar = inner;
            const int middle = (inner.top + inner.bottom) / 2;
            bar.top = middle - line / 2;
            bar.bottom = bar.top + line;
            ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_WINDOW));
            ::FrameRect(dc, &bar, ::GetSysColorBrush(COLOR_WINDOWTEXT));
            RECT fill = bar;
            ::InflateRect(&fill, -1, -1);
            // The share of the width inside the frame: 100 pixels at 40 percent fill 40.
            // Multiplying before dividing keeps the integer division from giving 0 below 100
            // percent.
            fill.right = fill.left + (fill.right - fill.left) * percent / 100;
            ::FillRect(dc, &fill, ::GetSysColorBrush(COLOR_HIGHLIGHT));
            const std::wstring text = std::to_wstring(percent) + L" %";
            // Over the fill in its text colour, beyond it in the window's: readable either way.
            const HRGN old = ::CreateRectRgn(0, 0, 0, 0);
            // GetClipRgn gives 1 when the device context had a clip region, now copied into old,
            // and 0 when it had none; each pass puts that state back.
            const bool clipped = ::GetClipRgn(dc, old) == 1;
            // The same centred text is drawn twice, clipped first to the fill and then to the
            // rest, so a digit on the boundary changes colour in its middle. The clip has to be
            // restored between the passes: IntersectClipRect only narrows, and the two parts have
            // no pixel in common.
            for (int part = 0; part < 2; ++part) {
                RECT clip = bar;
                if (part == 0)
                    clip.right = fill.right;
                else
                    clip.left = fill.right;
                ::IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
                ::SetTextColor(dc,
                               ::GetSysColor(part == 0 ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                RECT t = bar;
                ::DrawTextW(dc, text.c_str(), -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                ::SelectClipRgn(dc, clipped ? old : nullptr);
            }
            ::DeleteObject(old);
            break;
        }
        case kTimeColumn: {
            // The session's clock, the same one ShowSlots uses for the cell's text.
            const std::uint64_t now = session_.NowUs();
            ::DrawTextW(dc, Widen(station::SlotTimeText(slot, now)).c_str(), -1, &inner,
                        DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
            break;
        }
        case kDetailColumn: {
            RECT text = inner;
            if (look.recordLost) {
                // The mark shares the row with the detail, so its icon may not be taller than one
                // line. The detail then has the lower line alone and is cut with an ellipsis
                // instead of wrapped.
                const int side = std::min(iconSide, line);
                drawIcon(station::StateIcon::RecordLost, top.left, (top.top + top.bottom) / 2,
                         side);
                RECT mark = top;
                mark.left += side + pad;
                ::SelectObject(dc, boldFont_);
                ::DrawTextW(dc, Widen(station::kRecordMarkText).c_str(), -1, &mark,
                            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
                ::SelectObject(dc, dialogFont);
                text = bottom;
                ::DrawTextW(dc, Widen(look.detail).c_str(), -1, &text,
                            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
                break;
            }
            // Two lines, centred on the row when one is enough.
            const std::wstring detail = Widen(look.detail);
            // DT_CALCRECT draws nothing and sets the rectangle to the height the wrapped text
            // needs. In a cell from 0 to 34 with lines of 17, a text of one line starts at (0 + 34
            // - 17) / 2 = 8; a longer one starts at the top.
            RECT need = text;
            ::DrawTextW(dc, detail.c_str(), -1, &need,
                        DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
            if (need.bottom - need.top <= line)
                text.top = (inner.top + inner.bottom - line) / 2;
            ::DrawTextW(dc, detail.c_str(), -1, &text,
                        DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS);
            break;
        }
        default:
            break;
    }
    ::SelectObject(dc, oldFont);
}

// The path without blanks around it. A field with nothing but blanks gives an empty path, which
// Start takes as a run without a record file.
std::string StationDlg::RecordPath() const {
    std::string path = Narrow(platform::win::WindowText(Item(IDC_RECORD)));
    const auto first = path.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return path.substr(first, path.find_last_not_of(" \t") - first + 1);
}

// With nothing chosen the combo box answers CB_ERR, which is -1, and callers have to be ready for
// a null kind.
const station::BoardKind* StationDlg::ChosenBoard() const {
    return station::BoardKindAt(
        static_cast<int>(::SendMessageW(Item(IDC_BOARD), CB_GETCURSEL, 0, 0)));
}

std::vector<std::string> StationDlg::Patterns() const {
    const std::string text = Narrow(platform::win::WindowText(Item(IDC_PATTERNS)));
    std::vector<std::string> patterns;
    std::size_t from = 0;
    // Cuts at each CR and LF, so the pair between two lines yields an empty piece: COM3, CR LF,
    // COM4 gives COM3, an empty piece and COM4. Pieces that are empty or blank are dropped. After
    // the last piece from is size + 1, which ends the loop; an empty text makes one round and
    // gives no pattern.
    while (from <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos)
            end = text.size();
        std::string p = text.substr(from, end - from);
        const auto first = p.find_first_not_of(" \t");
        const auto last = p.find_last_not_of(" \t");
        if (first != std::string::npos)
            patterns.push_back(p.substr(first, last - first + 1));
        from = end + 1;
    }
    return patterns;
}

// Read from the controls and members afresh on each call, so the rules judge what is on the screen
// now. A file counts as accepted when its read left content.
station::SetupState StationDlg::Setup() const {
    station::SetupState s;
    s.boardIndex = static_cast<int>(::SendMessageW(Item(IDC_BOARD), CB_GETCURSEL, 0, 0));
    s.fileAccepted = read_.content != nullptr;
    s.patternCount = Patterns().size();
    s.fileStale = fileStale_;
    return s;
}

std::shared_ptr<station::BoardLister> StationDlg::Lister(
    const std::vector<std::string>& patterns) const {
    // A lister given from outside replaces the system's, here and in Start, so the port list and
    // the run look at the same boards.
    if (makeLister)
        return makeLister(patterns);
    return station::MakeSerialLister(patterns);
}

void StationDlg::BoardChanged() {
    startError_.clear();
    const station::BoardKind* kind = ChosenBoard();
    // A file accepted for another board is not kept for this one without a word.
    if (kind != nullptr && read_.content != nullptr) {
        // Copied before ClearFile empties hexPath_, because the log line after it still needs the
        // name.
        const std::string name = seq::FileNameOf(hexPath_);
        if (!station::FileFitsBoard(name, *kind) &&
            ::MessageBoxW(
                window_,
                gui::win::WidenLines(station::ForeignFileQuestion(name, *kind).c_str()).c_str(),
                Widen(station::kStationTitle).c_str(),
                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
            ClearFile();
            AppendLog("HEX file cleared: " + name + " is not a file for the " + kind->name + ".");
        }
    }
    // The kind decides whether ports and patterns matter at all, so the list is made again, and
    // the controls with it.
    RefreshPorts();
}

void StationDlg::BrowseHexFile() {
    // The dialog wants pairs of description and pattern, each ended by a null character, and one
    // more null after the last pair. The characters are appended singly because a string literal
    // would end at its first null.
    std::wstring filter;
    for (const seq::FileFilter& f : station::FileDialogFilters(Setup().boardIndex)) {
        filter += Widen(f.description);
        filter += L'\0';
        filter += Widen(f.pattern);
        filter += L'\0';
    }
    filter += L'\0';
    std::vector<wchar_t> file(32768, L'\0');  // long paths too
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (::GetOpenFileNameW(&ofn))
        LoadFile(Narrow(file.data()));
}

void StationDlg::BrowseRecordFile() {
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring current = platform::win::WindowText(Item(IDC_RECORD));
    // Starts the dialog at the path now in the field. At most 32767 characters are copied, so the
    // terminator the buffer was filled with stays.
    std::copy_n(current.begin(), std::min(current.size(), file.size() - 1), file.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFilter = L"Records (*.jsonl)\0*.jsonl\0All Files (*.*)\0*.*\0";
    ofn.lpstrDefExt = L"jsonl";
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    // An existing record is appended to, never replaced: no question about overwriting.
    ofn.Flags =
        OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (::GetSaveFileNameW(&ofn))
        ::SetDlgItemTextW(window_, IDC_RECORD, file.data());
}

void StationDlg::LoadFile(const std::string& path) {
    hexPath_ = path;
    startError_.clear();
    // Taken before the read: a change during the read shows as a change.
    fileStamp_ = StampOf(path);
    fileStale_ = false;
    // This one read serves both the check and the boards: Start hands read_.content and its hash
    // to the run and does not open the file again. A file changed later is therefore reported as
    // stale but does not alter what is programmed.
    read_ = records::ReadHexOnce(path, nullptr, true);
    const std::string summary = records::CheckedFileText(path, seq::FileNameOf(path), read_);
    // A refused file leaves content null, which keeps Setup from counting it as accepted. Its
    // reason goes to the log as well as to the summary; for an accepted file the summary is
    // enough.
    if (read_.content == nullptr)
        AppendLog(summary);
    ::SetDlgItemTextW(window_, IDC_FILE_PATH, Widen(path).c_str());
    ::SetDlgItemTextW(window_, IDC_FILE_SUMMARY, Widen(summary).c_str());
    ApplyRules();
}

// Leaves the controls' state alone; BoardChanged, which calls this, brings it up to date through
// RefreshPorts.
void StationDlg::ClearFile() {
    hexPath_.clear();
    read_ = {};
    fileStamp_ = {};
    fileStale_ = false;
    ::SetDlgItemTextW(window_, IDC_FILE_PATH, L"");
    ::SetDlgItemTextW(window_, IDC_FILE_SUMMARY, Widen(station::kNoFileText).c_str());
}

void StationDlg::StartOrStop() {
    if (session_.Phase() == station::RunPhase::Idle)
        Start();
    else if (const std::string line = session_.Stop(); !line.empty())
        AppendLog(line);
    RefreshPorts();  // the ports' marks follow the phase; the controls with them
}

void StationDlg::Start() {
    const station::SetupState setup = Setup();
    const station::BoardKind* kind = station::BoardKindAt(setup.boardIndex);
    // Asked again although the button is disabled when a start is blocked, as the rules are the
    // same ones the status shows.
    if (kind == nullptr || !station::StartBlockedReason(setup).empty())
        return;
    RefreshPorts();  // as the patterns now stand
    // The last run's record is let go before the new one is opened, so that two records are not
    // held on what is often the same path.
    recordFile_.reset();
    const std::string recordPath = RecordPath();
    if (!recordPath.empty()) {
        MakeFolderOf(Widen(recordPath));
        // Kept in a local until it is open: after a failure recordFile_ stays null, and the run
        // does not start without the record the user asked for.
        auto record = std::make_unique<records::StationRecordFile>();
        std::string error;
        if (!record->Open(recordPath, hexPath_, read_, &error)) {
            const std::string why = "the record file " + recordPath + ": " + error;
            startError_ = "cannot open " + why;
            AppendLog("Cannot open " + why);
            ApplyRules();
            ::MessageBoxW(window_, Widen("Cannot open " + why).c_str(),
                          Widen(station::kStationTitle).c_str(), MB_OK | MB_ICONERROR);
            return;
        }
        recordFile_ = std::move(record);
    }
    startError_.clear();

    station::SessionStart run;
    run.boardIndex = setup.boardIndex;
    run.patterns = Patterns();
    if (makeLister)
        run.lister = makeLister(run.patterns);
    run.content = read_.content;
    run.filePath = seq::FileNameOf(hexPath_);
    run.fileName = seq::FileNameOf(hexPath_);
    run.sha256 = read_.sha256;
    // The sink comes from recordFile_, which is therefore held until the next Start replaces it.
    // With no record path both fields are empty and the run goes on unrecorded.
    run.record = recordFile_ != nullptr ? recordFile_->Sink() : nullptr;
    run.recordPath = recordFile_ != nullptr ? recordFile_->Path() : std::string();
    // Has to come before the session starts: a flag still true from an earlier run would make Wake
    // think a message is on its way, and no event of this run would be announced.
    waker_.posted = false;
    AppendLog(session_.Start(std::move(run), &waker_));
    ShowSlots();
}

void StationDlg::ResetCounters() {
    const std::string question = station::ResetQuestion(Shown());
    // No question means there is nothing to ask about, and so nothing to reset.
    if (question.empty())
        return;
    if (::MessageBoxW(window_, gui::win::WidenLines(question.c_str()).c_str(),
                      Widen(station::kStationTitle).c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    AppendLog(session_.ResetCounters());
    ShowSlots();
}

void StationDlg::Close() {
    if (!session_.Running()) {
        ::EndDialog(window_, IDCANCEL);
        return;
    }
    if (closeWhenFinished_)
        return;  // already stopping to close
    if (::MessageBoxW(
            window_,
            gui::win::WidenLines(station::CloseQuestion(session_.Shown().running).c_str()).c_str(),
            Widen(station::kStationTitle).c_str(),
            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    // The message box runs its own message loop, so timer and station messages are handled while
    // it is open. DrainEvents may have seen the end of the run then, but closeWhenFinished_ was
    // not set yet, so the dialog has to be ended here.
    if (!session_.Running()) {  // it ended while the question was open
        ::EndDialog(window_, IDCANCEL);
        return;
    }
    // The running updates are stopped; the window ends when the station has.
    closeWhenFinished_ = true;
    if (const std::string line = session_.StopToClose(); !line.empty())
        AppendLog(line);
    ApplyRules();
    // Reads at once what stopping has produced. If the run is already over, this closes the window
    // without waiting for another message; otherwise the last wake does.
    DrainEvents();
}

void StationDlg::DrainEvents() {
    // Cleared before the events are read. An event that comes during the read then posts a new
    // message; cleared afterwards, its wake could be lost and the event would lie unread.
    waker_.posted = false;
    // A message can still be in the queue when the run has already been finished by an earlier
    // call.
    if (!session_.Running())
        return;
    std::vector<std::string> lines;
    const bool finished = session_.ReadEvents(lines);
    for (const std::string& line : lines)
        AppendLog(line);
    ShowBanner();
    ShowSlots();
    if (!finished)
        return;
    // The run is over, so the ports' marks and the controls go back to the idle state before a
    // waiting close ends the dialog.
    RefreshPorts();
    if (closeWhenFinished_)
        ::EndDialog(window_, IDCANCEL);
}

void StationDlg::AppendLog(const std::string& line) {
    const HWND log = Item(IDC_LOG);
    // The newest kLogLineCap lines are kept: the oldest go in one block.
    const auto lines = static_cast<std::size_t>(::SendMessageW(log, EM_GETLINECOUNT, 0, 0));
    if (const std::size_t drop = station::LogLinesToDrop(lines); drop != 0) {
        const LRESULT end = ::SendMessageW(log, EM_LINEINDEX, static_cast<WPARAM>(drop), 0);
        if (end > 0) {
            ::SendMessageW(log, EM_SETSEL, 0, end);
            ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
        }
    }
    // An empty selection at the very end makes the replacement below an insertion there, wherever
    // the user had put the caret.
    const int length = ::GetWindowTextLengthW(log);
    ::SendMessageW(log, EM_SETSEL, length, length);
    const std::wstring text = Widen(line) + L"\r\n";
    ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

// Every serial port present (the same list as `bootflash ports`) and every port the patterns
// reach, each marked in words; what the patterns miss; whether the file changed on disk.
void StationDlg::RefreshPorts() {
    const station::BoardKind* kind = ChosenBoard();
    // With no board chosen yet the ports are treated as for a serial board, so the list is useful
    // before the choice.
    const bool serial = kind == nullptr || kind->transport == station::Transport::Serial;
    std::vector<std::string> present;
    try {
        for (const serial::PortEntry& p : serial::ListSerialPorts())
            present.push_back(p.name);
    } catch (const std::exception&) {
        // No list: only what the patterns reach is shown.
    }
    const std::vector<std::string> patterns = Patterns();
    std::vector<std::string> reached;
    if (serial) {
        for (const station::BoardPort& p : Lister(patterns)->List())
            reached.push_back(p.path);
    }
    unmatched_ =
        serial ? station::PatternsMatchingNothing(patterns, reached) : std::vector<std::string>{};
    const std::vector<std::string> shown =
        station::PortListLines(present, reached, session_.Phase(), session_.Table().Rows());
    // This runs twice a second, so the list is filled again only when a line differs; otherwise it
    // would flicker and lose its selection. When it is filled, redrawing is held back and the
    // first visible line is put back.
    if (shown != portsShown_) {
        portsShown_ = shown;
        const HWND list = Item(IDC_PORTS);
        ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        const LRESULT top = ::SendMessageW(list, LB_GETTOPINDEX, 0, 0);
        ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
        for (const std::string& s : shown)
            ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(s).c_str()));
        ::SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
        ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(list, nullptr, TRUE);
    }
    // A file rewritten since it was checked: said, and offered to be checked again.
    if (!hexPath_.empty())
        fileStale_ = station::FileChanged(fileStamp_, StampOf(hexPath_));
    ApplyRules();
}

void StationDlg::ShowSlots() {
    // The table is brought up to date first, then taken into slotsShown_, from which DrawSlotItem
    // and the info tip read. The control's rows are adjusted to it next: surplus rows go from the
    // end, so those that stay keep their number and selection.
    session_.Refresh();
    slotsShown_ = session_.Table().Rows();
    const HWND list = Item(IDC_SLOTS);
    while (ListView_GetItemCount(list) > static_cast<int>(slotsShown_.size()))
        ListView_DeleteItem(list, ListView_GetItemCount(list) - 1);
    const std::uint64_t now = session_.NowUs();
    for (std::size_t i = 0; i < slotsShown_.size(); ++i) {
        const station::Slot& slot = slotsShown_[i];
        const station::SlotLook look = station::LookOf(slot);
        const int row = static_cast<int>(i);
        // The cells' words, as a screen reader and the tests read them; every cell is drawn
        // from the slot itself.
        std::wstring name = Widen(slot.name);
        if (!look.unit.empty())
            name += L"\n" + Widen(look.unit);
        std::wstring detail = Widen(look.detail);
        if (look.recordLost)
            detail = Widen(station::kRecordMarkText) + kDash + detail;
        const std::array<std::wstring, kColumns> cells = {
            name, Widen(look.word),
            look.progress ? std::to_wstring(station::ProgressPercent(slot)) + L" %" : L"",
            Widen(station::SlotTimeText(slot, now)), detail};
        // A new row can be inserted with its first cell only; the loop below sets the rest, for
        // new and old rows alike.
        if (row >= ListView_GetItemCount(list)) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.pszText = const_cast<wchar_t*>(cells[0].c_str());
            ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        for (int c = kSlotColumn; c < kColumns; ++c) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.iSubItem = c;
            item.pszText = const_cast<wchar_t*>(cells[static_cast<std::size_t>(c)].c_str());
            // The index records the state in the item; the picture itself is painted by DrawCell
            // from icons_.
            if (c == kStateColumn) {
                item.mask |= LVIF_IMAGE;
                item.iImage = static_cast<int>(look.icon);
            }
            ::SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
    }
    ::InvalidateRect(list, nullptr, FALSE);
    if (const std::optional<std::size_t> follow = session_.Table().Follow())
        ListView_EnsureVisible(list, static_cast<int>(*follow), FALSE);

    const station::Counters totals = Shown();
    const std::pair<int, station::CounterKind> counters[] = {
        {IDC_PASSED, station::CounterKind::Passed},
        {IDC_FAILED, station::CounterKind::Failed},
        {IDC_NO_BOOTLOADER, station::CounterKind::NoBootloader}};
    for (const auto& [id, kind] : counters) {
        const std::wstring value = std::to_wstring(station::CounterValue(totals, kind));
        // Set only when it differs, as this runs on each tick of a run and setting the same text
        // would repaint the figures for nothing.
        if (platform::win::WindowText(Item(id)) != value)
            ::SetDlgItemTextW(window_, id, value.c_str());
    }
    ApplyRules();
}

void StationDlg::ShowBanner() {
    const std::wstring text = Widen(session_.Loss().BannerText());
    if (platform::win::WindowText(Item(IDC_BANNER_TEXT)) != text)
        ::SetDlgItemTextW(window_, IDC_BANNER_TEXT, text.c_str());
    // True when the banner's visibility and its text disagree: a text without a banner, or a
    // banner without a text. A changed text in a banner already shown needs no new placing.
    if (text.empty() != !bannerShown_)
        PlaceBanner(!text.empty());
}

station::Counters StationDlg::Shown() const {
    return session_.Shown();
}

void StationDlg::ApplyRules() {
    const station::SetupState setup = Setup();
    // The single source for what is enabled, for each phase and setup; whatever changes either has
    // to end up here.
    const station::StationControls c = station::ControlsFor(session_.Phase(), setup);
    const station::BoardKind* kind = station::BoardKindAt(setup.boardIndex);
    const bool serial = kind == nullptr || kind->transport == station::Transport::Serial;
    // The button under the keyboard's focus goes dead while the updates stop: the focus moves
    // on to the rows, never to Reset counters, where one key would wipe the counters.
    if (!c.startStop && ::GetFocus() == Item(IDC_START_STOP))
        ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_SLOTS)), TRUE);
    for (int id : {IDC_BOARD, IDC_BROWSE, IDC_RECORD, IDC_RECORD_BROWSE})
        Enable(id, c.setup);
    // HID boards are watched whatever the patterns say.
    Enable(IDC_PATTERNS, c.setup && serial);
    Enable(IDC_PORTS, serial);
    Enable(IDC_START_STOP, c.startStop);
    Enable(IDC_RESET, c.resetCounters);
    ::ShowWindow(Item(IDC_CHECK_AGAIN), fileStale_ ? SW_SHOWNA : SW_HIDE);
    Enable(IDC_CHECK_AGAIN, c.checkAgain);
    const std::wstring stale =
        fileStale_ ? Widen(station::StaleFileText(seq::FileNameOf(hexPath_))) : std::wstring();
    if (platform::win::WindowText(Item(IDC_FILE_STALE)) != stale)
        ::SetDlgItemTextW(window_, IDC_FILE_STALE, stale.c_str());
    std::wstring text = Widen(c.startStopText);
    // Adds the mnemonic, so Alt+S presses the button in both states. It is added before the
    // comparison below, since the window text contains the ampersand too.
    if (text == L"Start" || text == L"Stop")
        text = L"&" + text;
    if (platform::win::WindowText(Item(IDC_START_STOP)) != text)
        ::SetDlgItemTextW(window_, IDC_START_STOP, text.c_str());

    // Gathers what the status line may have to mention; which of it is said, and in what words, is
    // decided by StatusText.
    station::StatusFacts facts;
    facts.setup = setup;
    facts.shown = Shown();
    facts.unmatched = unmatched_;
    facts.startError = startError_;
    facts.recordLoss = session_.Loss().StatusText();
    facts.droppedEvents = session_.DroppedEvents();
    const std::wstring status = Widen(station::StatusText(session_.Phase(), facts));
    if (platform::win::WindowText(Item(IDC_STATUS)) != status)
        ::SetDlgItemTextW(window_, IDC_STATUS, status.c_str());
}

}  // namespace firmware_station
