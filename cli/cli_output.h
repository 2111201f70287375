#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

/// What the outputs of several boards updated at once share: whole lines under one lock, and
/// on a terminal one progress bar per board below the log, redrawn after every log line.
class BoardConsole {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    /// labels: each board's name, as its lines' prefix shows it. bars: draw them (stderr is a
    /// terminal and the output is text).
    BoardConsole(std::FILE* err, std::vector<std::string> labels, bool bars, Now now = {});

    std::mutex& Mutex() { return mutex_; }
    // The rest with Mutex() held.
    /// Removes the bars from the terminal, so that a line can be written where they were.
    void ClearBars();
    /// Draws the bars; unless forced at most four times a second.
    void DrawBars(bool force);
    void SetProgress(std::size_t board, std::uint32_t position, std::uint32_t range);
    /// The board's bar shows text instead (e.g. its result).
    void SetState(std::size_t board, const std::string& text);

private:
    struct Bar {
        std::string label;
        std::uint32_t position = 0;
        std::uint32_t range = 0;
        std::string state = "waiting";
    };

    std::mutex mutex_;
    std::FILE* err_;
    bool bars_;
    Now now_;
    std::vector<Bar> boards_;
    std::size_t width_ = 0;  ///< the longest label
    std::size_t drawnLines_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

/// Where a run's output goes: the log on stdout as the window would show it, message boxes
/// as "error: " lines on stderr, a progress bar on stderr when it is a terminal; or, with
/// --json, one JSON object a line on stdout for each of these and for the result.
class CliOutput {
public:
    struct Options {
        bool json = false;
        bool quiet = false;
        bool stderrIsTerminal = false;
    };
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    /// now: where the bar's throttle and rates read the time (the steady clock by default).
    CliOutput(std::FILE* out, std::FILE* err, Options options, Now now = {});

    void Log(const std::string& line);
    void Error(const std::string& text);
    /// Progress while programming: records sent of all and the data bytes they carry. Draws at
    /// most four times a second, unless forced (a phase's last position); a finished phase
    /// clears the bar.
    void Progress(const char* phase, std::uint32_t position, std::uint32_t range,
                  std::uint64_t dataBytes, bool force = false);
    void EndProgress();
    void Result(const char* outcome, int exitCode);

    /// One of several boards at once: text lines are prefixed with "[label] ", JSON objects
    /// carry "key": value (port or device), and the console holds the lock and the bars.
    void JoinConsole(BoardConsole* console, std::size_t board, std::string label, std::string key,
                     std::string value);

private:
    void ClearBar();
    /// A JSON object's start: its type, and the board's field when there is one.
    std::string JsonHead(const char* type) const;
    /// "[label] " before text when several boards share the output.
    std::string Prefixed(const std::string& text) const;
    std::unique_lock<std::mutex> Lock();
    /// After a line was written: the bars below it again.
    void Redraw();

    std::FILE* out_;
    std::FILE* err_;
    Options options_;
    Now now_;
    bool barShown_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::chrono::steady_clock::time_point phaseStart_{};
    std::string phase_;
    std::uint32_t lastPosition_ = UINT32_MAX;
    BoardConsole* console_ = nullptr;
    std::size_t board_ = 0;
    std::string label_;
    std::string jsonKey_;
    std::string jsonValue_;
};

}  // namespace cli
