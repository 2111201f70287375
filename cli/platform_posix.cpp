#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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
}  // namespace

void EndAtOnceOnSignal(int nth) {
    gEndAtOnce = nth;
}

void CatchStopSignals(std::atomic<bool>* interrupted, std::atomic<int>* count) {
    // Blocked here, before any thread starts, so that every thread inherits the mask: a signal
    // never interrupts a device call (hidapi takes an interrupted read for a removed device)
    // nor restarts one, and only the thread below takes them, whatever the others block in.
    static sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([interrupted, count] {
        for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0)
                continue;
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

const char* PortOptionHelp() {
    return "a path, or a name under /dev (ttyACM0)";
}

AppendFile::~AppendFile() {
    if (handle_ != -1)
        ::close(static_cast<int>(handle_));
}

bool AppendFile::Open(const std::string& path, std::string* error) {
    // Non-blocking: a FIFO without a reader would hold a blocking open for good. What opens
    // must be a regular file: a FIFO, a device or a terminal cannot keep the lines.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               0644);
    if (fd < 0) {
        const int e = errno;
        *error = e == ENXIO ? "not a regular file" : std::strerror(e);  // a FIFO, no reader
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "not a regular file";
        return false;
    }
    handle_ = fd;
    return true;
}

bool AppendFile::AppendLine(const std::string& line, std::string* error) {
    const std::string whole = line + "\n";
    const int fd = static_cast<int>(handle_);
    const ssize_t n = ::write(fd, whole.data(), whole.size());
    if (n < 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (static_cast<std::size_t>(n) != whole.size()) {
        // A full disk or a file size limit: what went out is cut off again, so that the next
        // line (ours or another run's) starts a line of its own. A second write could land
        // amid another process's line, so none is tried.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        const bool cut = end >= n && ::ftruncate(fd, end - n) == 0;
        *error = cut ? "the disk is full or the file too large: the line was not written"
                     : "short write: a partial line was left";
        return false;
    }
    return true;
}

}  // namespace cli
