#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "record/append_file.h"

namespace records {
namespace {

/// How long a line waits for another writer's lock: each holds it for one write, so only a
/// program that keeps the record locked (a stuck one, a `flock` in a shell) makes it wait this.
constexpr std::chrono::seconds kLockBound{10};

/// The record's file, opened for one line and closed after it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/// Opens path for appending. Non-blocking: a FIFO without a reader would hold a blocking open
/// for good. What opens must be a regular file: a FIFO, a device or a terminal cannot keep the
/// lines.
int OpenRegular(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int e = errno;
        *error = e == ENXIO ? "not a regular file" : std::strerror(e);  // a FIFO, no reader
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "not a regular file";
        return -1;
    }
    return fd;
}

enum class Lock { Held, Unsupported, Busy };

/// Every writer of the record takes the lock for its write and any cut-back. Tried without
/// blocking, within a bound: a lock that another program never lets go must not hang a board.
Lock TakeLock(int fd) {
    const auto until = std::chrono::steady_clock::now() + kLockBound;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Lock::Held;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Lock::Unsupported;  // a file system without locks: the write is still whole
        if (std::chrono::steady_clock::now() >= until)
            return Lock::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

bool AppendFile::Open(const std::string& path, std::string* error) {
    const Descriptor fd(OpenRegular(path, error));
    if (fd.get() < 0)
        return false;
    path_ = path;
    return true;
}

bool AppendFile::AppendLine(const std::string& line, std::string* error) {
    const Descriptor fd(OpenRegular(path_, error));
    if (fd.get() < 0)
        return false;
    const Lock lock = TakeLock(fd.get());
    if (lock == Lock::Busy) {
        *error = "another program keeps the record locked: the line was not written";
        return false;
    }
    const std::string whole = line + "\n";
    const ssize_t n = ::write(fd.get(), whole.data(), whole.size());
    if (n < 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (static_cast<std::size_t>(n) == whole.size())
        return true;  // the lock goes with the descriptor
    // A full disk or a file size limit: what went out is cut off again, so that the next line
    // (ours or another run's) starts a line of its own. Under the lock no other writer has
    // appended behind it; without one (a file system that has none), only while the file still
    // ends where the write did. A second write could land amid another process's line, so none
    // is tried.
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    struct stat st {};
    const bool ours = lock == Lock::Held || (::fstat(fd.get(), &st) == 0 && st.st_size == end);
    const bool cut = ours && end >= n && ::ftruncate(fd.get(), end - n) == 0;
    *error = cut ? "the disk is full or the file too large: the line was not written"
                 : "short write: a partial line was left";
    return false;
}

}  // namespace records
