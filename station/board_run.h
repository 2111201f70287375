#pragma once

// One board's update on the station: the transport's unchanged sequence, run headless on the
// board's own thread. Internal to the station core.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/hex_source.h"
#include "sequence/update_sequence.h"
#include "station/board_lister.h"
#include "station/outcome.h"

namespace station::detail {

struct BoardRunSetup {
    bool hid = false;
    int board = 1;
    std::string path;  ///< the port or the HID device path
    seq::UpdateMode mode = seq::UpdateMode::Update;
    std::shared_ptr<const boot::HexContent> content;
    std::string fileName;
    /// Set by the station's second stop: the update is stopped as the Abort button stops it.
    const std::atomic<bool>* stop = nullptr;
    /// A log line (message = false) or a message box's text (message = true).
    std::function<void(const std::string& text, bool message)> log;
    /// Programming progress, at most every 100 ms and only when it moved.
    std::function<void(std::uint32_t position, std::uint32_t range)> progress;
    /// How long an open refused for a reason that may pass (busy, in use, no permission yet)
    /// is tried again.
    std::uint32_t busyWaitMs = 0;
    /// While it is tried again: the link's cause and the holder when the link names it; an
    /// empty text once it opened after all. The board's thread.
    std::function<void(const std::string& text, const std::string& holder)> busy;
    /// QueryInfo was answered for the first time: a bootloader is there. The board's thread,
    /// before the lines that follow the answer.
    std::function<void()> answered;
};

/// Runs the update to its end (or to the stop) and classifies it; seconds is filled in.
BoardResult RunBoard(const BoardRunSetup& setup);

/// The HID bootloaders present, through the HID link's listing, under the one lock that every
/// call touching the HID library's global state takes here: each device path once, with the
/// serial number the library reads and the bootloader's vendor:product. Empty without HID
/// support.
std::vector<BoardPort> ListHidBootloaders();

}  // namespace station::detail
