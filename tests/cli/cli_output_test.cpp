// bootflash's output: the progress bar's throttle and form, JSON lines, and a log line never
// written over a bar.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli_output.h"
#include "record/json_text.h"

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

// Names come from the file system and the command line in any encoding: what is not UTF-8
// becomes U+FFFD, one per stray byte; well-formed UTF-8 passes as it is.
TEST(CliOutput, JsonStringsAreUtf8WhateverTheText) {
    const std::pair<std::string, std::string> cases[] = {
        {"fw\xE9.hex", "\"fw\\ufffd.hex\""},                       // Latin-1
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},            // UTF-8 kept
        {"\xF0\x9F\x93\x81", "\"\xF0\x9F\x93\x81\""},              // four bytes kept
        {"a\xC3", "\"a\\ufffd\""},                                 // cut short at the end
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                        // overlong
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
        {"\xE2\x80x", "\"\\ufffd\\ufffdx\""},                      // missing continuation
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(records::JsonString(text), json) << text;
}

// What a terminal or a plain log shows of a name: nothing that moves the cursor, starts a
// sequence (also the one-byte CSI of C1), reorders the text or is not UTF-8; the rest as it is.
TEST(CliOutput, NamesArePrintableOnATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"COM5", "COM5"},
        {"C:\\fw\\app.hex", "C:\\fw\\app.hex"},         // a Windows path as it is
        {"a\nb\r\tc", "a\\nb\\r\\tc"},                  // no new line, no return
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},      // no sequence, no bell
        {"\xC2\x9Bm", "\\u009bm"},                      // C1's CSI
        {"fw\xE2\x80\xAExeh.exe", "fw\\u202exeh.exe"},  // right-to-left override
        {"fw\xE9.hex", "fw\\xe9.hex"},                  // Latin-1
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x81", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x81"},  // UTF-8
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(records::Printable(text), shown) << text;
}

TEST(CliOutput, SeveralBoardsShareOneConsole) {
    // Two boards on a terminal: lines carry their board's name, the bars (one per board) are
    // taken away before a line is written and drawn again below it.
    Captured c;
    Clock::time_point t{};
    cli::BoardConsole console(c.err, {"ttyACM0", "ttyACM10"}, true, [&] { return t; });
    cli::CliOutput first(c.out, c.err, {false, false, true}, [&] { return t; });
    cli::CliOutput second(c.out, c.err, {false, false, true}, [&] { return t; });
    first.JoinConsole(&console, 0, "ttyACM0", "port", "/dev/ttyACM0");
    second.JoinConsole(&console, 1, "ttyACM10", "port", "/dev/ttyACM10");
    first.Log("");
    second.Progress("program", 50, 200, 1000);
    first.Log("Connected");
    second.Error("Timeout detected. Operation failed.");
    second.Result("stalled", 5);
    EXPECT_EQ(Captured::Read(c.out), "[ttyACM0]\n[ttyACM0] Connected\n");
    const std::string err = Captured::Read(c.err);
    EXPECT_NE(err.find("ttyACM0   waiting\033[K\nttyACM10  [#######.......................]  "
                       "25%  50/200 records\033[K\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\033[2A\r\033[J[ttyACM10] error: Timeout detected. Operation failed.\n"),
              std::string::npos)
        << err;
    // Cleared before each of the two lines after the first; the bar of the progress came
    // within a quarter second of the first draw, so it waited for the next line.
    EXPECT_EQ(Count(err, "\033[2A\r\033[J"), 2);

    // JSON objects carry the board's port instead; no bars.
    Captured j;
    cli::BoardConsole quiet(j.err, {"hidraw1"}, false);
    cli::CliOutput json(j.out, j.err, {true, false, true});
    json.JoinConsole(&quiet, 0, "hidraw1", "device", "/dev/hidraw1");
    json.Log("Connected");
    json.Progress("program", 1, 2, 10);
    json.Result("verified", 0);
    EXPECT_EQ(Captured::Read(j.out),
              "{\"type\":\"log\",\"device\":\"/dev/hidraw1\",\"text\":\"Connected\"}\n"
              "{\"type\":\"progress\",\"device\":\"/dev/hidraw1\",\"phase\":\"program\","
              "\"position\":1,\"range\":2}\n"
              "{\"type\":\"result\",\"device\":\"/dev/hidraw1\",\"outcome\":\"verified\","
              "\"exit\":0}\n");
    EXPECT_EQ(Captured::Read(j.err), "");
}

}  // namespace
