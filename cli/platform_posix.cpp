#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/platform.h"

namespace cli {

void PreparePlatform() {
    // Output into a closed pipe (`| head`) must not end an update half-way: the write fails
    // and is ignored, the update, its summary and its record go on.
    std::signal(SIGPIPE, SIG_IGN);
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

bool AppendFile::AppendLine(const std::string& line, std::string* error) {
    const std::string whole = line + "\n";
    const ssize_t n = ::write(static_cast<int>(handle_), whole.data(), whole.size());
    if (n < 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (static_cast<std::size_t>(n) != whole.size()) {
        *error = "short write";  // a full disk; a second write could land amid another's line
        return false;
    }
    return true;
}

}  // namespace cli
