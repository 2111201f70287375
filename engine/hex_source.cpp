#include "engine/hex_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/crc16.h"
#include "engine/open_file.h"

namespace boot {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

constexpr std::array<std::uint8_t, 256> MakeNibbleTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return t;
}
constexpr std::array<std::uint8_t, 256> kNibble = MakeNibbleTable();

// Two characters at once, the first in the low byte: the byte they spell, or kNotAPair when
// either is not a hex digit. Reading a 5 MiB image is mostly this lookup.
constexpr unsigned kNotAPair = 0x100;
const std::uint16_t* DigitPairs() {
    static const std::unique_ptr<std::uint16_t[]> table = [] {
        auto t = std::make_unique<std::uint16_t[]>(65536);
        for (unsigned first = 0; first < 256; ++first) {
            for (unsigned second = 0; second < 256; ++second) {
                const unsigned hi = kNibble[first];
                const unsigned lo = kNibble[second];
                t[first | (second << 8)] =
                    static_cast<std::uint16_t>((hi | lo) > 0x0F ? kNotAPair : (hi << 4) | lo);
            }
        }
        return t;
    }();
    return table.get();
}

#ifdef __SSE2__
// Sixteen hex digits (either case) to the eight bytes they spell, in a few vector operations
// where the table takes a lookup a byte. Returns the sum of the bytes past the first `counted`
// (for a block that overlaps the one before it), or -1 when a character is not a hex digit.
inline int DecodeEightBytes(const std::uint8_t* digits, std::uint8_t* dst, int counted) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    // c - '0' is 0..9 for a digit; (c | 0x20) - 'a' is 0..5 for a letter. Unsigned minimum
    // tells a value within its bound: min(v, bound) == v.
    const __m128i fromDigit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const __m128i fromLetter =
        _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(fromDigit, _mm_set1_epi8(9)), fromDigit);
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(fromLetter, _mm_set1_epi8(5)), fromLetter);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF)
        return -1;
    const __m128i nibbles =
        _mm_or_si128(_mm_and_si128(isDigit, fromDigit),
                     _mm_and_si128(isLetter, _mm_add_epi8(fromLetter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds a pair, the high nibble in its low byte.
    const __m128i high = _mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0x00F0));
    const __m128i low = _mm_srli_epi16(nibbles, 8);
    const __m128i bytes = _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
    const __m128i uncounted = _mm_srl_epi64(bytes, _mm_cvtsi32_si128(8 * counted));
    return _mm_cvtsi128_si32(_mm_sad_epu8(uncounted, _mm_setzero_si128()));
}
#endif

std::string Hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

std::string ByteText(std::uint32_t b) {
    char buf[32];
    if (b >= 0x21 && b < 0x7F) {
        std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(b));
    } else {
        std::snprintf(buf, sizeof buf, "byte 0x%02X", static_cast<unsigned>(b));
    }
    return buf;
}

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

// Where a data record outside the window comes from and where it would land.
std::string Misplaced(const HexRefusal& r, const char* where) {
    char text[160];
    std::snprintf(text, sizeof text, "data at 0x%08X (base 0x%08X + offset 0x%04X) lands at %s, ",
                  static_cast<unsigned>(r.detail2 + r.offset), static_cast<unsigned>(r.detail2),
                  static_cast<unsigned>(r.offset), Hex32(r.detail).c_str());
    return text + std::string(where) + " the flash window " + Hex32(kImageBase) + "\u2013" +
           Hex32(kImageEnd - 1) + ": the file is not built for this board.";
}

}  // namespace

std::string DescribeBootFlash(const BootFlashRecords& boot) {
    return std::to_string(boot.count) + (boot.count == 1 ? " data record" : " data records") +
           " at " + Hex32(boot.lowest) + "\u2013" + Hex32(boot.last);
}

std::string HexRefusal::Describe() const {
    const std::string at = "Line " + std::to_string(line) + ": ";
    switch (problem) {
        case HexProblem::None:
            return "";
        case HexProblem::CannotOpen:
            return std::string("The file cannot be opened: ") +
                   std::strerror(static_cast<int>(detail)) + ".";
        case HexProblem::CannotRead:
            return std::string("The file cannot be read: ") +
                   std::strerror(static_cast<int>(detail)) + ".";
        case HexProblem::Directory:
            return "The file is a directory.";
        case HexProblem::NotRegularFile:
            return "The file is not a regular file (a device, for instance): it is not read.";
        case HexProblem::TooLarge:
            return "The file is larger than " + std::to_string(detail) +
                   " MiB, more than any image for the flash window needs.";
        case HexProblem::Interrupted:
            return "Reading the file was interrupted.";
        case HexProblem::NoEndOfFile:
            return "The file ends without an end-of-file record: it may be cut short.";
        case HexProblem::EmptyFile:
            return "The file is empty.";
        case HexProblem::NoColon:
            return at + "not a record (it does not begin with ':').";
        case HexProblem::NotHexDigit:
            return at + ByteText(detail) + " is not a hex digit.";
        case HexProblem::OddDigits:
            return at + "odd number of hex digits.";
        case HexProblem::TooShort:
            return at + "record too short.";
        case HexProblem::CountMismatch:
            return at + "byte count " + std::to_string(detail) + " does not match the " +
                   std::to_string(detail2) + " data bytes on the line.";
        case HexProblem::BadChecksum: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(detail));
            return at + "wrong checksum (" + buf + " would be right).";
        }
        case HexProblem::UnknownType:
            return at + "unknown record type " + std::to_string(detail) + ".";
        case HexProblem::BadTypeLength:
            return at + "record type " + std::to_string(detail) + " cannot have " +
                   std::to_string(detail2) + " data bytes.";
        case HexProblem::LineTooLong:
            return at + "line too long for a record.";
        case HexProblem::EmptyLineBetween:
            return at + "empty line between records.";
        case HexProblem::BelowWindow:
            return at + Misplaced(*this, "below");
        case HexProblem::BeyondWindow:
            return at + Misplaced(*this, "reaching past");
        case HexProblem::NoDataInWindow:
            return "No data record lies inside the flash window " + Hex32(kImageBase) + "\u2013" +
                   Hex32(kImageEnd - 1) +
                   (bootFlash.count == 0
                        ? " (none was skipped as boot flash)."
                        : "; " + DescribeBootFlash(bootFlash) + " were skipped as boot flash.");
    }
    return "";
}

HexProblem ParseHexRecord(std::string_view line, std::span<std::uint8_t> out, std::size_t& count,
                          std::uint32_t& detail, std::uint32_t& detail2) {
    count = 0;
    if (line.empty() || line[0] != ':') {
        return HexProblem::NoColon;
    }
    if (line.size() > HexSource::kMaxRecordChars) {
        return HexProblem::LineTooLong;
    }
    const std::size_t digits = line.size() - 1;
    const std::size_t n = digits / 2;
    // A well-shaped line is decoded in one pass that also notes any non-digit (0xFF in the
    // table); only a faulty line is scanned again, so that the first fault is the one told.
    const bool shaped = digits % 2 == 0 && n >= 5 && n <= out.size();
    unsigned sum = 0;
    unsigned seen = 0;
    if (shaped) {
        const auto* digit = reinterpret_cast<const std::uint8_t*>(line.data()) + 1;
        std::uint8_t* dst = out.data();
        std::size_t i = 0;
#ifdef __SSE2__
        // Eight bytes at a time; the last block overlaps the one before it rather than
        // reading past the line. n >= 5, so only lines of 5 to 7 bytes skip this.
        if (n >= 8) {
            bool digitsOnly = true;
            for (; i + 8 <= n; i += 8) {
                const int blockSum = DecodeEightBytes(digit + 2 * i, dst + i, 0);
                digitsOnly = digitsOnly && blockSum >= 0;
                sum += static_cast<unsigned>(blockSum);
            }
            if (i < n) {
                const int counted = static_cast<int>(8 - (n - i));
                const int blockSum = DecodeEightBytes(digit + 2 * (n - 8), dst + n - 8, counted);
                digitsOnly = digitsOnly && blockSum >= 0;
                sum += static_cast<unsigned>(blockSum);
            }
            seen = digitsOnly ? 0 : kNotAPair;
            i = n;
        }
#endif
        const std::uint16_t* pairs = DigitPairs();
        for (; i < n; ++i) {
            const unsigned value = pairs[digit[2 * i] | (digit[2 * i + 1] << 8)];
            seen |= value;
            dst[i] = static_cast<std::uint8_t>(value);
            sum += value;
        }
    }
    if (!shaped || (seen & kNotAPair) != 0) {
        for (std::size_t i = 1; i < line.size(); ++i) {
            const auto c = static_cast<std::uint8_t>(line[i]);
            if (kNibble[c] == 0xFF) {
                detail = c;
                return HexProblem::NotHexDigit;
            }
        }
        if (digits % 2 != 0) {
            return HexProblem::OddDigits;
        }
        if (n < 5) {
            return HexProblem::TooShort;
        }
        return HexProblem::LineTooLong;  // n > out.size(): the only shape fault left
    }
    if (out[0] + 5u != n) {
        detail = out[0];
        detail2 = static_cast<std::uint32_t>(n - 5);
        return HexProblem::CountMismatch;
    }
    if ((sum & 0xFF) != 0) {
        detail = (0x100 - ((sum - out[n - 1]) & 0xFF)) & 0xFF;
        return HexProblem::BadChecksum;
    }
    const std::uint8_t type = out[3];
    if (type > 5) {
        detail = type;
        return HexProblem::UnknownType;
    }
    static constexpr std::uint8_t kLengthOfType[6] = {0, 0, 2, 4, 2, 4};
    if (type != 0 && out[0] != kLengthOfType[type]) {
        detail = type;
        detail2 = out[0];
        return HexProblem::BadTypeLength;
    }
    count = n;
    return HexProblem::None;
}

namespace {

// Reads a file's lines whole (CR LF and LF alike) in large blocks; a line is never split. Every
// block read is shown to the observer and counted against the size limit.
class LineReader {
public:
    LineReader(InputFile& file, const HexReadOptions& options)
        : file_(file), options_(options), block_(new char[kReadBlock]) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool Next(std::string_view& line);
    /// Reads what is left, for the observer only.
    void Drain();
    /// Why reading stopped before the end: None, or CannotRead, TooLarge, Interrupted.
    HexProblem Stopped() const { return stopped_; }
    int Error() const { return error_; }
    bool AtEnd() const { return atEnd_; }
    std::uint64_t BytesRead() const { return total_; }
    const InputFile& File() const { return file_; }

private:
    // The next block into block_; false at the end or when reading stopped.
    bool Fill();

    InputFile& file_;
    const HexReadOptions& options_;
    std::unique_ptr<char[]> block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t total_ = 0;
    HexProblem stopped_ = HexProblem::None;
    int error_ = 0;
    bool atEnd_ = false;
    std::array<char, HexSource::kLineBufferSize> lineBuffer_{};
};

bool LineReader::Fill() {
    pos_ = 0;
    end_ = 0;
    if (atEnd_ || stopped_ != HexProblem::None)
        return false;
    const long n = file_.Read(block_.get(), kReadBlock, options_.cancel);
    if (n < 0) {
        error_ = errno;
        stopped_ = error_ == EINTR ? HexProblem::Interrupted : HexProblem::CannotRead;
        return false;
    }
    if (n == 0) {
        atEnd_ = true;
        return false;
    }
    total_ += static_cast<std::uint64_t>(n);
    if (total_ > kMaxHexFileBytes) {
        stopped_ = HexProblem::TooLarge;  // a pipe that does not end, or a file that grew
        return false;
    }
    end_ = static_cast<std::size_t>(n);
    if (options_.observe)
        options_.observe(block_.get(), end_);
    return true;
}

void LineReader::Drain() {
    while (Fill()) {
    }
}

bool LineReader::Next(std::string_view& line) {
    std::size_t assembled = 0;
    bool assembling = false;
    for (;;) {
        if (pos_ == end_) {
            if (!Fill()) {
                if (!assembling || stopped_ != HexProblem::None) {
                    return false;
                }
                break;  // last line without a line end
            }
        }
        const char* begin = block_.get() + pos_;
        const std::size_t avail = end_ - pos_;
        const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', avail));
        const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - begin) : avail;
        if (nl != nullptr && !assembling) {
            line = std::string_view(begin, take);  // whole line inside the block
            pos_ += take + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return true;
        }
        // The line straddles a block boundary: gather it. Anything past the buffer is beyond
        // every legal record, so keeping a longer prefix than the buffer holds changes nothing.
        const std::size_t room = lineBuffer_.size() - assembled;
        const std::size_t copy = std::min(take, room);
        std::memcpy(lineBuffer_.data() + assembled, begin, copy);
        assembled += copy;
        assembling = true;
        pos_ += nl != nullptr ? take + 1 : take;
        if (nl != nullptr) {
            break;
        }
    }
    line = std::string_view(lineBuffer_.data(), assembled);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// Room for the records of a file: a record byte takes two characters. Only a regular file's
// size is known, and no more than a generous file needs is taken up front; the vector grows
// past it if it must.
std::size_t InitialRecordsCapacity(const InputFile& file) {
    constexpr std::size_t kMostUpFront = 32u << 20;
    if (!file.Regular() || file.Size() == 0) {
        return kReadBlock;
    }
    const auto half = static_cast<std::size_t>(file.Size() / 2);
    return std::min(half, kMostUpFront) + HexSource::kMaxRecordBytes;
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
    std::string_view line;
    while (reader.Next(line)) {
        ++lines;
        if (line.empty()) {
            if (firstEmpty == 0)
                firstEmpty = lines;
            continue;
        }
        if (firstEmpty != 0) {
            return refuse(HexProblem::EmptyLineBetween, firstEmpty);
        }
        if (records.size() - used < HexSource::kMaxRecordBytes) {
            records.resize(records.size() * 2);
        }
        std::uint8_t* rec = records.data() + used;
        std::size_t n = 0;
        std::uint32_t detail = 0;
        std::uint32_t detail2 = 0;
        const HexProblem problem = ParseHexRecord(
            line, std::span<std::uint8_t>(rec, HexSource::kMaxRecordBytes), n, detail, detail2);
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
        if (address >= kBootFlashBase) {
            // Sent to the board, never imaged: counted, so that what is not verified is said.
            if (boot.count++ == 0)
                boot.lowest = address;
            boot.lowest = std::min(boot.lowest, address);
            if (rec[0] > 0)
                bootLast = std::max<std::uint64_t>(bootLast, std::uint64_t{address} + rec[0] - 1);
            continue;
        }
        if (address < kImageBase || address + rec[0] > kImageEnd) {
            refuse(address < kImageBase ? HexProblem::BelowWindow : HexProblem::BeyondWindow, lines,
                   address, base);
            refusal.offset = static_cast<std::uint16_t>((rec[1] << 8) | rec[2]);
            return false;
        }
        dataInWindow = dataInWindow || rec[0] > 0;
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
    LineReader reader(file, options);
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
            const std::uint32_t address = DataAddress(rec, base);
            const std::uint32_t count = rec[0];
            if (address >= kBootFlashBase) {
                continue;
            }
            if (address < kImageBase || address + count > kImageEnd) {
                continue;  // refused by ReadHexFile; never write outside the image
            }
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
