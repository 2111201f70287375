#include "hid_updater/hid_link_win.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "platform/removed_device.h"
#include "platform/win32/device_tree.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace hid {
namespace {

using platform::win::EntryPoint;
using platform::win::Narrow;

bool SamePath(const std::wstring& path, const std::string& wanted) {
    // Device paths are compared as the system does, without regard to case.
    const std::wstring w = platform::win::Widen(wanted);
    return ::CompareStringOrdinal(path.c_str(), static_cast<int>(path.size()), w.c_str(),
                                  static_cast<int>(w.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

HidLink::HidLink() : api_(win::CurrentHid()) {}

HidLink::~HidLink() {
    CloseDevice();
}

void HidLink::LoadHidLibrary() {
    if (hidLoaded) {
        return;
    }
    // From the system folder only: a hid.dll beside the program is never the system's.
    hidLibrary_ = api_.loadLibrary(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (hidLibrary_ == nullptr) {
        return;  // FindDevice then ends as a search that found nothing
    }
    hidGetHidGuid_ =
        EntryPoint<win::GetHidGuidFn>(api_.getProcAddress(hidLibrary_, "HidD_GetHidGuid"));
    hidGetAttributes_ =
        EntryPoint<win::GetAttributesFn>(api_.getProcAddress(hidLibrary_, "HidD_GetAttributes"));
    hidGetSerialNumber_ = EntryPoint<win::GetSerialNumberFn>(
        api_.getProcAddress(hidLibrary_, "HidD_GetSerialNumberString"));
    hidLoaded = hidGetHidGuid_ != nullptr && hidGetAttributes_ != nullptr;
}

void HidLink::ForEachInterface(
    const std::function<bool(const std::wstring& path, DEVINST node)>& visit) const {
    if (!hidLoaded) {
        return;
    }
    // Fetched afresh on every search, as is the list of present interfaces.
    hidGetHidGuid_(&hidClassGuid_);
    const HDEVINFO list =
        api_.getClassDevs(&hidClassGuid_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        return;
    }
    const auto destroy = [this](HDEVINFO l) { api_.destroyDeviceInfoList(l); };
    const std::unique_ptr<void, decltype(destroy)> owned(list, destroy);
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        if (!api_.enumDeviceInterfaces(list, nullptr, &hidClassGuid_, index, &item)) {
            return;  // ERROR_NO_MORE_ITEMS: the enumeration has ended
        }
        // The first call only asks for the size of the record that holds the path.
        DWORD size = 0;
        api_.getDeviceInterfaceDetail(list, &item, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // Held in DWORDs for the record's alignment.
        std::vector<DWORD> record((size + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(record.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA node{};
        node.cbSize = sizeof node;
        if (!api_.getDeviceInterfaceDetail(list, &item, detail, size, nullptr, &node)) {
            continue;
        }
        const std::size_t chars =
            (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
        const std::wstring path(detail->DevicePath,
                                std::find(detail->DevicePath, detail->DevicePath + chars, L'\0'));
        if (visit(path, node.DevInst)) {
            return;
        }
    }
}

HANDLE HidLink::Open(const std::wstring& path, DWORD flags) {
    const HANDLE h =
        api_.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void HidLink::Close(HANDLE& handle) {
    if (handle != nullptr) {
        // Whatever is still pending on it, from any thread, ends before the handle does.
        api_.cancelIoEx(handle, nullptr);
        api_.closeHandle(handle);
        handle = nullptr;
    }
}

bool HidLink::QueryIds(HANDLE device, std::uint32_t& vendorId, std::uint32_t& productId) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (device == nullptr || !hidGetAttributes_(device, &attributes)) {
        return false;  // a device that cannot be opened has no attributes to give
    }
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

FindResult HidLink::FindDevice(std::uint32_t vendorId, std::uint32_t productId) {
    CloseDevice();
    disconnected_ = false;
    cancelled_.store(false);
    foundPath_.clear();
    FindResult result;
    ForEachInterface([&](const std::wstring& path, DEVINST) {
        if (!devicePath_.empty() && !SamePath(path, devicePath_)) {
            return false;
        }
        // Both overlapped, so that a write to a board that takes no reports can be bounded.
        writeHandle_ = Open(path, FILE_FLAG_OVERLAPPED);
        if (writeHandle_ == nullptr && !devicePath_.empty()) {
            // The board named, held by another program for now: --wait tries again.
            const DWORD error = ::GetLastError();
            result.mayPass = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        }
        readHandle_ = Open(path, FILE_FLAG_OVERLAPPED);
        std::uint32_t vendor = 0;
        std::uint32_t product = 0;
        if (writeHandle_ != nullptr && QueryIds(readHandle_, vendor, product) &&
            IdsMatch(vendor, product, vendorId, productId)) {
            foundPath_ = Narrow(path);
            return true;  // the first match is the board; later ones are not looked at
        }
        Close(writeHandle_);
        Close(readHandle_);
        return false;
    });
    if (readHandle_ == nullptr) {
        return result;
    }
    attached = true;
    result.attached = true;
    if (window_ != nullptr) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = hidClassGuid_;
        // Nothing depends on the notifications: a failed registration is not an error.
        deviceNotification_ =
            api_.registerDeviceNotification(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    return result;
}

void HidLink::CloseDevice() {
    if (!attached.load()) {
        return;
    }
    Close(writeHandle_);
    Close(readHandle_);
    attached = false;
    if (deviceNotification_ != nullptr) {
        api_.unregisterDeviceNotification(deviceNotification_);
        deviceNotification_ = nullptr;
    }
}

bool HidLink::BoardDisconnected() const {
    // The codes of a removed device are also those of a stalled transfer: the interface must
    // be gone from the list as well.
    if (!disconnected_.load() || foundPath_.empty()) {
        return false;
    }
    bool listed = false;
    ForEachInterface([&](const std::wstring& path, DEVINST) {
        listed = SamePath(path, foundPath_);
        return listed;
    });
    return !listed;
}

void HidLink::NoteFailure(DWORD error) {
    if (platform::win::IsRemovedDeviceError(error)) {
        disconnected_ = true;
    }
}

std::size_t HidLink::ReadChunk(std::uint8_t* chunk, std::size_t capacity) {
    if (!attached.load(std::memory_order_relaxed) || readHandle_ == nullptr || cancelled_.load()) {
        return 0;
    }
    const HANDLE event = api_.createEvent(nullptr, FALSE, FALSE, nullptr);  // auto-reset
    if (event == nullptr) {
        return 0;
    }
    const auto release = [this](HANDLE e) { api_.closeHandle(e); };
    const std::unique_ptr<void, decltype(release)> owned(event, release);

    // The report and its completion record live until the read has completed, cancelled or
    // not: the system writes into them until then, so this function waits for that.
    Report report{};
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD count = 0;
    bool done = api_.readFile(readHandle_, report.data(), static_cast<DWORD>(report.size()),
                              nullptr, &overlapped) != FALSE;
    if (!done) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            NoteFailure(error);
            return 0;
        }
        if (cancelled_.load() || api_.waitForSingleObject(event, kReadWaitMs) != WAIT_OBJECT_0) {
            api_.cancelIo(readHandle_);
        }
    }
    // A report that completed while the read was being cancelled is the board's and is kept.
    done = api_.getOverlappedResult(readHandle_, &overlapped, &count, TRUE) != FALSE;
    if (!done) {
        NoteFailure(::GetLastError());
    }
    if (!done || count <= 1) {
        return 0;
    }
    // The report id is not looked at; the data bytes after it go to the decoder whole.
    const std::size_t data = std::min<std::size_t>({count - 1, kReportData, capacity});
    std::copy_n(report.begin() + 1, data, chunk);
    return data;
}

void HidLink::WriteFrame(const std::uint8_t* frame, std::size_t length) {
    if (!attached.load(std::memory_order_relaxed) || writeHandle_ == nullptr || length == 0) {
        return;
    }
    const HANDLE event = api_.createEvent(nullptr, FALSE, FALSE, nullptr);  // auto-reset
    if (event == nullptr) {
        return;
    }
    const auto release = [this](HANDLE e) { api_.closeHandle(e); };
    const std::unique_ptr<void, decltype(release)> owned(event, release);
    // A report that did not go out ends the frame: the worker resends it whole.
    SendAsReports(frame, length, [&](const Report& report) {
        if (cancelled_.load()) {
            return false;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        bool done = api_.writeFile(writeHandle_, report.data(), static_cast<DWORD>(report.size()),
                                   nullptr, &overlapped) != FALSE;
        const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
        if (!done && error != ERROR_IO_PENDING) {
            NoteFailure(error);
        } else if (!done) {
            // A board busy erasing takes no report until it is done: wait as long as it takes.
            // What bounds a board that never takes one again is the stall watch and the stop's
            // CancelPending, which may also have run just before this write started.
            if (cancelled_.load()) {
                api_.cancelIoEx(writeHandle_, &overlapped);
            }
            // The report and its completion record stay until the write has completed.
            DWORD count = 0;
            done = api_.getOverlappedResult(writeHandle_, &overlapped, &count, TRUE) != FALSE;
            if (!done) {
                NoteFailure(::GetLastError());
            }
        }
        // Every failed write ends here, ERROR_OPERATION_ABORTED for one cancelled above.
        return done;
    });
}

void HidLink::CancelPending() {
    cancelled_.store(true);
    // From another thread: CancelIo would only reach this thread's own requests.
    for (const HANDLE handle : {writeHandle_, readHandle_}) {
        if (handle != nullptr) {
            api_.cancelIoEx(handle, nullptr);
        }
    }
}

std::string HidLink::SerialNumber(HANDLE device) const {
    if (device == nullptr || hidGetSerialNumber_ == nullptr) {
        return {};
    }
    // A USB string descriptor holds at most 126 UTF-16 units; one NUL always stays.
    wchar_t serial[128] = {};
    if (!hidGetSerialNumber_(device, serial, sizeof serial - sizeof(wchar_t))) {
        return {};
    }
    return Narrow(serial);
}

void HidLink::Describe(DEVINST node, DeviceEntry& entry) const {
    const std::vector<platform::win::DeviceNode> chain =
        platform::win::ReadDeviceChain(api_.tree, node);
    if (chain.empty()) {
        return;  // gone from the tree since it was listed
    }
    entry.device = platform::win::DeviceKey(chain.front());
    // The HID device's own node has no location: its socket is its parent's.
    const platform::win::UsbFacts facts = platform::win::UsbFactsOf(chain, 1);
    if (facts.usb) {
        entry.usbPath = facts.location;
    }
    if (entry.serialNumber.empty()) {
        entry.serialNumber = facts.serialNumber;
    }
    if (entry.usbId.empty()) {
        entry.usbId = facts.usbId;
    }
}

std::vector<DeviceEntry> HidLink::ListDevices(std::uint32_t vendorId, std::uint32_t productId) {
    std::vector<DeviceEntry> devices;
    HidLink link;
    link.LoadHidLibrary();
    link.ForEachInterface([&](const std::wstring& path, DEVINST node) {
        HANDLE device = link.Open(path, FILE_FLAG_OVERLAPPED);
        std::uint32_t vendor = 0;
        std::uint32_t product = 0;
        if (link.QueryIds(device, vendor, product) &&
            IdsMatch(vendor, product, vendorId, productId)) {
            DeviceEntry entry{Narrow(path), link.SerialNumber(device), {}};
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(vendor & 0xFFFF),
                          static_cast<unsigned>(product & 0xFFFF));
            entry.usbId = ids;
            link.Describe(node, entry);
            devices.push_back(std::move(entry));
        }
        link.Close(device);
        return false;
    });
    return devices;
}

DeviceEntry HidLink::DeviceAt(const std::string& path) {
    DeviceEntry entry;
    HidLink link;
    link.LoadHidLibrary();
    link.ForEachInterface([&](const std::wstring& listed, DEVINST node) {
        if (!SamePath(listed, path)) {
            return false;
        }
        entry.path = Narrow(listed);
        link.Describe(node, entry);
        return true;
    });
    return entry;
}

}  // namespace hid
