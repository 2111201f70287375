// boardsim: a simulated bootloader board on a pseudo-terminal. Prints the terminal's device
// path, then serves requests until interrupted.

#include <getopt.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/boardsim/pty_board.h"

namespace {

// The signal handler sets this and main's wait loop polls it; it is all that passes between the
// two.
std::atomic<bool> gStop{false};

// Only sets the flag. Stopping the board, writing the flash file and printing are left to main,
// because stdio and file streams may not be used inside a signal handler.
void OnSignal(int) {
    gStop = true;
}

// Goes to stdout with exit code 0 when help was asked for, and to stderr with exit code 2 after a
// bad command line.
void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: boardsim [options]\n"
        "A simulated bootloader board behind a pseudo-terminal. Prints the device path to\n"
        "open, then answers requests until interrupted (Ctrl-C).\n\n"
        "  --link PATH          also create a symbolic link PATH to the device\n"
        "  --baud N             line rate for pacing (default 115200); 0: no pacing\n"
        "  --flash-in FILE      start with this flash model (as --flash-out writes it)\n"
        "  --flash-out FILE     on exit, write the 5 MiB flash model (from 0x1D000000) to FILE\n"
        "  --quiet              no request log on stderr\n"
        "faults:\n"
        "  --silent             never answer\n"
        "  --ignore CODE        never answer this command code (1..5)\n"
        "  --wrong-crc          answer QueryCrc with a wrong CRC\n"
        "  --stop-after N       stop answering after N Program requests\n"
        "  --vanish-after N     close the terminal after N Program requests\n"
        "  --erase-delay MS     an erase keeps the board busy MS milliseconds\n"
        "  --delay MS           every answer comes MS milliseconds late\n"
        "  --drop R | --corrupt R | --duplicate R | --noise R   fault rates, 0..1\n"
        "  --split              answers arrive a byte at a time\n"
        "  --seed N             seed for the fault rates\n");
}

}  // namespace

// The order matters: the flash model is loaded before the board starts serving and saved after it
// has stopped. Exit codes are 0 for a normal end or --help, 1 when a file or the terminal fails,
// and 2 for a bad command line.
int main(int argc, char** argv) {
    boardsim::PtyBoard::Options options;
    options.log = true;
    std::string flashIn;
    std::string flashOut;
    // getopt_long hands these values back as its result. They run from 1 to 19, which keeps them
    // clear of '?' (63), its answer to an option it does not know.
    enum {
        kLink = 1,
        kBaud,
        kFlashIn,
        kFlashOut,
        kQuiet,
        kSilent,
        kIgnore,
        kWrongCrc,
        kStopAfter,
        kVanish,
        kEraseDelay,
        kDelay,
        kDrop,
        kCorrupt,
        kDuplicate,
        kNoise,
        kSplit,
        kSeed,
        kHelp
    };
    // A null third field makes getopt_long return the fourth, so each row leads to its case below.
    // Long names may be shortened while they stay unique (--dr means --drop), so a new name can
    // make an old short form ambiguous. The row of zeros ends the table.
    const option longOptions[] = {{"link", required_argument, nullptr, kLink},
                                  {"baud", required_argument, nullptr, kBaud},
                                  {"flash-in", required_argument, nullptr, kFlashIn},
                                  {"flash-out", required_argument, nullptr, kFlashOut},
                                  {"quiet", no_argument, nullptr, kQuiet},
                                  {"silent", no_argument, nullptr, kSilent},
                                  {"ignore", required_argument, nullptr, kIgnore},
                                  {"wrong-crc", no_argument, nullptr, kWrongCrc},
                                  {"stop-after", required_argument, nullptr, kStopAfter},
                                  {"vanish-after", required_argument, nullptr, kVanish},
                                  {"erase-delay", required_argument, nullptr, kEraseDelay},
                                  {"delay", required_argument, nullptr, kDelay},
                                  {"drop", required_argument, nullptr, kDrop},
                                  {"corrupt", required_argument, nullptr, kCorrupt},
                                  {"duplicate", required_argument, nullptr, kDuplicate},
                                  {"noise", required_argument, nullptr, kNoise},
                                  {"split", no_argument, nullptr, kSplit},
                                  {"seed", required_argument, nullptr, kSeed},
                                  {"help", no_argument, nullptr, kHelp},
                                  {nullptr, 0, nullptr, 0}};
    int opt;
    // The empty short-option string sends any single-letter option to the default case. When an
    // option is repeated, the last one wins.
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        auto& f = options.faults;
        switch (opt) {
            case kLink:
                options.linkPath = optarg;
                break;
            case kBaud:
                options.baud = std::atof(optarg);
                break;
            case kFlashIn:
                flashIn = optarg;
                break;
            case kFlashOut:
                flashOut = optarg;
                break;
            case kQuiet:
                options.log = false;
                break;
            case kSilent:
                f.silent = true;
                break;
            case kIgnore:
                f.ignoreCommand = static_cast<std::uint8_t>(std::atoi(optarg));
                break;
            case kWrongCrc:
                f.wrongCrc = true;
                break;
            case kStopAfter:
                f.stopAfterPrograms = std::atoi(optarg);
                break;
            case kVanish:
                // Kept in the terminal's options and not among the faults: this one closes the
                // terminal, which ends the wait loop through Vanished(), while --stop-after only
                // ends the answers.
                options.vanishAfterPrograms = std::atoi(optarg);
                break;
            case kEraseDelay:
                f.eraseDelayMs = static_cast<std::uint32_t>(std::atoi(optarg));
                break;
            case kDelay:
                f.delayMs = static_cast<std::uint32_t>(std::atoi(optarg));
                break;
            case kDrop:
                f.dropRate = std::atof(optarg);
                break;
            case kCorrupt:
                f.corruptRate = std::atof(optarg);
                break;
            case kDuplicate:
                f.duplicateRate = std::atof(optarg);
                break;
            case kNoise:
                f.noiseRate = std::atof(optarg);
                break;
            case kSplit:
                f.splitResponses = true;
                break;
            case kSeed:
                // Read in base 10 only, so 0x10 gives seed 0.
                f.seed = std::strtoull(optarg, nullptr, 10);
                break;
            case kHelp:
                Usage(stdout);
                return 0;
            // Also reached when an option lacks its argument; getopt_long has by then printed its
            // own message to stderr.
            default:
                Usage(stderr);
                return 2;
        }
    }
    // Anything left over is an argument without an option. For "boardsim --quiet foo", argc is 3
    // and optind stops at 2, so usage is shown.
    if (optind != argc) {
        Usage(stderr);
        return 2;
    }

    boardsim::PtyBoard board(options);
    if (!flashIn.empty()) {
        std::ifstream in(flashIn, std::ios::binary);
        std::vector<char> bytes(boardsim::kFlashSize);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A file shorter than the flash sets the stream's fail bit but is accepted: 1000 bytes
        // give a gcount of 1000, and only those are passed on. A missing or empty file gives 0 and
        // is refused. Bytes beyond kFlashSize are not read.
        if (in.bad() || in.gcount() == 0) {
            std::fprintf(stderr, "boardsim: cannot read %s\n", flashIn.c_str());
            return 1;
        }
        board.Board().LoadFlash(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                static_cast<std::size_t>(in.gcount()));
    }
    std::string error;
    if (!board.Start(&error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return 1;
    }
    // Installed before the path is printed, so a script that reads the path and interrupts at once
    // still gets an orderly stop and its flash file. Until here a signal ends the process by
    // default action.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("%s\n", board.DevicePath().c_str());
    // Stdout is fully buffered when it is a pipe. Without the flush, a script waiting for the path
    // would see nothing until the program ends.
    std::fflush(stdout);
    while (!gStop.load() && !board.Vanished()) {
        struct timespec ts {
            0, 50 * 1000 * 1000
        };
        // A signal taken by this thread cuts the sleep short. One that lands elsewhere, or just
        // after the loop's test, is noticed within 50 ms.
        nanosleep(&ts, nullptr);
    }
    // Needed before the flash is read below, so that no request is still changing it. It runs
    // after a vanished terminal as well as after a signal.
    board.Stop();
    if (!flashOut.empty()) {
        std::ofstream out(flashOut, std::ios::binary);
        // Writes the full kFlashSize whatever --flash-in supplied, so the file can be given back
        // to --flash-in as a complete model.
        out.write(reinterpret_cast<const char*>(board.Board().Flash()), boardsim::kFlashSize);
        if (!out) {
            std::fprintf(stderr, "boardsim: cannot write %s\n", flashOut.c_str());
            return 1;
        }
    }
    // On stderr like the request log, which leaves the device path as the only line on stdout.
    if (options.log) {
        std::fprintf(stderr, "boardsim: stopped; application %s\n",
                     board.Board().ApplicationStarted() ? "started" : "not started");
    }
    return 0;
}
