#pragma once

namespace serial {

/// The serial program: starts the toolkit, runs its one window as a modal dialog and ends when
/// the window closes (the window's engine is torn down on the way).
class CVelbrinApp {
public:
    int Run(int argc, char** argv);
};

}  // namespace serial
