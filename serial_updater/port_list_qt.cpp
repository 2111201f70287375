/*
 * Turns Qt's list of serial ports into PortEntry records sorted by name.
 */
#include <QSerialPortInfo>

#include <algorithm>
#include <cstdio>

#include "serial_updater/port_list.h"

namespace serial {

std::vector<PortEntry> ListSerialPorts() {
    std::vector<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortEntry entry;
        // On Linux this is a full path such as /dev/ttyACM0, which DevicePath leaves unchanged
        // because of its slash.
        entry.name = info.systemLocation().toStdString();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            char id[16];
            // Zero-padded to four digits each: 0x12 and 0xabcd give "0012:abcd".
            std::snprintf(id, sizeof id, "%04x:%04x", info.vendorIdentifier(),
                          info.productIdentifier());
            entry.usbId = id;
        }
        entry.description = info.description().toStdString();
        ports.push_back(std::move(entry));
    }
    // Text order puts ttyACM10 before ttyACM2.
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
    return ports;
}

}  // namespace serial
