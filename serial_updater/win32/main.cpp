#include <windows.h>

#include "serial_updater/win32/cvelbrin_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    serial::CVelbrinApp app;
    return app.InitInstance();
}
