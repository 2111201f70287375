#include <unistd.h>

#include "cli/platform.h"

namespace cli {

void PreparePlatform() {}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

const char* PortOptionHelp() {
    return "a path, or a name under /dev (ttyACM0)";
}

}  // namespace cli
