#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/flash_image.h"
#include "engine/large_buffer.h"

namespace boot {

/// Why HexSource::Open refused a file. The front ends show Describe() as one log line.
enum class HexProblem : std::uint8_t {
    None,
    CannotOpen,        ///< the file does not open (detail: errno)
    CannotRead,        ///< a read failed part way (detail: errno)
    Directory,         ///< the name is a folder's
    NotRegularFile,    ///< a device, a socket: nothing that is sure to end
    TooLarge,          ///< more bytes than any image needs (detail: the limit in MiB)
    Interrupted,       ///< the read was cancelled (Ctrl-C)
    EmptyFile,         ///< no line at all
    NoColon,           ///< a line does not begin with ':'
    NotHexDigit,       ///< detail: the offending byte
    OddDigits,         ///< the digits after ':' do not pair up
    TooShort,          ///< fewer than the five bytes every record has
    CountMismatch,     ///< detail: the byte count; detail2: data bytes on the line
    BadChecksum,       ///< detail: the checksum that would be right
    UnknownType,       ///< detail: the record type
    BadTypeLength,     ///< detail: the type; detail2: its byte count
    LineTooLong,       ///< longer than the longest legal record (255 data bytes)
    EmptyLineBetween,  ///< an empty line with records after it
    BelowWindow,       ///< detail: target address; detail2: base; offset: load offset
    BeyondWindow,      ///< as BelowWindow
    NoDataInWindow,    ///< not one data byte lands in the image window (bootFlash: what did)
    NoEndOfFile,       ///< the file ends without an end-of-file record: it may be cut short
};

/// Data records at or above the boot-flash boundary: sent to the board, but outside the range
/// whose CRC the board reports, so never verified.
struct BootFlashRecords {
    std::uint32_t count = 0;
    std::uint32_t lowest = 0;  ///< target address of the lowest byte
    std::uint32_t last = 0;    ///< target address of the highest byte
};

/// "3 data records at 0x9FC00000–0x9FC0002F", for the log.
std::string DescribeBootFlash(const BootFlashRecords& boot);

struct HexRefusal {
    HexProblem problem = HexProblem::None;
    std::uint32_t line = 0;  ///< 1-based; 0 when the problem is not tied to a line
    std::uint32_t detail = 0;
    std::uint32_t detail2 = 0;
    std::uint16_t offset = 0;
    BootFlashRecords bootFlash;

    /// One line of text for the log, e.g. "Line 12: wrong checksum (0x3C would be right)."
    std::string Describe() const;
};

/// What Open read and validated, kept so that an update never reads the file again: the
/// Program stream, every resend and the image all come from this copy, so the board is sent
/// and checked against exactly the file as it was when the update began. Immutable once read,
/// so several engines may share one.
struct HexContent {
    /// Every record's bytes back to back (count, offset high, offset low, type, data,
    /// checksum), each record count + 5 bytes long.
    std::vector<std::uint8_t, LargeBufferAllocator<std::uint8_t>> records;
    std::uint32_t lineCount = 0;    ///< lines in the file, trailing empty lines included
    std::uint32_t recordCount = 0;  ///< record lines
    std::uint64_t dataBytes = 0;    ///< data bytes of the data records
    BootFlashRecords bootFlash;
};

/// Files larger than this are refused unread: an image that fills the whole window, written as
/// one-byte records, stays below it.
inline constexpr std::uint64_t kMaxHexFileBytes = 256ull << 20;

struct HexReadOptions {
    /// Set from another thread or a signal handler: the read ends, refused as Interrupted.
    const std::atomic<bool>* cancel = nullptr;
    /// Every byte of the file in order, as read. When set, a file refused by its content is
    /// still read to its end for it, so that it sees the whole file.
    std::function<void(const char* bytes, std::size_t count)> observe;
    /// Out: the bytes read, and whether the file was read to its end.
    std::uint64_t* bytesRead = nullptr;
    bool* readWhole = nullptr;
};

/// Reads and validates the file at path (UTF-8) in one pass: a regular file or a pipe, no larger
/// than kMaxHexFileBytes; every line must be a well-formed record whose data lies in the image
/// window (or at/above the boot flash, which is sent but not imaged), empty lines may only
/// follow the last record, at least one data byte must land in the window, and an end-of-file
/// record must be there. Null, with refusal saying why, when the file fails or is refused.
std::shared_ptr<const HexContent> ReadHexFile(const std::string& path, HexRefusal& refusal);
std::shared_ptr<const HexContent> ReadHexFile(const std::string& path, HexRefusal& refusal,
                                              const HexReadOptions& options);

/// The Intel HEX file of an update, as read once by Open, held until the next Open or
/// destruction.
///
/// Thread use: Open on the UI thread before the worker runs; the Program stream (Rewind,
/// PeekRecord, ConsumeRecord) on whichever thread builds a Program request; LoadImage on the
/// UI thread while no Program request is outstanding. lineCount and linesRead may be read
/// from any thread for progress.
class HexSource {
public:
    static constexpr std::size_t kMaxRecordBytes = 5 + 255;
    static constexpr std::size_t kMaxRecordChars = 1 + 2 * kMaxRecordBytes;
    static constexpr std::size_t kLineBufferSize = 1000;

    HexSource() = default;
    HexSource(const HexSource&) = delete;
    HexSource& operator=(const HexSource&) = delete;

    /// Drops what an earlier Open held, then reads and validates path (ReadHexFile). False,
    /// with nothing held and Refusal() saying why, when it fails or is refused.
    bool Open(const std::string& path);
    /// Serves a copy that ReadHexFile made, e.g. one file shared by several boards.
    bool Open(std::shared_ptr<const HexContent> content);
    void Close();
    bool IsOpen() const { return content_ != nullptr; }
    const HexRefusal& Refusal() const { return refusal_; }
    const std::shared_ptr<const HexContent>& Content() const { return content_; }

    /// Stream to its start, linesRead to 0; a held record is dropped.
    void Rewind();

    /// Copies the next record's bytes (count, offset high, offset low, type, data, checksum)
    /// to dst and returns their number; linesRead grows by one. Returns 0 at the end of the
    /// records, and for a record longer than capacity (left unread).
    std::uint16_t ReadRecord(std::uint8_t* dst, std::size_t capacity);

    /// The Program stream: the next record without consuming it (counted in linesRead when
    /// first peeked). Empty at the end of the records.
    std::span<const std::uint8_t> PeekRecord();
    /// Consumes the record that PeekRecord returned.
    void ConsumeRecord() {
        cursor_ += heldLength_;
        heldLength_ = 0;
    }

    /// Rebuilds image from the records read by Open and gives the 4-byte aligned range
    /// holding data and the Crc16 over it. linesRead is not reset: the records loaded here
    /// add to it. The Program stream's position is left as it is.
    void LoadImage(FlashImage& image, std::uint32_t& start, std::uint32_t& length,
                   std::uint16_t& crc);

    std::atomic<std::uint32_t> lineCount{0};
    std::atomic<std::uint32_t> linesRead{0};

private:
    void CountRead(std::uint32_t records) {
        linesRead.store(linesRead.load(std::memory_order_relaxed) + records,
                        std::memory_order_relaxed);
    }

    std::shared_ptr<const HexContent> content_;
    std::size_t cursor_ = 0;
    std::size_t heldLength_ = 0;
    HexRefusal refusal_;
};

/// Parses one line (line end removed) as a record into out. Returns HexProblem::None and the
/// byte count, or what is wrong; detail/detail2 as in HexRefusal. Never writes past out.
HexProblem ParseHexRecord(std::string_view line, std::span<std::uint8_t> out, std::size_t& count,
                          std::uint32_t& detail, std::uint32_t& detail2);

}  // namespace boot
