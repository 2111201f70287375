#pragma once

// bootflash run in the test's process, its stdout and stderr caught: for tests that put a fake
// of a device library in place of the real one.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/bootflash.h"

namespace testsupport {

struct BootflashRun {
    int exitCode = -1;
    std::vector<std::string> out;  ///< stdout's lines
    std::string err;
};

inline std::string ReadAndClose(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, f))
        s.append(buf, n);
    std::fclose(f);
    return s;
}

/// bootflash with these arguments (the program's name is added); interrupted stands for the
/// Ctrl-C flag.
inline BootflashRun Bootflash(std::vector<std::string> args,
                              const std::atomic<bool>* interrupted = nullptr) {
    args.insert(args.begin(), "bootflash");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    cli::CliEnv env;
    env.out = std::tmpfile();
    env.err = std::tmpfile();
    env.interrupted = interrupted;
    BootflashRun r;
    r.exitCode = cli::BootflashMain(static_cast<int>(argv.size()), argv.data(), env);
    const std::string out = ReadAndClose(env.out);
    r.err = ReadAndClose(env.err);
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        r.out.push_back(out.substr(start, nl - start));
    return r;
}

}  // namespace testsupport
