#pragma once

// Drives a program's Win32 dialog from the test's thread as a person would, by control id: the
// dialog runs modally on a thread of its own, and every look at it goes through messages that
// its thread answers (its handlers' waits and message boxes go on taking sent messages).

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testwin {

using namespace std::chrono_literals;
using Lines = std::vector<std::wstring>;

/// Polls done every 20 ms until it holds or timeout has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
std::wstring ClassOf(HWND window);
/// A window's text, asked of its own thread.
std::wstring TextOf(HWND window);
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
std::wstring Join(const Lines& lines);
/// Writes bytes to a file by its UTF-8 path; false when it cannot.
bool WriteText(const std::string& path, const std::string& text);
/// Saves what the screen shows of a window, frame and all, as a 24-bit BMP.
bool SaveWindowImage(HWND window, const std::string& path);
/// WINDOW_TEST_DIR: the folder shared with scripts/windows.sh (empty when not set).
std::string SharedFolder();

/// A message box or the file dialog the window opened.
struct Box {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;
    HICON icon = nullptr;
};

/// A dialog shown by run (its DoModal) on a thread of its own, found by its caption. Ids of the
/// controls both programs' windows share: the log pane, the progress bar, the browse button.
class DialogDriver {
public:
    static constexpr int kLogId = 1010;
    static constexpr int kProgressId = 1009;
    static constexpr int kBrowseId = 1002;

    DialogDriver(std::wstring caption, std::function<INT_PTR()> run);
    /// Dismisses a box that is open and closes the dialog, then waits for its thread.
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    /// A window of the dialog's thread that matches; none when absent.
    HWND FindOwnWindow(const std::function<bool(HWND)>& match) const;
    /// A visible dialog that owner owns (a message box, the file dialog, the notes dialog);
    /// none when absent. owner: the main window when null.
    Box FindBox(HWND owner = nullptr) const;
    Box WaitForBox(std::chrono::milliseconds timeout = 30s) const;
    /// A visible message box of the dialog's thread that has no owner; none when absent.
    Box FindUnownedBox() const;
    Box WaitForUnownedBox(std::chrono::milliseconds timeout = 30s) const;
    void Dismiss(const Box& box) const;

    HWND Item(int id) const { return ::GetDlgItem(main, id); }
    bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)) != FALSE; }
    bool Shown(int id) const { return (::GetWindowLongW(Item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
    std::wstring Text(int id) const { return TextOf(Item(id)); }
    /// The log pane's lines; every line ends with CR LF.
    Lines Log() const;
    bool LogHas(const std::wstring& line) const;
    Lines LogTail(std::size_t n) const;

    void Click(int id) const { ::PostMessageW(Item(id), BM_CLICK, 0, 0); }
    /// Focus to a control, as Tab or a click would move it.
    void Focus(int id) const;
    DWORD ThreadId() const { return threadId_.load(); }
    /// The file dialog: checks its list of types, then takes path (UTF-8), or cancels.
    void ChooseFile(const std::string& path, const Lines& types) const;
    /// The progress bar's range (from 0) and position.
    std::pair<LRESULT, LRESULT> Progress() const;
    /// The newest log line lies inside the pane.
    bool NewestLineInView() const;
    /// A control of the main window as it opens: its place in dialog units (x, y, width,
    /// height), state and text (nullptr: not compared).
    struct Control {
        int id;
        RECT dlu;
        bool enabled;
        bool shown;
        const wchar_t* text;
    };
    /// The main window's client area is width x height dialog units and holds controls, in
    /// template (tab) order, each at its place, in its state, with its text.
    void ExpectLayout(int width, int height, const std::vector<Control>& controls,
                      const std::vector<int>& heightNotCompared = {}) const;
    /// Every control at its place in dialog units (x, y, width, height) of window, in template
    /// order, which is the tab order.
    struct Placed {
        int id;
        RECT dlu;
    };
    static void ExpectPlaced(HWND window, const std::vector<Placed>& controls,
                             const std::vector<int>& heightNotCompared = {});
    /// Each picture shows a bitmap of its own size in pixels: its figure, fitted.
    static void ExpectFiguresFitted(HWND window, std::initializer_list<int> pictures);
    /// The client area is width x height dialog units.
    static void ExpectClientSize(HWND window, int width, int height);
    /// The dialog's font: Segoe UI, 12 point, weight 400.
    static void ExpectDialogFont(HWND window);
    /// The manifest the program runs with: common controls 6, asInvoker, per-monitor v2.
    static void ExpectManifest();

    HWND main = nullptr;
    std::atomic<bool> ended_{false};
    INT_PTR result_ = 0;

private:
    /// owner null: a box without one.
    Box FindBoxOwnedBy(HWND owner) const;

    std::atomic<DWORD> threadId_{0};
    std::thread thread_;
};

/// Registers the common controls, takes the system's 1 ms timer and runs the tests.
int RunAllTests(int argc, wchar_t** argv);

}  // namespace testwin
