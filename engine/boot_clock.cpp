/*
 * Reads and sleeps on the one steady clock, so a time computed from NowUs is a valid deadline for
 * SleepUntilUs.
 */
#include "engine/boot_clock.h"

#include <chrono>
#include <thread>

namespace boot {

std::uint64_t SystemClock::NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::SleepUntilUs(std::uint64_t t) {
    using namespace std::chrono;
    std::this_thread::sleep_until(steady_clock::time_point(microseconds(t)));
}

}  // namespace boot
