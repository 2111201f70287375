#include "tests/fakes/fake_win32_hid.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "tools/boardsim/sim_board.h"

namespace fakewinhid {
namespace {

constexpr std::size_t kData = 64;
// The report id in byte 0 plus the data: 1 + 64 = 65 bytes, the length that writes must have and
// reads must have room for.
constexpr std::size_t kReport = kData + 1;
// The completion states the system leaves in OVERLAPPED::Internal.
constexpr ULONG_PTR kStatusSuccess = 0;
// Callers may test Internal themselves, as HasOverlappedIoCompleted does, so a request must carry
// this value for as long as it is pending.
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
// The device-interface class of HID devices.
constexpr GUID kHidGuid = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// Stand-ins for the library's module and the notification registration.
int hidModule;
// Only the addresses of these two objects are used, as non-null values that later calls can
// recognise.
int notificationToken;

struct Device {
    std::wstring path;
    std::wstring serial;
    std::vector<TreeNode> nodes;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    boardsim::SimBoard* board = nullptr;
    bool openable = true;
    // While false, WriteFileFake holds reports instead of passing them to the board.
    bool takesReports = true;
    bool ignoresCancel = false;  ///< a held write survives CancelIoEx and CloseHandle
    // Zero means no hold, a positive value a hold of that many ms, a negative one a hold without
    // end.
    int holdAfterEraseMs = 0;
    // The default value means that no timed hold runs. A device stopped by SetTakesReports(false)
    // alone keeps it and so is not released by time.
    std::chrono::steady_clock::time_point heldUntil{};  ///< while holding after an Erase
    // Answers that no read has asked for yet; they wait here until a ReadFileFake on the device
    // fetches them.
    std::deque<std::array<std::uint8_t, kReport>> inputReports;
    // Holds refused and held buffers too, since WriteFileFake records before it checks anything.
    std::vector<std::vector<std::uint8_t>> written;
};

struct Open {
    Device* device = nullptr;
    bool overlapped = false;
};

// A pending read or overlapped write.
struct PendingRead {
    HANDLE handle;
    // Null for a write. For a read, the caller's memory, which must stay valid until the request
    // completes, as must the OVERLAPPED.
    std::uint8_t* buffer;
    OVERLAPPED* overlapped;
    bool write = false;
    // A copy of the bytes, because the board sees them only when the hold ends, long after
    // WriteFile has returned.
    std::vector<std::uint8_t> report = {};  ///< a held write's report
};

// A snapshot of the devices present when the list was made; a device added later appears only in a
// new list.
struct DeviceList {
    std::vector<Device*> devices;
};

struct State {
    std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices;
    bool libraryMissing = false;
    std::map<HANDLE, Open> handles;
    // Reads and held overlapped writes of every handle, in the order issued. Searches from the
    // front therefore find the oldest request.
    std::deque<PendingRead> pending;
    // Synchronous writes held by a device that takes no reports wake on a change of their
    // handle's count, which cancelling or closing the handle makes.
    std::condition_variable syncCancelled;
    // A count and not a flag: each held write compares it with the value at its own start, so an
    // earlier cancel does not end a later write.
    std::map<HANDLE, int> handleCancels;
    // The lists not yet destroyed. A handle is looked up here before it is dereferenced, so a
    // stale one is refused and not followed.
    std::set<DeviceList*> lists;
    Calls calls;
    std::vector<boardsim::Emission> emissions;
};

// Built on first use and shared by all functions here. The reference comes without the lock; each
// caller takes the mutex itself.
State& Fake() {
    static State state;
    return state;
}

// Sets the error and returns false, which converts to FALSE, so a caller can refuse in a single
// return statement.
bool Fail(DWORD error) {
    ::SetLastError(error);
    return false;
}

// A device's tree nodes as DEVINSTs: the device's place in the list, then the node's level.
constexpr DEVINST kLevels = 16;

DEVINST NodeOf(std::size_t device, std::size_t level) {
    return static_cast<DEVINST>((device + 1) * kLevels + level);
}

// The node that node names; nullptr when the tree has none (under the lock).
const TreeNode* Node(State& s, DEVINST node) {
    const std::size_t device = node / kLevels;
    const std::size_t level = node % kLevels;
    if (device == 0 || device > s.devices.size() || level >= s.devices[device - 1]->nodes.size())
        return nullptr;
    return &s.devices[device - 1]->nodes[level];
}

// Completes a pending read as the system does: the report, then the status and count in the
// OVERLAPPED, then the event. Under the lock.
void Complete(State& s, const PendingRead& read, const std::uint8_t* report) {
    // A write gets here only by being cancelled: Deliver skips writes, and EndHold completes the
    // successful ones itself.
    if (read.write) {
        read.overlapped->InternalHigh = 0;
        read.overlapped->Internal = kStatusCancelled;
        ++s.calls.cancelledWrites;
        --s.calls.pendingWrites;
        ::SetEvent(read.overlapped->hEvent);
        return;
    }
    // A null report means cancelled. The copy of 65 bytes fits because ReadFileFake refuses
    // shorter buffers.
    if (report != nullptr) {
        std::memcpy(read.buffer, report, kReport);
        read.overlapped->InternalHigh = kReport;
        read.overlapped->Internal = kStatusSuccess;
    } else {
        read.overlapped->InternalHigh = 0;
        read.overlapped->Internal = kStatusCancelled;
        ++s.calls.cancelledReads;
    }
    --s.calls.pendingReads;
    ::SetEvent(read.overlapped->hEvent);
}

// Hands waiting input reports to the device's pending reads, oldest first.
void Deliver(State& s, Device& device) {
    // Each report completes one read, and the loop stops when either runs out. With three reports
    // and two pending reads, both reads complete and the third report stays queued for the next
    // ReadFileFake.
    for (auto it = s.pending.begin(); it != s.pending.end() && !device.inputReports.empty();) {
        // The write test must come first. A write that ignores cancelling can outlast its handle,
        // and at() would throw for a handle no longer in the map.
        if (it->write || s.handles.at(it->handle).device != &device) {
            ++it;
            continue;
        }
        Complete(s, *it, device.inputReports.front().data());
        device.inputReports.pop_front();
        it = s.pending.erase(it);
    }
}

// Cancels the I/O pending on handle: all of it, or the one request of overlapped.
void CancelReads(State& s, HANDLE handle, const OVERLAPPED* overlapped = nullptr) {
    // Only a cancel of the whole handle wakes synchronous writes; they have no OVERLAPPED by which
    // a single one could be named.
    if (overlapped == nullptr) {
        ++s.handleCancels[handle];
        s.syncCancelled.notify_all();
    }
    for (auto it = s.pending.begin(); it != s.pending.end();) {
        // The handle comparison comes before at(), and callers make sure that the handle is still
        // open.
        const bool kept = it->write && it->handle == handle &&
                          s.handles.at(handle).device->ignoresCancel;
        if (it->handle == handle && (overlapped == nullptr || it->overlapped == overlapped) &&
            !kept) {
            Complete(s, *it, nullptr);
            it = s.pending.erase(it);
        } else {
            ++it;
        }
    }
}

// The board takes a report: its answers become input reports; an Erase starts a hold.
void Take(State& s, Device& d, const std::uint8_t* bytes) {
    // Counts reports the device has taken, not those refused or still held.
    ++s.calls.writes;
    // Byte 0 is the report id, so bytes 1 and 2 are the first two data bytes. The hold starts
    // before the board answers, yet this report still goes through; the next write is the first to
    // be held. With 50 ms, writes are held until 50 ms from now.
    if (d.holdAfterEraseMs != 0 && bytes[1] == 0x01 && bytes[2] == 0x02) {
        d.takesReports = false;
        d.heldUntil = d.holdAfterEraseMs < 0
                          ? std::chrono::steady_clock::time_point::max()
                          : std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(d.holdAfterEraseMs);
    }
    if (d.board != nullptr) {
        // The vector is reused between reports and emptied here, so the loop below sees no answers
        // to an earlier one.
        s.emissions.clear();
        d.board->Receive(bytes + 1, kData, s.emissions);
        // Each response as input reports: report id 0, then the board's 64 bytes.
        for (const auto& e : s.emissions) {
            for (const auto& data : boardsim::HidReportData(e)) {
                // Zero-filled, which already sets report id 0 in byte 0; the data starts at byte
                // 1.
                std::array<std::uint8_t, kReport> report{};
                std::copy(data.begin(), data.end(), report.begin() + 1);
                d.inputReports.push_back(report);
            }
        }
        // Needed for reads that were issued before the answer existed; without it they would stay
        // pending until another read came.
        Deliver(s, d);
    }
}

// A hold after an Erase that has run out: the held writes complete, oldest first.
void EndHold(State& s, Device& d) {
    // No timer runs: this check is made when a write arrives, while GetOverlappedResultFake waits,
    // and from SetTakesReports. The default time means there is no timed hold to end, a later time
    // that it still runs.
    if (d.heldUntil == std::chrono::steady_clock::time_point{} ||
        std::chrono::steady_clock::now() < d.heldUntil) {
        return;
    }
    // Cleared before the loop, because Take may set a new hold that must not be wiped out.
    d.heldUntil = {};
    d.takesReports = true;
    // The condition is tested again after each report. If a held Erase is released with a 50 ms
    // hold set, Take stops the device again and the writes behind the Erase wait another 50 ms.
    while (d.takesReports) {
        // Writes whose handle has been closed are passed over, so their reports never reach the
        // board.
        auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const PendingRead& p) {
            return p.write && s.handles.count(p.handle) != 0 && s.handles.at(p.handle).device == &d;
        });
        if (it == s.pending.end()) {
            break;
        }
        // Copied out because the entry is erased next, and Take can remove further entries from
        // the queue through Deliver.
        const PendingRead held = *it;
        s.pending.erase(it);
        --s.calls.pendingWrites;
        held.overlapped->InternalHigh = kReport;
        held.overlapped->Internal = kStatusSuccess;
        ::SetEvent(held.overlapped->hEvent);
        Take(s, d, held.report.data());
    }
}

void WINAPI GetHidGuid(GUID* guid) {
    *guid = kHidGuid;
}

BOOLEAN WINAPI GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.handles.find(device);
    // The caller must fill in Size beforehand, as the real function demands.
    if (it == s.handles.end() || attributes->Size != sizeof(HIDD_ATTRIBUTES)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    ++s.calls.attributeQueries;
    // Handles opened without FILE_FLAG_OVERLAPPED are counted separately, so a test can tell which
    // kind was queried.
    if (!it->second.overlapped) {
        ++s.calls.attributeQueriesOnSyncHandle;
    }
    attributes->VendorID = it->second.device->vendorId;
    attributes->ProductID = it->second.device->productId;
    attributes->VersionNumber = 0x0100;
    return TRUE;
}

BOOLEAN WINAPI GetSerialNumber(HANDLE device, PVOID buffer, ULONG length) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.handles.find(device);
    if (it == s.handles.end() || buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    ++s.calls.serialQueries;
    const std::wstring& serial = it->second.device->serial;
    if (serial.empty()) {
        return Fail(ERROR_GEN_FAILURE);  // the device answers no string descriptor for it
    }
    if ((serial.size() + 1) * sizeof(wchar_t) > length) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    std::memcpy(buffer, serial.c_str(), (serial.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

// cfgmgr32's device tree over the devices' nodes.
CONFIGRET WINAPI GetDeviceId(DEVINST node, PWSTR buffer, ULONG length, ULONG flags) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const TreeNode* n = Node(s, node);
    if (buffer == nullptr || flags != 0) {
        return CR_INVALID_POINTER;
    }
    if (n == nullptr) {
        return CR_NO_SUCH_DEVNODE;
    }
    if (n->instanceId.size() + 1 > length) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, n->instanceId.c_str(), (n->instanceId.size() + 1) * sizeof(wchar_t));
    return CR_SUCCESS;
}

CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST node, ULONG flags) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (parent == nullptr || flags != 0) {
        return CR_INVALID_POINTER;
    }
    if (Node(s, node) == nullptr || Node(s, node + 1) == nullptr) {
        return CR_NO_SUCH_DEVNODE;
    }
    *parent = node + 1;
    return CR_SUCCESS;
}

// What a property read gives: the value's bytes, or CR_BUFFER_SMALL with the size it needs.
CONFIGRET Give(const void* value, ULONG size, PVOID buffer, PULONG length) {
    const ULONG room = *length;
    *length = size;
    if (buffer == nullptr || room < size) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, value, size);
    return CR_SUCCESS;
}

CONFIGRET WINAPI GetRegistryProperty(DEVINST node, ULONG property, PULONG type, PVOID buffer,
                                     PULONG length, ULONG flags) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const TreeNode* n = Node(s, node);
    if (length == nullptr || flags != 0) {
        return CR_INVALID_POINTER;
    }
    if (n == nullptr) {
        return CR_NO_SUCH_DEVNODE;
    }
    if (property == CM_DRP_CAPABILITIES) {
        const DWORD capabilities = CM_DEVCAP_REMOVABLE | (n->uniqueId ? CM_DEVCAP_UNIQUEID : 0);
        if (type != nullptr) {
            *type = REG_DWORD;
        }
        return Give(&capabilities, sizeof capabilities, buffer, length);
    }
    const std::wstring* text = property == CM_DRP_HARDWAREID       ? &n->hardwareId
                               : property == CM_DRP_LOCATION_PATHS ? &n->locationPath
                                                                   : nullptr;
    if (text == nullptr || text->empty()) {
        return CR_NO_SUCH_VALUE;
    }
    // One string of a REG_MULTI_SZ: the string, its NUL and the list's.
    std::wstring multi = *text;
    multi.push_back(L'\0');
    multi.push_back(L'\0');
    if (type != nullptr) {
        *type = REG_MULTI_SZ;
    }
    return Give(multi.data(), static_cast<ULONG>(multi.size() * sizeof(wchar_t)), buffer, length);
}

CONFIGRET WINAPI GetProperty(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                             PULONG length, ULONG flags) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const TreeNode* n = Node(s, node);
    if (key == nullptr || type == nullptr || length == nullptr || flags != 0) {
        return CR_INVALID_POINTER;
    }
    if (n == nullptr) {
        return CR_NO_SUCH_DEVNODE;
    }
    if (!IsEqualDevPropKey(*key, platform::win::kLastArrivalDate) || n->arrival == 0) {
        return CR_NO_SUCH_VALUE;
    }
    FILETIME arrived{};
    arrived.dwLowDateTime = static_cast<DWORD>(n->arrival);
    arrived.dwHighDateTime = static_cast<DWORD>(n->arrival >> 32);
    *type = DEVPROP_TYPE_FILETIME;
    return Give(&arrived, sizeof arrived, buffer, length);
}

HMODULE WINAPI LoadLibraryFake(LPCWSTR name, HANDLE file, DWORD flags) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Recorded before the missing-library check, so failed attempts show up too.
    s.calls.librariesLoaded.emplace_back(name);
    // The file argument of LoadLibraryExW is reserved and must be null. A call that passes one is
    // recorded with all flag bits set, which a test comparing flags will notice.
    s.calls.libraryFlags.push_back(file == nullptr ? flags : ~DWORD{0});
    if (s.libraryMissing) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(&hidModule);
}

FARPROC WINAPI GetProcAddressFake(HMODULE module, LPCSTR name) {
    if (module != reinterpret_cast<HMODULE>(&hidModule)) {
        return nullptr;
    }
    const std::string_view n(name);
    if (n == "HidD_GetHidGuid") {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetHidGuid));
    }
    if (n == "HidD_GetAttributes") {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetAttributes));
    }
    if (n == "HidD_GetSerialNumberString") {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetSerialNumber));
    }
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCWSTR enumerator, HWND parent, DWORD flags) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only one combination is accepted: present devices, by interface, of the HID class. Anything
    // else fails, so a wrong argument shows up in the test.
    if (guid == nullptr || !IsEqualGUID(*guid, kHidGuid) || enumerator != nullptr ||
        parent != nullptr || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The caller owns the list through the returned handle until DestroyDeviceInfoList; openLists
    // counts those not yet given back.
    auto* list = new DeviceList;
    for (const auto& d : s.devices) {
        list->devices.push_back(d.get());
    }
    s.lists.insert(list);
    ++s.calls.deviceLists;
    ++s.calls.openLists;
    return list;
}

BOOL WINAPI DestroyDeviceInfoList(HDEVINFO handle) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* list = static_cast<DeviceList*>(handle);
    // The erase doubles as the validity check, so destroying a list twice fails with
    // ERROR_INVALID_HANDLE and does not delete it again.
    if (s.lists.erase(list) == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    delete list;
    --s.calls.openLists;
    return TRUE;
}

BOOL WINAPI EnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA info, const GUID* guid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* list = static_cast<DeviceList*>(handle);
    if (s.lists.count(list) == 0 || info != nullptr || !IsEqualGUID(*guid, kHidGuid)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // The regular end of an enumeration: callers count index up from 0 until they see this error.
    if (index >= list->devices.size()) {
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    data->InterfaceClassGuid = kHidGuid;
    data->Flags = SPINT_ACTIVE;
    // Carries the position to GetDeviceInterfaceDetail. It is stored plus one, so index 0 gives 1
    // and a zeroed structure is recognised as not filled in.
    data->Reserved = index + 1;
    return TRUE;
}

BOOL WINAPI GetDeviceInterfaceDetail(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                     PDWORD required, PSP_DEVINFO_DATA info) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* list = static_cast<DeviceList*>(handle);
    if (s.lists.count(list) == 0 || data->Reserved == 0 || data->Reserved > list->devices.size()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (info != nullptr && info->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    const Device* device = list->devices[data->Reserved - 1];
    const std::wstring& path = device->path;
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                           (path.size() + 1) * sizeof(wchar_t));
    if (required != nullptr) {
        *required = needed;
    }
    if (detail == nullptr || size < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    if (info != nullptr) {
        // The device's own node, whether or not the tree has it.
        const auto at = std::find_if(s.devices.begin(), s.devices.end(),
                                     [&](const auto& d) { return d.get() == device; });
        info->DevInst =
            at == s.devices.end() ? 0 : NodeOf(static_cast<std::size_t>(at - s.devices.begin()), 0);
        info->ClassGuid = kHidGuid;
    }
    return TRUE;
}

HANDLE WINAPI CreateFileFake(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    Device* device = nullptr;
    // The path must match exactly, including case. If two devices share one, the one added last is
    // opened.
    for (const auto& d : s.devices) {
        if (d->path == path) {
            device = d.get();
        }
    }
    if (device == nullptr) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Checked after the lookup, so an unknown path gives ERROR_FILE_NOT_FOUND whatever the other
    // arguments are. FILE_FLAG_OVERLAPPED is the only flag allowed, and it is optional.
    if (access != (GENERIC_READ | GENERIC_WRITE) || share != (FILE_SHARE_READ | FILE_SHARE_WRITE) ||
        security != nullptr || disposition != OPEN_EXISTING ||
        (flags & ~FILE_FLAG_OVERLAPPED) != 0 || templateFile != nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!device->openable) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A kernel object of the system's gives each device handle its own value.
    const HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.handles[handle] = {device, (flags & FILE_FLAG_OVERLAPPED) != 0};
    // opens only grows, while openHandles falls again on close and so shows handles left open.
    ++s.calls.opens;
    ++s.calls.openHandles;
    if ((flags & FILE_FLAG_OVERLAPPED) != 0) {
        ++s.calls.overlappedOpens;
    }
    return handle;
}

BOOL WINAPI CloseHandleFake(HANDLE handle) {
    State& s = Fake();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Event handles from CreateEventFake come through here too. They are not in the map and
        // are just closed. For a device handle the cancel must precede the erase, because
        // CancelReads looks the handle up.
        if (s.handles.count(handle) != 0) {
            // Closing a handle ends the I/O pending on it.
            CancelReads(s, handle);
            s.handles.erase(handle);
            s.handleCancels.erase(handle);
            --s.calls.openHandles;
        }
    }
    return ::CloseHandle(handle);
}

BOOL WINAPI WriteFileFake(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD written,
                          LPOVERLAPPED overlapped) {
    State& s = Fake();
    // A unique_lock, because a held synchronous write has to give up the mutex while it waits.
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    Device& d = *it->second.device;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    d.written.emplace_back(bytes, bytes + length);
    // Exactly the output report's length, and the device has report id 0 only; a synchronous
    // write on an overlapped handle needs its OVERLAPPED.
    if (length != kReport || bytes[0] != 0 || (it->second.overlapped && overlapped == nullptr) ||
        (!it->second.overlapped && overlapped != nullptr)) {
        ++s.calls.badWrites;
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Done before the test below, so that after an expired hold the older held writes reach the
    // board ahead of this one. If one of them is an Erase that starts a new hold, this write is
    // held as well.
    EndHold(s, d);
    if (!d.takesReports) {
        ++s.calls.pendingWrites;
        if (overlapped != nullptr) {
            overlapped->Internal = kStatusPending;
            overlapped->InternalHigh = 0;
            ::ResetEvent(overlapped->hEvent);
            s.pending.push_back(
                {handle, nullptr, overlapped, true, std::vector<std::uint8_t>(bytes, bytes + length)});
            // The normal outcome for a held overlapped write: FALSE with ERROR_IO_PENDING, the
            // result following through the OVERLAPPED.
            return Fail(ERROR_IO_PENDING);
        }
        // Held until another thread cancels the handle's I/O or closes it; a test that waits
        // for more than the safety bound has failed already.
        const int cancels = s.handleCancels[handle];
        // Waiting releases the mutex, without which no other thread could cancel or close. The
        // handle is tested first because closing it also erases its count.
        s.syncCancelled.wait_for(lock, std::chrono::seconds(kHeldWriteSafetyS), [&] {
            return s.handles.count(handle) == 0 || s.handleCancels[handle] != cancels;
        });
        // Cancel, close and the time bound all end alike: the write fails and its report never
        // reaches the board.
        --s.calls.pendingWrites;
        ++s.calls.cancelledWrites;
        return Fail(ERROR_OPERATION_ABORTED);
    }
    if (written != nullptr) {
        *written = length;
    }
    if (overlapped != nullptr) {
        // Completed at once, as the system may: the status, the count, the event.
        overlapped->Internal = kStatusSuccess;
        overlapped->InternalHigh = length;
        ::SetEvent(overlapped->hEvent);
    }
    // Runs under the same lock as the completion above, so answers are queued, and matched to
    // pending reads, before the write returns.
    Take(s, d, bytes);
    return TRUE;
}

BOOL WINAPI ReadFileFake(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD read,
                         LPOVERLAPPED overlapped) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counts every call, refused ones included.
    ++s.calls.reads;
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Only overlapped here; a buffer shorter than the input report is refused.
    if (!it->second.overlapped || overlapped == nullptr || overlapped->hEvent == nullptr ||
        read != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (length < kReport) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    ::ResetEvent(overlapped->hEvent);
    // From here until completion or cancel, the buffer and the OVERLAPPED are written to by
    // whichever thread completes the read.
    s.pending.push_back({handle, static_cast<std::uint8_t*>(buffer), overlapped});
    ++s.calls.pendingReads;
    // A report that was already waiting completes the read at once, before this call returns.
    Deliver(s, *it->second.device);
    // Reported even if the read has just completed, so the caller has one path to the result: the
    // event, then GetOverlappedResult.
    return Fail(ERROR_IO_PENDING);
}

HANDLE WINAPI CreateEventFake(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                              LPCWSTR name) {
    {
        State& s = Fake();
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.calls.eventsCreated;
        if (manualReset) {
            ++s.calls.manualResetEvents;
        }
    }
    // A real event, since completions signal it with SetEvent and waits go to the system.
    return ::CreateEventW(security, manualReset, initialState, name);
}

DWORD WINAPI WaitFake(HANDLE handle, DWORD ms) {
    {
        State& s = Fake();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.calls.lastWaitMs = ms;
    }
    // Waits without the lock; holding it would keep other threads from completing the very request
    // that is awaited.
    return ::WaitForSingleObject(handle, ms);
}

// Requests are not tied to a thread here, so this ends the handle's I/O whichever thread issued
// it.
BOOL WINAPI CancelIoFake(HANDLE handle) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.cancels;
    if (s.handles.count(handle) == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    CancelReads(s, handle);
    return TRUE;
}

BOOL WINAPI CancelIoExFake(HANDLE handle, LPOVERLAPPED overlapped) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.cancels;
    if (s.handles.count(handle) == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // A null overlapped cancels everything on the handle, otherwise just the matching request. The
    // call succeeds even if nothing matched.
    CancelReads(s, handle, overlapped);
    return TRUE;
}

BOOL WINAPI GetOverlappedResultFake(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD count,
                                    BOOL wait) {
    State& s = Fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    // A request that has completed can still be collected after its handle is closed, because its
    // result lies in the caller's OVERLAPPED.
    if (s.handles.count(handle) == 0 && overlapped->Internal == kStatusPending) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (overlapped->Internal == kStatusPending) {
        if (!wait) {
            return Fail(ERROR_IO_INCOMPLETE);
        }
        // A hold after an Erase ends on its own time: looked at while waiting.
        while (overlapped->Internal == kStatusPending) {
            for (auto& d : s.devices) {
                EndHold(s, *d);
            }
            // Unlocked so that other threads can complete the request. The wait is cut into 10 ms
            // slices because nothing signals the event when a hold runs out; a 25 ms hold is
            // noticed after about the third slice.
            lock.unlock();
            ::WaitForSingleObject(overlapped->hEvent, 10);
            lock.lock();
        }
    }
    *count = static_cast<DWORD>(overlapped->InternalHigh);
    // Whatever is neither pending nor successful was cancelled; the count is then 0.
    if (overlapped->Internal != kStatusSuccess) {
        return Fail(ERROR_OPERATION_ABORTED);
    }
    return TRUE;
}

HDEVNOTIFY WINAPI RegisterFake(HANDLE recipient, LPVOID filter, DWORD flags) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    // Accepts just a window as recipient and a filter for the HID interface class whose size field
    // is filled in.
    if (recipient == nullptr || f == nullptr || f->dbcc_size != sizeof(*f) ||
        f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        !IsEqualGUID(f->dbcc_classguid, kHidGuid) || flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // registrations counts those in force and falls on unregistering; registrationsMade keeps the
    // total.
    ++s.calls.registrations;
    ++s.calls.registrationsMade;
    return &notificationToken;
}

BOOL WINAPI UnregisterFake(HDEVNOTIFY notification) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Every registration gets the same token, so the count decides whether one is left to remove.
    if (notification != &notificationToken || s.calls.registrations == 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    --s.calls.registrations;
    return TRUE;
}

}  // namespace

void Reset() {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Open handles, pending requests and device lists are left as they are, and they refer to the
    // devices destroyed here. Close them before calling this.
    s.devices.clear();
    s.libraryMissing = false;
    s.calls = {};
}

void AddDevice(const std::wstring& path, std::uint16_t vendorId, std::uint16_t productId,
               boardsim::SimBoard* board, bool openable) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto device = std::make_unique<Device>();
    device->path = path;
    device->vendorId = vendorId;
    device->productId = productId;
    device->board = board;
    device->openable = openable;
    s.devices.push_back(std::move(device));
}

void SetSerialNumber(const std::wstring& path, const std::wstring& serial) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    for (const auto& d : Fake().devices) {
        if (d->path == path) {
            d->serial = serial;
        }
    }
}

void SetTreeNodes(const std::wstring& path, std::vector<TreeNode> nodes) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    for (const auto& d : Fake().devices) {
        if (d->path == path) {
            d->nodes = nodes;
        }
    }
}

void SetTakesReports(const std::wstring& path, bool takes) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    for (const auto& d : Fake().devices) {
        if (d->path == path) {
            d->takesReports = takes;
            if (takes) {
                // The earliest possible time differs from the default and has already passed, so
                // EndHold releases the held overlapped writes at once. A held Erase among them can
                // start a new hold.
                d->heldUntil = std::chrono::steady_clock::time_point::min();
                EndHold(Fake(), *d);
            }
        }
    }
}

void SetIgnoresCancel(const std::wstring& path, bool ignores) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    for (const auto& d : Fake().devices) {
        if (d->path == path) {
            d->ignoresCancel = ignores;
        }
    }
}

void SetHoldAfterErase(const std::wstring& path, int ms) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    for (const auto& d : Fake().devices) {
        if (d->path == path) {
            // Takes effect with the next Erase; a hold that is already running keeps its end time.
            d->holdAfterEraseMs = ms;
        }
    }
}

void SetLibraryMissing(bool missing) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().libraryMissing = missing;
}

Calls Recorded() {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    // Returns a copy made under the lock, so the numbers belong together and do not change later.
    return Fake().calls;
}

std::vector<std::vector<std::uint8_t>> Written(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    // The first device with this path answers. An unknown path gives an empty list, just like a
    // device that was never written to.
    for (const auto& d : Fake().devices) {
        if (d->path == path) {
            return d->written;
        }
    }
    return {};
}

const hid::win::Win32Hid& Table() {
    static const hid::win::Win32Hid table = {
        LoadLibraryFake,
        GetProcAddressFake,
        GetClassDevs,
        EnumDeviceInterfaces,
        GetDeviceInterfaceDetail,
        DestroyDeviceInfoList,
        CreateFileFake,
        ReadFileFake,
        WriteFileFake,
        CreateEventFake,
        WaitFake,
        CancelIoFake,
        CancelIoExFake,
        GetOverlappedResultFake,
        CloseHandleFake,
        RegisterFake,
        UnregisterFake,
        {GetParent, GetDeviceId, GetRegistryProperty, GetProperty},
    };
    return table;
}

}  // namespace fakewinhid
