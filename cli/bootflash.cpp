/*
 * Turns bootflash's command line into one call of a command function and returns that call's exit
 * code. The words are first gathered into an UpdateArgs, in any order, and only afterwards held
 * against the command, because the command may follow its options. Then the targets are compared
 * for duplicates, the HEX file is read and the record is opened, in that order, so a bad argument
 * ends the run before a board is touched. The info command goes its own way: it reads the file,
 * computes the range and CRC, and prints them without any board.
 */
#include "cli/bootflash.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_output.h"
#include "cli/platform.h"
#include "engine/hex_source.h"
#include "record/json_text.h"
#include "record/run_record.h"
#include "serial_updater/serial_link.h"

#ifndef BOOTFLASH_VERSION
// The build may define the version itself; this value stands in when it does not, so --version has
// text to print either way.
#define BOOTFLASH_VERSION "unknown"
#endif

namespace cli {
namespace {

// Shared by two callers: UsageError prints it to stderr after the problem, PrintHelp puts it on
// stdout ahead of the longer help.
const char* const kUsage =
    "usage: bootflash serial --port PORT [--port PORT ...] --board 1|2 [options] FILE\n"
    "       bootflash hid --board 1|2 [--device PATH ... | --all] [options] FILE\n"
    "       bootflash station serial --board 1|2 --port PATTERN [--port PATTERN ...] [options] "
    "FILE\n"
    "       bootflash station hid --board 1|2 [options] FILE\n"
    "       bootflash info [--json | --quiet] FILE\n"
    "       bootflash ports\n"
    "       bootflash devices\n"
    "       bootflash --help | --version\n";

// Ends with the "options:" heading, because PrintHelp writes the --port line straight after it. An
// option added to the help belongs in kHelpTail.
const char* const kHelpHead =
    "\n"
    "Updates a board's firmware through its bootloader, as the windows of the two update\n"
    "programs do: query, erase, program the Intel HEX FILE, verify the board's CRC, start it.\n"
    "\n"
    "commands:\n"
    "  serial     the panel's boards over their USB serial port (115200 8N1)\n"
    "  hid        the portable instrument's boards over USB HID (04d8:003c);\n"
    "             the application is started on board 2 (Display) only\n"
    "  info       checks FILE and prints its lines, records, the range and CRC-16 to verify,\n"
    "             its SHA-256, and the records in boot flash, which are sent but not covered\n"
    "             by that CRC\n"
    "  ports      the serial ports present: name, USB vendor:product and description\n"
    "  devices    the HID bootloaders present, with their device paths\n"
    "  station    serial|hid: a production station; every board that appears on a port\n"
    "             matching a --port PATTERN (a name or a glob; usb:PATTERN takes only USB\n"
    "             devices' ports), or every HID bootloader that\n"
    "             appears, gets one update on arrival; a live table on a terminal\n"
    "\n"
    "options:\n";

// Between the two: the --port line, which says what a port name looks like on this platform.
const char* const kHelpTail =
    "  --board 1|2       serial: 1 Panel Interface, 2 Data Acquisition; hid: 1 Interface, 2 "
    "Display\n"
    "  --device PATH     hid: this device instead of the first bootloader found\n"
    "  --all             hid: every bootloader present\n"
    "  --verify-only     only compare the board with FILE: 0 when it holds it, 1 when not;\n"
    "                    nothing is erased or programmed and the board is not started\n"
    "  --skip-if-current compare first: a board that holds FILE is not erased nor\n"
    "                    programmed, and ends as a verified update ends\n"
    "  --record FILE     append one JSON line per board and run to FILE, a regular file (created\n"
    "                    when missing, opened anew for each line, so a rotated record is\n"
    "                    followed): each line whole or not at all; it names the unit by its\n"
    "                    serialNumber, usbId and usbPath (null when the system does not tell)\n"
    "  --wait SECONDS    wait for the port or the board to appear and to open (no permission\n"
    "                    yet, busy or in use: tried again) before connecting\n"
    "  --json            one JSON object a line on stdout: log, progress, message, result\n"
    "  --quiet           errors only\n"
    "  --count N         station: end after N boards have ended\n"
    "  --restart-window SECONDS\n"
    "                    station: a port that comes back in a socket after its board passed is\n"
    "                    that board's application (no record, not counted) when it has the\n"
    "                    board's USB serial number; within SECONDS (default 10) any other is\n"
    "                    asked QueryInfo: one that does not answer is the application, one that\n"
    "                    answers is a new board; 0: only the USB serial number tells\n"
    "  --busy-wait SECONDS\n"
    "                    station: a port in use, busy or not yet permitted when its board\n"
    "                    arrives is tried again for SECONDS (default 5) before the board fails\n"
    "                    not-opened\n"
    "\n"
    "Options may come before or after the command; \"--\" ends them (a FILE named -fw.hex).\n"
    "--board, --record, --wait, --count, --restart-window and --busy-wait are given once.\n"
    "The log goes to stdout line by line; an error box becomes an \"error: \" line on stderr\n"
    "(for a refused file with its reason);\n"
    "a progress bar is drawn on stderr while programming when it is a terminal.\n"
    "Several --port (or --device, or --all) update their boards at once: each line is\n"
    "prefixed with its board's [port], and a summary table ends the run.\n"
    "\n"
    "exit codes:\n"
    "  0    verified and started (verified, for the HID Interface board)\n"
    "  1    verification failed: the board's CRC differs; the board was not started\n"
    "  2    bad arguments, or the HEX file refused\n"
    "  3    port or device not found or not opened\n"
    "  4    no response from the board\n"
    "  5    stalled: the transfer stood still (timeout)\n"
    "  6    several boards: at least one did not succeed (its own code is in the summary);\n"
    "       station: at least one board failed (a port without bootloader is not a failure)\n"
    "  7    updated (it would have been 0), but the --record line could not be written;\n"
    "       station: no board failed, but a record line could not be written\n"
    "  70   a board's driver never let go of a cancelled transfer (link-held, recorded): the\n"
    "       others run on (a station keeps taking boards), and the process ends once every\n"
    "       result, record line and summary is written\n"
    "  130  interrupted by Ctrl-C, SIGTERM, SIGHUP or SIGQUIT: the worker stopped, the port or\n"
    "       device closed, the record says \"interrupted\"; a second one ends bootflash at\n"
    "       once (130, no record line)\n"
    "\n"
    "station: the first Ctrl-C (SIGTERM, SIGHUP, SIGQUIT) takes no new board and lets running\n"
    "updates finish; a second one stops them (interrupted, 130); a third ends it at once.\n";

// The texts are passed as arguments, not as the format, so a percent sign in one of them would
// print as it stands.
void PrintHelp(const CliEnv& env) {
    std::fprintf(env.out, "%s%s  --port PORT       serial port: %s\n%s", kUsage, kHelpHead,
                 PortOptionHelp(), kHelpTail);
}

// Returns the exit code so that a caller can report and leave in one statement. The text is plain
// and goes to stderr even when --json was given, since the options are not settled yet.
int UsageError(const CliEnv& env, const std::string& problem) {
    std::fprintf(env.err, "bootflash: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// What a port or device name stands for, so that one given twice in two spellings
// (ttyACM0, /dev/ttyACM0, a link to it) is seen as one.
std::string TargetIdentity(const std::string& name, bool port) {
#ifdef _WIN32
    // The name the port opens by: COM5, com5, "COM5 " and \\.\COM5 are one port.
    (void)port;
    // Blanks go first, then case, then the prefixes: a prefix is matched only at position 0, so a
    // leading blank would hide it. " \\.\com5 " becomes "\\.\com5", "\\.\COM5" and at last "COM5".
    std::string path = name;
    // isspace is defined only for unsigned char values and EOF, so the parameter type keeps a name
    // with non-ASCII bytes from reaching it as a negative number.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    path.erase(path.begin(), std::find_if_not(path.begin(), path.end(), blank));
    // base() of the reverse iterator points one past the last character that is not blank. A name
    // of blanks alone is already empty here, and the erase then does nothing.
    path.erase(std::find_if_not(path.rbegin(), path.rend(), blank).base(), path.end());
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* prefix : {"\\\\.\\", "\\\\?\\"}) {
        // A loop, so a prefix written twice is removed twice.
        while (path.rfind(prefix, 0) == 0)
            path.erase(0, std::strlen(prefix));
    }
    return path;
#else
    // A port may be given by its bare name, which DevicePath turns into a path first; a device is
    // already given as a path.
    const std::string path = port ? serial::SerialLink::DevicePath(name) : name;
    std::error_code ec;
    // The weak form resolves the part of the path that exists and keeps the rest, so a port that
    // has yet to appear, as with --wait, can still be compared.
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    // When the path cannot be resolved it is compared as spelled, and then only equal spellings
    // count as one target.
    return ec ? path : canonical.string();
#endif
}

// Checks a file without a board. Quiet mode prints no figures, so the exit code alone tells
// whether the file was accepted; a refusal is still reported.
int Info(const std::string& file, const CliOutput::Options& options, const CliEnv& env) {
    CliOutput out(env.out, env.err, options);
    // The last argument asks for the SHA-256 as well, which both output forms print when there is
    // one.
    const records::HexFileRead read = records::ReadHexOnce(file, env.interrupted, true);
    // No content means the file was refused or the read was interrupted. The two share the error
    // line but not the exit code, so a script can tell a Ctrl-C from a bad file.
    if (read.content == nullptr) {
        out.Error(read.refusal.Describe());
        return read.refusal.problem == boot::HexProblem::Interrupted ? kExitInterrupted
                                                                     : kExitUsage;
    }
    boot::HexSource hex;
    // Works on the content already read, so the figures printed belong to the same bytes as the
    // hash.
    hex.Open(read.content);
    boot::FlashImage image;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    // Gives the start, length and CRC through its reference parameters; Info prints these and has
    // no further use for the image.
    hex.LoadImage(image, start, length, crc);
    const boot::BootFlashRecords& boot = read.content->bootFlash;
    if (options.json) {
        // Holds only fields of bounded width: with ten-digit counts they take 126 characters. The
        // file name can be of any length and is therefore joined as a std::string below.
        char text[256];
        std::snprintf(text, sizeof text,
                      ",\"lines\":%u,\"records\":%u,\"start\":\"0x%08X\",\"length\":%u,"
                      "\"crc\":\"0x%04X\",\"uncoveredRecords\":%u",
                      read.content->lineCount, read.content->recordCount,
                      static_cast<unsigned>(start), static_cast<unsigned>(length),
                      static_cast<unsigned>(crc), boot.count);
        std::string line = "{\"type\":\"info\",\"file\":" + records::JsonString(file) + text;
        // The key is present in each info object; without a hash its value is a bare null, not an
        // empty string.
        line += ",\"sha256\":" + (read.sha256.empty() ? "null" : "\"" + read.sha256 + "\"");
        // The two addresses mean something only when there are such records, so with
        // "uncoveredRecords":0 these keys are left out.
        if (boot.count != 0) {
            // The buffer can be used again because its first content has already been copied into
            // line.
            std::snprintf(text, sizeof text,
                          ",\"uncoveredFirst\":\"0x%08X\",\"uncoveredLast\":\"0x%08X\"",
                          static_cast<unsigned>(boot.lowest), static_cast<unsigned>(boot.last));
            line += text;
        }
        std::fprintf(env.out, "%s}\n", line.c_str());
    } else if (!options.quiet) {
        std::fprintf(env.out, "lines=%u\nrecords=%u\nstart=0x%08X\nlength=%u\ncrc=0x%04X\n",
                     read.content->lineCount, read.content->recordCount,
                     static_cast<unsigned>(start), static_cast<unsigned>(length),
                     static_cast<unsigned>(crc));
        if (!read.sha256.empty())
            std::fprintf(env.out, "sha256=%s\n", read.sha256.c_str());
        if (boot.count != 0) {
            std::fprintf(env.out, "uncovered=%s in boot flash: sent, not covered by the CRC\n",
                         boot::DescribeBootFlash(boot).c_str());
        }
    }
    std::fflush(env.out);
    return 0;
}

// What each command takes besides its FILE; anything else given to it is refused.
bool TakesOption(const std::string& command, const std::string& option) {
    // The options the update commands have in common. "-q" needs no entry, as the parser notes it
    // down as "--quiet".
    static const std::set<std::string> kUpdate = {
        "--board", "--verify-only", "--skip-if-current", "--record", "--wait", "--json", "--quiet"};
    if (command == "serial")
        return option == "--port" || kUpdate.count(option) != 0;
    if (command == "hid")
        return option == "--device" || option == "--all" || kUpdate.count(option) != 0;
    if (command == "info")
        return option == "--json" || option == "--quiet";
    if (command == "station") {
        // Of the common options a station refuses --wait, having --busy-wait for its own arrivals.
        // --port passes here for both kinds of station, since only the word "station" is known;
        // BootflashMain refuses it for station hid.
        return option == "--port" || option == "--count" || option == "--restart-window" ||
               option == "--busy-wait" || (kUpdate.count(option) != 0 && option != "--wait");
    }
    // ports and devices end here: they take no options.
    return false;
}

// A device path given through a symbolic link: the path the search lists it by.
std::string DevicePathOf(const std::string& given) {
#ifdef _WIN32
    return given;
#else
    std::error_code ec;
    // An error counts as "not a link", so a path that does not exist yet is returned as given.
    if (!std::filesystem::is_symlink(given, ec))
        return given;
    // Follows the whole chain of links: with /dev/display linked to /dev/hidraw0 the result is
    // /dev/hidraw0. A link whose target is absent cannot be resolved and stays as given.
    const auto target = std::filesystem::canonical(given, ec);
    return ec ? given : target.string();
#endif
}

}  // namespace

// Parses, checks and dispatches. Each check returns at once, so the first problem found is the
// only one reported.
int BootflashMain(int argc, char** argv, const CliEnv& env) {
    // argv[0], the program's name, is skipped; argc must therefore be at least 1.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return UsageError(env, "a command is needed");

    // Options may come before or after the command: the command is the first word that is
    // neither an option nor an option's value.
    UpdateArgs update;
    update.output.stderrIsTerminal = env.stderrIsTerminal;
    std::string command;
    std::vector<std::string> positional;
    // Kept as a list because the command may still be unknown when an option is read; the check
    // against TakesOption follows after the loop.
    std::vector<std::string> given;  ///< every option, to hold against the command
    std::string recordPath;
    bool sawBoard = false;
    bool optionsEnded = false;         ///< after "--" every word is the command or a FILE
    std::set<std::string> singleSeen;  ///< options that take one value, given so far
    std::uint64_t stationCount = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the value, so the loop does not read it again as a word of its own. The
        // next word is taken even when it begins with a dash. The reference a was bound before the
        // move and still names the option.
        auto value = [&](std::string* into) {
            if (i + 1 >= args.size())
                return false;
            *into = args[++i];
            return true;
        };
        std::string v;
        // The first "--" only sets the flag; a later one is an ordinary word. In "serial --port
        // ttyACM0 --board 1 -- -fw.hex" the last word becomes the FILE.
        if (optionsEnded || a == "--") {
            if (optionsEnded && command.empty())
                command = a;
            else if (optionsEnded)
                positional.push_back(a);
            optionsEnded = true;
            continue;
        }
        // A lone "-" is not an option: it is not noted here and falls through to the command or
        // the FILE below.
        if (a.size() > 1 && a[0] == '-')
            given.push_back(a == "-q" ? "--quiet" : a);
        // The last of two values must not win unseen: which board, which record, how long.
        if ((a == "--board" || a == "--record" || a == "--wait" || a == "--count" ||
             a == "--restart-window" || a == "--busy-wait") &&
            !singleSeen.insert(a).second)
            return UsageError(env, a + " is given twice");
        // Answered on the spot: words after it are not looked at, while an error before it has
        // already ended the run.
        if (a == "--help" || a == "-h") {
            PrintHelp(env);
            return 0;
        } else if (a == "--version") {
            std::fprintf(env.out, "bootflash %s\n", BOOTFLASH_VERSION);
            return 0;
        } else if (a == "--port") {
            if (!value(&v) || v.empty())
                return UsageError(env, "--port needs a port name");
            update.ports.push_back(v);
        } else if (a == "--device") {
            if (!value(&v) || v.empty())
                return UsageError(env, "--device needs a path");
            update.devices.push_back(v);
        } else if (a == "--all") {
            update.allDevices = true;
            // recordOptions gathers such options in the order given, with their values where they
            // have one.
            update.recordOptions.push_back(a);
        } else if (a == "--verify-only" || a == "--skip-if-current") {
            const auto mode =
                a == "--verify-only" ? seq::UpdateMode::VerifyOnly : seq::UpdateMode::SkipIfCurrent;
            // Giving the same mode twice is harmless and passes; only the other mode is refused,
            // whichever came first.
            if (update.mode != seq::UpdateMode::Update && update.mode != mode)
                return UsageError(env, "--verify-only and --skip-if-current exclude each other");
            update.mode = mode;
            update.recordOptions.push_back(a);
        } else if (a == "--record") {
            if (!value(&recordPath) || recordPath.empty())
                return UsageError(env, "--record needs a file");
        } else if (a == "--board") {
            if (!value(&v) || (v != "1" && v != "2"))
                return UsageError(env, "--board must be 1 or 2");
            // The check above leaves only "1" or "2", so the subtraction gives 1 or 2.
            update.board = v[0] - '0';
            sawBoard = true;
        } else if (a == "--wait") {
            char* end = nullptr;
            if (!value(&v))
                return UsageError(env, "--wait needs a number of seconds");
            update.waitSeconds = std::strtod(v.c_str(), &end);
            // The whole word must be a number: "0.5" passes, "5s" stops at the s and is refused,
            // and an empty value leaves end at its start.
            if (end == v.c_str() || *end != '\0' || update.waitSeconds < 0) {
                return UsageError(env, "--wait needs a number of seconds");
            }
            update.recordOptions.insert(update.recordOptions.end(), {a, v});
        } else if (a == "--restart-window" || a == "--busy-wait") {
            char* end = nullptr;
            // A missing value leaves end null and seconds at -1, so the one test below covers it
            // too. Written as !(seconds >= 0), that test also refuses "nan", which strtod accepts
            // and which compares false with everything.
            double seconds = -1;
            if (value(&v))
                seconds = std::strtod(v.c_str(), &end);
            // A day is more than any bench needs, and its milliseconds fit.
            if (end == nullptr || end == v.c_str() || *end != '\0' || !(seconds >= 0) ||
                seconds > 86400)
                return UsageError(env, a + " needs a number of seconds");
            (a == "--busy-wait" ? update.busyWaitSeconds : update.restartWindowSeconds) = seconds;
            update.recordOptions.insert(update.recordOptions.end(), {a, v});
        } else if (a == "--count") {
            char* end = nullptr;
            // strtoull accepts a minus sign and wraps, so "-1" would become an enormous count; a
            // leading dash is refused before it is called.
            if (!value(&v) || v.empty() || v[0] == '-')
                return UsageError(env, "--count needs a number of boards");
            stationCount = std::strtoull(v.c_str(), &end, 10);
            // 0 is refused because RunStation receives 0 when --count was not given.
            if (*end != '\0' || stationCount == 0)
                return UsageError(env, "--count needs a number of boards");
        } else if (a == "--json") {
            update.output.json = true;
        } else if (a == "--quiet" || a == "-q") {
            update.output.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(env, "unknown option " + a);
        } else if (command.empty()) {
            command = a;
        } else {
            positional.push_back(a);
        }
    }
    // The bare word works like --help. It comes before the option check, so options given beside
    // it do not matter.
    if (command == "help") {
        PrintHelp(env);
        return 0;
    }
    // Reached when there were options but no command, as in "--board 1".
    if (command.empty())
        return UsageError(env, "a command is needed");
    if (command != "serial" && command != "hid" && command != "info" && command != "ports" &&
        command != "devices" && command != "station") {
        return UsageError(env, "unknown command " + command);
    }
    // Runs before the command's own checks, so a misplaced option is named rather than a missing
    // FILE.
    for (const std::string& option : given) {
        if (!TakesOption(command, option))
            return UsageError(env, option + " is not an option of " + command);
    }

    if (command == "info") {
        if (positional.size() != 1)
            return UsageError(env, "info takes one FILE");
        return Info(positional[0], update.output, env);
    }
    if (command == "ports" || command == "devices") {
        if (!positional.empty())
            return UsageError(env, command + " takes no FILE");
        return command == "ports" ? ListPorts(env) : ListDevices(env);
    }
    std::string transport;
    if (command == "station") {
        if (positional.empty() || (positional[0] != "serial" && positional[0] != "hid"))
            return UsageError(env, "station needs serial or hid");
        // For a station the first word after the command is the transport. Taking it out leaves
        // just the FILE, and the count check below then serves all the updating commands.
        transport = positional[0];
        positional.erase(positional.begin());
        if (transport == "hid" && !update.ports.empty())
            return UsageError(env, "--port is not an option of station hid");
    }
    if (positional.size() != 1)
        return UsageError(env, command + " takes one FILE");
    if (!sawBoard)
        return UsageError(env, "--board 1|2 is needed");
    update.file = positional[0];
    if (command == "station" && transport == "serial" && update.ports.empty())
        return UsageError(env, "station serial needs --port");
    // False for a station too, even a serial one. It then passes through the else branch
    // untouched, because TakesOption has already refused --all and --device for it.
    const bool isSerial = command == "serial";
    if (isSerial) {
        if (update.ports.empty())
            return UsageError(env, "serial needs --port");
    } else {
        if (update.allDevices && !update.devices.empty())
            return UsageError(env, "--all and --device exclude each other");
        // Done before the comparison below, and the resolved path is also the one the run uses.
        for (std::string& device : update.devices)
            device = DevicePathOf(device);
    }
    // Two runs on one board would fight over it: refused before anything starts.
    std::set<std::string> seen;
    // A station's ports are patterns, not targets, so its list is empty here and nothing is
    // compared.
    for (const std::string& target : command == "station" ? std::vector<std::string>{}
                                     : isSerial           ? update.ports
                                                          : update.devices) {
        // The set holds identities while the message shows the spelling: with --port ttyACM0
        // --port /dev/ttyACM0 the second insert fails and "/dev/ttyACM0 is given twice" is
        // printed.
        if (!seen.insert(TargetIdentity(target, isSerial)).second)
            return UsageError(env, target + " is given twice");
    }
    // Read once, for every board and for the record; a refused file is reported per board.
    // The station says the file's SHA-256 at start; the other commands need it for a record.
    const records::HexFileRead read = records::ReadHexOnce(
        update.file, env.interrupted, !recordPath.empty() || command == "station");
    // Null for a refused file. Unlike Info, this does not end the run: the refusal travels along
    // with it.
    update.content = read.content;
    update.refusal = read.refusal;
    // Lives in this function while update holds a plain pointer to it, so it must be declared
    // here, outside the if, to last through the Run call below.
    records::Recorder recorder;
    if (!recordPath.empty()) {
        std::string error;
        // Opened before any command starts, so a record that cannot be opened stops the run while
        // the boards are untouched.
        if (!recorder.Open(recordPath, update.file, read, &error)) {
            std::fprintf(env.err, "error: cannot open the record %s: %s\n", recordPath.c_str(),
                         error.c_str());
            return kExitUsage;
        }
        update.recorder = &recorder;
    }
    // The station also gets the read result itself, which carries the hash it announces.
    if (command == "station")
        return RunStation(update, transport == "hid", stationCount, read, env);
    return isSerial ? RunSerial(update, env) : RunHid(update, env);
}

}  // namespace cli
