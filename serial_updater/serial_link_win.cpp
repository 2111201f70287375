#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/removed_device.h"
#include "platform/win32/wide_text.h"
#include "serial_updater/serial_link.h"

namespace serial {
namespace {

// The system's text for an error code, as UTF-8 without the trailing period and line end.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n != 0 && text != nullptr) {
        message = platform::win::Narrow(std::wstring_view(text, n));
    }
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

// One line that tells the cause of a failed open apart, for the log.
std::string OpenCause(DWORD error, const std::string& name) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
            return "The port " + name + " does not exist (no such device).";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // A COM port held by another program answers "access denied".
            return "The port " + name + " is in use by another program, or access to it is denied.";
        default:
            return "The port " + name + " cannot be opened: " + SystemMessage(error) + ".";
    }
}

}  // namespace

SerialLink::~SerialLink() {
    ClosePort();
}

std::string SerialLink::DevicePath(const std::string& name) {
    return "\\\\.\\" + name;
}

bool SerialLink::PortPresent(const std::string& name) {
    // The DOS device name appears when the port does; the target text itself is not needed.
    std::array<wchar_t, 5000> target{};
    const std::wstring wide = platform::win::Widen(name);
    if (::QueryDosDeviceW(wide.c_str(), target.data(), static_cast<DWORD>(target.size())) != 0) {
        return true;
    }
    return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;  // there, with a longer target
}

PortOpenResult SerialLink::OpenPort(const std::string& name, std::uint32_t baud) {
    ClosePort();
    disconnected_ = false;
    openedName_ = name;
    const std::wstring path = platform::win::Widen(DevicePath(name));
    // Share mode 0: a second program on the same board would interleave frames. Overlapped, so
    // that every transfer can be bounded and cancelled here, whatever the driver does with the
    // time-outs.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        PortOpenResult refused{PortOpenResult::Status::CannotOpen, OpenCause(error, name)};
        // Held by another program (another tool, or the system still probing a new port):
        // that may pass, so --wait tries again.
        refused.mayPass =
            error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY;
        return refused;
    }
    port = handle;
    // Manual-reset: each transfer resets its own; the cancel stays set until the next open.
    ioEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    cancelEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ioEvent_ == nullptr || cancelEvent_ == nullptr) {
        const DWORD error = ::GetLastError();
        ClosePort();
        return {PortOpenResult::Status::CannotOpen,
                "The port " + name + " cannot be opened: " + SystemMessage(error) + "."};
    }

    // A read returns what came within kReadWaitMs (or a full chunk sooner); a write of n bytes
    // gives up after kWriteWaitMs + n ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = kWriteWaitMs;
    (void)::SetCommTimeouts(handle, &timeouts);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        dcb = DCB{};  // start from defined values rather than whatever the call left
        dcb.DCBlength = sizeof dcb;
    }
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.fParity = FALSE;
    dcb.StopBits = ONESTOPBIT;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // The port keeps these from whichever program set them last. Each drops or holds back
    // frame bytes (0x11 and 0x13 taken as XON/XOFF, 0x00 stripped, a byte replaced on an error)
    // or stalls writes on a board that drives no CTS or DSR. DTR stays as the driver has it.
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    if (!::SetCommState(handle, &dcb)) {
        const DWORD error = ::GetLastError();
        ClosePort();
        return {PortOpenResult::Status::SettingsRefused,
                "The port " + name + " refused 8N1 at " + std::to_string(baud) +
                    " baud: " + SystemMessage(error) + "."};
    }
    // An error latched while abort-on-error was on would fail every transfer; and an answer
    // left in the driver from the previous connection must not reach this one's decoder.
    DWORD errors = 0;
    (void)::ClearCommError(handle, &errors, nullptr);
    (void)::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    return {PortOpenResult::Status::Opened, ""};
}

bool SerialLink::ClosePort() {
    for (void** event : {&ioEvent_, &cancelEvent_}) {
        if (*event != nullptr) {
            ::CloseHandle(*event);
            *event = nullptr;
        }
    }
    if (port == kNoPort) {
        return false;
    }
    // Unsent frames go: closing would otherwise wait for a board that stopped reading.
    (void)::PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
    ::CloseHandle(port);
    port = kNoPort;
    return true;
}

void SerialLink::NoteFailure(unsigned long error) {
    if (platform::win::IsRemovedDeviceError(error)) {
        disconnected_ = true;
    }
}

void SerialLink::CancelPending() {
    if (port == kNoPort || cancelEvent_ == nullptr) {
        return;
    }
    ::SetEvent(cancelEvent_);
    (void)::CancelIoEx(port, nullptr);
}

bool SerialLink::Begin(OVERLAPPED& overlapped) {
    if (::WaitForSingleObject(cancelEvent_, 0) == WAIT_OBJECT_0) {
        return false;  // cancelled: nothing more goes out or comes in on this opening
    }
    overlapped = OVERLAPPED{};
    overlapped.hEvent = ioEvent_;
    return true;
}

std::uint32_t SerialLink::Finish(OVERLAPPED& overlapped, bool started, std::uint32_t boundMs) {
    bool ok = started;
    DWORD count = 0;
    if (ok) {
        ok = ::GetOverlappedResult(port, &overlapped, &count, FALSE) != FALSE;
    } else if (::GetLastError() == ERROR_IO_PENDING) {
        // The driver's time-outs normally end the transfer first; the bound holds when it
        // ignores them, and the cancel event when the worker is being stopped.
        const HANDLE waits[] = {ioEvent_, cancelEvent_};
        if (::WaitForMultipleObjects(2, waits, FALSE, boundMs) != WAIT_OBJECT_0) {
            (void)::CancelIoEx(port, &overlapped);
        }
        // The buffer and the OVERLAPPED stay in use until the system is done with them.
        ok = ::GetOverlappedResult(port, &overlapped, &count, TRUE) != FALSE;
    }
    if (!ok) {
        // Every failed transfer ends here (ERROR_OPERATION_ABORTED for one cancelled above or
        // by CancelPending) and counts as nothing read, or as a frame the worker resends;
        // only a removed device is noted. Bytes that arrived before a cancel are the board's
        // and are kept.
        NoteFailure(::GetLastError());
    }
    return count;
}

std::size_t SerialLink::ReadChunk(std::uint8_t* chunk, std::size_t capacity) {
    bytesRead = 0;
    OVERLAPPED overlapped;
    if (port == kNoPort || !Begin(overlapped)) {
        return 0;
    }
    const auto want = static_cast<DWORD>(std::min(capacity, kChunkSize));
    const bool started = ::ReadFile(port, chunk, want, nullptr, &overlapped) != FALSE;
    bytesRead = Finish(overlapped, started, kReadBoundMs);
    return bytesRead;
}

void SerialLink::WriteFrame(const std::uint8_t* frame, std::size_t length) {
    OVERLAPPED overlapped;
    if (port == kNoPort || !Begin(overlapped)) {
        return;
    }
    const auto n = static_cast<DWORD>(length);
    const bool started = ::WriteFile(port, frame, n, nullptr, &overlapped) != FALSE;
    // Not checked: a lost or partly written frame is covered by the worker's resends.
    (void)Finish(overlapped, started, kWriteWaitMs + n);
}

}  // namespace serial
