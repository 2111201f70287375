/*
 * Implements the hidapi C functions over an in-memory list of devices, which tests fill and steer
 * through the fakehid calls. A write is recorded and its data given to the device's simulated
 * board; what the board emits is cut into input reports and queued, and reads take them from that
 * queue in order. Both sides share one state under one mutex, and a condition variable wakes reads
 * that are waiting. Open handles point straight at the listed devices, so Reset must not run while
 * a handle is still being read or written.
 */
#include "tests/fakes/fake_hidapi.h"

#include <hidapi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/boardsim/sim_board.h"

namespace fakehid {
namespace {

constexpr std::size_t kData = 64;
constexpr std::size_t kReport = kData + 1;

// One listed device with its scripted faults. The board is borrowed, and with a null one writes
// still succeed but queue no input.
struct Device {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    boardsim::SimBoard* board = nullptr;
    int openError = 0;  ///< 0: opens
    bool writeFails = false;
    int writeDelayMs = 0;
    bool unplugged = false;
    bool readFails = false;
    // 0 means no hold, a negative value a hold without end, and a positive one its length in ms.
    int holdAfterEraseMs = 0;
    // The default, epoch value means that no hold is in force.
    std::chrono::steady_clock::time_point heldUntil{};  ///< while holding after an Erase
    std::wstring serialNumber;
    std::wstring product;
    std::deque<std::array<std::uint8_t, kData>> inputReports;
    // Whole reports with the report id in front, including those whose write then failed.
    std::vector<std::vector<std::uint8_t>> written;
};

struct State {
    std::mutex mutex;
    // Shared by all devices, so wakers use notify_all and each read tests its own device again.
    std::condition_variable arrived;
    // Held by pointer so that a Device keeps its address when the vector grows, as open handles
    // rely on it.
    std::vector<std::unique_ptr<Device>> devices;
    bool initFails = false;
    Calls calls;
    std::vector<boardsim::Emission> emissions;
};

State& Fake() {
    static State state;
    return state;
}

// The caller must hold the mutex. If a path was added twice, the first device is the one found.
Device* Find(const std::string& path) {
    for (auto& d : Fake().devices) {
        if (d->path == path)
            return d.get();
    }
    return nullptr;
}

}  // namespace

void Reset() {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.clear();
    s.initFails = false;
    s.calls = {};
}

void AddDevice(const std::string& path, std::uint16_t vendorId, std::uint16_t productId,
               boardsim::SimBoard* board, bool openable) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto device = std::make_unique<Device>();
    device->path = path;
    device->vendorId = vendorId;
    device->productId = productId;
    device->board = board;
    device->openError = openable ? 0 : EACCES;
    s.devices.push_back(std::move(device));
}

void SetOpenError(const std::string& path, int error) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    if (Device* d = Find(path))
        d->openError = error;
}

void SetStrings(const std::string& path, const std::wstring& serialNumber,
                const std::wstring& product) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    if (Device* d = Find(path)) {
        d->serialNumber = serialNumber;
        d->product = product;
    }
}

void SetWriteFails(const std::string& path, bool fails) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    if (Device* d = Find(path))
        d->writeFails = fails;
}

void SetWriteDelay(const std::string& path, int ms) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    if (Device* d = Find(path))
        d->writeDelayMs = ms;
}

void SetHoldAfterErase(const std::string& path, int ms) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    if (Device* d = Find(path))
        d->holdAfterEraseMs = ms;
}

void SetReadFails(const std::string& path, bool fails) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Device* d = Find(path))
        d->readFails = fails;
    // Wakes a read that is already waiting, so that it fails now and not at the end of its
    // time-out.
    s.arrived.notify_all();
}

void Unplug(const std::string& path) {
    State& s = Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Device* d = Find(path))
        d->unplugged = true;
    s.arrived.notify_all();
}

void SetInitFails(bool fails) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().initFails = fails;
}

Calls Recorded() {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    return Fake().calls;
}

std::vector<std::vector<std::uint8_t>> Written(const std::string& path) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    const Device* d = Find(path);
    return d != nullptr ? d->written : std::vector<std::vector<std::uint8_t>>{};
}

}  // namespace fakehid

// The handle does not own its device: closing it leaves the device listed, with its queue and
// record intact.
struct hid_device_ {
    fakehid::Device* device;
};

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    auto& s = fakehid::Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.initFails)
        return -1;
    ++s.calls.inits;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    auto& s = fakehid::Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.exits;
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
    auto& s = fakehid::Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.enumerations;
    hid_device_info* head = nullptr;
    // Points at the link to fill next, first the head and then each node's next, so the list keeps
    // the order in which devices were added.
    hid_device_info** tail = &head;
    for (const auto& d : s.devices) {
        // 0 matches any id, as in the library.
        if (d->unplugged || (vendor_id != 0 && d->vendorId != vendor_id) ||
            (product_id != 0 && d->productId != product_id)) {
            continue;
        }
        // Zeroed memory leaves next null, which ends the list. The strings are copied with
        // malloc-based calls because hid_free_enumeration releases them with free.
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(d->path.c_str());
        info->vendor_id = d->vendorId;
        info->product_id = d->productId;
        info->serial_number = d->serialNumber.empty() ? nullptr : wcsdup(d->serialNumber.c_str());
        info->product_string = d->product.empty() ? nullptr : wcsdup(d->product.c_str());
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
    auto& s = fakehid::Fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    fakehid::Device* d = fakehid::Find(path);
    // Tested before the scripted error, so an unplugged device reports ENOENT even if SetOpenError
    // gave it another code.
    if (d == nullptr || d->unplugged) {
        errno = ENOENT;
        return nullptr;
    }
    if (d->openError != 0) {
        errno = d->openError;
        return nullptr;
    }
    ++s.calls.opens;
    return new hid_device{d};
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (dev == nullptr)
        return;
    auto& s = fakehid::Fake();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.calls.closes;
    }
    delete dev;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data,
                                          size_t length) {
    auto& s = fakehid::Fake();
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Read under the lock but slept without it, so that other threads can read or change the
        // fake during the delay.
        delayMs = dev->device->writeDelayMs;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::unique_lock<std::mutex> lock(s.mutex);
    fakehid::Device& d = *dev->device;
    if (d.heldUntil != std::chrono::steady_clock::time_point{}) {
        // Busy erasing: the write waits until the board takes reports again, or fails after
        // the driver's time-out; it cannot be interrupted.
        const auto timeout =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(fakehid::kHeldWriteTimeoutMs);
        // A hold that outlasts the time-out fails this write and stays in force, so the next write
        // waits again. An endless hold always ends here.
        if (d.heldUntil > timeout) {
            lock.unlock();
            std::this_thread::sleep_until(timeout);
            lock.lock();
            ++s.calls.writes;
            d.written.emplace_back(data, data + length);
            return -1;
        }
        // Copied because the lock is released for the sleep. If the hold has already run out, the
        // sleep returns at once.
        const auto until = d.heldUntil;
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
        d.heldUntil = {};
    }
    ++s.calls.writes;
    // Recorded before the checks below, so tests also see the reports that were refused.
    d.written.emplace_back(data, data + length);
    // The device has one unnumbered 64-byte output report: report id 0, then its data.
    if (d.unplugged || d.writeFails || length != fakehid::kReport || data[0] != 0) {
        return -1;
    }
    // Starts the hold after the Erase itself was accepted: this write returns without waiting, its
    // answer is queued below, and the next write is the one that blocks. The length check above
    // makes these bytes safe to index.
    if (d.holdAfterEraseMs != 0 && data[1] == 0x01 && data[2] == 0x02) {
        d.heldUntil = d.holdAfterEraseMs < 0 ? std::chrono::steady_clock::time_point::max()
                                             : std::chrono::steady_clock::now() +
                                                   std::chrono::milliseconds(d.holdAfterEraseMs);
    }
    if (d.board != nullptr) {
        // The list is shared by all writes, so what an earlier one left must go first or it would
        // be queued again.
        s.emissions.clear();
        d.board->Receive(data + 1, fakehid::kData, s.emissions);
        for (const auto& e : s.emissions) {
            for (const auto& report : boardsim::HidReportData(e))
                d.inputReports.push_back(report);
        }
        s.arrived.notify_all();
    }
    // Counts the report id too, so a full write returns 65.
    return static_cast<int>(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data,
                                                 size_t length, int milliseconds) {
    auto& s = fakehid::Fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.calls.reads;
    s.calls.lastReadTimeoutMs = milliseconds;
    s.calls.lastReadLength = length;
    fakehid::Device& d = *dev->device;
    const auto ready = [&d] { return d.unplugged || d.readFails || !d.inputReports.empty(); };
    // A negative time-out waits without limit and 0 only polls. Waiting releases the mutex, which
    // lets a write on another thread queue the report being waited for.
    if (milliseconds < 0) {
        s.arrived.wait(lock, ready);
    } else {
        s.arrived.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
    // Comes before the queue test, so reports still queued are not delivered once the device is
    // unplugged or set to fail.
    if (d.unplugged || d.readFails)
        return -1;
    if (d.inputReports.empty())
        return 0;
    // No report id in front; a shorter buffer takes the start of the report, as read() does.
    const std::size_t count = std::min(length, fakehid::kData);
    std::copy_n(d.inputReports.front().begin(), count, data);
    // Drops the whole report even if only part was copied: a 10-byte buffer gets the first 10
    // bytes and the other 54 are lost.
    d.inputReports.pop_front();
    return static_cast<int>(count);
}

}  // extern "C"
