/*
 * Restricts DLL search and prepares the process, then runs the dialog modally; the exit code is
 * always 0.
 */
#include <windows.h>

#include <memory>

#include "gui/win32/win_dialog.h"
#include "platform/win32/system_library.h"
#include "station_window/win32/station_dlg.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    platform::win::RestrictDllSearch();
    gui::win::PrepareProcess();
    auto dialog = std::make_unique<firmware_station::StationDlg>();
    dialog->DoModal();
    return 0;
}
