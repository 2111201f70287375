/*
 * Hands notifications from one producer thread to one consumer through a lock-free ring, each side
 * storing only its own counter; a semaphore keeps wakes for a waiting loop.
 */
#include "engine/notifications.h"

#include <chrono>

namespace boot {

bool NotificationQueue::Post(const Notification& n) {
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    // The counters wrap at 2^32, yet unsigned subtraction still gives the fill: tail 2 minus head
    // 0xFFFFFFFE is 4.
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slots_[tail % kCapacity] = n;
    tail_.store(tail + 1, std::memory_order_release);
    if (waker_ != nullptr) {
        waker_->Wake();
    }
    return true;
}

bool NotificationQueue::Pop(Notification& out) {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) {
        return false;
    }
    out = slots_[head % kCapacity];
    // Released only after the copy, since Post may then overwrite the slot.
    head_.store(head + 1, std::memory_order_release);
    return true;
}

// Takes at most one signal, so a Wake before the wait ends it at once.
void SystemEventWaiter::WaitUntilUs(std::uint64_t t) {
    using namespace std::chrono;
    (void)signals_.try_acquire_until(steady_clock::time_point(microseconds(t)));
}

}  // namespace boot
