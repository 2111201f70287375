// The station's listers on Windows: which device each COM port and HID bootloader is (its key),
// the unit behind it (USB serial number, vendor:product, location path) and its socket, and
// which ports a "usb:" pattern admits. COM ports come from a device list the test gives the
// lister; HID devices from the fake of the HID link's Win32 calls. The last test runs on the
// system's own ports: scripts/windows.sh maps COM5 to a pseudo-terminal in its Wine prefix.

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/device_tree.h"
#include "platform/win32/wide_text.h"
#include "station/board_lister.h"
#include "station/board_lister_win.h"
#include "station/station_window_rules.h"
#include "tests/fakes/fake_win32_hid.h"

namespace station {
void PrintTo(const UnitIdentity& u, std::ostream* os) {
    *os << "{serial \"" << u.serialNumber << "\", usbId \"" << u.usbId << "\", usbPath \""
        << u.usbPath << "\"}";
}
}  // namespace station

namespace {

using platform::win::DeviceNode;
using station::BoardPort;
using station::UnitIdentity;
using station::win::ComDevice;

std::vector<std::string> Paths(const std::vector<BoardPort>& ports) {
    std::vector<std::string> paths;
    for (const BoardPort& p : ports)
        paths.push_back(p.path);
    return paths;
}

/// The system's COM ports as a test sets them, counting how often the devices are read.
class FakeComs {
public:
    FakeComs() {
        system_.names = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return names_;
        };
        system_.devices = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++deviceReads_;
            return devices_;
        };
        system_.target = [this](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = targets_.find(name);
            return it != targets_.end() ? it->second : std::string();
        };
        station::win::UseComs(&system_);
    }
    ~FakeComs() { station::win::UseComs(nullptr); }
    FakeComs(const FakeComs&) = delete;
    FakeComs& operator=(const FakeComs&) = delete;

    void Set(std::vector<std::string> names, std::vector<ComDevice> devices,
             std::map<std::string, std::string> targets = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_ = std::move(names);
        devices_ = std::move(devices);
        targets_ = std::move(targets);
    }
    int DeviceReads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return deviceReads_;
    }

private:
    std::mutex mutex_;
    station::win::ComSystem system_;
    std::vector<std::string> names_;
    std::vector<ComDevice> devices_;
    std::map<std::string, std::string> targets_;
    int deviceReads_ = 0;
};

const char* const kHub = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";

DeviceNode UsbHub() {
    return {"USB\\VID_8087&PID_0024\\5&1F2E3D4C&0&2", "USB\\VID_8087&PID_0024&REV_0000", kHub,
            false, ""};
}

/// A fixture PC's ports, each as its driver puts it in the device tree.
struct PortCase {
    const char* what;
    ComDevice device;
    std::string key;  ///< the device key the station gets
    UnitIdentity unit;
    std::string slot;
    bool usb;  ///< admitted by usb:COM*
};

std::vector<PortCase> FixturePorts() {
    const std::string socket3 = std::string(kHub) + "#USB(3)";
    const std::string socket4 = std::string(kHub) + "#USB(4)";
    const std::string socket5 = std::string(kHub) + "#USB(5)";
    const std::string socket6 = std::string(kHub) + "#USB(6)";
    const std::string uart = "ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)";
    return {
        {"a USB serial board with a serial number (its port is the USB device)",
         {"COM5",
          {{"USB\\VID_04D8&PID_000A\\A1B2C3", "USB\\VID_04D8&PID_000A&REV_0100", socket3, true,
            "01db2f1e3c4d5e6f"},
           UsbHub()}},
         "USB\\VID_04D8&PID_000A\\A1B2C3@01db2f1e3c4d5e6f",
         {"A1B2C3", "04d8:000a", socket3},
         socket3,
         true},
        {"a USB serial board without a serial number (an id the system made up)",
         {"COM7",
          {{"USB\\VID_04D8&PID_000A\\5&2F1E3C4D&0&4", "USB\\VID_04D8&PID_000A&REV_0100", socket4,
            false, ""},
           UsbHub()}},
         "USB\\VID_04D8&PID_000A\\5&2F1E3C4D&0&4",
         {"", "04d8:000a", socket4},
         socket4,
         true},
        {"a USB serial converter whose port hangs below its USB device",
         {"COM9",
          {{"FTDIBUS\\VID_0403+PID_6001+FT12AB34A\\0000", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "",
            false, ""},
           {"USB\\VID_0403&PID_6001\\FT12AB34", "USB\\VID_0403&PID_6001&REV_0600", socket5, true,
            ""},
           UsbHub()}},
         "FTDIBUS\\VID_0403+PID_6001+FT12AB34A\\0000",
         {"FT12AB34", "0403:6001", socket5},
         socket5,
         true},
        {"one interface of a composite USB device",
         {"COM3",
          {{"USB\\VID_04D8&PID_000B&MI_00\\6&1234ABCD&0&0000",
            "USB\\VID_04D8&PID_000B&REV_0100&MI_00", socket6 + "#USBMI(0)", false, ""},
           {"USB\\VID_04D8&PID_000B\\Z9Y8", "USB\\VID_04D8&PID_000B&REV_0100", socket6, true, ""},
           UsbHub()}},
         "USB\\VID_04D8&PID_000B&MI_00\\6&1234ABCD&0&0000",
         {"Z9Y8", "04d8:000b", socket6 + "#USBMI(0)"},
         socket6 + "#USBMI(0)",
         true},
        {"the PC's own COM1",
         {"COM1",
          {{"ACPI\\PNP0501\\0", "ACPI\\PNP0501", uart, false, ""},
           {"ACPI\\PNP0A08\\0", "ACPI\\PNP0A08", "ACPI(_SB_)#ACPI(PCI0)", false, ""}}},
         "ACPI\\PNP0501\\0",
         {},
         uart,
         false},
        {"a Bluetooth port, whose radio is a USB device",
         {"COM12",
          {{"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&AB12&0&0_0", "", "",
            false, ""},
           {"BTH\\MS_BTHBRB\\6&CD34&0&1", "BTH\\MS_BTHBRB", "", false, ""},
           {"USB\\VID_8087&PID_0026\\5&EF56&0&10", "USB\\VID_8087&PID_0026&REV_0002",
            std::string(kHub) + "#USB(10)", false, ""}}},
         "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&AB12&0&0_0",
         {},
         "COM12",
         false},
    };
}

TEST(ComPortsWin, EachPortGivesItsDeviceKeyUnitAndSlotAndUsbPatternsTakeOnlyUsbPorts) {
    FakeComs coms;
    const std::vector<PortCase> cases = FixturePorts();
    std::vector<std::string> names;
    std::vector<ComDevice> devices;
    for (const PortCase& c : cases) {
        names.push_back(c.device.portName);
        devices.push_back(c.device);
    }
    // A port the Ports class does not list (a modem's, or a driver's without a device node):
    // known by what its name stands for.
    names.push_back("COM4");
    coms.Set(names, devices, {{"COM4", "\\Device\\Serial3"}});

    const std::vector<BoardPort> all = station::MakeSerialLister({"COM*"})->List();
    ASSERT_EQ(all.size(), cases.size() + 1);
    std::vector<std::string> usb;
    for (const PortCase& c : cases) {
        const std::string& name = c.device.portName;
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const BoardPort& p) { return p.path == name; });
        ASSERT_NE(it, all.end()) << c.what;
        EXPECT_EQ(it->device, c.key) << c.what;
        EXPECT_EQ(it->unit.serialNumber, c.unit.serialNumber) << c.what;
        EXPECT_EQ(it->unit.usbId, c.unit.usbId) << c.what;
        EXPECT_EQ(it->unit.usbPath, c.unit.usbPath) << c.what;
        EXPECT_EQ(it->slot, c.slot) << c.what;
        // The single-board commands read the same from the name alone.
        EXPECT_EQ(station::UnitOfPort(name), c.unit) << c.what;
        EXPECT_EQ(station::SlotOf(name), c.slot) << c.what;
        if (c.usb)
            usb.push_back(name);
    }
    const auto com4 =
        std::find_if(all.begin(), all.end(), [](const BoardPort& p) { return p.path == "COM4"; });
    ASSERT_NE(com4, all.end());
    EXPECT_EQ(com4->device, "\\Device\\Serial3");
    EXPECT_EQ(com4->slot, "COM4");
    EXPECT_EQ(com4->unit, UnitIdentity{});

    // In the system's order; the prefix without regard to case, as the rest of the pattern.
    for (const char* pattern : {"usb:COM*", "USB:com*"}) {
        std::vector<std::string> taken = Paths(station::MakeSerialLister({pattern})->List());
        std::sort(taken.begin(), taken.end());
        std::sort(usb.begin(), usb.end());
        EXPECT_EQ(taken, usb) << pattern;
    }
    // The rest of a usb: pattern still narrows; a plain pattern beside it takes its port as is.
    EXPECT_EQ(Paths(station::MakeSerialLister({"usb:COM[1-5]", "COM12"})->List()),
              (std::vector<std::string>{"COM5", "COM3", "COM12"}));
}

TEST(ComPortsWin, SpellingsOfOnePortAreOneDevice) {
    FakeComs coms;
    const PortCase board = FixturePorts().front();  // COM5
    coms.Set({"COM5", "COM7"}, {board.device});
    const std::vector<std::string> spellings = {"COM5", "com5", " COM5 ", "\\\\.\\com5",
                                                "usb:\\\\.\\COM5"};
    const std::vector<BoardPort> together = station::MakeSerialLister(spellings)->List();
    ASSERT_EQ(together.size(), 1u) << "one port, however many names reach it";
    EXPECT_EQ(together[0].device, board.key);
    for (const std::string& spelling : spellings) {
        const std::vector<BoardPort> alone = station::MakeSerialLister({spelling})->List();
        ASSERT_EQ(alone.size(), 1u) << spelling;
        EXPECT_EQ(alone[0].path, "COM5") << spelling;
        EXPECT_EQ(alone[0].device, board.key) << spelling;
        if (spelling.rfind("usb:", 0) != 0) {
            EXPECT_EQ(station::UnitOfPort(spelling), board.unit) << spelling;
            EXPECT_EQ(station::SlotOf(spelling), board.slot) << spelling;
        }
    }
}

// Plugged out and in again, a board keeps its instance id; what tells the new arrival is the
// time the system noted it. Reading the devices costs a SetupAPI enumeration: an idle station
// reads only the names.
TEST(ComPortsWin, ABoardPluggedInAgainIsANewDeviceAndIdleLooksReadNoDevices) {
    FakeComs coms;
    PortCase board = FixturePorts().front();
    coms.Set({"COM1", "COM5"}, {FixturePorts()[4].device, board.device});
    const auto lister = station::MakeSerialLister({"usb:COM*"});
    std::vector<BoardPort> ports = lister->List();
    ASSERT_EQ(ports.size(), 1u);
    const std::string first = ports[0].device;
    for (int look = 0; look < 10; ++look)
        ASSERT_EQ(lister->List().size(), 1u);
    EXPECT_EQ(coms.DeviceReads(), 1) << "the devices read again while nothing came";

    coms.Set({"COM1"}, {FixturePorts()[4].device});
    EXPECT_TRUE(lister->List().empty());
    board.device.nodes[0].arrival = "01db2f1e3c4d9999";
    coms.Set({"COM1", "COM5"}, {FixturePorts()[4].device, board.device});
    ports = lister->List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_NE(ports[0].device, first);
    EXPECT_EQ(ports[0].unit.serialNumber, "A1B2C3");
    EXPECT_EQ(coms.DeviceReads(), 2);
}

// A name may be published a moment before its device is listed: a usb: pattern takes it once
// the device is there, and a name that never gets one is not looked up for ever.
TEST(ComPortsWin, APortNamedBeforeItsDeviceIsListedIsTakenOnceItIs) {
    FakeComs coms;
    const PortCase board = FixturePorts().front();
    coms.Set({"COM5"}, {});
    const auto lister = station::MakeSerialLister({"usb:COM*"});
    EXPECT_TRUE(lister->List().empty());
    coms.Set({"COM5"}, {board.device});
    const std::vector<BoardPort> ports = lister->List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].device, board.key);

    coms.Set({"COM5", "COM4"}, {board.device});
    for (int look = 0; look < 40; ++look)
        EXPECT_EQ(lister->List().size(), 1u);
    const int reads = coms.DeviceReads();
    for (int look = 0; look < 40; ++look)
        lister->List();
    EXPECT_EQ(coms.DeviceReads(), reads) << "a port without a device looked up at every look";
}

TEST(ComPortsWin, UnmatchedNamesThePatternsThatTookNoPort) {
    FakeComs coms;
    const std::vector<PortCase> ports = FixturePorts();
    coms.Set({"COM1", "COM5"}, {ports[4].device, ports[0].device});
    const auto lister = station::MakeSerialLister({"usb:COM*", "COM1", "com2[0-9]"});
    EXPECT_EQ(Paths(lister->List()), (std::vector<std::string>{"COM1", "COM5"}));
    EXPECT_EQ(lister->Unmatched(), (std::vector<std::string>{"com2[0-9]"}));
    // Only the PC's own port left: a usb: pattern that matches its name still takes nothing.
    coms.Set({"COM1"}, {ports[4].device});
    EXPECT_EQ(Paths(lister->List()), (std::vector<std::string>{"COM1"}));
    EXPECT_EQ(lister->Unmatched(), (std::vector<std::string>{"usb:COM*", "com2[0-9]"}));
}

// HID bootloaders through the HID link's listing and the fake of its Win32 calls.
struct HidCase {
    const char* what;
    std::wstring path;
    std::wstring serial;  ///< HidD_GetSerialNumberString's; empty: none
    std::vector<fakewinhid::TreeNode> nodes;
    std::string key;
    UnitIdentity unit;
    std::string slot;
};

std::wstring Wide(const std::string& s) {
    return platform::win::Widen(s);
}

std::vector<HidCase> HidBoards() {
    const std::string socket2 = std::string(kHub) + "#USB(2)";
    const std::string socket3 = std::string(kHub) + "#USB(3)";
    const std::string socket4 = std::string(kHub) + "#USB(4)";
    const std::wstring guid = L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    return {
        {"a board with a serial number",
         L"\\\\?\\hid#vid_04d8&pid_003c#7&1a2b3c4d&0&0000" + guid,
         L"LM0001",
         {{L"HID\\VID_04D8&PID_003C\\7&1A2B3C4D&0&0000", L"HID\\VID_04D8&PID_003C&REV_0100", L"",
           false, 0x01db2f1e3c4d5e6full},
          {L"USB\\VID_04D8&PID_003C\\LM0001", L"USB\\VID_04D8&PID_003C&REV_0100", Wide(socket2),
           true, 0}},
         "HID\\VID_04D8&PID_003C\\7&1A2B3C4D&0&0000@01db2f1e3c4d5e6f",
         {"LM0001", "04d8:003c", socket2},
         socket2},
        {"a board without a serial number",
         L"\\\\?\\hid#vid_04d8&pid_003c#7&5e6f7a8b&0&0000" + guid,
         L"",
         {{L"HID\\VID_04D8&PID_003C\\7&5E6F7A8B&0&0000", L"", L"", false, 0},
          {L"USB\\VID_04D8&PID_003C\\5&33AA&0&3", L"USB\\VID_04D8&PID_003C&REV_0100", Wide(socket3),
           false, 0}},
         "HID\\VID_04D8&PID_003C\\7&5E6F7A8B&0&0000",
         {"", "04d8:003c", socket3},
         socket3},
        {"one interface of a composite board",
         L"\\\\?\\hid#vid_04d8&pid_003c&mi_00#8&9c0d&0&0000" + guid,
         L"LM0003",
         {{L"HID\\VID_04D8&PID_003C&MI_00\\8&9C0D&0&0000", L"", L"", false, 0},
          {L"USB\\VID_04D8&PID_003C&MI_00\\7&11&0&0000", L"USB\\VID_04D8&PID_003C&MI_00",
           Wide(socket4 + "#USBMI(0)"), false, 0},
          {L"USB\\VID_04D8&PID_003C\\LM0003", L"USB\\VID_04D8&PID_003C&REV_0100", Wide(socket4),
           true, 0}},
         "HID\\VID_04D8&PID_003C&MI_00\\8&9C0D&0&0000",
         {"LM0003", "04d8:003c", socket4 + "#USBMI(0)"},
         socket4 + "#USBMI(0)"},
        {"a board that left the tree between the list and the look",
         L"\\\\?\\hid#vid_04d8&pid_003c#7&ffff&0&0000" + guid,
         L"LM0004",
         {},
         "",
         {"LM0004", "04d8:003c", ""},
         platform::win::Narrow(L"\\\\?\\hid#vid_04d8&pid_003c#7&ffff&0&0000" + guid)},
    };
}

class HidBoardsWin : public ::testing::Test {
protected:
    void Plant(const std::vector<HidCase>& cases) {
        // Another product first: listed by the system, never a board.
        fakewinhid::AddDevice(L"\\\\?\\hid#vid_046d&pid_c077#1", 0x046D, 0xC077, nullptr);
        for (const HidCase& c : cases) {
            fakewinhid::AddDevice(c.path, 0x04D8, 0x003C, nullptr);
            fakewinhid::SetSerialNumber(c.path, c.serial);
            fakewinhid::SetTreeNodes(c.path, c.nodes);
        }
    }
    fakewinhid::Installed fake;
};

TEST_F(HidBoardsWin, EachBoardGivesItsSerialNumberDeviceKeyAndItsParentsLocationAsSlot) {
    const std::vector<HidCase> cases = HidBoards();
    Plant(cases);
    const std::vector<BoardPort> boards = station::MakeHidLister()->List();
    ASSERT_EQ(boards.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HidCase& c = cases[i];
        EXPECT_EQ(boards[i].path, platform::win::Narrow(c.path)) << c.what;
        EXPECT_EQ(boards[i].device, c.key) << c.what;
        EXPECT_EQ(boards[i].unit.serialNumber, c.unit.serialNumber) << c.what;
        EXPECT_EQ(boards[i].unit.usbId, c.unit.usbId) << c.what;
        EXPECT_EQ(boards[i].unit.usbPath, c.unit.usbPath) << c.what;
        EXPECT_EQ(boards[i].slot, c.slot) << c.what;
    }
    const auto calls = fakewinhid::Recorded();
    EXPECT_EQ(calls.openHandles, 0);
    EXPECT_EQ(calls.openLists, 0);
}

// The single-board commands' records: the unit read from the device tree alone, the device
// never opened (another program may hold it, the update itself may).
TEST_F(HidBoardsWin, SlotAndUnitOfAHidPathComeFromTheTreeWithoutOpeningIt) {
    const std::vector<HidCase> cases = HidBoards();
    Plant(cases);
    for (const HidCase& c : cases) {
        const std::string path = platform::win::Narrow(c.path);
        UnitIdentity unit = c.unit;
        if (c.nodes.empty())
            unit = {};  // nothing the tree can tell, and nothing is asked of the device
        EXPECT_EQ(station::UnitOfPort(path), unit) << c.what;
        EXPECT_EQ(station::SlotOf(path), c.slot) << c.what;
    }
    EXPECT_EQ(fakewinhid::Recorded().opens, 0);
    EXPECT_EQ(station::SlotOf("\\\\?\\hid#gone"), "\\\\?\\hid#gone");
    EXPECT_EQ(station::UnitOfPort("\\\\?\\hid#gone"), UnitIdentity{});
}

// The system's own ports (Wine's COM5, a pseudo-terminal): no USB device, so FirmwareStation's
// default patterns take none of them, while COM* takes COM5, known by its device.
TEST(SystemComPorts, DefaultPatternsTakeNoneOfThePortsThatAreNotUsb) {
    const std::vector<BoardPort> all = station::MakeSerialLister({"COM*"})->List();
    const auto com5 =
        std::find_if(all.begin(), all.end(), [](const BoardPort& p) { return p.path == "COM5"; });
    ASSERT_NE(com5, all.end()) << "COM5 is not mapped in this prefix";
    EXPECT_FALSE(com5->device.empty());
    const std::vector<BoardPort> again = station::MakeSerialLister({"\\\\.\\com5"})->List();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].device, com5->device);
    EXPECT_TRUE(station::MakeSerialLister(station::DefaultPatterns())->List().empty());
}

}  // namespace
