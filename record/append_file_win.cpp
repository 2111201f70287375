#include <windows.h>

#include "platform/win32/wide_text.h"
#include "record/append_file.h"

namespace records {
namespace {

/// How long a line waits for another writer's lock (see the POSIX side).
constexpr DWORD kLockBoundMs = 10000;

std::string LastError() {
    char text[256] = "";
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     ::GetLastError(), 0, text, sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
}

/// The record's file, opened for one line and closed after it.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

HANDLE OpenRegular(const std::string& path, std::string* error) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, as
    // O_APPEND does; reading rights for the lock. Shared for deleting too, so that the record
    // can be rotated away (renamed) meanwhile.
    const HANDLE h =
        ::CreateFileW(platform::win::Widen(path).c_str(),
                      FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = LastError();
        return h;
    }
    // A pipe or a device (NUL, COM1) cannot keep the lines.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        *error = "not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

/// The lock every writer of the record takes: one byte far beyond any line, so that it keeps
/// nobody from reading or appending; only from taking it.
OVERLAPPED LockByte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

enum class Lock { Held, Unsupported, Busy };

Lock TakeLock(HANDLE h) {
    const ULONGLONG until = ::GetTickCount64() + kLockBoundMs;
    for (;;) {
        OVERLAPPED at = LockByte();
        if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return Lock::Held;
        if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING)
            return Lock::Unsupported;  // a share without locks: the write is still whole
        if (::GetTickCount64() >= until)
            return Lock::Busy;
        ::Sleep(1);
    }
}

void ReleaseLock(HANDLE h) {
    OVERLAPPED at = LockByte();
    ::UnlockFileEx(h, 0, 1, 0, &at);
}

}  // namespace

bool AppendFile::Open(const std::string& path, std::string* error) {
    const Handle h(OpenRegular(path, error));
    if (h.get() == INVALID_HANDLE_VALUE)
        return false;
    path_ = path;
    return true;
}

bool AppendFile::AppendLine(const std::string& line, std::string* error) {
    const Handle h(OpenRegular(path_, error));
    if (h.get() == INVALID_HANDLE_VALUE)
        return false;
    const Lock lock = TakeLock(h.get());
    if (lock == Lock::Busy) {
        *error = "another program keeps the record locked: the line was not written";
        return false;
    }
    const std::string whole = line + "\n";  // the same record file on either system
    DWORD written = 0;
    const bool ok = ::WriteFile(h.get(), whole.data(), static_cast<DWORD>(whole.size()), &written,
                                nullptr) != 0;
    if (!ok && written == 0) {
        *error = LastError();
    } else if (written != whole.size()) {
        // A full disk: what went out is cut off again (see the POSIX side); under the lock no
        // other writer appended behind it. Setting the end takes writing rights, which would
        // end the appending of the first handle: a second one to the same file, for the cut.
        LARGE_INTEGER size{};
        FILE_END_OF_FILE_INFO end{};
        const Handle cutter(::ReOpenFile(
            h.get(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
        bool cut = lock == Lock::Held && cutter.get() != INVALID_HANDLE_VALUE &&
                   ::GetFileSizeEx(h.get(), &size) && size.QuadPart >= written;
        if (cut) {
            end.EndOfFile.QuadPart = size.QuadPart - written;
            cut = ::SetFileInformationByHandle(cutter.get(), FileEndOfFileInfo, &end, sizeof end) !=
                  0;
        }
        *error = cut ? "the disk is full: the line was not written"
                     : "short write: a partial line was left";
    }
    if (lock == Lock::Held)
        ReleaseLock(h.get());
    return ok && written == whole.size();
}

}  // namespace records
