/*
 * Checks one line of JSON by recursive descent and collects its top-level fields on the way. Parse
 * sets one cursor at the start and calls Object, which takes each key through String and each
 * member through Value; Value calls back into Object, or itself, for nested data. A routine that
 * meets a mismatch returns false and leaves the cursor where it stopped, so there is no second try
 * and the whole parse fails.
 */
#pragma once

// A strict parser for the one-line JSON objects bootflash writes (--json, --record): enough
// to tell a whole, well-formed line from a torn or interleaved one, and to read its fields.
// Text must be UTF-8, as JSON readers demand.

#include <cctype>
#include <map>
#include <string>

namespace testsupport {

class JsonLine {
public:
    /// The top-level fields of a JSON object: strings unescaped, anything else as its text.
    /// False when text is not exactly one valid JSON object.
    static bool Parse(const std::string& text, std::map<std::string, std::string>* fields) {
        JsonLine p(text);
        // Emptied before parsing, yet a failed parse can leave the members read before the fault,
        // so use the map only when Parse returns true.
        fields->clear();
        p.Space();
        if (!p.Object(fields))
            return false;
        p.Space();
        // The cursor must have reached the end: in {"a":1}{"b":2} it stops at 7 of 14, so two
        // objects run together on a line are refused.
        return p.pos_ == text.size();
    }

private:
    explicit JsonLine(const std::string& text) : s_(text) {}

    // Length of the well-formed UTF-8 sequence at i, 0 when there is none.
    std::size_t Utf8Length(std::size_t i) const {
        // Reads without a bounds check. The caller gives an i inside the text, and the length test
        // below comes before any look at later bytes.
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s_[i + k]); };
        std::size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
        if (at(0) >= 0xC2 && at(0) <= 0xDF) {
            n = 2;
        } else if (at(0) >= 0xE0 && at(0) <= 0xEF) {
            n = 3;
            // The second byte's range narrows for two lead bytes: after E0 it starts at A0, which
            // bars overlong forms, and after ED it ends at 9F, which bars surrogates.
            low = at(0) == 0xE0 ? 0xA0 : 0x80;
            high = at(0) == 0xED ? 0x9F : 0xBF;
        } else if (at(0) >= 0xF0 && at(0) <= 0xF4) {
            n = 4;
            // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
            // U+10FFFF.
            low = at(0) == 0xF0 ? 0x90 : 0x80;
            high = at(0) == 0xF4 ? 0x8F : 0xBF;
        } else {
            return 0;
        }
        if (s_.size() - i < n || at(1) < low || at(1) > high)
            return 0;
        for (std::size_t k = 2; k < n; ++k) {
            if ((at(k) & 0xC0) != 0x80)
                return 0;
        }
        return n;
    }

    void Space() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    // Skips white space first, and that stays skipped even when the character does not match.
    bool Eat(char c) {
        Space();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Appends to *out, so callers pass an empty string. Text that ends before the closing quote is
    // a failure, which is how a torn line shows.
    bool String(std::string* out) {
        if (!Eat('"'))
            return false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (static_cast<unsigned char>(c) >= 0x80) {
                // The cursor is already past the lead byte, so the sequence begins at pos_ - 1.
                // For C3 A9 n is 2: both bytes are copied and the cursor moves one more.
                const std::size_t n = Utf8Length(pos_ - 1);
                if (n == 0)
                    return false;
                out->append(s_, pos_ - 1, n);
                pos_ += n - 1;
                continue;
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos_ >= s_.size())
                return false;
            const char e = s_[pos_++];
            const std::string simple = "\"\\/bfnrt";
            if (simple.find(e) != std::string::npos) {
                *out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            } else if (e == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (pos_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_++])))
                        return false;
                }
                *out += '?';
            } else {
                return false;
            }
        }
        return false;
    }
    // A string comes back unescaped, anything else as its source text from start to the cursor:
    // [1, 2] gives "[1, 2]".
    bool Value(std::string* out) {
        Space();
        const std::size_t start = pos_;
        if (pos_ >= s_.size())
            return false;
        const char c = s_[pos_];
        if (c == '"')
            return String(out);
        if (c == '{') {
            std::map<std::string, std::string> inner;
            if (!Object(&inner))
                return false;
        } else if (c == '[') {
            ++pos_;
            if (!Eat(']')) {
                do {
                    std::string item;
                    if (!Value(&item))
                        return false;
                } while (Eat(','));
                if (!Eat(']'))
                    return false;
            }
        } else if (s_.compare(pos_, 4, "null") == 0 || s_.compare(pos_, 4, "true") == 0) {
            pos_ += 4;
        } else if (s_.compare(pos_, 5, "false") == 0) {
            pos_ += 5;
        } else {
            if (c == '-')
                ++pos_;
            // At least one digit is needed, so a lone '-', a cut word such as nul, or the ']'
            // after a trailing comma fails here.
            std::size_t digits = 0;
            while (pos_ < s_.size() &&
                   (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                    s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-')) {
                digits += std::isdigit(static_cast<unsigned char>(s_[pos_])) != 0;
                ++pos_;
            }
            if (digits == 0)
                return false;
        }
        *out = s_.substr(start, pos_ - start);
        return true;
    }
    bool Object(std::map<std::string, std::string>* fields) {
        if (!Eat('{'))
            return false;
        if (Eat('}'))
            return true;
        do {
            std::string key;
            std::string value;
            Space();
            // The tests run in text order, each moving the cursor for the next. A repeated key
            // fails the object, and so does a trailing comma, as no key follows it.
            if (!String(&key) || !Eat(':') || !Value(&value) || fields->count(key) != 0)
                return false;
            (*fields)[key] = value;
        } while (Eat(','));
        return Eat('}');
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

}  // namespace testsupport
