// CorvanePanelBootloader's Win32 window, driven by control id as a person would: its layout in
// dialog units and its start state, the board choice, the file dialog and the port box; whole
// updates and failures against the simulated board on COM5; closing during each step.
//
// scripts/windows.sh runs it under Wine on a virtual display, once for each board it starts on
// COM5, with --gtest_filter naming the tests that board serves. WINDOW_TEST_DIR is a folder
// shared with the script: the whole update leaves the image it sent there, for the script to
// compare with the board's flash.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/hex_source.h"
#include "platform/win32/wide_text.h"
#include "serial_updater/win32/cvelbrin_dlg.h"
#include "serial_updater/win32/resource.h"
#include "tests/support/hex_builder.h"
#include "tests/support/probe_sequence.h"
#include "tests/win32/window_driver.h"

namespace {

using namespace std::chrono_literals;
using platform::win::Widen;
using testwin::Box;
using testwin::DialogDriver;
using testwin::Join;
using testwin::Lines;
using testwin::SaveWindowImage;
using testwin::Send;
using testwin::SharedFolder;
using testwin::TextOf;
using testwin::WaitFor;
using testwin::WriteText;

constexpr const wchar_t* kCaption = L"Corvane Panel Firmware Update - v.1.0";
constexpr std::uint32_t kImageAddress = 0x1D000000;
// IDI_WARNING, which the headers give as a narrow name here.
constexpr int kIdiWarning = 32515;

const Lines kSuccessTail = {L"",
                            L"Update started...",
                            L"Connected",
                            L"Flash erased",
                            L"Programming...",
                            L"Programming complete",
                            L"Verification successful",
                            L"Board reset",
                            L"Disconnected",
                            L"",
                            L"=== UPGRADE COMPLETE ==="};

// The dialog, made before the driver that shows it and destroyed after it.
struct SerialDialog {
    serial::CVelbrinDlg dialog;
};

// The window on a thread of its own, as the program shows it: a modal dialog.
class WindowUnderTest : public SerialDialog, public DialogDriver {
public:
    WindowUnderTest() : DialogDriver(kCaption, [this] { return dialog.DoModal(); }) {}

    void ChooseBoard(int board) const {
        const std::wstring line =
            board == 1 ? L"Panel Interface board selected" : L"Data Acquisition board selected";
        Click(board == 1 ? IDC_BOARD1 : IDC_BOARD2);
        ASSERT_TRUE(WaitFor([&] { return Log() == Lines{line}; })) << Join(Log());
    }
    // Typed into the port box's text field, a key at a time.
    void TypePort(const std::wstring& text) const {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(::GetComboBoxInfo(Item(IDC_PORT_BOX), &info));
        Focus(IDC_PORT_BOX);
        for (wchar_t c : text) {
            ::PostMessageW(info.hwndItem, WM_CHAR, c, 0);
        }
        ASSERT_TRUE(WaitFor([&] { return TextOf(info.hwndItem).size() == text.size(); }));
    }
    bool Idle() { return !dialog.Sequence().Busy() && !Enabled(IDC_ABORT); }
    // The idle state of the enabling table: inputs on, Update as the file and port say.
    void ExpectIdleControls(bool update) const {
        for (int id : {IDC_BOARD1, IDC_BOARD2, IDC_BROWSE, IDC_PORT_BOX}) {
            EXPECT_TRUE(Enabled(id)) << id;
        }
        EXPECT_EQ(Enabled(IDC_UPDATE), update);
        EXPECT_FALSE(Enabled(IDC_ABORT));
    }
};

class SerialWindow : public ::testing::Test {
protected:
    // A HEX image of bytes at kImageAddress in the shared folder; its UTF-8 path.
    std::string WriteImage(const std::string& name, std::size_t bytes,
                           const std::string& folder = "") {
        data = testsupport::PatternBytes(bytes, 11);
        std::string dir = SharedFolder();
        if (!folder.empty()) {
            dir += "\\" + folder;
            ::CreateDirectoryW(Widen(dir).c_str(), nullptr);
        }
        const std::string path = dir + "\\" + name;
        EXPECT_TRUE(WriteText(path, testsupport::ImageHex(kImageAddress, data, 32, "\r\n")))
            << path;
        return path;
    }
    // The start of every update: a board, a file, COM5 typed, Update.
    void StartUpdate(int board, std::size_t bytes) {
        w.ChooseBoard(board);
        const Lines types = {
            board == 1 ? L"Interface HEX Files (*.hex)" : L"Data Acquisition HEX Files (*.hex)",
            L"All Files (*.*)"};
        w.ChooseFile(WriteImage(board == 1 ? "Panel_Interface_t.hex" : "Panel_DACQ_t.hex", bytes),
                     types);
        w.TypePort(L"com5");
        w.Click(IDC_UPDATE);
        if (ignoreReadTimeOut) {
            // A driver that ignores the read time-out, as when none is set: a read waits for a
            // whole chunk, which a silent board never sends.
            ASSERT_TRUE(WaitFor([&] { return w.dialog.Link().IsOpen(); }, 10s));
            COMMTIMEOUTS none{};
            ASSERT_TRUE(::SetCommTimeouts(w.dialog.Link().port, &none));
        }
    }
    void SetUp() override {
        ASSERT_NE(w.main, nullptr) << "the window did not open";
        if (SharedFolder().empty()) {
            GTEST_SKIP() << "WINDOW_TEST_DIR is not set (scripts/windows.sh sets it)";
        }
    }

    WindowUnderTest w;
    std::vector<std::uint8_t> data;
    bool ignoreReadTimeOut = false;
};

// Every control at its place in dialog units, with its text, style and state as the window
// opens; the dialog's font; the manifest the program runs with.
TEST_F(SerialWindow, LayoutAndStartState) {
    const std::vector<DialogDriver::Control> controls = {
        {IDC_BROWSE, {152, 190, 14, 12}, false, true, L"..."},
        {IDC_FILE_NAME, {7, 190, 141, 12}, false, true, L"<No file loaded>"},
        {IDC_PROGRESS, {7, 260, 159, 9}, true, false, nullptr},
        {IDC_LOG, {7, 210, 159, 50}, false, true, L""},
        {IDC_STEP1,
         {7, 47, 190, 17},
         true,
         true,
         L"STEP 1) Turn the power switch to the OFF position. Select the board to update:"},
        {IDC_STEP4,
         {7, 166, 190, 19},
         false,
         true,
         L"STEP 4) Select the COM port, click Update and wait for the firmware update to "
         L"complete."},
        {IDC_STEP3,
         {7, 122, 190, 37},
         false,
         true,
         L"STEP 3) Press and hold the DF switch and then turn the power switch to ON position. "
         L"You can release the DF switch after this (see fig. 2). The Windows Device Manager "
         L"should recognize the COM port. An example is shown in fig. 3."},
        {IDC_STEP5,
         {7, 274, 190, 17},
         false,
         true,
         L"STEP 5) Remove the micro-B USB connection and power cycle the panel. The panel can "
         L"now be used. "},
        {IDC_FIGURE1_CAPTION, {303, 83, 30, 8}, true, true, L"Figure. 1"},
        {IDC_FIGURE2_CAPTION, {303, 171, 30, 8}, true, true, L"Figure. 2"},
        {IDC_FIGURE3_CAPTION, {303, 283, 30, 8}, true, true, L"Figure. 3"},
        {IDC_STEP2,
         {7, 86, 190, 33},
         false,
         true,
         L"STEP 2) Install the micro-B USB end of the cable into FW1 to update the Panel "
         L"Interface board or into FW2 tp update the Data Acquisition board (see fig. 1). "
         L"Install the USB A end into the PC."},
        {IDC_BOARD1, {17, 65, 78, 10}, true, true, L"Panel Interface Board"},
        {IDC_BOARD2, {102, 65, 82, 10}, true, true, L"Data Acquisition Board"},
        {IDC_PORT_LABEL, {176, 181, 32, 8}, false, true, L"COM Port"},
        {IDC_PORT_BOX, {170, 190, 43, 30}, false, true, L""},
        {IDC_UPDATE, {170, 210, 43, 25}, false, true, L"&Update"},
        {IDC_ABORT, {170, 246, 43, 14}, false, true, L"Abort"},
        {IDC_FIGURE2, {217, 124, 116, 45}, true, true, nullptr},
        {IDC_FIGURE1, {217, 51, 116, 30}, true, true, nullptr},
        {IDC_BANNER, {59, 8, 222, 37}, true, true, nullptr},
        {IDC_FIGURE3, {221, 208, 112, 73}, true, true, nullptr},
    };
    EXPECT_EQ(TextOf(w.main), kCaption);
    // A combo box is as tall as its field; its list drops below.
    w.ExpectLayout(341, 303, controls, {IDC_PORT_BOX});
    // Styles the behaviour rests on.
    const auto style = [&](int id) { return ::GetWindowLongW(w.Item(id), GWL_STYLE); };
    EXPECT_EQ(style(IDC_PORT_BOX) & (CBS_DROPDOWNLIST | CBS_SORT | CBS_UPPERCASE),
              CBS_DROPDOWN | CBS_SORT | CBS_UPPERCASE);
    EXPECT_EQ(style(IDC_LOG) & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_VSCROLL),
              ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_VSCROLL);
    EXPECT_TRUE(style(IDC_FILE_NAME) & SS_ENDELLIPSIS);
    EXPECT_TRUE(::GetWindowLongW(w.Item(IDC_FILE_NAME), GWL_EXSTYLE) & WS_EX_STATICEDGE);
    for (int radio : {IDC_BOARD1, IDC_BOARD2}) {
        EXPECT_EQ(style(radio) & (BS_TYPEMASK | WS_GROUP | WS_TABSTOP), BS_AUTORADIOBUTTON);
        EXPECT_EQ(Send(w.Item(radio), BM_GETCHECK), BST_UNCHECKED);
    }
    DialogDriver::ExpectFiguresFitted(w.main, {IDC_BANNER, IDC_FIGURE1, IDC_FIGURE2, IDC_FIGURE3});
    DialogDriver::ExpectDialogFont(w.main);
    DialogDriver::ExpectManifest();
}

// The board choice swaps texts and figures and turns the window idle; the same board again
// empties the log; the file dialog offers the board's type first; the port box's rules.
TEST_F(SerialWindow, BoardFileAndPortChoices) {
    const auto figure = [&](int id) { return Send(w.Item(id), STM_GETIMAGE, IMAGE_BITMAP); };
    const LRESULT startFigure1 = figure(IDC_FIGURE1);
    const LRESULT startFigure2 = figure(IDC_FIGURE2);
    w.ChooseBoard(1);
    EXPECT_EQ(w.Text(IDC_STEP2),
              L"STEP 2) Install the micro-B USB end of the cable into \"FW1\"\r\n(see fig. 1). "
              L"Install the USB A end into the PC.");
    EXPECT_EQ(w.Text(IDC_STEP3).rfind(L"STEP 3) Press and hold the DF switch", 0), 0u);
    EXPECT_NE(figure(IDC_FIGURE1), startFigure1);
    EXPECT_NE(figure(IDC_FIGURE2), startFigure2);
    for (int id :
         {IDC_STEP2, IDC_STEP3, IDC_STEP4, IDC_STEP5, IDC_FILE_NAME, IDC_LOG, IDC_PORT_LABEL}) {
        EXPECT_TRUE(w.Enabled(id)) << id;
    }
    w.ExpectIdleControls(false);
    EXPECT_FALSE(w.Shown(IDC_PROGRESS));

    // A typed name alone enables Update; leaving the box applies the whole rule again. Typed
    // letters show in upper case and the name is used as shown.
    w.TypePort(L"com9");
    EXPECT_EQ(w.dialog.GetPortName(), "COM9");
    EXPECT_TRUE(w.Enabled(IDC_UPDATE));
    w.Focus(IDC_BROWSE);
    EXPECT_TRUE(WaitFor([&] { return !w.Enabled(IDC_UPDATE); }));
    // Opening the list rebuilds it, which clears a typed name; COM5 and COM12 are present.
    Send(w.Item(IDC_PORT_BOX), CB_SHOWDROPDOWN, TRUE);
    Send(w.Item(IDC_PORT_BOX), CB_SHOWDROPDOWN, FALSE);
    EXPECT_FALSE(w.dialog.HasPortName());
    Lines ports;
    for (LRESULT i = 0; i < Send(w.Item(IDC_PORT_BOX), CB_GETCOUNT); ++i) {
        wchar_t entry[32] = {};
        Send(w.Item(IDC_PORT_BOX), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
        ports.push_back(entry);
    }
    // Wine adds ports of its own (COM1 for the first serial device).
    const auto com12 = std::find(ports.begin(), ports.end(), L"COM12");
    const auto com5 = std::find(ports.begin(), ports.end(), L"COM5");
    EXPECT_TRUE(com12 != ports.end() && com5 != ports.end()) << Join(ports);
    EXPECT_LT(com12, com5) << "sorted as text";
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end())) << Join(ports);

    // The file: chosen under board 1, kept under board 2; cancelling keeps it and logs nothing.
    const std::string file = WriteImage("Panel_Interface_7.hex", 1000);
    w.ChooseFile(file, {L"Interface HEX Files (*.hex)", L"All Files (*.*)"});
    EXPECT_EQ(w.Log().back(), L"HEX file selected");
    EXPECT_EQ(w.Text(IDC_FILE_NAME), L"Panel_Interface_7.hex");
    EXPECT_EQ(w.dialog.hexPath, file);
    w.ExpectIdleControls(false);  // no port name yet

    w.ChooseBoard(2);
    // One group: choosing one board clears the other.
    EXPECT_EQ(Send(w.Item(IDC_BOARD1), BM_GETCHECK), BST_UNCHECKED);
    EXPECT_EQ(Send(w.Item(IDC_BOARD2), BM_GETCHECK), BST_CHECKED);
    EXPECT_NE(w.Text(IDC_STEP2).find(L"\"FW2\"\r\n(see fig. 1)"), std::wstring::npos);
    EXPECT_EQ(w.Text(IDC_STEP3).rfind(L"STEP 3) Press and hold the STATUS switch", 0), 0u);
    w.ChooseFile("", {L"Data Acquisition HEX Files (*.hex)", L"All Files (*.*)"});
    EXPECT_EQ(w.Log(), Lines{L"Data Acquisition board selected"});
    EXPECT_EQ(w.Text(IDC_FILE_NAME), L"Panel_Interface_7.hex");
    w.TypePort(L"COM5");
    w.Focus(IDC_BROWSE);
    EXPECT_TRUE(WaitFor([&] { return w.Enabled(IDC_UPDATE); }));

    // The same board again: the log emptied, its line once more.
    w.ChooseBoard(2);
}

// A whole update of a file in a folder and under a name outside the ANSI code page: the log,
// the enabling while it runs, the bar over the file's lines and at 100 of 100 afterwards. The
// script compares the board's flash with the image left in the shared folder.
TEST_F(SerialWindow, WholeUpdate) {
    w.ChooseBoard(2);
    // A folder named "ファーム" and a file named "прошивка", in UTF-8.
    const std::string name =
        "Panel_DACQ_\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0.hex";
    const std::string file =
        WriteImage(name, 20000, "\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0");
    w.ChooseFile(file, {L"Data Acquisition HEX Files (*.hex)", L"All Files (*.*)"});
    EXPECT_EQ(w.Text(IDC_FILE_NAME), Widen(name));
    w.TypePort(L"com5");
    w.Click(IDC_UPDATE);

    // Running: inputs off, Abort on, the bar shown from the moment the port is open.
    ASSERT_TRUE(WaitFor([&] { return w.Enabled(IDC_ABORT); })) << Join(w.Log());
    for (int id : {IDC_BOARD1, IDC_BOARD2, IDC_BROWSE, IDC_PORT_BOX, IDC_UPDATE}) {
        EXPECT_FALSE(w.Enabled(id)) << id;
    }
    EXPECT_TRUE(WaitFor([&] { return w.Shown(IDC_PROGRESS); }));
    boot::HexSource hex;
    ASSERT_TRUE(hex.Open(file));
    const auto lines = static_cast<LRESULT>(hex.lineCount.load());
    EXPECT_TRUE(WaitFor([&] { return w.Progress().first == lines; }, 30s))
        << "the bar runs over the file's " << lines << " lines; range " << w.Progress().first;

    ASSERT_TRUE(WaitFor([&] { return w.LogHas(L"=== UPGRADE COMPLETE ==="); }, 60s))
        << Join(w.Log());
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
    Lines want = {L"Data Acquisition board selected", L"HEX file selected"};
    want.insert(want.end(), kSuccessTail.begin(), kSuccessTail.end());
    EXPECT_EQ(w.Log(), want) << Join(w.Log());
    EXPECT_EQ(w.FindBox().window, nullptr) << "no message box";
    EXPECT_TRUE(w.NewestLineInView());
    EXPECT_TRUE(w.Shown(IDC_PROGRESS));
    EXPECT_EQ(w.Progress(), (std::pair<LRESULT, LRESULT>{100, 100}));
    w.ExpectIdleControls(true);
    EXPECT_FALSE(w.dialog.Link().IsOpen());

    // For the script: the image as the board must hold it, and on request the window as it
    // looks now, for the README.
    std::string bin(data.begin(), data.end());
    EXPECT_TRUE(WriteText(SharedFolder() + "\\window-image.bin", bin));
    if (const char* screenshot = std::getenv("WINDOW_SCREENSHOT")) {
        ::RedrawWindow(w.main, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(SaveWindowImage(w.main, screenshot)) << screenshot;
    }
}

// Failures end idle, with their lines and their box: the program's name as caption, the
// warning icon, a single OK button.
struct Failure {
    Lines tail;
    const wchar_t* box;
};

class SerialWindowFailure : public SerialWindow {
protected:
    void Run(const Failure& f) {
        StartUpdate(1, 3000);
        const Box box = w.WaitForBox(40s);
        ASSERT_NE(box.window, nullptr) << Join(w.Log());
        EXPECT_EQ(box.text, f.box);
        EXPECT_EQ(box.caption, gui::win::ApplicationName());
        EXPECT_EQ(box.caption, L"serial_window_win_tests");
        EXPECT_EQ(box.icon, ::LoadIconW(nullptr, MAKEINTRESOURCEW(kIdiWarning)));
        EXPECT_EQ(::GetDlgItem(box.window, IDCANCEL), nullptr) << "a single OK button";
        w.Dismiss(box);
        ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
        EXPECT_EQ(w.LogTail(f.tail.size()), f.tail) << Join(w.Log());
        w.ExpectIdleControls(true);
        EXPECT_FALSE(w.Shown(IDC_PROGRESS));
        EXPECT_FALSE(w.dialog.Link().IsOpen());
        EXPECT_FALSE(w.dialog.Engine().WorkerRunning());
    }
};

TEST_F(SerialWindowFailure, SilentBoard) {
    Run({{L"Update started...", L"No Response from the device. Operation failed",
          L"Verify COM port selection", L"Disconnected"},
         L"No response from the device. Operation failed. Verify COM port selection."});
}

TEST_F(SerialWindowFailure, SilentBoardBehindADriverThatIgnoresTheReadTimeOut) {
    ignoreReadTimeOut = true;
    Run({{L"Update started...", L"No Response from the device. Operation failed",
          L"Verify COM port selection", L"Disconnected"},
         L"No response from the device. Operation failed. Verify COM port selection."});
}

TEST_F(SerialWindowFailure, WrongCrc) {
    Run({{L"Programming complete", L"Verification failed", L"Disconnected", L"",
          L"=== UPGRADE FAILED ==="},
         L"Verification failed. The board was not started. Repeat the update."});
}

TEST_F(SerialWindowFailure, StalledBoard) {
    Run({{L"Connected", L"Disconnected", L"Timeout detected. Operation failed"},
         L"Timeout detected. Operation failed."});
}

TEST_F(SerialWindowFailure, PortThatDoesNotExist) {
    w.ChooseBoard(1);
    w.ChooseFile(WriteImage("Panel_Interface_p.hex", 300),
                 {L"Interface HEX Files (*.hex)", L"All Files (*.*)"});
    w.TypePort(L"COM9");
    w.Click(IDC_UPDATE);
    const Box box = w.WaitForBox();
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, L"Cannot open the COM port! Verify COM port selection.");
    w.Dismiss(box);
    ASSERT_TRUE(WaitFor([&] { return w.Idle(); }));
    EXPECT_EQ(w.LogTail(2),
              (Lines{L"Update started...", L"The port COM9 does not exist (no such device)."}));
    w.ExpectIdleControls(true);
}

// Closing the window (its close box) in each step of an update: the dialog ends once the
// running handler has returned, and the worker is stopped and the port's handle closed.
class SerialWindowClosing : public SerialWindow {
protected:
    void CloseWhen(const std::wstring& reached, std::size_t bytes) {
        StartUpdate(1, bytes);
        ASSERT_TRUE(WaitFor([&] { return w.LogHas(reached); }, 30s)) << Join(w.Log());
        ASSERT_TRUE(w.dialog.Sequence().Busy()) << Join(w.Log());
        const HANDLE port = w.dialog.Link().port;
        ASSERT_NE(port, nullptr);
        const auto closed = std::chrono::steady_clock::now();
        ::PostMessageW(w.main, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_TRUE(WaitFor([&] { return w.ended_.load(); }, 10s)) << Join(w.Log());
        if (ignoreReadTimeOut) {
            // No handler runs while connecting: the stop wait, and a margin.
            EXPECT_LT(std::chrono::steady_clock::now() - closed, 1000ms + 3s);
        }
        EXPECT_EQ(w.result_, IDCANCEL);
        EXPECT_FALSE(w.dialog.Link().IsOpen());
        EXPECT_FALSE(w.dialog.Engine().WorkerRunning());
        DWORD flags = 0;
        EXPECT_FALSE(::GetHandleInformation(port, &flags)) << "the port's handle is closed";
    }
};

TEST_F(SerialWindowClosing, WhileConnecting) {
    CloseWhen(L"Update started...", 3000);
}
TEST_F(SerialWindowClosing, WhileConnectingBehindADriverThatIgnoresTheReadTimeOut) {
    ignoreReadTimeOut = true;
    CloseWhen(L"Update started...", 3000);
}
TEST_F(SerialWindowClosing, WhileErasing) {
    CloseWhen(L"Connected", 3000);
}
TEST_F(SerialWindowClosing, WhileProgramming) {
    CloseWhen(L"Programming...", 60000);
}
TEST_F(SerialWindowClosing, WhileVerifying) {
    CloseWhen(L"Programming complete", 300);
}

// The host that runs the handlers: one at a time, notifications before a tick, late ticks once.
TEST(WinSequenceHost, PausesHoldOtherHandlersBack) {
    // A message-only window of this thread, whose procedure hands the host its messages.
    static gui::win::WinSequenceHost* current = nullptr;
    gui::win::WinSequenceHost host;
    current = &host;
    WNDCLASSW type{};
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (current != nullptr && current->OnMessage(message, wParam)) {
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    };
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"SequenceHostProbe";
    ::RegisterClassW(&type);
    const HWND window = ::CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                          nullptr, type.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    host.SetWindow(window);

    testsupport::NullLink link;
    boot::BootEngine engine(link, host.Clock(), 10);
    testsupport::NullView view;
    testsupport::ProbeSequence probe(engine, host.Sink(), view);
    host.Attach(&probe);
    probe.Connect();
    const auto pump = [](std::chrono::milliseconds span, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (!done() && std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::DispatchMessageW(&msg);
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    };

    host.StartTimer(50);
    host.Handle([&] {
        boot::Notification n;
        n.code = 1;
        n.connection = engine.Connection();
        host.Post(n);
        host.Pause(300);  // several ticks fall due and the notification waits
        probe.events.push_back("handler done");
    });
    pump(5s, [&] { return probe.events.size() >= 3; });
    host.StopTimer();
    ASSERT_GE(probe.events.size(), 3u);
    EXPECT_EQ(probe.events[0], "handler done");
    EXPECT_EQ(probe.events[1], "response 1");
    EXPECT_EQ(probe.events[2], "tick 2");
    // A stopped timer delivers nothing more, not even a tick that was due.
    const std::size_t stopped = probe.events.size();
    pump(200ms, [] { return false; });
    EXPECT_EQ(probe.events.size(), stopped);

    ::DestroyWindow(window);
    current = nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    return testwin::RunAllTests(argc, argv);
}
