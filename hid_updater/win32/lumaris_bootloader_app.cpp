/*
 * Prepares the process, runs the main dialog modally and destroys it before returning 0, whatever
 * DoModal returned.
 */
#include "hid_updater/win32/lumaris_bootloader_app.h"

#include <memory>

#include "gui/win32/win_dialog.h"
#include "hid_updater/win32/dialog_main.h"

namespace hid {

int LumarisBootloaderApp::InitInstance() {
    gui::win::PrepareProcess();
    auto dialog = std::make_unique<DialogMain>();
    dialog->DoModal();
    dialog.reset();
    return 0;
}

}  // namespace hid
