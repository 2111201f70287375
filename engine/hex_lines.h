#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/hex_refusal.h"
#include "engine/open_file.h"

namespace boot {

/// Files larger than this are refused unread: an image that fills the whole window, written as
/// one-byte records, stays below it.
inline constexpr std::uint64_t kMaxHexFileBytes = 256ull << 20;

/// Bytes taken from the file per read.
inline constexpr std::size_t kHexReadBlock = 64 * 1024;

/// A line straddling two blocks is gathered here; anything longer is no record.
inline constexpr std::size_t kHexLineBufferSize = 1000;

using ByteObserver = std::function<void(const char* bytes, std::size_t count)>;

// Reads a file's lines whole (CR LF and LF alike) in large blocks; a line is never split. Every
// block read is shown to the observer and counted against the size limit.
class LineReader {
public:
    /// cancel (may be null) ends a read as Interrupted; observe (may be empty) sees each block.
    LineReader(InputFile& file, const std::atomic<bool>* cancel, ByteObserver observe)
        : file_(file),
          cancel_(cancel),
          observe_(std::move(observe)),
          block_(new char[kHexReadBlock]) {}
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
    const std::atomic<bool>* cancel_;
    ByteObserver observe_;
    std::unique_ptr<char[]> block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t total_ = 0;
    HexProblem stopped_ = HexProblem::None;
    int error_ = 0;
    bool atEnd_ = false;
    std::array<char, kHexLineBufferSize> lineBuffer_{};
};

}  // namespace boot
