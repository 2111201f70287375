/*
 * Runs a dialog's modal loop on a thread of its own and works it from the test's thread through
 * window messages. DialogDriver starts the loop and polls until the dialog shows; its methods then
 * find windows among those of that thread, so other programs' windows never match. Sent messages
 * give up after ten seconds, clicks on boxes are posted, and WaitFor polls for their effect. The
 * destructor dismisses boxes, closes the dialog and joins the thread. The Expect methods compare
 * real pixels with dialog units mapped by the dialog itself, so they hold at different DPIs.
 */
#include "tests/win32/window_driver.h"

#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/open_file.h"
#include "gui/win32/win_dialog.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace testwin {

// RT_MANIFEST, which the headers give as a narrow name here.
constexpr int kRtManifest = 24;

// The condition is tried before the clock is read, so one that already holds succeeds even with a
// zero timeout, and it gets one more try after the last sleep. It runs many times on the caller's
// thread, so it must bear repeating.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// A window that does not answer the length query gives a marker instead of an empty text, so a
// hung dialog shows up in failure output. If only the second query times out, got stays 0 and the
// result is empty.
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &length)) {
        return L"<no answer>";
    }
    // WM_GETTEXT counts the terminator in its buffer size but not in its result: "&Stop" needs 6
    // and returns 5. Resizing to got drops the terminator, and also fits a text that shrank
    // between the two messages.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                          SMTO_NORMAL, 10000, &got);
    text.resize(got);
    return text;
}

// A timeout returns 0, the same as a genuine 0. Control messages that carry pointers work because
// the dialog lives in this process.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 10000, &result);
    return static_cast<LRESULT>(result);
}

// Each line is preceded by a bar, so "a" and "b" give "|a|b" and an empty line stays visible.
std::wstring Join(const Lines& lines) {
    std::wstring all;
    for (const std::wstring& l : lines) {
        all += L"|" + l;
    }
    return all;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* out = boot::OpenFile(path, "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Closing flushes the buffered bytes and can fail, so its result counts too. It stands first
    // so that the file is closed even after a short write.
    return std::fclose(out) == 0 && written;
}

// The pixels come from the screen, not from the window, so anything lying over the window is in
// the picture too.
bool SaveWindowImage(HWND window, const std::string& path) {
    RECT r{};
    ::GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = ::GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP image = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = ::CreateCompatibleDC(screen);
    const HGDIOBJ old = ::SelectObject(memory, image);
    // GDI may batch drawing calls; the flush after this makes sure the pixels have arrived before
    // they are read through the bits pointer.
    const bool copied =
        ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    ::GdiFlush();
    // Rows of a bitmap are padded to a multiple of four bytes: a width of 101 takes 303 bytes of
    // colour and a stride of 304.
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    // The pixels belong to the DIB section, so they are copied before the bitmap is deleted.
    bytes.append(static_cast<const char*>(bits), size);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    ::DeleteObject(image);
    ::ReleaseDC(nullptr, screen);
    return copied && WriteText(path, bytes);
}

std::string SharedFolder() {
    const char* dir = std::getenv("WINDOW_TEST_DIR");
    return dir != nullptr ? dir : "";
}

// The thread starts inside this constructor, so whatever run uses must be built before this object
// and outlive it. run is copied into the thread because the parameter is gone once the constructor
// returns.
DialogDriver::DialogDriver(std::wstring caption, std::function<INT_PTR()> run) {
    thread_ = std::thread([this, run] {
        threadId_ = ::GetCurrentThreadId();
        result_ = run();
        // Set after result_, so the result is in place once this reads true.
        ended_ = true;
    });
    EXPECT_TRUE(WaitFor([&] {
        main =
            FindOwnWindow([&](HWND w) { return ClassOf(w) == L"#32770" && TextOf(w) == caption; });
        // The window exists before it is shown; waiting for visibility keeps tests from acting on
        // a half-built dialog.
        return main != nullptr && ::IsWindowVisible(main);
    })) << "the window did not open";
}

// A close can itself raise a box, which would keep the dialog open; the next round dismisses it
// and closes again. The join comes last because the thread still writes to this object's members.
DialogDriver::~DialogDriver() {
    for (int i = 0; i < 3 && !ended_; ++i) {
        // Boxes on boxes (the notes dialog's, say) are dismissed one by one.
        for (Box box = FindBox(); box.window != nullptr; box = FindBox()) {
            Dismiss(box);
        }
        for (Box box = FindUnownedBox(); box.window != nullptr; box = FindUnownedBox()) {
            Dismiss(box);
        }
        ::PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        WaitFor([this] { return ended_.load(); }, 10s);
    }
    thread_.join();
}

HWND DialogDriver::FindOwnWindow(const std::function<bool(HWND)>& match) const {
    struct Search {
        const std::function<bool(HWND)>* match;
        HWND found;
    } search{&match, nullptr};
    ::EnumThreadWindows(
        threadId_,
        [](HWND w, LPARAM p) -> BOOL {
            // The enumeration takes a plain function pointer, so the lambda captures nothing and
            // gets its state through the LPARAM. Returning FALSE ends the search at the first
            // match.
            auto* s = reinterpret_cast<Search*>(p);
            if ((*s->match)(w)) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

Box DialogDriver::FindBox(HWND owner) const {
    // A null owner stands for the main window here; boxes without an owner are found through
    // FindUnownedBox.
    return FindBoxOwnedBy(owner == nullptr ? main : owner);
}

Box DialogDriver::FindUnownedBox() const {
    return FindBoxOwnedBy(nullptr);
}

Box DialogDriver::FindBoxOwnedBy(HWND owner) const {
    Box box;
    box.window = FindOwnWindow([&](HWND w) {
        // The main window is a dialog of the same class, so it is ruled out by handle; without
        // that, it could match a search for unowned boxes.
        return w != main && ::IsWindowVisible(w) && ClassOf(w) == L"#32770" &&
               ::GetWindow(w, GW_OWNER) == owner;
    });
    if (box.window == nullptr) {
        return box;
    }
    box.caption = TextOf(box.window);
    // The text and icon statics of a message box, whatever their ids.
    for (HWND c = ::GetWindow(box.window, GW_CHILD); c != nullptr;
         c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (ClassOf(c) != L"Static") {
            continue;
        }
        const LONG style = ::GetWindowLongW(c, GWL_STYLE);
        // The static kinds are numbers in the low bits, not flags, so they are masked and compared
        // whole. Testing the bits of SS_ICON (3) alone would also hit SS_CENTER (1).
        if ((style & SS_TYPEMASK) == SS_ICON) {
            box.icon = reinterpret_cast<HICON>(Send(c, STM_GETICON));
        } else if (box.text.empty()) {
            box.text = TextOf(c);
        }
    }
    return box;
}

// On timeout the returned box has a null window, which callers must check.
Box DialogDriver::WaitForBox(std::chrono::milliseconds timeout) const {
    Box box;
    WaitFor(
        [&] {
            box = FindBox();
            return box.window != nullptr;
        },
        timeout);
    return box;
}

Box DialogDriver::WaitForUnownedBox(std::chrono::milliseconds timeout) const {
    Box box;
    WaitFor(
        [&] {
            box = FindUnownedBox();
            return box.window != nullptr;
        },
        timeout);
    return box;
}

// The click is posted so that this thread is not held up by whatever the button's handler does.
void DialogDriver::Dismiss(const Box& box) const {
    if (const HWND ok = ::GetDlgItem(box.window, IDOK); ok != nullptr) {
        ::PostMessageW(ok, BM_CLICK, 0, 0);
    } else {
        ::PostMessageW(box.window, WM_SYSCOMMAND, SC_CLOSE, 0);  // a dialog without buttons
    }
    WaitFor([&] { return !::IsWindow(box.window); }, 10s);
}

// Only lines ended by CR LF are returned, so "a\r\nb" gives just "a" and a line still being
// written is not seen in part.
Lines DialogDriver::Log() const {
    const std::wstring text = Text(kLogId);
    Lines lines;
    std::size_t from = 0;
    for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos;
         at = text.find(L"\r\n", from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    return lines;
}

bool DialogDriver::LogHas(const std::wstring& line) const {
    const Lines all = Log();
    return std::find(all.begin(), all.end(), line) != all.end();
}

Lines DialogDriver::LogTail(std::size_t n) const {
    const Lines all = Log();
    // The count is clamped: asking for 5 of 3 lines gives all 3 instead of stepping before the
    // beginning.
    return Lines(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
}

// SetFocus does not reach across threads, so the dialog is asked to move the focus itself, which
// also keeps its default button right. A focused child counts as well, such as the edit inside a
// combo box.
void DialogDriver::Focus(int id) const {
    ::PostMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(id)), TRUE);
    WaitFor([&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return ::GetGUIThreadInfo(threadId_, &info) &&
               (info.hwndFocus == Item(id) || ::IsChild(Item(id), info.hwndFocus));
    });
}

// An empty path cancels the file dialog. The types must match the dialog's list in order. A failed
// ASSERT leaves only this method, not the calling test.
void DialogDriver::ChooseFile(const std::string& path, const Lines& types) const {
    Click(kBrowseId);
    const Box fileDialog = WaitForBox();
    ASSERT_NE(fileDialog.window, nullptr) << "no file dialog";
    const HWND typeBox = ::GetDlgItem(fileDialog.window, cmb1);
    ASSERT_NE(typeBox, nullptr);
    Lines shown;
    const auto count = Send(typeBox, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring entry(static_cast<std::size_t>(Send(typeBox, CB_GETLBTEXTLEN, i)) + 1, L'\0');
        Send(typeBox, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
        // Going through c_str() drops the terminator kept in the buffer, which would otherwise
        // make the comparison with types fail.
        shown.push_back(entry.c_str());
    }
    EXPECT_EQ(shown, types);
    EXPECT_EQ(Send(typeBox, CB_GETCURSEL), 0) << "the board's type is in force";
    if (path.empty()) {
        ::PostMessageW(::GetDlgItem(fileDialog.window, IDCANCEL), BM_CLICK, 0, 0);
    } else {
        // The file name field is a combo box in some forms of the common dialog and a plain edit
        // in others.
        HWND name = ::GetDlgItem(fileDialog.window, cmb13);
        if (name == nullptr) {
            name = ::GetDlgItem(fileDialog.window, edt1);
        }
        ASSERT_NE(name, nullptr);
        const std::wstring wide = platform::win::Widen(path);
        Send(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        ::PostMessageW(::GetDlgItem(fileDialog.window, IDOK), BM_CLICK, 0, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(fileDialog.window); }));
}

std::pair<LRESULT, LRESULT> DialogDriver::Progress() const {
    // With FALSE, PBM_GETRANGE returns the upper limit, so the pair is the limit and the position.
    return {Send(Item(kProgressId), PBM_GETRANGE, FALSE, 0), Send(Item(kProgressId), PBM_GETPOS)};
}

bool DialogDriver::NewestLineInView() const {
    // The end of the last line lies inside the pane.
    const std::wstring log = Text(kLogId);
    if (log.size() < 3) {
        return false;
    }
    // The log ends in CR LF, so the last visible character sits three from the end: in "ab\r\n",
    // size 4, it is index 1.
    const LRESULT at = Send(Item(kLogId), EM_POSFROMCHAR, log.size() - 3);
    RECT pane{};
    ::GetClientRect(Item(kLogId), &pane);
    // The cast keeps the sign: a line scrolled above the pane has a negative y, which would read
    // as a large positive number otherwise.
    const auto y = static_cast<short>(HIWORD(at));
    return at != -1 && y >= 0 && y < pane.bottom;
}

// The list must start with the window's first child and leave no control out, because each one's
// predecessor in the window order is compared too.
void DialogDriver::ExpectPlaced(HWND window, const std::vector<Placed>& controls,
                                const std::vector<int>& heightNotCompared) {
    HWND previous = nullptr;
    for (const Placed& c : controls) {
        SCOPED_TRACE(c.id);
        const HWND item = ::GetDlgItem(window, c.id);
        ASSERT_NE(item, nullptr);
        // Template order is the tab order.
        EXPECT_EQ(::GetWindow(item, GW_HWNDPREV), previous);
        previous = item;
        // The dialog maps a control's place and its size each on their own.
        RECT want = c.dlu;
        ::MapDialogRect(window, &want);
        // The right and bottom of dlu hold a width and a height. Mapping them apart matters for
        // rounding: at 7 pixels per 4 units, left 2 and width 2 each become 4, making the right
        // edge 8, whereas mapping edge 4 would give 7.
        want.right += want.left;
        want.bottom += want.top;
        RECT got{};
        ::GetWindowRect(item, &got);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        // Exempts controls whose height does not follow the template, such as a closed combo box,
        // which takes it from its font.
        if (std::find(heightNotCompared.begin(), heightNotCompared.end(), c.id) ==
            heightNotCompared.end()) {
            EXPECT_EQ(got.bottom, want.bottom);
        }
    }
}

void DialogDriver::ExpectLayout(int width, int height, const std::vector<Control>& controls,
                                const std::vector<int>& heightNotCompared) const {
    ExpectClientSize(main, width, height);
    std::vector<Placed> placed;
    for (const Control& c : controls) {
        placed.push_back({c.id, c.dlu});
    }
    ExpectPlaced(main, placed, heightNotCompared);
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Enabled(c.id), c.enabled);
        EXPECT_EQ(Shown(c.id), c.shown);
        // A null text means it is not compared; an empty string demands an empty text.
        if (c.text != nullptr) {
            EXPECT_EQ(Text(c.id), c.text);
        }
    }
}

// Equal pixel sizes mean that the picture is neither cropped nor leaves a gap in its control.
void DialogDriver::ExpectFiguresFitted(HWND window, std::initializer_list<int> pictures) {
    for (int picture : pictures) {
        const HWND item = ::GetDlgItem(window, picture);
        const auto bitmap = reinterpret_cast<HBITMAP>(Send(item, STM_GETIMAGE, IMAGE_BITMAP));
        ASSERT_NE(bitmap, nullptr) << picture;
        BITMAP bm{};
        ::GetObjectW(bitmap, sizeof bm, &bm);
        RECT r{};
        ::GetClientRect(item, &r);
        EXPECT_EQ(bm.bmWidth, r.right) << picture;
        EXPECT_EQ(bm.bmHeight, r.bottom) << picture;
    }
}

void DialogDriver::ExpectClientSize(HWND window, int width, int height) {
    RECT size{0, 0, width, height};
    ASSERT_TRUE(::MapDialogRect(window, &size));
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
}

void DialogDriver::ExpectDialogFont(HWND window) {
    const auto font = reinterpret_cast<HFONT>(Send(window, WM_GETFONT));
    LOGFONTW logFont{};
    ASSERT_TRUE(::GetObjectW(font, sizeof logFont, &logFont));
    EXPECT_STREQ(logFont.lfFaceName, L"Segoe UI");
    HDC screen = ::GetDC(nullptr);
    // A negative height means character height without internal leading. For 12 points it is -16
    // at 96 DPI and -24 at 144.
    EXPECT_EQ(logFont.lfHeight, -::MulDiv(12, ::GetDeviceCaps(screen, LOGPIXELSY), 72));
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(logFont.lfWeight, 400);
}

void DialogDriver::ExpectManifest() {
    // A null module is the running program, so this checks the manifest of the test executable
    // itself.
    const HRSRC found =
        ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(kRtManifest));
    ASSERT_NE(found, nullptr);
    // Resource data has no terminator, so the length is passed explicitly.
    const std::string manifest(
        static_cast<const char*>(::LockResource(::LoadResource(nullptr, found))),
        ::SizeofResource(nullptr, found));
    for (const char* needed : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                               "level=\"asInvoker\"", ">PerMonitorV2, PerMonitor<"}) {
        EXPECT_NE(manifest.find(needed), std::string::npos) << needed;
    }
}

// InitGoogleTest takes its own flags out of the arguments and must come before the run. The result
// is nonzero when a test failed and serves as the exit code.
int RunAllTests(int argc, wchar_t** argv) {
    platform::win::RestrictDllSearch();  // as the programs do first
    gui::win::PrepareProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace testwin
