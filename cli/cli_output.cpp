#include "cli/cli_output.h"

namespace cli {

CliOutput::CliOutput(std::FILE* out, std::FILE* err, Options options, Now now)
    : out_(out),
      err_(err),
      options_(options),
      now_(now ? std::move(now) : Now(&std::chrono::steady_clock::now)) {}

std::string CliOutput::JsonString(const std::string& text) {
    std::string s = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    s += buf;
                } else {
                    s += static_cast<char>(c);  // UTF-8 passes as it is
                }
        }
    }
    return s + "\"";
}

void CliOutput::ClearBar() {
    if (barShown_) {
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        barShown_ = false;
    }
}

void CliOutput::Log(const std::string& line) {
    if (options_.quiet)
        return;
    ClearBar();
    if (options_.json) {
        std::fprintf(out_, "{\"type\":\"log\",\"text\":%s}\n", JsonString(line).c_str());
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void CliOutput::Error(const std::string& text) {
    ClearBar();
    if (options_.json) {
        std::fprintf(out_, "{\"type\":\"message\",\"text\":%s}\n", JsonString(text).c_str());
        std::fflush(out_);
    }
    std::fprintf(err_, "error: %s\n", text.c_str());
    std::fflush(err_);
}

void CliOutput::Progress(const char* phase, std::uint32_t position, std::uint32_t range,
                         std::uint64_t dataBytes) {
    if (options_.quiet || range == 0)
        return;
    const auto now = now_();
    if (phase_ != phase) {
        phase_ = phase;
        phaseStart_ = now;
        lastPosition_ = UINT32_MAX;
    }
    // At most four draws a second, and only when the position moved.
    if (position == lastPosition_ || (drawn_ && now - lastDraw_ < std::chrono::milliseconds(250)))
        return;
    drawn_ = true;
    lastDraw_ = now;
    lastPosition_ = position;
    const double fraction = position >= range ? 1.0 : static_cast<double>(position) / range;
    if (options_.json) {
        std::fprintf(out_, "{\"type\":\"progress\",\"phase\":%s,\"position\":%u,\"range\":%u}\n",
                     JsonString(phase).c_str(), position, range);
        std::fflush(out_);
        return;
    }
    if (!options_.stderrIsTerminal)
        return;  // logs stay clean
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
    phase_.clear();
}

void CliOutput::Result(const char* outcome, int exitCode) {
    ClearBar();
    if (options_.json) {
        std::fprintf(out_, "{\"type\":\"result\",\"outcome\":%s,\"exit\":%d}\n",
                     JsonString(outcome).c_str(), exitCode);
        std::fflush(out_);
    }
}

}  // namespace cli
