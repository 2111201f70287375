#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <semaphore>

#include "engine/boot_frame.h"

namespace boot {

enum class NotificationKind : std::uint8_t {
    Response,    ///< a valid response arrived; code is its command code (1 to 4)
    NoResponse,  ///< the sends of a request were used up; code is the command (1 to 4)
};

/// One notification from the worker with its own copy of the payload, so that bytes
/// arriving later can never change what the front end reads.
struct Notification {
    NotificationKind kind = NotificationKind::Response;
    std::uint8_t code = 0;
    std::uint8_t payloadLength = 0;
    /// The worker run that posted it (BootEngine::Connection()); lets a front end ignore
    /// what belongs to a connection that has already ended.
    std::uint32_t connection = 0;
    std::array<std::uint8_t, kMaxResponsePayload> payload{};
};

/// Where the worker posts. Post must never wait; a notification it cannot take is dropped
/// (the sequences' stall watch covers a lost one).
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual bool Post(const Notification& n) = 0;
};

/// Tells a front end's loop that something was posted. Never waits.
class Waker {
public:
    virtual ~Waker() = default;
    virtual void Wake() = 0;
};

/// A Waker that a headless loop can wait on.
class EventWaiter : public Waker {
public:
    /// Returns once Wake() was called or the waiter's clock reaches t (microseconds).
    virtual void WaitUntilUs(std::uint64_t t) = 0;
};

/// Single-producer (the worker), single-consumer (the front end's thread) FIFO; lock-free,
/// fixed size, no allocation after construction.
class NotificationQueue final : public NotificationSink {
public:
    static constexpr std::uint32_t kCapacity = 64;

    void SetWaker(Waker* waker) { waker_ = waker; }
    bool Post(const Notification& n) override;
    bool Pop(Notification& out);
    std::uint32_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<Notification, kCapacity> slots_{};
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint32_t> tail_{0};
    std::atomic<std::uint32_t> dropped_{0};
    Waker* waker_ = nullptr;
};

/// EventWaiter on SystemClock time.
class SystemEventWaiter final : public EventWaiter {
public:
    void Wake() override { signals_.release(); }
    void WaitUntilUs(std::uint64_t t) override;

private:
    std::counting_semaphore<> signals_{0};
};

}  // namespace boot
