#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/boot_clock.h"
#include "engine/notifications.h"
#include "sequence/update_sequence.h"

namespace seq {

/// A headless event loop for one sequence: it hands the worker's notifications to the
/// sequence in order, before any timer tick, and ticks timer 2, one tick however many fell
/// due while a handler ran. bootflash runs it on the system clock, the tests on a virtual one.
class SequenceRunner {
public:
    SequenceRunner(boot::BootClock& clock, boot::EventWaiter& waiter,
                   boot::NotificationQueue& queue);

    void Attach(UpdateSequence& sequence) { sequence_ = &sequence; }

    // For the headless views.
    void StartTimer(std::uint32_t periodMs);
    void StopTimer() { timerRunning_ = false; }
    bool TimerRunning() const { return timerRunning_; }
    void Pause(std::uint32_t ms) { clock_.SleepMs(ms); }

    /// Runs handlers until done() holds or the clock reaches deadlineUs; false on the deadline.
    /// Waits are cut into pieces of at most maxWaitUs so that done() is tested often;
    /// beforeWait, when given, runs before each wait (a front end's progress display).
    bool RunUntil(const std::function<bool()>& done, std::uint64_t deadlineUs,
                  std::uint64_t maxWaitUs = 100000, const std::function<void()>& beforeWait = {});

private:
    boot::BootClock& clock_;
    boot::EventWaiter& waiter_;
    boot::NotificationQueue& queue_;
    UpdateSequence* sequence_ = nullptr;
    bool timerRunning_ = false;
    std::uint64_t periodUs_ = 0;
    std::uint64_t nextTickUs_ = 0;
};

}  // namespace seq
