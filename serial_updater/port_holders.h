#pragma once

#include <string>

namespace serial {

/// The group that owns a device node, e.g. "dialout"; "the port's group" when unknown.
std::string PortGroup(const std::string& path);

/// "name, pid N" of another process that has the device open, when the system can tell; empty
/// otherwise (another user's processes are not visible to us).
std::string PortHolder(const std::string& path);

}  // namespace serial
