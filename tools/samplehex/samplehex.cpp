// samplehex: writes a sample firmware image as Intel HEX, made here from a seeded pattern, for
// the demo, the benchmarks and anyone trying the programs without a real file.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/hex_builder.h"

namespace {

// Hands back the given code so that main can print and return in one statement: stdout with 0 for
// --help, stderr with 2 for errors.
int Usage(std::FILE* to, int code) {
    std::fprintf(to,
                 "usage: samplehex --size BYTES --out FILE [--address ADDR] [--record N] [--seed "
                 "N] [--crlf]\n"
                 "                 [--bin-out FILE]\n"
                 "  --size BYTES    image size (default 49152)\n"
                 "  --address ADDR  first byte's address (default 0x1D000000)\n"
                 "  --record N      data bytes per record, 1..255 (default 16)\n"
                 "  --seed N        pattern seed (default 1)\n"
                 "  --crlf          CR LF line ends\n"
                 "  --bin-out FILE  also the image bytes, raw, to compare with a board's flash\n");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long size = 49152;
    unsigned long address = 0x1D000000;
    unsigned long record = 16;
    unsigned long seed = 1;
    std::string out;
    std::string binOut;
    std::string eol = "\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the option's value and moves the loop's own i past it. Base 0 accepts decimal and
        // 0x forms, so 486539264 and 0x1D000000 are equal, while a leading 0 means octal: 010 is
        // 8.
        auto next = [&](unsigned long* v) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            *v = std::strtoul(argv[++i], &end, 0);
            // Rejects trailing characters: for "16k" parsing stops at the k.
            return *end == '\0';
        };
        if (a == "--size") {
            if (!next(&size))
                return Usage(stderr, 2);
        } else if (a == "--address") {
            if (!next(&address))
                return Usage(stderr, 2);
        } else if (a == "--record") {
            // An Intel HEX record stores its data length in one byte, hence the upper limit of
            // 255.
            if (!next(&record) || record < 1 || record > 255)
                return Usage(stderr, 2);
        } else if (a == "--seed") {
            if (!next(&seed))
                return Usage(stderr, 2);
        } else if (a == "--crlf") {
            eol = "\r\n";
        } else if (a == "--out" && i + 1 < argc) {
            // When --out is the last argument, the test above fails and the usage text appears.
            out = argv[++i];
        } else if (a == "--bin-out" && i + 1 < argc) {
            binOut = argv[++i];
        } else if (a == "--help") {
            return Usage(stdout, 0);
        } else {
            return Usage(stderr, 2);
        }
    }
    if (out.empty())
        return Usage(stderr, 2);
    // Both outputs come from this one buffer, so the raw file holds the same bytes that the HEX
    // records encode.
    const auto data = testsupport::PatternBytes(size, static_cast<std::uint32_t>(seed));
    // Binary mode keeps the chosen line ends; text mode on Windows would turn CR LF into CR CR LF.
    std::ofstream file(out, std::ios::binary);
    file << testsupport::ImageHex(static_cast<std::uint32_t>(address), data, record, eol);
    // A failed open also leaves the stream in a failed state, so one check serves for opening and
    // writing.
    if (!file) {
        std::fprintf(stderr, "samplehex: cannot write %s\n", out.c_str());
        return 1;
    }
    // Written second, so a failure here leaves the finished HEX file in place.
    if (!binOut.empty()) {
        std::ofstream bin(binOut, std::ios::binary);
        bin.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        if (!bin) {
            std::fprintf(stderr, "samplehex: cannot write %s\n", binOut.c_str());
            return 1;
        }
    }
    return 0;
}
