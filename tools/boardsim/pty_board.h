#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/boardsim/sim_board.h"

namespace boardsim {

/// A simulated board behind a pseudo-terminal, served by a thread in real time: what a serial
/// program opens is the terminal's device path. Bytes travel at the line rate both ways.
class PtyBoard {
public:
    struct Options {
        SimFaults faults;
        double baud = 115200;          ///< line rate, 10 bits a byte; 0: no pacing
        int vanishAfterPrograms = -1;  ///< the terminal closes after this many Program requests
        std::string linkPath;          ///< also reachable through this symbolic link
        bool log = false;              ///< one line per request on stderr
    };

    explicit PtyBoard(Options options);
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    /// Opens the terminal and starts serving. False, with the reason in *error, on failure.
    bool Start(std::string* error);
    /// Stops serving and closes the terminal. The board can be inspected afterwards.
    void Stop();

    const std::string& DevicePath() const { return devicePath_; }
    /// The board; inspect it only after Stop (the serving thread owns it while it runs).
    SimBoard& Board() { return board_; }
    bool Vanished() const { return vanished_.load(); }
    /// Requests seen so far, one line each; any thread.
    std::vector<std::string> RequestLog() const;

    /// One decoded request on the board's own time line, for measuring the wire's use.
    struct TimedRequest {
        std::uint8_t code = 0;
        std::uint64_t completedUs = 0;  ///< steady clock: when its last byte had come down
        std::size_t requestBytes = 0;   ///< bytes on the wire since the previous request
        std::size_t responseBytes = 0;  ///< bytes of the answer (0: none)
    };
    /// Every request so far, in order; any thread.
    std::vector<TimedRequest> Timeline() const;

private:
    void Loop();
    void CloseTerminal();

    Options options_;
    SimBoard board_;
    int master_ = -1;
    std::string devicePath_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> vanished_{false};
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    std::vector<TimedRequest> timeline_;
};

}  // namespace boardsim
