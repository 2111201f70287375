/*
 * Restricts the DLL search first, then runs the application for its exit code.
 */
#include <windows.h>

#include "platform/win32/system_library.h"
#include "serial_updater/win32/cvelbrin_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    platform::win::RestrictDllSearch();
    serial::CVelbrinApp app;
    return app.InitInstance();
}
