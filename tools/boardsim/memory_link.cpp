/*
 * Simulates the wire by time stamps instead of by a second thread. Writing a frame runs the board
 * at once, works out when the frame's last byte would have reached it, and queues the answers
 * under the times at which they would come back. Reading sleeps on the clock until the next queued
 * time and then takes what is due. Each direction remembers when its line falls free, so traffic
 * queues up behind earlier traffic.
 */
#include "tools/boardsim/memory_link.h"

#include <algorithm>
#include <cmath>

#include "engine/boot_frame.h"

namespace boardsim {
namespace {

constexpr std::size_t kReport = 64;

// Rounds up so that nothing paced arrives early: a byte at 115200 baud takes 86.8 us and counts as
// 87.
std::uint64_t Ceil(double us) {
    return static_cast<std::uint64_t>(std::ceil(us));
}

}  // namespace

MemoryLink::MemoryLink(boot::BootClock& clock, SimBoard& board, LinkProfile profile)
    : clock_(clock), board_(board), profile_(profile) {}

void MemoryLink::Insert(Arrival arrival) {
    // upper_bound places an arrival behind those with the same time. Without pacing all bytes of
    // an answer share one time, and this keeps them in order.
    const auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), arrival.at,
                                     [](std::uint64_t at, const Arrival& a) { return at < a.at; });
    arrivals_.insert(it, std::move(arrival));
}

void MemoryLink::WriteFrame(const std::uint8_t* frame, std::size_t length) {
    if (!usable_ || length == 0) {
        return;
    }
    ++framesWritten_;
    bytesWritten_ += length;
    const std::uint64_t now = clock_.NowUs();
    // Writing never sleeps; a second frame just starts later. Two 10-byte frames written at time 0
    // at 115200 baud are received at 869 and 1738 us.
    const std::uint64_t start = std::max(now, hostLineFreeUs_);
    emissions_.clear();
    std::uint64_t received = start;
    if (profile_.kind == LinkProfile::Kind::Serial) {
        received = start + Ceil(length * profile_.byteTimeUs);
        board_.Receive(frame, length, emissions_);
    } else {
        // One 65-byte output report per 64-byte slice; the board sees the zero filler too.
        for (std::size_t at = 0; at < length; at += kReport) {
            std::uint8_t report[kReport] = {};
            std::copy_n(frame + at, std::min(kReport, length - at), report);
            received += profile_.reportIntervalUs;
            board_.Receive(report, kReport, emissions_);
        }
    }
    hostLineFreeUs_ = received;
    // All answers count from the end of the whole write, even those an earlier HID report caused.
    Schedule(received, emissions_);
}

void MemoryLink::Schedule(std::uint64_t boardTimeUs, std::vector<Emission>& emissions) {
    for (Emission& e : emissions) {
        // An answer cannot overtake the one before it: after one delayed by 5000 us, an undelayed
        // one still waits for the line.
        std::uint64_t t = std::max(boardTimeUs + e.delayUs, boardLineFreeUs_);
        if (profile_.kind == LinkProfile::Kind::Serial) {
            for (std::uint8_t b : e.bytes) {
                // Split answers need distinct times even without pacing, hence 100 us a byte.
                t += profile_.byteTimeUs > 0 ? Ceil(profile_.byteTimeUs) : (e.split ? 100 : 0);
                Insert({t, {b}, e.split});
            }
        } else {
            std::vector<std::uint8_t> stream;
            if (e.split) {
                // Lead with filler so that the frame straddles two reports.
                const std::size_t lead =
                    kReport - std::min(kReport - 1, std::max<std::size_t>(1, e.bytes.size() / 2));
                // A 10-byte frame gets 59 bytes of filler, which puts 5 of its bytes in each
                // report.
                stream.assign(lead, 0);
            }
            stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
            for (std::size_t at = 0; at < stream.size(); at += kReport) {
                std::vector<std::uint8_t> report(kReport, 0);
                std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            std::min(kReport, stream.size() - at), report.begin());
                t += profile_.reportIntervalUs > 0 ? profile_.reportIntervalUs
                                                   : (e.split ? 1000 : 0);
                Insert({t, std::move(report), true});
            }
        }
        boardLineFreeUs_ = t;
    }
}

std::size_t MemoryLink::ReadChunk(std::uint8_t* chunk, std::size_t capacity) {
    if (!usable_) {
        return 0;
    }
    const std::uint64_t now = clock_.NowUs();
    if (arrivals_.empty() || arrivals_.front().at > now) {
        const std::uint64_t deadline = now + profile_.readWaitUs;
        // Answers are queued only by WriteFrame, on this same thread, so nothing new can turn up
        // during the sleep and the queue's front decides the wait.
        if (arrivals_.empty() || arrivals_.front().at > deadline) {
            clock_.SleepUntilUs(deadline);
            return 0;
        }
        clock_.SleepUntilUs(arrivals_.front().at);  // returns as soon as something arrived
    }
    const std::uint64_t at = clock_.NowUs();
    std::size_t count = 0;
    if (profile_.kind == LinkProfile::Kind::Hid) {
        const auto& report = arrivals_.front().bytes;
        // The report is popped whole, so capacity must be at least 64 for the caller to see all of
        // it.
        count = std::min(capacity, report.size());
        std::copy_n(report.begin(), count, chunk);
        arrivals_.pop_front();
    } else {
        // As the serial link reads: what has come, and more while the line stays busy, until
        // a frame's end, a gap of three bytes' time, a full chunk or the read's bound.
        const std::size_t limit = std::min<std::size_t>(capacity, profile_.chunkSize);
        const std::uint64_t end = now + profile_.readWaitUs;
        const std::uint64_t gap = Ceil(3 * profile_.byteTimeUs);
        std::uint64_t t = at;
        for (;;) {
            bool alone = false;
            while (!arrivals_.empty() && arrivals_.front().at <= t && count < limit) {
                alone = arrivals_.front().alone;
                // A byte marked alone stays queued for the next read if this one already holds
                // something.
                if (alone && count > 0)
                    break;
                chunk[count++] = arrivals_.front().bytes[0];
                arrivals_.pop_front();
                if (alone)
                    break;
            }
            // An EOT after a DLE is taken as data, not as the frame's end. The test follows the
            // draining of all due bytes, so frames already waiting can share a chunk.
            const bool frameEnd = count > 0 && chunk[count - 1] == boot::kEot &&
                                  (count < 2 || chunk[count - 2] != boot::kDle);
            if (alone || frameEnd || count == limit || arrivals_.empty() ||
                arrivals_.front().alone || arrivals_.front().at > std::min(t + gap, end)) {
                break;
            }
            t = arrivals_.front().at;
            clock_.SleepUntilUs(t);
        }
    }
    bytesDelivered_ += count;
    return count;
}

}  // namespace boardsim
