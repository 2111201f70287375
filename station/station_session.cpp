#include "station/station_session.h"

#include <utility>

namespace station {

std::string StationSession::Start(SessionStart setup, boot::Waker* waker) {
    const BoardKind* kind = BoardKindAt(setup.boardIndex);
    if (kind == nullptr || station_ != nullptr)
        return {};
    StationConfig config;
    config.transport = kind->transport;
    config.board = kind->board;
    if (kind->transport == Transport::Serial) {
        config.patterns = setup.patterns;
        config.lister = std::move(setup.lister);
    }
    config.content = std::move(setup.content);
    config.fileName = setup.filePath;
    config.sha256 = setup.sha256;
    config.record = setup.record;
    config.pollMs = setup.pollMs;
    // The same fixture: its slots and the boards that ended and stayed are remembered, so a
    // board left plugged in is not programmed again. Another board is another fixture.
    if (MemoryCarriesOver(memoryBoard_, setup.boardIndex)) {
        config.memory = memory_;
    } else {
        memory_.reset();
        table_.Clear();
    }
    memoryBoard_ = setup.boardIndex;
    dropped_ = 0;
    recordPath_ = setup.record != nullptr ? setup.recordPath : std::string();

    std::string heading = "Started: " + BoardKindLabel(*kind) + ", " + setup.fileName +
                          ", SHA-256 " + ShortSha256(setup.sha256);
    if (kind->transport == Transport::Serial) {
        heading += ", watching";
        for (const std::string& p : setup.patterns)
            heading += " " + p;
    }
    if (setup.record != nullptr)
        heading += ", record " + setup.recordPath;

    station_ = std::make_unique<Station>(std::move(config));
    station_->SetWaker(waker);
    phase_ = RunPhase::Running;
    station_->Start();
    return heading;
}

std::string StationSession::Stop() {
    switch (phase_) {
        case RunPhase::Running:
            phase_ = RunPhase::Draining;
            station_->Drain();
            return "Draining: no new board is taken; running updates finish (Stop now stops "
                   "them).";
        case RunPhase::Draining:
            phase_ = RunPhase::Stopping;
            station_->Stop();
            return "Stopping the running updates.";
        case RunPhase::Idle:
        case RunPhase::Stopping:
            break;
    }
    return {};
}

std::string StationSession::StopToClose() {
    if (station_ == nullptr || phase_ == RunPhase::Stopping)
        return {};
    // As a second Ctrl-C: the running updates are stopped.
    station_->Drain();
    station_->Stop();
    phase_ = RunPhase::Stopping;
    return "Stopping the running updates, then closing.";
}

bool StationSession::ReadEvents(std::vector<std::string>& lines) {
    if (station_ == nullptr)
        return false;
    bool finished = false;
    StationEvent e;
    while (station_->PopEvent(e)) {
        if (std::string line = LogLine(e); !line.empty())
            lines.push_back(std::move(line));
        if (std::string lost = RecordLostText(e, recordPath_); !lost.empty())
            lines.push_back(std::move(lost));
        table_.OnEvent(e);
        loss_.OnEvent(e, table_, recordPath_);
        if (e.kind == EventKind::Finished)
            finished = true;
    }
    if (!finished)
        return false;
    // The run has ended: the rows as it left them; what it counted stays on the counters until
    // they are reset, and what it knew of the fixture for the next Start.
    Refresh();
    const Counters t = station_->Totals();
    base_.passed += t.passed;
    base_.failed += t.failed;
    base_.noBootloader += t.noBootloader;
    base_.interrupted += t.interrupted;
    memory_ = std::make_shared<const FixtureMemory>(station_->Memory());
    dropped_ = station_->DroppedEvents();
    station_.reset();
    phase_ = RunPhase::Idle;
    lines.push_back("Stopped.");
    return true;
}

void StationSession::Refresh() {
    if (station_ != nullptr)
        table_.Update(station_->Slots());
}

std::string StationSession::ResetCounters() {
    base_ = {};
    if (station_ != nullptr)
        station_->ResetCounters();
    return "Counters reset.";
}

Counters StationSession::Shown() const {
    if (station_ == nullptr)
        return ShownCounters(base_, nullptr);
    const Counters totals = station_->Totals();
    return ShownCounters(base_, &totals);
}

std::uint64_t StationSession::DroppedEvents() const {
    return station_ != nullptr ? station_->DroppedEvents() : dropped_;
}

std::uint64_t StationSession::NowUs() const {
    return station_ != nullptr ? station_->NowUs() : 0;
}

}  // namespace station
