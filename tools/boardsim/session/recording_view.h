#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/sequence_runner.h"
#include "sequence/sequence_view.h"

namespace boardsim {

/// Everything a sequence did to its window, in order, for tests and the fault matrix.
struct ViewRecord {
    std::vector<std::string> log;       ///< the log pane's lines
    std::vector<std::string> messages;  ///< message box texts
    std::vector<std::string> events;  ///< every call, e.g. "log:Connected", "restore", "pause:500"
    bool progressShown = false;
    std::uint32_t range = 0;
    std::uint32_t position = 0;

    /// Lines from the last one equal to `from` on (all lines when absent).
    std::vector<std::string> LogFrom(const std::string& from) const;
};

/// The common half of a headless recording view: timer and pauses go to the runner.
class RecordingViewBase {
public:
    explicit RecordingViewBase(seq::SequenceRunner& runner) : runner_(runner) {}

    ViewRecord record;
    std::string hexPath;

protected:
    void Log(const std::string& text);
    void Message(const std::string& text);
    void Timer(bool start, std::uint32_t periodMs);
    void Pause(std::uint32_t ms);
    void Progress(bool shown);
    void SetProgress(std::uint32_t range, std::uint32_t position);
    void Event(const std::string& e) { record.events.push_back(e); }

private:
    seq::SequenceRunner& runner_;
};

/// A recording view of one program's View (derived from seq::SequenceView): its common part
/// recorded here, the program's own calls by the subclass.
template <class View>
class RecordingView : public View, public RecordingViewBase {
public:
    using RecordingViewBase::RecordingViewBase;

    void AppendLog(const std::string& text) override { Log(text); }
    void ShowMessage(const std::string& text, seq::MessageStyle) override { Message(text); }
    void Pause(std::uint32_t ms) override { RecordingViewBase::Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { Timer(true, periodMs); }
    void StopTimer() override { Timer(false, 0); }
    void ShowProgress(bool shown) override { Progress(shown); }
    void SetProgress(std::uint32_t range, std::uint32_t position) override {
        RecordingViewBase::SetProgress(range, position);
    }
    std::string HexPath() override { return hexPath; }
};

}  // namespace boardsim
