#include "hid_updater/win32_hid_api.h"

#include <atomic>

#include "platform/win32/system_library.h"

namespace hid::win {
namespace {

using platform::win::EntryPoint;

// Not owned: a table set here has to outlive its use. Null stands for the system's table.
std::atomic<const Win32Hid*> current{nullptr};

// SetupAPI from the system folder, loaded once, on the first search.
struct SetupApi {
    decltype(&::SetupDiGetClassDevsW) getClassDevs = nullptr;
    decltype(&::SetupDiEnumDeviceInterfaces) enumDeviceInterfaces = nullptr;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) getDeviceInterfaceDetail = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
};

const SetupApi& LoadedSetupApi() {
    // A function-local static is initialised once even when threads race for it. A failed load is
    // kept as well, so later searches fail without another try.
    static const SetupApi api = [] {
        SetupApi a;
        const HMODULE module = platform::win::LoadSystemLibrary(L"setupapi.dll");
        if (module == nullptr) {
            return a;
        }
        a.getClassDevs =
            EntryPoint<decltype(a.getClassDevs)>(::GetProcAddress(module, "SetupDiGetClassDevsW"));
        a.enumDeviceInterfaces = EntryPoint<decltype(a.enumDeviceInterfaces)>(
            ::GetProcAddress(module, "SetupDiEnumDeviceInterfaces"));
        a.getDeviceInterfaceDetail = EntryPoint<decltype(a.getDeviceInterfaceDetail)>(
            ::GetProcAddress(module, "SetupDiGetDeviceInterfaceDetailW"));
        a.destroyDeviceInfoList = EntryPoint<decltype(a.destroyDeviceInfoList)>(
            ::GetProcAddress(module, "SetupDiDestroyDeviceInfoList"));
        // The module is never freed, which keeps these pointers valid for the life of the process.
        return a;
    }();
    return api;
}

// Without SetupAPI no device list is made, so the others are never reached without it.
HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCWSTR enumerator, HWND parent, DWORD flags) {
    const SetupApi& api = LoadedSetupApi();
    if (api.getClassDevs == nullptr || api.enumDeviceInterfaces == nullptr ||
        api.getDeviceInterfaceDetail == nullptr || api.destroyDeviceInfoList == nullptr) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        // The same value SetupDiGetClassDevsW returns on failure, so callers need only one check.
        return INVALID_HANDLE_VALUE;
    }
    return api.getClassDevs(guid, enumerator, parent, flags);
}

BOOL WINAPI EnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA info, const GUID* guid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    return LoadedSetupApi().enumDeviceInterfaces(list, info, guid, index, data);
}

BOOL WINAPI GetDeviceInterfaceDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                     PDWORD required, PSP_DEVINFO_DATA info) {
    return LoadedSetupApi().getDeviceInterfaceDetail(list, data, detail, size, required, info);
}

BOOL WINAPI DestroyDeviceInfoList(HDEVINFO list) {
    return LoadedSetupApi().destroyDeviceInfoList(list);
}

}  // namespace

const Win32Hid& SystemHid() {
    static const Win32Hid table = {
        ::LoadLibraryExW,
        ::GetProcAddress,
        GetClassDevs,
        EnumDeviceInterfaces,
        GetDeviceInterfaceDetail,
        DestroyDeviceInfoList,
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
        platform::win::SystemDeviceTree(),
    };
    return table;
}

const Win32Hid& CurrentHid() {
    // Read once, so the null test and the dereference see the same pointer even if UseHid stores
    // in between.
    const Win32Hid* table = current.load();
    return table != nullptr ? *table : SystemHid();
}

void UseHid(const Win32Hid* table) {
    current.store(table);
}

}  // namespace hid::win
