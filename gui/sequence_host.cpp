#include "gui/sequence_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace gui {

std::uint64_t QtClock::NowUs() {
    return system_.NowUs();
}

void QtClock::SleepUntilUs(std::uint64_t t) {
    const std::uint64_t now = NowUs();
    if (t <= now)
        return;
    if (QThread::currentThread() == windowThread_.load() && windowWait_) {
        windowWait_(static_cast<std::uint32_t>((t - now + 999) / 1000));
        return;
    }
    system_.SleepUntilUs(t);
}

void QtClock::SetWindowWait(QThread* thread, std::function<void(std::uint32_t)> wait) {
    // Only the window's thread reads the wait: it is set before that thread is named, and
    // cleared after.
    if (thread == nullptr) {
        windowThread_.store(nullptr);
        windowWait_ = nullptr;
        return;
    }
    windowWait_ = std::move(wait);
    windowThread_.store(thread);
}

void HostWorkerSide::PipeWaker::Wake() {
    const char c = 1;
    // Never waits: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
}

HostWorkerSide::HostWorkerSide() {
    if (::pipe2(pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        qFatal("cannot create the notification pipe");
    }
    waker.fd = pipe[1];
    queue.SetWaker(&waker);
}

HostWorkerSide::~HostWorkerSide() {
    // Both ends live as long as the worker may post: a closed read end would make its write
    // raise SIGPIPE.
    ::close(pipe[0]);
    ::close(pipe[1]);
}

SequenceHost::SequenceHost(QObject* parent) : QObject(parent) {
    notifier_ = std::make_unique<QSocketNotifier>(worker_->pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnWake(); });
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTick(); });
    connect(
        this, &SequenceHost::idle, this, [this] { ProcessDeferred(); }, Qt::QueuedConnection);
    worker_->clock.SetWindowWait(thread(), [this](std::uint32_t ms) { Pause(ms); });
}

SequenceHost::~SequenceHost() {
    worker_->clock.SetWindowWait(nullptr, nullptr);
    notifier_.reset();
}

void SequenceHost::Handle(const std::function<void()>& f) {
    ++depth_;
    f();
    Leave();
}

void SequenceHost::Leave() {
    // Whatever waited for the window (a notification, a tick, a close request) goes on now,
    // also when nothing else would follow to wake it.
    if (--depth_ == 0) {
        emit idle();
    }
}

void SequenceHost::StartTimer(std::uint32_t periodMs) {
    tickPending_ = false;
    timer_.start(static_cast<int>(periodMs));
}

void SequenceHost::StopTimer() {
    timer_.stop();
    tickPending_ = false;  // a stopped timer delivers nothing that was due
}

void SequenceHost::Pause(std::uint32_t ms) {
    if (shuttingDown_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    ++depth_;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    // Notifier and timer events still arrive in this loop; depth_ is above 0, so they only set
    // their pending flags.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    Leave();
}

void SequenceHost::OnWake() {
    char buf[64];
    while (::read(worker_->pipe[0], buf, sizeof buf) > 0) {
    }
    if (Busy()) {
        drainPending_ = true;
        return;
    }
    Drain();
}

void SequenceHost::Drain() {
    drainPending_ = false;
    boot::Notification n;
    while (!Busy() && worker_->queue.Pop(n)) {
        Handle([&] {
            if (sequence_ != nullptr)
                sequence_->OnNotification(n);
        });
    }
}

void SequenceHost::OnTick() {
    if (Busy()) {
        tickPending_ = true;  // handled once, after the running handler
        return;
    }
    Handle([this] {
        if (sequence_ != nullptr)
            sequence_->OnTimer(seq::kTimerId);
    });
}

void SequenceHost::ProcessDeferred() {
    if (Busy())
        return;
    if (drainPending_)
        Drain();
    // Checked after Drain, as a handler run there may have stopped the timer, which clears the
    // tick, or paused long enough for a new one to be held back.
    if (tickPending_ && !Busy()) {
        tickPending_ = false;
        if (timer_.isActive())
            OnTick();
    }
}

}  // namespace gui
