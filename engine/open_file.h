#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace boot {

/// std::fopen for a UTF-8 path. On Windows the path is opened through its UTF-16 form
/// (_wfopen), so a file whose name or folder lies outside the ANSI code page opens too.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

/// A file opened to be read to its end: a regular file, or a pipe (a FIFO, `<(command)`).
/// Anything else (a folder, a device such as /dev/zero or a tty, a socket) is refused: by its
/// name before it is opened, since opening a device may act on it, and again by what was
/// opened. The open never waits (a FIFO without a writer opens at once); Read waits for it.
class InputFile {
public:
    enum class Status : std::uint8_t { Open, CannotOpen, Directory, NotRegular };

    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Opens utf8Path; on CannotOpen errno says why.
    Status Open(const std::string& utf8Path);
    /// True for a regular file, whose Size() holds.
    bool Regular() const { return regular_; }
    std::uint64_t Size() const { return size_; }
    /// Up to n bytes into buf: their number, 0 at the end, -1 on a failure (errno). A pipe that
    /// has nothing to read yet, or no writer yet, is waited on in short slices, so that cancel
    /// (set e.g. by Ctrl-C) ends the wait: then -1 with errno EINTR.
    long Read(void* buf, std::size_t n, const std::atomic<bool>* cancel);

private:
#ifdef _WIN32
    std::FILE* file_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool regular_ = false;
    std::uint64_t size_ = 0;
};

/// UTF-16 of well-formed UTF-8; nothing for malformed text (a stray or missing continuation
/// byte, an overlong form, a surrogate, beyond U+10FFFF) and for a NUL, which would cut a path
/// short.
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);

}  // namespace boot
