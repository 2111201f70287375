#include <windows.h>

#include "platform/win32/wide_text.h"
#include "record/append_file.h"

namespace records {
namespace {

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
    const HANDLE h = ::CreateFileW(platform::win::Widen(path).c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace records
