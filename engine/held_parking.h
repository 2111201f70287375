#pragma once

// Where a board whose driver never lets go of a cancelled transfer is left: its worker stays in
// the device call, so whatever that worker still uses (engine, link, clock, the sink it posts
// to) must live as long as the process. The owner that finds its engine held after StopWorker
// hands all of it here, records the board and goes on; nothing parked is ever destroyed. The
// process ends only at the owner's own end, after its records and summary
// (EndProcessIfParked): a process left alive would keep the device open, and a normal exit
// would tear down what the held call still uses.

#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

namespace boot {

/// The exit code of a process that ends with a board's worker held in a device call.
inline constexpr int kHeldWorkerExitCode = 70;

/// Keeps kit alive for the rest of the process. Any thread.
void ParkHeld(std::shared_ptr<void> kit);

/// Several owners' parts of one board, parked as one.
template <class... Parts>
std::shared_ptr<void> HeldKit(std::shared_ptr<Parts>... parts) {
    return std::make_shared<std::tuple<std::shared_ptr<Parts>...>>(std::move(parts)...);
}

/// How many kits have been parked in this process.
std::size_t ParkedCount();

/// The owner's last step: when anything is parked, flushes the standard streams and ends the
/// process at once with kHeldWorkerExitCode (no destructor runs: they would wait on the held
/// thread or free what it uses). Returns when nothing is parked.
void EndProcessIfParked();

}  // namespace boot
