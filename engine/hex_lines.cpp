// Lines of a HEX file, read in large blocks.

#include "engine/hex_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace boot {

bool LineReader::Fill() {
    pos_ = 0;
    end_ = 0;
    if (atEnd_ || stopped_ != HexProblem::None)
        return false;
    const long n = file_.Read(block_.get(), kHexReadBlock, cancel_);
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
    if (observe_)
        observe_(block_.get(), end_);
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

}  // namespace boot
