#pragma once

#include <cstdint>
#include <string>

namespace seq {

enum class MessageIcon { None, Warning, Error };

/// Whose box it is. The window's boxes are owned by the window and carry the program's name;
/// a box raised below the window on the system's behalf (the HID board not found) has no owner
/// and the system's default caption.
enum class MessageSource { Window, System };

struct MessageStyle {
    MessageIcon icon = MessageIcon::None;
    MessageSource source = MessageSource::Window;
};

/// What an update sequence asks of its window: the log, message boxes, the progress bar,
/// timer 2 and pauses. Both windows implement it with Qt; bootflash and the tests headless.
/// Everything runs on the thread that runs the sequence's handlers.
class SequenceView {
public:
    virtual ~SequenceView() = default;

    /// Appends one line (UTF-8; may be empty) and keeps it in view.
    virtual void AppendLog(const std::string& text) = 0;
    /// A message box with a single OK button; returns when it has been dismissed.
    virtual void ShowMessage(const std::string& text, MessageStyle style) = 0;
    /// A failure's message box (none when text is empty) whose cause, when known, the log
    /// has already told: a window shows the box as it is, a headless view joins the two.
    virtual void ShowFailure(const std::string& text, MessageStyle style,
                             const std::string& cause) {
        (void)cause;
        if (!text.empty()) {
            ShowMessage(text, style);
        }
    }
    /// Waits ms milliseconds. No other handler of the sequence runs meanwhile; a timer tick
    /// that falls due is handled once afterwards; notifications stay queued.
    virtual void Pause(std::uint32_t ms) = 0;
    /// Timer 2, which calls the sequence's OnTimer every periodMs while it runs.
    virtual void StartTimer(std::uint32_t periodMs) = 0;
    virtual void StopTimer() = 0;
    virtual void ShowProgress(bool shown) = 0;
    /// The bar runs from 0 to range.
    virtual void SetProgress(std::uint32_t range, std::uint32_t position) = 0;
    /// The chosen HEX file; empty when none.
    virtual std::string HexPath() = 0;
};

}  // namespace seq
