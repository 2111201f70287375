#include <dirent.h>
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <fstream>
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

/// The first line of a sysfs attribute, without its line end; empty when there is none.
std::string Attribute(const std::string& dir, const char* name) {
    std::ifstream in(dir + "/" + name);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

/// The character device a path opens, following links; false for anything else.
bool CharDevice(const std::string& path, dev_t* rdev) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    *rdev = st.st_rdev;
    return true;
}

SysfsDevice Described(dev_t rdev) {
    return DeviceInSysfs("/sys", major(rdev), minor(rdev));
}

class SerialLister final : public BoardLister {
public:
    explicit SerialLister(std::vector<std::string> patterns) {
        for (const std::string& given : patterns) {
            // "usb:" admits only the ports of USB devices: a station PC's own serial ports and
            // modems are never opened.
            const bool usbOnly = Lower(given.substr(0, 4)) == "usb:";
            const std::string p = Rooted(usbOnly ? given.substr(4) : given);
            const std::size_t slash = p.rfind('/');
            const std::string folder = p.substr(0, slash == 0 ? 1 : slash);
            // The usual pattern globs only the name (/dev/ttyACM*, by-path/*usb-0:1.*): its
            // folder is read once a look, however many patterns share it.
            if (HasGlob(p) && !HasGlob(folder))
                byFolder_[folder].push_back(p.substr(slash + 1));
            patterns_.push_back(p);
            usbOnly_.push_back(usbOnly);
            given_.push_back(given);
        }
    }

    std::vector<BoardPort> List() override {
        std::vector<BoardPort> ports;
        // Every name of a device is listed, each with the device's key: the station tells two
        // names of one board from a number given to another port by the names it knew.
        std::map<dev_t, SysfsDevice> devices;
        std::set<std::string> listed;
        std::vector<std::pair<std::string, bool>> named;  // every name of a port, and is it USB
        auto consider = [&](const std::string& path) {
            dev_t rdev = 0;
            // Only character devices: a by-path link left dangling, or a file, is no port.
            if (!CharDevice(path, &rdev))
                return;
            auto [it, first] = devices.try_emplace(rdev);
            if (first)
                it->second = Described(rdev);
            const SysfsDevice& d = it->second;
            const bool usb = !d.unit.usbPath.empty();
            if (!Admitted(path, usb))
                return;
            named.emplace_back(path, usb);
            if (!listed.insert(path).second)
                return;
            ports.push_back(BoardPort{path, usb ? d.unit.usbPath : path, d.device, d.unit});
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
            if (std::none_of(named.begin(), named.end(), [&](const auto& name) {
                    return (name.second || !usbOnly_[i]) &&
                           MatchesPattern(patterns_[i], name.first);
                }))
                unmatched_.push_back(given_[i]);
        }
        return ports;
    }

    std::vector<std::string> Unmatched() const override { return unmatched_; }

private:
    /// A pattern takes path: it matches, and a "usb:" one only a USB device's port.
    bool Admitted(const std::string& path, bool usb) const {
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            if ((usb || !usbOnly_[i]) && MatchesPattern(patterns_[i], path))
                return true;
        }
        return false;
    }

    std::vector<std::string> patterns_;
    std::vector<bool> usbOnly_;
    std::vector<std::string> given_;      ///< patterns_ as given, for Unmatched
    std::vector<std::string> unmatched_;  ///< of the last List()
    std::map<std::string, std::vector<std::string>> byFolder_;  ///< folder -> name patterns
};

}  // namespace

std::unique_ptr<BoardLister> MakeSerialLister(std::vector<std::string> patterns) {
    return std::make_unique<SerialLister>(std::move(patterns));
}

SysfsDevice DeviceInSysfs(const std::string& sysRoot, unsigned devMajor, unsigned devMinor) {
    SysfsDevice d;
    d.device = "c" + std::to_string(devMajor) + ":" + std::to_string(devMinor);
    // The device's node in sysfs, by its numbers: the same for /dev/ttyACM0, a by-path link to
    // it, or a hidraw node. Its path holds the USB port chain it hangs from, and the first
    // folder above it with a bus and device number is the USB device.
    char resolved[PATH_MAX];
    const std::string node =
        sysRoot + "/dev/char/" + std::to_string(devMajor) + ":" + std::to_string(devMinor);
    if (::realpath(node.c_str(), resolved) == nullptr)
        return d;
    const std::string top = RealPath(sysRoot);
    std::string dir = resolved;
    if (dir.rfind(top, 0) != 0)
        return d;
    d.unit.usbPath = UsbPathInSysfs(dir.substr(top.size()));
    while (dir.size() > top.size()) {
        const std::string bus = Attribute(dir, "busnum");
        const std::string number = Attribute(dir, "devnum");
        if (!bus.empty() && !number.empty()) {
            // The device number is new at every enumeration: a board swapped, or one that
            // restarted, is another device even where the node's numbers come back alike.
            d.device += " usb" + bus + "/" + number;
            d.unit.serialNumber = Attribute(dir, "serial");
            const std::string vendor = Attribute(dir, "idVendor");
            const std::string product = Attribute(dir, "idProduct");
            if (!vendor.empty() && !product.empty())
                d.unit.usbId = Lower(vendor + ":" + product);
            break;
        }
        dir.erase(dir.rfind('/'));
    }
    return d;
}

std::string SlotOf(const std::string& path) {
    dev_t rdev = 0;
    if (CharDevice(path, &rdev)) {
        const std::string usb = Described(rdev).unit.usbPath;
        if (!usb.empty())
            return usb;
    }
    return path;
}

UnitIdentity UnitOfPort(const std::string& path) {
    dev_t rdev = 0;
    return CharDevice(path, &rdev) ? Described(rdev).unit : UnitIdentity{};
}

std::string DeviceOf(const std::string& path) {
    dev_t rdev = 0;
    return CharDevice(path, &rdev) ? Described(rdev).device : std::string();
}

}  // namespace station
