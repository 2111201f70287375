#include <atomic>
#include <csignal>

#include "cli/bootflash.h"
#include "cli/platform.h"

namespace {
std::atomic<bool> gInterrupted{false};
void OnInterrupt(int) {
    gInterrupted = true;
}
}  // namespace

int main(int argc, char** argv) {
    cli::PreparePlatform();
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    cli::CliEnv env;
    env.stderrIsTerminal = cli::StderrIsTerminal();
    env.interrupted = &gInterrupted;
    return cli::BootflashMain(argc, argv, env);
}
