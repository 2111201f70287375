#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/boot_clock.h"
#include "engine/notifications.h"

namespace boardsim {

/// A clock on which threads take turns: exactly one registered thread runs at a time, and
/// virtual time jumps to the earliest wake-up whenever the running thread sleeps. The thread
/// that creates the clock is registered; the engine's worker registers itself through the
/// BootClock thread hooks. Runs are deterministic and take no real time.
class VirtualClock final : public boot::BootClock {
public:
    explicit VirtualClock(std::uint64_t startUs = 0);
    ~VirtualClock() override;

    std::uint64_t NowUs() override;
    void SleepUntilUs(std::uint64_t t) override;
    void ThreadStarting() override;
    void ThreadEnter() override;
    void ThreadExit() override;

    /// An EventWaiter for the thread that created the clock: its wait ends at t or as soon
    /// as another thread calls Wake().
    boot::EventWaiter& MainWaiter() { return mainWaiter_; }

private:
    enum class State { Running, Sleeping, Waiting, Ready, Exited };
    struct Participant {
        State state = State::Ready;
        std::uint64_t wakeAt = 0;
        std::uint64_t order = 0;
        bool wakePending = false;
    };
    class MainEventWaiter final : public boot::EventWaiter {
    public:
        explicit MainEventWaiter(VirtualClock& clock) : clock_(clock) {}
        void Wake() override;
        void WaitUntilUs(std::uint64_t t) override;

    private:
        VirtualClock& clock_;
    };

    Participant* Self();
    void Block(std::unique_lock<std::mutex>& lock, Participant* self);
    void HandOn();

    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t now_;
    std::uint64_t seq_ = 0;
    std::vector<std::unique_ptr<Participant>> participants_;
    std::map<std::thread::id, Participant*> byThread_;
    std::deque<Participant*> starting_;
    Participant* running_ = nullptr;
    Participant* main_ = nullptr;
    MainEventWaiter mainWaiter_{*this};
};

}  // namespace boardsim
