/*
 * Builds Intel HEX text from plain bytes and gives tests a folder to keep it in. RecordBytes lays
 * out one record with its checksum, Record spells that as a line, and the address, end and image
 * builders go through Record, so layout and checksum are worked out in one place. The text
 * builders keep no state between calls. TempDir owns its folder on disk from construction to
 * destruction.
 */
#include "tests/support/hex_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

std::vector<std::uint8_t> RecordBytes(std::uint8_t type, std::uint16_t offset,
                                      const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size() + 5);
    // The count is a single byte, so data may hold at most 255 bytes; 256 would be written as 0.
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.push_back(static_cast<std::uint8_t>(offset >> 8));
    bytes.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    bytes.push_back(type);
    for (auto b : data)
        bytes.push_back(b);
    unsigned sum = 0;
    for (auto b : bytes)
        sum += b;
    // Makes the whole record sum to 0 modulo 256: the end record 00 00 00 01 sums to 1 and gets
    // FF. The outer mask turns 0x100 into 0 when the sum's low byte is already 0.
    bytes.push_back(static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF));
    return bytes;
}

std::string Record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    std::string line = ":";
    char hex[3];
    for (auto b : RecordBytes(type, offset, data)) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

std::string ExtLinear(std::uint16_t upper) {
    return Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

std::string ExtSegment(std::uint16_t segment) {
    return Record(2, 0,
                  {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}

std::string EndOfFile() {
    return Record(1, 0, {});
}

std::string ImageHex(std::uint32_t address, const std::vector<std::uint8_t>& image,
                     std::size_t bytesPerRecord, const std::string& eol) {
    std::string out;
    // No 16-bit upper half equals this, so the first data record is preceded by an address record.
    std::uint32_t upper = 0xFFFFFFFF;
    std::size_t pos = 0;
    while (pos < image.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(pos);
        if ((at >> 16) != upper) {
            upper = at >> 16;
            out += ExtLinear(static_cast<std::uint16_t>(upper)) + eol;
        }
        // A record never crosses a 64 KiB boundary.
        std::size_t n = std::min(bytesPerRecord, image.size() - pos);
        // At 0x1D00FFF8 with 16 bytes a record, 8 are left before the boundary: this record takes
        // 8 and the next pass writes a new address record.
        n = std::min<std::size_t>(n, 0x10000 - (at & 0xFFFF));
        std::vector<std::uint8_t> data(image.begin() + static_cast<std::ptrdiff_t>(pos),
                                       image.begin() + static_cast<std::ptrdiff_t>(pos + n));
        out += Record(0, static_cast<std::uint16_t>(at & 0xFFFF), data) + eol;
        pos += n;
    }
    out += EndOfFile() + eol;
    return out;
}

std::vector<std::uint8_t> PatternBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& eol) {
    std::string out;
    for (const auto& l : lines)
        out += l + eol;
    return out;
}

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if it did not exist.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("updaters-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
        }
    }
    if (path_.empty()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / "updaters-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    // Binary, so Windows does not turn \n into \r\n and the eol asked for survives.
    std::ofstream out(file, std::ios::binary);
    out << content;
    return file.string();
}

}  // namespace testsupport
