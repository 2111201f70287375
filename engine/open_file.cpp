#include "engine/open_file.h"

#include <cerrno>
#include <cstdint>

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

}  // namespace boot
