/*
 * Writes a run's log, errors, progress and results, as text or as one JSON object a line. A
 * CliOutput on its own draws a single bar on stderr and wipes it before each line. After
 * JoinConsole, several of them share one BoardConsole: its mutex keeps their lines whole, and its
 * block of bars is cleared before a log or error line and drawn again after it. BoardConsole takes
 * no lock itself, so its callers must hold that mutex.
 */
#include "cli/cli_output.h"

#include "record/json_text.h"

#include <algorithm>

namespace cli {

// The clock can be passed in; an empty one means the steady clock, which does not jump when the
// system time is set.
CliOutput::CliOutput(std::FILE* out, std::FILE* err, Options options, Now now)
    : out_(out),
      err_(err),
      options_(options),
      now_(now ? std::move(now) : Now(&std::chrono::steady_clock::now)) {}

// The bar has no line end, so it is wiped in place. The flush matters: the next line may go to
// stdout on the same terminal.
void CliOutput::ClearBar() {
    if (barShown_) {
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        barShown_ = false;
    }
}

// The console stays locked for as long as the caller keeps the returned object. Without a console
// it is an empty lock.
std::unique_lock<std::mutex> CliOutput::Lock() {
    if (console_ == nullptr)
        return {};
    std::unique_lock<std::mutex> lock(console_->Mutex());
    console_->ClearBars();
    return lock;
}

// Call it while the lock from Lock is still held. It forces the draw, as the bars were just
// cleared.
void CliOutput::Redraw() {
    if (console_ != nullptr)
        console_->DrawBars(true);
}

// Leaves the object open, for example {"type":"log","port":"ttyACM0" for a key "port"; the caller
// adds its fields and the brace.
std::string CliOutput::JsonHead(const char* type) const {
    std::string head = "{\"type\":";
    head += records::JsonString(type);
    if (!jsonKey_.empty()) {
        head += ',';
        head += records::JsonString(jsonKey_);
        head += ':';
        head += records::JsonString(jsonValue_);
    }
    return head;
}

std::string CliOutput::Prefixed(const std::string& text) const {
    if (label_.empty())
        return text;
    std::string prefixed = "[";
    prefixed += label_;
    prefixed += ']';
    // An empty line becomes "[ttyACM0]", without a trailing blank.
    if (!text.empty()) {
        prefixed += ' ';
        prefixed += text;
    }
    return prefixed;
}

// The console is not owned and must outlive this object; board is an index into the labels it was
// built with.
void CliOutput::JoinConsole(BoardConsole* console, std::size_t board, std::string label,
                            std::string key, std::string value) {
    console_ = console;
    board_ = board;
    label_ = std::move(label);
    jsonKey_ = std::move(key);
    jsonValue_ = std::move(value);
}

void CliOutput::Log(const std::string& line) {
    if (options_.quiet)
        return;
    const auto lock = Lock();
    ClearBar();
    if (options_.json) {
        std::fprintf(out_, "%s,\"text\":%s}\n", JsonHead("log").c_str(),
                     records::JsonString(line).c_str());
    } else {
        std::fprintf(out_, "%s\n", Prefixed(line).c_str());
    }
    std::fflush(out_);
    Redraw();
}

// Ignores quiet. In JSON mode the text goes to both streams.
void CliOutput::Error(const std::string& text) {
    const auto lock = Lock();
    ClearBar();
    if (options_.json) {
        std::fprintf(out_, "%s,\"text\":%s}\n", JsonHead("message").c_str(),
                     records::JsonString(text).c_str());
        std::fflush(out_);
    }
    std::fprintf(err_, "%s\n", Prefixed("error: " + text).c_str());
    std::fflush(err_);
    Redraw();
}

void CliOutput::Progress(const char* phase, std::uint32_t position, std::uint32_t range,
                         std::uint64_t dataBytes, bool force) {
    if (options_.quiet || range == 0)
        return;
    const auto now = now_();
    if (phase_ != phase) {
        phase_ = phase;
        phaseStart_ = now;
        // No real position is expected to equal this, so a new phase's position 0 counts as moved.
        lastPosition_ = UINT32_MAX;
    }
    // At most four draws a second, and only when the position moved.
    if (position == lastPosition_ ||
        (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(250)))
        return;
    drawn_ = true;
    lastDraw_ = now;
    lastPosition_ = position;
    const double fraction = position >= range ? 1.0 : static_cast<double>(position) / range;
    if (options_.json) {
        // Takes the mutex alone: Lock would clear the bars, and this path does not redraw them.
        std::unique_lock<std::mutex> lock;
        if (console_ != nullptr)
            lock = std::unique_lock<std::mutex>(console_->Mutex());
        std::fprintf(out_, "%s,\"phase\":%s,\"position\":%u,\"range\":%u}\n",
                     JsonHead("progress").c_str(), records::JsonString(phase).c_str(), position,
                     range);
        std::fflush(out_);
        return;
    }
    if (!options_.stderrIsTerminal)
        return;  // logs stay clean
    if (console_ != nullptr) {
        std::lock_guard<std::mutex> lock(console_->Mutex());
        // The position is stored even when the unforced draw below is skipped, so the next draw
        // shows it.
        console_->SetProgress(board_, position, range);
        console_->DrawBars(false);
        return;
    }
    // With 250 of 1000 records after 5 s and 40000 data bytes, the fraction is 0.25, the rate 2.0
    // kB/s, the time left 5 * 0.75 / 0.25 = 15 s, and 7 of 30 cells are filled.
    const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
    const double bytesPerSecond =
        seconds > 0 ? fraction * static_cast<double>(dataBytes) / seconds : 0;
    const double left = fraction > 0 ? seconds * (1 - fraction) / fraction : 0;
    char bar[31];
    const int filled = static_cast<int>(fraction * 30);
    for (int i = 0; i < 30; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[30] = '\0';
    std::fprintf(err_, "\r\033[K[%s] %3d%%  %u/%u records  %.1f kB/s  %d:%02d left", bar,
                 static_cast<int>(fraction * 100), position, range, bytesPerSecond / 1000,
                 static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fflush(err_);
    barShown_ = true;
}

void CliOutput::EndProgress() {
    ClearBar();
    // Makes the next Progress call restart its clock, even for a phase of the same name.
    phase_.clear();
}

void CliOutput::Result(const char* outcome, int exitCode) {
    ClearBar();
    if (console_ != nullptr) {
        std::lock_guard<std::mutex> lock(console_->Mutex());
        // The outcome takes the place of this board's bar at the next draw. In text mode Result
        // prints no line of its own.
        console_->SetState(board_, outcome);
        if (options_.json) {
            std::fprintf(out_, "%s,\"outcome\":%s,\"exit\":%d}\n", JsonHead("result").c_str(),
                         records::JsonString(outcome).c_str(), exitCode);
            std::fflush(out_);
        }
        return;
    }
    if (options_.json) {
        std::fprintf(out_, "%s,\"outcome\":%s,\"exit\":%d}\n", JsonHead("result").c_str(),
                     records::JsonString(outcome).c_str(), exitCode);
        std::fflush(out_);
    }
}

BoardConsole::BoardConsole(std::FILE* err, std::vector<std::string> labels, bool bars, Now now)
    : err_(err), bars_(bars), now_(now ? std::move(now) : Now(&std::chrono::steady_clock::now)) {
    for (auto& label : labels) {
        // Measured before the move below, which may empty the label.
        width_ = std::max(width_, label.size());
        boards_.push_back(Bar{std::move(label)});
    }
}

void BoardConsole::ClearBars() {
    // Must return here: terminals take a move up by 0 lines as 1, which would erase a line of the
    // log.
    if (drawnLines_ == 0)
        return;
    // Up to the first bar's line, and everything from there down cleared.
    std::fprintf(err_, "\033[%zuA\r\033[J", drawnLines_);
    std::fflush(err_);
    drawnLines_ = 0;
}

void BoardConsole::DrawBars(bool force) {
    if (!bars_)
        return;
    const auto now = now_();
    // The limit holds only while bars are on screen; once cleared, they are drawn at once.
    if (!force && drawnLines_ != 0 && now - lastDraw_ < std::chrono::milliseconds(250))
        return;
    ClearBars();
    lastDraw_ = now;
    std::string text;
    for (const Bar& b : boards_) {
        text += b.label;
        // Labels of 7 and 12 characters get 7 and 2 blanks, so the bars line up.
        text.append(width_ - b.label.size() + 2, ' ');
        // A state hides the bar. With neither state nor range, only the label is shown.
        if (b.state.empty() && b.range != 0) {
            const double fraction =
                b.position >= b.range ? 1.0 : static_cast<double>(b.position) / b.range;
            const int filled = static_cast<int>(fraction * 30);
            text += '[';
            text.append(static_cast<std::size_t>(filled), '#');
            text.append(static_cast<std::size_t>(30 - filled), '.');
            text += "] ";
            char figures[64];
            std::snprintf(figures, sizeof figures, "%3d%%  %u/%u records",
                          static_cast<int>(fraction * 100), b.position, b.range);
            text += figures;
        } else {
            text += b.state;
        }
        text += "\033[K\n";
    }
    std::fputs(text.c_str(), err_);
    std::fflush(err_);
    // Must equal the line ends just written, since ClearBars moves up by this number.
    drawnLines_ = boards_.size();
}

void BoardConsole::SetProgress(std::size_t board, std::uint32_t position, std::uint32_t range) {
    boards_[board].position = position;
    boards_[board].range = range;
    // Progress after a state brings the bar back.
    boards_[board].state.clear();
}

void BoardConsole::SetState(std::size_t board, const std::string& text) {
    boards_[board].state = text;
}

}  // namespace cli
