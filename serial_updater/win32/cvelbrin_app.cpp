/*
 * Runs the serial program as one modal dialog, destroyed before InitInstance returns 0 as the exit
 * code.
 */
#include "serial_updater/win32/cvelbrin_app.h"

#include <memory>

#include "gui/win32/win_dialog.h"
#include "serial_updater/win32/cvelbrin_dlg.h"

namespace serial {

int CVelbrinApp::InitInstance() {
    gui::win::PrepareProcess();
    auto dialog = std::make_unique<CVelbrinDlg>();
    dialog->DoModal();
    dialog.reset();
    return 0;
}

}  // namespace serial
