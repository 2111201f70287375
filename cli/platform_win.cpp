#include <windows.h>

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
        std::_Exit(130);  // the last one: at once, whatever the run waits on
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

const char* PortOptionHelp() {
    return "a COM port name (COM3)";
}

namespace {

std::wstring Widen(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1u, L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::string LastError() {
    char text[256] = "";
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     ::GetLastError(), 0, text, sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
}

}  // namespace

AppendFile::~AppendFile() {
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendFile::Open(const std::string& path, std::string* error) {
    // FILE_APPEND_DATA alone: every write goes to the end of the file, as O_APPEND does.
    const HANDLE h =
        ::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = LastError();
        return false;
    }
    // A pipe or a device (NUL, COM1) cannot keep the lines.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        *error = "not a regular file";
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool AppendFile::AppendLine(const std::string& line, std::string* error) {
    const std::string whole = line + "\n";  // the same record file on either system
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), whole.data(),
                     static_cast<DWORD>(whole.size()), &written, nullptr)) {
        *error = LastError();
        return false;
    }
    if (written != whole.size()) {
        *error = "short write";
        return false;
    }
    return true;
}

}  // namespace cli
