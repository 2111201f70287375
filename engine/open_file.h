#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace boot {

/// std::fopen for a UTF-8 path. On Windows the path is opened through its UTF-16 form
/// (_wfopen), so a file whose name or folder lies outside the ANSI code page opens too.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

/// UTF-16 of well-formed UTF-8; nothing for malformed text (a stray or missing continuation
/// byte, an overlong form, a surrogate, beyond U+10FFFF) and for a NUL, which would cut a path
/// short.
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);

}  // namespace boot
