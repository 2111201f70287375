// HexSource: the file read once and checked whole, then served as records and as an image.

#include "engine/hex_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/crc16.h"
#include "engine/open_file.h"

namespace boot {
namespace {

// Target address of a data record as the image and the board see it.
std::uint32_t DataAddress(const std::uint8_t* rec, std::uint32_t base) {
    const std::uint32_t offset = (static_cast<std::uint32_t>(rec[1]) << 8) | rec[2];
    return (offset + base) | kAddressMapBit;
}

// New extended address base after a non-data record.
std::uint32_t NextBase(const std::uint8_t* rec) {
    const std::uint32_t value = (static_cast<std::uint32_t>(rec[4]) << 8) | rec[5];
    switch (rec[3]) {
        case 2:
            return value * 16;
        case 4:
            return value * 65536;
        default:
            return 0;  // end of file and start address records reset the base
    }
}

// A record's data into the image. A memcpy of a variable length is inlined here as a string
// move whose start-up costs more than the copy of a typical record (16 or 32 bytes); whole
// 16-byte blocks compile to plain vector moves.
inline void CopyData(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t count) {
    for (; count >= 16; count -= 16, dst += 16, src += 16)
        std::memcpy(dst, src, 16);
    for (; count != 0; --count)
        *dst++ = *src++;
}

// Room for the records of a file: a record byte takes two characters. Only a regular file's
// size is known, and no more than a generous file needs is taken up front; the vector grows
// past it if it must.
std::size_t InitialRecordsCapacity(const InputFile& file) {
    constexpr std::size_t kMostUpFront = 32u << 20;
    if (!file.Regular() || file.Size() == 0) {
        return kHexReadBlock;
    }
    const auto half = static_cast<std::size_t>(file.Size() / 2);
    return std::min(half, kMostUpFront) + kHexRecordMaxBytes;
}

HexRefusal Refused(HexProblem problem, std::uint32_t line = 0, std::uint32_t detail = 0,
                   std::uint32_t detail2 = 0) {
    HexRefusal r;
    r.problem = problem;
    r.line = line;
    r.detail = detail;
    r.detail2 = detail2;
    return r;
}

// Each image address covered by a data record, in file order: the record index (its line, as
// only trailing lines may be empty), the target address as written and the image address.
template <class Visit>
void ForEachImagedRecord(const std::uint8_t* records, std::size_t size, Visit visit) {
    std::uint32_t base = 0;
    std::uint32_t index = 0;
    for (const std::uint8_t* rec = records; rec < records + size; rec += rec[0] + 5u, ++index) {
        if (rec[3] != 0) {
            base = NextBase(rec);
            continue;
        }
        const std::uint32_t address = DataAddress(rec, base);
        const FlashPlace place = PlaceInFlash(address, rec[0]);
        if (place.region == FlashRegion::Program && rec[0] > 0 &&
            !visit(index, rec, address, place.imageAddress))
            return;
    }
}

// Flash is written once after an erase, so two records that put different bytes at one
// address can never both hold: the board would fail its verification after the erase.
// Overlaps with equal data are harmless. True, with refusal naming both lines, on a conflict.
bool FindConflict(const std::uint8_t* records, std::size_t size, HexRefusal& refusal) {
    // The first writer of each byte, in a second image: only for a file that goes back.
    std::vector<std::uint8_t> first(kImageSize);
    std::vector<bool> written(kImageSize);
    std::uint32_t conflictImage = 0;
    bool found = false;
    ForEachImagedRecord(records, size,
                        [&](std::uint32_t index, const std::uint8_t* rec, std::uint32_t address,
                            std::uint32_t image) {
                            for (std::uint32_t i = 0; i < rec[0]; ++i) {
                                const std::uint32_t at = image - kImageBase + i;
                                if (!written[at]) {
                                    written[at] = true;
                                    first[at] = rec[4 + i];
                                } else if (first[at] != rec[4 + i]) {
                                    refusal = Refused(HexProblem::ConflictingData, index + 1,
                                                      address + i);
                                    conflictImage = image + i;
                                    found = true;
                                    return false;
                                }
                            }
                            return true;
                        });
    if (!found)
        return false;
    // The earlier line is the first that wrote the byte: any later equal writer agreed with it.
    ForEachImagedRecord(
        records, size,
        [&](std::uint32_t index, const std::uint8_t* rec, std::uint32_t, std::uint32_t image) {
            if (conflictImage >= image && conflictImage < image + rec[0]) {
                refusal.detail2 = index + 1;
                return false;
            }
            return true;
        });
    return true;
}

// Reads and checks every line into content; false, with refusal saying why, at the first
// fault.
bool ReadRecords(LineReader& reader, HexContent& out, HexRefusal& refusal) {
    auto refuse = [&refusal](HexProblem problem, std::uint32_t line, std::uint32_t detail = 0,
                             std::uint32_t detail2 = 0) {
        refusal = Refused(problem, line, detail, detail2);
        return false;
    };
    // Sized once from the file's length, written in place: no per-record allocation. It only
    // grows should the file grow while it is read.
    auto& records = out.records;
    records.resize(InitialRecordsCapacity(reader.File()));

    std::size_t used = 0;
    std::uint32_t lines = 0;
    std::uint32_t firstEmpty = 0;
    std::uint32_t base = 0;
    bool dataInWindow = false;
    bool endOfFile = false;
    BootFlashRecords boot;
    std::uint64_t bootLast = 0;
    bool mayOverlap = false;
    std::uint32_t imagedEnd = 0;
    std::string_view line;
    while (reader.Next(line)) {
        ++lines;
        if (lines == 1 && line.starts_with("\xEF\xBB\xBF")) {
            return refuse(HexProblem::ByteOrderMark, 1);
        }
        if (line.empty()) {
            if (firstEmpty == 0)
                firstEmpty = lines;
            continue;
        }
        if (firstEmpty != 0) {
            return refuse(HexProblem::EmptyLineBetween, firstEmpty);
        }
        if (records.size() - used < kHexRecordMaxBytes) {
            records.resize(records.size() * 2);
        }
        std::uint8_t* rec = records.data() + used;
        std::size_t n = 0;
        std::uint32_t detail = 0;
        std::uint32_t detail2 = 0;
        const HexProblem problem = ParseHexRecord(
            line, std::span<std::uint8_t>(rec, kHexRecordMaxBytes), n, detail, detail2);
        if (problem != HexProblem::None) {
            return refuse(problem, lines, detail, detail2);
        }
        used += n;
        ++out.recordCount;
        if (rec[3] != 0) {
            endOfFile = endOfFile || rec[3] == 1;
            base = NextBase(rec);
            continue;
        }
        out.dataBytes += rec[0];
        const std::uint32_t address = DataAddress(rec, base);
        const FlashPlace place = PlaceInFlash(address, rec[0]);
        if (place.region == FlashRegion::Boot) {
            // Sent to the board, never imaged: counted, so that what is not verified is said.
            if (boot.count++ == 0)
                boot.lowest = address;
            boot.lowest = std::min(boot.lowest, address);
            if (rec[0] > 0)
                bootLast = std::max<std::uint64_t>(bootLast, std::uint64_t{address} + rec[0] - 1);
            continue;
        }
        if (place.region != FlashRegion::Program) {
            const HexProblem where =
                place.region == FlashRegion::BelowImage    ? HexProblem::BelowWindow
                : place.region == FlashRegion::BeyondImage ? HexProblem::BeyondWindow
                                                           : HexProblem::OutsideFlash;
            refuse(where, lines, address, base);
            refusal.offset = static_cast<std::uint16_t>((rec[1] << 8) | rec[2]);
            return false;
        }
        if (rec[0] > 0) {
            dataInWindow = true;
            // Records in rising order cannot overlap; only a file that goes back is searched.
            mayOverlap = mayOverlap || place.imageAddress < imagedEnd;
            imagedEnd = std::max(imagedEnd, place.imageAddress + rec[0]);
        }
    }
    boot.last = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(bootLast, boot.lowest), 0xFFFFFFFFu));
    switch (reader.Stopped()) {
        case HexProblem::None:
            break;
        case HexProblem::TooLarge:
            return refuse(HexProblem::TooLarge, 0,
                          static_cast<std::uint32_t>(kMaxHexFileBytes >> 20));
        case HexProblem::Interrupted:
            return refuse(HexProblem::Interrupted, 0);
        default:
            return refuse(HexProblem::CannotRead, lines,
                          static_cast<std::uint32_t>(reader.Error() != 0 ? reader.Error() : EIO));
    }
    if (lines == 0) {
        return refuse(HexProblem::EmptyFile, 0);
    }
    // A copy cut short at a line end reads as a shorter, well-formed file: without this its
    // first part would be programmed and "verified" against itself.
    if (!endOfFile) {
        return refuse(HexProblem::NoEndOfFile, 0);
    }
    if (!dataInWindow) {
        refuse(HexProblem::NoDataInWindow, 0);
        refusal.bootFlash = boot;
        return false;
    }
    records.resize(used);
    if (mayOverlap && FindConflict(records.data(), records.size(), refusal)) {
        return false;
    }
    out.lineCount = lines;
    out.bootFlash = boot;
    return true;
}

}  // namespace

std::shared_ptr<const HexContent> ReadHexFile(const std::string& path, HexRefusal& refusal) {
    return ReadHexFile(path, refusal, HexReadOptions{});
}

std::shared_ptr<const HexContent> ReadHexFile(const std::string& path, HexRefusal& refusal,
                                              const HexReadOptions& options) {
    refusal = HexRefusal{};
    if (options.bytesRead != nullptr)
        *options.bytesRead = 0;
    if (options.readWhole != nullptr)
        *options.readWhole = false;
    InputFile file;
    switch (file.Open(path)) {
        case InputFile::Status::Open:
            break;
        case InputFile::Status::CannotOpen:
            refusal = Refused(HexProblem::CannotOpen, 0, static_cast<std::uint32_t>(errno));
            return nullptr;
        case InputFile::Status::Directory:
            refusal = Refused(HexProblem::Directory);
            return nullptr;
        case InputFile::Status::NotRegular:
            refusal = Refused(HexProblem::NotRegularFile);
            return nullptr;
    }
    if (file.Regular() && file.Size() > kMaxHexFileBytes) {
        refusal =
            Refused(HexProblem::TooLarge, 0, static_cast<std::uint32_t>(kMaxHexFileBytes >> 20));
        return nullptr;
    }
    LineReader reader(file, options.cancel, options.observe);
    auto content = std::make_shared<HexContent>();
    const bool accepted = ReadRecords(reader, *content, refusal);
    if (!accepted && options.observe) {
        reader.Drain();  // the observer sees the whole of a refused file too
    }
    if (options.bytesRead != nullptr)
        *options.bytesRead = reader.BytesRead();
    if (options.readWhole != nullptr)
        *options.readWhole = reader.AtEnd();
    return accepted ? content : nullptr;
}

void HexSource::Close() {
    content_.reset();
    cursor_ = 0;
    heldLength_ = 0;
}

bool HexSource::Open(const std::string& path) {
    Close();
    return Open(ReadHexFile(path, refusal_));
}

bool HexSource::Open(std::shared_ptr<const HexContent> content) {
    Close();
    if (content == nullptr) {
        return false;
    }
    content_ = std::move(content);
    lineCount.store(content_->lineCount, std::memory_order_relaxed);
    return true;
}

void HexSource::Rewind() {
    cursor_ = 0;
    heldLength_ = 0;
    linesRead.store(0, std::memory_order_relaxed);
}

std::uint16_t HexSource::ReadRecord(std::uint8_t* dst, std::size_t capacity) {
    const auto record = PeekRecord();
    if (record.empty()) {
        return 0;
    }
    if (record.size() > capacity) {
        return 0;
    }
    std::memcpy(dst, record.data(), record.size());
    ConsumeRecord();
    return static_cast<std::uint16_t>(record.size());
}

std::span<const std::uint8_t> HexSource::PeekRecord() {
    if (content_ == nullptr || cursor_ >= content_->records.size()) {
        return {};
    }
    const std::uint8_t* rec = content_->records.data() + cursor_;
    const std::size_t length = rec[0] + 5u;
    if (heldLength_ == 0) {
        heldLength_ = length;
        CountRead(1);
    }
    return {rec, length};
}

void HexSource::LoadImage(FlashImage& image, std::uint32_t& start, std::uint32_t& length,
                          std::uint16_t& crc) {
    image.Fill(kErasedByte);
    std::uint32_t base = 0;
    std::uint32_t lowest = 0xFFFFFFFF;
    std::uint32_t highestEnd = 0;
    if (content_ != nullptr) {
        const std::uint8_t* rec = content_->records.data();
        const std::uint8_t* const end = rec + content_->records.size();
        for (; rec < end; rec += rec[0] + 5u) {
            if (rec[3] != 0) {
                base = NextBase(rec);
                continue;
            }
            const std::uint32_t count = rec[0];
            const FlashPlace place = PlaceInFlash(DataAddress(rec, base), count);
            if (place.region != FlashRegion::Program) {
                continue;  // boot flash, or refused by ReadHexFile: never outside the image
            }
            const std::uint32_t address = place.imageAddress;
            CopyData(image.Data() + (address - kImageBase), rec + 4, count);
            highestEnd = std::max(highestEnd, address + count);
            lowest = std::min(lowest, address);
        }
        CountRead(content_->recordCount);
    }

    if (lowest >= highestEnd) {
        start = kImageBase;  // nothing imaged: an empty range
        length = 0;
        crc = 0;
        return;
    }
    start = lowest - (lowest & 3);
    // Not a round-up: the board computes over exactly this range, so it must stay as it is,
    // but it must not run past the image.
    const std::uint32_t end = std::min(highestEnd + (highestEnd & 3), kImageEnd);
    length = end - start;
    crc = Crc16(image.Data() + (start - kImageBase), length);
}

}  // namespace boot
