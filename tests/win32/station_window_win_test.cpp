// FirmwareStation's Win32 window, driven by control id and keys as a person would: boards
// arriving on the serial ports of a fixture (counters, rows, log and record file agreeing), a row
// that keeps its board's end until the next board, Stop and Start with a board left plugged in,
// a record line lost mid-run, a board arriving while stopping, the questions (closing, reset, a
// foreign file), a file changed on disk, the keyboard, sixteen sockets, and the layout, with
// nothing cut or overlapping, at the display's DPI and on a small screen.
//
// scripts/windows.sh runs it under Wine with simulated boards on pseudo-terminals that the
// prefix maps to COM5 and COM6 (good), COM7 (silent, or slow at the line's pace) and COM8 (a
// wrong CRC). The ports are always listed; a board arrives when the test plugs its port into the
// fixture, which the station then sees through its patterns. A fixture socket may also hold a
// name that no port has (it cannot be opened), for tests of many rows. WINDOW_TEST_DIR is a
// folder shared with the script; WINDOW_TEST_DPI the DPI the script set (96 when not set);
// WINDOW_SCREENSHOT asks for the README's picture.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/wide_text.h"
#include "station/board_lister.h"
#include "station/station_window_rules.h"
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
const testwin::Lines kPanelTypes = {L"Interface HEX Files (*.hex)", L"All Files (*.*)"};

/// The fixture's sockets: the system's ports that the station's patterns admit, as far as a
/// board has been plugged into them, and names without a port.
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
    void PlugNameless(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        nameless_.insert(name);
    }
    std::set<std::string> Nameless() {
        std::lock_guard<std::mutex> lock(mutex_);
        return nameless_;
    }

private:
    std::mutex mutex_;
    std::set<std::string> plugged_;
    std::set<std::string> nameless_;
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
        for (const std::string& name : fixture_->Nameless())
            present.push_back({name, name, name, {}});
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

enum Column { kSlotColumn, kStateColumn, kProgressColumn, kTimeColumn, kDetailColumn };

class WindowUnderTest : public StationDialog, public DialogDriver {
public:
    WindowUnderTest() : DialogDriver(L"FirmwareStation", [this] { return dialog.DoModal(); }) {}

    void ChooseBoard(int index) const {
        Send(Item(IDC_BOARD), CB_SETCURSEL, static_cast<WPARAM>(index));
        Send(main, WM_COMMAND, MAKEWPARAM(IDC_BOARD, CBN_SELCHANGE),
             reinterpret_cast<LPARAM>(Item(IDC_BOARD)));
    }
    /// As ChooseBoard, for a choice that asks a question before it returns.
    void ChooseBoardAsked(int index) const {
        Send(Item(IDC_BOARD), CB_SETCURSEL, static_cast<WPARAM>(index));
        ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDC_BOARD, CBN_SELCHANGE),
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
    /// The row of slot name (the first line of its cell); -1 when there is none.
    int RowOf(const std::wstring& name) const {
        for (int r = 0; r < Rows(); ++r) {
            const std::wstring cell = Cell(r, kSlotColumn);
            if (cell.substr(0, cell.find(L'\n')) == name)
                return r;
        }
        return -1;
    }
    /// The state word of slot name's row; empty when it has no row.
    std::wstring State(const std::wstring& name) const {
        const int r = RowOf(name);
        return r < 0 ? std::wstring() : Cell(r, kStateColumn);
    }
    /// "PASSED|Remove the board" of slot name; empty when it has no row.
    std::wstring Row(const std::wstring& name) const {
        const int r = RowOf(name);
        return r < 0 ? std::wstring() : Cell(r, kStateColumn) + L"|" + Cell(r, kDetailColumn);
    }
    int StateIconOf(int row) const {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        item.iSubItem = kStateColumn;
        Send(Item(IDC_SLOTS), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return item.iImage;
    }
    std::wstring Counter(int id) const { return Text(id); }
    bool CountersAre(const wchar_t* passed, const wchar_t* failed, const wchar_t* noBoot) const {
        return Counter(IDC_PASSED) == passed && Counter(IDC_FAILED) == failed &&
               Counter(IDC_NO_BOOTLOADER) == noBoot;
    }
    bool Idle() const { return Text(IDC_START_STOP) == L"&Start"; }
    HWND Focused() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return ::GetGUIThreadInfo(ThreadId(), &info) ? info.hwndFocus : nullptr;
    }
    /// A key pressed on the control that has the focus, as the dialog's loop takes it.
    void Key(WPARAM key) const { ::PostMessageW(Focused(), WM_KEYDOWN, key, 0); }
    int Count(const std::wstring& prefix) const {
        const testwin::Lines log = Log();
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::wstring& l) {
            return l.rfind(prefix, 0) == 0;
        }));
    }
    /// Answers the message box that opens: its text, after clicking button.
    std::wstring Answer(int button) const {
        const testwin::Box box = WaitForBox(10s);
        if (box.window == nullptr)
            return L"<no box>";
        ::PostMessageW(::GetDlgItem(box.window, button), BM_CLICK, 0, 0);
        WaitFor([&] { return !::IsWindow(box.window); });
        return box.text;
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

bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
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
        for (int i = 0; i < 2 && !w.Idle(); ++i) {
            if (w.Enabled(IDC_START_STOP))
                w.Click(IDC_START_STOP);
            WaitFor([&] { return w.Idle(); }, 5s);
        }
        EXPECT_TRUE(WaitFor([&] { return w.Idle(); }, 30s));
    }
    // A HEX image in the shared folder, and the record file beside it, made anew.
    std::string WriteImage(const std::string& name, const std::string& tail = "",
                           std::size_t bytes = 4096, std::uint32_t seed = 5) {
        const std::string path = SharedFolder() + "\\" + name;
        EXPECT_TRUE(
            WriteText(path, testsupport::ImageHex(
                                kImageAddress, testsupport::PatternBytes(bytes, seed), 32, "\r\n") +
                                tail));
        return path;
    }
    std::string FreshRecord(const std::string& name) {
        const std::string path = SharedFolder() + "\\" + name;
        ::DeleteFileW(Widen(path).c_str());
        return path;
    }
    // The ports listed beside the patterns, each followed by '|'.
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
    void ChooseImage(const std::string& name, std::size_t bytes = 4096) {
        w.ChooseFile(WriteImage(name, "", bytes), kPanelTypes);
        ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_FILE_SUMMARY).rfind(L"Accepted: ", 0) == 0; }))
            << Narrow(w.Text(IDC_FILE_SUMMARY));
    }
    // The Panel Interface board, the file, the patterns and the record, then Start.
    void SetUpAndStart(const std::string& record, const std::wstring& patterns,
                       std::size_t bytes = 4096) {
        w.ChooseBoard(0);
        ChooseImage("Panel_Interface_station.hex", bytes);
        w.SetText(IDC_PATTERNS, patterns);
        w.SetText(IDC_RECORD, Widen(record));
        ASSERT_TRUE(WaitFor([&] { return w.Enabled(IDC_START_STOP); }))
            << Narrow(w.Text(IDC_STATUS));
        w.Click(IDC_START_STOP);
        ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Stop"; }))
            << Narrow(w.Text(IDC_STATUS));
        for (int id : {IDC_BOARD, IDC_BROWSE, IDC_PATTERNS, IDC_RECORD, IDC_RECORD_BROWSE})
            EXPECT_FALSE(w.Enabled(id)) << "setting up is locked while running: " << id;
    }
    void StopAndWait() {
        w.Click(IDC_START_STOP);
        ASSERT_TRUE(WaitFor([&] { return w.Idle(); }, 30s)) << Narrow(w.Text(IDC_STATUS));
    }
    void PlugAndWaitForPassed(const std::string& port, const wchar_t* passed) {
        w.fixture->Plug(port);
        // The counters are the station's live totals; the row follows at the window's next
        // reading of the board's result.
        ASSERT_TRUE(WaitFor(
            [&] {
                return w.Counter(IDC_PASSED) == passed &&
                       w.Row(Widen(port)).rfind(L"PASSED|", 0) == 0;
            },
            60s))
            << Narrow(Join(w.Log()));
    }
    void UnplugAndWait(const std::string& port) {
        const std::wstring removed = L"[" + Widen(port) + L"] Board removed from " + Widen(port);
        const int before = w.Count(removed);
        w.fixture->Unplug(port);
        ASSERT_TRUE(WaitFor([&] { return w.Count(removed) == before + 1; }, 10s))
            << Narrow(Join(w.Log()));
    }

    WindowUnderTest w;
};

// Two boards arrive while the window runs, one good and one silent: each gets its row, its
// state word and icon, its log lines prefixed by its slot; the counters and the record file
// say the same; Stop drains and the window is idle again; Reset asks before it zeroes.
TEST_F(StationWindow, TwoBoardsArriveOneGoodOneSilent) {
    const std::string record = FreshRecord("station-record.jsonl");
    SetUpAndStart(record, L"COM5\r\nCOM7");
    EXPECT_NE(PortsShown().find(L"COM8 \u2013 not taken|"), std::wstring::npos)
        << "present, not admitted: " << Narrow(PortsShown());
    EXPECT_EQ(w.Rows(), 0) << "no board yet";

    PlugAndWaitForPassed("COM5", L"1");
    const int good = w.RowOf(L"COM5");
    ASSERT_GE(good, 0);
    EXPECT_EQ(w.Row(L"COM5"), L"PASSED|Remove the board");
    EXPECT_EQ(w.StateIconOf(good), static_cast<int>(station::StateIcon::Passed));
    EXPECT_NE(w.Cell(good, kTimeColumn), L"");
    EXPECT_TRUE(WaitFor([&] { return Contains(PortsShown(), L"COM5 \u2013 taken|"); }))
        << Narrow(PortsShown());

    // A board that never answers has no bootloader running, as the station classes it; while it
    // is only being asked, it is connecting, not programming.
    w.fixture->Plug("COM7");
    ASSERT_TRUE(WaitFor([&] { return w.RowOf(L"COM7") >= 0; }, 10s));
    EXPECT_EQ(w.State(L"COM7"), L"CONNECTING");
    ASSERT_TRUE(WaitFor(
        [&] {
            return w.Counter(IDC_NO_BOOTLOADER) == L"1" && w.State(L"COM7") == L"NO BOOTLOADER";
        },
        90s))
        << Narrow(Join(w.Log()));
    const int silent = w.RowOf(L"COM7");
    ASSERT_GE(silent, 0);
    EXPECT_EQ(w.Cell(silent, kStateColumn), L"NO BOOTLOADER");
    EXPECT_EQ(w.StateIconOf(silent), static_cast<int>(station::StateIcon::NoBootloader));
    EXPECT_EQ(w.Cell(silent, kDetailColumn).rfind(L"Remove the board \u2013 ", 0), 0u)
        << Narrow(w.Cell(silent, kDetailColumn));
    EXPECT_TRUE(w.CountersAre(L"1", L"0", L"1"));
    EXPECT_EQ(w.Rows(), 2);

    // Every board's line belongs to its slot; none is an empty "[slot] ".
    const testwin::Lines log = w.Log();
    EXPECT_TRUE(w.LogHas(L"[COM5] Board arrived on COM5")) << Narrow(Join(log));
    EXPECT_TRUE(w.LogHas(L"[COM7] Board arrived on COM7")) << Narrow(Join(log));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind(L"Started: Panel Interface (USB serial), ", 0), 0u)
        << Narrow(log.front());
    for (std::size_t i = 1; i < log.size(); ++i) {
        const std::wstring& line = log[i];
        EXPECT_TRUE(line.rfind(L"[COM5] ", 0) == 0 || line.rfind(L"[COM7] ", 0) == 0)
            << Narrow(line);
        EXPECT_NE(line, L"[COM5] ");
        EXPECT_NE(line, L"[COM7] ");
    }

    StopAndWait();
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

    // Reset asks first: No keeps the counts, Yes sets them to zero; with nothing to reset it
    // asks nothing.
    w.Click(IDC_RESET);
    EXPECT_EQ(
        w.Answer(IDNO).rfind(L"Reset the counters (passed 1   failed 0   no bootloader 1)", 0), 0u);
    EXPECT_TRUE(w.CountersAre(L"1", L"0", L"1"));
    w.Click(IDC_RESET);
    w.Answer(IDYES);
    EXPECT_TRUE(WaitFor([&] { return w.CountersAre(L"0", L"0", L"0"); }));
    w.Click(IDC_RESET);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(w.FindBox().window, nullptr) << "nothing to reset, nothing asked";
}

// A refused file shows its reason at once and cannot be started.
TEST_F(StationWindow, RefusedFileCannotBeStarted) {
    w.ChooseBoard(0);
    EXPECT_FALSE(w.Enabled(IDC_START_STOP)) << "no file yet";
    w.ChooseFile(WriteImage("refused.hex", ":0400000001020304F5\r\n"), kPanelTypes);
    ASSERT_TRUE(WaitFor([&] {
        return w.Text(IDC_FILE_SUMMARY).rfind(L"Refused: refused.hex", 0) == 0;
    })) << Narrow(w.Text(IDC_FILE_SUMMARY));
    EXPECT_FALSE(w.Enabled(IDC_START_STOP));
    EXPECT_EQ(w.Text(IDC_START_STOP), L"&Start");
}

// A board that passed and left the bus (it restarts, or is pulled) keeps its row's PASSED
// until the next board arrives in its socket; that board is programmed in its turn.
TEST_F(StationWindow, APassedRowKeepsItsEndUntilTheNextBoard) {
    const std::string record = FreshRecord("station-row.jsonl");
    SetUpAndStart(record, L"COM5");
    PlugAndWaitForPassed("COM5", L"1");
    UnplugAndWait("COM5");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(w.Row(L"COM5"), L"PASSED|Remove the board");

    PlugAndWaitForPassed("COM5", L"2");
    EXPECT_EQ(w.Count(L"[COM5] Board arrived on COM5"), 2) << Narrow(Join(w.Log()));
    EXPECT_EQ(w.Row(L"COM5"), L"PASSED|Remove the board");
    StopAndWait();
    EXPECT_EQ(SplitLines(ReadAll(record)).size(), 2u) << ReadAll(record);
}

// Stop and Start keep the fixture's memory: a board that ended and stayed plugged in is not
// programmed again, and its row and the counters stay; once it has gone and come back it is.
TEST_F(StationWindow, StopAndStartLeaveABoardLeftPluggedInAlone) {
    const std::string record = FreshRecord("station-memory.jsonl");
    SetUpAndStart(record, L"COM5");
    PlugAndWaitForPassed("COM5", L"1");
    StopAndWait();

    w.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Stop"; }));
    std::this_thread::sleep_for(2s);  // looks enough to have taken it
    EXPECT_EQ(w.Count(L"[COM5] Board arrived on COM5"), 1) << Narrow(Join(w.Log()));
    EXPECT_EQ(w.Counter(IDC_PASSED), L"1");
    EXPECT_EQ(w.Row(L"COM5"), L"PASSED|Remove the board");
    EXPECT_EQ(SplitLines(ReadAll(record)).size(), 1u) << ReadAll(record);

    UnplugAndWait("COM5");
    PlugAndWaitForPassed("COM5", L"2");
    StopAndWait();
    EXPECT_EQ(SplitLines(ReadAll(record)).size(), 2u) << ReadAll(record);
}

// A record line that cannot be written is loud until acknowledged: a banner with the count and
// the board, a mark on its row, the status line, also after Stop; the rows make room for the
// banner, so that nothing is covered.
TEST_F(StationWindow, ARecordLineLostIsLoudUntilAcknowledged) {
    const std::string record = FreshRecord("station-lost.jsonl");
    ::RemoveDirectoryW(Widen(record).c_str());
    SetUpAndStart(record, L"COM5\r\nCOM6");
    PlugAndWaitForPassed("COM5", L"1");
    EXPECT_FALSE(w.Shown(IDC_BANNER_TEXT));
    const auto top = [&](int id) {
        RECT r{};
        ::GetWindowRect(w.Item(id), &r);
        return r.top;
    };
    const LONG statusBefore = top(IDC_STATUS);
    // The record goes, and a folder takes its name: no line can be appended.
    ASSERT_TRUE(::DeleteFileW(Widen(record).c_str()));
    ASSERT_TRUE(::CreateDirectoryW(Widen(record).c_str(), nullptr));
    PlugAndWaitForPassed("COM6", L"2");
    ASSERT_TRUE(WaitFor([&] { return w.Shown(IDC_BANNER_TEXT); }));
    const std::wstring banner = w.Text(IDC_BANNER_TEXT);
    EXPECT_EQ(banner.rfind(L"Record not written for 1 board: COM6. ", 0), 0u) << Narrow(banner);
    EXPECT_TRUE(Contains(banner, L"Note this board by hand, then press Acknowledge."))
        << Narrow(banner);
    EXPECT_TRUE(w.Shown(IDC_ACKNOWLEDGE));
    EXPECT_EQ(w.Cell(w.RowOf(L"COM6"), kDetailColumn).rfind(L"Record not written \u2013 ", 0), 0u)
        << Narrow(w.Cell(w.RowOf(L"COM6"), kDetailColumn));
    EXPECT_EQ(w.Cell(w.RowOf(L"COM5"), kDetailColumn), L"Remove the board");
    EXPECT_TRUE(Contains(w.Text(IDC_STATUS), L"record not written for 1 board"))
        << Narrow(w.Text(IDC_STATUS));
    EXPECT_EQ(w.Count(L"[COM6] error: cannot append to the record " + Widen(record) + L": "), 1)
        << Narrow(Join(w.LogTail(4)));
    RECT frame{};
    ::GetWindowRect(w.Item(IDC_BANNER_FRAME), &frame);
    EXPECT_GE(top(IDC_STATUS), frame.bottom) << "the status moved below the banner";
    EXPECT_GT(top(IDC_STATUS), statusBefore);

    StopAndWait();
    EXPECT_TRUE(w.Shown(IDC_BANNER_TEXT)) << "still there after Stop";
    EXPECT_TRUE(Contains(w.Text(IDC_STATUS), L"record not written for 1 board"))
        << Narrow(w.Text(IDC_STATUS));
    w.Click(IDC_ACKNOWLEDGE);
    EXPECT_TRUE(WaitFor([&] { return !w.Shown(IDC_BANNER_TEXT); }));
    EXPECT_FALSE(Contains(w.Text(IDC_STATUS), L"record not written"));
    EXPECT_EQ(top(IDC_STATUS), statusBefore);
    ::RemoveDirectoryW(Widen(record).c_str());
}

// The keyboard: Tab goes as the rules order the controls, leaving the pattern editor without
// typing a tab; Enter presses the focused Start; every field is named by the label before it.
TEST_F(StationWindow, KeyboardTabsThroughTheSetupAndEnterStarts) {
    w.ChooseBoard(0);
    ChooseImage("Panel_Interface_keys.hex");
    w.SetText(IDC_RECORD, Widen(FreshRecord("station-keys.jsonl")));
    w.fixture->PlugNameless("COM40");  // a row, for the rows' place in the order

    const std::map<station::Control, int> ids = {
        {station::Control::Board, IDC_BOARD},
        {station::Control::ChooseFile, IDC_BROWSE},
        {station::Control::CheckFileAgain, IDC_CHECK_AGAIN},
        {station::Control::Patterns, IDC_PATTERNS},
        {station::Control::Ports, IDC_PORTS},
        {station::Control::Record, IDC_RECORD},
        {station::Control::ChangeRecord, IDC_RECORD_BROWSE},
        {station::Control::StartStop, IDC_START_STOP},
        {station::Control::Acknowledge, IDC_ACKNOWLEDGE},
        {station::Control::ResetCounters, IDC_RESET},
        {station::Control::Slots, IDC_SLOTS},
        {station::Control::Log, IDC_LOG}};
    std::vector<int> expected;
    for (station::Control c : station::TabOrder()) {
        ASSERT_EQ(ids.count(c), 1u);
        const int id = ids.at(c);
        if (w.Shown(id) && w.Enabled(id))
            expected.push_back(id);
    }
    std::vector<int> tabbed;
    HWND at = w.Item(IDC_BOARD);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        tabbed.push_back(::GetDlgCtrlID(at));
        at = ::GetNextDlgTabItem(w.main, at, FALSE);
    }
    EXPECT_EQ(tabbed, expected);
    EXPECT_EQ(at, w.Item(IDC_BOARD)) << "round to the board again";

    // Each field the keyboard reaches is named: a button by its words, the rest by the label
    // just before it, as a screen reader names them.
    for (HWND c = ::GetWindow(w.main, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if ((::GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) == 0)
            continue;
        if (testwin::ClassOf(c) == L"Button") {
            EXPECT_FALSE(TextOf(c).empty()) << ::GetDlgCtrlID(c);
            continue;
        }
        const HWND label = ::GetWindow(c, GW_HWNDPREV);
        ASSERT_NE(label, nullptr) << ::GetDlgCtrlID(c);
        EXPECT_EQ(testwin::ClassOf(label), L"Static") << ::GetDlgCtrlID(c);
        EXPECT_GT(TextOf(label).size(), 2u) << ::GetDlgCtrlID(c);
    }

    // Tab in the patterns: on to the ports, the patterns as they were.
    w.SetText(IDC_PATTERNS, L"COM5");
    w.Focus(IDC_PATTERNS);
    w.Key(VK_TAB);
    EXPECT_TRUE(WaitFor([&] { return w.Focused() == w.Item(IDC_PORTS); }));
    ::PostMessageW(w.Item(IDC_PATTERNS), WM_CHAR, L'\t', 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w.Text(IDC_PATTERNS), L"COM5");

    // Enter on the focused Start starts.
    w.Focus(IDC_START_STOP);
    w.Key(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Stop"; }))
        << Narrow(w.Text(IDC_STATUS));
    StopAndWait();
}

// Sixteen sockets: a row each, in natural order (COM9 before COM10), the newest always in view.
TEST_F(StationWindow, SixteenSocketsInNaturalOrderAndTheNewestInView) {
    SetUpAndStart(FreshRecord("station-sixteen.jsonl"), L"COM*");
    std::vector<std::wstring> names;
    // Names no port of the prefix has (COM12 is one of its ports), the newest last: the last
    // comes first in natural order, so the list follows it back up.
    for (int n = 25; n >= 9; --n) {
        if (n == 12)
            continue;
        const std::string name = "COM" + std::to_string(n);
        names.push_back(Widen(name));
        w.fixture->PlugNameless(name);
        ASSERT_TRUE(WaitFor([&] {
            const int r = w.RowOf(Widen(name));
            return r >= 0 && w.Cell(r, kStateColumn) == L"FAILED";
        })) << name;
        const int row = w.RowOf(Widen(name));
        const auto top = static_cast<int>(Send(w.Item(IDC_SLOTS), LVM_GETTOPINDEX));
        const auto page = static_cast<int>(Send(w.Item(IDC_SLOTS), LVM_GETCOUNTPERPAGE));
        EXPECT_TRUE(row >= top && row < top + page)
            << name << " at row " << row << ", shown " << top << "+" << page;
    }
    ASSERT_EQ(w.Rows(), 16);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return station::NaturalLess(Narrow(a), Narrow(b));
    });
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(w.Cell(r, kSlotColumn), names[static_cast<std::size_t>(r)]) << r;
    EXPECT_EQ(w.Cell(0, kSlotColumn), L"COM9");
    EXPECT_EQ(w.Cell(1, kSlotColumn), L"COM10");
    EXPECT_EQ(w.Row(L"COM9"),
              L"FAILED|Remove the board \u2013 its port could not be opened: "
              L"plug it in again");
    EXPECT_EQ(w.Counter(IDC_FAILED), L"16");
    EXPECT_FALSE(w.LogHas(L"[COM9] Disconnected")) << "it never connected";
}

// A record whose folder is missing (an account without Documents) is made at Start.
TEST_F(StationWindow, AMissingRecordFolderIsMade) {
    const std::string folder =
        SharedFolder() + "\\no-documents-" + std::to_string(::GetCurrentProcessId());
    const std::string record = folder + "\\inner\\FirmwareStation-record.jsonl";
    SetUpAndStart(record, L"COM5");
    EXPECT_NE(::GetFileAttributesW(Widen(folder + "\\inner").c_str()), INVALID_FILE_ATTRIBUTES);
    PlugAndWaitForPassed("COM5", L"1");
    StopAndWait();
    EXPECT_EQ(SplitLines(ReadAll(record)).size(), 1u);
    ::DeleteFileW(Widen(record).c_str());
    ::RemoveDirectoryW(Widen(folder + "\\inner").c_str());
    ::RemoveDirectoryW(Widen(folder).c_str());
}

// A pattern that reaches no port is named before Start and while running, until a port comes.
TEST_F(StationWindow, APatternMatchingNothingIsSaid) {
    w.ChooseBoard(0);
    ChooseImage("Panel_Interface_nothing.hex");
    w.SetText(IDC_RECORD, Widen(FreshRecord("station-nothing.jsonl")));
    w.fixture->Plug("COM5");
    w.SetText(IDC_PATTERNS, L"COM5\r\nCOM99");
    EXPECT_TRUE(WaitFor([&] { return Contains(w.Text(IDC_STATUS), L"no port matches COM99 yet"); }))
        << Narrow(w.Text(IDC_STATUS));
    EXPECT_FALSE(Contains(w.Text(IDC_STATUS), L"COM5"));
    w.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"&Stop"; }));
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(Contains(w.Text(IDC_STATUS), L"no port matches COM99 yet"))
        << Narrow(w.Text(IDC_STATUS));
    StopAndWait();
}

// Another board while a file for the first is accepted: asked; No clears the file (Start is off
// until one is chosen), Yes keeps it.
TEST_F(StationWindow, ABoardChangeQuestionsAForeignFile) {
    w.ChooseBoard(0);
    ChooseImage("Panel_Interface_9.hex");
    w.SetText(IDC_PATTERNS, L"COM5");
    ASSERT_TRUE(WaitFor([&] { return w.Enabled(IDC_START_STOP); }));
    w.ChooseBoardAsked(1);
    const std::wstring question = w.Answer(IDNO);
    EXPECT_EQ(question.rfind(L"Panel_Interface_9.hex does not look like a file for the Data "
                             L"Acquisition (Panel_DACQ_*.hex).",
                             0),
              0u)
        << Narrow(question);
    EXPECT_TRUE(WaitFor([&] { return w.Text(IDC_FILE_SUMMARY) == L"No HEX file chosen."; }));
    EXPECT_FALSE(w.Enabled(IDC_START_STOP));
    EXPECT_TRUE(
        w.LogHas(L"HEX file cleared: Panel_Interface_9.hex is not a file for the Data "
                 L"Acquisition."));

    w.ChooseBoard(0);
    ChooseImage("Panel_Interface_9.hex");
    w.ChooseBoardAsked(1);
    w.Answer(IDYES);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(w.Text(IDC_FILE_SUMMARY).rfind(L"Accepted: Panel_Interface_9.hex", 0), 0u);
    EXPECT_TRUE(w.Enabled(IDC_START_STOP));
    // A file that fits the board is kept without a word.
    w.ChooseBoard(0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(w.FindBox().window, nullptr);
}

// A file rewritten after it was checked: a line says so and Check again reads it anew.
TEST_F(StationWindow, AFileChangedOnDiskIsSaidAndCheckedAgain) {
    w.ChooseBoard(0);
    ChooseImage("Panel_Interface_stale.hex");
    const std::wstring first = w.Text(IDC_FILE_SUMMARY);
    EXPECT_FALSE(w.Shown(IDC_CHECK_AGAIN));
    EXPECT_EQ(w.Text(IDC_FILE_STALE), L"");
    WriteImage("Panel_Interface_stale.hex", "", 2048, 9);
    ASSERT_TRUE(WaitFor([&] { return w.Shown(IDC_CHECK_AGAIN); }, 5s));
    EXPECT_TRUE(w.Enabled(IDC_CHECK_AGAIN));
    EXPECT_EQ(w.Text(IDC_FILE_STALE).rfind(L"Panel_Interface_stale.hex has changed on disk", 0), 0u)
        << Narrow(w.Text(IDC_FILE_STALE));
    EXPECT_EQ(w.Text(IDC_FILE_SUMMARY), first) << "the checked copy still stands";
    w.Click(IDC_CHECK_AGAIN);
    ASSERT_TRUE(WaitFor([&] { return !w.Shown(IDC_CHECK_AGAIN); }));
    EXPECT_EQ(w.Text(IDC_FILE_STALE), L"");
    EXPECT_NE(w.Text(IDC_FILE_SUMMARY), first);
    EXPECT_EQ(w.Text(IDC_FILE_SUMMARY).rfind(L"Accepted: Panel_Interface_stale.hex", 0), 0u);
}

// Closing while a board runs asks first, naming how many are programmed; No keeps it running;
// Yes stops the board, which is recorded as interrupted, and the window ends. A large image
// keeps the board programming (at the line's pace) while the question is asked.
TEST_F(StationWindow, ClosingWhileRunningAsksThenStops) {
    const std::string record = FreshRecord("station-close.jsonl");
    SetUpAndStart(record, L"COM7", 512 * 1024);
    w.fixture->Plug("COM7");
    ASSERT_TRUE(WaitFor([&] { return w.State(L"COM7") == L"PROGRAMMING"; }, 10s));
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

// With no board being programmed, closing only asks whether to stop watching.
TEST_F(StationWindow, ClosingWithNoBoardOnlyAsksToStopWatching) {
    SetUpAndStart(FreshRecord("station-close-idle.jsonl"), L"COM5");
    ::PostMessageW(w.main, WM_CLOSE, 0, 0);
    EXPECT_EQ(w.Answer(IDYES), L"Stop watching for boards and close FirmwareStation?");
    EXPECT_TRUE(WaitFor([&] { return w.ended_.load(); }, 30s)) << "the window did not end";
}

// A board plugged in while the station drains is left alone and says so, on its row and in the
// port list; Stop now moves the keyboard to the rows, never to Reset counters; the next Start
// takes the board that was left.
TEST_F(StationWindow, ABoardArrivingWhileStoppingIsNotTaken) {
    const std::string record = FreshRecord("station-drain.jsonl");
    SetUpAndStart(record, L"COM5\r\nCOM7", 512 * 1024);
    w.fixture->Plug("COM7");
    ASSERT_TRUE(WaitFor([&] { return w.State(L"COM7") == L"PROGRAMMING"; }, 10s));
    w.Focus(IDC_START_STOP);
    w.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"Stop now"; }));
    w.fixture->Plug("COM5");
    ASSERT_TRUE(WaitFor([&] { return w.RowOf(L"COM5") >= 0; }, 10s));
    EXPECT_EQ(w.Row(L"COM5"),
              L"NOT TAKEN|not taken: stopping \u2013 it is programmed at the next Start");
    EXPECT_TRUE(WaitFor([&] {
        return Contains(PortsShown(), L"COM5 \u2013 not taken: stopping|");
    })) << Narrow(PortsShown());

    w.Click(IDC_START_STOP);  // Stop now
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }, 30s));
    EXPECT_EQ(w.Focused(), w.Item(IDC_SLOTS)) << "the focus left the dead button for the rows";
    EXPECT_EQ(w.State(L"COM7"), L"INTERRUPTED");
    EXPECT_EQ(w.Counter(IDC_PASSED), L"0");

    // The next Start takes it (its large image is then stopped again: its taking is the point).
    w.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitFor([&] { return w.Count(L"[COM5] Board arrived on COM5") == 2; }, 10s))
        << Narrow(Join(w.Log()));
    EXPECT_TRUE(WaitFor([&] {
        const std::wstring state = w.State(L"COM5");
        return state == L"CONNECTING" || state == L"PROGRAMMING";
    }));
    w.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitFor([&] { return w.Text(IDC_START_STOP) == L"Stop now"; }));
    w.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }, 30s));
    EXPECT_EQ(w.State(L"COM5"), L"INTERRUPTED");
}

// Nothing cut, nothing overlapping, at the DPI the script set: every text fits its control in
// the control's own font (the counters a day's worth of boards; a row's words in its two
// lines), and no two controls overlap except those a frame holds. On a screen too small for
// it, the window keeps to the screen and scrolls: its controls keep their sizes.
TEST_F(StationWindow, LayoutWholeAtThisDpi) {
    const char* dpiText = std::getenv("WINDOW_TEST_DPI");
    const int dpi = dpiText != nullptr ? std::atoi(dpiText) : 96;
    const HDC screen = ::GetDC(nullptr);
    EXPECT_EQ(::GetDeviceCaps(screen, LOGPIXELSY), dpi) << "the display is not at the DPI asked";
    ::ReleaseDC(nullptr, screen);
    SetUpAndStart(FreshRecord("station-layout.jsonl"), L"COM5");
    w.fixture->PlugNameless("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)");
    ASSERT_TRUE(WaitFor([&] { return w.Counter(IDC_FAILED) == L"1"; }));
    StopAndWait();

    // The window on its monitor's work area; a page larger than it scrolls.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(w.main, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT outer{};
    ::GetWindowRect(w.main, &outer);
    RECT onScreen{};
    EXPECT_TRUE(::IntersectRect(&onScreen, &outer, &monitor.rcWork) &&
                ::EqualRect(&onScreen, &outer))
        << "the window leaves the screen";
    SCROLLINFO vertical{};
    vertical.cbSize = sizeof vertical;
    vertical.fMask = SIF_ALL;
    const bool scrolls = ::GetScrollInfo(w.main, SB_VERT, &vertical) &&
                         vertical.nMax + 1 > static_cast<int>(vertical.nPage);
    RECT client{};
    ::GetClientRect(w.main, &client);
    RECT page{0, 0, client.right, client.bottom};
    if (scrolls)
        page.bottom = vertical.nMax + 1;
    SCROLLINFO horizontal{};
    horizontal.cbSize = sizeof horizontal;
    horizontal.fMask = SIF_ALL;
    if (::GetScrollInfo(w.main, SB_HORZ, &horizontal) &&
        horizontal.nMax + 1 > static_cast<int>(horizontal.nPage))
        page.right = horizontal.nMax + 1;
    const POINT at{::GetScrollPos(w.main, SB_HORZ), ::GetScrollPos(w.main, SB_VERT)};
    SCOPED_TRACE("page " + std::to_string(page.right) + "x" + std::to_string(page.bottom) +
                 ", window " + std::to_string(outer.right - outer.left) + "x" +
                 std::to_string(outer.bottom - outer.top) + ", scrolled " + std::to_string(at.x) +
                 "," + std::to_string(at.y));

    struct Placed {
        HWND window;
        int id;
        RECT rect;  ///< on the page, whatever is scrolled
    };
    std::vector<Placed> controls;
    for (HWND c = ::GetWindow(w.main, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if ((::GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) == 0)
            continue;
        RECT r{};
        ::GetWindowRect(c, &r);
        ::MapWindowPoints(nullptr, w.main, reinterpret_cast<POINT*>(&r), 2);
        ::OffsetRect(&r, at.x, at.y);
        controls.push_back({c, ::GetDlgCtrlID(c), r});
    }
    RECT group{};
    for (const Placed& p : controls) {
        if (p.id == IDC_SETUP_GROUP)
            group = p.rect;
    }
    const auto framed = [](int id) { return id == IDC_SETUP_GROUP || id == IDC_BANNER_FRAME; };
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Placed& a = controls[i];
        RECT inside{};
        EXPECT_TRUE(::IntersectRect(&inside, &a.rect, &page) && ::EqualRect(&inside, &a.rect))
            << "control " << a.id << " leaves the page";
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const Placed& b = controls[j];
            if (framed(a.id) || framed(b.id))
                continue;
            RECT both{};
            EXPECT_FALSE(::IntersectRect(&both, &a.rect, &b.rect))
                << "controls " << a.id << " and " << b.id << " overlap";
        }
        if (a.id >= IDC_BOARD_LABEL && a.id <= IDC_CHECK_AGAIN) {
            RECT in{};
            EXPECT_TRUE(::IntersectRect(&in, &a.rect, &group) && ::EqualRect(&in, &a.rect))
                << "control " << a.id << " leaves the setting-up group";
        }
    }
    if (scrolls) {
        // Scrolled to its end, the log is wholly in the window.
        ::PostMessageW(w.main, WM_VSCROLL, SB_BOTTOM, 0);
        EXPECT_TRUE(WaitFor([&] {
            RECT log{};
            ::GetWindowRect(w.Item(IDC_LOG), &log);
            ::MapWindowPoints(nullptr, w.main, reinterpret_cast<POINT*>(&log), 2);
            RECT now{};
            ::GetClientRect(w.main, &now);
            return log.top >= 0 && log.bottom <= now.bottom;
        })) << "the page does not scroll to its end";
        ::PostMessageW(w.main, WM_VSCROLL, SB_TOP, 0);
    }

    // Each text in its control's font, wrapped as the control wraps it.
    const auto fontOf = [](HWND control) {
        return reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    };
    const auto measure = [](HWND on, HFONT font, const std::wstring& text, int width, bool wraps) {
        const HDC dc = ::GetDC(on);
        const HGDIOBJ old = ::SelectObject(dc, font);
        RECT need{0, 0, width, 0};
        ::DrawTextW(dc, text.c_str(), -1, &need,
                    DT_CALCRECT | DT_NOPREFIX | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
        ::SelectObject(dc, old);
        ::ReleaseDC(on, dc);
        return need;
    };
    const auto fits = [&](HWND control, const std::wstring& text, bool wraps, int margin) {
        RECT box{};
        ::GetClientRect(control, &box);
        const RECT need = measure(control, fontOf(control), text, box.right - 2 * margin, wraps);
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
    // The port list: whole lines only.
    {
        RECT box{};
        ::GetClientRect(w.Item(IDC_PORTS), &box);
        const auto item = static_cast<int>(Send(w.Item(IDC_PORTS), LB_GETITEMHEIGHT));
        ASSERT_GT(item, 0);
        EXPECT_EQ(box.bottom, item * station::kPortListLines) << "a line of the ports is cut";
    }

    // The list's header titles fit; the widest state word with its icon fits its column; the
    // rows are two lines tall, and a failed board's words fit its two lines.
    const HWND list = w.Item(IDC_SLOTS);
    const HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER));
    std::vector<int> widths;
    for (int c = 0; c < 5; ++c) {
        wchar_t title[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title;
        column.cchTextMax = 64;
        Send(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
        widths.push_back(column.cx);
        const RECT need = measure(header, fontOf(header), title, 1000, false);
        EXPECT_LE(need.right + 12, column.cx) << "header cut: " << Narrow(title);
    }
    LOGFONTW lf{};
    ::GetObjectW(fontOf(w.main), sizeof lf, &lf);
    const int line = std::abs(lf.lfHeight);
    lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * 1.25));
    lf.lfWeight = FW_BOLD;
    const HFONT stateFont = ::CreateFontIndirectW(&lf);
    RECT pad{0, 0, 2, 0};
    ::MapDialogRect(w.main, &pad);
    for (const char* word : station::SlotWords()) {
        const RECT need = measure(list, stateFont, Widen(word), 1000, false);
        EXPECT_LE(need.right + need.bottom + 3 * pad.right, widths[kStateColumn])
            << "the state word is cut: " << word;
    }
    ::DeleteObject(stateFont);
    ASSERT_EQ(w.Rows(), 1);
    RECT item{};
    item.left = LVIR_BOUNDS;
    Send(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_GE(item.bottom - item.top, 2 * line) << "a row holds two lines";
    const RECT detail = measure(list, fontOf(w.main), w.Cell(0, kDetailColumn),
                                widths[kDetailColumn] - 2 * pad.right, true);
    EXPECT_LE(detail.bottom, item.bottom - item.top - 4)
        << "the failed board's words are cut: " << Narrow(w.Cell(0, kDetailColumn));
}

// The README's picture: four sockets, a board that passed and was taken out, one that passed
// while its record line could not be written (the banner and the row's mark), one with no
// bootloader, one that failed (its CRC differs).
TEST_F(StationWindow, ScreenshotOfAFixture) {
    const char* screenshot = std::getenv("WINDOW_SCREENSHOT");
    if (screenshot == nullptr)
        GTEST_SKIP() << "WINDOW_SCREENSHOT is not set";
    const std::string record = FreshRecord("station-shot.jsonl");
    ::RemoveDirectoryW(Widen(record).c_str());
    SetUpAndStart(record, L"COM*");
    PlugAndWaitForPassed("COM5", L"1");
    UnplugAndWait("COM5");
    for (const char* port : {"COM7", "COM8"})
        w.fixture->Plug(port);
    ASSERT_TRUE(WaitFor([&] { return w.CountersAre(L"1", L"1", L"1"); }, 120s))
        << Narrow(Join(w.Log()));
    ::DeleteFileW(Widen(record).c_str());
    ::CreateDirectoryW(Widen(record).c_str(), nullptr);
    PlugAndWaitForPassed("COM6", L"2");
    ASSERT_TRUE(WaitFor([&] { return w.Shown(IDC_BANNER_TEXT); }));
    ::RedrawWindow(w.main, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(testwin::SaveWindowImage(w.main, screenshot)) << screenshot;
    StopAndWait();
    ::RemoveDirectoryW(Widen(record).c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    return testwin::RunAllTests(argc, argv);
}
