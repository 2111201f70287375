#include "station/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "station/board_run.h"

namespace station {
namespace {

/// Log and progress events kept for a view that does not drain: beyond this they are dropped.
constexpr std::size_t kEventCapacity = 16384;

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

}  // namespace

struct Station::Impl {
    /// One board's update thread.
    struct Running {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    /// A port or device present at the last look.
    struct Present {
        std::size_t slot = 0;
        bool running = false;   ///< its update has not ended yet
        bool deferred = false;  ///< came while its socket was still busy: taken once free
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
    Counters totals;
    std::map<std::string, Present> present;
    std::vector<std::unique_ptr<Running>> running;
    std::uint64_t taken = 0;
    std::uint64_t ended = 0;
    std::uint64_t held = 0;  ///< boards recorded link-held: their kits are parked
    bool finishedPosted = false;
    std::vector<std::string> unmatched;  ///< the lister's, at the last look

    std::mutex eventsMutex;
    std::deque<StationEvent> events;
    std::atomic<std::uint64_t> dropped{0};

    std::atomic<bool> draining{false};
    std::atomic<bool> stopping{false};

    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool quit = false;  ///< under watchMutex
    std::thread watch;

    void Post(StationEvent event) {
        event.timeUs = clock->NowUs();
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            const bool droppable = event.kind == EventKind::Log ||
                                   event.kind == EventKind::Progress ||
                                   event.kind == EventKind::Message;
            if (droppable && events.size() >= kEventCapacity) {
                dropped.fetch_add(1);
                return;
            }
            events.push_back(std::move(event));
        }
        if (boot::Waker* w = waker.load())
            w->Wake();
    }

    StationEvent EventOf(EventKind kind, std::size_t slot) const {
        StationEvent e;
        e.kind = kind;
        e.slotIndex = slot;
        e.slot = slots[slot].name;
        e.port = slots[slot].port;
        return e;
    }

    bool FinishedLocked() const {
        return (draining.load() || stopping.load()) && totals.running == 0;
    }

    /// With mutex held: the end, posted once.
    void MaybeFinishLocked(std::vector<StationEvent>& toPost) {
        if (!finishedPosted && FinishedLocked()) {
            finishedPosted = true;
            StationEvent e;
            e.kind = EventKind::Finished;
            toPost.push_back(std::move(e));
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
        return slots.size() - 1;
    }

    bool MayTakeLocked() const {
        return !draining.load() && !stopping.load() && (config.count == 0 || taken < config.count);
    }

    /// With mutex held: the board at path in slot gets its update.
    void TakeLocked(std::size_t slot, const std::string& path, Present& p,
                    std::vector<StationEvent>& toPost) {
        Slot& s = slots[slot];
        s.port = path;
        s.state = SlotState::Programming;
        s.position = 0;
        s.range = 0;
        s.startedUs = clock->NowUs();
        s.endedUs = 0;
        ++taken;
        ++totals.running;
        p.running = true;
        p.deferred = false;
        toPost.push_back(EventOf(EventKind::Arrival, slot));
        StartBoard(slot, path, s.name);
    }

    void StartBoard(std::size_t slot, const std::string& path, const std::string& slotName) {
        auto run = std::make_unique<Running>();
        Running* r = run.get();
        running.push_back(std::move(run));
        r->thread = std::thread([this, r, slot, path, slotName] {
            BoardRecord record;
            record.time = UtcNow();
            record.transport = config.transport;
            record.board = config.board;
            record.options = config.recordOptions;
            record.port = path;
            record.slot = slotName;
            detail::BoardRunSetup setup;
            setup.hid = config.transport == Transport::Hid;
            setup.board = config.board;
            setup.path = path;
            setup.mode = config.mode;
            setup.content = config.content;
            setup.fileName = config.fileName;
            setup.stop = &stopping;
            setup.log = [&](const std::string& text, bool message) {
                StationEvent e;
                e.kind = message ? EventKind::Message : EventKind::Log;
                e.slotIndex = slot;
                e.slot = record.slot;
                e.port = path;
                e.text = text;
                Post(std::move(e));
            };
            setup.progress = [&](std::uint32_t position, std::uint32_t range) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    slots[slot].position = position;
                    slots[slot].range = range;
                }
                StationEvent e;
                e.kind = EventKind::Progress;
                e.slotIndex = slot;
                e.slot = record.slot;
                e.port = path;
                e.position = position;
                e.range = range;
                Post(std::move(e));
            };
            record.result = detail::RunBoard(setup);
            Ended(slot, path, record);
            r->done = true;
        });
    }

    /// A board's thread at its end: its record, then counters, slot and the Result event.
    void Ended(std::size_t slot, const std::string& path, const BoardRecord& record) {
        StationEvent result;
        if (config.record != nullptr) {
            std::string error;
            result.recordWritten = config.record->Append(record, &error);
            result.recordError = error;
        }
        std::vector<StationEvent> toPost;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Slot& s = slots[slot];
            Count(s.counters, record.result.outcomeClass);
            Count(totals, record.result.outcomeClass);
            --totals.running;
            ++ended;
            if (record.result.outcome == kLinkHeld)
                ++held;
            s.last = record.result;
            s.endedUs = clock->NowUs();
            const auto it = present.find(path);
            if (it != present.end()) {
                it->second.running = false;
                s.state = SlotState::Ended;  // still plugged in: remove it
            } else {
                s.state = SlotState::Empty;
            }
            if (config.count != 0 && ended >= config.count)
                draining = true;
            StationEvent e = EventOf(EventKind::Result, slot);
            e.port = path;
            e.result = record.result;
            e.recordWritten = result.recordWritten;
            e.recordError = result.recordError;
            toPost.push_back(std::move(e));
            MaybeFinishLocked(toPost);
            changed.notify_all();
        }
        for (StationEvent& e : toPost)
            Post(std::move(e));
    }

    void Reap() {
        std::vector<std::unique_ptr<Running>> finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = running.begin(); it != running.end();) {
                if ((*it)->done.load()) {
                    finished.push_back(std::move(*it));
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& r : finished)
            r->thread.join();
    }

    void Poll() {
        std::lock_guard<std::mutex> pollLock(pollMutex);
        Reap();
        const std::vector<BoardPort> seen = lister->List();
        std::vector<std::string> unmatchedNow = lister->Unmatched();
        std::vector<StationEvent> toPost;
        {
            std::lock_guard<std::mutex> lock(mutex);
            unmatched = std::move(unmatchedNow);
            std::map<std::string, const BoardPort*> now;
            for (const BoardPort& b : seen)
                now.emplace(b.path, &b);
            // Departures first: a board that left and came back within one look is gone.
            for (auto it = present.begin(); it != present.end();) {
                if (now.count(it->first) != 0) {
                    ++it;
                    continue;
                }
                Slot& s = slots[it->second.slot];
                if (s.state == SlotState::Ended && s.port == it->first)
                    s.state = SlotState::Empty;
                StationEvent e = EventOf(EventKind::Departure, it->second.slot);
                e.port = it->first;
                toPost.push_back(std::move(e));
                it = present.erase(it);
            }
            for (const BoardPort& b : seen) {
                if (present.count(b.path) != 0)
                    continue;  // one update per arrival: it stays until it leaves
                const std::size_t slot = SlotFor(b.slot.empty() ? b.path : b.slot);
                Present& p = present[b.path];
                p.slot = slot;
                // Not taken while draining or past --count: only once it has left and come
                // back. A socket still busy with the board before (unplugged, and its update
                // not yet ended) takes it when free.
                if (MayTakeLocked())
                    p.deferred = true;
            }
            for (auto& [path, p] : present) {
                if (p.deferred && MayTakeLocked() &&
                    slots[p.slot].state != SlotState::Programming) {
                    TakeLocked(p.slot, path, p, toPost);
                }
            }
            MaybeFinishLocked(toPost);
        }
        for (StationEvent& e : toPost)
            Post(std::move(e));
    }

    void WatchLoop() {
        std::unique_lock<std::mutex> lock(watchMutex);
        while (!quit) {
            lock.unlock();
            Poll();
            lock.lock();
            watchWake.wait_for(lock, std::chrono::milliseconds(config.pollMs),
                               [this] { return quit; });
        }
    }

    void EndOf(bool stop) {
        std::vector<StationEvent> toPost;
        {
            std::lock_guard<std::mutex> lock(mutex);
            draining = true;
            if (stop)
                stopping = true;
            MaybeFinishLocked(toPost);
        }
        for (StationEvent& e : toPost)
            Post(std::move(e));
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
    std::vector<std::unique_ptr<Impl::Running>> all;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        all.swap(impl_->running);
    }
    for (auto& r : all)
        r->thread.join();
}

void Station::SetWaker(boot::Waker* waker) {
    impl_->waker = waker;
}

void Station::Start() {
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
    return memory;  // TODO(i32): ended devices still in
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
    const std::uint64_t running = impl_->totals.running;
    impl_->totals = Counters{};
    impl_->totals.running = running;
    for (Slot& s : impl_->slots)
        s.counters = Counters{};
}

const StationConfig& Station::Config() const {
    return impl_->config;
}

std::uint64_t Station::NowUs() const {
    return impl_->clock->NowUs();
}

}  // namespace station
