#pragma once

// What the port-list module exports and its loader looks up: a C function, so that no C++
// type crosses the boundary.
extern "C" {
using BootflashAddPort = void (*)(void* context, const char* name, const char* usbId,
                                  const char* description);
using BootflashListSerialPortsFn = void (*)(BootflashAddPort add, void* context);
void BootflashListSerialPorts(BootflashAddPort add, void* context);
}

inline constexpr const char* kPortListModuleName = "bootflash-ports.so";
inline constexpr const char* kPortListEntryName = "BootflashListSerialPorts";
