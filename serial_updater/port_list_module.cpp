// The Qt port list behind a plain C entry point, built as a module that bootflash loads only
// for `bootflash ports` (port_list_loader.cpp): the list is the window's, to the byte.

#include "serial_updater/port_list.h"
#include "serial_updater/port_list_module.h"

extern "C" __attribute__((visibility("default"))) void BootflashListSerialPorts(
    BootflashAddPort add, void* context) {
    for (const serial::PortEntry& port : serial::ListSerialPorts())
        add(context, port.name.c_str(), port.usbId.c_str(), port.description.c_str());
}
