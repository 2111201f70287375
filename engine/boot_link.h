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
/// call that outlasts StopWorker's wait all the same is ended by CancelPending.
class BootLink {
public:
    virtual ~BootLink() = default;

    /// Delivers the bytes received since the previous call, at most capacity, and returns
    /// their count; 0 after the link's wait when nothing arrived. A failure counts as 0.
    virtual std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) = 0;

    /// Sends one whole frame. A failure is not reported: an unsent frame shows up as a
    /// missing response and is covered by the worker's resends.
    virtual void WriteFrame(const std::uint8_t* frame, std::size_t length) = 0;

    /// Ends the device call the worker is in, and makes the ones after it return at once,
    /// until the link is next opened. Called from another thread while the worker runs.
    virtual void CancelPending() {}
};

}  // namespace boot
