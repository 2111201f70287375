/*
 * Prepares the platform and the stop signals, then hands the arguments to BootflashMain, whose
 * return value becomes the process's exit code.
 */
#include <atomic>
#include <string>
#include <vector>

#include "cli/bootflash.h"
#include "cli/platform.h"

namespace {
std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignals{0};
}  // namespace

int main(int argc, char** argv) {
    cli::PreparePlatform();
    cli::CatchStopSignals(&gInterrupted, &gSignals);
    cli::CliEnv env;
    env.stderrIsTerminal = cli::StderrIsTerminal();
    env.interrupted = &gInterrupted;
    env.signals = &gSignals;
    std::vector<std::string> args = cli::Arguments(argc, argv);
    // Pointers into args' own strings: args must stay unchanged while BootflashMain runs.
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return cli::BootflashMain(static_cast<int>(args.size()), pointers.data(), env);
}
