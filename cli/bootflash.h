#pragma once

#include "cli/commands.h"

namespace cli {

/// bootflash: the update sequences of both programs without a window. Returns the exit code.
int BootflashMain(int argc, char** argv, const CliEnv& env);

}  // namespace cli
