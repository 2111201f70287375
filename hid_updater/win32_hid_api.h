#pragma once

// The Win32 calls the Windows HID link makes, as a table: the program's table points at the
// system's functions, tests put a fake of the same calls in its place.

#include <windows.h>

#include <dbt.h>
#include <hidsdi.h>
#include <setupapi.h>

#include "platform/win32/device_tree.h"

namespace hid::win {

/// HidD_GetHidGuid, HidD_GetAttributes and HidD_GetSerialNumberString, looked up in the HID
/// library at run time.
using GetHidGuidFn = void(WINAPI*)(GUID* guid);
using GetAttributesFn = BOOLEAN(WINAPI*)(HANDLE device, HIDD_ATTRIBUTES* attributes);
using GetSerialNumberFn = BOOLEAN(WINAPI*)(HANDLE device, PVOID buffer, ULONG length);

/// SetupAPI's entries are the system's through functions that load it on first use: it is
/// not imported, because the DLLs it loads in turn would be searched for beside the program.
struct Win32Hid {
    decltype(&::LoadLibraryExW) loadLibrary;
    decltype(&::GetProcAddress) getProcAddress;
    decltype(&::SetupDiGetClassDevsW) getClassDevs;
    decltype(&::SetupDiEnumDeviceInterfaces) enumDeviceInterfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) getDeviceInterfaceDetail;
    decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList;
    decltype(&::CreateFileW) createFile;
    decltype(&::ReadFile) readFile;
    decltype(&::WriteFile) writeFile;
    decltype(&::CreateEventW) createEvent;
    decltype(&::WaitForSingleObject) waitForSingleObject;
    decltype(&::CancelIo) cancelIo;
    decltype(&::CancelIoEx) cancelIoEx;
    decltype(&::GetOverlappedResult) getOverlappedResult;
    decltype(&::CloseHandle) closeHandle;
    decltype(&::RegisterDeviceNotificationW) registerDeviceNotification;
    decltype(&::UnregisterDeviceNotification) unregisterDeviceNotification;
    /// Where a device is plugged in and what it is, from the device tree.
    platform::win::DeviceTreeCalls tree;
};

/// The system's functions.
const Win32Hid& SystemHid();

/// The table that links made from now on use: the system's unless a test put its own.
const Win32Hid& CurrentHid();
/// nullptr: the system's again. Only while no link exists.
void UseHid(const Win32Hid* table);

}  // namespace hid::win
