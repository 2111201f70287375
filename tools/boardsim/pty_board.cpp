#include "tools/boardsim/pty_board.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <utility>

namespace boardsim {
namespace {

std::uint64_t NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

const char* CommandName(std::uint8_t code) {
    switch (code) {
        case 1:
            return "QueryInfo";
        case 2:
            return "Erase";
        case 3:
            return "Program";
        case 4:
            return "QueryCrc";
        case 5:
            return "RunApplication";
        default:
            return "unknown";
    }
}

constexpr std::uint8_t kEot = 0x04;  // a frame's last byte

struct Timed {
    std::uint64_t at;
    std::uint8_t byte;
    bool alone;
};

}  // namespace

PtyBoard::PtyBoard(Options options) : options_(std::move(options)), board_(options_.faults) {}

PtyBoard::~PtyBoard() {
    Stop();
}

bool PtyBoard::Start(std::string* error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        if (error)
            *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        CloseTerminal();
        return false;
    }
    devicePath_ = ::ptsname(master_);
    // Raw from the start, set through the far end, which is then closed again: a program that
    // opens the port must find nobody else holding it, as with a real board. The settings stay
    // with the terminal while its master is open.
    const int slave = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        if (error)
            *error = "cannot open " + devicePath_ + ": " + std::strerror(errno);
        CloseTerminal();
        return false;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!options_.linkPath.empty()) {
        ::unlink(options_.linkPath.c_str());
        if (::symlink(devicePath_.c_str(), options_.linkPath.c_str()) != 0) {
            if (error)
                *error = "cannot link " + options_.linkPath + ": " + std::strerror(errno);
            CloseTerminal();
            return false;
        }
    }
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void PtyBoard::Stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    CloseTerminal();
    if (!options_.linkPath.empty())
        ::unlink(options_.linkPath.c_str());
}

void PtyBoard::CloseTerminal() {
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

std::vector<std::string> PtyBoard::RequestLog() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
}

std::vector<PtyBoard::TimedRequest> PtyBoard::Timeline() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return timeline_;
}

void PtyBoard::Loop() {
    const double byteUs = options_.baud > 0 ? 10e6 / options_.baud : 0;
    std::deque<Timed> in;   // bytes on their way to the board
    std::deque<Timed> out;  // bytes on their way to the program
    std::uint64_t inFree = 0;
    std::uint64_t outFree = 0;
    std::size_t logged = 0;
    std::size_t bytesIn = 0;  // since the last decoded request
    std::vector<Emission> emissions;
    std::uint8_t buf[4096];

    while (!stop_.load() && master_ >= 0) {
        // Wake to the microsecond when something falls due: a byte sent a millisecond late
        // costs each request that much. The board answers only at a frame's end, so bytes on
        // their way in need no wake-up of their own before the first EOT among them (or the
        // last of them); each is still taken at its time, and the answers keep theirs.
        const std::uint64_t now = NowUs();
        std::uint64_t dueUs = now + 20000;
        if (!in.empty()) {
            const auto eot =
                std::find_if(in.begin(), in.end(), [](const Timed& b) { return b.byte == kEot; });
            dueUs = std::min(dueUs, eot != in.end() ? eot->at : in.back().at);
        }
        if (!out.empty())
            dueUs = std::min(dueUs, out.front().at);
        const std::uint64_t waitUs = dueUs > now ? dueUs - now : 0;
        const timespec wait{static_cast<time_t>(waitUs / 1000000),
                            static_cast<long>(waitUs % 1000000) * 1000};
        pollfd p{master_, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &wait, nullptr);
        if (ready > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            // Nobody has the port open: the master hangs up until somebody does, and answers
            // on their way have nobody to reach.
            out.clear();
            const timespec idle{0, 2000000};
            ::nanosleep(&idle, nullptr);
        }
        if (ready > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            const std::uint64_t t = NowUs();
            std::uint64_t at = std::max(t, inFree);
            for (ssize_t i = 0; i < n; ++i) {
                at += static_cast<std::uint64_t>(std::ceil(byteUs));
                in.push_back({at, buf[i], false});
            }
            inFree = at;
        }
        // The board takes each byte when it has come down the line.
        const std::uint64_t t = NowUs();
        while (!in.empty() && in.front().at <= t) {
            emissions.clear();
            const std::size_t before = board_.Requests().size();
            board_.Receive(&in.front().byte, 1, emissions);
            const std::uint64_t receivedAt = in.front().at;
            in.pop_front();
            ++bytesIn;
            if (board_.Requests().size() != before) {
                TimedRequest r{board_.Requests().back().code, receivedAt, bytesIn, 0};
                for (const Emission& e : emissions)
                    r.responseBytes += e.bytes.size();
                bytesIn = 0;
                std::lock_guard<std::mutex> lock(logMutex_);
                timeline_.push_back(r);
            }
            for (const Emission& e : emissions) {
                std::uint64_t at = std::max(receivedAt + e.delayUs, outFree);
                for (std::uint8_t b : e.bytes) {
                    at += byteUs > 0 ? static_cast<std::uint64_t>(std::ceil(byteUs))
                                     : (e.split ? 2000 : 0);
                    out.push_back({at, b, e.split});
                }
                outFree = at;
            }
        }
        const auto& requests = board_.Requests();
        for (; logged < requests.size(); ++logged) {
            char line[96];
            std::snprintf(line, sizeof line, "%s (%zu bytes)%s", CommandName(requests[logged].code),
                          requests[logged].bodyLength,
                          requests[logged].answered ? "" : ", not answered");
            {
                std::lock_guard<std::mutex> lock(logMutex_);
                log_.emplace_back(line);
            }
            if (options_.log)
                std::fprintf(stderr, "boardsim: %s\n", line);
        }
        if (options_.vanishAfterPrograms >= 0 &&
            board_.ProgramRequests() > options_.vanishAfterPrograms) {
            if (options_.log)
                std::fprintf(stderr, "boardsim: the board vanishes\n");
            vanished_ = true;
            CloseTerminal();
            break;
        }
        // Send what is due; a byte that travels alone goes in a write of its own.
        std::uint8_t chunk[512];
        std::size_t count = 0;
        const std::uint64_t t2 = NowUs();
        while (!out.empty() && out.front().at <= t2 && count < sizeof chunk) {
            if (out.front().alone && count > 0)
                break;
            chunk[count++] = out.front().byte;
            const bool alone = out.front().alone;
            out.pop_front();
            if (alone)
                break;
        }
        if (count > 0) {
            std::size_t sent = 0;
            while (sent < count) {
                const ssize_t n = ::write(master_, chunk + sent, count - sent);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
        }
    }
}

}  // namespace boardsim
