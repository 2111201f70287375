#include "record/json_text.h"

#include <cstdio>

namespace records {

std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's bounds, which rule out the bad forms
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - i < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

std::string JsonString(const std::string& text) {
    std::string s = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    s += buf;
                } else if (c < 0x80) {
                    s += static_cast<char>(c);
                } else if (const std::size_t n = Utf8SequenceAt(text, i); n != 0) {
                    s.append(text, i, n);  // UTF-8 passes as it is
                    i += n - 1;
                } else {
                    // A name in another encoding (fw\xE9.hex): each stray byte becomes U+FFFD,
                    // since a JSON reader refuses the line otherwise.
                    s += "\\ufffd";
                }
        }
    }
    return s + "\"";
}

namespace {

char32_t CodePoint(const std::string& text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (length == 1)
        return byte(0);
    char32_t cp = byte(0) & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (byte(k) & 0x3F);
    return cp;
}

/// C1 controls, which some terminals obey as sequences, and the bidirectional marks, which
/// make a name read otherwise than it is.
bool Invisible(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    char buf[12];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (const std::size_t n = Utf8SequenceAt(text, i); n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);  // a name in another encoding
            s += buf;
        } else {
            const char32_t cp = CodePoint(text, i, n);
            if (Invisible(cp)) {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
                s += buf;
            } else {
                s.append(text, i, n);
            }
            i += n - 1;
        }
    }
    return s;
}

}  // namespace records
