#include "station/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "station/board_run.h"

namespace station {
namespace {

/// Log and progress events kept for a view that does not drain: beyond this they are dropped.
constexpr std::size_t kEventCapacity = 16384;

/// Lines of a restart probe held back until the board answers: a probe that stays silent
/// writes a handful.
constexpr std::size_t kHeldCapacity = 256;

// Leaves running alone: TakeLocked raises it and Ended lowers it, in the totals only.
void Count(Counters& c, OutcomeClass outcome) {
    switch (outcome) {
        case OutcomeClass::Passed:
            ++c.passed;
            break;
        case OutcomeClass::Failed:
            ++c.failed;
            break;
        case OutcomeClass::NoBootloader:
            ++c.noBootloader;
            break;
        case OutcomeClass::Interrupted:
            ++c.interrupted;
            break;
    }
}

/// What a present port is known by: its device, or its path where the system does not tell.
std::string KeyOf(const BoardPort& port) {
    return port.device.empty() ? port.path : port.device;
}

/// A board is being dealt with in the slot: no other board is taken there meanwhile.
bool Busy(const Slot& s) {
    return s.state == SlotState::PortBusy || s.state == SlotState::Connecting ||
           s.state == SlotState::Programming;
}

}  // namespace

struct Station::Impl {
    /// One board's update, on its own thread.
    struct Board {
        std::thread thread;
        std::atomic<bool> done{false};
        std::size_t slot = 0;
        std::string slotName;
        std::string key;
        std::uint64_t arrival = 0;  ///< the Present it was taken from
        BoardPort port;
        /// Taken within the restart window after a pass in its socket: it may be that board's
        /// application. Its events are held back until QueryInfo is answered; one that never
        /// answers is the board restarted, and leaves no trace but a Restarted event.
        bool probe = false;
        /// The slot as it was before a probe, for a probe that turns out to be the restart.
        std::uint64_t earlierEndedUs = 0;
        UnitIdentity earlierUnit;

        std::mutex holdMutex;  ///< answered and held; taken before the station's mutex
        bool answered = false;
        std::vector<StationEvent> held;
        std::string lastBusy;  ///< the last PortBusy text posted (under the station's mutex)
    };
    /// A device present at the last look.
    struct Present {
        std::size_t slot = 0;
        BoardPort port;         ///< as first seen: the name it is taken by
        /// Every name it was listed under at the last look. A device number listed under none
        /// of them is another board's: a pseudo-terminal's or a port's number, freed and given
        /// again within one look (a USB device's key changes instead).
        std::set<std::string> names;
        bool running = false;   ///< its update has not ended yet
        bool deferred = false;  ///< came while its socket was busy: taken once free
        bool ended = false;     ///< its update ended (or it is the restart of one): not again
        std::uint64_t arrival = 0;  ///< which arrival of its key this is
    };

    explicit Impl(StationConfig c) : config(std::move(c)) {
        if (config.clock == nullptr) {
            ownClock = std::make_unique<boot::SystemClock>();
            clock = ownClock.get();
        } else {
            clock = config.clock;
        }
        lister = config.lister;
        if (lister == nullptr) {
            lister = config.transport == Transport::Hid
                         ? std::shared_ptr<BoardLister>(MakeHidLister())
                         : std::shared_ptr<BoardLister>(MakeSerialLister(config.patterns));
        }
        if (config.memory != nullptr) {
            // The sockets as the last station left them, with their counters; whether a board
            // is in them is for the first look to tell.
            slots = config.memory->knownSlots;
            for (Slot& s : slots) {
                s.present = false;
                s.holder.clear();
                if (Busy(s))
                    s.state = s.last ? SlotState::Ended : SlotState::Empty;
            }
            remembered = config.memory->endedDevices;
        }
        emptySince.assign(slots.size(), 0);
    }

    StationConfig config;
    std::unique_ptr<boot::BootClock> ownClock;
    boot::BootClock* clock = nullptr;
    std::shared_ptr<BoardLister> lister;
    std::atomic<boot::Waker*> waker{nullptr};

    std::mutex pollMutex;  ///< one look at a time (the watch thread, or a test)

    mutable std::mutex mutex;  ///< what follows, up to the events
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::vector<std::uint64_t> emptySince;  ///< per slot: when its last board left; 0: in
    Counters totals;
    std::map<std::string, Present> present;  ///< by KeyOf
    std::uint64_t arrivals = 0;              ///< Present::arrival of the last one
    std::vector<std::unique_ptr<Board>> boards;
    /// memory's ended devices and their names, for the first look
    std::map<std::string, std::set<std::string>> remembered;
    bool firstLook = true;
    std::uint64_t taken = 0;
    std::uint64_t ended = 0;
    std::uint64_t held = 0;  ///< boards recorded link-held: their kits are parked
    bool finishedPosted = false;
    std::vector<std::string> unmatched;  ///< the lister's, at the last look

    std::mutex eventsMutex;
    std::deque<StationEvent> events;
    std::atomic<std::uint64_t> dropped{0};

    // Both flags only go from false to true, under mutex. They are atomic because the board
    // threads read stopping without that lock.
    std::atomic<bool> draining{false};
    std::atomic<bool> stopping{false};

    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool quit = false;  ///< under watchMutex
    std::thread watch;

    /// Into the queue, in the order of the calls. Whatever is decided under the station's
    /// mutex is queued under it too, so that no event decided later is read first.
    void Enqueue(StationEvent event) {
        event.timeUs = clock->NowUs();
        std::lock_guard<std::mutex> lock(eventsMutex);
        // Only what a view can do without: a message (an error's text) is never dropped.
        const bool droppable = event.kind == EventKind::Log || event.kind == EventKind::Progress;
        if (droppable && events.size() >= kEventCapacity) {
            dropped.fetch_add(1);
            return;
        }
        events.push_back(std::move(event));
    }

    void Wake() {
        if (boot::Waker* w = waker.load())
            w->Wake();
    }

    void Post(StationEvent event) {
        Enqueue(std::move(event));
        Wake();
    }

    StationEvent EventOf(EventKind kind, std::size_t slot) const {
        StationEvent e;
        e.kind = kind;
        e.slotIndex = slot;
        e.slot = slots[slot].name;
        e.port = slots[slot].port;
        e.unit = slots[slot].unit;
        return e;
    }

    StationEvent BoardEvent(const Board& b, EventKind kind) const {
        StationEvent e;
        e.kind = kind;
        e.slotIndex = b.slot;
        e.slot = b.slotName;
        e.port = b.port.path;
        e.unit = b.port.unit;
        return e;
    }

    bool FinishedLocked() const {
        return (draining.load() || stopping.load()) && totals.running == 0;
    }

    /// With mutex held: the end, queued once and after everything decided before it.
    void MaybeFinishLocked() {
        if (!finishedPosted && FinishedLocked()) {
            finishedPosted = true;
            StationEvent e;
            e.kind = EventKind::Finished;
            Enqueue(std::move(e));
            changed.notify_all();
        }
    }

    std::size_t SlotFor(const std::string& name) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].name == name)
                return i;
        }
        Slot s;
        s.name = name;
        slots.push_back(std::move(s));
        emptySince.push_back(0);
        return slots.size() - 1;
    }

    bool CountReachedLocked() const { return config.count != 0 && taken >= config.count; }

    bool MayTakeLocked() const {
        return !draining.load() && !stopping.load() && !CountReachedLocked();
    }

    /// With mutex held: a board that arrived is left alone, and says why.
    void NotTakenLocked(const std::string& key, Present& p) {
        const std::string why = CountReachedLocked() ? "count reached" : "stopping";
        Slot& s = slots[p.slot];
        // A socket still busy with the board before keeps showing it.
        if (!Busy(s)) {
            s.state = SlotState::NotTaken;
            s.notTaken = why;
            s.port = p.port.path;
            s.device = key;
            s.unit = p.port.unit;
        }
        StationEvent e = EventOf(EventKind::NotTaken, p.slot);
        e.port = p.port.path;
        e.unit = p.port.unit;
        e.text = why;
        Enqueue(std::move(e));
    }

    /// With mutex held: the board of key gets its update, unless it is the board that just
    /// passed in this socket coming back as its application.
    void TakeLocked(const std::string& key, Present& p, std::uint64_t now) {
        Slot& s = slots[p.slot];
        p.deferred = false;
        const bool afterPass = s.state == SlotState::Ended && s.last.has_value() &&
                               s.last->outcomeClass == OutcomeClass::Passed;
        if (afterPass && !p.port.unit.serialNumber.empty() &&
            p.port.unit.serialNumber == s.unit.serialNumber) {
            // The unit just updated, by its own serial number: nothing is sent to it.
            s.port = p.port.path;
            s.device = key;
            s.applicationStarted = true;
            p.ended = true;
            Enqueue(EventOf(EventKind::Restarted, p.slot));
            return;
        }
        const std::uint64_t window = std::uint64_t{config.restartWindowMs} * 1000;
        const std::uint64_t empty = emptySince[p.slot];
        const bool probe = afterPass && window != 0 && s.endedUs <= now &&
                           now - s.endedUs <= window && (empty == 0 || now - empty <= window);

        auto board = std::make_unique<Board>();
        board->slot = p.slot;
        board->slotName = s.name;
        board->key = key;
        board->arrival = p.arrival;
        board->port = p.port;
        board->probe = probe;
        board->earlierEndedUs = s.endedUs;
        board->earlierUnit = s.unit;

        s.port = p.port.path;
        s.device = key;
        s.unit = p.port.unit;
        s.state = SlotState::Connecting;
        s.holder.clear();
        s.notTaken.clear();
        s.position = 0;
        s.range = 0;
        s.startedUs = now;
        if (!probe) {
            s.endedUs = 0;
            s.applicationStarted = false;
        }
        ++taken;
        ++totals.running;
        p.running = true;
        p.ended = false;
        StationEvent arrival = EventOf(EventKind::Arrival, p.slot);
        if (probe)
            board->held.push_back(std::move(arrival));
        else
            Enqueue(std::move(arrival));
        StartBoard(*board);
        boards.push_back(std::move(board));
    }

    /// A line or message of the board: held back while a probe has not been answered.
    void Hold(Board& b, StationEvent e) {
        std::lock_guard<std::mutex> hold(b.holdMutex);
        if (b.probe && !b.answered) {
            if (b.held.size() < kHeldCapacity)
                b.held.push_back(std::move(e));
            return;
        }
        Post(std::move(e));
    }

    /// QueryInfo was answered: a bootloader, so a board of its own. Its update is under way.
    void Answered(Board& b) {
        {
            std::lock_guard<std::mutex> hold(b.holdMutex);
            if (b.answered)
                return;
            b.answered = true;
            std::lock_guard<std::mutex> lock(mutex);
            Slot& s = slots[b.slot];
            if (s.state == SlotState::Connecting || s.state == SlotState::PortBusy) {
                s.state = SlotState::Programming;
                s.holder.clear();
            }
            if (b.probe) {
                s.endedUs = 0;
                s.applicationStarted = false;
            }
            for (StationEvent& e : b.held)
                Enqueue(std::move(e));
            b.held.clear();
        }
        Wake();
    }

    /// The board's port refused the open for a reason that may pass (text: the link's cause),
    /// or, text empty, it opened after all.
    void PortBusy(Board& b, const std::string& text, const std::string& holder) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            Slot& s = slots[b.slot];
            if (text.empty()) {
                if (s.state == SlotState::PortBusy)
                    s.state = SlotState::Connecting;
                s.holder.clear();
                return;
            }
            s.state = SlotState::PortBusy;
            s.holder = holder;
            if (text == b.lastBusy)
                return;
            b.lastBusy = text;
            StationEvent e = BoardEvent(b, EventKind::PortBusy);
            e.text = text;
            Enqueue(std::move(e));
        }
        Wake();
    }

    void StartBoard(Board& board) {
        Board* b = &board;
        b->thread = std::thread([this, b] {
            BoardRecord record;
            record.time = UtcNow();
            record.transport = config.transport;
            record.board = config.board;
            record.options = config.recordOptions;
            record.port = b->port.path;
            record.slot = b->slotName;
            record.unit = b->port.unit;
            detail::BoardRunSetup setup;
            setup.hid = config.transport == Transport::Hid;
            setup.board = config.board;
            setup.path = b->port.path;
            setup.mode = config.mode;
            setup.content = config.content;
            setup.fileName = config.fileName;
            setup.stop = &stopping;
            setup.busyWaitMs = config.busyWaitMs;
            setup.log = [this, b](const std::string& text, bool message) {
                StationEvent e = BoardEvent(*b, message ? EventKind::Message : EventKind::Log);
                e.text = text;
                Hold(*b, std::move(e));
            };
            setup.progress = [this, b](std::uint32_t position, std::uint32_t range) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    slots[b->slot].position = position;
                    slots[b->slot].range = range;
                }
                StationEvent e = BoardEvent(*b, EventKind::Progress);
                e.position = position;
                e.range = range;
                Hold(*b, std::move(e));
            };
            setup.answered = [this, b] { Answered(*b); };
            setup.busy = [this, b](const std::string& text, const std::string& holder) {
                PortBusy(*b, text, holder);
            };
            record.result = detail::RunBoard(setup);
            Ended(*b, record);
            b->done = true;
        });
    }

    /// With mutex held: the present entry of the board's device, when it is still the one
    /// the board was taken from.
    Present* StillPresentLocked(const Board& b) {
        const auto it = present.find(b.key);
        return it != present.end() && it->second.arrival == b.arrival && it->second.running
                   ? &it->second
                   : nullptr;
    }

    /// A board's thread at its end: its record, then counters, slot and the Result event,
    /// queued under the mutex that decides them. A probe that was never answered is the
    /// board before it restarting: no record, no counter, the slot keeps its result.
    void Ended(Board& b, const BoardRecord& record) {
        std::unique_lock<std::mutex> hold(b.holdMutex);
        const OutcomeClass outcome = record.result.outcomeClass;
        if (b.probe && !b.answered &&
            (outcome == OutcomeClass::NoBootloader || outcome == OutcomeClass::Interrupted)) {
            b.held.clear();
            {
                std::lock_guard<std::mutex> lock(mutex);
                Slot& s = slots[b.slot];
                s.state = SlotState::Ended;
                s.applicationStarted = true;
                s.endedUs = b.earlierEndedUs;
                s.unit = b.earlierUnit;
                s.holder.clear();
                s.position = 0;
                s.range = 0;
                --taken;
                --totals.running;
                if (Present* p = StillPresentLocked(b)) {
                    p->running = false;
                    p->ended = true;
                }
                Enqueue(BoardEvent(b, EventKind::Restarted));
                MaybeFinishLocked();
                changed.notify_all();
            }
            hold.unlock();
            Wake();
            return;
        }
        // A probe that answered, or that never opened: a board of its own after all, whose
        // arrival and lines come before its result.
        for (StationEvent& e : b.held)
            Enqueue(std::move(e));
        b.held.clear();
        b.answered = true;
        hold.unlock();

        bool written = true;
        std::string error;
        if (config.record != nullptr)
            written = config.record->Append(record, &error);
        {
            std::lock_guard<std::mutex> lock(mutex);
            Slot& s = slots[b.slot];
            Count(s.counters, outcome);
            Count(totals, outcome);
            --totals.running;
            ++ended;
            if (record.result.outcome == kLinkHeld)
                ++held;
            s.last = record.result;
            s.endedUs = clock->NowUs();
            s.state = SlotState::Ended;  // present or not, until the next board comes
            s.applicationStarted = false;
            s.holder.clear();
            s.recordWritten = written;
            if (Present* p = StillPresentLocked(b)) {
                p->running = false;
                p->ended = true;
            }
            if (config.count != 0 && ended >= config.count)
                draining = true;
            StationEvent e = BoardEvent(b, EventKind::Result);
            e.result = record.result;
            e.recordWritten = written;
            e.recordError = error;
            Enqueue(std::move(e));
            MaybeFinishLocked();
            changed.notify_all();
        }
        Wake();
    }

    void Reap() {
        std::vector<std::unique_ptr<Board>> finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = boards.begin(); it != boards.end();) {
                if ((*it)->done.load()) {
                    finished.push_back(std::move(*it));
                    it = boards.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& b : finished)
            b->thread.join();
    }

    /// With mutex held: which sockets hold a board now, and since when the others are empty.
    void PresenceLocked(std::uint64_t now) {
        std::vector<bool> in(slots.size(), false);
        for (const auto& [key, p] : present)
            in[p.slot] = true;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].present && !in[i])
                emptySince[i] = now;
            else if (in[i])
                emptySince[i] = 0;
            slots[i].present = in[i];
        }
    }

    void Poll() {
        std::lock_guard<std::mutex> pollLock(pollMutex);
        Reap();
        const std::vector<BoardPort> seen = lister->List();
        std::vector<std::string> unmatchedNow = lister->Unmatched();
        {
            std::lock_guard<std::mutex> lock(mutex);
            unmatched = std::move(unmatchedNow);
            const std::uint64_t now = clock->NowUs();
            // One entry per device, in the list's order: the first name of it stands for it.
            std::vector<std::pair<std::string, const BoardPort*>> listed;
            std::map<std::string, std::set<std::string>> names;  // every name of each device
            for (const BoardPort& b : seen) {
                std::string key = KeyOf(b);
                auto [it, first] = names.try_emplace(key);
                it->second.insert(b.path);
                if (first)
                    listed.emplace_back(std::move(key), &b);
            }
            const auto sameDevice = [&](const std::string& key,
                                        const std::set<std::string>& before) {
                const auto it = names.find(key);
                return it != names.end() &&
                       std::any_of(it->second.begin(), it->second.end(),
                                   [&](const std::string& n) { return before.count(n) != 0; });
            };
            // Departures first: a board that left and came back within one look is gone. A
            // device still listed under another of its names has not left; a name that now
            // opens another device, or a device number now reached only by other names, is
            // the old one leaving and a new one coming.
            for (auto it = present.begin(); it != present.end();) {
                if (sameDevice(it->first, it->second.names)) {
                    it->second.names = names.at(it->first);
                    ++it;
                    continue;
                }
                StationEvent e = EventOf(EventKind::Departure, it->second.slot);
                e.port = it->second.port.path;
                e.unit = it->second.port.unit;
                Enqueue(std::move(e));
                it = present.erase(it);
            }
            for (const auto& [key, b] : listed) {
                if (present.count(key) != 0)
                    continue;  // one update per arrival: it stays until it leaves
                Present& p = present[key];
                p.slot = SlotFor(b->slot.empty() ? b->path : b->slot);
                p.port = *b;
                p.names = names.at(key);
                p.arrival = ++arrivals;
                if (firstLook && remembered.count(key) != 0 &&
                    sameDevice(key, remembered.at(key))) {
                    p.ended = true;  // ended under the station before, and never left
                    continue;
                }
                // A socket still busy with the board before (unplugged, and its update not yet
                // ended) takes it when free.
                if (MayTakeLocked())
                    p.deferred = true;
                else
                    NotTakenLocked(key, p);
            }
            firstLook = false;
            for (const auto& [key, b] : listed) {
                Present& p = present.at(key);
                if (!p.deferred)
                    continue;
                if (!MayTakeLocked()) {
                    p.deferred = false;
                    NotTakenLocked(key, p);
                } else if (!Busy(slots[p.slot])) {
                    TakeLocked(key, p, now);
                }
            }
            PresenceLocked(now);
            MaybeFinishLocked();
        }
        Wake();
    }

    void WatchLoop() {
        std::unique_lock<std::mutex> lock(watchMutex);
        while (!quit) {
            lock.unlock();
            Poll();
            lock.lock();
            // The lock is free during Poll, so the destructor can set quit then. Its notify finds
            // no waiter, but the predicate sees quit at once and the loop ends without sleeping
            // out pollMs.
            watchWake.wait_for(lock, std::chrono::milliseconds(config.pollMs),
                               [this] { return quit; });
        }
    }

    void EndOf(bool stop) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            draining = true;
            if (stop)
                stopping = true;
            MaybeFinishLocked();
        }
        Wake();
    }
};

Station::Station(StationConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Station::~Station() {
    {
        std::lock_guard<std::mutex> lock(impl_->watchMutex);
        impl_->quit = true;
    }
    impl_->watchWake.notify_all();
    if (impl_->watch.joinable())
        impl_->watch.join();
    impl_->EndOf(true);
    std::vector<std::unique_ptr<Impl::Board>> all;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        all.swap(impl_->boards);
    }
    for (auto& b : all)
        b->thread.join();
}

void Station::SetWaker(boot::Waker* waker) {
    impl_->waker = waker;
}

void Station::Start() {
    // A second call finds the thread joinable and changes nothing.
    if (!impl_->watch.joinable())
        impl_->watch = std::thread([this] { impl_->WatchLoop(); });
}

void Station::Poll() {
    impl_->Poll();
}

void Station::Drain() {
    impl_->EndOf(false);
}

void Station::Stop() {
    impl_->EndOf(true);
}

bool Station::Draining() const {
    return impl_->draining.load();
}

bool Station::Stopping() const {
    return impl_->stopping.load();
}

bool Station::Finished() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->FinishedLocked();
}

bool Station::WaitFinished(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // The condition is tested before any waiting, so a finished station returns at once and a
    // timeout of 0 just reads the state.
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return impl_->FinishedLocked(); });
}

bool Station::PopEvent(StationEvent& event) {
    std::lock_guard<std::mutex> lock(impl_->eventsMutex);
    if (impl_->events.empty())
        return false;
    event = std::move(impl_->events.front());
    impl_->events.pop_front();
    return true;
}

std::uint64_t Station::DroppedEvents() const {
    return impl_->dropped.load();
}

std::uint64_t Station::HeldBoards() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->held;
}

std::vector<std::string> Station::UnmatchedPatterns() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->unmatched;
}

FixtureMemory Station::Memory() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    FixtureMemory memory;
    memory.knownSlots = impl_->slots;
    for (const auto& [key, p] : impl_->present) {
        if (p.ended)
            memory.endedDevices.emplace(key, p.names);
    }
    return memory;
}

std::vector<Slot> Station::Slots() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->slots;
}

Counters Station::Totals() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->totals;
}

void Station::ResetCounters() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Kept because Ended will still lower it for each running board: from 0 the unsigned count
    // would wrap to a huge value, and the station would not finish.
    const std::uint64_t running = impl_->totals.running;
    impl_->totals = Counters{};
    impl_->totals.running = running;
    for (Slot& s : impl_->slots)
        s.counters = Counters{};
}

const StationConfig& Station::Config() const {
    // Needs no lock, as config is not changed after construction.
    return impl_->config;
}

std::uint64_t Station::NowUs() const {
    return impl_->clock->NowUs();
}

}  // namespace station
