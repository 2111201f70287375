// HexSource over arbitrary files: Open, the Program stream and LoadImage. The input is written
// to a memory file and opened by its /proc path, as a user's file would be. It is read twice:
// as it is, and behind valid record lines that put the reader's 64 KiB block boundary inside
// it, where lines are gathered across two reads. Where the boundary falls must change nothing.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/flash_image.h"
#include "engine/hex_source.h"
#include "tests/support/hex_builder.h"

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;  // HexSource's read size
constexpr std::size_t kBoundaryAt = 100;       // where the padded input meets the block end

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "hex_source_fuzz: %s\n", what);
        std::abort();
    }
}

// CRC-16 (polynomial 0x1021, start 0) a byte at a time from a table built bit by bit: another
// algorithm than the engine's Crc16, so a fault there cannot hide, and quick over 5 MiB.
std::uint16_t ReferenceCrc(const std::uint8_t* data, std::size_t length) {
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i << 8;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
            t[i] = static_cast<std::uint16_t>(crc);
        }
        return t;
    }();
    unsigned crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = ((crc << 8) & 0xFFFF) ^ table[((crc >> 8) ^ data[i]) & 0xFF];
    }
    return static_cast<std::uint16_t>(crc);
}

class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("hex_source_fuzz", MFD_CLOEXEC)) {
        Require(fd_ >= 0, "memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& Write(const std::string& prefix, const std::uint8_t* data,
                             std::size_t size) {
        Require(ftruncate(fd_, 0) == 0, "ftruncate failed");
        PutAll(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size(), 0);
        PutAll(data, size, prefix.size());
        return path_;
    }

private:
    void PutAll(const std::uint8_t* data, std::size_t size, std::size_t at) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(at + done));
            Require(n > 0, "pwrite failed");
            done += static_cast<std::size_t>(n);
        }
    }
    int fd_;
    std::string path_;
};

// Boot flash records (sent, never imaged) and a start address record that sets the base back to
// 0, so the input that follows reads exactly as it does on its own (an end-of-file record would
// let an input without one pass). Ends kBoundaryAt bytes short of a block.
std::string BlockPadding(std::uint32_t& lines) {
    std::vector<std::string> text{testsupport::ExtLinear(0x1FC0)};
    const std::vector<std::uint8_t> full(255, 0x5A);
    for (std::uint16_t offset = 0; offset < 125 * 255; offset += 255) {
        text.push_back(testsupport::Record(0, offset, full));
    }
    text.push_back(testsupport::Record(0, 0x8000, std::vector<std::uint8_t>(69, 0xA5)));
    text.push_back(testsupport::Record(5, 0, {0x9D, 0x00, 0x10, 0x00}));
    lines = static_cast<std::uint32_t>(text.size());
    std::string padding = testsupport::Lines(text);
    Require(padding.size() == kReadBlock - kBoundaryAt, "padding misses its block boundary");
    return padding;
}

struct Outcome {
    bool opened = false;
    boot::HexRefusal refusal;
    std::uint32_t lines = 0;
    std::uint32_t records = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
};

Outcome Read(const std::string& path, boot::FlashImage& image) {
    Outcome r;
    boot::HexSource hex;
    r.opened = hex.Open(path);
    r.refusal = hex.Refusal();
    if (!r.opened) {
        Require(!hex.IsOpen(), "refused file left open");
        Require(r.refusal.problem != boot::HexProblem::None, "refused without a reason");
        Require(!r.refusal.Describe().empty(), "refusal without a text for the log");
        return r;
    }
    Require(r.refusal.problem == boot::HexProblem::None, "accepted file carries a refusal");
    r.lines = hex.lineCount;

    hex.Rewind();
    for (auto rec = hex.PeekRecord(); !rec.empty(); rec = hex.PeekRecord()) {
        // Open validated every line, so every record the stream serves is whole and sums to 0.
        Require(rec.size() == rec[0] + 5u, "record length disagrees with its byte count");
        unsigned sum = 0;
        for (std::uint8_t b : rec)
            sum += b;
        Require((sum & 0xFF) == 0, "record with a bad checksum passed Open");
        ++r.records;
        Require(r.records <= r.lines, "more records than lines");
        hex.ConsumeRecord();
    }
    Require(hex.linesRead == r.records, "linesRead differs from the records served");

    hex.LoadImage(image, r.start, r.length, r.crc);
    // Open demands at least one data byte in the window, so the range is never empty.
    Require(r.length > 0, "accepted file gives an empty range");
    Require(r.start >= boot::kImageBase && r.start < boot::kImageEnd,
            "range starts outside the image");
    Require(r.length <= boot::kImageEnd - r.start, "range runs past the image");
    Require(r.crc == ReferenceCrc(image.Data() + (r.start - boot::kImageBase), r.length),
            "CRC differs from the image over the range");
    Require(hex.linesRead == 2 * r.records, "LoadImage did not read the records the stream served");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    static boot::FlashImage image;  // 5 MiB: once per process, as in the programs
    static std::uint32_t padLines = 0;
    static const std::string padding = BlockPadding(padLines);

    const Outcome plain = Read(file.Write("", data, size), image);
    // The boundary falls 100 bytes in; a shorter input would only be read again. A byte-order
    // mark counts only at the file's start, which the padding moves it from.
    if (size <= kBoundaryAt || plain.refusal.problem == boot::HexProblem::ByteOrderMark)
        return 0;
    const Outcome padded = Read(file.Write(padding, data, size), image);

    // A conflict names the earlier line too, which the padding moves as it moves the later.
    const std::uint32_t detail2Shift =
        plain.refusal.problem == boot::HexProblem::ConflictingData ? padLines : 0;
    Require(padded.opened == plain.opened, "a block boundary changed whether the file opens");
    Require(padded.refusal.problem == plain.refusal.problem &&
                padded.refusal.detail == plain.refusal.detail &&
                padded.refusal.detail2 == plain.refusal.detail2 + detail2Shift,
            "a block boundary changed why the file is refused");
    Require(padded.refusal.line == (plain.refusal.line == 0 ? 0 : plain.refusal.line + padLines),
            "a block boundary changed the refused line");
    if (plain.opened) {
        Require(padded.lines == plain.lines + padLines, "a block boundary changed the line count");
        Require(padded.records == plain.records + padLines, "a block boundary changed the records");
        Require(
            padded.start == plain.start && padded.length == plain.length && padded.crc == plain.crc,
            "a block boundary changed the range or its CRC");
    }
    return 0;
}
