// bootflash station: the station core's terminal view. On a terminal a live table on stderr;
// otherwise one line per event on stdout, or one JSON object per event with --json.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli/platform.h"
#include "record/json_text.h"
#include "record/station_record.h"
#include "station/station.h"
#include "station/station_window_rules.h"

namespace cli {
namespace {

/// A record line that could not be written: the run does not end as if all were kept.
constexpr int kExitRecordNotWritten = 7;

/// Wakes the view's loop when the station posts.
class LoopWaker final : public boot::Waker {
public:
    // The flag is set under the mutex, so a wake that comes while the loop is busy is not lost:
    // the next WaitMs returns at once. Notifying after the lock is released spares the woken
    // thread a wait for the mutex.
    void Wake() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        cv_.notify_one();
    }
    // Returns on a wake or after ms milliseconds, without saying which. Several wakes before a
    // wait merge into one, so the caller must empty the event queue on each pass instead of taking
    // one event per wake.
    void WaitMs(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

bool IsTerminal(std::FILE* f) {
#ifdef _WIN32
    return ::_isatty(::_fileno(f)) != 0;
#else
    return ::isatty(::fileno(f)) != 0;
#endif
}

// Cuts a 64-digit hash to its first 12 digits; a shorter or empty string comes back whole.
std::string ShortSha(const std::string& sha) {
    return sha.size() > 12 ? sha.substr(0, 12) : sha;
}

const char* StateWord(station::SlotState s) {
    switch (s) {
        case station::SlotState::Empty:
            return "waiting";
        case station::SlotState::PortBusy:
            return "port busy";
        case station::SlotState::Connecting:
            return "connecting";
        case station::SlotState::Programming:
            return "programming";
        case station::SlotState::Ended:
            return "remove board";
        case station::SlotState::NotTaken:
            return "not taken";
    }
    return "";
}

/// "passed (verified)", "failed: no-response, exit 4: <reason>", "no bootloader".
std::string ResultText(const station::BoardResult& r, bool withReason) {
    switch (r.outcomeClass) {
        case station::OutcomeClass::Passed:
            return "passed (" + r.outcome + ")";
        case station::OutcomeClass::NoBootloader:
            return "no bootloader";
        case station::OutcomeClass::Interrupted:
            return "interrupted";
        // Leaves the switch for the longer text below, the one form that carries the exit code
        // and, on request, the reason.
        case station::OutcomeClass::Failed:
            break;
    }
    std::string text = "failed: " + r.outcome + ", exit " + std::to_string(r.exitCode);
    if (withReason && !r.reason.empty())
        text += ": " + r.reason;
    return text;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1fs", s);
    return text;
}

// Widths count bytes, and text that is already wide enough is returned uncut, so a caller that
// needs a limit must shorten it first.
std::string Pad(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

/// The live table, redrawn in place below whatever was written before it.
class StationScreen {
public:
    explicit StationScreen(std::FILE* err) : err_(err) {}

    void Clear() {
        // The early return matters: terminals read a count of 0 in the cursor-up sequence as 1,
        // which would erase a line above the table.
        if (drawnLines_ == 0)
            return;
        // Moves up over the lines of the last draw, returns to column one and erases to the end of
        // the screen. The count fits only while the cursor stands where Draw left it.
        std::fprintf(err_, "\033[%zuA\r\033[J", drawnLines_);
        std::fflush(err_);
        drawnLines_ = 0;
    }

    void Draw(const station::Station& st, const std::string& heading, const std::string& note) {
        const std::vector<station::Slot> slots = st.Slots();
        const station::Counters t = st.Totals();
        const std::uint64_t now = st.NowUs();
        std::size_t width = 4;
        for (const station::Slot& s : slots)
            width = std::max(width, s.name.size());
        std::string text = heading + "\033[K\n";
        char counters[160];
        std::snprintf(counters, sizeof counters,
                      "passed %llu   failed %llu   no bootloader %llu   running %llu",
                      static_cast<unsigned long long>(t.passed),
                      static_cast<unsigned long long>(t.failed),
                      static_cast<unsigned long long>(t.noBootloader),
                      static_cast<unsigned long long>(t.running));
        text += counters;
        if (t.interrupted != 0)
            text += "   interrupted " + std::to_string(t.interrupted);
        text += "\033[K\n";
        if (!note.empty())
            text += note + "\033[K\n";
        text += Pad("SLOT", width) + "  " + Pad("STATE", 12) + "  " + Pad("PROGRESS", 28) + "  " +
                Pad("TIME", 7) + "  LAST RESULT\033[K\n";
        for (const station::Slot& s : slots) {
            std::string progress;
            if (s.state == station::SlotState::Programming && s.range != 0) {
                const double f =
                    s.position >= s.range ? 1.0 : static_cast<double>(s.position) / s.range;
                const int filled = static_cast<int>(f * 20);
                progress = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(20 - filled), '.') + "]";
                char pct[8];
                std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(f * 100));
                progress += pct;
            }
            std::string time;
            if (s.state == station::SlotState::Programming)
                time = Seconds(static_cast<double>(now - s.startedUs) / 1e6);
            else if (s.last)
                time = Seconds(s.last->seconds);
            std::string last = s.last ? ResultText(*s.last, true) : "";
            if (s.applicationStarted)
                last = "application started, remove the board: " + last;
            if (last.size() > 60)
                last = last.substr(0, 57) + "...";
            text += Pad(s.name, width) + "  " + Pad(StateWord(s.state), 12) + "  " +
                    Pad(progress, 28) + "  " + Pad(time, 7) + "  " + last + "\033[K\n";
        }
        Clear();
        std::fputs(text.c_str(), err_);
        std::fflush(err_);
        drawnLines_ = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    std::FILE* err_;
    std::size_t drawnLines_ = 0;
};

class StationView {
public:
    StationView(const UpdateArgs& args, bool hid, const CliEnv& env)
        : args_(args), hid_(hid), env_(env) {
        // The order counts: table_ depends on json_ and quiet_, and lines_ on table_. Quiet does
        // not clear lines_, which is why the text branches test both flags.
        json_ = args.output.json;
        quiet_ = args.output.quiet;
        table_ = env.stderrIsTerminal && !json_ && !quiet_;
        // With the table on the same terminal, lines would tear it: they go to a file or pipe.
        lines_ = !json_ && !(table_ && IsTerminal(env.out));
    }

    bool Table() const { return table_; }

    void Start(const std::string& heading, const std::string& sha) {
        if (json_) {
            std::string s = "{\"type\":\"start\",\"transport\":";
            s += records::JsonString(hid_ ? "hid" : "serial");
            s += ",\"board\":" + std::to_string(args_.board) + ",\"patterns\":[";
            for (std::size_t i = 0; i < args_.ports.size(); ++i) {
                if (i != 0)
                    s += ',';
                s += records::JsonString(args_.ports[i]);
            }
            s += "],\"file\":" + records::JsonString(args_.file) +
                 ",\"sha256\":" + records::JsonString(sha) + "}";
            Out(s);
        } else if (!quiet_ && lines_) {
            Out(heading);
        }
    }

    void Note(const char* type, const std::string& text) {
        if (json_)
            Out(std::string("{\"type\":") + records::JsonString(type) + "}");
        else if (!quiet_ && lines_)
            Out(text);
    }

    void Show(const station::StationEvent& e) {
        using station::EventKind;
        const std::string prefix = "[" + e.slot + "] ";
        if (json_) {
            std::string s = "{\"type\":";
            const char* type = "";
            switch (e.kind) {
                case EventKind::Arrival:
                    type = "arrival";
                    break;
                case EventKind::Log:
                    type = "log";
                    break;
                case EventKind::Message:
                    type = "message";
                    break;
                case EventKind::Progress:
                    type = "progress";
                    break;
                case EventKind::Result:
                    type = "result";
                    break;
                case EventKind::Departure:
                    type = "departure";
                    break;
                case EventKind::PortBusy:
                    type = "port-busy";
                    break;
                case EventKind::Restarted:
                    type = "restarted";
                    break;
                case EventKind::NotTaken:
                    type = "not-taken";
                    break;
                case EventKind::Finished:
                    return;
            }
            if (quiet_ && e.kind != EventKind::Message && e.kind != EventKind::Result)
                return;
            s += records::JsonString(type);
            s += ",\"slot\":" + records::JsonString(e.slot);
            s += "," + records::JsonString(hid_ ? "device" : "port") + ":" +
                 records::JsonString(e.port);
            // The unit, so that a board is told by its serial number, not only its socket.
            if (e.kind == EventKind::Arrival || e.kind == EventKind::Result ||
                e.kind == EventKind::Restarted) {
                s += ",\"serialNumber\":" + (e.unit.serialNumber.empty()
                                                  ? std::string("null")
                                                  : records::JsonString(e.unit.serialNumber));
            }
            if (e.kind == EventKind::Log || e.kind == EventKind::Message ||
                e.kind == EventKind::PortBusy || e.kind == EventKind::NotTaken)
                s += ",\"text\":" + records::JsonString(e.text);
            if (e.kind == EventKind::Progress) {
                s += ",\"phase\":\"program\",\"position\":" + std::to_string(e.position) +
                     ",\"range\":" + std::to_string(e.range);
            }
            if (e.kind == EventKind::Result) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f", e.result.seconds);
                s +=
                    ",\"class\":" + records::JsonString(station::ClassName(e.result.outcomeClass)) +
                    ",\"outcome\":" + records::JsonString(e.result.outcome) +
                    ",\"exit\":" + std::to_string(e.result.exitCode) +
                    ",\"reason\":" + records::JsonString(e.result.reason) +
                    ",\"seconds\":" + seconds +
                    ",\"recorded\":" + (e.recordWritten ? "true" : "false");
            }
            Out(s + "}");
        } else {
            switch (e.kind) {
                case EventKind::Arrival:
                    if (!quiet_ && lines_) {
                        Out(prefix + "Board arrived on " + e.port +
                            (e.unit.serialNumber.empty() ? ""
                                                         : " (serial " + e.unit.serialNumber + ")"));
                    }
                    break;
                case EventKind::Log:
                    if (!quiet_ && lines_)
                        Out(prefix + e.text);
                    break;
                case EventKind::Message:
                    if (!table_)
                        Err(prefix + "error: " + e.text);
                    break;
                case EventKind::Progress:
                case EventKind::Finished:
                    break;
                case EventKind::Result:
                    if (!quiet_ && lines_) {
                        Out(prefix + "Result: " + ResultText(e.result, false) + " in " +
                            Seconds(e.result.seconds));
                    }
                    break;
                case EventKind::Departure:
                    if (!quiet_ && lines_)
                        Out(prefix + "Board removed from " + e.port);
                    break;
                case EventKind::PortBusy:
                case EventKind::Restarted:
                case EventKind::NotTaken:
                    if (!quiet_ && lines_)
                        Out(station::LogLine(e));
                    break;
            }
        }
        if (e.kind == EventKind::Result && !e.recordWritten) {
            recordLost_ = true;
            const std::string text = "cannot append to the record " +
                                     (args_.recorder ? args_.recorder->Path() : std::string()) +
                                     ": " + e.recordError;
            if (json_)
                Out("{\"type\":\"message\",\"slot\":" + records::JsonString(e.slot) +
                    ",\"text\":" + records::JsonString(text) + "}");
            Err(prefix + "error: " + text);
        }
    }

    void Summary(const station::Station& st, int exitCode) {
        const station::Counters t = st.Totals();
        const std::vector<station::Slot> slots = st.Slots();
        if (json_) {
            std::string s = "{\"type\":\"summary\",\"passed\":" + std::to_string(t.passed) +
                            ",\"failed\":" + std::to_string(t.failed) +
                            ",\"noBootloader\":" + std::to_string(t.noBootloader) +
                            ",\"interrupted\":" + std::to_string(t.interrupted) + ",\"slots\":[";
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const station::Slot& sl = slots[i];
                s += (i ? ",{" : "{");
                s += "\"slot\":" + records::JsonString(sl.name) +
                     ",\"passed\":" + std::to_string(sl.counters.passed) +
                     ",\"failed\":" + std::to_string(sl.counters.failed) +
                     ",\"noBootloader\":" + std::to_string(sl.counters.noBootloader) +
                     ",\"interrupted\":" + std::to_string(sl.counters.interrupted) + "}";
            }
            s += "],\"exit\":" + std::to_string(exitCode) + "}";
            Out(s);
            return;
        }
        if (quiet_)
            return;
        std::size_t width = 4;
        for (const station::Slot& sl : slots)
            width = std::max(width, sl.name.size());
        std::string text = "\npassed " + std::to_string(t.passed) + "   failed " +
                           std::to_string(t.failed) + "   no bootloader " +
                           std::to_string(t.noBootloader) + "   interrupted " +
                           std::to_string(t.interrupted) + "\n";
        if (!slots.empty()) {
            text += Pad("slot", width) + "  passed  failed  no-bootloader  interrupted  last\n";
            for (const station::Slot& sl : slots) {
                char figures[96];
                std::snprintf(figures, sizeof figures, "  %6llu  %6llu  %13llu  %11llu  ",
                              static_cast<unsigned long long>(sl.counters.passed),
                              static_cast<unsigned long long>(sl.counters.failed),
                              static_cast<unsigned long long>(sl.counters.noBootloader),
                              static_cast<unsigned long long>(sl.counters.interrupted));
                text += Pad(sl.name, width) + figures +
                        (sl.last ? ResultText(*sl.last, false) : std::string("-")) + "\n";
            }
        }
        // The summary goes where the lines go; with the table, below it on the terminal.
        std::FILE* to = lines_ ? env_.out : env_.err;
        std::fputs(text.c_str(), to);
        std::fflush(to);
    }

    bool RecordLost() const { return recordLost_; }

private:
    // Flushed after each line, so a program reading the pipe gets an event when it happens and not
    // when a buffer fills.
    void Out(const std::string& line) {
        std::fprintf(env_.out, "%s\n", line.c_str());
        std::fflush(env_.out);
    }
    void Err(const std::string& line) {
        std::fprintf(env_.err, "%s\n", line.c_str());
        std::fflush(env_.err);
    }

    const UpdateArgs& args_;
    bool hid_;
    const CliEnv& env_;
    bool json_ = false;
    bool quiet_ = false;
    bool table_ = false;
    bool lines_ = false;
    bool recordLost_ = false;
};

// Prefers the count of signals. With just the interruption flag the answer is at most 1, which is
// enough to drain the station but not to stop running boards.
int Signals(const CliEnv& env) {
    if (env.signals != nullptr)
        return env.signals->load();
    return Interrupted(env) ? 1 : 0;
}

}  // namespace

int RunStation(const UpdateArgs& args, bool hid, std::uint64_t count,
               const records::HexFileRead& read, const CliEnv& env) {
    if (args.content == nullptr)
        return RefuseFile(args, hid ? "hid" : "serial", {}, env);

    station::StationConfig config;
    config.transport = hid ? station::Transport::Hid : station::Transport::Serial;
    config.board = args.board;
    config.patterns = args.ports;
    config.mode = args.mode;
    config.content = args.content;
    config.fileName = args.file;
    config.sha256 = read.sha256;
    config.recordOptions = args.recordOptions;
    config.count = count;
    if (args.restartWindowSeconds >= 0)
        config.restartWindowMs = static_cast<std::uint32_t>(args.restartWindowSeconds * 1000);
    if (args.busyWaitSeconds >= 0)
        config.busyWaitMs = static_cast<std::uint32_t>(args.busyWaitSeconds * 1000);
    if (count != 0)
        config.recordOptions.insert(config.recordOptions.end(), {"--count", std::to_string(count)});
    records::StationRecordSink sink(args.recorder);
    if (args.recorder != nullptr && args.recorder->Enabled())
        config.record = &sink;

    // The whole SHA-256 on the start line that logs keep; the table has room for its start.
    const auto headingWith = [&](const std::string& sha) {
        std::string text = "bootflash station  " + std::string(hid ? "hid" : "serial") + " board " +
                           std::to_string(args.board) + "  " + args.file + "  sha256 " + sha;
        if (!hid) {
            text += "  watching";
            for (const std::string& p : args.ports)
                text += " " + p;
        }
        return text;
    };
    const std::string heading = headingWith(ShortSha(read.sha256));

    // The second signal stops the running boards, which still record it: only a third ends
    // the process at once.
    EndAtOnceOnSignal(3);
    StationView view(args, hid, env);
    StationScreen screen(env.err);
    LoopWaker waker;  // before the station: its threads may post until it is gone
    station::Station st(config);
    st.SetWaker(&waker);
    view.Start(headingWith(read.sha256), read.sha256);
    st.Start();

    auto lastDraw = std::chrono::steady_clock::time_point{};
    bool finished = false;
    std::string note;
    while (!finished) {
        const int signals = Signals(env);
        if (signals >= 1 && !st.Draining()) {
            st.Drain();
            note =
                "Draining: no new board is taken; running updates finish (Ctrl-C again stops "
                "them).";
            view.Note("drain", note);
        }
        if (signals >= 2 && !st.Stopping()) {
            st.Stop();
            note = "Stopping the running updates.";
            view.Note("stop", note);
        }
        station::StationEvent e;
        bool changed = false;
        while (st.PopEvent(e)) {
            view.Show(e);
            changed = true;
            if (e.kind == station::EventKind::Finished)
                finished = true;
        }
        if (view.Table()) {
            const auto now = std::chrono::steady_clock::now();
            // A running update's time moves: at least once a second, at most four times.
            if ((changed && now - lastDraw >= std::chrono::milliseconds(250)) ||
                now - lastDraw >= std::chrono::seconds(1) || finished) {
                screen.Draw(st, heading, note);
                lastDraw = now;
            }
        }
        if (!finished)
            waker.WaitMs(100);
    }

    int exitCode = 0;
    if (st.Stopping())
        exitCode = kExitInterrupted;
    else if (st.Totals().failed != 0)
        exitCode = kExitSomeFailed;
    else if (view.RecordLost())
        exitCode = kExitRecordNotWritten;
    view.Summary(st, exitCode);
    return exitCode;
}

}  // namespace cli
