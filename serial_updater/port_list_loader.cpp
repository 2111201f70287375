// bootflash's port list on Linux: the window's (Qt's), from a module loaded on demand. Linked
// into bootflash, Qt and the libraries it brings would add their loading, a few milliseconds,
// to every run, `bootflash info` on a large file included, where only `ports` needs them.

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial_updater/port_list.h"
#include "serial_updater/port_list_module.h"

#ifndef PORT_LIST_MODULE_DIR
#define PORT_LIST_MODULE_DIR "."
#endif

namespace serial {
namespace {

// Beside the program (the build tree) or where it is installed, relative to the program, so
// that an installed copy moved with its prefix still finds it.
std::vector<std::filesystem::path> ModuleCandidates() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    const auto dir = program.parent_path();
    return {dir / kPortListModuleName, dir / PORT_LIST_MODULE_DIR / kPortListModuleName};
}

}  // namespace

std::vector<PortEntry> ListSerialPorts() {
    void* module = nullptr;
    std::string why = "not found";
    for (const auto& path : ModuleCandidates()) {
        if (!std::filesystem::exists(path))
            continue;
        module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr)
            break;
        why = ::dlerror();
    }
    if (module == nullptr)
        throw std::runtime_error(std::string("the port list module ") + kPortListModuleName +
                                 " cannot be loaded: " + why);
    const auto list =
        reinterpret_cast<BootflashListSerialPortsFn>(::dlsym(module, kPortListEntryName));
    if (list == nullptr)
        throw std::runtime_error(std::string(kPortListModuleName) + " lacks " +
                                 kPortListEntryName);
    std::vector<PortEntry> ports;
    list(
        [](void* context, const char* name, const char* usbId, const char* description) {
            static_cast<std::vector<PortEntry>*>(context)->push_back(
                PortEntry{name, usbId, description});
        },
        &ports);
    // Left loaded: Qt does not expect to be unloaded, and the process ends soon after.
    return ports;
}

}  // namespace serial
