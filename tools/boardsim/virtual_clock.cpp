/*
 * Lets registered threads run one after another in virtual time, with mu_ guarding the shared
 * state and running_ naming the participant whose turn it is. A thread that sleeps or waits
 * records its wake time, and Block passes the turn on through HandOn, which moves now_ to the
 * chosen wake time. ThreadStarting must come before the matching ThreadEnter, which takes the
 * oldest entry of starting_, and ThreadExit gives up the turn for good.
 */
#include "tools/boardsim/virtual_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace boardsim {

VirtualClock::VirtualClock(std::uint64_t startUs) : now_(startUs) {
    participants_.push_back(std::make_unique<Participant>());
    main_ = participants_.back().get();
    main_->state = State::Running;
    byThread_[std::this_thread::get_id()] = main_;
    running_ = main_;
}

VirtualClock::~VirtualClock() = default;

std::uint64_t VirtualClock::NowUs() {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
}

VirtualClock::Participant* VirtualClock::Self() {
    const auto it = byThread_.find(std::this_thread::get_id());
    if (it == byThread_.end()) {
        std::fprintf(stderr, "VirtualClock: a thread that is not registered sleeps\n");
        std::abort();
    }
    return it->second;
}

// Gives the turn to the participant that wakes first (earliest time, then first to block).
void VirtualClock::HandOn() {
    Participant* next = nullptr;
    for (auto& p : participants_) {
        if (p->state != State::Sleeping && p->state != State::Waiting && p->state != State::Ready) {
            continue;
        }
        if (next == nullptr || p->wakeAt < next->wakeAt ||
            (p->wakeAt == next->wakeAt && p->order < next->order)) {
            next = p.get();
        }
    }
    running_ = next;
    if (next == nullptr) {
        return;  // every thread has left
    }
    // With sleepers due at 300 and 500, a clock at 100 jumps to 300; max keeps time from ever
    // going back.
    now_ = std::max(now_, next->wakeAt);
    next->state = State::Running;
    cv_.notify_all();
}

void VirtualClock::Block(std::unique_lock<std::mutex>& lock, Participant* self) {
    // The new number puts this thread behind others due at the same time. HandOn may still pick
    // the caller itself, and then the wait below ends at once.
    self->order = seq_++;
    HandOn();
    if (running_ == nullptr) {
        std::fprintf(stderr, "VirtualClock: no thread can run\n");
        std::abort();
    }
    cv_.wait(lock, [&] { return running_ == self; });
}

void VirtualClock::SleepUntilUs(std::uint64_t t) {
    std::unique_lock<std::mutex> lock(mu_);
    Participant* self = Self();
    self->wakeAt = std::max(t, now_);
    self->state = State::Sleeping;
    Block(lock, self);
}

void VirtualClock::ThreadStarting() {
    std::lock_guard<std::mutex> lock(mu_);
    participants_.push_back(std::make_unique<Participant>());
    Participant* p = participants_.back().get();
    // Ready makes the new thread eligible for a turn before it reaches ThreadEnter; if chosen
    // early, its wait there falls through.
    p->state = State::Ready;
    p->wakeAt = now_;
    p->order = seq_++;
    starting_.push_back(p);
}

void VirtualClock::ThreadEnter() {
    std::unique_lock<std::mutex> lock(mu_);
    Participant* self = starting_.front();
    starting_.pop_front();
    byThread_[std::this_thread::get_id()] = self;
    cv_.wait(lock, [&] { return running_ == self; });
}

void VirtualClock::ThreadExit() {
    std::lock_guard<std::mutex> lock(mu_);
    Participant* self = Self();
    self->state = State::Exited;
    byThread_.erase(std::this_thread::get_id());
    HandOn();
}

void VirtualClock::MainEventWaiter::Wake() {
    VirtualClock& c = clock_;
    std::lock_guard<std::mutex> lock(c.mu_);
    Participant* m = c.main_;
    if (m->state == State::Waiting) {
        // A wait already due keeps its place in the order; a later one is pulled forward to now.
        if (m->wakeAt > c.now_) {
            m->wakeAt = c.now_;
            m->order = c.seq_++;
        }
    } else {
        // Main is not waiting, so the wake is kept and its next WaitUntilUs returns without
        // blocking.
        m->wakePending = true;
    }
}

void VirtualClock::MainEventWaiter::WaitUntilUs(std::uint64_t t) {
    VirtualClock& c = clock_;
    std::unique_lock<std::mutex> lock(c.mu_);
    Participant* m = c.main_;
    if (m->wakePending) {
        m->wakePending = false;
        return;
    }
    m->wakeAt = std::max(t, c.now_);
    m->state = State::Waiting;
    c.Block(lock, m);
    m->wakePending = false;
}

}  // namespace boardsim
