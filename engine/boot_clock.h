#pragma once

#include <cstdint>

namespace boot {

/// The time every part of an update runs on: the worker's tick counter and 1 ms sleep,
/// StopWorker's wait, the sequences' pauses. Injected so that tests run on a virtual clock.
class BootClock {
public:
    virtual ~BootClock() = default;

    /// Monotonic microseconds; any thread.
    virtual std::uint64_t NowUs() = 0;
    /// Blocks the calling thread until NowUs() >= t.
    virtual void SleepUntilUs(std::uint64_t t) = 0;

    /// A virtual clock schedules the threads that use it. The engine announces its worker
    /// thread: ThreadStarting on the thread that starts it, ThreadEnter first and ThreadExit
    /// last on the worker itself. A real clock ignores them.
    virtual void ThreadStarting() {}
    virtual void ThreadEnter() {}
    virtual void ThreadExit() {}

    /// Unsigned 32-bit milliseconds that wrap after about 49.7 days.
    std::uint32_t TickMs() { return static_cast<std::uint32_t>(NowUs() / 1000 + tickBaseMs_); }
    void SleepMs(std::uint32_t ms) { SleepUntilUs(NowUs() + std::uint64_t{ms} * 1000); }

    /// Shifts TickMs, e.g. to just below the wrap.
    void SetTickBase(std::uint32_t baseMs) { tickBaseMs_ = baseMs; }

private:
    std::uint32_t tickBaseMs_ = 0;
};

/// True when tick a is strictly later than tick b, across the 32-bit wrap.
constexpr bool TickAfter(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

/// std::chrono::steady_clock and real sleeps.
class SystemClock final : public BootClock {
public:
    std::uint64_t NowUs() override;
    void SleepUntilUs(std::uint64_t t) override;
};

}  // namespace boot
