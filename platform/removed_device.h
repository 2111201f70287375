#pragma once

// Which Win32 error codes of a read or write on an open device mean that the device went
// away. Plain numbers, so that the list is checked on every platform; the Win32 links
// compare them with the system's names.

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform::win {

inline constexpr std::uint32_t kErrorFileNotFound = 2;           // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorAccessDenied = 5;           // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorBadCommand = 22;            // ERROR_BAD_COMMAND
inline constexpr std::uint32_t kErrorGenFailure = 31;            // ERROR_GEN_FAILURE
inline constexpr std::uint32_t kErrorDevNotExist = 55;           // ERROR_DEV_NOT_EXIST
inline constexpr std::uint32_t kErrorNoSuchDevice = 433;         // ERROR_NO_SUCH_DEVICE
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
inline constexpr std::uint32_t kErrorDeviceRemoved = 1617;       // ERROR_DEVICE_REMOVED

#ifdef _WIN32
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
              kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorBadCommand == ERROR_BAD_COMMAND &&
              kErrorGenFailure == ERROR_GEN_FAILURE && kErrorDevNotExist == ERROR_DEV_NOT_EXIST &&
              kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
              kErrorDeviceRemoved == ERROR_DEVICE_REMOVED);  // mingw-w64 lacks the name of 433
#endif

/// True for the codes that USB serial and HID drivers give once their device is unplugged.
/// A cancelled transfer (ERROR_OPERATION_ABORTED), a time-out or a busy driver is not one:
/// those happen with the board in place. ERROR_ACCESS_DENIED only counts on a handle that
/// was opened before, where it is what several serial drivers return after a removal.
inline bool IsRemovedDeviceError(std::uint32_t code) {
    switch (code) {
        case kErrorFileNotFound:
        case kErrorAccessDenied:
        case kErrorBadCommand:
        case kErrorGenFailure:
        case kErrorDevNotExist:
        case kErrorNoSuchDevice:
        case kErrorDeviceNotConnected:
        case kErrorDeviceRemoved:
            return true;
        default:
            return false;
    }
}

}  // namespace platform::win
