#pragma once

// What the several-boards benchmarks measure of each board: its share of the wire while it
// programmed.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tools/boardsim/pty_board.h"

namespace bench {

constexpr double kBaud = 115200;
constexpr double kByteS = 10.0 / kBaud;  // start bit, 8 data bits, stop bit

// The wire's use during one board's Program pass: from the first Program request's arrival
// to the last one's, the bytes that crossed either way over the time that took.
inline double PassEfficiency(const std::vector<boardsim::PtyBoard::TimedRequest>& t) {
    std::size_t first = t.size(), last = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].code == 3) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last)
        return 0;
    std::size_t bytes = 0;
    for (std::size_t i = first + 1; i <= last; ++i)
        bytes += t[i].requestBytes + t[i - 1].responseBytes;
    const double measured = static_cast<double>(t[last].completedUs - t[first].completedUs) / 1e6;
    return measured > 0 ? static_cast<double>(bytes) * kByteS / measured : 0;
}

}  // namespace bench
