/*
 * Finds out who stands behind a device node: its group from the node's metadata, and a process
 * holding it open by comparing the fd links under /proc with the resolved path. Failures give a
 * fallback value, not an error.
 */
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "serial_updater/port_holders.h"

namespace serial {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

std::string PortGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (const group* g = ::getgrgid(st.st_gid)) {
            return g->gr_name;
        }
    }
    return "the port's group";
}

std::string PortHolder(const std::string& path) {
    char resolved[PATH_MAX];
    // The fd links name the real file, so a path that is a symlink has to be resolved before the
    // comparison.
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return "";
    }
    const std::string target = resolved;
    const pid_t self = ::getpid();
    const DirHandle proc(::opendir("/proc"));
    if (!proc) {
        return "";
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // A name such as "self" leaves end on a letter and is skipped. Our own pid is too, since
        // OpenPort calls this with the port already open.
        if (*end != '\0' || pid <= 0 || pid == self) {
            continue;
        }
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        const DirHandle fds(::opendir(fdDir.c_str()));
        if (!fds) {
            continue;  // gone, or another user's process
        }
        while (const dirent* fd = ::readdir(fds.get())) {
            char link[PATH_MAX];
            const std::string fdPath = fdDir + "/" + fd->d_name;
            // readlink adds no terminator, so n sets the length; "." and ".." are not links and
            // give -1.
            const ssize_t n = ::readlink(fdPath.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == target) {
                std::string name;
                std::ifstream("/proc/" + std::string(entry->d_name) + "/comm") >> name;
                return (name.empty() ? std::string("process") : name) + ", pid " + entry->d_name;
            }
        }
    }
    return "";
}

}  // namespace serial
