#include <windows.h>

#include "hid_updater/win32/lumaris_bootloader_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    hid::LumarisBootloaderApp app;
    return app.InitInstance();
}
