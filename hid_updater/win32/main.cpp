/*
 * Restricts the DLL search before the dialog's link loads the HID library.
 */
#include <windows.h>

#include "hid_updater/win32/lumaris_bootloader_app.h"
#include "platform/win32/system_library.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    platform::win::RestrictDllSearch();
    hid::LumarisBootloaderApp app;
    return app.InitInstance();
}
