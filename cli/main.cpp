#include <unistd.h>

#include <atomic>
#include <csignal>

#include "cli/bootflash.h"

namespace {
std::atomic<bool> gInterrupted{false};
void OnInterrupt(int) { gInterrupted = true; }
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    cli::CliEnv env;
    env.stderrIsTerminal = ::isatty(STDERR_FILENO) != 0;
    env.interrupted = &gInterrupted;
    return cli::BootflashMain(argc, argv, env);
}
