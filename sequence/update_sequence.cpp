#include "sequence/update_sequence.h"

namespace seq {

UpdateSequence::UpdateSequence(boot::BootEngine& engine, boot::NotificationSink& owner,
                               SequenceView& view)
    : engine_(engine), owner_(owner), view_(view) {}

void UpdateSequence::OnNotification(const boot::Notification& n) {
    // Posted before a stop path ended its connection: it must not mark a new connection as
    // connected nor verify an update that has already stopped.
    if (liveConnection_ == 0 || n.connection != liveConnection_) {
        return;
    }
    if (n.kind == boot::NotificationKind::Response) {
        if (mode_ != UpdateMode::Update && n.code == boot::CodeOf(boot::BootCommand::QueryCrc)) {
            // A QueryCrc answer that comes while another request is out is a duplicate of one
            // already handled: the board has been erased since, so it must not be verified.
            if (engine_.lastCommand.load(std::memory_order_relaxed) != n.code) {
                return;
            }
            if (checking_) {
                OnCheckAnswered(n);
                return;
            }
        }
        OnBootResponse(n.code, n);
    } else {
        OnBootNoResponse(n.code);
    }
}

UpdateSequence::Progress UpdateSequence::CurrentProgress() const {
    Progress p;
    const auto command = engine_.lastCommand.load(std::memory_order_relaxed);
    if (command == boot::CodeOf(boot::BootCommand::Program)) {
        p.range = engine_.hex.lineCount.load(std::memory_order_relaxed);
        p.position = engine_.hex.linesRead.load(std::memory_order_relaxed);
    } else if (command >= boot::CodeOf(boot::BootCommand::QueryInfo) &&
               command <= boot::CodeOf(boot::BootCommand::RunApplication)) {
        const auto total = engine_.retriesTotal.load(std::memory_order_relaxed);
        const auto left = engine_.retriesLeft.load(std::memory_order_relaxed);
        p.range = total;
        p.position = total >= left ? static_cast<std::uint32_t>(total - left) : 0;
    }
    return p;
}

bool UpdateSequence::StallWatch(const Progress& p, std::int32_t tolerated) {
    const auto position = static_cast<std::int32_t>(p.position);
    const auto range = static_cast<std::int32_t>(p.range);
    bool stalled = false;
    if (lastTickPosition != -1 && lastTickRange != -1 && position == lastTickPosition &&
        range == lastTickRange) {
        if (stallTicks < tolerated) {
            ++stallTicks;
        } else {
            stalled = true;
        }
    }
    lastTickPosition = position;
    lastTickRange = range;
    return stalled;
}

void UpdateSequence::StartConnection() {
    engine_.StopWorker();  // a worker left from before, if any
    engine_.StartWorker(&owner_);
    liveConnection_ = engine_.Connection();
}

bool UpdateSequence::EndConnection() {
    const bool wasHeld = engine_.WorkerHeld();
    engine_.StopWorker();
    liveConnection_ = 0;
    if (!engine_.WorkerHeld()) {
        return true;
    }
    if (!wasHeld) {
        view_.AppendLog(kWorkerHeld);
    }
    return false;
}

bool UpdateSequence::RefuseWhileHeld() {
    engine_.StopWorker();  // joins a worker that has left its call since
    if (!engine_.WorkerHeld()) {
        return false;
    }
    view_.AppendLog(kWorkerHeld);
    Finish(Outcome::LinkNotOpened);
    return true;
}

namespace {

// Data records in boot flash are programmed but lie outside the range the board's CRC covers:
// a comparison says nothing about them.
const boot::BootFlashRecords* Uncovered(const boot::HexSource& hex) {
    const auto& content = hex.Content();
    return content != nullptr && content->bootFlash.count != 0 ? &content->bootFlash : nullptr;
}

}  // namespace

void UpdateSequence::QueueCheckOrErase(std::uint16_t crcRetries, std::uint16_t crcDelayMs) {
    if (mode_ == UpdateMode::Update) {
        QueueErase();
        return;
    }
    if (const auto* uncovered = Uncovered(engine_.hex);
        uncovered != nullptr && mode_ == UpdateMode::SkipIfCurrent) {
        // A matching CRC would not show that these are on the board: never skip on it.
        view_.AppendLog("Not skipped: " + boot::DescribeBootFlash(*uncovered) +
                        " lie in boot flash, which the board's CRC does not cover");
        QueueErase();
        return;
    }
    checking_ = true;
    engine_.QueueCommand(boot::BootCommand::QueryCrc, crcRetries, crcDelayMs);
}

void UpdateSequence::OnCheckAnswered(const boot::Notification& n) {
    checking_ = false;
    const bool matches = BoardMatchesImage(n);
    if (mode_ == UpdateMode::VerifyOnly) {
        view_.AppendLog(matches ? kBoardMatches : kBoardDiffers);
        if (const auto* uncovered = Uncovered(engine_.hex)) {
            view_.AppendLog("Not compared: " + boot::DescribeBootFlash(*uncovered) +
                            " in boot flash, which the board's CRC does not cover");
        }
        EndWithoutUpdate(matches ? Outcome::Matches : Outcome::Differs);
    } else if (matches) {
        view_.AppendLog(kAlreadyCurrent);
        EndVerified(Outcome::AlreadyCurrent);
    } else {
        view_.AppendLog(kBoardDiffers);
        QueueErase();
    }
}

bool UpdateSequence::BoardMatchesImage(const boot::Notification& n) {
    if (n.payloadLength < 2) {
        return false;  // a zero-filled CRC could otherwise match an image whose CRC is 0
    }
    const auto boardCrc = static_cast<std::uint16_t>(n.payload[0] | (n.payload[1] << 8));
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    engine_.LoadImage(start, length, crc);
    return boardCrc == crc;
}

}  // namespace seq
