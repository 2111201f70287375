#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "cli/bootflash.h"
#include "cli/platform.h"

namespace {
std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignals{0};
void OnInterrupt(int) {
    gInterrupted = true;
    gSignals.fetch_add(1);
}
}  // namespace

int main(int argc, char** argv) {
    cli::PreparePlatform();
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#ifdef SIGHUP
    // A closed terminal or a dropped remote login, common on a station.
    std::signal(SIGHUP, OnInterrupt);
#endif
    cli::CliEnv env;
    env.stderrIsTerminal = cli::StderrIsTerminal();
    env.interrupted = &gInterrupted;
    env.signals = &gSignals;
    std::vector<std::string> args = cli::Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return cli::BootflashMain(static_cast<int>(args.size()), pointers.data(), env);
}
