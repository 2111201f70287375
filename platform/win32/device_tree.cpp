#include "platform/win32/device_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/win32/system_library.h"
#include "platform/win32/wide_text.h"

namespace platform::win {
namespace {

struct Loaded {
    DeviceTreeCalls calls{};
    bool complete = false;
};

const Loaded& LoadedTree() {
    static const Loaded loaded = [] {
        Loaded l;
        const HMODULE module = LoadSystemLibrary(L"cfgmgr32.dll");
        if (module == nullptr)
            return l;
        l.calls.getParent =
            EntryPoint<decltype(l.calls.getParent)>(::GetProcAddress(module, "CM_Get_Parent"));
        l.calls.getDeviceId = EntryPoint<decltype(l.calls.getDeviceId)>(
            ::GetProcAddress(module, "CM_Get_Device_IDW"));
        l.calls.getRegistryProperty = EntryPoint<decltype(l.calls.getRegistryProperty)>(
            ::GetProcAddress(module, "CM_Get_DevNode_Registry_PropertyW"));
        l.calls.getProperty = EntryPoint<decltype(l.calls.getProperty)>(
            ::GetProcAddress(module, "CM_Get_DevNode_PropertyW"));
        l.complete = l.calls.getParent && l.calls.getDeviceId && l.calls.getRegistryProperty;
        return l;
    }();
    return loaded;
}

CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST node, ULONG flags) {
    const Loaded& l = LoadedTree();
    return l.complete ? l.calls.getParent(parent, node, flags) : CR_FAILURE;
}

CONFIGRET WINAPI GetDeviceId(DEVINST node, PWSTR buffer, ULONG length, ULONG flags) {
    const Loaded& l = LoadedTree();
    return l.complete ? l.calls.getDeviceId(node, buffer, length, flags) : CR_FAILURE;
}

CONFIGRET WINAPI GetRegistryProperty(DEVINST node, ULONG property, PULONG type, PVOID buffer,
                                     PULONG length, ULONG flags) {
    const Loaded& l = LoadedTree();
    return l.complete ? l.calls.getRegistryProperty(node, property, type, buffer, length, flags)
                      : CR_FAILURE;
}

// Before Windows Vista there is none; the arrival is then not told.
CONFIGRET WINAPI GetProperty(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                             PULONG length, ULONG flags) {
    const Loaded& l = LoadedTree();
    return l.complete && l.calls.getProperty != nullptr
               ? l.calls.getProperty(node, key, type, buffer, length, flags)
               : CR_NO_SUCH_VALUE;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The strings of a REG_MULTI_SZ property; none when it cannot be read.
std::vector<std::string> Strings(const DeviceTreeCalls& calls, DEVINST node, ULONG property) {
    wchar_t buffer[2048] = {};
    ULONG size = sizeof buffer - 2 * sizeof(wchar_t);  // two NULs stay whatever is read
    ULONG type = 0;
    std::vector<std::string> strings;
    if (calls.getRegistryProperty(node, property, &type, buffer, &size, 0) != CR_SUCCESS ||
        (type != REG_MULTI_SZ && type != REG_SZ)) {
        return strings;
    }
    for (const wchar_t* p = buffer; *p != L'\0'; p += wcslen(p) + 1)
        strings.push_back(Narrow(p));
    return strings;
}

bool SaysUsb(const std::string& location) {
    return Upper(location).find("USBROOT(") != std::string::npos;
}

bool IsUsbNode(const DeviceNode& node) {
    return Upper(node.instanceId).rfind("USB\\", 0) == 0;
}

// An interface of a composite device: USB\VID_04D8&PID_000A&MI_00\6&...
bool IsInterface(const DeviceNode& node) {
    return Upper(node.instanceId).find("&MI_") != std::string::npos;
}

// The four hex digits after key ("VID_") in id; empty when there are none.
std::string HexAfter(const std::string& id, const char* key) {
    const std::string upper = Upper(id);
    const std::size_t at = upper.find(key);
    if (at == std::string::npos || at + 4 + 4 > upper.size())
        return {};
    std::string digits = id.substr(at + 4, 4);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return {};
    }
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return digits;
}

std::string UsbIdIn(const std::string& id) {
    const std::string vendor = HexAfter(id, "VID_");
    const std::string product = HexAfter(id, "PID_");
    return vendor.empty() || product.empty() ? std::string() : vendor + ":" + product;
}

}  // namespace

const DeviceTreeCalls& SystemDeviceTree() {
    static const DeviceTreeCalls calls = {GetParent, GetDeviceId, GetRegistryProperty, GetProperty};
    return calls;
}

std::vector<DeviceNode> ReadDeviceChain(const DeviceTreeCalls& calls, DEVINST node,
                                        std::size_t count) {
    std::vector<DeviceNode> chain;
    for (DEVINST at = node; chain.size() < count;) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (calls.getDeviceId(at, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        DeviceNode n;
        n.instanceId = Narrow(id);
        const std::vector<std::string> hardware = Strings(calls, at, CM_DRP_HARDWAREID);
        if (!hardware.empty())
            n.hardwareId = hardware.front();
        const std::vector<std::string> locations = Strings(calls, at, CM_DRP_LOCATION_PATHS);
        const auto usb = std::find_if(locations.begin(), locations.end(), SaysUsb);
        if (usb != locations.end())
            n.locationPath = *usb;
        else if (!locations.empty())
            n.locationPath = locations.front();
        DWORD capabilities = 0;
        ULONG size = sizeof capabilities;
        ULONG type = 0;
        if (calls.getRegistryProperty(at, CM_DRP_CAPABILITIES, &type, &capabilities, &size, 0) ==
                CR_SUCCESS &&
            type == REG_DWORD) {
            n.uniqueId = (capabilities & CM_DEVCAP_UNIQUEID) != 0;
        } else {
            // Untold: a made-up last part is the system's "5&2f1e3c4d&0&3".
            const std::size_t slash = n.instanceId.rfind('\\');
            n.uniqueId =
                slash != std::string::npos && n.instanceId.find('&', slash) == std::string::npos;
        }
        FILETIME arrived{};
        DEVPROPTYPE propertyType = 0;
        size = sizeof arrived;
        if (calls.getProperty(at, &kLastArrivalDate, &propertyType,
                              reinterpret_cast<PBYTE>(&arrived), &size, 0) == CR_SUCCESS &&
            propertyType == DEVPROP_TYPE_FILETIME && size == sizeof arrived) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%08lx%08lx", arrived.dwHighDateTime,
                          arrived.dwLowDateTime);
            n.arrival = hex;
        }
        chain.push_back(std::move(n));
        DEVINST parent = 0;
        if (calls.getParent(&parent, at, 0) != CR_SUCCESS)
            break;
        at = parent;
    }
    return chain;
}

std::string DeviceKey(const DeviceNode& node) {
    if (node.instanceId.empty() || node.arrival.empty())
        return node.instanceId;
    return node.instanceId + "@" + node.arrival;
}

UsbFacts UsbFactsOf(const std::vector<DeviceNode>& nodes, std::size_t from) {
    UsbFacts facts;
    for (std::size_t i = from; i < nodes.size() && i < from + 2 && facts.location.empty(); ++i)
        facts.location = nodes[i].locationPath;
    facts.usb = SaysUsb(facts.location);
    if (!facts.usb)
        return facts;
    for (std::size_t i = from; i < nodes.size() && i < from + 2; ++i) {
        if (!IsUsbNode(nodes[i]))
            continue;
        const DeviceNode* device = &nodes[i];
        if (IsInterface(*device) && i + 1 < nodes.size() && IsUsbNode(nodes[i + 1]))
            device = &nodes[i + 1];
        if (device->uniqueId && !IsInterface(*device)) {
            const std::size_t slash = device->instanceId.rfind('\\');
            if (slash != std::string::npos)
                facts.serialNumber = device->instanceId.substr(slash + 1);
        }
        facts.usbId = UsbIdIn(device->hardwareId);
        if (facts.usbId.empty())
            facts.usbId = UsbIdIn(device->instanceId);
        break;
    }
    return facts;
}

}  // namespace platform::win
