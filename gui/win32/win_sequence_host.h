#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/boot_clock.h"
#include "engine/notifications.h"
#include "sequence/update_sequence.h"

namespace gui::win {

/// The worker's notifications, posted to the window (wParam the command code, lParam 0); the
/// payload travels in the host's queue.
inline constexpr UINT WM_BOOT_RESPONSE = WM_USER + 1;
inline constexpr UINT WM_BOOT_NORESPONSE = WM_USER + 2;
/// Posted to itself when the last running handler has returned and something waits.
inline constexpr UINT WM_HANDLERS_IDLE = WM_APP + 1;

class WinSequenceHost;

/// The system clock, except that a wait on the window's thread keeps the window painting
/// (through the host's pause) instead of freezing it.
class WinClock final : public boot::BootClock {
public:
    explicit WinClock(WinSequenceHost& host) : host_(host) {}
    std::uint64_t NowUs() override { return system_.NowUs(); }
    void SleepUntilUs(std::uint64_t t) override;

private:
    WinSequenceHost& host_;
    boot::SystemClock system_;
};

/// Runs an update sequence's handlers in a Win32 window: the worker's notifications
/// (WM_BOOT_RESPONSE / WM_BOOT_NORESPONSE, posted with PostMessageW), timer 2 (SetTimer), and
/// the pauses. While a handler runs, which includes its pauses and message boxes, no other
/// handler starts: notifications stay queued and a timer tick that falls due is kept, and both
/// are handled once the handler has returned, notifications first. A pause keeps the window
/// painting and takes posted and sent messages, but leaves input queued until it ends.
class WinSequenceHost final : public boot::NotificationSink {
public:
    WinSequenceHost();

    /// The window that receives the notifications and the timer; its thread runs the handlers.
    void SetWindow(HWND window);
    HWND Window() const { return window_.load(); }
    void Attach(seq::UpdateSequence* sequence) { sequence_ = sequence; }
    boot::BootClock& Clock() { return clock_; }
    boot::NotificationSink& Sink() { return *this; }

    /// The worker's side: queues a copy and posts the notification's message. Never waits.
    bool Post(const boot::Notification& n) override;

    /// Runs f as a handler of the window (a click, a notification, a tick).
    void Handle(const std::function<void()>& f);
    bool Busy() const { return depth_ > 0; }
    /// The window's procedure hands these messages here; true when it was one of them.
    bool OnMessage(UINT message, WPARAM wParam);

    void StartTimer(std::uint32_t periodMs);
    void StopTimer();
    bool TimerRunning() const { return timerRunning_; }
    void Pause(std::uint32_t ms);
    /// True on the thread that runs the handlers while the window is up.
    bool OnWindowThread() const;

    /// The window is going away: waits become plain sleeps, the timer stops.
    void ShutDown();

private:
    void Drain();
    void OnTick();
    void ProcessDeferred();

    WinClock clock_;
    boot::NotificationQueue queue_;
    std::atomic<HWND> window_{nullptr};
    DWORD windowThread_ = 0;
    seq::UpdateSequence* sequence_ = nullptr;
    int depth_ = 0;
    bool drainPending_ = false;
    bool tickPending_ = false;
    bool timerRunning_ = false;
    /// Set by the window's thread, read by the worker's clock on every pass.
    std::atomic<bool> shuttingDown_{false};
};

}  // namespace gui::win
