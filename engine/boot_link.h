#pragma once

#include <cstddef>
#include <cstdint>

namespace boot {

/// What the worker needs of a transport. Both operations run on the worker thread only,
/// one after the other, never concurrently; opening and closing the transport are the
/// concrete link's business and happen on the UI thread while no worker runs.
///
/// Bound: ReadChunk returns within a short, fixed wait (about 3 ms on the serial link,
/// 100 ms on HID) and at once when the link is not usable; WriteFrame gives up after a
/// bounded time. Every pass of the worker is therefore bounded, which is what lets
/// StopWorker end the worker by flag and join it: there is no forced termination. A device
/// that holds a call longer than the stop wait (a board that takes no more data) is released
/// by CancelPending.
class BootLink {
public:
    virtual ~BootLink() = default;

    /// Delivers the bytes received since the previous call, at most capacity, and returns
    /// their count; 0 after the link's wait when nothing arrived. A failure counts as 0.
    virtual std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) = 0;

    /// Sends one whole frame. A failure is not reported: an unsent frame shows up as a
    /// missing response and is covered by the worker's resends.
    virtual void WriteFrame(const std::uint8_t* frame, std::size_t length) = 0;

    /// Ends a ReadChunk or WriteFrame in progress on the worker thread as soon as the device
    /// lets it, and makes the later ones return at once, until the link is opened again.
    /// StopWorker calls it from its own thread when the worker has not ended within the wait.
    virtual void CancelPending() {}

    /// How long a call still runs once CancelPending has been called, at most, when the
    /// device lets it end: StopWorker waits this long before it leaves the worker held. A
    /// link whose calls cannot be interrupted waits out its driver's own time-out.
    virtual std::uint32_t CancelWaitMs() const;
};

}  // namespace boot
