#include <algorithm>
#include <string>

#include "serial_updater/port_list.h"
#include "serial_updater/serial_link.h"

namespace serial {

std::vector<PortEntry> ListSerialPorts() {
    // COM names only; the system gives no USB id or description through this probe.
    std::vector<PortEntry> ports;
    for (int n = 1; n <= 256; ++n) {
        std::string name = "COM" + std::to_string(n);
        if (SerialLink::PortPresent(name)) {
            ports.push_back(PortEntry{std::move(name), "", ""});
        }
    }
    // As text, as the port box sorts: COM1, COM10, COM2.
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
    return ports;
}

}  // namespace serial
