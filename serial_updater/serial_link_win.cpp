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
    const std::wstring path = platform::win::Widen(DevicePath(name));
    // Share mode 0: a second program on the same board would interleave frames.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {PortOpenResult::Status::CannotOpen, OpenCause(::GetLastError(), name)};
    }
    port = handle;

    // A read returns what came within kReadWaitMs (or a full chunk sooner); a write of n bytes
    // gives up after kWriteWaitMs + n ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = kWriteWaitMs;
    (void)::SetCommTimeouts(handle, &timeouts);

    // Only the fields the board needs change; handshaking and special characters stay as the
    // driver has them.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        dcb = DCB{};  // start from defined values rather than whatever the call left
        dcb.DCBlength = sizeof dcb;
        dcb.fBinary = TRUE;
    }
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.fParity = FALSE;
    dcb.StopBits = ONESTOPBIT;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(handle, &dcb)) {
        const DWORD error = ::GetLastError();
        ClosePort();
        return {PortOpenResult::Status::SettingsRefused,
                "The port " + name + " refused 8N1 at " + std::to_string(baud) +
                    " baud: " + SystemMessage(error) + "."};
    }
    return {PortOpenResult::Status::Opened, ""};
}

bool SerialLink::ClosePort() {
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

std::size_t SerialLink::ReadChunk(std::uint8_t* chunk, std::size_t capacity) {
    bytesRead = 0;
    if (port == kNoPort) {
        return 0;
    }
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(capacity, kChunkSize));
    if (!::ReadFile(port, chunk, want, &got, nullptr)) {
        NoteFailure(::GetLastError());
        return 0;  // e.g. the board was unplugged: nothing arrived
    }
    bytesRead = got;
    return got;
}

void SerialLink::WriteFrame(const std::uint8_t* frame, std::size_t length) {
    if (port == kNoPort) {
        return;
    }
    DWORD written = 0;
    // A lost or partly written frame is covered by the worker's resends; only a removed
    // device is noted.
    if (!::WriteFile(port, frame, static_cast<DWORD>(length), &written, nullptr)) {
        NoteFailure(::GetLastError());
    }
}

}  // namespace serial
