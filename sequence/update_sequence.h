#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/boot_engine.h"
#include "engine/notifications.h"
#include "sequence/sequence_view.h"

namespace seq {

/// How the last update ended; none while one runs or before the first.
enum class Outcome {
    Verified,            ///< verified (and started where the program starts the application)
    VerificationFailed,  ///< the board's CRC differs from the image's
    HexRefused,          ///< no file, or the file does not open or is refused
    LinkNotOpened,       ///< the port or the device could not be opened
    NoResponse,          ///< a request went unanswered after all its sends
    Stalled,             ///< progress stood still for too many ticks
    Aborted,             ///< the user stopped it
    Matches,             ///< verify only: the board holds the file
    Differs,             ///< verify only: the board does not hold the file
    AlreadyCurrent,      ///< skip if current: the board held the file and ended as verified
};

/// What an Update click does with the board. The windows always update; bootflash offers
/// the other two.
enum class UpdateMode {
    Update,         ///< erase, program, verify, start
    VerifyOnly,     ///< compare the board's CRC of the file's range with the file's, nothing more
    SkipIfCurrent,  ///< that comparison first; a board that holds the file is only started
};

/// The lines of the comparison.
inline constexpr const char* kBoardMatches = "Board matches the file";
inline constexpr const char* kBoardDiffers = "Board differs from the file";
inline constexpr const char* kAlreadyCurrent = "Board already holds this firmware";

/// The cause line of a failure on a board that went away mid-update.
inline constexpr const char* kBoardDisconnected = "The board was disconnected.";

/// Logged when a stop leaves the worker inside a device call that ignored its cancel.
inline constexpr const char* kWorkerHeld =
    "The board's driver does not let go of the connection: close this program, then unplug "
    "the board.";

/// Timer 2's id and period.
inline constexpr int kTimerId = 2;
inline constexpr std::uint32_t kTimerPeriodMs = 500;

/// What both update sequences share: the connection flags, the stall watch over the
/// engine's progress counters, and the routing of the worker's notifications, of which those
/// that belong to a connection that has already ended are ignored.
class UpdateSequence {
public:
    UpdateSequence(boot::BootEngine& engine, boot::NotificationSink& owner, SequenceView& view);
    virtual ~UpdateSequence() = default;

    virtual void OnUpdateClick() = 0;
    virtual void OnTimer(int timerId) = 0;
    /// WM_BOOT_RESPONSE / WM_BOOT_NORESPONSE, from the queue the worker posts to.
    void OnNotification(const boot::Notification& n);

    /// Set before the Update click; it holds for the updates that follow.
    void SetMode(UpdateMode mode) { mode_ = mode; }
    UpdateMode Mode() const { return mode_; }

    /// Several boards at once: the Update click serves this copy of the file, read once for
    /// all of them, instead of reading the view's file itself.
    void SetHexContent(std::shared_ptr<const boot::HexContent> content) {
        content_ = std::move(content);
    }

    std::optional<Outcome> LastOutcome() const { return outcome_; }
    /// True between the Update click and the end of that update.
    bool Busy() const { return busy_; }

    bool connected = false;
    bool updateRunning = false;
    std::int32_t stallTicks = 0;
    std::int32_t lastTickPosition = -1;
    std::int32_t lastTickRange = -1;

protected:
    struct Progress {
        std::uint32_t range = 0;
        std::uint32_t position = 0;
    };

    virtual void OnBootResponse(std::uint8_t code, const boot::Notification& n) = 0;
    virtual void OnBootNoResponse(std::uint8_t code) = 0;

    // The comparison before any erase, which the modes other than Update make. The sequence
    // calls QueueCheckOrErase where it would queue Erase after "Connected"; the answer is
    // handled here, and ends in one of these three.
    /// Queues Erase with the sequence's retries and delay.
    virtual void QueueErase() = 0;
    /// The ending of a verified update, from the verification line on: the board started where
    /// the sequence starts it, disconnected, the closing lines; Finish(outcome).
    virtual void EndVerified(Outcome outcome) = 0;
    /// Verify only: stop the timer, disconnect, controls back; Finish(outcome). No box.
    virtual void EndWithoutUpdate(Outcome outcome) = 0;

    /// Update: queues Erase. Otherwise queues QueryCrc of the file's range (the sequence's
    /// retries and delay) and waits for its answer.
    void QueueCheckOrErase(std::uint16_t crcRetries, std::uint16_t crcDelayMs);

    /// The bar's values for the request last queued: lines for Program, sends otherwise.
    Progress CurrentProgress() const;
    /// The stall watch of one tick. True when this tick ends the update: the tick after
    /// `tolerated` unchanged ticks on this connection, counted whether in a row or not.
    bool StallWatch(const Progress& p, std::int32_t tolerated);
    /// A new connection: any worker left from before stopped, a new one started.
    void StartConnection();
    void ResetStallWatch() {
        stallTicks = 0;
        lastTickPosition = -1;
        lastTickRange = -1;
    }
    /// The Update click's file: the shared copy when there is one, else the file at path.
    bool OpenHexFile(const std::string& path) {
        return content_ != nullptr ? engine_.hex.Open(content_) : engine_.hex.Open(path);
    }
    /// Stops the worker; later notifications of this connection are ignored. False when the
    /// worker stayed in a device call: kWorkerHeld is logged and the link must be left as it
    /// is (the held call still uses it).
    bool EndConnection();
    /// The Update click on a link whose worker is held: kWorkerHeld again, and no update.
    bool RefuseWhileHeld();
    /// True when the board's CRC in a QueryCrc response (low byte first) equals the image's
    /// over the range. A payload too short to hold a CRC never matches.
    bool BoardMatchesImage(const boot::Notification& n);
    /// After a failure's lines (and after "Disconnected"): logs the line that names the cause
    /// when the board went away, and returns it for the failure's message; empty when there is
    /// none. boardDisconnected is asked of the link when the failure is noticed.
    std::string LogFailureCause(bool boardDisconnected) {
        if (!boardDisconnected) {
            return {};
        }
        view_.AppendLog(kBoardDisconnected);
        return kBoardDisconnected;
    }

    void Begin() {
        busy_ = true;
        checking_ = false;
        outcome_.reset();
    }
    void Finish(Outcome o) {
        busy_ = false;
        outcome_ = o;
    }

    boot::BootEngine& engine_;
    boot::NotificationSink& owner_;
    SequenceView& view_;

private:
    void OnCheckAnswered(const boot::Notification& n);

    UpdateMode mode_ = UpdateMode::Update;
    std::shared_ptr<const boot::HexContent> content_;
    bool checking_ = false;  ///< the comparison's QueryCrc is outstanding
    std::uint32_t liveConnection_ = 0;
    bool busy_ = false;
    std::optional<Outcome> outcome_;
};

}  // namespace seq
