#include "serial_updater/win32/cvelbrin_app.h"

#include <windows.h>

#include <commctrl.h>
#include <timeapi.h>

#include <memory>

#include "serial_updater/win32/cvelbrin_dlg.h"

namespace serial {

int CVelbrinApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    // The worker's 1 ms pauses and the port's 3 ms reads would otherwise last a whole system
    // tick (about 16 ms). Held until the process ends.
    ::timeBeginPeriod(1);
    auto dialog = std::make_unique<CVelbrinDlg>();
    dialog->DoModal();
    dialog.reset();
    return 0;
}

}  // namespace serial
