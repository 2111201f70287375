#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <csignal>
#include <cstdlib>

#include "cli/platform.h"
#include "platform/win32/system_library.h"

namespace cli {
namespace {

UINT gConsoleOutputCp = 0;
std::atomic<bool>* gInterrupted = nullptr;
std::atomic<int>* gCount = nullptr;
std::atomic<int> gEndAtOnce{2};

void OnStopSignal(int sig) {
    gInterrupted->store(true);
    if (gCount->fetch_add(1) + 1 >= gEndAtOnce.load())
        std::_Exit(130);             // the last one: at once, whatever the run waits on
    std::signal(sig, OnStopSignal);  // the runtime resets the handler before each call
}

void RestoreConsoleOutputCp() {
    ::SetConsoleOutputCP(gConsoleOutputCp);
}

}  // namespace

void PreparePlatform() {
    platform::win::RestrictDllSearch();
    platform::win::RaiseTimerResolution();
    // The log is UTF-8 (e.g. the en dash of a refused file's range). The console's code page
    // outlives the process, so it is put back on the way out.
    gConsoleOutputCp = ::GetConsoleOutputCP();
    if (gConsoleOutputCp != 0 && gConsoleOutputCp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(RestoreConsoleOutputCp);
    }
}

void EndAtOnceOnSignal(int nth) {
    gEndAtOnce = nth;
}

void CatchStopSignals(std::atomic<bool>* interrupted, std::atomic<int>* count) {
    gInterrupted = interrupted;
    gCount = count;
    for (const int sig : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(sig, OnStopSignal);
}

std::vector<std::string> Arguments(int argc, char** argv) {
    // argv holds the ANSI forms, in which a name outside the code page is lost.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        arg.resize(arg.size() - 1);  // the terminating NUL
        args.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return args;
}

bool StderrIsTerminal() {
    // Only a console that takes escape sequences can draw the bar; a pipe or file never does.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

TerminalSize TerminalSizeOf(std::FILE* f) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info))
        return {};
    // The window, not the buffer: the buffer may be thousands of lines tall.
    return {info.srWindow.Right - info.srWindow.Left + 1,
            info.srWindow.Bottom - info.srWindow.Top + 1};
}

void WakeOnResize(boot::Waker*) {}

const char* PortOptionHelp() {
    return "a COM port name (COM3)";
}

}  // namespace cli
