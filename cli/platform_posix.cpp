#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "cli/platform.h"

namespace cli {

void PreparePlatform() {
    // Output into a closed pipe (`| head`) must not end an update half-way: the write fails
    // and is ignored, the update, its summary and its record go on.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a file size limit (ulimit -f) fails like a full disk instead of killing
    // the update half-way without a record.
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {
std::atomic<int> gEndAtOnce{2};
std::mutex gResizeMutex;  ///< a waker is never woken once it was taken back
boot::Waker* gResizeWaker = nullptr;
}  // namespace

void WakeOnResize(boot::Waker* waker) {
    std::lock_guard<std::mutex> lock(gResizeMutex);
    gResizeWaker = waker;
}

void EndAtOnceOnSignal(int nth) {
    gEndAtOnce = nth;
}

void CatchStopSignals(std::atomic<bool>* interrupted, std::atomic<int>* count) {
    // Blocked here, before any thread starts, so that every thread inherits the mask: a signal
    // never interrupts a device call (hidapi takes an interrupted read for a removed device)
    // nor restarts one, and only the thread below takes them, whatever the others block in.
    static sigset_t set;
    sigemptyset(&set);
    // A resized terminal's SIGWINCH too: the live table is redrawn for its new size.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH})
        sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([interrupted, count] {
        for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0)
                continue;
            if (sig == SIGWINCH) {
                std::lock_guard<std::mutex> lock(gResizeMutex);
                if (gResizeWaker != nullptr)
                    gResizeWaker->Wake();
                continue;
            }
            interrupted->store(true);
            if (count->fetch_add(1) + 1 < gEndAtOnce.load())
                continue;  // the run stops (or drains) its boards and records them
            // The last one: the user will not wait for a stop that hangs (a full pipe, a device
            // call that does not return). Stdio's lock may be held by a stuck thread.
            static const char kText[] = "bootflash: stopped at once; no record line written\n";
            (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
            // Straight to the kernel: no library's exit path, which may wait on a lock that a
            // stuck thread holds (a sanitizer's does).
            ::syscall(SYS_exit_group, 130);
        }
    }).detach();
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

TerminalSize TerminalSizeOf(std::FILE* f) {
    winsize size{};
    if (::ioctl(::fileno(f), TIOCGWINSZ, &size) != 0)
        return {};
    return {size.ws_col, size.ws_row};
}

const char* PortOptionHelp() {
    return "a path, or a name under /dev (ttyACM0)";
}

}  // namespace cli
