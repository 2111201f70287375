#include "station_window/win32/station_dlg.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/held_parking.h"
#include "platform/win32/wide_text.h"
#include "serial_updater/port_list.h"
#include "station_window/win32/resource.h"

namespace firmware_station {
namespace {

using platform::win::Narrow;
using platform::win::Widen;

/// The station posted events.
constexpr UINT WM_STATION_EVENTS = WM_APP + 20;
constexpr UINT_PTR kTickTimer = 1;
/// Running times move, the ports present are looked at again.
constexpr UINT kTickMs = 500;

enum Column { kSlotColumn, kStateColumn, kProgressColumn, kTimeColumn, kDetailColumn };

constexpr int kIconBitmaps[] = {IDB_ICON_WAITING, IDB_ICON_PROGRAMMING,   IDB_ICON_PASSED,
                                IDB_ICON_FAILED,  IDB_ICON_NO_BOOTLOADER, IDB_ICON_INTERRUPTED};

std::wstring DocumentsFolder() {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) && path)
        folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A font of the dialog's face, scale times as tall.
HFONT ScaledFont(HWND window, double scale, int weight) {
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (font == nullptr || ::GetObjectW(font, sizeof lf, &lf) == 0)
        return nullptr;
    lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * scale));
    lf.lfWeight = weight;
    return ::CreateFontIndirectW(&lf);
}

}  // namespace

void StationDlg::PostWaker::Wake() {
    const HWND w = window.load();
    if (w != nullptr && !posted.exchange(true))
        ::PostMessageW(w, WM_STATION_EVENTS, 0, 0);
}

StationDlg::StationDlg() : Dialog(IDD_STATION_DIALOG, {}) {}

StationDlg::~StationDlg() {
    waker_.window = nullptr;
    station_.reset();  // stops and joins every board's thread
    // The program's end, after every record line: a board whose driver never let go is parked,
    // and the process ends with 70.
    boot::EndProcessIfParked();
    for (HFONT f : {counterFont_, rowFont_}) {
        if (f != nullptr)
            ::DeleteObject(f);
    }
    if (icons_ != nullptr)
        ::ImageList_Destroy(icons_);
    for (HICON i : {appIcon_, appIconSmall_}) {
        if (i != nullptr)
            ::DestroyIcon(i);
    }
}

void StationDlg::OnInitDialog() {
    waker_.window = window_;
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

    const HWND boards = Item(IDC_BOARD);
    for (const station::BoardKind& kind : station::BoardKinds()) {
        ::SendMessageW(boards, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Widen(station::BoardKindLabel(kind)).c_str()));
    }
    std::wstring patterns;
    for (const std::string& p : station::DefaultPatterns())
        patterns += (patterns.empty() ? L"" : L"\r\n") + Widen(p);
    ::SetDlgItemTextW(window_, IDC_PATTERNS, patterns.c_str());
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

    MakeFonts();
    MakeSlotList();
    RefreshPorts();
    RefreshView();
    ::SetTimer(window_, kTickTimer, kTickMs, nullptr);
    CentreOnWorkArea();
}

// The counters in large bold figures and the slots' rows a size up, to be read from a metre
// away; both follow the dialog's font, so its DPI too.
void StationDlg::MakeFonts() {
    for (HFONT* f : {&counterFont_, &rowFont_}) {
        if (*f != nullptr)
            ::DeleteObject(*f);
        *f = nullptr;
    }
    counterFont_ = ScaledFont(window_, 2.0, FW_BOLD);
    rowFont_ = ScaledFont(window_, 1.25, FW_NORMAL);
    for (int id : {IDC_PASSED, IDC_FAILED, IDC_NO_BOOTLOADER}) {
        if (counterFont_ != nullptr)
            ::SendDlgItemMessageW(window_, id, WM_SETFONT, reinterpret_cast<WPARAM>(counterFont_),
                                  TRUE);
    }
    if (rowFont_ != nullptr)
        ::SendDlgItemMessageW(window_, IDC_SLOTS, WM_SETFONT, reinterpret_cast<WPARAM>(rowFont_),
                              TRUE);
}

void StationDlg::MakeSlotList() {
    const HWND list = Item(IDC_SLOTS);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES |
                                                LVS_EX_DOUBLEBUFFER | LVS_EX_SUBITEMIMAGES |
                                                LVS_EX_LABELTIP);
    // The icons as tall as a row's text: 11 dialog units.
    RECT size{0, 0, 0, 11};
    ::MapDialogRect(window_, &size);
    const int side = std::max<int>(16, size.bottom);
    if (icons_ != nullptr)
        ::ImageList_Destroy(icons_);
    icons_ = ::ImageList_Create(side, side, ILC_COLOR24 | ILC_MASK, 6, 0);
    for (int bitmap : kIconBitmaps) {
        const auto b = static_cast<HBITMAP>(::LoadImageW(
            gui::win::Instance(), MAKEINTRESOURCEW(bitmap), IMAGE_BITMAP, side, side, 0));
        // The figures' transparent parts were rendered in the dialog's face colour.
        ::ImageList_AddMasked(icons_, b, RGB(0xf0, 0xf0, 0xf0));
        if (b != nullptr)
            ::DeleteObject(b);
    }
    ListView_SetImageList(list, icons_, LVSIL_SMALL);

    if (ListView_GetColumnWidth(list, 0) == 0) {
        // Widths in dialog units; the details take what is left.
        const std::pair<const wchar_t*, int> columns[] = {
            {L"Slot", 62}, {L"State", 100}, {L"Progress", 64}, {L"Time", 40}, {L"Details", 112}};
        int c = 0;
        for (const auto& [title, width] : columns) {
            RECT r{0, 0, width, 0};
            ::MapDialogRect(window_, &r);
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = const_cast<wchar_t*>(title);
            column.cx = r.right;
            column.iSubItem = c;
            ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                           reinterpret_cast<LPARAM>(&column));
            ++c;
        }
    }
}

void StationDlg::OnCommand(int id, int code) {
    switch (id) {
        case IDC_BOARD:
            if (code == CBN_SELCHANGE) {
                RefreshPorts();
                ApplyControls();
            }
            break;
        case IDC_BROWSE:
            if (code == BN_CLICKED)
                BrowseHexFile();
            break;
        case IDC_RECORD_BROWSE:
            if (code == BN_CLICKED)
                BrowseRecordFile();
            break;
        case IDC_PATTERNS:
            if (code == EN_CHANGE) {
                RefreshPorts();
                ApplyControls();
            }
            break;
        case IDC_START_STOP:
            if (code == BN_CLICKED)
                StartOrStop();
            break;
        case IDC_RESET:
            if (code == BN_CLICKED) {
                base_ = {};
                if (station_ != nullptr)
                    station_->ResetCounters();
                AppendLog("Counters reset.");
                RefreshView();
            }
            break;
        case IDCANCEL:
            Close();
            break;
        default:
            break;
    }
}

bool StationDlg::PreMessage(UINT message, WPARAM wParam, INT_PTR& result) {
    switch (message) {
        case WM_STATION_EVENTS:
            DrainEvents();
            result = TRUE;
            return true;
        case WM_TIMER:
            if (wParam != kTickTimer)
                return false;
            if (phase_ == station::RunPhase::Idle)
                RefreshPorts();
            else
                RefreshView();
            result = TRUE;
            return true;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(MessageParam());
            if (header == nullptr || header->idFrom != IDC_SLOTS || header->code != NM_CUSTOMDRAW)
                return false;
            ::SetWindowLongPtrW(window_, DWLP_MSGRESULT,
                                DrawSlotItem(reinterpret_cast<NMLVCUSTOMDRAW*>(header)));
            result = TRUE;
            return true;
        }
        case WM_DPICHANGED:
            ::PostMessageW(window_, WM_APP + 21, 0, 0);
            return false;  // the system scales the dialog and the base fits its figures
        case WM_APP + 21:
            MakeFonts();
            MakeSlotList();
            RefreshView();
            result = TRUE;
            return true;
        case WM_DESTROY:
            ::KillTimer(window_, kTickTimer);
            waker_.window = nullptr;
            return false;
        default:
            return false;
    }
}

// The progress column of a programming slot: a bar, filled to the records sent, and its
// percentage in words beside the fill.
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
    if (draw->iSubItem != kProgressColumn || row >= slotsShown_.size())
        return CDRF_DODEFAULT;
    const station::Slot& slot = slotsShown_[row];
    if (!station::LookOf(slot).progress)
        return CDRF_DODEFAULT;
    RECT cell{};
    ListView_GetSubItemRect(draw->nmcd.hdr.hwndFrom, static_cast<int>(row), kProgressColumn,
                            LVIR_BOUNDS, &cell);
    const HDC dc = draw->nmcd.hdc;
    ::FillRect(dc, &cell, ::GetSysColorBrush(COLOR_WINDOW));
    RECT bar = cell;
    ::InflateRect(&bar, -3, -3);
    ::FrameRect(dc, &bar, ::GetSysColorBrush(COLOR_WINDOWTEXT));
    const int percent = station::ProgressPercent(slot);
    RECT fill = bar;
    ::InflateRect(&fill, -1, -1);
    fill.right = fill.left + (fill.right - fill.left) * percent / 100;
    ::FillRect(dc, &fill, ::GetSysColorBrush(COLOR_HIGHLIGHT));
    const std::wstring text = std::to_wstring(percent) + L" %";
    ::SetBkMode(dc, TRANSPARENT);
    // Over the fill in its text colour, beyond it in the window's: readable either way.
    const HRGN old = ::CreateRectRgn(0, 0, 0, 0);
    const bool clipped = ::GetClipRgn(dc, old) == 1;
    for (int part = 0; part < 2; ++part) {
        RECT clip = bar;
        if (part == 0)
            clip.right = fill.right;
        else
            clip.left = fill.right;
        ::IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        ::SetTextColor(dc, ::GetSysColor(part == 0 ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT t = bar;
        ::DrawTextW(dc, text.c_str(), -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        ::SelectClipRgn(dc, clipped ? old : nullptr);
    }
    ::DeleteObject(old);
    return CDRF_SKIPDEFAULT;
}

std::string StationDlg::RecordPath() const {
    return Narrow(platform::win::WindowText(Item(IDC_RECORD)));
}

const station::BoardKind* StationDlg::ChosenBoard() const {
    return station::BoardKindAt(
        static_cast<int>(::SendMessageW(Item(IDC_BOARD), CB_GETCURSEL, 0, 0)));
}

std::vector<std::string> StationDlg::Patterns() const {
    const std::string text = Narrow(platform::win::WindowText(Item(IDC_PATTERNS)));
    std::vector<std::string> patterns;
    std::size_t from = 0;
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

station::SetupState StationDlg::Setup() const {
    station::SetupState s;
    s.boardIndex = static_cast<int>(::SendMessageW(Item(IDC_BOARD), CB_GETCURSEL, 0, 0));
    s.fileAccepted = read_.content != nullptr;
    s.patternCount = Patterns().size();
    return s;
}

void StationDlg::BrowseHexFile() {
    std::vector<wchar_t> file(32768, L'\0');  // long paths too
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFilter = L"HEX Files (*.hex)\0*.hex\0All Files (*.*)\0*.*\0";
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
    read_ = records::ReadHexOnce(path, nullptr, true);
    std::string summary;
    if (read_.content != nullptr) {
        const records::FileFacts facts = records::DescribeFile(path, read_);
        station::FileSummary f;
        f.name = BaseName(path);
        f.size = read_.size;
        f.sizeKnown = read_.whole;
        f.start = facts.start;
        f.length = facts.length;
        f.crc = facts.crc;
        f.sha256 = read_.sha256;
        summary = station::AcceptedFileText(f);
    } else {
        summary = station::RefusedFileText(BaseName(path), read_.refusal.Describe());
    }
    ::SetDlgItemTextW(window_, IDC_FILE_PATH, Widen(path).c_str());
    ::SetDlgItemTextW(window_, IDC_FILE_SUMMARY, Widen(summary).c_str());
    ApplyControls();
}

void StationDlg::StartOrStop() {
    switch (phase_) {
        case station::RunPhase::Idle:
            Start();
            break;
        case station::RunPhase::Running:
            station_->Drain();
            phase_ = station::RunPhase::Draining;
            break;
        case station::RunPhase::Draining:
            station_->Stop();
            phase_ = station::RunPhase::Stopping;
            break;
        case station::RunPhase::Stopping:
            break;
    }
    RefreshView();
}

void StationDlg::Start() {
    const station::BoardKind* kind = ChosenBoard();
    if (kind == nullptr || read_.content == nullptr)
        return;
    RefreshPorts();  // as the patterns now stand
    auto recorder = std::make_unique<records::Recorder>();
    std::string error;
    const std::string recordPath = RecordPath();
    if (!recorder->Open(recordPath, hexPath_, read_, &error)) {
        const std::string text = "Cannot open the record file " + recordPath + ": " + error;
        AppendLog(text);
        ::MessageBoxW(window_, Widen(text).c_str(), Widen(station::kStationTitle).c_str(),
                      MB_OK | MB_ICONERROR);
        return;
    }
    station_.reset();  // the last run's, done: it records no more
    recorder_ = std::move(recorder);
    sink_ = std::make_unique<records::StationRecordSink>(recorder_.get());

    station::StationConfig config;
    config.transport = kind->transport;
    config.board = kind->board;
    if (kind->transport == station::Transport::Serial) {
        config.patterns = Patterns();
        if (makeLister)
            config.lister = makeLister(config.patterns);
    }
    config.content = read_.content;
    config.fileName = BaseName(hexPath_);
    config.sha256 = read_.sha256;
    config.record = sink_.get();
    ListView_DeleteAllItems(Item(IDC_SLOTS));
    slotsShown_.clear();
    station_ = std::make_unique<station::Station>(std::move(config));
    station_->SetWaker(&waker_);
    waker_.posted = false;
    phase_ = station::RunPhase::Running;
    station_->Start();
    RefreshView();
}

void StationDlg::Close() {
    if (phase_ == station::RunPhase::Idle) {
        ::EndDialog(window_, IDCANCEL);
        return;
    }
    if (closeWhenFinished_)
        return;  // already stopping to close
    if (::MessageBoxW(window_,
                      gui::win::WidenLines(station::CloseQuestion(Shown().running).c_str()).c_str(),
                      Widen(station::kStationTitle).c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    // As a second Ctrl-C: running updates are stopped; the window ends when the station has.
    closeWhenFinished_ = true;
    station_->Drain();
    station_->Stop();
    phase_ = station::RunPhase::Stopping;
    RefreshView();
    DrainEvents();
}

void StationDlg::DrainEvents() {
    waker_.posted = false;
    if (station_ == nullptr)
        return;
    station::StationEvent e;
    bool finished = false;
    while (station_->PopEvent(e)) {
        const std::string line = station::LogLine(e);
        if (!line.empty())
            AppendLog(line);
        const std::string lost = station::RecordLostText(e, recorder_->Path());
        if (!lost.empty())
            AppendLog(lost);
        if (e.kind == station::EventKind::Finished)
            finished = true;
    }
    if (finished) {
        RefreshView();  // the rows as the run left them
        // What the run counted stays on the counters until they are reset.
        const station::Counters t = station_->Totals();
        base_.passed += t.passed;
        base_.failed += t.failed;
        base_.noBootloader += t.noBootloader;
        base_.interrupted += t.interrupted;
        slotsShown_ = station_->Slots();
        station_.reset();
        phase_ = station::RunPhase::Idle;
        AppendLog("Stopped.");
        if (closeWhenFinished_) {
            ::EndDialog(window_, IDCANCEL);
            return;
        }
    }
    RefreshView();
}

void StationDlg::AppendLog(const std::string& line) {
    const HWND log = Item(IDC_LOG);
    const int end = ::GetWindowTextLengthW(log);
    ::SendMessageW(log, EM_SETSEL, end, end);
    const std::wstring text = Widen(line) + L"\r\n";
    ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

// The serial ports present, each marked in words as the patterns take it or not.
void StationDlg::RefreshPorts() {
    std::vector<std::string> present;
    try {
        for (const serial::PortEntry& p : serial::ListSerialPorts())
            present.push_back(p.name);
    } catch (const std::exception&) {
        // No list: none shown.
    }
    const std::vector<std::string> matching = station::MatchingPorts(Patterns(), present);
    std::vector<std::string> shown;
    for (const std::string& p : present) {
        const bool matches = std::find(matching.begin(), matching.end(), p) != matching.end();
        shown.push_back(p + (matches ? " \xE2\x80\x93 taken" : " \xE2\x80\x93 not taken"));
    }
    if (shown == portsShown_)
        return;
    portsShown_ = shown;
    const HWND list = Item(IDC_PORTS);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& s : shown)
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(s).c_str()));
}

station::Counters StationDlg::Shown() const {
    if (station_ == nullptr)
        return station::ShownCounters(base_, nullptr);
    const station::Counters totals = station_->Totals();
    return station::ShownCounters(base_, &totals);
}

void StationDlg::RefreshView() {
    const station::Counters totals = Shown();
    if (station_ != nullptr) {
        slotsShown_ = station_->Slots();
        const HWND list = Item(IDC_SLOTS);
        const std::uint64_t now = station_->NowUs();
        for (std::size_t i = 0; i < slotsShown_.size(); ++i) {
            const station::Slot& slot = slotsShown_[i];
            const station::SlotLook look = station::LookOf(slot);
            const int row = static_cast<int>(i);
            const std::wstring name = Widen(slot.name);
            if (row >= ListView_GetItemCount(list)) {
                LVITEMW item{};
                item.mask = LVIF_TEXT | LVIF_IMAGE;
                item.iItem = row;
                item.iImage = I_IMAGENONE;  // the icon goes with the state word
                item.pszText = const_cast<wchar_t*>(name.c_str());
                ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            }
            const std::wstring cells[] = {
                name, Widen(look.word),
                look.progress ? std::to_wstring(station::ProgressPercent(slot)) + L" %" : L"",
                Widen(station::SlotTimeText(slot, now)), Widen(look.detail)};
            for (int c = kSlotColumn; c <= kDetailColumn; ++c) {
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = row;
                item.iSubItem = c;
                item.pszText = const_cast<wchar_t*>(cells[c].c_str());
                if (c == kStateColumn) {
                    item.mask |= LVIF_IMAGE;
                    item.iImage = static_cast<int>(look.icon);
                }
                ::SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            }
        }
    }
    const std::pair<int, station::CounterKind> counters[] = {
        {IDC_PASSED, station::CounterKind::Passed},
        {IDC_FAILED, station::CounterKind::Failed},
        {IDC_NO_BOOTLOADER, station::CounterKind::NoBootloader}};
    for (const auto& [id, kind] : counters) {
        const std::wstring value = std::to_wstring(station::CounterValue(totals, kind));
        if (platform::win::WindowText(Item(id)) != value)
            ::SetDlgItemTextW(window_, id, value.c_str());
    }
    std::string status = station::PhaseText(phase_);
    if (phase_ == station::RunPhase::Idle) {
        const std::string blocked = station::StartBlockedReason(Setup());
        if (!blocked.empty())
            status += " \xE2\x80\x93 " + blocked;
    }
    status += "   " + station::CountersText(totals);
    const std::wstring wide = Widen(status);
    if (platform::win::WindowText(Item(IDC_STATUS)) != wide)
        ::SetDlgItemTextW(window_, IDC_STATUS, wide.c_str());
    ApplyControls();
}

void StationDlg::ApplyControls() {
    const station::SetupState setup = Setup();
    const station::StationControls c = station::ControlsFor(phase_, setup);
    const station::BoardKind* kind = station::BoardKindAt(setup.boardIndex);
    const bool serial = kind == nullptr || kind->transport == station::Transport::Serial;
    for (int id : {IDC_BOARD, IDC_BROWSE, IDC_RECORD, IDC_RECORD_BROWSE})
        Enable(id, c.setup);
    // HID boards are watched whatever the patterns say.
    Enable(IDC_PATTERNS, c.setup && serial);
    Enable(IDC_START_STOP, c.startStop);
    Enable(IDC_RESET, c.resetCounters);
    std::wstring text = Widen(c.startStopText);
    if (text == L"Start" || text == L"Stop")
        text = L"&" + text;
    if (platform::win::WindowText(Item(IDC_START_STOP)) != text)
        ::SetDlgItemTextW(window_, IDC_START_STOP, text.c_str());
}

}  // namespace firmware_station
