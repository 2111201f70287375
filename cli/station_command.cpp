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
    void Wake() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        cv_.notify_one();
    }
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

/// The cells a code point takes on a terminal: none for a combining mark, two for the wide
/// characters of East Asian scripts and for emoji, else one.
std::size_t CellsOf(char32_t cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
        (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x200B && cp <= 0x200D) ||
        (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
        (cp >= 0xFE20 && cp <= 0xFE2F))
        return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
        (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
        (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
        (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
}

/// The characters of printable text (records::Printable's), each with its bytes and cells.
struct Glyph {
    std::size_t start;
    std::size_t length;
    std::size_t cells;
};
std::vector<Glyph> Glyphs(const std::string& text) {
    std::vector<Glyph> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::max<std::size_t>(1, records::Utf8SequenceAt(text, i));
        char32_t cp = static_cast<unsigned char>(text[i]);
        if (n > 1) {
            cp &= 0xFFu >> (n + 1);
            for (std::size_t k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        glyphs.push_back({i, n, CellsOf(cp)});
        i += n;
    }
    return glyphs;
}

std::size_t Cells(const std::string& text) {
    std::size_t cells = 0;
    for (const Glyph& g : Glyphs(text))
        cells += g.cells;
    return cells;
}

const char* const kEllipsis = "\u2026";

/// text in at most width cells: cut at its end with an ellipsis when it is wider.
std::string ClipEnd(const std::string& text, std::size_t width) {
    if (Cells(text) <= width)
        return text;
    if (width == 0)
        return "";
    std::size_t cells = 0;
    std::size_t end = 0;
    for (const Glyph& g : Glyphs(text)) {
        if (cells + g.cells > width - 1)
            break;
        cells += g.cells;
        end = g.start + g.length;
    }
    return text.substr(0, end) + kEllipsis;
}

/// text in at most width cells: cut at its start, whose end tells a socket from the next.
std::string ClipStart(const std::string& text, std::size_t width) {
    if (Cells(text) <= width)
        return text;
    if (width == 0)
        return "";
    const std::vector<Glyph> glyphs = Glyphs(text);
    std::size_t cells = 0;
    std::size_t start = text.size();
    for (auto g = glyphs.rbegin(); g != glyphs.rend(); ++g) {
        if (cells + g->cells > width - 1)
            break;
        cells += g->cells;
        start = g->start;
    }
    return kEllipsis + text.substr(start);
}

std::string Pad(std::string text, std::size_t width) {
    const std::size_t cells = Cells(text);
    if (cells < width)
        text.append(width - cells, ' ');
    return text;
}

/// "no port matches COM05 yet", for patterns that have matched no port since the start.
std::string UnmatchedText(const std::vector<std::string>& patterns) {
    std::string text = "no port matches ";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i != 0)
            text += ", ";
        text += patterns[i];
    }
    return text + " yet";
}

std::string DroppedText(std::uint64_t dropped) {
    return std::to_string(dropped) + " log and progress events dropped: the output fell behind";
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            s += ',';
        s += records::JsonString(items[i]);
    }
    return s + "]";
}

/// The live table, redrawn in place below whatever was written before it. It fits the
/// terminal as it is at each draw: every line one cell short of its width (a terminal holds
/// the wrap pending in the last column, and some wrap at once) and the table one line short
/// of its height (a line more would push its top into the scrollback, where each redraw would
/// leave a copy); the running and latest slots first, "+N more" for those that do not fit.
class StationScreen {
public:
    explicit StationScreen(std::FILE* err) : err_(err) {}

    /// Removes the table, so that a line can be written where it was.
    void Clear() {
        if (drawn_.empty())
            return;
        // A terminal that rewraps its lines when it narrows shows a long one on several.
        const TerminalSize size = TerminalSizeOf(err_);
        std::size_t up = 0;
        for (const std::size_t cells : drawn_) {
            up += size.columns > 0 && cells > 0
                      ? (cells + static_cast<std::size_t>(size.columns) - 1) / size.columns
                      : 1;
        }
        std::fprintf(err_, "\033[%zuA\r\033[J", up);
        std::fflush(err_);
        drawn_.clear();
    }

    bool Shown() const { return !drawn_.empty(); }
    /// The size the table was last drawn for: another one asks for a redraw.
    TerminalSize DrawnFor() const { return drawnFor_; }

    /// notes: lines between the counters and the slots (drain, a pattern without a port, ...).
    void Draw(const station::Station& st, const std::string& heading,
              const std::vector<std::string>& notes) {
        const TerminalSize size = TerminalSizeOf(err_);
        const std::size_t width =
            size.columns > 1 ? static_cast<std::size_t>(size.columns) - 1 : 79;
        const std::size_t room = size.rows > 1 ? static_cast<std::size_t>(size.rows) - 1 : 23;
        const std::vector<station::Slot> slots = st.Slots();
        const station::Counters t = st.Totals();
        const std::uint64_t now = st.NowUs();

        std::vector<std::string> lines;
        lines.push_back(records::Printable(heading));
        char counters[160];
        std::snprintf(counters, sizeof counters,
                      "passed %llu   failed %llu   no bootloader %llu   running %llu",
                      static_cast<unsigned long long>(t.passed),
                      static_cast<unsigned long long>(t.failed),
                      static_cast<unsigned long long>(t.noBootloader),
                      static_cast<unsigned long long>(t.running));
        lines.push_back(counters);
        if (t.interrupted != 0)
            lines.back() += "   interrupted " + std::to_string(t.interrupted);
        for (const std::string& note : notes)
            lines.push_back(records::Printable(note));

        // The columns, narrowed for a narrow terminal: the bar first (to none, the percentage
        // stays), then the slot's name (cut at its start); the last result gets what is left,
        // and the row is cut at the edge.
        constexpr std::size_t kLastAtLeast = 24;
        std::size_t slotWidth = 4;
        for (const station::Slot& sl : slots)
            slotWidth = std::max(slotWidth, Cells(records::Printable(sl.name)));
        std::size_t bar = 0;
        const auto progressWidth = [&] { return bar != 0 ? bar + 7 : std::size_t{8}; };
        const auto others = [&] { return 2 + 12 + 2 + progressWidth() + 2 + 7 + 2; };
        for (const std::size_t candidate : {20, 10, 0}) {
            bar = candidate;
            if (slotWidth + others() + kLastAtLeast <= width)
                break;
        }
        if (slotWidth + others() + kLastAtLeast > width) {
            slotWidth = std::max<std::size_t>(
                8, width > others() + kLastAtLeast ? width - others() - kLastAtLeast : 0);
        }
        lines.push_back(Pad("SLOT", slotWidth) + "  " + Pad("STATE", 12) + "  " +
                        Pad("PROGRESS", progressWidth()) + "  " + Pad("TIME", 7) + "  LAST RESULT");

        // Which slots fit: the running ones, then those that ended (or began) latest.
        const std::size_t fixed = lines.size();
        std::vector<std::size_t> shown(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i)
            shown[i] = i;
        std::size_t more = 0;
        if (fixed + slots.size() > room) {
            const auto active = [](const station::Slot& sl) {
                return sl.state == station::SlotState::PortBusy ||
                       sl.state == station::SlotState::Connecting ||
                       sl.state == station::SlotState::Programming;
            };
            std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
                if (active(slots[a]) != active(slots[b]))
                    return active(slots[a]);
                return std::max(slots[a].startedUs, slots[a].endedUs) >
                       std::max(slots[b].startedUs, slots[b].endedUs);
            });
            const std::size_t fit = room > fixed + 1 ? room - fixed - 1 : 0;
            more = slots.size() - fit;
            shown.resize(fit);
            std::sort(shown.begin(), shown.end());  // in the fixture's order, as always
        }
        for (const std::size_t i : shown) {
            const station::Slot& sl = slots[i];
            std::string progress;
            if (sl.state == station::SlotState::Programming && sl.range != 0) {
                const double f =
                    sl.position >= sl.range ? 1.0 : static_cast<double>(sl.position) / sl.range;
                if (bar != 0) {
                    const auto filled = static_cast<std::size_t>(f * static_cast<double>(bar));
                    progress =
                        "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] ";
                }
                char pct[8];
                std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(f * 100));
                progress += pct;
            }
            std::string time;
            if (sl.state == station::SlotState::Programming)
                time = Seconds(static_cast<double>(now - sl.startedUs) / 1e6);
            else if (sl.last)
                time = Seconds(sl.last->seconds);
            std::string last = sl.last ? ResultText(*sl.last, true) : "";
            if (sl.applicationStarted)
                last = "application started, remove the board: " + last;
            last = records::Printable(last);
            lines.push_back(Pad(ClipStart(records::Printable(sl.name), slotWidth), slotWidth) +
                            "  " + Pad(StateWord(sl.state), 12) + "  " +
                            Pad(progress, progressWidth()) + "  " + Pad(time, 7) + "  " + last);
        }
        if (more != 0)
            lines.push_back("+" + std::to_string(more) + " more");
        if (lines.size() > room)
            lines.resize(room);  // a terminal lower than the heading and counters

        std::string text;
        std::vector<std::size_t> drawn;
        for (const std::string& line : lines) {
            const std::string fitted = ClipEnd(line, width);
            drawn.push_back(Cells(fitted));
            text += fitted + "\033[K\n";
        }
        Clear();
        std::fputs(text.c_str(), err_);
        std::fflush(err_);
        drawn_ = std::move(drawn);
        drawnFor_ = size;
    }

private:
    std::FILE* err_;
    std::vector<std::size_t> drawn_;  ///< the cells of each line drawn
    TerminalSize drawnFor_;
};

class StationView {
public:
    /// screen: the live table, which a line on the same terminal must first take away.
    StationView(const UpdateArgs& args, bool hid, const CliEnv& env, StationScreen* screen)
        : args_(args), hid_(hid), env_(env), screen_(screen) {
        json_ = args.output.json;
        quiet_ = args.output.quiet;
        table_ = env.stderrIsTerminal && !json_ && !quiet_;
        // With the table on the same terminal, lines would tear it: they go to a file or pipe.
        lines_ = !json_ && !(table_ && IsTerminal(env.out));
    }

    bool Table() const { return table_; }

    /// unmatched: the patterns that matched no port at the first look.
    void Start(const std::string& heading, const std::string& sha,
               const std::vector<std::string>& unmatched) {
        if (json_) {
            std::string s = "{\"type\":\"start\",\"transport\":";
            s += records::JsonString(hid_ ? "hid" : "serial");
            s += ",\"board\":" + std::to_string(args_.board) +
                 ",\"patterns\":" + JsonList(args_.ports) +
                 ",\"file\":" + records::JsonString(args_.file) +
                 ",\"sha256\":" + records::JsonString(sha) +
                 ",\"unmatched\":" + JsonList(unmatched) + "}";
            Out(s);
        } else if (!quiet_ && lines_) {
            Text(heading);
            if (!unmatched.empty())
                Text(UnmatchedText(unmatched));
        }
    }

    void Note(const char* type, const std::string& text) {
        if (json_)
            Out(std::string("{\"type\":") + records::JsonString(type) + "}");
        else if (!quiet_ && lines_)
            Text(text);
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
                    ",\"seconds\":" + seconds;
                if (args_.recorder != nullptr && args_.recorder->Enabled())
                    s += std::string(",\"recorded\":") + (e.recordWritten ? "true" : "false");
            }
            Out(s + "}");
        } else {
            switch (e.kind) {
                case EventKind::Arrival:
                    if (!quiet_ && lines_) {
                        Text(prefix + "Board arrived on " + e.port +
                             (e.unit.serialNumber.empty()
                                  ? ""
                                  : " (serial " + e.unit.serialNumber + ")"));
                    }
                    break;
                case EventKind::Log:
                    if (!quiet_ && lines_)
                        Text(prefix + e.text);
                    break;
                case EventKind::Message:
                    if (!table_)
                        ErrText(prefix + "error: " + e.text);
                    break;
                case EventKind::Progress:
                case EventKind::Finished:
                    break;
                case EventKind::Result:
                    if (!quiet_ && lines_) {
                        Text(prefix + "Result: " + ResultText(e.result, false) + " in " +
                             Seconds(e.result.seconds));
                    }
                    break;
                case EventKind::Departure:
                    if (!quiet_ && lines_)
                        Text(prefix + "Board removed from " + e.port);
                    break;
                case EventKind::PortBusy:
                case EventKind::Restarted:
                case EventKind::NotTaken:
                    if (!quiet_ && lines_)
                        Text(station::LogLine(e));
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
            ErrText(prefix + "error: " + text);
        }
    }

    /// unmatched: the patterns that matched no port all along.
    void Summary(const station::Station& st, int exitCode,
                 const std::vector<std::string>& unmatched) {
        const station::Counters t = st.Totals();
        const std::vector<station::Slot> slots = st.Slots();
        const std::uint64_t dropped = st.DroppedEvents();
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
            s += "],\"unmatched\":" + JsonList(unmatched) +
                 ",\"droppedEvents\":" + std::to_string(dropped) +
                 ",\"exit\":" + std::to_string(exitCode) + "}";
            Out(s);
            return;
        }
        if (quiet_)
            return;
        std::size_t width = 4;
        for (const station::Slot& sl : slots)
            width = std::max(width, Cells(records::Printable(sl.name)));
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
                text +=
                    Pad(records::Printable(sl.name), width) + figures +
                    (sl.last ? records::Printable(ResultText(*sl.last, false)) : std::string("-")) +
                    "\n";
            }
        }
        if (!unmatched.empty())
            text += records::Printable(UnmatchedText(unmatched)) + "\n";
        if (dropped != 0)
            text += DroppedText(dropped) + "\n";
        // The summary goes where the lines go; with the table, below it on the terminal.
        std::FILE* to = lines_ ? env_.out : env_.err;
        std::fputs(text.c_str(), to);
        std::fflush(to);
    }

    bool RecordLost() const { return recordLost_; }

private:
    void Out(const std::string& line) {
        std::fprintf(env_.out, "%s\n", line.c_str());
        std::fflush(env_.out);
    }
    void Err(const std::string& line) {
        if (screen_ != nullptr)
            screen_->Clear();  // drawn again below the line
        std::fprintf(env_.err, "%s\n", line.c_str());
        std::fflush(env_.err);
    }
    /// A line of text, with whatever names it holds shown escaped.
    void Text(const std::string& line) { Out(records::Printable(line)); }
    void ErrText(const std::string& line) { Err(records::Printable(line)); }

    const UpdateArgs& args_;
    bool hid_;
    const CliEnv& env_;
    StationScreen* screen_;
    bool json_ = false;
    bool quiet_ = false;
    bool table_ = false;
    bool lines_ = false;
    bool recordLost_ = false;
};

int Signals(const CliEnv& env) {
    if (env.signals != nullptr)
        return env.signals->load();
    return Interrupted(env) ? 1 : 0;
}

}  // namespace

int RunStation(const UpdateArgs& args, bool hid, std::uint64_t count,
               const records::HexFileRead& read, const CliEnv& env) {
    if (args.content == nullptr)
        return RefuseFile(args, hid ? "hid" : "serial", {}, env, false);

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
    StationScreen screen(env.err);
    StationView view(args, hid, env, &screen);
    LoopWaker waker;  // before the station: its threads may post until it is gone
    // A resized terminal wakes the loop, which redraws the table for it.
    struct ResizeWake {
        explicit ResizeWake(boot::Waker* w) { WakeOnResize(w); }
        ~ResizeWake() { WakeOnResize(nullptr); }
    } resizeWake(view.Table() ? &waker : nullptr);
    station::Station st(config);
    st.SetWaker(&waker);
    // The first look before the start line, which names the patterns that match no port.
    st.Poll();
    const std::vector<std::string> unmatchedAtStart = st.UnmatchedPatterns();
    std::vector<std::string> notYet = unmatchedAtStart;  // no port has matched them so far
    view.Start(headingWith(read.sha256), read.sha256, unmatchedAtStart);
    st.Start();

    auto lastDraw = std::chrono::steady_clock::time_point{};
    bool finished = false;
    std::string note;
    const auto draw = [&] {
        std::vector<std::string> notes;
        if (!note.empty())
            notes.push_back(note);
        if (!notYet.empty())
            notes.push_back(UnmatchedText(notYet));
        if (const std::uint64_t dropped = st.DroppedEvents(); dropped != 0)
            notes.push_back(DroppedText(dropped));
        screen.Draw(st, heading, notes);
        lastDraw = std::chrono::steady_clock::now();
    };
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
        const std::vector<std::string> unmatched = st.UnmatchedPatterns();
        const auto matchedOnce = [&](const std::string& p) {
            return std::find(unmatched.begin(), unmatched.end(), p) == unmatched.end();
        };
        if (std::any_of(notYet.begin(), notYet.end(), matchedOnce)) {
            notYet.erase(std::remove_if(notYet.begin(), notYet.end(), matchedOnce), notYet.end());
            changed = true;
        }
        if (view.Table()) {
            const auto now = std::chrono::steady_clock::now();
            // A running update's time moves: at least once a second, at most four times; at
            // once for a resized terminal, or when a line took the table away.
            if ((changed && now - lastDraw >= std::chrono::milliseconds(250)) ||
                now - lastDraw >= std::chrono::seconds(1) || finished || !screen.Shown() ||
                TerminalSizeOf(env.err) != screen.DrawnFor()) {
                draw();
            }
        }
        if (!finished)
            waker.WaitMs(100);
    }
    // What was posted with or after Finished is read too: a result must not go unseen.
    bool late = false;
    for (station::StationEvent e; st.PopEvent(e); late = true)
        view.Show(e);
    if (late && view.Table())
        draw();

    int exitCode = 0;
    if (st.HeldBoards() != 0)
        exitCode = boot::kHeldWorkerExitCode;  // what the process ends with, below
    else if (st.Stopping())
        exitCode = kExitInterrupted;
    else if (st.Totals().failed != 0)
        exitCode = kExitSomeFailed;
    else if (view.RecordLost())
        exitCode = kExitRecordNotWritten;
    view.Summary(st, exitCode, notYet);
    // Every record line and the summary are out: a held board's parked link ends the process.
    boot::EndProcessIfParked();
    return exitCode;
}

}  // namespace cli
