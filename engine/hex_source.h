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
#include "engine/hex_lines.h"
#include "engine/hex_record.h"
#include "engine/hex_refusal.h"
#include "engine/large_buffer.h"

namespace boot {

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
/// than kMaxHexFileBytes; every line must be a well-formed record whose data lies in the program
/// flash (the image window or its uncached alias) or the boot flash (sent but not imaged), no
/// two records may put different data at one image address, empty lines may only follow the
/// last record, at least one data byte must land in the window, and an end-of-file record must
/// be there. Null, with refusal saying why, when the file fails or is refused.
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
    static constexpr std::size_t kMaxRecordBytes = kHexRecordMaxBytes;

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

}  // namespace boot
