#pragma once

namespace hid {

/// The HID program on Windows: registers the common controls, runs its one window as a modal
/// dialog and ends when the window closes (the window's engine is torn down on the way).
class LumarisBootloaderApp {
public:
    int InitInstance();
};

}  // namespace hid
