#pragma once

// A device as the system's device tree knows it, read without opening it: its instance id,
// where it is plugged in, and what the USB device above it says of itself. For telling boards
// apart (a record names the unit, not only the socket) and for finding a board's socket.

#include <windows.h>

#include <cfgmgr32.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::win {

/// The device-tree calls these helpers make, as a table: the system's, or a test's fake.
struct DeviceTreeCalls {
    decltype(&::CM_Get_Parent) getParent;
    decltype(&::CM_Get_Device_IDW) getDeviceId;
    decltype(&::CM_Get_DevNode_Registry_PropertyW) getRegistryProperty;
    decltype(&::CM_Get_DevNode_PropertyW) getProperty;
};

/// When a device last arrived, a FILETIME (Windows 8 and later): DEVPKEY_Device_LastArrivalDate.
inline constexpr DEVPROPKEY kLastArrivalDate = {
    {0x83da6326, 0x97a6, 0x4088, {0x94, 0x53, 0xa1, 0x92, 0x3f, 0x57, 0x3b, 0x29}}, 102};

/// cfgmgr32's, loaded from the system folder on first use; without it every call fails.
const DeviceTreeCalls& SystemDeviceTree();

/// One node of the device tree.
struct DeviceNode {
    std::string instanceId;  ///< USB\VID_04D8&PID_000A\A1B2C3
    std::string hardwareId;  ///< its first hardware id: USB\VID_04D8&PID_000A&REV_0100
    /// Its location path, the one through a USB root hub when it has several:
    /// PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3). Empty when it has none.
    std::string locationPath;
    /// The system calls its instance id unique: a USB device's last part is then its serial
    /// number, else a number the system made up from the port it is plugged into.
    bool uniqueId = false;
    std::string arrival;  ///< when it last arrived (a FILETIME in hex); empty where not told

    bool operator==(const DeviceNode&) const = default;
};

/// node and its ancestors, nearest first, at most count of them all; empty when node is not
/// in the tree.
std::vector<DeviceNode> ReadDeviceChain(const DeviceTreeCalls& calls, DEVINST node,
                                        std::size_t count = 4);

/// The device's key: its instance id, and its arrival where the system tells it, so that a
/// board unplugged and plugged in again (the same instance id) is a new arrival. Empty for an
/// empty id.
std::string DeviceKey(const DeviceNode& node);

/// What a device's nodes (its own first, then its ancestors) say of the USB unit behind it.
struct UsbFacts {
    /// The first location path of nodes[from] and its parent: the device's socket.
    std::string location;
    bool usb = false;          ///< location runs through a USB root hub
    std::string serialNumber;  ///< the USB device's, when its instance id carries it
    std::string usbId;         ///< the USB device's vendor:product, lower-case hex
};

/// from: the node whose location is the socket (a port's own node; a HID device's parent).
/// The USB device is the first USB node among nodes[from] and its parent, or, when that is one
/// interface of a composite device, the node above it. Serial number and ids only for a device
/// whose location says USB: a Bluetooth port hangs from a USB radio too.
UsbFacts UsbFactsOf(const std::vector<DeviceNode>& nodes, std::size_t from);

}  // namespace platform::win
