#pragma once

// The Windows serial lister's view of the system, as a seam: the COM names present, and the
// devices of the Ports class behind them as the device tree knows them. The system's by
// default; a test gives the lister its own.

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/device_tree.h"
#include "station/board_lister.h"

namespace station::win {

/// A device of the Ports class: the COM name it publishes and its node in the device tree,
/// then the nodes above it, nearest first.
struct ComDevice {
    std::string portName;
    std::vector<platform::win::DeviceNode> nodes;
};

struct ComSystem {
    /// The COM names present now. One cheap call, made every look.
    std::function<std::vector<std::string>()> names;
    /// The devices of the Ports class present now (SetupAPI): only when a name came.
    std::function<std::vector<ComDevice>()> devices;
    /// What a COM name stands for (QueryDosDevice: "\Device\Serial0"); empty when nothing.
    std::function<std::string(const std::string& name)> target;
};

/// The system's.
const ComSystem& SystemComs();
/// The one that listers made from now on, SlotOf and UnitOfPort use; nullptr: the system's
/// again. Only while no lister made with the one before is in use.
void UseComs(const ComSystem* system);

}  // namespace station::win
