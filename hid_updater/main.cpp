/*
 * Hands the command line to the application object and returns its exit code.
 */
#include "hid_updater/lumaris_bootloader_app.h"

int main(int argc, char** argv) {
    hid::LumarisBootloaderApp app;
    return app.Run(argc, argv);
}
