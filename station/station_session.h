#pragma once

// What a FirmwareStation window keeps across its runs, without a toolkit: the running station
// and its phase, the counters since the last reset, the rows, the lost record lines and the
// fixture's memory for the next Start. Both windows feed it their setup and their button
// presses and show what it holds; the log's lines it gives them are the same in both.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/notifications.h"
#include "station/station.h"
#include "station/station_window_rules.h"

namespace station {

/// What a Start takes from the window's setup.
struct SessionStart {
    int boardIndex = -1;                ///< into BoardKinds()
    std::vector<std::string> patterns;  ///< serial boards' port patterns
    /// The list the serial ports are watched through (HID boards ignore it); null: the
    /// transport's own.
    std::shared_ptr<BoardLister> lister;
    std::shared_ptr<const boot::HexContent> content;  ///< the checked copy every board gets
    std::string filePath;                             ///< as the boards' sequences name it
    std::string fileName;                             ///< as the log shows it (no folder)
    std::string sha256;
    /// Where ended boards are recorded; null: nowhere. Must outlive the session's runs.
    RecordSink* record = nullptr;
    std::string recordPath;  ///< as the log names it
    std::uint32_t pollMs = 250;
};

class StationSession {
public:
    StationSession() = default;
    /// A running station is stopped and its threads joined.
    ~StationSession() = default;
    StationSession(const StationSession&) = delete;
    StationSession& operator=(const StationSession&) = delete;

    /// Starts watching; the log's heading line. The rows and the fixture's memory carry over
    /// from the last run with the same board (a board that ended and stayed is not taken
    /// again); another board starts them afresh. waker must outlive the run.
    std::string Start(SessionStart setup, boot::Waker* waker);
    /// The Start/Stop button while running: the first press drains, the second stops the
    /// running updates. The log's line; empty when there is nothing to do.
    std::string Stop();
    /// Closing while running: drains and stops at once. The log's line; empty when stopping
    /// already.
    std::string StopToClose();
    /// Reads every event queued, adding the log's lines in order; true when the run has ended
    /// (the session is idle again and keeps what it counted and knew).
    bool ReadEvents(std::vector<std::string>& lines);
    /// A fresh look at the running station's slots (for the rows, their times and progress,
    /// and the row to follow): once for each time the window shows them.
    void Refresh();
    /// Sets the counters back to zero (the window asks first: ResetQuestion). The log's line.
    std::string ResetCounters();
    void Acknowledge() { loss_.Acknowledge(); }
    /// The window's end: a running station is stopped at once and its threads joined, so that
    /// every record line is written before the program ends.
    void End() { station_.reset(); }

    RunPhase Phase() const { return phase_; }
    bool Running() const { return station_ != nullptr; }
    /// Since the last reset, across runs, and the running station's.
    Counters Shown() const;
    /// Log or progress events the window missed, in the running or the last run.
    std::uint64_t DroppedEvents() const;
    /// The running station's clock (the base of the rows' times); 0 when idle.
    std::uint64_t NowUs() const;
    const SlotTable& Table() const { return table_; }
    const RecordLoss& Loss() const { return loss_; }

private:
    std::unique_ptr<Station> station_;
    RunPhase phase_ = RunPhase::Idle;
    std::string recordPath_;
    Counters base_;  ///< counted by runs that have ended, since the reset
    SlotTable table_;
    RecordLoss loss_;
    std::uint64_t dropped_ = 0;
    std::shared_ptr<const FixtureMemory> memory_;
    int memoryBoard_ = -1;
};

}  // namespace station
