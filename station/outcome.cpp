#include "station/outcome.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "engine/held_parking.h"

namespace station {

const char* ClassName(OutcomeClass c) {
    switch (c) {
        case OutcomeClass::Passed:
            return "passed";
        case OutcomeClass::Failed:
            return "failed";
        case OutcomeClass::NoBootloader:
            return "no-bootloader";
        case OutcomeClass::Interrupted:
            return "interrupted";
    }
    return "failed";
}

// An empty outcome is treated as Aborted, so a stopped update becomes interrupted with code 130.
// The queryAnswered step at the end changes only the class: NoResponse without an answer yields
// NoBootloader but keeps the name no-response and code 4, while LinkNotOpened stays Failed either
// way.
BoardResult Classify(std::optional<seq::Outcome> outcome, bool queryAnswered) {
    BoardResult r;
    auto set = [&r](OutcomeClass c, const char* name, int code) {
        r.outcomeClass = c;
        r.outcome = name;
        r.exitCode = code;
    };
    // Names and codes as the update commands report them.
    switch (outcome.value_or(seq::Outcome::Aborted)) {
        case seq::Outcome::Verified:
            set(OutcomeClass::Passed, "verified", 0);
            break;
        case seq::Outcome::Matches:
            set(OutcomeClass::Passed, "matches", 0);
            break;
        case seq::Outcome::AlreadyCurrent:
            set(OutcomeClass::Passed, "already-current", 0);
            break;
        case seq::Outcome::VerificationFailed:
            set(OutcomeClass::Failed, "verification-failed", 1);
            break;
        case seq::Outcome::Differs:
            set(OutcomeClass::Failed, "differs", 1);
            break;
        case seq::Outcome::HexRefused:
            set(OutcomeClass::Failed, "hex-refused", 2);
            break;
        case seq::Outcome::LinkNotOpened:
            set(OutcomeClass::Failed, "not-opened", 3);
            break;
        case seq::Outcome::NoResponse:
            set(OutcomeClass::Failed, "no-response", 4);
            break;
        case seq::Outcome::Stalled:
            set(OutcomeClass::Failed, "stalled", 5);
            break;
        case seq::Outcome::Aborted:
            set(OutcomeClass::Interrupted, "interrupted", 130);
            break;
    }
    // A port that never answered the first question holds no bootloader (an application's own
    // port, a modem): nothing was erased, so it is counted, not failed.
    if (!queryAnswered && (r.outcome == "no-response" || r.outcome == "stalled"))
        r.outcomeClass = OutcomeClass::NoBootloader;
    return r;
}

BoardResult LinkHeld(BoardResult ended) {
    ended.outcomeClass = OutcomeClass::Failed;
    ended.outcome = kLinkHeld;
    ended.exitCode = boot::kHeldWorkerExitCode;
    ended.reason = seq::kWorkerHeld;
    return ended;
}

std::string UtcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The remainder keeps the part below one second: 1500123 ms since the epoch gives 123. A
    // remainder of 7 is printed as 007.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    ::gmtime_s(&utc, &seconds);
#else
    ::gmtime_r(&seconds, &utc);
#endif
    char text[64];
    // tm counts years from 1900 and months from 0, so 126 and 11 print as 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return text;
}

}  // namespace station
