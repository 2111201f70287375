#include <unistd.h>

#include "cli/platform.h"

namespace cli {

void PreparePlatform() {}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

const char* PortOptionHelp() {
    return "a path, or a name under /dev (ttyACM0)";
}

}  // namespace cli
