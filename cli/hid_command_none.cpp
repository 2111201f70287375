// bootflash without the HID link (a build without hidapi).

#include "cli/commands.h"

namespace cli {

int RunHid(const UpdateArgs&, const CliEnv& env) {
    std::fprintf(env.err, "error: bootflash hid is not available in this build\n");
    return kExitNotOpened;
}

int ListDevices(const CliEnv& env) {
    std::fprintf(env.err, "error: bootflash devices is not available in this build\n");
    return kExitNotOpened;
}

}  // namespace cli
