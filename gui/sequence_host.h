#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/boot_clock.h"
#include "engine/notifications.h"
#include "sequence/update_sequence.h"

namespace gui {

/// The system clock, except that a wait on the window's thread keeps the window painting
/// (through the host's pause) instead of freezing it.
class QtClock final : public boot::BootClock {
public:
    std::uint64_t NowUs() override;
    void SleepUntilUs(std::uint64_t t) override;
    void SetWindowWait(QThread* thread, std::function<void(std::uint32_t)> wait);

private:
    boot::SystemClock system_;
    /// Read by the worker's sleeps too, which never touch the wait itself: they never run on
    /// the window's thread.
    std::atomic<QThread*> windowThread_{nullptr};
    std::function<void(std::uint32_t)> windowWait_;
};

/// What a worker uses of the window that hosts it: the clock, the queue it posts to and the
/// pipe that wakes the window. Shared apart from the window, so that a worker held in a device
/// call at the window's end can be parked with it (boot::ParkHeld) and keeps it.
struct HostWorkerSide {
    HostWorkerSide();
    ~HostWorkerSide();
    HostWorkerSide(const HostWorkerSide&) = delete;
    HostWorkerSide& operator=(const HostWorkerSide&) = delete;

    class PipeWaker final : public boot::Waker {
    public:
        int fd = -1;
        void Wake() override;
    };

    QtClock clock;
    boot::NotificationQueue queue;
    PipeWaker waker;
    int pipe[2] = {-1, -1};
};

/// Runs an update sequence's handlers in a window: the worker's notifications (woken through
/// a pipe, so the worker never waits), timer 2, and the pauses. While a handler runs, which
/// includes its pauses and message boxes, no other handler starts: notifications stay queued
/// and a timer tick that falls due is kept, and both are handled once the handler has
/// returned, notifications first. A pause keeps the window painting but holds back input.
class SequenceHost final : public QObject {
    Q_OBJECT

public:
    explicit SequenceHost(QObject* parent = nullptr);
    ~SequenceHost() override;

    boot::NotificationQueue& Queue() { return worker_->queue; }
    boot::BootClock& Clock() { return worker_->clock; }
    /// What a worker started on Queue() and Clock() uses, for boot::ParkHeld.
    std::shared_ptr<void> WorkerSide() const { return worker_; }
    void Attach(seq::UpdateSequence* sequence) { sequence_ = sequence; }

    /// Runs f as a handler of the window (a click, a notification, a tick).
    void Handle(const std::function<void()>& f);
    bool Busy() const { return depth_ > 0; }

    void StartTimer(std::uint32_t periodMs);
    void StopTimer();
    bool TimerRunning() const { return timer_.isActive(); }
    void Pause(std::uint32_t ms);

    /// From now on waits are plain sleeps: the window is going away.
    void ShutDown() { shuttingDown_ = true; }

signals:
    /// The last running handler (or a pause outside one) has returned.
    void idle();

private:
    void Leave();
    void OnWake();
    void OnTick();
    void Drain();
    void ProcessDeferred();

    std::shared_ptr<HostWorkerSide> worker_ = std::make_shared<HostWorkerSide>();
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer timer_;
    seq::UpdateSequence* sequence_ = nullptr;
    int depth_ = 0;
    bool drainPending_ = false;
    bool tickPending_ = false;
    bool shuttingDown_ = false;
};

}  // namespace gui
