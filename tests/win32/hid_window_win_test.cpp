// LumarisBootloader's Win32 windows, driven by control id as a person would: the main window's
// layout in dialog units and its start state, the board and file choices, the notes dialog and
// its keys; whole updates of both boards and failures against simulated boards served through
// a fake of the Win32 HID calls; the system's own HID library with no device present; closing
// during an update.
//
// scripts/windows.sh runs it under Wine on a virtual display. WINDOW_SCREENSHOT and
// NOTES_SCREENSHOT, when set, name where the main window after a whole update and the notes
// dialog are saved, for the README.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/hex_source.h"
#include "gui/win32/win_dialog.h"
#include "hid_updater/win32/dialog_main.h"
#include "hid_updater/win32/resource.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"
#include "sequence/update_sequence.h"
#include "tests/fakes/fake_win32_hid.h"
#include "tests/support/hex_builder.h"
#include "tests/win32/window_driver.h"
#include "tools/boardsim/sim_board.h"

namespace {

using namespace std::chrono_literals;
using testwin::Box;
using testwin::DialogDriver;
using testwin::Join;
using testwin::Lines;
using testwin::Send;
using testwin::TextOf;
using testwin::WaitFor;

constexpr const wchar_t* kCaption = L"Lumaris Firmware Update - v.1.0";
constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x003C;
// IDI_ERROR, which the headers give as a narrow name here.
constexpr int kIdiError = 32513;

const std::wstring kS2a =
    L"STEP 2) Remove the Firmware Access cover. Install the micro\u2013B USB end of the cable into "
    L"Interface Port J8 and the USB A end into the PC.";
const std::wstring kS2b =
    L"STEP 2) Remove the Firmware Access cover. Install the micro\u2013B USB end of the cable into "
    L"Display Port J3 and the USB A end into the PC.";
const std::wstring kS3a =
    L"STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Interface Switch S1. Connect "
    L"the battery charger to USB-C CHARGER and immediately release S1.";
const std::wstring kS3b =
    L"STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Display Switch S2. Connect "
    L"the battery charger to USB-C CHARGER and immediately release S2.";
const Lines kInterfaceTypes = {L"Interface HEX Files (*.hex)", L"All Files (*.*)"};
const Lines kDisplayTypes = {L"Display HEX Files (*.hex)", L"All Files (*.*)"};
const Lines kSuccess = {L"Update started",
                        L"Connecting...",
                        L"Connected",
                        L"Flash erased",
                        L"Programming flash...",
                        L"Programming complete",
                        L"Verification successful",
                        L"=== UPGRADE COMPLETE ===",
                        L"a) Remove the USB-C CHARGER and micro\u2013B USB cables",
                        L"b) Slide the switch S4 to OFF and then to ON",
                        L"c) Push the POWER button to power up the Lumaris"};

// The boards the fake serves and the fake itself, made before the dialog (whose link takes the
// fake's table when it is made) and destroyed after it. Without the fake the link uses the
// system's HID library.
struct HidDialog {
    explicit HidDialog(bool fake)
        : installed(fake ? std::make_unique<fakewinhid::Installed>() : nullptr) {}
    std::deque<boardsim::SimBoard> boards;
    std::unique_ptr<fakewinhid::Installed> installed;
    hid::DialogMain dialog;
};

class WindowUnderTest : public HidDialog, public DialogDriver {
public:
    explicit WindowUnderTest(bool fake = true)
        : HidDialog(fake), DialogDriver(kCaption, [this] { return dialog.DoModal(); }) {}

    void ChooseBoard(int board) const {
        const std::wstring line =
            board == 1 ? L"Interface board selected" : L"Display board selected";
        Click(board == 1 ? IDC_BOARD1 : IDC_BOARD2);
        ASSERT_TRUE(WaitFor([&] { return Log() == Lines{line}; })) << Join(Log());
    }
    // A board the fake serves as a present device with the bootloader's ids.
    boardsim::SimBoard& AddBoard(boardsim::SimFaults faults = {}) {
        boards.emplace_back(faults);
        fakewinhid::AddDevice(L"\\\\?\\hid#vid_04d8&pid_003c#" + std::to_wstring(boards.size()),
                              kVid, kPid, &boards.back());
        return boards.back();
    }
    bool Idle() { return !dialog.Sequence().Busy() && !dialog.Engine().WorkerRunning(); }
    // The idle state: inputs on, Update exactly when a file is chosen.
    void ExpectIdleControls(bool update) const {
        for (int id : {IDC_BOARD1, IDC_BOARD2, IDC_BROWSE, IDC_NOTES}) {
            EXPECT_TRUE(Enabled(id)) << id;
        }
        EXPECT_EQ(Enabled(IDC_UPDATE), update);
    }
    HBITMAP Figure(int picture) const {
        return reinterpret_cast<HBITMAP>(Send(Item(picture), STM_GETIMAGE, IMAGE_BITMAP));
    }
};

void SaveIfAsked(const char* variable, HWND window) {
    if (const char* path = std::getenv(variable)) {
        ::RedrawWindow(window, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(testwin::SaveWindowImage(window, path)) << path;
    }
}

class HidWindow : public ::testing::Test {
protected:
    // A HEX image at 0x1D008000 in the test's folder, named as the board's filter expects.
    std::string WriteImage(int board, std::size_t bytes, std::uint32_t seed = 5) {
        const std::string name =
            board == 1 ? "Lumaris_2.0_Interface_Board_" : "Lumaris_2.0_Display_Board_";
        return dir.Write(
            name + std::to_string(seed) + ".hex",
            testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(bytes, seed), 32, "\r\n"));
    }
    void StartUpdate(WindowUnderTest& window, int board, const std::string& file) {
        window.ChooseBoard(board);
        window.ChooseFile(file, board == 1 ? kInterfaceTypes : kDisplayTypes);
        window.Click(IDC_UPDATE);
    }
    void SetUp() override { ASSERT_NE(w.main, nullptr) << "the window did not open"; }

    testsupport::TempDir dir;
    WindowUnderTest w;
};

// Every control at its place in dialog units, in template (tab) order, with its text, style and
// state as the window opens; the figures, the font and the manifest.
TEST_F(HidWindow, LayoutAndStartState) {
    const std::vector<DialogDriver::Control> controls = {
        {IDC_BROWSE, {217, 174, 33, 12}, false, true, L"&Browse"},
        {IDC_FILE_NAME, {7, 174, 206, 12}, false, true, L"<No file loaded>"},
        {IDC_PROGRESS, {7, 245, 206, 7}, true, false, nullptr},
        {IDC_LOG, {7, 195, 206, 50}, false, true, L""},
        {IDC_STEP1, {7, 8, 238, 11}, true, true, L"STEP 1) Select the board to update:"},
        {IDC_STEP4,
         {7, 131, 238, 33},
         false,
         true,
         L"STEP 4) Click the Update button. Follow the instructions in the log below when the "
         L"firmware update completes."},
        {IDC_STEP3, {7, 87, 238, 24}, false, true, L"STEP 3) Ensure the Lumaris is powered off."},
        {IDC_STEP2, {7, 51, 238, 25}, false, true, L"STEP 2) Remove the Firmware Access cover."},
        {IDC_BOARD1, {56, 23, 64, 10}, true, true, L"Interface Board"},
        {IDC_BOARD2, {129, 23, 70, 10}, true, true, L"Display Board"},
        {IDC_UPDATE, {217, 205, 33, 28}, false, true, L"&Update"},
        {IDC_LOWER_FIGURE, {252, 140, 144, 112}, true, true, nullptr},
        {IDC_UPPER_FIGURE, {252, 8, 144, 113}, true, true, nullptr},
        {IDC_NOTES, {133, 118, 36, 9}, true, true, L"Click here"},
        {IDC_FIRST_TIME, {56, 118, 70, 9}, true, true, L"*For first time update:"},
    };
    EXPECT_EQ(TextOf(w.main), kCaption);
    w.ExpectLayout(403, 259, controls);
    const auto style = [&](int id) { return ::GetWindowLongW(w.Item(id), GWL_STYLE); };
    EXPECT_EQ(style(IDC_LOG) & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_VSCROLL),
              ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_VSCROLL);
    EXPECT_TRUE(style(IDC_FILE_NAME) & SS_ENDELLIPSIS);
    EXPECT_TRUE(::GetWindowLongW(w.Item(IDC_FILE_NAME), GWL_EXSTYLE) & WS_EX_STATICEDGE);
    for (int text : {IDC_FILE_NAME, IDC_STEP1, IDC_STEP2, IDC_STEP3, IDC_STEP4, IDC_FIRST_TIME}) {
        EXPECT_TRUE(style(text) & WS_GROUP) << text;
    }
    // The radio buttons lie in the group step 2 opens: neither opens one nor is a tab stop.
    for (int radio : {IDC_BOARD1, IDC_BOARD2}) {
        EXPECT_EQ(style(radio) & (BS_TYPEMASK | WS_GROUP | WS_TABSTOP), BS_AUTORADIOBUTTON);
        EXPECT_EQ(Send(w.Item(radio), BM_GETCHECK), BST_UNCHECKED);
    }
    for (int button : {IDC_BROWSE, IDC_UPDATE, IDC_NOTES}) {
        EXPECT_TRUE(style(button) & WS_TABSTOP) << button;
    }
    DialogDriver::ExpectFiguresFitted(w.main, {IDC_LOWER_FIGURE, IDC_UPPER_FIGURE});
    EXPECT_NE(Send(w.main, WM_GETICON, ICON_BIG), 0);
    EXPECT_NE(Send(w.main, WM_GETICON, ICON_SMALL), 0);
    EXPECT_TRUE(::GetWindowLongW(w.main, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    DialogDriver::ExpectDialogFont(w.main);
    DialogDriver::ExpectManifest();
}

// A board choice swaps the step texts and figures and enables the rest; a file chosen under one
// board stays chosen under the other; cancelling keeps it; the same board again empties the log.
TEST_F(HidWindow, BoardAndFileChoices) {
    const HBITMAP startUpper = w.Figure(IDC_UPPER_FIGURE);
    const HBITMAP startLower = w.Figure(IDC_LOWER_FIGURE);
    w.ChooseBoard(1);
    EXPECT_EQ(w.dialog.board, 1);
    EXPECT_EQ(w.Text(IDC_STEP2), kS2a);
    EXPECT_EQ(w.Text(IDC_STEP3), kS3a);
    const HBITMAP interfaceLower = w.Figure(IDC_LOWER_FIGURE);
    EXPECT_NE(w.Figure(IDC_UPPER_FIGURE), startUpper);
    EXPECT_NE(interfaceLower, startLower);
    DialogDriver::ExpectFiguresFitted(w.main, {IDC_LOWER_FIGURE, IDC_UPPER_FIGURE});
    for (int id : {IDC_STEP2, IDC_STEP3, IDC_STEP4, IDC_FIRST_TIME, IDC_FILE_NAME, IDC_LOG}) {
        EXPECT_TRUE(w.Enabled(id)) << id;
    }
    w.ExpectIdleControls(false);
    EXPECT_FALSE(w.Shown(IDC_PROGRESS));

    const std::string file = WriteImage(1, 1000);
    w.ChooseFile(file, kInterfaceTypes);
    EXPECT_EQ(w.Log(), (Lines{L"Interface board selected", L"HEX file selected"}));
    EXPECT_EQ(w.Text(IDC_FILE_NAME), L"Lumaris_2.0_Interface_Board_5.hex");
    EXPECT_EQ(w.dialog.hexPath, file);
    w.ExpectIdleControls(true);

    w.ChooseBoard(2);
    EXPECT_EQ(Send(w.Item(IDC_BOARD1), BM_GETCHECK), BST_UNCHECKED);
    EXPECT_EQ(Send(w.Item(IDC_BOARD2), BM_GETCHECK), BST_CHECKED);
    EXPECT_EQ(w.Text(IDC_STEP2), kS2b);
    EXPECT_EQ(w.Text(IDC_STEP3), kS3b);
    EXPECT_NE(w.Figure(IDC_LOWER_FIGURE), interfaceLower);
    EXPECT_EQ(w.Text(IDC_FILE_NAME), L"Lumaris_2.0_Interface_Board_5.hex");
    w.ExpectIdleControls(true);
    w.ChooseFile("", kDisplayTypes);
    EXPECT_EQ(w.Log(), Lines{L"Display board selected"});
    EXPECT_EQ(w.dialog.hexPath, file);
    w.ExpectIdleControls(true);

    w.Click(IDC_BOARD2);  // selected already: the log emptied, its line once more
    ASSERT_TRUE(WaitFor([&] { return w.Log() == Lines{L"Display board selected"}; }));
}

// The notes dialog opens before any board is chosen, holds the main window's input while it is
// up, and closes with Enter, Esc and its close box.
TEST_F(HidWindow, NotesDialog) {
    const struct {
        const char* how;
        std::function<void(HWND)> close;
    } ways[] = {
        {"Enter", [](HWND notes) { ::PostMessageW(notes, WM_KEYDOWN, VK_RETURN, 0); }},
        {"Esc", [](HWND notes) { ::PostMessageW(notes, WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"close box", [](HWND notes) { ::PostMessageW(notes, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    bool first = true;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        w.Click(IDC_NOTES);
        const Box notes = w.WaitForBox();
        ASSERT_NE(notes.window, nullptr);
        EXPECT_EQ(notes.caption, L"Notes");
        EXPECT_FALSE(::IsWindowEnabled(w.main)) << "modal";
        if (first) {
            first = false;
            DialogDriver::ExpectClientSize(notes.window, 313, 176);
            DialogDriver::ExpectPlaced(notes.window,
                                       {{IDC_NOTES_SECOND_TEXT, {7, 89, 290, 16}},
                                        {IDC_NOTES_FIRST_TEXT, {7, 7, 290, 16}},
                                        {IDC_NOTES_FIRST_PICTURE, {89, 31, 133, 50}},
                                        {IDC_NOTES_SECOND_PICTURE, {89, 113, 133, 50}}});
            EXPECT_EQ(TextOf(::GetDlgItem(notes.window, IDC_NOTES_FIRST_TEXT)),
                      L"When you perform STEP 3 for the first time, you may see the following "
                      L"Windows message:");
            EXPECT_EQ(TextOf(::GetDlgItem(notes.window, IDC_NOTES_SECOND_TEXT)),
                      L"Wait for the driver to install and proceed to STEP 4 only after you see "
                      L"this message:");
            DialogDriver::ExpectFiguresFitted(notes.window,
                                              {IDC_NOTES_FIRST_PICTURE, IDC_NOTES_SECOND_PICTURE});
            const LONG ex = ::GetWindowLongW(notes.window, GWL_EXSTYLE);
            EXPECT_EQ(ex & (WS_EX_TOOLWINDOW | WS_EX_STATICEDGE),
                      WS_EX_TOOLWINDOW | WS_EX_STATICEDGE);
            DialogDriver::ExpectDialogFont(notes.window);
            EXPECT_EQ(::FindWindowExW(notes.window, nullptr, L"Button", nullptr), nullptr)
                << "no buttons";
            SaveIfAsked("NOTES_SCREENSHOT", notes.window);
        }
        way.close(notes.window);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(notes.window); }, 10s));
        EXPECT_TRUE(::IsWindowEnabled(w.main));
        EXPECT_TRUE(w.Log().empty()) << "nothing changes";
    }
    EXPECT_FALSE(w.ended_) << "only the notes dialog closed";
}

// Whole updates of the Interface board, then of the Display board, in one window: the log, the
// enabling while it runs, the bar; the board holds the file; only the Display board is
// started; the device is closed and its notification registration gone afterwards.
TEST_F(HidWindow, WholeUpdatesOfBothBoards) {
    boardsim::SimBoard& board = w.AddBoard();
    for (int chosen : {1, 2}) {
        SCOPED_TRACE(chosen);
        const std::string file = WriteImage(chosen, 6000, 20 + static_cast<std::uint32_t>(chosen));
        StartUpdate(w, chosen, file);
        ASSERT_TRUE(WaitFor([&] { return w.LogHas(L"Connecting..."); })) << Join(w.Log());
        for (int id : {IDC_BOARD1, IDC_BOARD2, IDC_BROWSE, IDC_NOTES, IDC_UPDATE}) {
            EXPECT_FALSE(w.Enabled(id)) << id;
        }
        boot::HexSource hex;
        ASSERT_TRUE(hex.Open(file));
        EXPECT_TRUE(WaitFor([&] { return w.Shown(IDC_PROGRESS); }, 30s));

        ASSERT_TRUE(WaitFor(
            [&] { return w.LogHas(L"c) Push the POWER button to power up the Lumaris"); }, 60s))
            << Join(w.Log());
        ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
        EXPECT_EQ(w.Log(), kSuccess) << Join(w.Log());
        EXPECT_EQ(w.FindBox().window, nullptr) << "no message box";
        EXPECT_TRUE(w.NewestLineInView());
        EXPECT_TRUE(w.Shown(IDC_PROGRESS));
        EXPECT_EQ(w.Progress(), (std::pair<LRESULT, LRESULT>{100, 100}));
        w.ExpectIdleControls(true);
        EXPECT_TRUE(boardsim::BoardHoldsFile(board, file));
        EXPECT_EQ(board.ApplicationStarted(), chosen == 2);
        const fakewinhid::Calls calls = fakewinhid::Recorded();
        EXPECT_EQ(calls.badWrites, 0);
        EXPECT_EQ(calls.openHandles, 0) << "the device is closed at the end";
        EXPECT_EQ(calls.pendingReads, 0);
        EXPECT_EQ(calls.registrationsMade, chosen) << "registered for the found board";
        EXPECT_EQ(calls.registrations, 0);
    }
    SaveIfAsked("WINDOW_SCREENSHOT", w.main);
}

// Failures end idle with their lines; a silent board and a wrong CRC show no box.
TEST_F(HidWindow, Failures) {
    const struct {
        const char* name;
        boardsim::SimFaults faults;
        Lines tail;
    } cases[] = {
        {"silent board",
         {.silent = true},
         {L"Connecting...", L"", L">> No Response from the device!",
          L"a) Verify that the micro\u2013B USB cable is plugged in correctly",
          L"b) Remove the USB-C CHARGER cable", L"c) Repeat STEP 3 above"}},
        {"wrong CRC",
         {.wrongCrc = true},
         {L"Programming complete", L"", L">> Verification failed!",
          L"a) Remove the USB-C CHARGER cable", L"b) Repeat STEP 3 above"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakewinhid::Reset();
        boardsim::SimBoard& board = w.AddBoard(c.faults);
        StartUpdate(w, 2, WriteImage(2, 2000));
        ASSERT_TRUE(WaitFor([&] { return w.LogHas(c.tail.back()); }, 40s)) << Join(w.Log());
        ASSERT_TRUE(WaitFor([&] { return w.Idle(); }, 10s));
        EXPECT_EQ(w.LogTail(c.tail.size()), c.tail) << Join(w.Log());
        EXPECT_EQ(w.FindBox().window, nullptr) << "no message box";
        EXPECT_FALSE(w.Shown(IDC_PROGRESS));
        w.ExpectIdleControls(true);
        EXPECT_FALSE(board.ApplicationStarted());
        EXPECT_EQ(fakewinhid::Recorded().openHandles, 0);
    }
}

// A file that can no longer be read when Update is clicked: its lines and box, nothing opened.
TEST_F(HidWindow, FileGoneBeforeUpdate) {
    w.AddBoard();
    const std::string file = WriteImage(1, 500);
    w.ChooseBoard(1);
    w.ChooseFile(file, kInterfaceTypes);
    ASSERT_TRUE(::DeleteFileA(file.c_str()));
    w.Click(IDC_UPDATE);
    const Box box = w.WaitForBox();
    ASSERT_NE(box.window, nullptr) << Join(w.Log());
    EXPECT_EQ(box.text, L"Cannot load the HEX file.");
    EXPECT_EQ(box.caption, L"hid_window_win_tests");
    EXPECT_EQ(box.icon, nullptr) << "no icon";
    EXPECT_EQ(::GetDlgItem(box.window, IDCANCEL), nullptr) << "a single OK button";
    w.Dismiss(box);
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
    EXPECT_EQ(w.LogTail(2).front(), L">> Cannot load the HEX file.") << Join(w.Log());
    EXPECT_EQ(fakewinhid::Recorded().opens, 0);
    w.ExpectIdleControls(true);
}

// Closing the window (its close box) while the board is being programmed: the dialog ends once
// the running handler has returned, the worker is stopped and the device closed.
TEST_F(HidWindow, ClosingDuringAnUpdate) {
    w.AddBoard();
    StartUpdate(w, 1, WriteImage(1, 60000));
    ASSERT_TRUE(WaitFor([&] { return w.LogHas(L"Programming flash..."); }, 30s)) << Join(w.Log());
    ASSERT_TRUE(w.dialog.Sequence().Busy());
    ::PostMessageW(w.main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(WaitFor([&] { return w.ended_.load(); }, 10s)) << Join(w.Log());
    EXPECT_EQ(w.result_, IDCANCEL);
    EXPECT_FALSE(w.dialog.Engine().WorkerRunning());
    EXPECT_FALSE(w.dialog.Link().Attached());
    const fakewinhid::Calls calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.openHandles, 0);
    EXPECT_EQ(calls.pendingReads, 0);
    EXPECT_EQ(calls.registrations, 0);
}

// A board that stays attached but stops taking reports mid-programming (hung firmware): the
// failure path (the stall watch or no response, whichever comes first) and the close box each
// end within their own time plus the stop wait and a margin, the device closed, nothing pending.
TEST_F(HidWindow, BoardThatStopsTakingReports) {
    const std::wstring path = L"\\\\?\\hid#vid_04d8&pid_003c#1";
    w.AddBoard();
    StartUpdate(w, 1, WriteImage(1, 60000));
    ASSERT_TRUE(WaitFor([&] { return w.LogHas(L"Programming flash..."); }, 30s)) << Join(w.Log());
    fakewinhid::SetTakesReports(path, false);
    ASSERT_TRUE(WaitFor([] { return fakewinhid::Recorded().pendingWrites > 0; }, 10s));
    auto start = std::chrono::steady_clock::now();
    // The stall watch gives up after 7.5 s without progress; then the stop wait.
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }, 60s)) << Join(w.Log());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 7500ms + 1500ms + 3s) << Join(w.Log());
    fakewinhid::Calls calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.openHandles, 0);
    EXPECT_EQ(calls.pendingWrites, 0);
    EXPECT_EQ(calls.pendingReads, 0);
    w.ExpectIdleControls(true);

    // Again, and the window closed meanwhile.
    fakewinhid::SetTakesReports(path, true);
    StartUpdate(w, 1, WriteImage(1, 60000, 6));
    ASSERT_TRUE(WaitFor([&] { return w.LogHas(L"Programming flash..."); }, 30s)) << Join(w.Log());
    fakewinhid::SetTakesReports(path, false);
    ASSERT_TRUE(WaitFor([] { return fakewinhid::Recorded().pendingWrites > 0; }, 10s));
    start = std::chrono::steady_clock::now();
    ::PostMessageW(w.main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(WaitFor([&] { return w.ended_.load(); }, 60s)) << Join(w.Log());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms + 3s);
    EXPECT_FALSE(w.dialog.Engine().WorkerRunning())
        << "held " << w.dialog.Engine().WorkerHeld() << ", exited since "
        << w.dialog.Engine().workerExited.load();
    calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.openHandles, 0);
    EXPECT_EQ(calls.pendingWrites, 0);
    EXPECT_EQ(calls.pendingReads, 0);
}

// The child of the test below: a board whose driver never ends a write once the board is
// erasing, not even when it is cancelled. Returns, as its exit code, the first step that went
// wrong; the held engine ends the process with its own code when the window goes.
int HeldWorkerChild(const std::string& file) {
    const std::wstring path = L"\\\\?\\hid#vid_04d8&pid_003c#1";
    WindowUnderTest w;
    if (w.main == nullptr)
        return 20;
    w.AddBoard();
    fakewinhid::SetHoldAfterErase(path, -1);
    fakewinhid::SetIgnoresCancel(path, true);
    w.ChooseBoard(2);
    w.ChooseFile(file, kDisplayTypes);
    w.Click(IDC_UPDATE);
    const std::wstring held = platform::win::Widen(seq::kWorkerHeld);
    // The stall watch (7.5 s), the stop's wait and its cancel's.
    if (!WaitFor([&] { return w.LogHas(held) && !w.dialog.Sequence().Busy(); }, 30s))
        return 21;
    if (w.Enabled(IDC_UPDATE))
        return 22;  // a new update on the held link
    const Lines log = w.Log();
    if (std::count(log.begin(), log.end(), held) != 1)
        return 23;
    // The window answers a message at once though the worker is held.
    const auto asked = std::chrono::steady_clock::now();
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(w.main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer) == 0 ||
        std::chrono::steady_clock::now() - asked > 500ms)
        return 24;
    // Closed, the window goes and the process ends within the last cancel's wait and a margin.
    std::thread([bound = std::chrono::milliseconds(w.dialog.Link().CancelWaitMs()) + 5s] {
        std::this_thread::sleep_for(bound);
        std::_Exit(25);
    }).detach();
    ::PostMessageW(w.main, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (!WaitFor([&] { return w.ended_.load(); }, 10s))
        return 26;
    return 27;  // not reached: the window's engine ends the process as it goes
}

// A worker held in a device call that ignores its cancel: the window stays responsive, says so
// once, offers no new update, and closing it ends the process within a bound. In a child
// process of this program, since the process ends.
TEST(HidWindowHeldWorker, TheWindowAnswersAndClosingEndsTheProcess) {
    testsupport::TempDir dir;
    const std::string file =
        dir.Write("Lumaris_2.0_Display_Board_1.hex",
                  testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(3000, 1), 32, "\r\n"));
    wchar_t self[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --held-worker \"" +
                           platform::win::Widen(file) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &child));
    const bool ended = ::WaitForSingleObject(child.hProcess, 90000) == WAIT_OBJECT_0;
    if (!ended)
        ::TerminateProcess(child.hProcess, 99);
    DWORD code = 0;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    EXPECT_TRUE(ended) << "the process stayed alive";
    EXPECT_EQ(code, static_cast<DWORD>(boot::kHeldWorkerExitCode))
        << "20 and up: the child's step that failed";
}

// The system's own HID library (Wine's), with no bootloader present: "Device not found".
TEST(HidWindowNoDevice, DeviceNotFound) {
    testsupport::TempDir dir;
    WindowUnderTest w(false);
    ASSERT_NE(w.main, nullptr);
    EXPECT_TRUE(w.dialog.Link().hidLoaded) << "hid.dll and its two entry points";
    const std::string file =
        dir.Write("Lumaris_2.0_Display_Board_1.hex",
                  testsupport::ImageHex(0x1D008000, testsupport::PatternBytes(300, 1), 32, "\r\n"));
    w.ChooseBoard(2);
    w.ChooseFile(file, kDisplayTypes);
    w.Click(IDC_UPDATE);
    // No owner and no caption of the program's: the system's own title.
    const Box box = w.WaitForUnownedBox();
    ASSERT_NE(box.window, nullptr) << Join(w.Log());
    EXPECT_EQ(w.FindBox().window, nullptr) << "the window owns no box";
    EXPECT_EQ(box.text, L"Device not found");
    EXPECT_EQ(box.caption, L"Error");
    EXPECT_EQ(box.icon, ::LoadIconW(nullptr, MAKEINTRESOURCEW(kIdiError)));
    EXPECT_EQ(::GetDlgItem(box.window, IDCANCEL), nullptr) << "a single OK button";
    w.Dismiss(box);
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
    EXPECT_EQ(w.Log(), Lines{L"Update started"});
    w.ExpectIdleControls(true);
    EXPECT_FALSE(w.Shown(IDC_PROGRESS));
    EXPECT_FALSE(w.dialog.Link().Attached());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--held-worker") {
        platform::win::RestrictDllSearch();
        gui::win::PrepareProcess();
        return HeldWorkerChild(platform::win::Narrow(argv[2]));
    }
    return testwin::RunAllTests(argc, argv);
}
