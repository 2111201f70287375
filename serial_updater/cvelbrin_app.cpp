/*
 * Blocks in the dialog's own event loop until it closes, then returns 0 whatever the dialog's
 * result was.
 */
#include "serial_updater/cvelbrin_app.h"

#include <QApplication>

#include "serial_updater/cvelbrin_dlg.h"

namespace serial {

int CVelbrinApp::Run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvanePanelBootloader"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setDesktopFileName(QStringLiteral("corvane-panel-bootloader"));
    auto dialog = std::make_unique<CVelbrinDlg>();
    dialog->exec();
    // The widgets must go before the QApplication, which is destroyed on return.
    dialog.reset();
    return 0;
}

}  // namespace serial
