/*
 * Passes the command line on and returns Run's result as exit status.
 */
#include "serial_updater/cvelbrin_app.h"

int main(int argc, char** argv) {
    serial::CVelbrinApp app;
    return app.Run(argc, argv);
}
