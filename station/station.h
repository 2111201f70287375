#pragma once

// The station core: every board plugged into a fixture gets one update, as it arrives.
//
// A watch thread looks at the port or device list at least every 0.5 s; each new device that the
// patterns admit (known by BoardPort::device, not by its name) is one board, updated on its own
// thread by the unchanged update sequence of its transport. After a board passed, a port that
// comes back in its socket is first held against it: the same USB serial number, or silence to
// QueryInfo within the restart window, is that board's application, not a new board. What
// happens is posted as events (payloads copied) to a queue that the view drains on its own
// thread, as the engine's notifications are; the slots and counters can also be read as a
// snapshot at any time. bootflash's `station` command is one view, the FirmwareStation
// window another. No toolkit here.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/boot_clock.h"
#include "engine/hex_source.h"
#include "engine/notifications.h"
#include "sequence/update_sequence.h"
#include "station/board_lister.h"
#include "station/outcome.h"

namespace station {

enum class Transport { Serial, Hid };

/// One ended board, as the record keeps it: the update commands' fields plus slot and class.
/// The HEX file's own fields (path, size, SHA-256, range, CRC) are the sink's, fixed at start.
struct BoardRecord {
    std::string time;  ///< UTC when the board's update began, 2026-12-16T21:44:47.123Z
    Transport transport = Transport::Serial;
    int board = 0;
    std::vector<std::string> options;  ///< StationConfig::recordOptions
    std::string port;                  ///< the port or device path
    std::string slot;
    UnitIdentity unit;  ///< the board's own identity, where the system tells it
    BoardResult result;
};

/// Where ended boards are recorded; called from the boards' threads, one call per board.
/// bootflash implements it over its --record file (cli/station_command.cpp).
class RecordSink {
public:
    virtual ~RecordSink() = default;
    /// Writes the board's line whole or not at all; false, with the reason in *error, when
    /// it was not written.
    virtual bool Append(const BoardRecord& record, std::string* error) = 0;
};

struct FixtureMemory;

struct StationConfig {
    Transport transport = Transport::Serial;
    int board = 1;  ///< 1 or 2, as the update commands take it
    /// Serial: port names or globs (`/dev/ttyACM*`, `COM*`); only ports they match are opened.
    /// Ignored for HID, which watches every 04D8:003C device.
    std::vector<std::string> patterns;
    seq::UpdateMode mode = seq::UpdateMode::Update;
    /// The file as read and checked once by the view; every board is sent this copy.
    std::shared_ptr<const boot::HexContent> content;
    std::string fileName;  ///< as the view shows it
    std::string sha256;    ///< of the bytes read, hex; may be empty when unknown
    /// The options that shape each run, as given, for the record.
    std::vector<std::string> recordOptions;
    /// --record, or none. Must outlive the station.
    RecordSink* record = nullptr;
    /// End after this many boards have ended (boards beyond it are not taken); 0: no end.
    std::uint64_t count = 0;
    /// How often the watch looks at the list.
    std::uint32_t pollMs = 250;
    /// The list watched; null: the transport's own (serial ports matching patterns, or the
    /// HID bootloaders present). Tests inject a fake.
    std::shared_ptr<BoardLister> lister;
    /// Time for events and slots' seconds; null: the system clock. (Each board's update runs
    /// in real time, on the system clock, as bootflash's do.)
    boot::BootClock* clock = nullptr;
    /// After a board passed, a port that comes back in its socket within this time (and before
    /// the socket stayed empty longer) is run with its events held back: one that never answers
    /// QueryInfo is the board restarting (EventKind::Restarted), one that answers a new board.
    /// 0: only a port with the board's own USB serial number is taken for its restart.
    std::uint32_t restartWindowMs = 10000;
    /// How long a port refused at arrival as busy, in use or not permitted (a modem manager
    /// probing it, udev not done yet) is tried again before the board fails not-opened.
    std::uint32_t busyWaitMs = 5000;
    /// What an earlier station on this fixture knew (Memory()): its slots, and the boards that
    /// had ended and are not taken again until they have gone. Null: a first start.
    std::shared_ptr<const FixtureMemory> memory;
};

enum class SlotState {
    Empty,        ///< no board has been in the socket yet: waiting for one
    PortBusy,     ///< a board arrived but another program holds its port: tried again (holder)
    Connecting,   ///< the port is open and the bootloader queried; nothing erased yet
    Programming,  ///< erasing, programming, verifying: QueryInfo was answered
    Ended,        ///< the board's update ended (last); present tells whether it is still in
    NotTaken,     ///< a board arrived while the station stops or past --count: left alone
};

struct Counters {
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t noBootloader = 0;
    std::uint64_t interrupted = 0;
    std::uint64_t running = 0;  ///< only meaningful in the overall totals
};

/// One socket of the fixture.
struct Slot {
    std::string name;      ///< the USB path (1-1.2), the location path, else the port path
    std::string port;      ///< the port or device path last seen in it
    std::string device;    ///< BoardPort::device of the board last seen in it
    UnitIdentity unit;     ///< of the board last seen in it
    bool present = false;  ///< a board is in the socket now (its port is listed)
    std::string holder;    ///< PortBusy: who holds the port, when the system tells
    /// Ended: the board came back as its application (or by its own serial number) after its
    /// update: no new board, no record.
    bool applicationStarted = false;
    std::string notTaken;       ///< NotTaken: why ("stopping", "count reached")
    bool recordWritten = true;  ///< the record line of last was written (or none was asked)
    SlotState state = SlotState::Empty;
    std::uint32_t position = 0;   ///< progress of the running update (records sent)
    std::uint32_t range = 0;      ///< 0 before programming starts
    std::uint64_t startedUs = 0;  ///< clock time of the last arrival's update start
    std::uint64_t endedUs = 0;    ///< clock time of its end; 0 while running
    std::optional<BoardResult> last;
    Counters counters;
};

enum class EventKind {
    Arrival,    ///< a board appeared in slot; its update starts
    Log,        ///< text: one line of the board's log, as the window would append it
    Message,    ///< text: a message box's text (error), as bootflash prints "error: " lines
    Progress,   ///< position / range of the records sent
    Result,     ///< result: how the board's update ended; its record line is written
    Departure,  ///< the board's port or device is gone
    Finished,   ///< the station has stopped: no board runs and none will be taken
    PortBusy,   ///< text: why the port refused the open (with its holder); tried again
    Restarted,  ///< the board just updated came back as its application: no record, no count
    NotTaken,   ///< text: why a board that arrived is left alone ("stopping", "count reached")
};

/// One event, copied: nothing in it changes once posted.
struct StationEvent {
    EventKind kind = EventKind::Log;
    std::uint64_t timeUs = 0;   ///< the config's clock
    std::size_t slotIndex = 0;  ///< index into Slots()
    std::string slot;
    std::string port;
    UnitIdentity unit;  ///< of the board the event is about, where the system tells it
    std::string text;
    std::uint32_t position = 0;
    std::uint32_t range = 0;
    BoardResult result;
    /// Result only: the record line was written (true too when there is no record).
    bool recordWritten = true;
    std::string recordError;
};

/// What a station knew of its fixture when it ended, for the next start on it (a window's Stop
/// and Start): the slots as they were, with their counters (the totals start again from 0), and
/// the devices whose board had ended and is still in: the next station does not take them
/// again until they have left.
struct FixtureMemory {
    std::vector<Slot> knownSlots;
    /// BoardPort::device (or path when unknown), with the names it was listed under
    std::map<std::string, std::set<std::string>> endedDevices;
};

class Station {
public:
    explicit Station(StationConfig config);
    /// Stops as Stop() does and joins every thread.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    /// Called, from any thread, after an event was posted (e.g. to wake the view's loop).
    /// Set before Start; must outlive the station.
    void SetWaker(boot::Waker* waker);

    /// Starts the watch thread: the first look at once, then every pollMs.
    void Start();
    /// One look at the list: arrivals start their updates, departures free their slots. The
    /// watch thread's step; tests call it without Start to go at their own pace.
    void Poll();
    /// First stop: no new board is taken; running updates finish. Any thread.
    void Drain();
    /// Second stop: running updates are stopped (they end interrupted). Any thread.
    void Stop();
    bool Draining() const;
    bool Stopping() const;
    /// Draining, stopping or --count reached, and no board runs any more.
    bool Finished() const;
    /// Blocks until Finished() or timeoutMs passed (real time); true when finished.
    bool WaitFinished(std::uint32_t timeoutMs);

    /// The next event, oldest first; false when there is none. The view's thread.
    bool PopEvent(StationEvent& event);
    /// Log and progress events dropped because the view did not drain the queue in time
    /// (every other event is kept).
    std::uint64_t DroppedEvents() const;
    /// Boards whose driver never let go of a cancelled transfer (recorded link-held): their
    /// links are parked, and the process must end (exit 70) once the view is done.
    std::uint64_t HeldBoards() const;
    /// The serial patterns that match no port present at the last look.
    std::vector<std::string> UnmatchedPatterns() const;
    /// For the next station on this fixture (StationConfig::memory).
    FixtureMemory Memory() const;

    /// Snapshots, from any thread.
    std::vector<Slot> Slots() const;
    Counters Totals() const;
    /// Sets the overall and every slot's counters back to zero (running stays).
    void ResetCounters();
    const StationConfig& Config() const;
    /// The station's clock now, the time base of events and slots.
    std::uint64_t NowUs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace station
