#pragma once

#include <cstddef>
#include <string>

namespace records {

/// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is not one (a stray or
/// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i);

/// text as a JSON string literal (quotes included), valid UTF-8 whatever the text: a byte that
/// is not part of a UTF-8 sequence becomes U+FFFD, since a JSON reader refuses the line else.
std::string JsonString(const std::string& text);

/// text as a terminal or a plain log may show it, whatever a name holds: control characters
/// (C0, DEL, C1), the marks that reorder text (bidirectional controls) and bytes that are not
/// UTF-8 are written as escapes (\n, \r, \t, \x1b, \xe9, \u202e), so that a name can neither
/// split a line nor send the terminal a sequence. Printable UTF-8 and backslashes (a Windows
/// path) pass as they are.
std::string Printable(const std::string& text);

}  // namespace records
