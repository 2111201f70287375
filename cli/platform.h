#pragma once

// What bootflash needs of its platform; one source file per platform.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/notifications.h"

namespace cli {

/// First thing in main. On Windows: a 1 ms timer resolution, since the worker's 1 ms pauses and
/// the port's 3 ms reads would otherwise last a whole ~16 ms system tick; UTF-8 console output.
/// Elsewhere: SIGPIPE ignored, so that a closed stdout never ends an update.
void PreparePlatform();

/// Call in main before any other thread starts. The signals that ask a program to stop
/// (Ctrl-C, SIGTERM, and on POSIX SIGHUP and SIGQUIT too) set *interrupted and count in *count:
/// the run then stops its workers, closes its ports and records "interrupted" (exit 130). The
/// one that EndAtOnceOnSignal names (the second, unless said otherwise) ends the process at
/// once with 130, whatever it is waiting on. On POSIX the signals are blocked in every thread
/// and taken by one thread of their own, so that none lands in a device call.
void CatchStopSignals(std::atomic<bool>* interrupted, std::atomic<int>* count);

/// Which stop signal ends the process at once: 2 by default; the station, whose second signal
/// still stops its boards cleanly, makes it the third.
void EndAtOnceOnSignal(int nth);

/// The program's arguments as UTF-8. On Windows they are read wide from the command line, so
/// that a file name outside the ANSI code page arrives whole.
std::vector<std::string> Arguments(int argc, char** argv);

/// True when stderr is a terminal that draws the progress bar's escape sequences.
bool StderrIsTerminal();

/// The size of the terminal (or console window) that f writes to, in character cells; zeros
/// when it is none or does not tell. Cheap enough to ask at every draw.
struct TerminalSize {
    int columns = 0;
    int rows = 0;
    bool operator==(const TerminalSize&) const = default;
};
TerminalSize TerminalSizeOf(std::FILE* f);

/// waker is woken when the terminal is resized (POSIX: SIGWINCH, taken by the thread that takes
/// the stop signals, so that it never lands in a device call either); null: no more. Where the
/// system sends no such signal (Windows), a view compares TerminalSizeOf between its turns.
void WakeOnResize(boot::Waker* waker);

/// What --port takes here, for the help text.
const char* PortOptionHelp();

}  // namespace cli
