#include "hid_updater/hid_link.h"

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace hid {
namespace {

struct EnumerationFree {
    void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};
using Enumeration = std::unique_ptr<hid_device_info, EnumerationFree>;

// hid_enumerate takes 0 as "any"; the ids must equal.
bool Matches(const hid_device_info& info, std::uint32_t vendorId, std::uint32_t productId) {
    return IdsMatch(info.vendor_id, info.product_id, vendorId, productId);
}

// hid_init, hid_exit, hid_enumerate with its free, and hid_open_path share the library's global
// state unlocked: several boards' threads (and --wait's polls) call them at once, so every such
// call is made under this one lock. Reads and writes of an open device stay concurrent.
std::mutex& GlobalCallsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The caller holds GlobalCallsMutex() until the list is freed.
Enumeration Enumerate(std::uint32_t vendorId, std::uint32_t productId) {
    if (vendorId > 0xFFFF || productId > 0xFFFF) {
        return nullptr;  // no USB device has such an id
    }
    return Enumeration(hid_enumerate(static_cast<unsigned short>(vendorId),
                                     static_cast<unsigned short>(productId)));
}

// hidapi's strings are wchar_t, which is UTF-32 here.
std::string ToUtf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (; *text != L'\0'; ++text) {
        auto c = static_cast<std::uint32_t>(*text);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string CannotOpenCause(bool denied, int error) {
    const std::string start = "A Lumaris bootloader is connected but cannot be opened (";
    if (denied) {
        return start + "permission denied). Install " + kUdevRuleFile + ": see the README.";
    }
    return start + (error != 0 ? std::strerror(error) : "reason unknown") + ").";
}

}  // namespace

/// One use of hidapi. hid_exit ends the library for the whole process, so the uses are
/// counted and only the last one to go calls it.
class HidLink::Library {
public:
    Library() {
        std::lock_guard<std::mutex> lock(GlobalCallsMutex());
        held_ = Users() > 0 || hid_init() == 0;
        if (held_) {
            ++Users();
        }
    }
    ~Library() {
        if (!held_) {
            return;
        }
        std::lock_guard<std::mutex> lock(GlobalCallsMutex());
        if (--Users() == 0) {
            hid_exit();
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Held() const { return held_; }

private:
    static int& Users() {
        static int users = 0;
        return users;
    }

    bool held_ = false;
};

void HidLink::DeviceCloser::operator()(hid_device_* device) const {
    hid_close(device);
}

HidLink::HidLink() = default;

HidLink::~HidLink() = default;

void HidLink::LoadHidLibrary() {
    if (!library_) {
        auto library = std::make_unique<Library>();
        if (library->Held()) {
            library_ = std::move(library);
        }
    }
    hidLoaded = library_ != nullptr;
}

FindResult HidLink::FindDevice(std::uint32_t vendorId, std::uint32_t productId) {
    CloseDevice();
    disconnected_ = false;
    cancelled_ = false;
    foundPath_.clear();
    FindResult result;
    if (!hidLoaded) {
        return result;  // no library: as if no device were present
    }
    std::lock_guard<std::mutex> lock(GlobalCallsMutex());
    const Enumeration list = Enumerate(vendorId, productId);
    bool unopenable = false;
    bool denied = false;
    int error = 0;
    for (const hid_device_info* info = list.get(); info != nullptr; info = info->next) {
        if (!Matches(*info, vendorId, productId) ||
            (!devicePath_.empty() && devicePath_ != info->path)) {
            continue;
        }
        errno = 0;
        hid_device* opened = hid_open_path(info->path);
        if (opened == nullptr) {
            const int openError = errno;
            unopenable = true;
            denied = denied || openError == EACCES || openError == EPERM;
            result.mayPass = result.mayPass || openError == EACCES || openError == EPERM ||
                             openError == EBUSY;
            error = error != 0 ? error : openError;
            continue;
        }
        device_.reset(opened);
        foundPath_ = info->path;
        attached = true;
        result.attached = true;
        return result;
    }
    if (unopenable) {
        result.cause = CannotOpenCause(denied, error);
    }
    return result;
}

bool HidLink::BoardDisconnected() const {
    if (!disconnected_.load() || foundPath_.empty() || !library_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(GlobalCallsMutex());
    const Enumeration list = Enumerate(0, 0);
    for (const hid_device_info* info = list.get(); info != nullptr; info = info->next) {
        if (foundPath_ == info->path) {
            return false;  // still listed: the failure was something else
        }
    }
    return true;
}

void HidLink::CloseDevice() {
    device_.reset();
    attached = false;
}

std::size_t HidLink::ReadChunk(std::uint8_t* chunk, std::size_t capacity) {
    if (!attached.load(std::memory_order_relaxed) || !device_ || cancelled_.load()) {
        return 0;
    }
    // The device has no numbered reports: hidapi delivers the data bytes with no report id
    // in front, and the read is over when the call returns.
    const int count =
        hid_read_timeout(device_.get(), chunk, std::min(capacity, kReportData), kReadWaitMs);
    if (count < 0) {
        // What a removed device gives, but not only that: BoardDisconnected asks the list.
        disconnected_ = true;
    }
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

void HidLink::WriteFrame(const std::uint8_t* frame, std::size_t length) {
    if (!attached.load(std::memory_order_relaxed) || !device_ || length == 0) {
        return;
    }
    // Each report may be held by the driver up to its own time-out (a board busy erasing, or
    // whose firmware hangs): a failure then is a missing response, not a removal, and a cancel
    // drops the reports still to go.
    SendAsReports(frame, length, [this](const Report& report) {
        return !cancelled_.load() && hid_write(device_.get(), report.data(), report.size()) >= 0;
    });
}

std::vector<DeviceEntry> HidLink::ListDevices(std::uint32_t vendorId, std::uint32_t productId) {
    std::vector<DeviceEntry> devices;
    const Library library;
    if (!library.Held()) {
        return devices;
    }
    std::lock_guard<std::mutex> lock(GlobalCallsMutex());
    const Enumeration list = Enumerate(vendorId, productId);
    for (const hid_device_info* info = list.get(); info != nullptr; info = info->next) {
        if (Matches(*info, vendorId, productId)) {
            devices.push_back(
                {info->path, ToUtf8(info->serial_number), ToUtf8(info->product_string)});
        }
    }
    return devices;
}

}  // namespace hid
