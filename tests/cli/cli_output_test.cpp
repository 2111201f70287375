// bootflash's output: the progress bar's throttle and form, JSON lines, and a log line never
// written over a bar.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli_output.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Captured {
    Captured() : out(std::tmpfile()), err(std::tmpfile()) {}
    ~Captured() {
        std::fclose(out);
        std::fclose(err);
    }
    static std::string Read(std::FILE* f) {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char buf[1024];
        while (const std::size_t n = std::fread(buf, 1, sizeof buf, f))
            s.append(buf, n);
        return s;
    }
    std::FILE* out;
    std::FILE* err;
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(CliOutput, BarDrawsAtMostFourTimesASecondOnATerminal) {
    Captured c;
    Clock::time_point t{};
    cli::CliOutput out(c.out, c.err, {false, false, true}, [&] { return t; });
    t += std::chrono::seconds(1);
    out.Progress("program", 10, 100, 10000);  // drawn
    t += std::chrono::milliseconds(100);
    out.Progress("program", 20, 100, 10000);  // too soon
    t += std::chrono::milliseconds(200);
    out.Progress("program", 30, 100, 10000);  // drawn
    t += std::chrono::milliseconds(300);
    out.Progress("program", 30, 100, 10000);  // did not move
    const std::string err = Captured::Read(c.err);
    EXPECT_EQ(Count(err, "records"), 2) << err;
    EXPECT_NE(err.find(" 30%  30/100 records"), std::string::npos) << err;
    EXPECT_EQ(Captured::Read(c.out), "");
}

TEST(CliOutput, BarShowsRateAndTimeLeft) {
    Captured c;
    Clock::time_point t{};
    cli::CliOutput out(c.out, c.err, {false, false, true}, [&] { return t; });
    out.Progress("program", 0, 400, 80000);  // the phase starts
    t += std::chrono::seconds(10);
    out.Progress("program", 100, 400, 80000);  // a quarter in 10 s: 2 kB/s, 30 s left
    const std::string err = Captured::Read(c.err);
    EXPECT_NE(err.find(" 25%  100/400 records  2.0 kB/s  0:30 left"), std::string::npos) << err;
}

TEST(CliOutput, NoBarWhenStderrIsNotATerminalOrQuiet) {
    for (const cli::CliOutput::Options o : {cli::CliOutput::Options{false, false, false},
                                            cli::CliOutput::Options{false, true, true}}) {
        Captured c;
        cli::CliOutput out(c.out, c.err, o);
        out.Progress("program", 5, 10, 100);
        out.EndProgress();
        EXPECT_EQ(Captured::Read(c.err), "");
        EXPECT_EQ(Captured::Read(c.out), "");
    }
}

TEST(CliOutput, ALogLineClearsTheBarFirst) {
    Captured c;
    cli::CliOutput out(c.out, c.err, {false, false, true});
    out.Progress("program", 5, 10, 100);
    out.Log("Programming complete");
    const std::string err = Captured::Read(c.err);
    ASSERT_GE(err.size(), 4u);
    EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
    EXPECT_EQ(Captured::Read(c.out), "Programming complete\n");
}

TEST(CliOutput, JsonLines) {
    Captured c;
    Clock::time_point t{};
    cli::CliOutput out(c.out, c.err, {true, false, false}, [&] { return t; });
    out.Log("a \"quoted\" line\twith\\ \x01 and micro\u2013B");
    out.Progress("program", 3, 9, 100);
    out.Error("Device not found");
    out.Result("not-opened", 3);
    EXPECT_EQ(Captured::Read(c.out),
              "{\"type\":\"log\",\"text\":\"a \\\"quoted\\\" line\\twith\\\\ \\u0001 and "
              "micro\u2013B\"}\n"
              "{\"type\":\"progress\",\"phase\":\"program\",\"position\":3,\"range\":9}\n"
              "{\"type\":\"message\",\"text\":\"Device not found\"}\n"
              "{\"type\":\"result\",\"outcome\":\"not-opened\",\"exit\":3}\n");
    EXPECT_EQ(Captured::Read(c.err), "error: Device not found\n");
}

}  // namespace
