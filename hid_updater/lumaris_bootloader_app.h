#pragma once

namespace hid {

/// The HID program: starts the toolkit, runs its one window as a modal dialog and ends when the
/// window closes (the window's engine is torn down on the way).
class LumarisBootloaderApp {
public:
    int Run(int argc, char** argv);
};

}  // namespace hid
