#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sequence/update_sequence.h"

namespace station {

/// What a station counts a board as.
enum class OutcomeClass {
    Passed,        ///< verified, and started where the sequence starts it (or, with the
                   ///< comparison modes, the board holds the file)
    Failed,        ///< the sequence's own failure: no response, timeout, verification failed,
                   ///< not opened
    NoBootloader,  ///< opened, but QueryInfo was never answered: nothing was erased
    Interrupted,   ///< stopped by the second stop before it ended
};

/// The class's name in events, records and the JSON output: passed, failed, no-bootloader,
/// interrupted.
const char* ClassName(OutcomeClass c);

/// How one board's update ended.
struct BoardResult {
    OutcomeClass outcomeClass = OutcomeClass::Failed;
    /// The update commands' result name (verified, no-response, stalled, ...), as bootflash's
    /// JSON result and records give it.
    std::string outcome;
    /// The update commands' exit code for it (0, 1, 3, 4, 5, 130).
    int exitCode = 0;
    /// The sequence's own reason for a failure (its message box and cause line); empty else.
    std::string reason;
    double seconds = 0;  ///< from the update's start to its end
    std::uint32_t resends = 0;
};

/// The class, name and exit code of a sequence's outcome (none: it was stopped). queryAnswered:
/// a response to QueryInfo came, so an unanswered board is a failure, not a missing bootloader.
BoardResult Classify(std::optional<seq::Outcome> outcome, bool queryAnswered);

/// The outcome of a board whose driver never let go of a cancelled transfer: its link is parked
/// for the rest of the process (boot::ParkHeld), which ends with exit 70 once its owner is done.
inline constexpr const char* kLinkHeld = "link-held";

/// ended, once its worker was found held: class Failed, kLinkHeld, exit 70, and the sequence's
/// held line as the reason (seconds and resends kept).
BoardResult LinkHeld(BoardResult ended);

/// The time now in UTC as records give it, e.g. 2026-12-16T21:44:47.123Z.
std::string UtcNow();

}  // namespace station
