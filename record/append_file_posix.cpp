#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record/append_file.h"

namespace records {

AppendFile::~AppendFile() {
    if (handle_ != -1)
        ::close(static_cast<int>(handle_));
}

bool AppendFile::Open(const std::string& path, std::string* error) {
    // Non-blocking: a FIFO without a reader would hold a blocking open for good. What opens
    // must be a regular file: a FIFO, a device or a terminal cannot keep the lines.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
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

}  // namespace records
