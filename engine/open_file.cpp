#include "engine/open_file.h"

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace boot {

std::optional<std::u16string> Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07u;
        } else {
            return std::nullopt;  // a continuation byte, an overlong lead, or beyond U+10FFFF
        }
        if (text.size() - i <= extra) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return std::nullopt;
            }
            c = (c << 6) | (next & 0x3Fu);
        }
        const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
        if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) {
            return std::nullopt;  // also an embedded NUL, which would cut the path short
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return out;
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
#ifdef _WIN32
    const auto path = Utf16FromUtf8(utf8Path);
    const auto wideMode = Utf16FromUtf8(mode);
    if (!path || path->empty() || !wideMode) {
        errno = ENOENT;  // not a name any file can have
        return nullptr;
    }
    return ::_wfopen(reinterpret_cast<const wchar_t*>(path->c_str()),
                     reinterpret_cast<const wchar_t*>(wideMode->c_str()));
#else
    return std::fopen(utf8Path.c_str(), mode);
#endif
}

#ifdef _WIN32

InputFile::~InputFile() {
    if (file_ != nullptr)
        std::fclose(file_);
}

InputFile::Status InputFile::Open(const std::string& utf8Path) {
    const auto path = Utf16FromUtf8(utf8Path);
    if (!path || path->empty()) {
        errno = ENOENT;  // not a name any file can have
        return Status::CannotOpen;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(path->c_str());
    struct _stat64 st {};
    if (::_wstat64(wide, &st) != 0)
        return Status::CannotOpen;
    if ((st.st_mode & _S_IFMT) == _S_IFDIR)
        return Status::Directory;
    if ((st.st_mode & _S_IFMT) != _S_IFREG && (st.st_mode & _S_IFMT) != _S_IFIFO)
        return Status::NotRegular;  // a console, NUL, a COM port
    file_ = ::_wfopen(wide, L"rb");
    if (file_ == nullptr)
        return Status::CannotOpen;
    // What was opened is what is read: the name may have been given to something else.
    if (::_fstat64(::_fileno(file_), &st) != 0)
        return Status::CannotOpen;
    if ((st.st_mode & _S_IFMT) != _S_IFREG && (st.st_mode & _S_IFMT) != _S_IFIFO)
        return Status::NotRegular;
    regular_ = (st.st_mode & _S_IFMT) == _S_IFREG;
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    return Status::Open;
}

long InputFile::Read(void* buf, std::size_t n, const std::atomic<bool>* cancel) {
    if (cancel != nullptr && cancel->load()) {
        errno = EINTR;
        return -1;
    }
    const std::size_t got = std::fread(buf, 1, n, file_);
    if (got == 0 && std::ferror(file_) != 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<long>(got);
}

#else

namespace {

InputFile::Status Kind(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return InputFile::Status::Directory;
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return InputFile::Status::NotRegular;
    return InputFile::Status::Open;
}

}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

InputFile::Status InputFile::Open(const std::string& utf8Path) {
    // Told by the name first: opening a device may act on it (a tty raises its lines).
    struct stat st {};
    if (::stat(utf8Path.c_str(), &st) != 0)
        return Status::CannotOpen;
    if (const Status kind = Kind(st); kind != Status::Open)
        return kind;
    // Opened once and non-blocking: a FIFO without a writer opens at once instead of waiting
    // for ever, also one put in the name's place since the check. Read waits for its writer.
    fd_ = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
        return Status::CannotOpen;
    // What was opened is what is read: the name may have been given to something else.
    if (::fstat(fd_, &st) != 0)
        return Status::CannotOpen;
    if (const Status kind = Kind(st); kind != Status::Open)
        return kind;
    regular_ = S_ISREG(st.st_mode);
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    return Status::Open;
}

long InputFile::Read(void* buf, std::size_t n, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel != nullptr && cancel->load()) {
            errno = EINTR;
            return -1;
        }
        if (!regular_) {
            // A pipe with nothing to read, or a FIFO no writer has opened yet (it polls as
            // neither readable nor hung up): wait a little, then look at cancel again.
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
        }
        const ssize_t got = ::read(fd_, buf, n);
        if (got >= 0)
            return static_cast<long>(got);  // 0: the end, or every writer of a FIFO has gone
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

#endif

}  // namespace boot
