#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace cli {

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
    /// most four times a second; a finished phase clears the bar.
    void Progress(const char* phase, std::uint32_t position, std::uint32_t range,
                  std::uint64_t dataBytes);
    void EndProgress();
    void Result(const char* outcome, int exitCode);

    /// For --json: text as a JSON string literal (quotes included).
    static std::string JsonString(const std::string& text);

private:
    void ClearBar();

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
};

}  // namespace cli
