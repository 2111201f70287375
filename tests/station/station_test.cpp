// bootflash station against simulated boards that come and go: on pseudo-terminals reached
// through links that match (or do not match) a glob, and through the fake HID library.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/bootflash.h"
#include "engine/hex_source.h"
#include "station/board_lister.h"
#include "station/station.h"
#include "tests/cli/json_line.h"
#include "tests/support/bootflash_in_process.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/sim_board.h"
#ifdef STATION_TEST_HID
#include "tests/fakes/fake_hidapi.h"
#endif

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

/// One JSON line's top-level fields; a line that is not one whole object fails the test.
struct JsonLine {
    std::map<std::string, std::string> fields;
    static JsonLine Parse(const std::string& text) {
        JsonLine j;
        EXPECT_TRUE(testsupport::JsonLine::Parse(text, &j.fields)) << text;
        return j;
    }
    std::string Str(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
    int Int(const std::string& key) const {
        const std::string v = Str(key);
        return v.empty() ? -9999 : std::stoi(v);
    }
};

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

/// Waits (bounded: a hang fails the test, it does not time it) until done() holds.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

/// bootflash run on its own thread, as a station runs for a while; signals stands for the
/// program's signal count.
class StationRun {
public:
    explicit StationRun(std::vector<std::string> args) : args_(std::move(args)) {
        args_.insert(args_.begin(), "bootflash");
        env_.out = std::tmpfile();
        env_.err = std::tmpfile();
        env_.signals = &signals;
        env_.interrupted = &interrupted;
        thread_ = std::thread([this] {
            std::vector<char*> argv;
            for (auto& a : args_)
                argv.push_back(a.data());
            exitCode_ = cli::BootflashMain(static_cast<int>(argv.size()), argv.data(), env_);
            done_ = true;
        });
    }
    ~StationRun() {
        if (thread_.joinable()) {
            signals = 2;
            thread_.join();
        }
    }
    void Signal() {
        interrupted = true;
        signals.fetch_add(1);
    }
    bool Done() const { return done_.load(); }
    /// What the run has printed to its standard output so far (each line is flushed whole).
    std::string OutSoFar() const {
        std::ifstream in("/proc/self/fd/" + std::to_string(::fileno(env_.out)));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    /// Joins (bounded by the test's own time-out) and returns the exit code.
    int Finish() {
        thread_.join();
        out = testsupport::ReadAndClose(env_.out);
        err = testsupport::ReadAndClose(env_.err);
        return exitCode_;
    }
    std::vector<JsonLine> Json() const {
        std::vector<JsonLine> objects;
        std::size_t start = 0;
        for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            objects.push_back(JsonLine::Parse(out.substr(start, nl - start)));
        return objects;
    }

    std::atomic<int> signals{0};
    std::atomic<bool> interrupted{false};
    std::string out;
    std::string err;

private:
    std::vector<std::string> args_;
    cli::CliEnv env_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    int exitCode_ = -1;
};

/// A simulated board plugged into the fixture: a pseudo-terminal reached through link.
std::unique_ptr<boardsim::PtyBoard> Plug(const std::filesystem::path& link,
                                         boardsim::PtyBoard::Options options = {}) {
    if (options.baud == 115200)
        options.baud = 0;  // these tests are about arrivals, not the wire
    options.linkPath = link.string();
    auto board = std::make_unique<boardsim::PtyBoard>(options);
    std::string error;
    EXPECT_TRUE(board->Start(&error)) << error;
    return board;
}

int QueryInfos(const boardsim::PtyBoard& board) {
    int n = 0;
    for (const auto& request : board.Timeline())
        n += request.code == 1 ? 1 : 0;
    return n;
}

std::shared_ptr<const boot::HexContent> ReadContent(const std::string& path) {
    boot::HexRefusal refusal;
    auto content = boot::ReadHexFile(path, refusal);
    EXPECT_NE(content, nullptr) << refusal.Describe();
    return content;
}

class StationTest : public ::testing::Test {
protected:
    std::string Image(std::size_t bytes = 4000) {
        return dir.Write(
            "fw.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(bytes, 5), 32));
    }
    std::filesystem::path Socket(const std::string& name) const { return dir.Path() / name; }
    std::string Pattern() const { return (dir.Path() / "fixture-*").string(); }
    std::string Record() const { return (dir.Path() / "record.jsonl").string(); }

    /// Record lines by port.
    std::map<std::string, std::vector<JsonLine>> RecordsByPort() const {
        std::map<std::string, std::vector<JsonLine>> byPort;
        for (const std::string& line : ReadLines(Record())) {
            JsonLine j = JsonLine::Parse(line);
            byPort[j.Str("port")].push_back(j);
        }
        return byPort;
    }

    testsupport::TempDir dir;
};

TEST(StationPatterns, GlobsMatchAsTheShellDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"/dev/ttyACM*", "/dev/ttyACM0", true},
        {"/dev/ttyACM*", "/dev/ttyUSB0", false},
        {"/dev/ttyACM?", "/dev/ttyACM12", false},
        {"/dev/ttyACM[0-3]", "/dev/ttyACM2", true},
        {"/dev/ttyACM[!0-3]", "/dev/ttyACM2", false},
        {"/dev/serial/by-path/*usb-0:1.*", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0",
         true},
        {"/dev/serial/by-path/*usb-0:1.*", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.1:1.0",
         false},
        {"/dev/*", "/dev/serial/by-id/x", false},  // '*' stops at '/', as the shell's does
        {"/dev/ttyS0", "/dev/ttyS0", true},
        {"/dev/ttyS0", "/dev/ttyS01", false},
        {"/dev/tty[", "/dev/tty[", true},  // an unclosed set is a plain '['
    };
    for (const Case& c : cases)
        EXPECT_EQ(station::MatchesPattern(c.pattern, c.name), c.matches)
            << c.pattern << " " << c.name;
}

TEST(StationPatterns, SlotIsTheUsbPortChainInSysfs) {
    struct Case {
        const char* sysfs;
        const char* slot;
    };
    const std::vector<Case> cases = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/tty/ttyACM0", "1-1.2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-10/3-10.4/3-10.4.1/3-10.4.1:1.0/"
         "0003:04D8:003C.0005/hidraw/hidraw2",
         "3-10.4.1"},
        {"/sys/devices/platform/serial8250/tty/ttyS0", ""},  // not on USB: the path names it
        {"/sys/devices/virtual/tty/ptmx", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(station::UsbPathInSysfs(c.sysfs), c.slot) << c.sysfs;
}

// A device is known by its numbers and, on USB, by the USB device's bus and device number,
// new at every enumeration; its unit by the USB device's serial number, ids and port chain.
// Read from a small copy of sysfs.
TEST(StationPatterns, DeviceAndUnitComeFromSysfs) {
    testsupport::TempDir dir;
    const std::filesystem::path root = dir.Path() / "sys";
    const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
    const auto folder = [&](const std::string& path) {
        std::filesystem::create_directories(root / path);
        return root / path;
    };
    const auto attribute = [](const std::filesystem::path& at, const char* name,
                              const std::string& value) {
        std::ofstream(at / name) << value << "\n";
    };
    const auto node = [&](const std::string& numbers, const std::string& target) {
        folder("dev/char");
        std::filesystem::create_directory_symlink("../../" + target, root / "dev/char" / numbers);
    };
    const auto acm = folder(hub + "/1-1.2");
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"busnum", "1"}, {"devnum", "7"}, {"serial", "A1B2C3"}, {"idVendor", "04D8"},
             {"idProduct", "000a"}}) {
        attribute(acm, name, value);
    }
    folder(hub + "/1-1.2/1-1.2:1.0/tty/ttyACM0");
    node("166:0", hub + "/1-1.2/1-1.2:1.0/tty/ttyACM0");
    const auto hidraw = folder(hub + "/1-1.3");  // a bootloader that gives no serial number
    attribute(hidraw, "busnum", "1");
    attribute(hidraw, "devnum", "9");
    attribute(hidraw, "idVendor", "04d8");
    attribute(hidraw, "idProduct", "003c");
    folder(hub + "/1-1.3/1-1.3:1.0/0003:04D8:003C.0005/hidraw/hidraw2");
    node("245:2", hub + "/1-1.3/1-1.3:1.0/0003:04D8:003C.0005/hidraw/hidraw2");
    folder("devices/platform/serial8250/tty/ttyS1");
    node("4:65", "devices/platform/serial8250/tty/ttyS1");

    struct Case {
        unsigned major, minor;
        const char* device;
        station::UnitIdentity unit;
    };
    const std::vector<Case> cases = {
        {166, 0, "c166:0 usb1/7", {"A1B2C3", "04d8:000a", "1-1.2"}},
        {245, 2, "c245:2 usb1/9", {"", "04d8:003c", "1-1.3"}},
        {4, 65, "c4:65", {}},     // not on USB
        {136, 5, "c136:5", {}},  // unknown to sysfs (a pseudo-terminal)
    };
    for (const Case& c : cases) {
        const station::SysfsDevice d = station::DeviceInSysfs(root.string(), c.major, c.minor);
        EXPECT_EQ(d.device, c.device);
        EXPECT_EQ(d.unit, c.unit) << c.device << ": " << d.unit.serialNumber << " "
                                  << d.unit.usbId << " " << d.unit.usbPath;
    }
    // The same socket and node numbers after the board enumerated again: another device.
    attribute(acm, "devnum", "8");
    EXPECT_EQ(station::DeviceInSysfs(root.string(), 166, 0).device, "c166:0 usb1/8");
}

// The serial lister: only character devices that a pattern names, each device once, globs in
// the name or in the folders; a dangling link (a by-path name after unplugging) or a plain file
// is no port.
TEST(StationPatterns, SerialListerListsOnlyMatchingPorts) {
    testsupport::TempDir dir;
    const auto at = [&](const std::string& name) { return (dir.Path() / name).string(); };
    std::filesystem::create_directory(at("hub1"));
    std::filesystem::create_symlink("/dev/null", at("fixture-1"));
    std::filesystem::create_symlink("/dev/zero", at("fixture-2"));
    std::filesystem::create_symlink(at("gone"), at("fixture-3"));
    dir.Write("fixture-4", "a file");
    std::filesystem::create_symlink("/dev/full", at("modem"));
    std::filesystem::create_symlink("/dev/full", at("hub1/port"));
    // The last three reach no port: a mistyped glob, a dangling link, a folder glob's miss.
    const auto lister = station::MakeSerialLister(
        {at("fixture-*"), at("hub?/port"), at("fixture-1") /* the same device again */,
         at("fixtrue-*"), at("fixture-3"), at("hub?/none")});
    std::vector<std::string> paths;
    for (const station::BoardPort& p : lister->List()) {
        paths.push_back(p.path);
        EXPECT_EQ(p.slot, p.path);  // no USB device behind them
    }
    EXPECT_EQ(paths, (std::vector<std::string>{at("fixture-1"), at("fixture-2"), at("hub1/port")}));
    EXPECT_EQ(lister->Unmatched(),
              (std::vector<std::string>{at("fixtrue-*"), at("fixture-3"), at("hub?/none")}));
    // As given: a bare name stays bare.
    const auto bare = station::MakeSerialLister({"ttyNoSuchPort9"});
    bare->List();
    EXPECT_EQ(bare->Unmatched(), (std::vector<std::string>{"ttyNoSuchPort9"}));
    // "usb:" takes only the ports of USB devices: none of these, though the glob matches them.
    const auto usb = station::MakeSerialLister({"usb:" + at("fixture-*"), "USB:" + at("modem")});
    EXPECT_TRUE(usb->List().empty());
    EXPECT_EQ(usb->Unmatched(),
              (std::vector<std::string>{"usb:" + at("fixture-*"), "USB:" + at("modem")}));
}

// Three boards arrive at different moments and are each updated once; one left plugged in is
// not updated again; one that leaves and comes back is; a port no pattern matches is never
// opened.
TEST_F(StationTest, EachArrivalIsUpdatedOnceAndOnlyMatchingPortsAreOpened) {
    const std::string file = Image();
    auto stranger = Plug(Socket("modem-0"));  // on the same folder, not matching the pattern
    StationRun run({"station", "serial", "--board", "1", "--port", Pattern(), "--record", Record(),
                    "--count", "4", "--json", file});
    auto a = Plug(Socket("fixture-a"));
    ASSERT_TRUE(Eventually([&] { return ReadLines(Record()).size() == 1; }));
    auto b = Plug(Socket("fixture-b"));
    std::this_thread::sleep_for(600ms);
    auto c = Plug(Socket("fixture-c"));
    ASSERT_TRUE(Eventually([&] { return ReadLines(Record()).size() == 3; }));
    // Plugged in all along: several looks later, still one update each.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ReadLines(Record()).size(), 3u);
    // a leaves, its departure is seen, and it comes back: a second update.
    a->Stop();
    EXPECT_TRUE(boardsim::BoardHoldsFile(a->Board(), file));
    std::this_thread::sleep_for(1s);
    auto again = Plug(Socket("fixture-a"));
    const int exitCode = run.Finish();  // --count 4 ends it
    EXPECT_EQ(exitCode, 0) << run.err;

    for (auto* board : {b.get(), c.get(), again.get()}) {
        board->Stop();
        EXPECT_TRUE(boardsim::BoardHoldsFile(board->Board(), file));
        EXPECT_EQ(QueryInfos(*board), 1);
    }
    stranger->Stop();
    EXPECT_TRUE(stranger->RequestLog().empty());

    const auto records = RecordsByPort();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.at(Socket("fixture-a").string()).size(), 2u);
    for (const auto& [port, lines] : records) {
        for (const JsonLine& j : lines) {
            EXPECT_EQ(j.Str("class"), "passed") << port;
            EXPECT_EQ(j.Str("result"), "verified");
            EXPECT_EQ(j.Str("slot"), port);  // no USB socket behind a pseudo-terminal
        }
    }
    int arrivals = 0;
    int departures = 0;
    for (const JsonLine& j : run.Json()) {
        arrivals += j.Str("type") == "arrival";
        departures += j.Str("type") == "departure";
    }
    // The file's SHA-256 said at start is the one every record carries.
    const JsonLine start = run.Json().front();
    EXPECT_EQ(start.Str("type"), "start");
    EXPECT_EQ(start.Str("sha256").size(), 64u);
    EXPECT_EQ(start.Str("sha256"), records.begin()->second.front().Str("sha256"));
    EXPECT_EQ(arrivals, 4);
    EXPECT_GE(departures, 1);
}

// One table of outcomes: each board's class, its counter and its record line.
TEST_F(StationTest, OutcomesAreClassedCountedAndRecorded) {
    struct Case {
        const char* socket;
        std::function<void(boardsim::PtyBoard::Options&)> setUp;
        const char* outcomeClass;
        const char* result;
        int exit;
    };
    const std::vector<Case> cases = {
        {"fixture-good", [](auto&) {}, "passed", "verified", 0},
        {"fixture-silent", [](auto& o) { o.faults.silent = true; }, "no-bootloader", "no-response",
         4},
        {"fixture-badcrc", [](auto& o) { o.faults.wrongCrc = true; }, "failed",
         "verification-failed", 1},
        {"fixture-unplugged", [](auto& o) { o.vanishAfterPrograms = 3; }, "failed", nullptr, -1},
    };
    const std::string file = Image(20000);
    std::vector<std::unique_ptr<boardsim::PtyBoard>> boards;
    for (const Case& c : cases) {
        boardsim::PtyBoard::Options options;
        c.setUp(options);
        boards.push_back(Plug(Socket(c.socket), options));
    }
    StationRun run({"station", "serial", "--board", "2", "--port", Pattern(), "--record", Record(),
                    "--count", "4", "--json", file});
    EXPECT_EQ(run.Finish(), 6) << run.err;  // two failed

    const auto records = RecordsByPort();
    std::map<std::string, JsonLine> results;
    for (const JsonLine& j : run.Json()) {
        if (j.Str("type") == "result")
            results[j.Str("port")] = j;
    }
    for (const Case& c : cases) {
        const std::string port = Socket(c.socket).string();
        SCOPED_TRACE(c.socket);
        ASSERT_EQ(records.count(port), 1u);
        ASSERT_EQ(records.at(port).size(), 1u);
        const JsonLine& record = records.at(port).front();
        EXPECT_EQ(record.Str("class"), c.outcomeClass);
        ASSERT_EQ(results.count(port), 1u);
        EXPECT_EQ(results.at(port).Str("class"), c.outcomeClass);
        if (c.result != nullptr) {
            EXPECT_EQ(record.Str("result"), c.result);
            EXPECT_EQ(record.Int("exit"), c.exit);
        } else {
            // Unplugged mid-update: a failure of the sequence's own kind, and its reason.
            EXPECT_NE(record.Int("exit"), 0);
            EXPECT_NE(results.at(port).Str("reason"), "");
        }
    }
    const JsonLine summary = run.Json().back();
    EXPECT_EQ(summary.Str("type"), "summary");
    EXPECT_EQ(summary.Int("passed"), 1);
    EXPECT_EQ(summary.Int("failed"), 2);
    EXPECT_EQ(summary.Int("noBootloader"), 1);
    EXPECT_EQ(summary.Int("exit"), 6);
    for (auto& board : boards)
        board->Stop();
    EXPECT_TRUE(boardsim::BoardHoldsFile(boards[0]->Board(), file));
    EXPECT_EQ(boards[1]->Board().EraseCount(), 0);  // no bootloader: nothing erased
}

/// Another program that has the port open for seconds (as a modem manager probing a new
/// port does): a `sleep` with the port as its input. Killed, if still there, when it goes.
class PortHolder {
public:
    PortHolder(const std::string& device, int seconds) {
        const std::string s = std::to_string(seconds);  // nothing that allocates after fork
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            ::dup2(fd, 0);
            ::execlp("sleep", "sleep", s.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PortHolder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Arrivals as a bench meets them, on pseudo-terminals behind links that the pattern matches:
// each row plays one, and the run's records, exit code and events say whether the station
// counted boards or ports.
TEST_F(StationTest, ArrivalsAreCountedAsBoards) {
    struct Run {
        std::string record;
        std::string file;
        std::vector<std::unique_ptr<boardsim::PtyBoard>> boards;
        std::vector<std::unique_ptr<PortHolder>> holders;
        std::size_t Records() const { return ReadLines(record).size(); }
        void Await(std::size_t records) {
            ASSERT_TRUE(Eventually([&] { return Records() >= records; }));
        }
    };
    struct Case {
        const char* name;
        std::function<void(Run&)> play;  ///< the station runs meanwhile
        std::vector<const char*> classes;  ///< of the record lines, in order
        int exit;
        std::function<void(Run&, const StationRun&)> check;
    };
    boardsim::PtyBoard::Options silent;
    silent.faults.silent = true;
    boardsim::PtyBoard::Options slow;
    slow.baud = 57600;  // programming lasts a few seconds
    const auto look = [] { std::this_thread::sleep_for(700ms); };  // more than a look
    const auto eventsOf = [](const StationRun& run, const std::string& type) {
        std::vector<JsonLine> found;
        for (const JsonLine& j : run.Json()) {
            if (j.Str("type") == type)
                found.push_back(j);
        }
        return found;
    };
    const std::vector<Case> cases = {
        {"a board that passed restarts into its application's silent port",
         [&](Run& r) {
             r.boards.push_back(Plug(Socket("fixture-a")));
             r.Await(1);
             r.boards[0]->Stop();
             look();
             r.boards.push_back(Plug(Socket("fixture-a"), silent));
             // Asked QueryInfo (three sends a second apart), then the stop's wait.
             ASSERT_TRUE(Eventually([&] { return QueryInfos(*r.boards[1]) >= 3; }));
             std::this_thread::sleep_for(2s);
         },
         {"passed"},
         0,
         [&](Run& r, const StationRun& run) {
             EXPECT_EQ(r.boards[1]->Board().EraseCount(), 0);
             EXPECT_EQ(eventsOf(run, "restarted").size(), 1u);
             EXPECT_EQ(eventsOf(run, "arrival").size(), 1u);
             EXPECT_EQ(run.Json().back().Int("noBootloader"), 0);
         }},
        {"a board in its bootloader swapped in within a second",
         [&](Run& r) {
             r.boards.push_back(Plug(Socket("fixture-a")));
             r.Await(1);
             r.boards[0]->Stop();
             look();
             r.boards.push_back(Plug(Socket("fixture-a")));
             r.Await(2);
         },
         {"passed", "passed"},
         0,
         [&](Run& r, const StationRun&) {
             EXPECT_TRUE(boardsim::BoardHoldsFile(r.boards[1]->Board(), r.file));
         }},
        {"two names of one board, one of them flickering while it is programmed",
         [&](Run& r) {
             r.boards.push_back(Plug(Socket("fixture-a"), slow));
             std::filesystem::create_symlink(r.boards[0]->DevicePath(), Socket("fixture-b"));
             ASSERT_TRUE(Eventually([&] { return r.boards[0]->RequestLog().size() > 5; }));
             std::filesystem::remove(Socket("fixture-a"));
             look();
             std::filesystem::create_symlink(r.boards[0]->DevicePath(), Socket("fixture-a"));
             r.Await(1);
             look();
         },
         {"passed"},
         0,
         [&](Run& r, const StationRun&) {
             EXPECT_EQ(r.boards[0]->Board().EraseCount(), 1);
             std::filesystem::remove(Socket("fixture-b"));
         }},
        {"a name re-pointed in place to another board",
         [&](Run& r) {
             r.boards.push_back(Plug(Socket("fixture-a")));
             r.Await(1);
             r.boards.push_back(Plug(Socket("staging-b")));
             const std::filesystem::path repointed = Socket("fixture-a.new");
             std::filesystem::create_symlink(r.boards[1]->DevicePath(), repointed);
             std::filesystem::rename(repointed, Socket("fixture-a"));
             r.Await(2);
         },
         {"passed", "passed"},
         0,
         [&](Run& r, const StationRun&) {
             EXPECT_TRUE(boardsim::BoardHoldsFile(r.boards[1]->Board(), r.file));
             EXPECT_EQ(QueryInfos(*r.boards[0]), 1);
         }},
        {"a port held by another program for a second at arrival",
         [&](Run& r) {
             r.boards.push_back(Plug(Socket("staging-a")));
             r.holders.push_back(std::make_unique<PortHolder>(r.boards[0]->DevicePath(), 1));
             std::this_thread::sleep_for(100ms);  // it has the port open
             std::filesystem::create_symlink(r.boards[0]->DevicePath(), Socket("fixture-a"));
             r.Await(1);
         },
         {"passed"},
         0,
         [&](Run& r, const StationRun& run) {
             const auto busy = eventsOf(run, "port-busy");
             ASSERT_FALSE(busy.empty());
             EXPECT_NE(busy[0].Str("text").find("(sleep, pid " +
                                                std::to_string(r.holders[0]->Pid()) + ")"),
                       std::string::npos)
                 << busy[0].Str("text");
         }},
        {"a port held by another program for longer than the wait",
         [&](Run& r) {
             r.boards.push_back(Plug(Socket("staging-a")));
             r.holders.push_back(std::make_unique<PortHolder>(r.boards[0]->DevicePath(), 30));
             std::this_thread::sleep_for(100ms);
             std::filesystem::create_symlink(r.boards[0]->DevicePath(), Socket("fixture-a"));
             r.Await(1);
         },
         {"failed"},
         6,
         [&](Run& r, const StationRun&) {
             const JsonLine record = JsonLine::Parse(ReadLines(Record()).at(0));
             EXPECT_EQ(record.Str("result"), "not-opened");
             EXPECT_NE(record.Str("reason").find("in use by another program (sleep, pid " +
                                                 std::to_string(r.holders[0]->Pid()) + ")"),
                       std::string::npos)
                 << record.Str("reason");
             EXPECT_TRUE(r.boards[0]->RequestLog().empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Record());
        Run r{Record(), Image(), {}, {}};
        StationRun run({"station", "serial", "--board", "1", "--port", Pattern(), "--record",
                        Record(), "--busy-wait", "3", "--json", r.file});
        c.play(r);
        run.Signal();  // drains: whatever runs ends first
        EXPECT_EQ(run.Finish(), c.exit) << run.err;
        for (auto& board : r.boards)
            board->Stop();
        const std::vector<std::string> lines = ReadLines(Record());
        std::vector<std::string> classes;
        for (const std::string& line : lines)
            classes.push_back(JsonLine::Parse(line).Str("class"));
        EXPECT_EQ(classes, std::vector<std::string>(c.classes.begin(), c.classes.end()));
        c.check(r, run);
        r.holders.clear();
        for (const char* name : {"fixture-a", "fixture-b"})
            std::filesystem::remove(Socket(name));
    }
}

TEST_F(StationTest, APortWithoutBootloaderIsCountedNotFailed) {
    const std::string file = Image();
    boardsim::PtyBoard::Options silent;
    silent.faults.silent = true;
    auto port = Plug(Socket("fixture-app"), silent);
    StationRun run(
        {"station", "serial", "--board", "1", "--port", Pattern(), "--count", "1", file});
    EXPECT_EQ(run.Finish(), 0) << run.err;
    EXPECT_NE(run.out.find("no bootloader 1"), std::string::npos) << run.out;
}

// The first signal drains: the running update finishes, a board that arrives afterwards is
// not taken, and the run ends 0. The second stops what runs: interrupted, 130.
TEST_F(StationTest, FirstSignalDrainsSecondStops) {
    const std::string file = Image(30000);
    for (const int signalsSent : {1, 2}) {
        SCOPED_TRACE(signalsSent);
        std::filesystem::remove(Record());
        boardsim::PtyBoard::Options slow;
        slow.baud = 57600;  // a few seconds of programming
        auto running = Plug(Socket("fixture-slow"), slow);
        StationRun run({"station", "serial", "--board", "1", "--port", Pattern(), "--record",
                        Record(), "--json", file});
        ASSERT_TRUE(Eventually([&] { return running->RequestLog().size() > 5; }));
        run.Signal();
        // The late board comes once the run has taken the signal, however slow this machine.
        ASSERT_TRUE(Eventually(
            [&] { return run.OutSoFar().find(R"({"type":"drain"})") != std::string::npos; }));
        auto late = Plug(Socket("fixture-late"));
        std::this_thread::sleep_for(700ms);  // more than one look of the watch
        if (signalsSent == 2)
            run.Signal();
        const int exitCode = run.Finish();
        running->Stop();
        late->Stop();
        EXPECT_TRUE(late->RequestLog().empty());
        const auto lines = ReadLines(Record());
        ASSERT_EQ(lines.size(), 1u);
        const JsonLine record = JsonLine::Parse(lines[0]);
        if (signalsSent == 1) {
            EXPECT_EQ(exitCode, 0) << run.err;
            EXPECT_EQ(record.Str("result"), "verified");
            EXPECT_TRUE(boardsim::BoardHoldsFile(running->Board(), file));
        } else {
            EXPECT_EQ(exitCode, 130) << run.err;
            EXPECT_EQ(record.Str("result"), "interrupted");
            EXPECT_EQ(record.Str("class"), "interrupted");
            EXPECT_EQ(record.Int("exit"), 130);
        }
    }
}

// The program itself: a closed terminal (SIGHUP) drains as Ctrl-C does; two SIGTERMs stop.
TEST_F(StationTest, ProgramDrainsOnHangUpAndStopsOnASecondSignal) {
    struct Case {
        std::vector<int> signals;
        int exit;
        const char* result;
    };
    const std::vector<Case> cases = {
        {{SIGHUP}, 0, "verified"},
        {{SIGTERM, SIGTERM}, 130, "interrupted"},
        {{SIGINT, SIGHUP}, 130, "interrupted"},
    };
    const std::string file = Image(30000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signals.size());
        std::filesystem::remove(Record());
        boardsim::PtyBoard::Options slow;
        slow.baud = 57600;
        auto board = Plug(Socket("fixture-slow"), slow);
        const std::string out = (dir.Path() / "out.txt").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execl(BOOTFLASH_PATH, BOOTFLASH_PATH, "station", "serial", "--board", "1", "--port",
                    Pattern().c_str(), "--record", Record().c_str(), file.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(Eventually([&] { return board->RequestLog().size() > 5; }));
        for (const int sig : c.signals) {
            ::kill(pid, sig);
            std::this_thread::sleep_for(300ms);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        board->Stop();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exit);
        const auto lines = ReadLines(Record());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(JsonLine::Parse(lines[0]).Str("result"), c.result);
    }
}

TEST_F(StationTest, CountTakesNoMoreBoardsThanAsked) {
    const std::string file = Image();
    auto one = Plug(Socket("fixture-1"));
    auto two = Plug(Socket("fixture-2"));
    StationRun run({"station", "serial", "--board", "1", "--port", Pattern(), "--record", Record(),
                    "--count", "1", file});
    EXPECT_EQ(run.Finish(), 0) << run.err;
    one->Stop();
    two->Stop();
    EXPECT_EQ(ReadLines(Record()).size(), 1u);
    EXPECT_EQ(QueryInfos(*one) + QueryInfos(*two), 1);
}

// A file refused, or a read that a signal ended (a FIFO nobody writes), touches no board and
// is no board: no record line, no result; it ends with 2 or 130.
TEST_F(StationTest, RefusedFileTouchesNoBoardAndExitsTwo) {
    const std::string fifo = (dir.Path() / "fw-fifo.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string file;
        bool signal;
        int exit;
    };
    for (const Case& c : {Case{dir.Write("bad.hex", ":10000000\n"), false, 2},
                          Case{fifo, true, 130}}) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove(Record());
        auto board = Plug(Socket("fixture-1"));
        StationRun run({"station", "serial", "--board", "1", "--port", Pattern(), "--record",
                        Record(), "--json", c.file});
        if (c.signal) {
            std::this_thread::sleep_for(300ms);  // into the read
            run.Signal();
        }
        EXPECT_EQ(run.Finish(), c.exit) << run.err;
        board->Stop();
        EXPECT_TRUE(board->RequestLog().empty());
        EXPECT_EQ(ReadLines(Record()).size(), 0u);
        for (const JsonLine& j : run.Json())
            EXPECT_NE(j.Str("type"), "result") << run.out;
    }
}

// The record is its path, not the file opened at start: a record rotated away mid-run (renamed,
// as logrotate does) or removed gets the next line in a new file at its path. JSON's result
// says whether its line was written, and only when a record was asked for.
TEST_F(StationTest, RecordLinesFollowTheRecordsPath) {
    const std::string file = Image();
    const std::string rotated = Record() + ".1";
    struct Case {
        const char* name;
        bool record;
        std::function<void()> between;  ///< after the first board's line
        std::size_t rotatedLines;
    };
    const std::vector<Case> cases = {
        {"rotated", true, [&] { std::filesystem::rename(Record(), rotated); }, 1},
        {"removed", true, [&] { std::filesystem::remove(Record()); }, 0},
        {"none", false, [] {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Record());
        std::filesystem::remove(rotated);
        std::vector<std::string> args = {"station", "serial", "--board", "1", "--port",
                                         Pattern(), "--count", "2", "--json", file};
        if (c.record)
            args.insert(args.begin() + 2, {"--record", Record()});
        StationRun run(args);
        auto first = Plug(Socket("fixture-a"));
        ASSERT_TRUE(Eventually([&] {
            return c.record ? ReadLines(Record()).size() == 1 : QueryInfos(*first) == 1;
        }));
        c.between();
        auto second = Plug(Socket("fixture-b"));
        EXPECT_EQ(run.Finish(), 0) << run.err;
        first->Stop();
        second->Stop();
        int results = 0;
        for (const JsonLine& j : run.Json()) {
            if (j.Str("type") != "result")
                continue;
            ++results;
            EXPECT_EQ(j.fields.count("recorded"), c.record ? 1u : 0u) << run.out;
            if (c.record) {
                EXPECT_EQ(j.Str("recorded"), "true");
            }
        }
        EXPECT_EQ(results, 2);
        if (!c.record) {
            EXPECT_FALSE(std::filesystem::exists(Record()));
            continue;
        }
        const auto now = ReadLines(Record());
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(JsonLine::Parse(now[0]).Str("port"), Socket("fixture-b").string());
        const auto old = ReadLines(rotated);
        ASSERT_EQ(old.size(), c.rotatedLines);
        if (!old.empty()) {
            EXPECT_EQ(JsonLine::Parse(old[0]).Str("port"), Socket("fixture-a").string());
        }
    }
}

TEST_F(StationTest, ArgumentsAreCheckedBeforeAnythingIsWatched) {
    const std::string file = Image();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"station", "--board", "1", file}, "station needs serial or hid"},
        {{"station", "serial", "--board", "1", file}, "station serial needs --port"},
        {{"station", "hid", "--board", "1", "--port", "x", file}, "--port"},
        {{"station", "serial", "--board", "1", "--port", "x", "--count", "0", file}, "--count"},
        {{"station", "serial", "--board", "1", "--port", "x", "--wait", "3", file}, "--wait"},
        {{"station", "serial", "--board", "1", "--port", "x", "--busy-wait", "-1", file},
         "--busy-wait needs a number of seconds"},
        {{"station", "hid", "--board", "1", "--restart-window", "ten", file},
         "--restart-window needs a number of seconds"},
        {{"station", "hid", "--board", "1", "--restart-window", "1", "--restart-window", "2",
          file},
         "--restart-window is given twice"},
        {{"serial", "--board", "1", "--port", "x", "--busy-wait", "3", file},
         "--busy-wait is not an option of serial"},
    };
    for (const Case& c : cases) {
        const testsupport::BootflashRun r = testsupport::Bootflash(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// What reaches a log never carries a name's control characters or stray bytes: a newline would
// split an event's line, an escape sequence would reach the terminal that shows the log. They
// are shown escaped (JSON has its own escapes). A pattern that matches no port is named at
// start, as a mistyped one would otherwise wait in silence.
TEST_F(StationTest, NamesAreShownEscapedAndAPatternThatMatchesNothingIsNamed) {
    const std::string file = Image();
    const std::string typo = (dir.Path() / "fixtrue-*").string();
    const std::string shown = Socket("fixture-\\n\\x1b[2J\\xe9").string();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "lines");
        auto board = Plug(Socket("fixture-\n\033[2J\xE9"));
        std::vector<std::string> args = {"station", "serial", "--board", "1", "--port", Pattern(),
                                         "--port",  typo,     "--count", "1", file};
        if (json)
            args.push_back("--json");
        StationRun run(args);
        EXPECT_EQ(run.Finish(), 0) << run.err;
        board->Stop();
        if (json) {
            const std::vector<JsonLine> objects = run.Json();
            ASSERT_GE(objects.size(), 2u);
            EXPECT_EQ(objects.front().Str("unmatched"), "[\"" + typo + "\"]");
            EXPECT_EQ(objects.back().Str("type"), "summary");
            EXPECT_EQ(objects.back().Str("unmatched"), "[\"" + typo + "\"]");
            EXPECT_EQ(objects.back().Str("droppedEvents"), "0");
            continue;
        }
        EXPECT_EQ(run.out.find('\033'), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\xE9'), std::string::npos) << run.out;
        const std::vector<std::string> lines = SplitLines(run.out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "no port matches " + typo + " yet");
        const auto has = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(has("[" + shown + "] Board arrived on " + shown)) << run.out;
        for (const std::string& line : lines) {
            if (!line.empty() && line[0] == '[') {
                EXPECT_EQ(line.rfind("[" + shown + "] ", 0), 0u) << line;
            }
        }
    }
}

/// What a terminal shows of what it is sent: a screen of rows over its scrollback, and the
/// faults of a table that does not stay in place: a row that wraps, a move up that lands
/// elsewhere than on the top of what was drawn since the last clear, and any control character
/// or sequence other than the table's own (up, clear to the end of the line or screen).
class Terminal {
public:
    Terminal(int columns, int rows) : columns_(columns), rows_(rows), lines_(rows) {}

    void Resize(int columns, int rows) {
        columns_ = columns;
        rows_ = rows;
        while (lines_.size() < top_ + rows_)
            lines_.emplace_back();
    }

    void Feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '\r') {
                column_ = 0;
                ++i;
            } else if (c == '\n') {
                NewLine();
                ++i;
            } else if (c == 0x1B) {
                i = Escape(bytes, i);
            } else if (c < 0x20 || c == 0x7F) {
                ++foreign;
                ++i;
            } else {
                std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                n = std::min(n, bytes.size() - i);
                Put(bytes.substr(i, n));
                i += n;
            }
        }
    }

    /// Scrollback and screen, one string a line.
    std::vector<std::string> Lines() const {
        std::vector<std::string> text;
        for (const auto& cells : lines_) {
            std::string line;
            for (const std::string& cell : cells)
                line += cell.empty() ? " " : cell;
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            text.push_back(line);
        }
        return text;
    }

    int wraps = 0;
    int foreign = 0;
    int moves = 0;
    int badMoves = 0;
    std::size_t widest = 0;  ///< columns of the widest line written

private:
    std::size_t Row() const { return top_ + row_; }
    void NewLine() {
        if (row_ + 1 < static_cast<std::size_t>(rows_)) {
            ++row_;
        } else {
            ++top_;  // the top line goes into the scrollback
            lines_.emplace_back();
        }
    }
    void Put(const std::string& cell) {
        if (column_ >= static_cast<std::size_t>(columns_)) {
            ++wraps;
            column_ = 0;
            NewLine();
        }
        auto& cells = lines_[Row()];
        if (cells.size() <= column_)
            cells.resize(column_ + 1);
        cells[column_++] = cell;
        widest = std::max(widest, column_);
    }
    std::size_t Escape(const std::string& bytes, std::size_t i) {
        std::size_t j = i + 1;
        if (j >= bytes.size() || bytes[j] != '[') {
            ++foreign;
            return j;
        }
        ++j;
        std::string number;
        while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
            number += bytes[j++];
        const char final = j < bytes.size() ? bytes[j] : '\0';
        if (final == 'A') {
            const std::size_t n = number.empty() ? 1 : std::stoul(number);
            ++moves;
            if (Row() < n || Row() - n != drawnFrom_ || row_ < n)
                ++badMoves;
            row_ = row_ < n ? 0 : row_ - n;
        } else if (final == 'K' && number.empty()) {
            auto& cells = lines_[Row()];
            if (cells.size() > column_)
                cells.resize(column_);
        } else if (final == 'J' && number.empty()) {
            lines_[Row()].resize(std::min(lines_[Row()].size(), column_));
            for (std::size_t r = Row() + 1; r < lines_.size(); ++r)
                lines_[r].clear();
            drawnFrom_ = Row();
        } else {
            ++foreign;
        }
        return j + 1;
    }

    int columns_;
    int rows_;
    std::vector<std::vector<std::string>> lines_;
    std::size_t top_ = 0;  ///< the screen's first line in lines_
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    std::size_t drawnFrom_ = 0;  ///< where the table was drawn from since the last clear
};

/// bootflash run as a process on a pseudo-terminal that is its controlling terminal, as an
/// operator's terminal window is; what it writes there is caught whole.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& args, int columns, int rows) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        ::grantpt(master_);
        ::unlockpt(master_);
        const std::string slave = ::ptsname(master_);
        SetSize(columns, rows);
        std::vector<std::string> argv = {BOOTFLASH_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();  // the terminal opened next becomes the controlling one
            const int fd = ::open(slave.c_str(), O_RDWR);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        reader_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0)
                    return;  // EIO once the program and its terminal are gone
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    ~TerminalRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Finish();
        }
        ::close(master_);
    }
    /// The new size, as a terminal window resized; the program gets SIGWINCH. Returns where in
    /// the output it happened.
    std::size_t SetSize(int columns, int rows) {
        const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                           0, 0};
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
        return output_.size();
    }
    std::string Output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    int Finish() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (reader_.joinable())
            reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

// The live table on terminals of several sizes, one of them resized mid-run: no row wider than
// the terminal, every redraw moves up onto exactly what it drew, nothing piles up in the
// scrollback (the heading is there once), and a name's control characters never reach the
// terminal. Slots that do not fit below are counted in a last line.
TEST_F(StationTest, LiveTableStaysInPlace) {
    const std::string file =
        dir.Write("firmware-for-the-panel-interface-board.hex",
                  testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(20000, 5), 32));
    struct Case {
        int columns;
        int rows;
        int boards;
        int resizedColumns;  ///< 0: not resized
        const char* shows;   ///< on the screen at the end
    };
    const std::vector<Case> cases = {
        {80, 24, 3, 0, "\\x1b[2J\\xe9"},
        {60, 40, 3, 0, "\\x1b[2J\\xe9"},
        {70, 8, 5, 0, "+2 more"},
        {80, 24, 3, 100, "\\x1b[2J\\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        std::vector<std::unique_ptr<boardsim::PtyBoard>> boards;
        boardsim::PtyBoard::Options slow;
        slow.baud = 57600;  // a few seconds of programming: many redraws
        boards.push_back(Plug(Socket("fixture-slow"), slow));
        boards.push_back(Plug(Socket("fixture-\n\033[2J\xE9")));
        for (int i = 2; i < c.boards; ++i)
            boards.push_back(Plug(Socket("fixture-" + std::to_string(i))));
        TerminalRun run({"station", "serial", "--board", "1", "--port", Pattern(), "--count",
                         std::to_string(c.boards), file},
                        c.columns, c.rows);
        std::size_t resizedAt = std::string::npos;
        if (c.resizedColumns != 0) {
            ASSERT_TRUE(Eventually([&] { return run.Output().find("SLOT") != std::string::npos; }));
            resizedAt = run.SetSize(c.resizedColumns, c.rows);
        }
        EXPECT_EQ(run.Finish(), 0);
        for (auto& board : boards)
            board->Stop();
        // The table, then the summary below it, which is written once (and may wrap).
        const std::string output = run.Output();
        const std::size_t summary = output.rfind("\n\r\npassed ");
        ASSERT_NE(summary, std::string::npos) << output;
        if (resizedAt != std::string::npos) {
            ASSERT_LT(resizedAt, summary);
        }
        Terminal terminal(c.columns, c.rows);
        terminal.Feed(output.substr(0, std::min(resizedAt, summary)));
        const int columns = c.resizedColumns != 0 ? c.resizedColumns : c.columns;
        if (resizedAt != std::string::npos) {
            terminal.Resize(columns, c.rows);
            terminal.Feed(output.substr(resizedAt, summary - resizedAt));
        }
        EXPECT_EQ(terminal.foreign, 0);
        EXPECT_EQ(terminal.wraps, 0);
        EXPECT_GE(terminal.moves, 3);
        EXPECT_EQ(terminal.badMoves, 0);
        // One column short of the edge: at the last column a terminal holds the wrap pending,
        // and some wrap at once.
        EXPECT_EQ(terminal.widest, static_cast<std::size_t>(columns - 1));
        terminal.Feed(output.substr(summary));
        const std::vector<std::string> lines = terminal.Lines();
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("bootflash station", 0) == 0; }),
                  1);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(c.shows) != std::string::npos;
        })) << output;
    }
}

/// A fixture whose sockets the test fills and empties.
class FakeLister final : public station::BoardLister {
public:
    std::vector<station::BoardPort> List() override {
        std::lock_guard<std::mutex> lock(mutex);
        return ports;
    }
    /// Each port as {path, slot}.
    void Set(const std::vector<std::pair<std::string, std::string>>& now) {
        std::lock_guard<std::mutex> lock(mutex);
        ports.clear();
        for (const auto& [path, slot] : now)
            ports.push_back(station::BoardPort{path, slot, {}, {}});
    }
    void SetPorts(std::vector<station::BoardPort> now) {
        std::lock_guard<std::mutex> lock(mutex);
        ports = std::move(now);
    }
    std::mutex mutex;
    std::vector<station::BoardPort> ports;
};

/// The station's clock, moved by the test (the boards' updates run in real time regardless).
class ManualClock final : public boot::BootClock {
public:
    std::uint64_t NowUs() override { return now.load(); }
    void SleepUntilUs(std::uint64_t t) override { now = std::max(now.load(), t); }
    std::atomic<std::uint64_t> now{1000000};
};

/// The events' kinds for one slot, leaving out lines, messages and progress.
std::vector<station::EventKind> KindsOf(station::Station& st, const std::string& slot) {
    std::vector<station::EventKind> kinds;
    for (station::StationEvent e; st.PopEvent(e);) {
        if (e.slot == slot && e.kind != station::EventKind::Log &&
            e.kind != station::EventKind::Message && e.kind != station::EventKind::Progress) {
            kinds.push_back(e.kind);
        }
    }
    return kinds;
}

station::StationConfig CoreConfig(const std::string& file, std::shared_ptr<FakeLister> lister) {
    station::StationConfig config;
    config.board = 1;
    config.content = ReadContent(file);
    config.fileName = file;
    config.lister = std::move(lister);
    return config;
}

// The core as a window sees it: slots named by socket, their states through a board's life,
// per-slot counters, events in order, and a reset of the counters.
TEST_F(StationTest, SlotsFollowABoardThroughItsSocket) {
    const std::string file = Image();
    auto lister = std::make_shared<FakeLister>();
    station::StationConfig config;
    config.board = 1;
    config.content = ReadContent(file);
    config.fileName = file;
    config.lister = lister;
    station::Station st(config);  // no watch thread: the test looks when it wants

    boardsim::PtyBoard::Options silent;
    silent.faults.silent = true;
    auto good = Plug(Socket("fixture-a"));
    auto app = Plug(Socket("fixture-b"), silent);
    lister->Set({{Socket("fixture-a").string(), "1-1.2"}, {Socket("fixture-b").string(), "1-1.3"}});
    st.Poll();
    std::vector<station::Slot> slots = st.Slots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].name, "1-1.2");
    EXPECT_EQ(slots[0].state, station::SlotState::Connecting);  // until QueryInfo is answered
    EXPECT_TRUE(slots[0].present);
    EXPECT_EQ(st.Totals().running, 2u);
    ASSERT_TRUE(Eventually([&] { return st.Totals().running == 0; }));
    slots = st.Slots();
    EXPECT_EQ(slots[0].state, station::SlotState::Ended);  // still in: remove it
    EXPECT_EQ(slots[0].counters.passed, 1u);
    EXPECT_EQ(slots[1].counters.noBootloader, 1u);
    ASSERT_TRUE(slots[1].last.has_value());
    EXPECT_EQ(slots[1].last->outcomeClass, station::OutcomeClass::NoBootloader);

    // The board in 1-1.2 leaves; another port in the same socket is the same slot.
    good->Stop();
    auto next = Plug(Socket("fixture-c"));
    lister->Set({{Socket("fixture-b").string(), "1-1.3"}});
    st.Poll();
    // Gone, and its row keeps what happened to it until the next board comes.
    EXPECT_EQ(st.Slots()[0].state, station::SlotState::Ended);
    EXPECT_FALSE(st.Slots()[0].present);
    lister->Set({{Socket("fixture-b").string(), "1-1.3"}, {Socket("fixture-c").string(), "1-1.2"}});
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().running == 0 && st.Totals().passed == 2; }));
    slots = st.Slots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].counters.passed, 2u);
    EXPECT_EQ(slots[0].port, Socket("fixture-c").string());

    std::vector<station::EventKind> kinds;
    for (station::StationEvent e; st.PopEvent(e);) {
        if (e.slot == "1-1.2" && e.kind != station::EventKind::Log &&
            e.kind != station::EventKind::Progress) {
            kinds.push_back(e.kind);
        }
    }
    using K = station::EventKind;
    EXPECT_EQ(kinds, (std::vector<K>{K::Arrival, K::Result, K::Departure, K::Arrival, K::Result}));

    st.ResetCounters();
    EXPECT_EQ(st.Totals().passed, 0u);
    EXPECT_EQ(st.Slots()[0].counters.passed, 0u);
    st.Drain();
    EXPECT_TRUE(st.WaitFinished(1000));
    next->Stop();
    app->Stop();
    EXPECT_TRUE(boardsim::BoardHoldsFile(next->Board(), file));
}

// A board is the device its name opens: two names of one device are one board, a name that
// vanishes while another of the device's names stays is no departure, and a name re-pointed to
// another device is the old board leaving and a new one arriving.
TEST_F(StationTest, ABoardIsItsDeviceNotItsName) {
    using K = station::EventKind;
    const std::string file = Image();
    auto lister = std::make_shared<FakeLister>();
    station::Station st(CoreConfig(file, lister));
    auto first = Plug(Socket("fixture-a"));
    auto second = Plug(Socket("fixture-b"));
    const std::string link = Socket("fixture-a").string();
    const auto port = [](const std::string& path, const std::string& device) {
        return station::BoardPort{path, "1-1.2", device, {}};
    };
    lister->SetPorts({port(link, "c136:1"), port(first->DevicePath(), "c136:1")});
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 1; }));
    lister->SetPorts({port(first->DevicePath(), "c136:1")});  // the link flickers
    st.Poll();
    lister->SetPorts({port(link, "c136:1"), port(first->DevicePath(), "c136:1")});
    st.Poll();
    EXPECT_EQ(KindsOf(st, "1-1.2"), (std::vector<K>{K::Arrival, K::Result}));
    EXPECT_TRUE(st.Slots()[0].present);
    EXPECT_EQ(st.Slots()[0].device, "c136:1");

    // The link re-pointed in place to another board.
    const std::string repointed = link + ".new";
    std::filesystem::create_symlink(second->DevicePath(), repointed);
    std::filesystem::rename(repointed, link);
    lister->SetPorts({port(link, "c136:2")});
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 2; }));
    EXPECT_EQ(KindsOf(st, "1-1.2"), (std::vector<K>{K::Departure, K::Arrival, K::Result}));
    st.Drain();
    EXPECT_TRUE(st.WaitFinished(1000));
    first->Stop();
    second->Stop();
    EXPECT_EQ(QueryInfos(*first), 1);
    EXPECT_EQ(first->Board().EraseCount(), 1);
    EXPECT_TRUE(boardsim::BoardHoldsFile(second->Board(), file));
}

// A device number without an enumeration in it (a pseudo-terminal's, a port's) is freed when
// its board leaves and may be given to the next port within one look, or while the station is
// stopped: reached by none of the names it had, it is another board in another socket.
TEST_F(StationTest, ANumberGivenToAnotherPortIsAnotherBoard) {
    using K = station::EventKind;
    const std::string file = Image();
    auto lister = std::make_shared<FakeLister>();
    auto first = Plug(Socket("fixture-a"));
    auto next = Plug(Socket("fixture-b"));
    auto third = Plug(Socket("fixture-c"));
    const auto port = [](const std::string& path, const char* slot) {
        return station::BoardPort{path, slot, "c136:4", {}};
    };
    station::FixtureMemory memory;
    {
        station::Station st(CoreConfig(file, lister));
        lister->SetPorts({port(first->DevicePath(), "1-1.2")});
        st.Poll();
        ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 1; }));
        // Pulled from one socket, and within the same look the number is the next board's.
        lister->SetPorts({port(next->DevicePath(), "1-1.3")});
        st.Poll();
        ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 2; }));
        EXPECT_EQ(KindsOf(st, "1-1.2"), (std::vector<K>{K::Arrival, K::Result, K::Departure}));
        EXPECT_FALSE(st.Slots()[0].present);
        st.Drain();
        ASSERT_TRUE(st.WaitFinished(1000));
        memory = st.Memory();
    }
    // While stopped, the board that stayed leaves and its number is given to a new one.
    station::StationConfig config = CoreConfig(file, lister);
    config.memory = std::make_shared<station::FixtureMemory>(memory);
    station::Station st(config);
    lister->SetPorts({port(third->DevicePath(), "1-1.4")});
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 1; }));
    st.Drain();
    EXPECT_TRUE(st.WaitFinished(1000));
    for (auto* board : {first.get(), next.get(), third.get()}) {
        board->Stop();
        EXPECT_EQ(QueryInfos(*board), 1);
        EXPECT_TRUE(boardsim::BoardHoldsFile(board->Board(), file));
    }
}

// A window's Stop and Start: the next station keeps the slots and their counters, does not
// take again the board that ended and never left, and takes the one that arrived while the
// first drained (not taken then, and said so).
TEST_F(StationTest, MemoryCarriesTheFixtureAcrossStarts) {
    using K = station::EventKind;
    const std::string file = Image();
    auto lister = std::make_shared<FakeLister>();
    auto done = Plug(Socket("fixture-a"));
    auto late = Plug(Socket("fixture-b"));
    const station::BoardPort donePort{done->DevicePath(), "1-1.2", "c136:1", {}};
    const station::BoardPort latePort{late->DevicePath(), "1-1.3", "c136:2", {}};
    station::FixtureMemory memory;
    {
        station::Station st(CoreConfig(file, lister));
        lister->SetPorts({donePort});
        st.Poll();
        ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 1; }));
        st.Drain();
        lister->SetPorts({donePort, latePort});
        st.Poll();
        ASSERT_TRUE(st.WaitFinished(1000));
        const std::vector<station::Slot> slots = st.Slots();
        ASSERT_EQ(slots.size(), 2u);
        EXPECT_EQ(slots[1].state, station::SlotState::NotTaken);
        EXPECT_EQ(slots[1].notTaken, "stopping");
        EXPECT_EQ(KindsOf(st, "1-1.3"), (std::vector<K>{K::NotTaken}));
        memory = st.Memory();
    }
    EXPECT_EQ(memory.endedDevices, (std::map<std::string, std::set<std::string>>{
                                       {"c136:1", {done->DevicePath()}}}));
    station::StationConfig config = CoreConfig(file, lister);
    config.memory = std::make_shared<station::FixtureMemory>(memory);
    station::Station st(config);
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 1; }));
    const std::vector<station::Slot> slots = st.Slots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].counters.passed, 1u);  // the first station's board
    EXPECT_EQ(slots[0].state, station::SlotState::Ended);
    EXPECT_TRUE(slots[0].present);
    EXPECT_EQ(slots[1].counters.passed, 1u);
    EXPECT_EQ(st.Totals().passed, 1u);
    EXPECT_EQ(KindsOf(st, "1-1.2"), std::vector<K>{});
    // Once it has left and come back, it is a board again.
    lister->SetPorts({latePort});
    st.Poll();
    lister->SetPorts({latePort, donePort});
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 2; }));
    st.Drain();
    EXPECT_TRUE(st.WaitFinished(1000));
    done->Stop();
    late->Stop();
    EXPECT_EQ(QueryInfos(*done), 2);
    EXPECT_EQ(QueryInfos(*late), 1);
}

// After a pass, a port that comes back in the socket with the unit's own serial number is that
// board's application: nothing is sent to it. One with another serial number, within the
// window, is asked QueryInfo: silent, it is the application too. After the window every
// arrival is a board: a silent one is counted as a port without bootloader.
TEST_F(StationTest, ARestartedBoardIsKnownByItsSerialNumberOrItsSilence) {
    using K = station::EventKind;
    const std::string file = Image();
    auto lister = std::make_shared<FakeLister>();
    ManualClock clock;
    station::StationConfig config = CoreConfig(file, lister);
    config.clock = &clock;
    station::Station st(config);
    boardsim::PtyBoard::Options silent;
    silent.faults.silent = true;
    auto good = Plug(Socket("fixture-a"));
    auto app = Plug(Socket("fixture-b"), silent);
    const auto port = [](const std::string& path, const std::string& device,
                         const std::string& serial) {
        return station::BoardPort{path, "1-1.2", device, {serial, "04d8:000a", "1-1.2"}};
    };
    lister->SetPorts({port(good->DevicePath(), "c166:0 usb1/7", "U1")});
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().passed == 1; }));
    const auto arrive = [&](const std::string& device, const std::string& serial) {
        lister->SetPorts({});
        st.Poll();
        lister->SetPorts({port(app->DevicePath(), device, serial)});
        st.Poll();
        ASSERT_TRUE(Eventually([&] { return st.Totals().running == 0; }));
    };
    clock.now += 2000000;
    arrive("c166:0 usb1/8", "U1");
    EXPECT_EQ(QueryInfos(*app), 0);
    clock.now += 2000000;
    arrive("c166:0 usb1/9", "APP-U1");
    EXPECT_GE(QueryInfos(*app), 1);
    EXPECT_EQ(app->Board().EraseCount(), 0);
    const station::Slot slot = st.Slots()[0];
    EXPECT_EQ(slot.state, station::SlotState::Ended);
    EXPECT_TRUE(slot.applicationStarted);
    ASSERT_TRUE(slot.last.has_value());
    EXPECT_EQ(slot.last->outcomeClass, station::OutcomeClass::Passed);
    EXPECT_EQ(slot.unit.serialNumber, "U1");
    EXPECT_EQ(st.Totals().noBootloader, 0u);
    EXPECT_EQ(KindsOf(st, "1-1.2"), (std::vector<K>{K::Arrival, K::Result, K::Departure,
                                                    K::Restarted, K::Departure, K::Restarted}));

    clock.now += 11000000;  // past the window
    arrive("c166:0 usb1/10", "APP-U1");
    EXPECT_EQ(st.Totals().noBootloader, 1u);
    EXPECT_EQ(KindsOf(st, "1-1.2"), (std::vector<K>{K::Departure, K::Arrival, K::Result}));
    st.Drain();
    EXPECT_TRUE(st.WaitFinished(1000));
    good->Stop();
    app->Stop();
}

/// A clock that sleeps when read off the test's thread: it widens every gap between what a
/// board's thread decides and what it posts.
class SleepyClock final : public boot::BootClock {
public:
    std::uint64_t NowUs() override {
        if (std::this_thread::get_id() != owner)
            std::this_thread::sleep_for(300ms);
        return system.NowUs();
    }
    void SleepUntilUs(std::uint64_t t) override { system.SleepUntilUs(t); }
    std::thread::id owner = std::this_thread::get_id();
    boot::SystemClock system;
};

// The board's result is in the queue before the end that the view stops reading at, however
// late a board's thread gets to post it after it ended.
TEST_F(StationTest, TheResultIsQueuedBeforeTheEnd) {
    const std::string file = Image();
    auto lister = std::make_shared<FakeLister>();
    SleepyClock clock;
    station::StationConfig config = CoreConfig(file, lister);
    config.clock = &clock;
    station::Station st(config);
    boardsim::PtyBoard::Options silent;
    silent.faults.silent = true;  // few lines, each slowed by the clock
    auto board = Plug(Socket("fixture-a"), silent);
    lister->Set({{board->DevicePath(), "1-1.2"}});
    st.Poll();
    ASSERT_TRUE(Eventually([&] { return st.Totals().running == 0; }));
    st.Drain();  // as the view's Ctrl-C would, right when the last board has ended
    std::vector<station::EventKind> ends;
    for (station::StationEvent e; st.PopEvent(e);) {
        if (e.kind == station::EventKind::Result || e.kind == station::EventKind::Finished)
            ends.push_back(e.kind);
    }
    EXPECT_EQ(ends, (std::vector<station::EventKind>{station::EventKind::Result,
                                                      station::EventKind::Finished}));
    board->Stop();
}

#ifdef STATION_TEST_HID
// The HID station watches every bootloader: devices that appear are updated, one that leaves
// is seen to leave, a device that stays is not updated twice.
TEST_F(StationTest, HidBootloadersAreUpdatedAsTheyAppear) {
    fakehid::Reset();
    const std::string file = Image();
    boardsim::SimBoard first;
    boardsim::SimBoard second;
    fakehid::AddDevice("/dev/hidraw-fake1", 0x04D8, 0x003C, &first);
    fakehid::SetStrings("/dev/hidraw-fake1", L"SN-0001", L"Bootloader");
    fakehid::AddDevice("/dev/hidraw-other", 0x1234, 0x0001, nullptr);  // not a bootloader
    StationRun run(
        {"station", "hid", "--board", "2", "--record", Record(), "--count", "2", "--json", file});
    ASSERT_TRUE(Eventually([&] { return ReadLines(Record()).size() == 1; }));
    std::this_thread::sleep_for(800ms);  // still present: not taken again
    fakehid::Unplug("/dev/hidraw-fake1");
    fakehid::AddDevice("/dev/hidraw-fake2", 0x04D8, 0x003C, &second);
    EXPECT_EQ(run.Finish(), 0) << run.err;
    EXPECT_TRUE(boardsim::BoardHoldsFile(first, file));
    EXPECT_TRUE(boardsim::BoardHoldsFile(second, file));
    EXPECT_TRUE(second.ApplicationStarted());
    const auto lines = ReadLines(Record());
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const JsonLine j = JsonLine::Parse(line);
        EXPECT_EQ(j.Str("command"), "hid");
        EXPECT_EQ(j.Str("class"), "passed");
        EXPECT_EQ(j.Str("slot"), j.Str("device"));
        // The unit as the library names it; the fake's paths are unknown to sysfs.
        const bool named = j.Str("device") == "/dev/hidraw-fake1";
        EXPECT_EQ(j.Str("serialNumber"), named ? "SN-0001" : "null");
        EXPECT_EQ(j.Str("usbId"), "04d8:003c");
        EXPECT_EQ(j.Str("usbPath"), "null");
    }
    std::vector<std::string> arrivals;
    for (const JsonLine& j : run.Json()) {
        if (j.Str("type") == "arrival")
            arrivals.push_back(j.Str("serialNumber"));
    }
    EXPECT_EQ(arrivals, (std::vector<std::string>{"SN-0001", "null"}));
    int departures = 0;
    for (const JsonLine& j : run.Json())
        departures += j.Str("type") == "departure" && j.Str("device") == "/dev/hidraw-fake1";
    EXPECT_EQ(departures, 1);
    fakehid::Reset();
}

// The child of the test below: three bootloaders, the second held in its first write by a
// driver that never returns, and a fourth plugged in once the two others are recorded.
// Ends the process (not reached when bootflash ends it).
[[noreturn]] void StationWithAHeldBoard(const std::string& file, const std::string& record,
                                        const std::string& outPath) {
    fakehid::Reset();
    static boardsim::SimBoard boards[4];
    fakehid::AddDevice("/dev/hidraw-a", 0x04D8, 0x003C, &boards[0]);
    fakehid::AddDevice("/dev/hidraw-held", 0x04D8, 0x003C, &boards[1]);
    fakehid::SetWriteDelay("/dev/hidraw-held", 600000);
    fakehid::AddDevice("/dev/hidraw-c", 0x04D8, 0x003C, &boards[2]);
    std::thread([record] {
        if (Eventually([&] { return ReadLines(record).size() == 2; }))
            fakehid::AddDevice("/dev/hidraw-later", 0x04D8, 0x003C, &boards[3]);
    }).detach();
    std::vector<std::string> args = {"bootflash", "station", "hid", "--board", "2", "--record",
                                     record,      "--count", "4",   "--json",  file};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    cli::CliEnv env;
    env.out = std::fopen(outPath.c_str(), "w");
    env.err = std::fopen((outPath + ".err").c_str(), "w");
    const int code = cli::BootflashMain(static_cast<int>(argv.size()), argv.data(), env);
    std::fflush(nullptr);
    std::_Exit(code == 70 ? 12 : 11);
}

// A board whose driver never lets go is recorded link-held while the others are verified and
// recorded and a later arrival is still taken; the process ends with 70 only after the
// summary.
TEST(StationHidDeathTest, AHeldBoardIsRecordedAndNothingElseStops) {
    GTEST_FLAG_SET(death_test_style, "fast");
    testsupport::TempDir dir;
    const std::string file = dir.Write(
        "fw.hex", testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(4000, 5), 32));
    const std::string record = (dir.Path() / "record.jsonl").string();
    const std::string outPath = (dir.Path() / "out.jsonl").string();
    EXPECT_EXIT(StationWithAHeldBoard(file, record, outPath), ::testing::ExitedWithCode(70), "");

    std::map<std::string, JsonLine> byDevice;
    for (const std::string& line : ReadLines(record)) {
        const JsonLine j = JsonLine::Parse(line);
        byDevice[j.Str("device")] = j;
    }
    ASSERT_EQ(byDevice.size(), 4u);
    for (const char* device : {"/dev/hidraw-a", "/dev/hidraw-c", "/dev/hidraw-later"}) {
        EXPECT_EQ(byDevice[device].Str("class"), "passed") << device;
        EXPECT_EQ(byDevice[device].Str("result"), "verified") << device;
    }
    EXPECT_EQ(byDevice["/dev/hidraw-held"].Str("class"), "failed");
    EXPECT_EQ(byDevice["/dev/hidraw-held"].Str("result"), "link-held");
    EXPECT_EQ(byDevice["/dev/hidraw-held"].Int("exit"), 70);

    const std::vector<std::string> out = ReadLines(outPath);
    ASSERT_FALSE(out.empty());
    std::string heldReason;
    for (const std::string& line : out) {
        const JsonLine j = JsonLine::Parse(line);
        if (j.Str("type") == "result" && j.Str("device") == "/dev/hidraw-held")
            heldReason = j.Str("reason");
    }
    EXPECT_EQ(heldReason, seq::kWorkerHeld);
    const JsonLine summary = JsonLine::Parse(out.back());
    EXPECT_EQ(summary.Str("type"), "summary");
    EXPECT_EQ(summary.Int("passed"), 3);
    EXPECT_EQ(summary.Int("failed"), 1);
    EXPECT_EQ(summary.Int("exit"), 70);
}
#endif

}  // namespace
