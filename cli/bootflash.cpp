#include "cli/bootflash.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/platform.h"
#include "engine/hex_source.h"

#ifndef BOOTFLASH_VERSION
#define BOOTFLASH_VERSION "unknown"
#endif

namespace cli {
namespace {

const char* const kUsage =
    "usage: bootflash serial --port PORT --board 1|2 [options] FILE\n"
    "       bootflash hid --board 1|2 [--device PATH] [options] FILE\n"
    "       bootflash info FILE\n"
    "       bootflash ports\n"
    "       bootflash devices\n"
    "       bootflash --help | --version\n";

const char* const kHelpHead =
    "\n"
    "Updates a board's firmware through its bootloader, as the windows of the two update\n"
    "programs do: query, erase, program the Intel HEX FILE, verify the board's CRC, start it.\n"
    "\n"
    "commands:\n"
    "  serial     the panel's boards over their USB serial port (115200 8N1)\n"
    "  hid        the portable instrument's boards over USB HID (04d8:003c);\n"
    "             the application is started on board 2 (Display) only\n"
    "  info       checks FILE and prints its lines, records and the range and CRC-16 to verify\n"
    "  ports      the serial ports present: name, USB vendor:product and description\n"
    "  devices    the HID bootloaders present, with their device paths\n"
    "\n"
    "options:\n";

// Between the two: the --port line, which says what a port name looks like on this platform.
const char* const kHelpTail =
    "  --board 1|2       serial: 1 Panel Interface, 2 Data Acquisition; hid: 1 Interface, 2 "
    "Display\n"
    "  --device PATH     hid: this device instead of the first bootloader found\n"
    "  --wait SECONDS    wait for the port or the board to appear before connecting\n"
    "  --json            one JSON object a line on stdout: log, progress, message, result\n"
    "  --quiet           errors only\n"
    "\n"
    "The log goes to stdout line by line; an error box becomes an \"error: \" line on stderr;\n"
    "a progress bar is drawn on stderr while programming when it is a terminal.\n"
    "\n"
    "exit codes:\n"
    "  0    verified and started (verified, for the HID Interface board)\n"
    "  1    verification failed: the board's CRC differs; the board was not started\n"
    "  2    bad arguments, or the HEX file refused\n"
    "  3    port or device not found or not opened\n"
    "  4    no response from the board\n"
    "  5    stalled: the transfer stood still (timeout)\n"
    "  130  interrupted (Ctrl-C): the worker stopped and the port or device closed\n";

void PrintHelp(const CliEnv& env) {
    std::fprintf(env.out, "%s%s  --port PORT       serial port: %s\n%s", kUsage, kHelpHead,
                 PortOptionHelp(), kHelpTail);
}

int UsageError(const CliEnv& env, const std::string& problem) {
    std::fprintf(env.err, "bootflash: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

int Info(const std::string& file, const CliEnv& env) {
    boot::HexSource hex;
    if (!hex.Open(file)) {
        std::fprintf(env.err, "error: %s\n", hex.Refusal().Describe().c_str());
        return kExitUsage;
    }
    boot::FlashImage image;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    hex.LoadImage(image, start, length, crc);
    std::fprintf(env.out, "lines=%u\nrecords=%u\nstart=0x%08X\nlength=%u\ncrc=0x%04X\n",
                 hex.Content()->lineCount, hex.Content()->recordCount, static_cast<unsigned>(start),
                 static_cast<unsigned>(length), static_cast<unsigned>(crc));
    return 0;
}

}  // namespace

int BootflashMain(int argc, char** argv, const CliEnv& env) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return UsageError(env, "a command is needed");
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        PrintHelp(env);
        return 0;
    }
    if (command == "--version") {
        std::fprintf(env.out, "bootflash %s\n", BOOTFLASH_VERSION);
        return 0;
    }

    UpdateArgs update;
    update.output.stderrIsTerminal = env.stderrIsTerminal;
    std::vector<std::string> positional;
    bool sawBoard = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= args.size())
                return false;
            *into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            PrintHelp(env);
            return 0;
        } else if (a == "--port") {
            if (!value(&update.port) || update.port.empty())
                return UsageError(env, "--port needs a port name");
        } else if (a == "--device") {
            if (!value(&update.device) || update.device.empty())
                return UsageError(env, "--device needs a path");
        } else if (a == "--board") {
            if (!value(&v) || (v != "1" && v != "2"))
                return UsageError(env, "--board must be 1 or 2");
            update.board = v[0] - '0';
            sawBoard = true;
        } else if (a == "--wait") {
            char* end = nullptr;
            if (!value(&v))
                return UsageError(env, "--wait needs a number of seconds");
            update.waitSeconds = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || update.waitSeconds < 0) {
                return UsageError(env, "--wait needs a number of seconds");
            }
        } else if (a == "--json") {
            update.output.json = true;
        } else if (a == "--quiet" || a == "-q") {
            update.output.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(env, "unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }

    if (command == "info") {
        if (positional.size() != 1)
            return UsageError(env, "info takes one FILE");
        return Info(positional[0], env);
    }
    if (command == "ports" || command == "devices") {
        if (!positional.empty())
            return UsageError(env, command + " takes no FILE");
        return command == "ports" ? ListPorts(env) : ListDevices(env);
    }
    if (command != "serial" && command != "hid")
        return UsageError(env, "unknown command " + command);
    if (positional.size() != 1)
        return UsageError(env, command + " takes one FILE");
    if (!sawBoard)
        return UsageError(env, "--board 1|2 is needed");
    update.file = positional[0];
    if (command == "serial") {
        if (update.port.empty())
            return UsageError(env, "serial needs --port");
        if (!update.device.empty())
            return UsageError(env, "--device is for hid");
        return RunSerial(update, env);
    }
    if (!update.port.empty())
        return UsageError(env, "--port is for serial");
    return RunHid(update, env);
}

}  // namespace cli
