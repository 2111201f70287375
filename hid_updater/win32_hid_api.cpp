#include "hid_updater/win32_hid_api.h"

#include <atomic>

namespace hid::win {
namespace {

std::atomic<const Win32Hid*> current{nullptr};

}  // namespace

const Win32Hid& SystemHid() {
    static const Win32Hid table = {
        ::LoadLibraryW,
        ::GetProcAddress,
        ::SetupDiGetClassDevsW,
        ::SetupDiEnumDeviceInterfaces,
        ::SetupDiGetDeviceInterfaceDetailW,
        ::SetupDiDestroyDeviceInfoList,
        ::CreateFileW,
        ::ReadFile,
        ::WriteFile,
        ::CreateEventW,
        ::WaitForSingleObject,
        ::CancelIo,
        ::CancelIoEx,
        ::GetOverlappedResult,
        ::CloseHandle,
        ::RegisterDeviceNotificationW,
        ::UnregisterDeviceNotification,
    };
    return table;
}

const Win32Hid& CurrentHid() {
    const Win32Hid* table = current.load();
    return table != nullptr ? *table : SystemHid();
}

void UseHid(const Win32Hid* table) {
    current.store(table);
}

}  // namespace hid::win
