#include "station/board_lister_win.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "hid_updater/hid_link_win.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace station {
namespace {

using platform::win::EntryPoint;

// SetupAPI from the system folder, loaded once, for the ports' devices.
struct SetupApi {
    decltype(&::SetupDiGetClassDevsW) getClassDevs = nullptr;
    decltype(&::SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
    decltype(&::SetupDiOpenDevRegKey) openDevRegKey = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
    bool Loaded() const {
        return getClassDevs && enumDeviceInfo && openDevRegKey && destroyDeviceInfoList;
    }
};

const SetupApi& LoadedSetupApi() {
    static const SetupApi api = [] {
        SetupApi a;
        const HMODULE module = platform::win::LoadSystemLibrary(L"setupapi.dll");
        if (module == nullptr)
            return a;
        a.getClassDevs =
            EntryPoint<decltype(a.getClassDevs)>(::GetProcAddress(module, "SetupDiGetClassDevsW"));
        a.enumDeviceInfo = EntryPoint<decltype(a.enumDeviceInfo)>(
            ::GetProcAddress(module, "SetupDiEnumDeviceInfo"));
        a.openDevRegKey =
            EntryPoint<decltype(a.openDevRegKey)>(::GetProcAddress(module, "SetupDiOpenDevRegKey"));
        a.destroyDeviceInfoList = EntryPoint<decltype(a.destroyDeviceInfoList)>(
            ::GetProcAddress(module, "SetupDiDestroyDeviceInfoList"));
        return a;
    }();
    return api;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// "\\.\COM5" and " com5 " name COM5.
std::string PortName(const std::string& given) {
    std::string name = given;
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    if (name.rfind("\\\\.\\", 0) == 0)
        name = name.substr(4);
    return name;
}

bool IsComName(const std::wstring& name) {
    if (name.size() < 4 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
        return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Every COM name the system has now, from one call.
std::vector<std::string> ComNames() {
    std::vector<wchar_t> buffer(64 * 1024);
    for (;;) {
        const DWORD n =
            ::QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n != 0)
            break;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (16u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    std::vector<std::string> names;
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1) {
        if (IsComName(p))
            names.push_back(platform::win::Narrow(p));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The devices of the Ports class present, with the COM name each publishes.
std::vector<win::ComDevice> PortDevices() {
    std::vector<win::ComDevice> devices;
    const SetupApi& api = LoadedSetupApi();
    if (!api.Loaded())
        return devices;
    const HDEVINFO list = api.getClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (list == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; api.enumDeviceInfo(list, i, &info); ++i) {
        const HKEY key = api.openDevRegKey(list, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t port[64] = {};
        DWORD size = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const bool named =
            ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                               &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        ::RegCloseKey(key);
        if (!named)
            continue;
        devices.push_back(win::ComDevice{
            platform::win::Narrow(port),
            platform::win::ReadDeviceChain(platform::win::SystemDeviceTree(), info.DevInst)});
    }
    api.destroyDeviceInfoList(list);
    return devices;
}

std::string DosTarget(const std::string& name) {
    wchar_t target[1024] = {};
    const std::wstring wide = platform::win::Widen(name);
    return ::QueryDosDeviceW(wide.c_str(), target, 1023) != 0 ? platform::win::Narrow(target)
                                                              : std::string();
}

std::atomic<const win::ComSystem*> current{nullptr};

const win::ComSystem& CurrentComs() {
    const win::ComSystem* system = current.load();
    return system != nullptr ? *system : win::SystemComs();
}

// A pattern as given, and what it matches: the port name part, and whether only the ports of
// USB devices ("usb:COM*": the PC's own COM1, a PCI modem or a Bluetooth port never).
struct Pattern {
    std::string given;
    std::string name;
    bool usbOnly = false;
};

Pattern Parse(const std::string& given) {
    Pattern p{given, PortName(given)};
    // Without regard to case, as the rest of the pattern.
    if (p.name.size() >= 4 && _strnicmp(p.name.c_str(), "usb:", 4) == 0) {
        p.usbOnly = true;
        p.name = PortName(p.name.substr(4));
    }
    return p;
}

bool IsComPath(const std::string& path) {
    return IsComName(platform::win::Widen(PortName(path)));
}

// The port that name is, given its device in the Ports class (nullptr: none listed).
BoardPort ComPort(const std::string& name, const win::ComDevice* device,
                  const win::ComSystem& system) {
    BoardPort port{name, name, {}, {}};
    if (device == nullptr || device->nodes.empty()) {
        // No device node (a modem's port, a driver's without one, Wine's): the name's target
        // tells two names of one device apart from two devices.
        port.device = system.target(name);
        return port;
    }
    port.device = platform::win::DeviceKey(device->nodes.front());
    const platform::win::UsbFacts facts = platform::win::UsbFactsOf(device->nodes, 0);
    if (!facts.location.empty())
        port.slot = facts.location;
    if (facts.usb)
        port.unit = UnitIdentity{facts.serialNumber, facts.usbId, facts.location};
    return port;
}

const win::ComDevice* DeviceNamed(const std::vector<win::ComDevice>& devices,
                                  const std::string& name) {
    const std::string key = Upper(name);
    for (const win::ComDevice& d : devices) {
        if (Upper(d.portName) == key && !d.nodes.empty())
            return &d;
    }
    return nullptr;
}

// The port a single-board command names, read afresh.
BoardPort ComPortAt(const std::string& path) {
    const win::ComSystem& system = CurrentComs();
    const std::string name = Upper(PortName(path));
    return ComPort(name, DeviceNamed(system.devices(), name), system);
}

class SerialLister final : public BoardLister {
public:
    SerialLister(std::vector<std::string> patterns, const win::ComSystem& system)
        : system_(system) {
        for (const std::string& p : patterns)
            patterns_.push_back(Parse(p));
    }

    std::vector<BoardPort> List() override {
        // The names a pattern reaches; whether a usb: pattern takes one needs its device.
        std::vector<std::string> reached;
        bool lookUp = false;
        for (const std::string& name : system_.names()) {
            if (std::none_of(patterns_.begin(), patterns_.end(),
                             [&](const Pattern& p) { return MatchesPattern(p.name, name); })) {
                continue;
            }
            reached.push_back(name);
            const auto it = known_.find(Upper(name));
            lookUp = lookUp || it == known_.end() || Retried(it->second);
        }
        // SetupAPI only when a port came: an idle station makes one cheap call a look.
        if (lookUp) {
            const std::vector<win::ComDevice> devices = system_.devices();
            for (const std::string& name : reached) {
                const auto it = known_.find(Upper(name));
                if (it != known_.end() && !Retried(it->second))
                    continue;
                Known& known = known_[Upper(name)];
                const win::ComDevice* device = DeviceNamed(devices, name);
                known.port = ComPort(name, device, system_);
                known.listed = device != nullptr;
                ++known.lookups;
            }
        }
        std::set<std::string> present;
        for (const std::string& name : reached)
            present.insert(Upper(name));
        for (auto it = known_.begin(); it != known_.end();)
            it = present.count(it->first) != 0 ? std::next(it) : known_.erase(it);

        std::vector<BoardPort> ports;
        std::vector<bool> took(patterns_.size(), false);
        for (const std::string& name : reached) {
            const BoardPort& port = known_[Upper(name)].port;
            bool taken = false;
            for (std::size_t i = 0; i < patterns_.size(); ++i) {
                if (MatchesPattern(patterns_[i].name, name) &&
                    (!patterns_[i].usbOnly || !port.unit.usbPath.empty())) {
                    took[i] = true;
                    taken = true;
                }
            }
            if (taken)
                ports.push_back(port);
        }
        unmatched_.clear();
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            if (!took[i])
                unmatched_.push_back(patterns_[i].given);
        }
        return ports;
    }

    std::vector<std::string> Unmatched() const override { return unmatched_; }

private:
    struct Known {
        BoardPort port;
        bool listed = false;  ///< its device was in the Ports class
        int lookups = 0;
    };
    // A name can come a moment before its device is listed: looked up again for two seconds
    // of looks, then left as it is until it goes.
    static constexpr int kLookups = 8;
    static bool Retried(const Known& k) { return !k.listed && k.lookups < kLookups; }

    const win::ComSystem& system_;
    std::vector<Pattern> patterns_;
    std::map<std::string, Known> known_;  ///< reached COM name (upper case) -> its port
    std::vector<std::string> unmatched_;
};

}  // namespace

namespace win {

const ComSystem& SystemComs() {
    static const ComSystem system{ComNames, PortDevices, DosTarget};
    return system;
}

void UseComs(const ComSystem* system) {
    current.store(system);
}

}  // namespace win

std::unique_ptr<BoardLister> MakeSerialLister(std::vector<std::string> patterns) {
    return std::make_unique<SerialLister>(std::move(patterns), CurrentComs());
}

std::string SlotOf(const std::string& path) {
    if (IsComPath(path))
        return ComPortAt(path).slot;
    // A HID device's socket is where its parent, the USB device, is plugged in.
    const hid::DeviceEntry device = hid::HidLink::DeviceAt(path);
    return device.usbPath.empty() ? path : device.usbPath;
}

UnitIdentity UnitOfPort(const std::string& path) {
    if (IsComPath(path))
        return ComPortAt(path).unit;
    const hid::DeviceEntry device = hid::HidLink::DeviceAt(path);
    return UnitIdentity{device.serialNumber, device.usbId, device.usbPath};
}

std::string DeviceOf(const std::string& path) {
    if (IsComPath(path))
        return ComPortAt(path).device;
    return hid::HidLink::DeviceAt(path).device;
}

}  // namespace station
