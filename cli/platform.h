#pragma once

// What bootflash needs of its platform; one source file per platform.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

/// What --port takes here, for the help text.
const char* PortOptionHelp();

/// A file opened for appending: each AppendLine is one write at the file's end, so the lines
/// of several processes that share the file never interleave nor overwrite each other.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Opens or creates path (UTF-8). False, with the reason in *error, when it cannot.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return handle_ != -1; }
    /// Writes line and a line end in one write. False, with the reason, on a failed or short
    /// write.
    bool AppendLine(const std::string& line, std::string* error);

private:
    std::intptr_t handle_ = -1;
};

/// The time now in UTC, e.g. 2026-12-16T21:44:47.123Z (run_record.cpp).
std::string UtcNow();

}  // namespace cli
