#pragma once

#include <cstdint>
#include <string>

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
    ByteOrderMark,     ///< the file begins with a UTF-8 byte-order mark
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
    OutsideFlash,      ///< as BelowWindow: neither program flash nor boot flash (RAM, say)
    ConflictingData,   ///< detail: target address of the first byte two records disagree on;
                       ///< detail2: the earlier line; line: the later one
    NoDataInWindow,    ///< not one data byte lands in the image window (bootFlash: what did)
    NoEndOfFile,       ///< the file ends without an end-of-file record: it may be cut short
};

/// Data records in the boot flash: sent to the board, but outside the range whose CRC the
/// board reports, so never verified.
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

}  // namespace boot
