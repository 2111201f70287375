/*
 * Records the calls a sequence makes on its window, as ordered event strings and as separate lists
 * for log lines and message boxes. Timer and pause calls also go on to the runner.
 */
#include "tools/boardsim/session/recording_view.h"

#include <algorithm>

namespace boardsim {

std::vector<std::string> ViewRecord::LogFrom(const std::string& from) const {
    const auto it = std::find(log.rbegin(), log.rend(), from);
    if (it == log.rend())
        return log;
    // base() of a reverse iterator points one past the match, so prev steps back onto it: in {A,
    // B, A, C}, "A" gives {A, C}.
    return std::vector<std::string>(std::prev(it.base()), log.end());
}

void RecordingViewBase::Log(const std::string& text) {
    record.log.push_back(text);
    Event("log:" + text);
}

void RecordingViewBase::Message(const std::string& text) {
    record.messages.push_back(text);
    Event("box:" + text);
}

void RecordingViewBase::Timer(bool start, std::uint32_t periodMs) {
    if (start) {
        runner_.StartTimer(periodMs);
        Event("timer:start");
    } else {
        runner_.StopTimer();
        Event("timer:stop");
    }
}

void RecordingViewBase::Pause(std::uint32_t ms) {
    // Recorded first, so events raised during the pause follow it.
    Event("pause:" + std::to_string(ms));
    runner_.Pause(ms);
}

void RecordingViewBase::Progress(bool shown) {
    record.progressShown = shown;
    Event(shown ? "bar:shown" : "bar:hidden");
}

void RecordingViewBase::SetProgress(std::uint32_t range, std::uint32_t position) {
    record.range = range;
    record.position = position;
}

}  // namespace boardsim
