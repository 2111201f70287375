/*
 * Creates the QApplication before the main dialog and destroys the dialog before it, as Qt widgets
 * need; the exit code is 0 whatever the dialog returns.
 */
#include "hid_updater/lumaris_bootloader_app.h"

#include <QApplication>

#include <memory>

#include "hid_updater/dialog_main.h"

namespace hid {

int LumarisBootloaderApp::Run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LumarisBootloader"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setDesktopFileName(QStringLiteral("lumaris-bootloader"));
    auto dialog = std::make_unique<DialogMain>();
    dialog->exec();
    dialog.reset();
    return 0;
}

}  // namespace hid
