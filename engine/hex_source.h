#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/flash_image.h"

namespace boot {

/// Why HexSource::Open refused a file. The front ends show Describe() as one log line.
enum class HexProblem : std::uint8_t {
    None,
    CannotOpen,        ///< the file does not open (detail: errno)
    CannotRead,        ///< a read failed part way (detail: errno)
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
    BelowWindow,       ///< detail: the data record's target address
    BeyondWindow,      ///< detail: the data record's target address
    NoDataInWindow,    ///< not one data byte lands in the image window
};

struct HexRefusal {
    HexProblem problem = HexProblem::None;
    std::uint32_t line = 0;  ///< 1-based; 0 when the problem is not tied to a line
    std::uint32_t detail = 0;
    std::uint32_t detail2 = 0;

    /// One line of text for the log, e.g. "Line 12: wrong checksum (0x3C would be right)."
    std::string Describe() const;
};

/// The Intel HEX file of an update, held open from Open until the next Open or destruction.
///
/// Open reads and validates the whole file once: every line must be a well-formed record
/// whose data lies in the image window (or at/above the boot flash, which is sent but not
/// imaged), empty lines may only follow the last record, and at least one data byte must land
/// in the window. A refused file is closed and nothing reaches the board.
///
/// Lines are read whole (CR LF and LF alike) in large blocks; a line is never split.
/// Thread use: Open on the UI thread before the worker runs; the Program stream (Rewind,
/// PeekRecord, ConsumeRecord) on whichever thread builds a Program request; LoadImage on the
/// UI thread while no Program request is outstanding. lineCount and linesRead may be read
/// from any thread for progress.
class HexSource {
public:
    static constexpr std::size_t kMaxRecordBytes = 5 + 255;
    static constexpr std::size_t kMaxRecordChars = 1 + 2 * kMaxRecordBytes;
    static constexpr std::size_t kLineBufferSize = 1000;

    HexSource();
    ~HexSource();
    HexSource(const HexSource&) = delete;
    HexSource& operator=(const HexSource&) = delete;

    /// Closes a file still held, opens path (UTF-8), validates and counts its lines.
    /// False, with the file closed and Refusal() saying why, when it fails or is refused.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return file != nullptr; }
    const HexRefusal& Refusal() const { return refusal_; }

    /// File to its start, linesRead to 0; a held record is dropped.
    void Rewind();

    /// Reads the next line. A record's bytes (count, offset high, offset low, type, data,
    /// checksum) go to dst and their number is returned; linesRead grows by one. Returns 0 at
    /// the end of the file and for a line that is not a record (consumed, not counted).
    /// Never writes more than capacity bytes.
    std::uint16_t ReadRecord(std::uint8_t* dst, std::size_t capacity);

    /// The Program stream: the next record without consuming it. Empty at the end of the
    /// file and for a line that is not a record (that line is consumed).
    std::span<const std::uint8_t> PeekRecord();
    /// Consumes the record that PeekRecord returned.
    void ConsumeRecord() { heldLength_ = 0; }

    /// Rebuilds image from the whole file and gives the 4-byte aligned range holding data and
    /// the Crc16 over it. linesRead is not reset: the lines read here add to it.
    void LoadImage(FlashImage& image, std::uint32_t& start, std::uint32_t& length,
                   std::uint16_t& crc);

    std::FILE* file = nullptr;
    std::atomic<std::uint32_t> lineCount{0};
    std::atomic<std::uint32_t> linesRead{0};

private:
    bool NextLine(std::string_view& line);
    void ToStart();
    bool Refuse(HexProblem problem, std::uint32_t line, std::uint32_t detail = 0,
                std::uint32_t detail2 = 0);

    std::unique_ptr<char[]> readBuffer_;
    std::size_t readPos_ = 0;
    std::size_t readEnd_ = 0;
    bool readError_ = false;
    std::array<char, kLineBufferSize> lineBuffer_{};
    std::array<std::uint8_t, kMaxRecordBytes> held_{};
    std::size_t heldLength_ = 0;
    HexRefusal refusal_;
};

/// Parses one line (line end removed) as a record into out. Returns HexProblem::None and the
/// byte count, or what is wrong; detail/detail2 as in HexRefusal. Never writes past out.
HexProblem ParseHexRecord(std::string_view line, std::span<std::uint8_t> out, std::size_t& count,
                          std::uint32_t& detail, std::uint32_t& detail2);

}  // namespace boot
