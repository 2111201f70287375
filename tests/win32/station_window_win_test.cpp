// FirmwareStation's Win32 window, driven by control id as a person would: a whole run with
// boards arriving on the serial ports of a fixture (one good board, one silent), counters,
// rows, log and record file agreeing; a refused file that cannot be started; closing while a
// board runs; and the layout, with nothing cut or overlapping, at the display's DPI.
//
// scripts/windows.sh runs it under Wine with simulated boards on pseudo-terminals that the
// prefix maps to COM5 and COM6 (good), COM7 (silent, or slow to erase) and COM8 (a wrong CRC). The
// ports are always listed; a board arrives when the test plugs its port into the fixture, which the
// station then sees through its patterns. WINDOW_TEST_DIR is a folder shared with the script;
// WINDOW_TEST_DPI the DPI the script set (96 when not set); WINDOW_SCREENSHOT asks for the README's
// picture.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/wide_text.h"
#include "station/board_lister.h"
#include "station_window/win32/resource.h"
#include "station_window/win32/station_dlg.h"
#include "tests/support/hex_builder.h"
#include "tests/win32/window_driver.h"

namespace {

using namespace std::chrono_literals;
using platform::win::Narrow;
using platform::win::Widen;
using testwin::DialogDriver;
using testwin::Join;
using testwin::Send;
using testwin::SharedFolder;
using testwin::TextOf;
using testwin::WaitFor;
using testwin::WriteText;

constexpr std::uint32_t kImageAddress = 0x1D000000;

/// The fixture's sockets: the system's ports that the station's patterns admit, as far as a
/// board has been plugged into them.
class Fixture {
public:
    void Plug(const std::string& port) {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_.insert(port);
    }
    void Unplug(const std::string& port) {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_.erase(port);
    }
    bool Plugged(const std::string& port) {
        std::lock_guard<std::mutex> lock(mutex_);
        return plugged_.count(port) != 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> plugged_;
};

class FixtureLister final : public station::BoardLister {
public:
    FixtureLister(std::shared_ptr<Fixture> fixture, std::vector<std::string> patterns)
        : fixture_(std::move(fixture)), ports_(station::MakeSerialLister(std::move(patterns))) {}
    std::vector<station::BoardPort> List() override {
        std::vector<station::BoardPort> present;
        for (station::BoardPort& p : ports_->List()) {
            if (fixture_->Plugged(p.path))
                present.push_back(std::move(p));
        }
        return present;
    }

private:
    std::shared_ptr<Fixture> fixture_;
    std::unique_ptr<station::BoardLister> ports_;
};

struct StationDialog {
    StationDialog() {
        dialog.makeLister = [f = fixture](const std::vector<std::string>& patterns) {
            return std::make_shared<FixtureLister>(f, patterns);
        };
    }
    std::shared_ptr<Fixture> fixture = std::make_shared<Fixture>();
    firmware_station::StationDlg dialog;
};

class WindowUnderTest : public StationDialog, public DialogDriver {
public:
    WindowUnderTest() : DialogDriver(L"FirmwareStation", [this] { return dialog.DoModal(); }) {}

    void ChooseBoard(int index) const {
        Send(Item(IDC_BOARD), CB_SETCURSEL, static_cast<WPARAM>(index));
        Send(main, WM_COMMAND, MAKEWPARAM(IDC_BOARD, CBN_SELCHANGE),
             reinterpret_cast<LPARAM>(Item(IDC_BOARD)));
    }
    void SetText(int id, const std::wstring& text) const {
        Send(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    std::wstring Cell(int row, int column) const {
        wchar_t text[512] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 512;
        Send(Item(IDC_SLOTS), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
             reinterpret_cast<LPARAM>(&item));
        return text;
    }
    int Rows() const { return static_cast<int>(Send(Item(IDC_SLOTS), LVM_GETITEMCOUNT)); }
    /// The row of slot name; -1 when there is none.
    int RowOf(const std::wstring& name) const {
        for (int r = 0; r < Rows(); ++r) {
            if (Cell(r, 0) == name)
                return r;
        }
        return -1;
    }
    int StateIconOf(int row) const {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        item.iSubItem = 1;
        Send(Item(IDC_SLOTS), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return item.iImage;
    }
    std::wstring Counter(int id) const { return Text(id); }
    bool CountersAre(const wchar_t* passed, const wchar_t* failed, const wchar_t* noBoot) const {
        return Counter(IDC_PASSED) == passed && Counter(IDC_FAILED) == failed &&
               Counter(IDC_NO_BOOTLOADER) == noBoot;
    }
};

std::string ReadAll(const std::string& path) {
    const HANDLE f =
        ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n != 0)
        text.append(buffer, n);
    ::CloseHandle(f);
    return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

class StationWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(w.main, nullptr) << "the window did not open";
        if (SharedFolder().empty())
            GTEST_SKIP() << "WINDOW_TEST_DIR is not set (scripts/windows.sh sets it)";
    }
    // A test that failed while boards run leaves the station stopped, so that closing the
    // window asks nothing.
    void TearDown() override {
        if (w.main == nullptr || w.ended_.load())
            return;
        for (int i = 0; i < 2 && w.Text(IDC_START_STOP) != L"&Start"; ++i) {
            if (w.Enabled(IDC_START_STOP))
                w.Click(IDC_START_STOP);
            WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Start"; }, 5s);
        }
        EXPECT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Start"; }, 30s));
    }
    // A HEX image in the shared folder, and the record file beside it, made anew.
    std::string WriteImage(const std::string& name, const std::string& tail = "",
                           std::size_t bytes = 4096) {
        const std::string path = SharedFolder() + "\\" + name;
        EXPECT_TRUE(WriteText(
            path,
            testsupport::ImageHex(kImageAddress, testsupport::PatternBytes(bytes, 5), 32, "\r\n") +
                tail));
        return path;
    }
    std::string FreshRecord(const std::string& name) {
        const std::string path = SharedFolder() + "\\" + name;
        ::DeleteFileW(Widen(path).c_str());
        return path;
    }
    // The ports present as listed, each followed by '|'.
    std::wstring PortsShown() const {
        std::wstring all;
        const auto n = Send(w.Item(IDC_PORTS), LB_GETCOUNT);
        for (LRESULT i = 0; i < n; ++i) {
            std::wstring entry(
                static_cast<std::size_t>(Send(w.Item(IDC_PORTS), LB_GETTEXTLEN, i)) + 1, L'\0');
            Send(w.Item(IDC_PORTS), LB_GETTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
            all += entry.c_str() + std::wstring(L"|");
        }
        return all;
    }
    // The Panel Interface board, the file, the patterns and the record, then Start.
    void SetUpAndStart(const std::string& record, const std::wstring& patterns,
                       std::size_t bytes = 4096, const std::wstring& matched = L"COM5") {
        w.ChooseBoard(0);
        w.ChooseFile(WriteImage("station.hex", "", bytes),
                     {L"HEX Files (*.hex)", L"All Files (*.*)"});
        ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_FILE_SUMMARY).rfind(L"Accepted: ", 0) == 0; }))
            << Narrow(w.Text(IDC_FILE_SUMMARY));
        w.SetText(IDC_PATTERNS, patterns);
        w.SetText(IDC_RECORD, Widen(record));
        // The ports beside the patterns follow them.
        ASSERT_TRUE(WaitFor([&] {
            return PortsShown().find(matched + L" \u2013 taken|") != std::wstring::npos;
        })) << Narrow(PortsShown());
        ASSERT_TRUE(WaitFor([&] { return w.Enabled(IDC_START_STOP); }))
            << Narrow(w.Text(IDC_STATUS));
        w.Click(IDC_START_STOP);
        ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Stop"; }));
        for (int id : {IDC_BOARD, IDC_BROWSE, IDC_PATTERNS, IDC_RECORD, IDC_RECORD_BROWSE})
            EXPECT_FALSE(w.Enabled(id)) << "setting up is locked while running: " << id;
    }

    WindowUnderTest w;
};

// Two boards arrive while the window runs, one good and one silent: each gets its row, its
// state word and icon, its log lines prefixed by its slot; the counters and the record file
// say the same; Stop drains and the window is idle again.
TEST_F(StationWindow, TwoBoardsArriveOneGoodOneSilent) {
    const std::string record = FreshRecord("station-record.jsonl");
    SetUpAndStart(record, L"COM5\r\nCOM7");
    // The ports present, the ones the patterns admit marked in words.
    const std::wstring ports = PortsShown();
    EXPECT_NE(ports.find(L"COM5 \u2013 taken|"), std::wstring::npos) << Narrow(ports);
    EXPECT_NE(ports.find(L"COM8 \u2013 not taken|"), std::wstring::npos)
        << "present, not admitted: " << Narrow(ports);
    EXPECT_EQ(w.Rows(), 0) << "no board yet";

    w.fixture->Plug("COM5");
    ASSERT_TRUE(WaitFor([&] { return w.RowOf(L"COM5") >= 0; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return w.Counter(IDC_PASSED) == L"1"; }, 60s))
        << Narrow(Join(w.Log()));
    const int good = w.RowOf(L"COM5");
    EXPECT_EQ(w.Cell(good, 1), L"PASSED");
    EXPECT_EQ(w.StateIconOf(good), static_cast<int>(station::StateIcon::Passed));
    EXPECT_EQ(w.Cell(good, 4), L"Remove the board");
    EXPECT_NE(w.Cell(good, 3), L"");

    // A board that never answers has no bootloader running, as the station classes it.
    w.fixture->Plug("COM7");
    ASSERT_TRUE(WaitFor([&] { return w.Counter(IDC_NO_BOOTLOADER) == L"1"; }, 90s))
        << Narrow(Join(w.Log()));
    const int silent = w.RowOf(L"COM7");
    ASSERT_GE(silent, 0);
    EXPECT_EQ(w.Cell(silent, 1), L"NO BOOTLOADER");
    EXPECT_EQ(w.StateIconOf(silent), static_cast<int>(station::StateIcon::NoBootloader));
    EXPECT_EQ(w.Cell(silent, 4).rfind(L"Remove the board \u2013 ", 0), 0u)
        << Narrow(w.Cell(silent, 4));
    EXPECT_EQ(w.Counter(IDC_FAILED), L"0");
    EXPECT_EQ(w.Counter(IDC_PASSED), L"1");
    EXPECT_EQ(w.Rows(), 2);

    // Every log line belongs to a slot.
    const testwin::Lines log = w.Log();
    EXPECT_TRUE(w.LogHas(L"[COM5] Board arrived on COM5")) << Narrow(Join(log));
    EXPECT_TRUE(w.LogHas(L"[COM7] Board arrived on COM7")) << Narrow(Join(log));
    for (const std::wstring& line : log) {
        EXPECT_TRUE(line.rfind(L"[COM5] ", 0) == 0 || line.rfind(L"[COM7] ", 0) == 0)
            << Narrow(line);
    }

    // Stop drains: nothing runs, so the station finishes at once and setting up is open again.
    w.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Start"; }, 20s));
    EXPECT_TRUE(w.Enabled(IDC_BOARD));
    EXPECT_EQ(w.dialog.Phase(), station::RunPhase::Idle);
    EXPECT_TRUE(w.CountersAre(L"1", L"0", L"1")) << "the run's counts stay until reset";
    EXPECT_EQ(w.Rows(), 2) << "the rows stay too";

    // The record: one whole line per board, with the class the counters show.
    const std::vector<std::string> lines = SplitLines(ReadAll(record));
    ASSERT_EQ(lines.size(), 2u) << ReadAll(record);
    int passed = 0;
    int other = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        if (line.find("\"slot\":\"COM5\"") != std::string::npos &&
            line.find("\"class\":\"passed\"") != std::string::npos)
            ++passed;
        if (line.find("\"slot\":\"COM7\"") != std::string::npos &&
            line.find("\"class\":\"no-bootloader\"") != std::string::npos)
            ++other;
    }
    EXPECT_EQ(passed, 1) << ReadAll(record);
    EXPECT_EQ(other, 1) << ReadAll(record);

    // Reset sets the counters back to zero.
    w.Click(IDC_RESET);
    EXPECT_TRUE(WaitFor([&] { return w.CountersAre(L"0", L"0", L"0"); }));
}

// A refused file shows its reason at once and cannot be started.
TEST_F(StationWindow, RefusedFileCannotBeStarted) {
    w.ChooseBoard(0);
    EXPECT_FALSE(w.Enabled(IDC_START_STOP)) << "no file yet";
    w.ChooseFile(WriteImage("refused.hex", ":0400000001020304F5\r\n"),
                 {L"HEX Files (*.hex)", L"All Files (*.*)"});
    ASSERT_TRUE(WaitFor([&] {
        return w.Text(IDC_FILE_SUMMARY).rfind(L"Refused: refused.hex", 0) == 0;
    })) << Narrow(w.Text(IDC_FILE_SUMMARY));
    EXPECT_FALSE(w.Enabled(IDC_START_STOP));
    EXPECT_EQ(w.Text(IDC_START_STOP), L"&Start");
}

// Closing while a board runs asks first; No keeps it running; Yes stops the board, which is
// recorded as interrupted, and the window ends. A large image keeps the board programming
// (at the line's pace) while the question is asked.
TEST_F(StationWindow, ClosingWhileRunningAsksThenStops) {
    const std::string record = FreshRecord("station-close.jsonl");
    SetUpAndStart(record, L"COM7", 512 * 1024, L"COM7");
    w.fixture->Plug("COM7");
    ASSERT_TRUE(WaitFor(
        [&] { return w.RowOf(L"COM7") >= 0 && w.Cell(w.RowOf(L"COM7"), 1) == L"PROGRAMMING"; },
        10s));
    ::PostMessageW(w.main, WM_CLOSE, 0, 0);
    testwin::Box box = w.WaitForBox(10s);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, L"FirmwareStation");
    EXPECT_EQ(box.text.rfind(L"1 board is being programmed.", 0), 0u) << Narrow(box.text);
    ::PostMessageW(::GetDlgItem(box.window, IDNO), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box.window); }));
    EXPECT_FALSE(w.ended_.load());
    EXPECT_EQ(w.Text(IDC_START_STOP), L"&Stop");

    ::PostMessageW(w.main, WM_CLOSE, 0, 0);
    box = w.WaitForBox(10s);
    ASSERT_NE(box.window, nullptr);
    ::PostMessageW(::GetDlgItem(box.window, IDYES), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return w.ended_.load(); }, 30s)) << "the window did not end";
    const std::string text = ReadAll(record);
    EXPECT_NE(text.find("\"class\":\"interrupted\""), std::string::npos) << text;
}

// Nothing cut, nothing overlapping, at the DPI the script set: every text fits its control in
// the control's own font (the counters a day's worth of boards), and no two controls overlap
// except those the setting-up group frames.
TEST_F(StationWindow, LayoutWholeAtThisDpi) {
    const char* dpiText = std::getenv("WINDOW_TEST_DPI");
    const int dpi = dpiText != nullptr ? std::atoi(dpiText) : 96;
    const HDC screen = ::GetDC(nullptr);
    EXPECT_EQ(::GetDeviceCaps(screen, LOGPIXELSY), dpi) << "the display is not at the DPI asked";
    ::ReleaseDC(nullptr, screen);
    w.ChooseBoard(0);
    w.ChooseFile(WriteImage("layout.hex"), {L"HEX Files (*.hex)", L"All Files (*.*)"});
    ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_FILE_SUMMARY).rfind(L"Accepted: ", 0) == 0; }));

    struct Placed {
        HWND window;
        int id;
        RECT rect;
    };
    std::vector<Placed> controls;
    for (HWND c = ::GetWindow(w.main, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if ((::GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) == 0)
            continue;
        RECT r{};
        ::GetWindowRect(c, &r);
        ::MapWindowPoints(nullptr, w.main, reinterpret_cast<POINT*>(&r), 2);
        controls.push_back({c, ::GetDlgCtrlID(c), r});
    }
    RECT client{};
    ::GetClientRect(w.main, &client);
    RECT group{};
    for (const Placed& p : controls) {
        if (p.id == IDC_SETUP_GROUP)
            group = p.rect;
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Placed& a = controls[i];
        RECT inside{};
        EXPECT_TRUE(::IntersectRect(&inside, &a.rect, &client) && ::EqualRect(&inside, &a.rect))
            << "control " << a.id << " leaves the window";
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const Placed& b = controls[j];
            if (a.id == IDC_SETUP_GROUP || b.id == IDC_SETUP_GROUP)
                continue;
            RECT both{};
            EXPECT_FALSE(::IntersectRect(&both, &a.rect, &b.rect))
                << "controls " << a.id << " and " << b.id << " overlap";
        }
        if (a.id >= IDC_BOARD_LABEL && a.id <= IDC_RECORD_BROWSE && a.id != IDC_BROWSE) {
            RECT in{};
            EXPECT_TRUE(::IntersectRect(&in, &a.rect, &group) && ::EqualRect(&in, &a.rect))
                << "control " << a.id << " leaves the setting-up group";
        }
    }

    // Each text in its control's font, wrapped as the control wraps it.
    const auto fits = [](HWND control, const std::wstring& text, bool wraps, int margin) {
        RECT box{};
        ::GetClientRect(control, &box);
        const HDC dc = ::GetDC(control);
        const HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
        RECT need{0, 0, box.right - 2 * margin, 0};
        ::DrawTextW(dc, text.c_str(), -1, &need,
                    DT_CALCRECT | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
        ::SelectObject(dc, old);
        ::ReleaseDC(control, dc);
        return need.right <= box.right - 2 * margin && need.bottom <= box.bottom - margin;
    };
    for (const Placed& p : controls) {
        const std::wstring cls = testwin::ClassOf(p.window);
        const std::wstring text = TextOf(p.window);
        if (cls == L"Static" && !text.empty()) {
            EXPECT_TRUE(fits(p.window, text, true, 0)) << "cut: " << Narrow(text);
        } else if (cls == L"Button" && p.id != IDC_SETUP_GROUP) {
            EXPECT_TRUE(fits(p.window, text, false, 3)) << "cut: " << Narrow(text);
        }
    }
    for (int id : {IDC_PASSED, IDC_FAILED, IDC_NO_BOOTLOADER})
        EXPECT_TRUE(fits(w.Item(id), L"88888", false, 0)) << "a day's count does not fit " << id;
    for (const wchar_t* word : {L"Stop now", L"Stopping\u2026"})
        EXPECT_TRUE(fits(w.Item(IDC_START_STOP), word, false, 3)) << Narrow(word);
    // The list's header titles and the longest state word in its column.
    const HWND list = w.Item(IDC_SLOTS);
    const HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER));
    for (int c = 0; c < 5; ++c) {
        wchar_t title[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title;
        column.cchTextMax = 64;
        Send(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
        const HDC dc = ::GetDC(header);
        const HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(header, WM_GETFONT, 0, 0)));
        SIZE size{};
        ::GetTextExtentPoint32W(dc, title, static_cast<int>(wcslen(title)), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(header, dc);
        EXPECT_LE(size.cx + 12, column.cx) << "header cut: " << Narrow(title);
        if (c == 1) {
            const HDC rows = ::GetDC(list);
            const HGDIOBJ was = ::SelectObject(
                rows, reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0)));
            const std::wstring longest = L"NO BOOTLOADER";
            ::GetTextExtentPoint32W(rows, longest.c_str(), static_cast<int>(longest.size()), &size);
            ::SelectObject(rows, was);
            ::ReleaseDC(list, rows);
            RECT icon{0, 0, 11, 0};
            ::MapDialogRect(w.main, &icon);
            EXPECT_LE(size.cx + icon.right + 12, column.cx) << "the state word is cut";
        }
    }
}

// The README's picture: three boards, two passed and one that failed (its CRC differs), while
// the station runs.
TEST_F(StationWindow, ScreenshotOfThreeBoards) {
    const char* screenshot = std::getenv("WINDOW_SCREENSHOT");
    if (screenshot == nullptr)
        GTEST_SKIP() << "WINDOW_SCREENSHOT is not set";
    SetUpAndStart(FreshRecord("station-shot.jsonl"), L"COM*");
    for (const char* port : {"COM5", "COM6", "COM8"})
        w.fixture->Plug(port);
    ASSERT_TRUE(WaitFor([&] { return w.CountersAre(L"2", L"1", L"0"); }, 120s))
        << Narrow(Join(w.Log()));
    ::RedrawWindow(w.main, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(testwin::SaveWindowImage(w.main, screenshot)) << screenshot;
    w.Click(IDC_START_STOP);
    EXPECT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Start"; }));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    return testwin::RunAllTests(argc, argv);
}
