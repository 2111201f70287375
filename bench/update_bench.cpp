// How close an update comes to the wire: whole updates (Erase, a Program pass, QueryCrc,
// driven straight on the engine, without the sequences' fixed pauses) against the simulated
// board over links paced like the real ones, and the worker's processor use. Figures only:
// nothing here asserts a time. scripts/perf.sh runs it and writes docs/performance.md.
//
//   update_bench [--full] [google benchmark flags]
//
// --full adds the long real-time serial cases (1 MiB at 115200 takes minutes each).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "serial_updater/serial_link.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/memory_link.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/virtual_clock.h"

namespace {

constexpr double kBaud = 115200;
constexpr double kSerialByteS = 10.0 / kBaud;  // start bit, 8 data bits, stop bit
constexpr double kReportS = 1e-3;              // one 64-byte report a millisecond each way
constexpr std::size_t kReportData = 64;

// The sequences' retries and delays (both programs use these for the three requests).
constexpr std::uint16_t kRetries = 3;
constexpr std::uint16_t kEraseDelayMs = 2000;
constexpr std::uint16_t kDelayMs = 1000;

enum class Wire { Serial, Hid };

// Counts what crosses the link, for the wire time the frames need. Both operations run on
// the worker; the figures are read from the benchmark's thread, hence the atomics.
class CountingLink final : public boot::BootLink {
public:
    CountingLink(boot::BootLink& inner, Wire wire, boot::BootClock& clock)
        : inner_(inner), wire_(wire), clock_(clock) {
        extraUs_.reserve(kMaxRecorded);  // nothing is allocated on the worker's thread
    }

    std::size_t ReadChunk(std::uint8_t* chunk, std::size_t capacity) override {
        const std::size_t n = inner_.ReadChunk(chunk, capacity);
        reads_.fetch_add(1, std::memory_order_relaxed);
        if (n > 0) {
            bytesIn_.fetch_add(n, std::memory_order_relaxed);
            reportsIn_.fetch_add(1, std::memory_order_relaxed);
        }
        return n;
    }
    void WriteFrame(const std::uint8_t* frame, std::size_t length) override {
        // From one send to the next: the previous request and what came back meanwhile need
        // this long on the wire; the rest is what the host and the far side added.
        const std::uint64_t now = clock_.NowUs();
        const double wire = WireSeconds();
        if (lastWriteUs_ != 0 && extraUs_.size() < kMaxRecorded) {
            extraUs_.push_back(static_cast<double>(now - lastWriteUs_) -
                               (wire - wireAtLastWrite_) * 1e6);
            recorded_.store(extraUs_.size(), std::memory_order_relaxed);
        }
        bytesOut_.fetch_add(length, std::memory_order_relaxed);
        reportsOut_.fetch_add((length + kReportData - 1) / kReportData, std::memory_order_relaxed);
        lastWriteUs_ = now;
        wireAtLastWrite_ = wire;
        inner_.WriteFrame(frame, length);
    }

    /// The time the frames sent and received so far need on the wire.
    double WireSeconds() const {
        if (wire_ == Wire::Serial) {
            return static_cast<double>(bytesOut_.load() + bytesIn_.load()) * kSerialByteS;
        }
        return static_cast<double>(reportsOut_.load() + reportsIn_.load()) * kReportS;
    }
    std::uint64_t Reads() const { return reads_.load(); }
    /// Reads that delivered bytes (HID: reports received).
    std::uint64_t DataReads() const { return reportsIn_.load(); }
    /// Round trips recorded so far (each ends at a send).
    std::size_t Recorded() const { return recorded_.load(); }
    /// Microseconds each round trip took beyond its wire time; read once the worker stopped.
    const std::vector<double>& ExtraUs() const { return extraUs_; }

private:
    static constexpr std::size_t kMaxRecorded = 1 << 16;

    boot::BootLink& inner_;
    const Wire wire_;
    boot::BootClock& clock_;
    std::atomic<std::uint64_t> bytesOut_{0}, bytesIn_{0}, reportsOut_{0}, reportsIn_{0}, reads_{0};
    std::atomic<std::size_t> recorded_{0};
    std::uint64_t lastWriteUs_ = 0;
    double wireAtLastWrite_ = 0;
    std::vector<double> extraUs_;
};

const std::string& HexFile(std::size_t bytes, std::size_t recordBytes) {
    static testsupport::TempDir dir;
    static std::map<std::pair<std::size_t, std::size_t>, std::string> files;
    auto& path = files[{bytes, recordBytes}];
    if (path.empty()) {
        const auto image = testsupport::PatternBytes(bytes, static_cast<std::uint32_t>(bytes));
        path = dir.Write(std::to_string(bytes) + "-" + std::to_string(recordBytes) + ".hex",
                         testsupport::ImageHex(0x1D000000, image, recordBytes));
    }
    return path;
}

struct UpdateFigures {
    double updateS = 0, passS = 0, updateWireS = 0, passWireS = 0;
    std::uint64_t passDataReads = 0;
    std::vector<double> passExtraUs;  ///< each Program round trip beyond its wire time
    int programRequests = 0;
    std::string error;  ///< empty when the update completed and verified
};

// Erase, a whole Program pass and QueryCrc, each queued as soon as the previous response is
// in, as a sequence would without its pauses.
UpdateFigures RunUpdate(boot::BootClock& clock, boot::EventWaiter& waiter, CountingLink& link,
                        std::uint32_t stopWaitMs, const std::string& hexPath,
                        const boardsim::SimBoard* board) {
    UpdateFigures f;
    boot::BootEngine engine(link, clock, stopWaitMs);
    boot::NotificationQueue queue;
    queue.SetWaker(&waiter);
    if (!engine.hex.Open(hexPath)) {
        f.error = "HEX file refused: " + engine.hex.Refusal().Describe();
        return f;
    }
    engine.StartWorker(&queue);
    auto await = [&](std::uint8_t code) -> std::optional<boot::Notification> {
        const std::uint64_t end = clock.NowUs() + 1800ull * 1000 * 1000;
        boot::Notification n;
        while (!queue.Pop(n)) {
            const std::uint64_t now = clock.NowUs();
            if (now >= end) {
                return std::nullopt;
            }
            waiter.WaitUntilUs(std::min(end, now + 100000));
        }
        if (n.kind != boot::NotificationKind::Response || n.code != code) {
            return std::nullopt;
        }
        return n;
    };

    const std::uint64_t t0 = clock.NowUs();
    const double w0 = link.WireSeconds();
    engine.QueueCommand(boot::BootCommand::Erase, kRetries, kEraseDelayMs);
    if (!await(2)) {
        f.error = "no answer to Erase";
    }
    const std::uint64_t t1 = clock.NowUs();
    const double w1 = link.WireSeconds();
    const std::uint64_t r1 = link.DataReads();
    const std::size_t n1 = link.Recorded();
    if (f.error.empty()) {
        engine.QueueCommand(boot::BootCommand::Program, kRetries, kDelayMs);
        if (!await(3)) {
            f.error = "the Program pass did not end";
        }
        if (engine.hex.linesRead.load() != engine.hex.lineCount.load()) {
            f.error = "lines left over";
        }
    }
    const std::uint64_t t2 = clock.NowUs();
    const double w2 = link.WireSeconds();
    const std::uint64_t r2 = link.DataReads();
    const std::size_t n2 = link.Recorded();
    std::optional<boot::Notification> crc;
    if (f.error.empty()) {
        engine.QueueCommand(boot::BootCommand::QueryCrc, kRetries, kDelayMs);
        crc = await(4);
        if (!crc) {
            f.error = "no answer to QueryCrc";
        }
    }
    const std::uint64_t t3 = clock.NowUs();
    const double w3 = link.WireSeconds();
    engine.StopWorker();

    if (f.error.empty()) {
        std::uint32_t start = 0, length = 0;
        std::uint16_t ours = 0;
        engine.LoadImage(start, length, ours);
        const auto theirs = static_cast<std::uint16_t>(crc->payload[0] | (crc->payload[1] << 8));
        if (crc->payloadLength != 2 || theirs != ours) {
            f.error = "the board's CRC differs";
        }
    }
    f.updateS = static_cast<double>(t3 - t0) / 1e6;
    f.passS = static_cast<double>(t2 - t1) / 1e6;
    f.updateWireS = w3 - w0;
    f.passWireS = w2 - w1;
    f.passDataReads = r2 - r1;
    // The round trip that ends at the pass's first send began with Erase: not one of the pass.
    if (n2 > n1 + 1) {
        f.passExtraUs.assign(link.ExtraUs().begin() + static_cast<std::ptrdiff_t>(n1 + 1),
                             link.ExtraUs().begin() + static_cast<std::ptrdiff_t>(n2));
    }
    if (board != nullptr) {
        f.programRequests = board->ProgramRequests();
    }
    return f;
}

void Report(benchmark::State& state, const UpdateFigures& f) {
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    state.SetIterationTime(f.updateS);
    state.counters["update_s"] = f.updateS;
    state.counters["update_wire_s"] = f.updateWireS;
    state.counters["update_eff"] = f.updateWireS / f.updateS;
    state.counters["pass_s"] = f.passS;
    state.counters["pass_wire_s"] = f.passWireS;
    state.counters["pass_eff"] = f.passWireS / f.passS;
    state.counters["requests"] = f.programRequests;
    if (f.programRequests > 0) {
        // What the host adds to each Program request beyond its wire time.
        state.counters["host_ms_per_req"] = (f.passS - f.passWireS) * 1e3 / f.programRequests;
        // 1 when every response reached the decoder in one read.
        state.counters["reads_per_resp"] = static_cast<double>(f.passDataReads) / f.programRequests;
    }
    if (!f.passExtraUs.empty()) {
        std::vector<double> v = f.passExtraUs;
        std::sort(v.begin(), v.end());
        state.counters["extra_ms_median"] = v[v.size() / 2] / 1e3;
        state.counters["extra_ms_p90"] = v[v.size() * 9 / 10] / 1e3;
        state.counters["extra_ms_p99"] = v[v.size() * 99 / 100] / 1e3;
        state.counters["extra_ms_max"] = v.back() / 1e3;
    }
}

boardsim::LinkProfile Profile(Wire wire) {
    return wire == Wire::Serial ? boardsim::LinkProfile::Serial(true)
                                : boardsim::LinkProfile::Hid(true);
}

std::uint32_t StopWait(Wire wire) {
    return wire == Wire::Serial ? boot::kSerialStopWaitMs : boot::kHidStopWaitMs;
}

// In-memory link, real time.
void UpdateOverMemory(benchmark::State& state, Wire wire, std::size_t bytes, std::size_t rec) {
    const std::string& path = HexFile(bytes, rec);
    for (auto _ : state) {
        boot::SystemClock clock;
        boot::SystemEventWaiter waiter;
        boardsim::SimBoard board;
        boardsim::MemoryLink memory(clock, board, Profile(wire));
        CountingLink link(memory, wire, clock);
        Report(state, RunUpdate(clock, waiter, link, StopWait(wire), path, &board));
    }
}

// In-memory link on the virtual clock: the protocol's and the worker's own overhead,
// deterministic, without the host's processing time or the scheduler.
void UpdateOverMemoryVirtual(benchmark::State& state, Wire wire, std::size_t bytes,
                             std::size_t rec) {
    const std::string& path = HexFile(bytes, rec);
    for (auto _ : state) {
        boardsim::VirtualClock clock;
        boardsim::SimBoard board;
        boardsim::MemoryLink memory(clock, board, Profile(wire));
        CountingLink link(memory, wire, clock);
        Report(state, RunUpdate(clock, clock.MainWaiter(), link, StopWait(wire), path, &board));
    }
}

// The board simulator on a pseudo-terminal, paced at 115200 both ways, and the real serial
// link opened on it.
struct PtyPort {
    static boardsim::PtyBoard::Options Paced(bool silent) {
        boardsim::PtyBoard::Options options;
        options.baud = kBaud;
        options.faults.silent = silent;
        return options;
    }
    explicit PtyPort(bool silent) : board(Paced(silent)) {}
    ~PtyPort() { Close(); }

    bool Open(benchmark::State& state) {
        std::string error;
        if (board.Start(&error)) {
            const auto opened =
                link.OpenPort(board.DevicePath(), static_cast<std::uint32_t>(kBaud));
            if (opened.Ok()) {
                return true;
            }
            error = opened.cause;
        }
        state.SkipWithError(error.c_str());
        return false;
    }
    void Close() {
        link.ClosePort();
        board.Stop();
    }

    boardsim::PtyBoard board;
    serial::SerialLink link;
};

void UpdateOverPty(benchmark::State& state, std::size_t bytes, std::size_t rec) {
    const std::string& path = HexFile(bytes, rec);
    for (auto _ : state) {
        PtyPort port(false);
        if (!port.Open(state)) {
            break;
        }
        boot::SystemClock clock;
        boot::SystemEventWaiter waiter;
        CountingLink link(port.link, Wire::Serial, clock);
        UpdateFigures f = RunUpdate(clock, waiter, link, boot::kSerialStopWaitMs, path, nullptr);
        port.Close();  // the board may be inspected once it has stopped
        f.programRequests = port.board.Board().ProgramRequests();
        Report(state, f);
    }
}

// Processor time of one thread, as a share of one core, and the passes it made: the median of
// a few windows of real time, as a moment's contention on a shared machine can double a
// window's figure.
constexpr double kCpuWindowS = 3.0;
constexpr int kCpuWindows = 3;

double ThreadCpuSeconds(std::thread& thread) {
    clockid_t id;
    if (::pthread_getcpuclockid(thread.native_handle(), &id) != 0) {
        return -1;
    }
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename Passes>
void MeasureThread(benchmark::State& state, std::thread& thread, Passes passes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled
    std::vector<double> pct, rate;
    double total = 0;
    for (int i = 0; i < kCpuWindows; ++i) {
        const double cpu0 = ThreadCpuSeconds(thread);
        const std::uint64_t passes0 = passes();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kCpuWindowS));
        const double cpu1 = ThreadCpuSeconds(thread);
        const std::uint64_t passes1 = passes();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (cpu0 < 0 || cpu1 < 0) {
            state.SkipWithError("no thread CPU clock");
            return;
        }
        pct.push_back((cpu1 - cpu0) / wall * 100.0);
        rate.push_back(static_cast<double>(passes1 - passes0) / wall);
        total += wall;
    }
    std::sort(pct.begin(), pct.end());
    std::sort(rate.begin(), rate.end());
    state.SetIterationTime(total);
    state.counters["cpu_pct"] = pct[pct.size() / 2];
    state.counters["cpu_pct_max"] = pct.back();
    state.counters["passes_per_s"] = rate[rate.size() / 2];
}

// The worker with nothing queued, or with a request sent and its answer outstanding.
void MeasureWorker(benchmark::State& state, boot::BootLink& inner, Wire wire, bool outstanding) {
    boot::SystemClock clock;
    CountingLink link(inner, wire, clock);
    boot::BootEngine engine(link, clock, StopWait(wire));
    boot::NotificationQueue queue;
    engine.StartWorker(&queue);
    if (outstanding) {
        // Sent once, then a long wait for the answer that a silent board never gives.
        engine.QueueCommand(boot::BootCommand::QueryInfo, 2, 60000);
    }
    MeasureThread(state, engine.worker, [&] { return link.Reads(); });
    const bool stillOutstanding = engine.retriesLeft.load() == 1;
    engine.StopWorker();
    if (outstanding && !stillOutstanding) {
        state.SkipWithError("the request was not outstanding as planned");
    }
}

void WorkerOverPty(benchmark::State& state, bool outstanding) {
    for (auto _ : state) {
        PtyPort port(true);
        if (!port.Open(state)) {
            break;
        }
        MeasureWorker(state, port.link, Wire::Serial, outstanding);
    }
}

// The floor under the serial worker's idle figure: the same waits with nothing else, a poll of
// the silent terminal for the read's 3 ms and a 1 ms sleep, on a thread of its own.
void PacingFloorOverPty(benchmark::State& state) {
    for (auto _ : state) {
        PtyPort port(true);
        if (!port.Open(state)) {
            break;
        }
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> passes{0};
        std::thread loop([&] {
            boot::SystemClock clock;
            while (!stop.load()) {
                pollfd p{port.link.port, POLLIN, 0};
                (void)::poll(&p, 1, serial::SerialLink::kReadWaitMs);
                clock.SleepMs(1);
                passes.fetch_add(1, std::memory_order_relaxed);
            }
        });
        MeasureThread(state, loop, [&] { return passes.load(); });
        stop = true;
        loop.join();
    }
}

// What the pseudo-terminal itself adds to the pty figures: a byte written on the program's side,
// echoed by a thread on the board's side and read back, many times over.
void PtyRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const int slave = master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
                              ? -1
                              : ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            state.SkipWithError("cannot open a pseudo-terminal");
            if (master >= 0) {
                ::close(master);
            }
            break;
        }
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        std::atomic<bool> stop{false};
        std::thread echo([&] {
            while (!stop.load()) {
                pollfd p{master, POLLIN, 0};
                std::uint8_t b = 0;
                if (::poll(&p, 1, 20) > 0 && ::read(master, &b, 1) == 1) {
                    (void)::write(master, &b, 1);
                }
            }
        });
        std::vector<double> us;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::uint8_t b = 0x55;
            std::uint8_t back = 0;
            pollfd p{slave, POLLIN, 0};
            if (::write(slave, &b, 1) != 1 || ::poll(&p, 1, 100) <= 0 ||
                ::read(slave, &back, 1) != 1) {
                continue;
            }
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        echo.join();
        ::close(slave);
        ::close(master);
        if (us.size() < 1000) {
            state.SkipWithError("the echo went missing");
            break;
        }
        std::sort(us.begin(), us.end());
        state.SetIterationTime(wall);
        state.counters["rtt_us_median"] = us[us.size() / 2];
        state.counters["rtt_us_p90"] = us[us.size() * 9 / 10];
    }
}

void WorkerOverSilentHid(benchmark::State& state, bool outstanding) {
    for (auto _ : state) {
        boot::SystemClock clock;
        boardsim::SimFaults faults;
        faults.silent = true;
        boardsim::SimBoard board(faults);
        boardsim::MemoryLink memory(clock, board, boardsim::LinkProfile::Hid(true));
        MeasureWorker(state, memory, Wire::Hid, outstanding);
    }
}

std::string KiB(std::size_t bytes) {
    return std::to_string(bytes / 1024) + "KiB";
}

void Register(bool full) {
    const std::size_t sizes[] = {64 * 1024, 256 * 1024, 1024 * 1024};
    const std::size_t records[] = {16, 32};
    const struct {
        Wire wire;
        const char* name;
    } wires[] = {{Wire::Serial, "serial115200"}, {Wire::Hid, "hid"}};

    for (const auto& w : wires) {
        for (std::size_t size : sizes) {
            for (std::size_t rec : records) {
                const std::string tail = "/" + KiB(size) + "/rec" + std::to_string(rec);
                // 1 MiB at 115200 runs for minutes on the real clock: only in the full run.
                if (w.wire == Wire::Hid || size < 1024 * 1024 || full) {
                    benchmark::RegisterBenchmark(
                        ("Update/" + std::string(w.name) + "/memory" + tail).c_str(),
                        UpdateOverMemory, w.wire, size, rec)
                        ->UseManualTime()
                        ->Iterations(1)
                        ->Unit(benchmark::kSecond);
                }
                benchmark::RegisterBenchmark(
                    ("Update/" + std::string(w.name) + "/virtual" + tail).c_str(),
                    UpdateOverMemoryVirtual, w.wire, size, rec)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    for (std::size_t size : sizes) {
        for (std::size_t rec : records) {
            if (size < 1024 * 1024 || full) {
                benchmark::RegisterBenchmark(
                    ("Update/serial115200/pty/" + KiB(size) + "/rec" + std::to_string(rec)).c_str(),
                    UpdateOverPty, size, rec)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    benchmark::RegisterBenchmark("PtyRoundTrip/1byte", PtyRoundTrip)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WorkerCpu/serial-pty/pacing-floor", PacingFloorOverPty)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    for (bool outstanding : {false, true}) {
        const std::string what = outstanding ? "outstanding" : "idle";
        benchmark::RegisterBenchmark(("WorkerCpu/serial-pty/" + what).c_str(), WorkerOverPty,
                                     outstanding)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("WorkerCpu/hid-silent/" + what).c_str(), WorkerOverSilentHid,
                                     outstanding)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool full = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    Register(full);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
