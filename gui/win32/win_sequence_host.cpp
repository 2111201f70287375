/*
 * Carries a worker's notifications and timer ticks to the sequence's handlers on the window's
 * thread, one handler at a time. Post queues a notification and posts a message; OnMessage then
 * drains the queue, or sets a flag if a handler is running. The depth count, raised by Handle and
 * Pause, marks the busy state, and the outermost Handle posts WM_HANDLERS_IDLE to pick up what was
 * deferred.
 */
#include "gui/win32/win_sequence_host.h"

#include <chrono>
#include <thread>

namespace gui::win {

void WinClock::SleepUntilUs(std::uint64_t t) {
    const std::uint64_t now = NowUs();
    if (t <= now) {
        return;
    }
    if (host_.OnWindowThread()) {
        // Rounded up so the wait does not end before t: 1500 microseconds become 2 ms.
        host_.Pause(static_cast<std::uint32_t>((t - now + 999) / 1000));
        return;
    }
    system_.SleepUntilUs(t);
}

WinSequenceHost::WinSequenceHost() : clock_(*this) {}

// Call it on the window's own thread, before a worker uses the host: the thread id is a plain
// field, read from other threads without a lock.
void WinSequenceHost::SetWindow(HWND window) {
    window_.store(window);
    windowThread_ = ::GetCurrentThreadId();
}

bool WinSequenceHost::Post(const boot::Notification& n) {
    // Queued before the message is posted, so the window finds the entry when the message arrives.
    if (!queue_.Post(n)) {
        return false;
    }
    const UINT message =
        n.kind == boot::NotificationKind::Response ? WM_BOOT_RESPONSE : WM_BOOT_NORESPONSE;
    // A message that cannot be posted (a full queue, a window already gone) leaves the
    // notification queued for the next one.
    ::PostMessageW(window_.load(), message, n.code, 0);
    return true;
}

void WinSequenceHost::Handle(const std::function<void()>& f) {
    ++depth_;
    f();
    // Posted, not called, so deferred work starts from a message loop and not inside the caller of
    // this handler.
    if (--depth_ == 0 && (drainPending_ || tickPending_) && !shuttingDown_) {
        ::PostMessageW(window_.load(), WM_HANDLERS_IDLE, 0, 0);
    }
}

bool WinSequenceHost::OnMessage(UINT message, WPARAM wParam) {
    switch (message) {
        case WM_BOOT_RESPONSE:
        case WM_BOOT_NORESPONSE:
            if (Busy()) {
                drainPending_ = true;
            } else {
                Drain();
            }
            return true;
        case WM_TIMER:
            if (wParam != static_cast<WPARAM>(seq::kTimerId)) {
                return false;
            }
            // A WM_TIMER already in the message queue survives KillTimer; this check discards it.
            if (timerRunning_) {
                if (Busy()) {
                    tickPending_ = true;  // handled once, after the running handler
                } else {
                    OnTick();
                }
            }
            return true;
        case WM_HANDLERS_IDLE:
            ProcessDeferred();
            return true;
        default:
            return false;
    }
}

void WinSequenceHost::Drain() {
    // Cleared first, so a notification arriving during a handler below can set it again. One pass
    // empties the queue, and later messages may find nothing.
    drainPending_ = false;
    boot::Notification n;
    while (!Busy() && queue_.Pop(n)) {
        Handle([&] {
            if (sequence_ != nullptr) {
                sequence_->OnNotification(n);
            }
        });
    }
}

void WinSequenceHost::OnTick() {
    Handle([this] {
        if (sequence_ != nullptr) {
            sequence_->OnTimer(seq::kTimerId);
        }
    });
}

void WinSequenceHost::ProcessDeferred() {
    // The idle message can arrive during a newer handler's pause. The flags then stay set, and
    // that handler's end posts another.
    if (Busy()) {
        return;
    }
    if (drainPending_) {
        Drain();
    }
    // Checked after the drain, since a notification's handler may have stopped the timer.
    if (tickPending_ && !Busy()) {
        tickPending_ = false;
        if (timerRunning_) {
            OnTick();
        }
    }
}

void WinSequenceHost::StartTimer(std::uint32_t periodMs) {
    tickPending_ = false;
    timerRunning_ = ::SetTimer(window_.load(), seq::kTimerId, periodMs, nullptr) != 0;
}

void WinSequenceHost::StopTimer() {
    if (timerRunning_) {
        ::KillTimer(window_.load(), seq::kTimerId);
    }
    timerRunning_ = false;
    tickPending_ = false;  // a stopped timer delivers nothing that was due
}

bool WinSequenceHost::OnWindowThread() const {
    // The thread first: the worker's clock asks on every pass and never gets further.
    return ::GetCurrentThreadId() == windowThread_ && window_.load() != nullptr && !shuttingDown_;
}

void WinSequenceHost::Pause(std::uint32_t ms) {
    if (!OnWindowThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    ++depth_;
    // Paint, posted and sent messages and timers go on; keyboard and mouse input waits in the
    // queue until the pause is over.
    constexpr UINT kWake = QS_PAINT | QS_POSTMESSAGE | QS_SENDMESSAGE | QS_TIMER;
    // PM_QS_POSTMESSAGE also covers timers, so only the wake mask names them separately.
    constexpr UINT kTake = PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE;
    const std::uint64_t end = clock_.NowUs() + std::uint64_t{ms} * 1000;
    bool quit = false;
    int quitCode = 0;
    for (std::uint64_t now = clock_.NowUs(); now < end; now = clock_.NowUs()) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, kTake)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            ::DispatchMessageW(&msg);
        }
        now = clock_.NowUs();
        // Dispatching may have outlasted the pause; without this check the unsigned subtraction
        // below would wrap to a huge wait.
        if (now >= end) {
            break;
        }
        const auto waitMs = static_cast<DWORD>((end - now + 999) / 1000);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, kWake);
    }
    if (quit) {
        ::PostQuitMessage(quitCode);  // for the loop that owns it
    }
    --depth_;
}

void WinSequenceHost::ShutDown() {
    StopTimer();
    // Nothing resets this, so a host serves one run of its window.
    shuttingDown_ = true;
}

}  // namespace gui::win
