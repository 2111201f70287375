/*
 * Names the application to Qt, shows the station window and returns the event loop's exit code
 * when it ends.
 */
#include <QApplication>

#include "station_window/station_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FirmwareStation"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setDesktopFileName(QStringLiteral("firmware-station"));
    stationwindow::StationWindow window;
    window.show();
    return app.exec();
}
