/*
 * Runs one sequence's handlers on the calling thread, taking queued notifications first, then a
 * due timer tick, and otherwise sleeping until something can happen.
 */
#include "sequence/sequence_runner.h"

#include <algorithm>

namespace seq {

SequenceRunner::SequenceRunner(boot::BootClock& clock, boot::EventWaiter& waiter,
                               boot::NotificationQueue& queue)
    : clock_(clock), waiter_(waiter), queue_(queue) {
    // Lets the queue wake the waiter, so a post need not wait out the sleep.
    queue_.SetWaker(&waiter_);
}

// periodMs must be above 0, since RunUntil catches up by adding it.
void SequenceRunner::StartTimer(std::uint32_t periodMs) {
    timerRunning_ = true;
    periodUs_ = std::uint64_t{periodMs} * 1000;
    nextTickUs_ = clock_.NowUs() + periodUs_;
}

bool SequenceRunner::RunUntil(const std::function<bool()>& done, std::uint64_t deadlineUs,
                              std::uint64_t maxWaitUs, const std::function<void()>& beforeWait) {
    boot::Notification n;
    while (!done()) {
        // Posted notifications go before the timer, as window messages do.
        if (queue_.Pop(n)) {
            if (sequence_ != nullptr)
                sequence_->OnNotification(n);
            continue;
        }
        const std::uint64_t now = clock_.NowUs();
        if (timerRunning_ && now >= nextTickUs_) {
            // With a 500 ms period, a tick due at 500 and handled at 1700 moves on to 2000.
            while (nextTickUs_ <= now)
                nextTickUs_ += periodUs_;  // late ticks coalesce into one
            if (sequence_ != nullptr)
                sequence_->OnTimer(kTimerId);
            continue;
        }
        // Reached only with no notification or tick pending, so work already due runs even past
        // the deadline.
        if (now >= deadlineUs) {
            return false;
        }
        if (beforeWait)
            beforeWait();
        std::uint64_t wake = std::min(deadlineUs, now + maxWaitUs);
        if (timerRunning_)
            wake = std::min(wake, nextTickUs_);
        waiter_.WaitUntilUs(wake);
    }
    return true;
}

}  // namespace seq
