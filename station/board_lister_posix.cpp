#include <dirent.h>
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <map>
#include <set>

#include "station/board_lister.h"

namespace station {
namespace {

bool HasGlob(const std::string& pattern) {
    return pattern.find_first_of("*?[") != std::string::npos;
}

// A bare name stands for one under /dev, as --port takes it.
std::string Rooted(const std::string& pattern) {
    return pattern.find('/') == std::string::npos ? "/dev/" + pattern : pattern;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

class SerialLister final : public BoardLister {
public:
    explicit SerialLister(std::vector<std::string> patterns) {
        for (const std::string& given : patterns) {
            const std::string p = Rooted(given);
            const std::size_t slash = p.rfind('/');
            const std::string folder = p.substr(0, slash == 0 ? 1 : slash);
            // The usual pattern globs only the name (/dev/ttyACM*, by-path/*usb-0:1.*): its
            // folder is read once a look, however many patterns share it.
            if (HasGlob(p) && !HasGlob(folder))
                byFolder_[folder].push_back(p.substr(slash + 1));
            patterns_.push_back(p);
            given_.push_back(given);
        }
    }

    std::vector<BoardPort> List() override {
        std::vector<BoardPort> ports;
        std::set<std::string> devices;  // one board reached by two names is listed once
        std::vector<std::string> named;  // every name of a port, before that
        auto consider = [&](const std::string& path) {
            struct stat st {};
            // Only character devices: a by-path link left dangling, or a file, is no port.
            if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                return;
            named.push_back(path);
            if (!devices.insert(RealPath(path)).second)
                return;
            ports.push_back(BoardPort{path, SlotOf(path), {}, {}});
        };
        for (const auto& [folder, names] : byFolder_) {
            DIR* d = ::opendir(folder.c_str());
            if (d == nullptr)
                continue;
            std::vector<std::string> found;  // in the patterns' order, as glob would give them
            while (const dirent* entry = ::readdir(d)) {
                const std::string name = entry->d_name;
                for (const std::string& pattern : names) {
                    // As the shell's glob: a leading dot is matched only by a dot.
                    if ((name[0] != '.' || pattern[0] == '.') && MatchesPattern(pattern, name)) {
                        found.push_back(folder == "/" ? "/" + name : folder + "/" + name);
                        break;
                    }
                }
            }
            ::closedir(d);
            std::sort(found.begin(), found.end());
            for (const std::string& path : found)
                consider(path);
        }
        for (const std::string& pattern : patterns_) {
            if (!HasGlob(pattern)) {
                consider(pattern);
                continue;
            }
            const std::size_t slash = pattern.rfind('/');
            if (!HasGlob(pattern.substr(0, slash == 0 ? 1 : slash)))
                continue;  // read with its folder above
            // Reads directories only: nothing is opened.
            glob_t found{};
            if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
                for (std::size_t i = 0; i < found.gl_pathc; ++i)
                    consider(found.gl_pathv[i]);
            }
            ::globfree(&found);
        }
        unmatched_.clear();
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            if (std::none_of(named.begin(), named.end(), [&](const std::string& name) {
                    return MatchesPattern(patterns_[i], name);
                }))
                unmatched_.push_back(given_[i]);
        }
        return ports;
    }

    std::vector<std::string> Unmatched() const override { return unmatched_; }

private:
    std::vector<std::string> patterns_;
    std::vector<std::string> given_;      ///< patterns_ as given, for Unmatched
    std::vector<std::string> unmatched_;  ///< of the last List()
    std::map<std::string, std::vector<std::string>> byFolder_;  ///< folder -> name patterns
};

}  // namespace

std::unique_ptr<BoardLister> MakeSerialLister(std::vector<std::string> patterns) {
    return std::make_unique<SerialLister>(std::move(patterns));
}

std::string SlotOf(const std::string& path) {
    // The device's node in sysfs, by its numbers: the same for /dev/ttyACM0, a by-path link to
    // it, or a hidraw node; its path holds the USB port chain it hangs from.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const std::string node = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                 std::to_string(minor(st.st_rdev));
        const std::string usb = UsbPathInSysfs(RealPath(node));
        if (!usb.empty())
            return usb;
    }
    return path;
}

}  // namespace station
