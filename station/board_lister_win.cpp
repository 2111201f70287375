/*
 * Lists the COM ports present on Windows and gives each its location path as slot, so that a board
 * is known by its socket and not by its number. Each look takes the names from QueryDosDevice and
 * filters them by the patterns; SetupAPI is asked for locations only when a wanted name is new.
 * The answers stay in slots_ from one List to the next, so calls on one lister must not overlap.
 * Unit and device key are returned empty here.
 */
#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"
#include "station/board_lister.h"

namespace station {
namespace {

using platform::win::EntryPoint;

// SetupAPI from the system folder, loaded once, for the ports' location paths.
struct SetupApi {
    decltype(&::SetupDiGetClassDevsW) getClassDevs = nullptr;
    decltype(&::SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
    decltype(&::SetupDiOpenDevRegKey) openDevRegKey = nullptr;
    decltype(&::SetupDiGetDeviceRegistryPropertyW) getRegistryProperty = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
    // All five are needed together: with one missing, LocationPaths returns nothing and the ports
    // keep their names as slots.
    bool Loaded() const {
        return getClassDevs && enumDeviceInfo && openDevRegKey && getRegistryProperty &&
               destroyDeviceInfoList;
    }
};

const SetupApi& LoadedSetupApi() {
    // A static local is initialised once, even with several threads calling. A failed load is kept
    // too: the pointers stay null and the load is not tried again.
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
        a.getRegistryProperty = EntryPoint<decltype(a.getRegistryProperty)>(
            ::GetProcAddress(module, "SetupDiGetDeviceRegistryPropertyW"));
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
    // Spaces go first, so that a prefix behind leading blanks is still found. A pattern of blanks
    // only becomes empty and matches no port.
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    if (name.rfind("\\\\.\\", 0) == 0)
        name = name.substr(4);
    return name;
}

bool IsComName(const std::wstring& name) {
    // At least one digit must follow: "COM" alone is too short, and names such as "COMX" fail the
    // digit check.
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
        // Only a buffer that is too small is worth another try. It doubles from 65,536 characters;
        // the size is checked before doubling, so the last try has 33,554,432. Any other error
        // gives an empty list, which List takes as no ports present.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (16u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    std::vector<std::string> names;
    // The buffer holds strings one after another, each with its own terminator, and an empty one
    // ends the list.
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1) {
        if (IsComName(p))
            names.push_back(platform::win::Narrow(p));
    }
    // Sorted as text, so COM10 comes before COM2.
    std::sort(names.begin(), names.end());
    return names;
}

// COM name -> the first of its device's location paths, for the ports present.
std::map<std::string, std::string> LocationPaths() {
    std::map<std::string, std::string> paths;
    const SetupApi& api = LoadedSetupApi();
    if (!api.Loaded())
        return paths;
    const HDEVINFO list = api.getClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (list == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVINFO_DATA info{};
    // SetupAPI requires the structure's size to be set before the first call.
    info.cbSize = sizeof info;
    for (DWORD i = 0; api.enumDeviceInfo(list, i, &info); ++i) {
        const HKEY key = api.openDevRegKey(list, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t port[64] = {};
        // One character less than the buffer: registry strings may lack a terminator, and the zero
        // kept at the end then closes the text.
        DWORD size = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const bool named =
            ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                               &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        ::RegCloseKey(key);
        // Tested only after the key is closed, so that skipping a device leaks no handle.
        if (!named)
            continue;
        wchar_t location[1024] = {};
        // The property is a list of strings, so reading it as a single one yields the first path.
        // Two zero characters stay beyond the size given. If the call fails, the port gets no
        // entry here.
        if (api.getRegistryProperty(list, &info, SPDRP_LOCATION_PATHS, nullptr,
                                    reinterpret_cast<BYTE*>(location),
                                    sizeof location - 2 * sizeof(wchar_t), nullptr) &&
            location[0] != L'\0') {
            // Upper case, because List looks names up in that form.
            paths[Upper(platform::win::Narrow(port))] = platform::win::Narrow(location);
        }
    }
    api.destroyDeviceInfoList(list);
    return paths;
}

class SerialLister final : public BoardLister {
public:
    explicit SerialLister(std::vector<std::string> patterns) {
        // Cleaned once here; letter case is left alone because MatchesPattern ignores it on
        // Windows.
        for (const std::string& p : patterns)
            patterns_.push_back(PortName(p));
    }

    std::vector<BoardPort> List() override {
        std::vector<BoardPort> ports;
        std::set<std::string> present;
        bool newcomer = false;
        for (const std::string& name : ComNames()) {
            // Going by name and not by pattern lists a port once, however many patterns match it.
            const bool wanted =
                std::any_of(patterns_.begin(), patterns_.end(),
                            [&](const std::string& p) { return MatchesPattern(p, name); });
            if (!wanted)
                continue;
            present.insert(Upper(name));
            // When COM5 first appears it has no entry, so the locations are read; at the next look
            // the entry is there and SetupAPI is left alone.
            newcomer = newcomer || slots_.count(Upper(name)) == 0;
            // The name serves as slot until a location replaces it below.
            ports.push_back(BoardPort{name, name, {}, {}});
        }
        // SetupAPI only when a port came: an idle station makes one cheap call a look.
        if (newcomer) {
            const auto locations = LocationPaths();
            for (const std::string& name : present) {
                if (slots_.count(name) == 0) {
                    const auto it = locations.find(name);
                    // An empty string is stored when no location was found, so that this port does
                    // not count as new at each look.
                    slots_[name] = it != locations.end() ? it->second : std::string();
                }
            }
        }
        // Forgets ports that have gone: one that returns may sit in another socket and must be
        // looked up again. erase hands back the next valid iterator.
        for (auto it = slots_.begin(); it != slots_.end();)
            it = present.count(it->first) != 0 ? std::next(it) : slots_.erase(it);
        for (BoardPort& port : ports) {
            // Adds no entry: each port listed in this call already has one, from an earlier look
            // or from the step above.
            const std::string& location = slots_[Upper(port.path)];
            if (!location.empty())
                port.slot = location;
        }
        return ports;
    }

private:
    std::vector<std::string> patterns_;
    std::map<std::string, std::string> slots_;  ///< present COM name (upper case) -> location
};

}  // namespace

std::unique_ptr<BoardLister> MakeSerialLister(std::vector<std::string> patterns) {
    return std::make_unique<SerialLister>(std::move(patterns));
}

std::string SlotOf(const std::string& path) {
    // HID device paths carry no location here; ports get theirs from the serial lister.
    return path;
}

// Not read on Windows yet: a record's unit fields stay null, and a path stands for its device.
UnitIdentity UnitOfPort(const std::string&) {
    // With these fields empty, the HID lister keeps the serial number and USB id that came with
    // the device.
    return {};
}

std::string DeviceOf(const std::string&) {
    return {};
}

}  // namespace station
