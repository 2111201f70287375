#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/boot_clock.h"
#include "engine/boot_link.h"
#include "tools/boardsim/sim_board.h"

namespace boardsim {

/// How an in-memory link behaves: the serial link's byte stream or the HID link's reports,
/// paced like the real wire or not at all.
struct LinkProfile {
    enum class Kind { Serial, Hid };
    Kind kind = Kind::Serial;
    std::uint32_t readWaitUs = 3000;     ///< how long ReadChunk waits when nothing came
    double byteTimeUs = 0;               ///< serial pacing; 0: no pacing
    std::uint32_t reportIntervalUs = 0;  ///< HID pacing, each way; 0: no pacing
    std::uint32_t chunkSize = 245;

    /// 115200 baud, 10 bits a byte, both directions.
    static LinkProfile Serial(bool paced) {
        return {Kind::Serial, 3000, paced ? 10e6 / 115200.0 : 0.0, 0, 245};
    }
    /// One 64-byte report a millisecond each way.
    static LinkProfile Hid(bool paced) { return {Kind::Hid, 100000, 0.0, paced ? 1000u : 0u, 64}; }
};

/// A BootLink wired straight to a SimBoard, on any BootClock. Worker thread only, like every
/// BootLink; inspect the board after the worker has stopped (or on a VirtualClock, whose
/// turn-taking orders the threads).
class MemoryLink final : public boot::BootLink {
public:
    MemoryLink(boot::BootClock& clock, SimBoard& board, LinkProfile profile);

    std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) override;
    void WriteFrame(const std::uint8_t* frame, std::size_t length) override;

    /// A link that is not usable reads nothing at once and sends nothing, like a closed port.
    void SetUsable(bool usable) { usable_ = usable; }
    std::uint64_t BytesWritten() const { return bytesWritten_; }
    std::uint64_t FramesWritten() const { return framesWritten_; }
    /// Bytes the board sent back (frames, noise and HID filler).
    std::uint64_t BytesDelivered() const { return bytesDelivered_; }

private:
    struct Arrival {
        std::uint64_t at;
        std::vector<std::uint8_t> bytes;  ///< serial: one byte; HID: one 64-byte report
        bool alone;                       ///< delivered in a read of its own
    };
    void Schedule(std::uint64_t boardTimeUs, std::vector<Emission>& emissions);
    void Insert(Arrival arrival);

    boot::BootClock& clock_;
    SimBoard& board_;
    LinkProfile profile_;
    bool usable_ = true;
    std::deque<Arrival> arrivals_;  ///< ordered by time
    std::uint64_t hostLineFreeUs_ = 0;
    std::uint64_t boardLineFreeUs_ = 0;
    std::uint64_t bytesWritten_ = 0;
    std::uint64_t framesWritten_ = 0;
    std::uint64_t bytesDelivered_ = 0;
    std::vector<Emission> emissions_;
};

}  // namespace boardsim
