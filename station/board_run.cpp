#include "station/board_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "engine/boot_engine.h"
#include "engine/held_parking.h"
#include "sequence/sequence_runner.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"
#ifdef STATION_HID
#ifdef _WIN32
#include "hid_updater/hid_link_win.h"
#else
#include "hid_updater/hid_link.h"
#endif
#include "hid_updater/hid_update_sequence.h"
#endif

namespace station::detail {
namespace {

/// Forwards the worker's notifications to the loop's queue and notes whether QueryInfo was
/// ever answered: a port that never answers it holds no bootloader.
class AnswerWatch final : public boot::NotificationSink {
public:
    explicit AnswerWatch(boot::NotificationSink& next) : next_(next) {}
    bool Post(const boot::Notification& n) override {
        if (n.kind == boot::NotificationKind::Response &&
            n.code == boot::CodeOf(boot::BootCommand::QueryInfo)) {
            queryAnswered.store(true);
        }
        return next_.Post(n);
    }
    /// Tells the station once that QueryInfo was answered: on the board's thread, since the
    /// worker's Post never waits on a lock.
    void Report(const BoardRunSetup& setup) {
        if (!reported_ && queryAnswered.load()) {
            reported_ = true;
            if (setup.answered)
                setup.answered();
        }
    }
    std::atomic<bool> queryAnswered{false};

private:
    boot::NotificationSink& next_;
    bool reported_ = false;  ///< the board's thread only
};

bool Stopped(const BoardRunSetup& setup) {
    return setup.stop != nullptr && setup.stop->load();
}

/// An open refused at arrival for a reason that may pass by itself (a modem manager probing
/// the new port, udev not yet done with its group) is tried again up to the bound, as --wait
/// does, and the station is told meanwhile.
class Patience {
public:
    explicit Patience(const BoardRunSetup& setup)
        : setup_(setup),
          until_(std::chrono::steady_clock::now() + std::chrono::milliseconds(setup.busyWaitMs)) {}

    /// After a refusal: false once the bound has passed or the station stops, else true after
    /// a pause.
    bool Again(const std::string& cause, const std::string& holder) {
        lastCause = cause;
        auto now = std::chrono::steady_clock::now();
        if (Stopped(setup_) || now >= until_)
            return false;
        if (setup_.busy)
            setup_.busy(cause.empty() ? std::string("The port refused to open.") : cause, holder);
        waited_ = true;
        const auto next = std::min(until_, now + std::chrono::milliseconds(200));
        while ((now = std::chrono::steady_clock::now()) < next) {
            if (Stopped(setup_))
                return false;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                next - now, std::chrono::milliseconds(20)));
        }
        return !Stopped(setup_);
    }
    /// The open's end: it opened, or the last refusal stands.
    void Ended(bool opened, const std::string& cause) {
        if (!opened) {
            lastCause = cause;
            return;
        }
        lastCause.clear();
        if (waited_ && setup_.busy)
            setup_.busy("", "");
        waited_ = false;
    }
    std::string lastCause;  ///< of the last refusal, while it was not opened

private:
    const BoardRunSetup& setup_;
    std::chrono::steady_clock::time_point until_;
    bool waited_ = false;
};

/// The headless half of a window for either sequence: lines and boxes go to the station's
/// events; timer and pauses to the loop.
template <class View>
class StationView : public View {
public:
    StationView(const BoardRunSetup& setup, seq::SequenceRunner& runner, AnswerWatch& watch)
        : setup_(setup), runner_(runner), watch_(watch) {}

    void AppendLog(const std::string& text) override {
        if (!text.empty())
            lastLine_ = text;
        watch_.Report(setup_);
        setup_.log(text, false);
    }
    void ShowMessage(const std::string& text, seq::MessageStyle) override {
        Note(text);
        watch_.Report(setup_);
        setup_.log(text, true);
    }
    void ShowFailure(const std::string& text, seq::MessageStyle,
                     const std::string& cause) override {
        const std::string joined = text.empty() ? cause : cause.empty() ? text : text + " " + cause;
        if (!joined.empty()) {
            Note(joined);
            watch_.Report(setup_);
            setup_.log(joined, true);
        }
    }
    void Pause(std::uint32_t ms) override { runner_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { runner_.StartTimer(periodMs); }
    void StopTimer() override { runner_.StopTimer(); }
    void ShowProgress(bool) override {}
    void SetProgress(std::uint32_t, std::uint32_t) override {}
    std::string HexPath() override { return setup_.fileName; }

    /// The failure's own words, for the result: its message, else its last log line (the HID
    /// sequence ends failures in log lines only).
    std::string Reason() const { return reason_.empty() ? lastLine_ : reason_; }

protected:
    const BoardRunSetup& setup_;

private:
    void Note(const std::string& text) {
        if (reason_.empty())
            reason_ = text;
    }
    seq::SequenceRunner& runner_;
    AnswerWatch& watch_;
    std::string reason_;
    std::string lastLine_;
};

class SerialStationView final : public StationView<serial::SerialView> {
public:
    using StationView::StationView;
    std::string GetPortName() override { return setup_.path; }
    void DisableInputsForUpdate() override {}
    void RestoreControls() override {}
};

/// The loop a board's update turns on: the system clock, the worker's notifications and the
/// waiter that wakes the loop when one is posted.
struct Loop {
    boot::SystemClock clock;
    boot::NotificationQueue queue;
    boot::SystemEventWaiter waiter;
    seq::SequenceRunner runner{clock, waiter, queue};
    AnswerWatch watch{queue};
};

/// Everything a board's worker uses, on the heap: a worker that its stop leaves held is parked
/// with all of it (ParkIfHeld), and the board's thread goes on to its record.
template <class Link>
struct Kit {
    explicit Kit(std::uint32_t stopWaitMs) : engine(link, loop.clock, stopWaitMs) {}
    Loop loop;
    Link link;
    boot::BootEngine engine;
};

/// The run's result; when the worker is held, its kit parked for the process's life and the
/// board link-held.
template <class Link>
BoardResult ParkIfHeld(std::shared_ptr<Kit<Link>> kit, BoardResult result) {
    if (!kit->engine.WorkerHeld())
        return result;
    boot::ParkHeld(std::move(kit));
    return LinkHeld(std::move(result));
}

/// Clicks Update and turns the loop until the update ends or the station's second stop.
template <class Sequence, class View, class Abort>
BoardResult Drive(Sequence& sequence, boot::BootEngine& engine, Loop& loop,
                  const BoardRunSetup& setup, const View& view, const Patience& patience,
                  Abort abort) {
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t lastPosition = UINT32_MAX;
    auto showProgress = [&] {
        loop.watch.Report(setup);
        if (!setup.progress || !sequence.updateRunning ||
            engine.lastCommand.load(std::memory_order_relaxed) !=
                boot::CodeOf(boot::BootCommand::Program)) {
            return;
        }
        const std::uint32_t position = engine.hex.linesRead.load(std::memory_order_relaxed);
        if (position != lastPosition) {
            lastPosition = position;
            setup.progress(position, engine.hex.lineCount.load(std::memory_order_relaxed));
        }
    };
    sequence.OnUpdateClick();
    loop.runner.RunUntil([&] { return !sequence.Busy() || Stopped(setup); }, UINT64_MAX, 100000,
                         showProgress);
    BoardResult result;
    if (sequence.Busy()) {
        abort();  // the worker stops and the link closes before the board's thread ends
        result = Classify(std::nullopt, loop.watch.queryAnswered.load());
    } else {
        if (sequence.LastOutcome() == seq::Outcome::Verified && lastPosition != UINT32_MAX)
            setup.progress(engine.hex.lineCount.load(), engine.hex.lineCount.load());
        result = Classify(sequence.LastOutcome(), loop.watch.queryAnswered.load());
    }
    if (result.outcomeClass != OutcomeClass::Passed)
        result.reason = view.Reason();
    // A port that stayed busy: its holder, as the link named it, belongs in the reason.
    if (result.outcome == "not-opened" && !patience.lastCause.empty() &&
        result.reason.find(patience.lastCause) == std::string::npos) {
        result.reason += (result.reason.empty() ? "" : " ") + patience.lastCause;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.resends = engine.resends.load();
    return result;
}

BoardResult RunSerial(const BoardRunSetup& setup) {
    const auto kit = std::make_shared<Kit<serial::SerialLink>>(boot::kSerialStopWaitMs);
    Loop& loop = kit->loop;
    serial::SerialLink& link = kit->link;
    boot::BootEngine& engine = kit->engine;
    SerialStationView view(setup, loop.runner, loop.watch);
    Patience patience(setup);
    serial::RetryingPort port(
        link, [&](const serial::PortOpenResult& r) { return patience.Again(r.cause, r.holder); },
        [&](const serial::PortOpenResult& r) { patience.Ended(r.Ok(), r.cause); });
    serial::SerialUpdateSequence sequence(engine, port, view, loop.watch);
    sequence.SetMode(setup.mode);
    sequence.SetHexContent(setup.content);
    loop.runner.Attach(sequence);
    return ParkIfHeld(kit, Drive(sequence, engine, loop, setup, view, patience,
                                 [&] { sequence.OnAbortClick(); }));
}

#ifdef STATION_HID

class HidStationView final : public StationView<hid::HidView> {
public:
    using StationView::StationView;
    void ClearLog() override {}
    void EnableStepTexts() override {}
    void EnableInputs(bool) override {}
    int Board() override { return setup_.board; }
};

BoardResult RunHid(const BoardRunSetup& setup) {
    const auto kit = std::make_shared<Kit<hid::HidLink>>(boot::kHidStopWaitMs);
    Loop& loop = kit->loop;
    hid::HidLink& link = kit->link;
    boot::BootEngine& engine = kit->engine;
    // The link itself serializes every call that touches the HID library's global state.
    link.LoadHidLibrary();
    link.SetDevicePath(setup.path);
    HidStationView view(setup, loop.runner, loop.watch);
    Patience patience(setup);
    hid::RetryingDevice device(
        link, [&](const hid::FindResult& r) { return patience.Again(r.cause, ""); },
        [&](const hid::FindResult& r) { patience.Ended(r.attached, r.cause); });
    hid::HidUpdateSequence sequence(engine, device, view, loop.watch);
    sequence.SetMode(setup.mode);
    sequence.SetHexContent(setup.content);
    loop.runner.Attach(sequence);
    return ParkIfHeld(
        kit, Drive(sequence, engine, loop, setup, view, patience, [&] { sequence.AbortUpdate(); }));
}

#endif

}  // namespace

BoardResult RunBoard(const BoardRunSetup& setup) {
#ifdef STATION_HID
    if (setup.hid)
        return RunHid(setup);
#else
    if (setup.hid) {
        setup.log("HID boards are not supported by this build.", true);
        BoardResult r = Classify(seq::Outcome::LinkNotOpened, false);
        r.reason = "HID boards are not supported by this build.";
        return r;
    }
#endif
    return RunSerial(setup);
}

std::vector<BoardPort> ListHidBootloaders() {
    std::vector<BoardPort> boards;
#ifdef STATION_HID
    const std::vector<hid::DeviceEntry> devices =
        hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId);
    // A device listed twice (once per interface) is one board.
    std::set<std::string> seen;
    char usbId[16];
    std::snprintf(usbId, sizeof usbId, "%04x:%04x", static_cast<unsigned>(hid::kVendorId),
                  static_cast<unsigned>(hid::kProductId));
    for (const hid::DeviceEntry& d : devices) {
        if (seen.insert(d.path).second) {
            BoardPort board;
            board.path = d.path;
            board.slot = d.usbPath;  // the Windows link tells the parent's location
            board.device = d.device;
            board.unit.serialNumber = d.serialNumber;
            board.unit.usbId = d.usbId.empty() ? std::string(usbId) : d.usbId;
            board.unit.usbPath = d.usbPath;
            boards.push_back(std::move(board));
        }
    }
#endif
    return boards;
}

}  // namespace station::detail
