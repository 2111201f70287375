// The refusals' wording, as the log and bootflash show it.

#include "engine/hex_refusal.h"

#include <cstdio>
#include <cstring>

#include "engine/flash_image.h"

namespace boot {
namespace {

// The longest text is ten characters and a terminator, so the buffer cannot overflow; returning a
// string copies the text out of the local array.
std::string Hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

std::string ByteText(std::uint32_t b) {
    char buf[32];
    // Space, control bytes and everything from 0x7F up would be invisible or garbled between
    // quotes, so they are shown as numbers: 0x47 gives 'G', 0x20 gives "byte 0x20".
    if (b >= 0x21 && b < 0x7F) {
        std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(b));
    } else {
        std::snprintf(buf, sizeof buf, "byte 0x%02X", static_cast<unsigned>(b));
    }
    return buf;
}

// Takes a half-open range and prints its last address inclusive: 0x9D000000 and 0x9D500000 give
// 0x9D000000–0x9D4FFFFF. An end of 0 would wrap around.
std::string Span(std::uint32_t first, std::uint32_t end) {
    return Hex32(first) + "\u2013" + Hex32(end - 1);
}

// Where a data record outside the window comes from and where it would land.
std::string Misplaced(const HexRefusal& r, const std::string& where) {
    // Holds only the part with a bounded length, about 75 characters. The caller's wording is
    // appended as a string below, since the one for OutsideFlash names four ranges and would be
    // cut off here.
    char text[160];
    // The first address is base plus offset as the file gives it, the second has bit 31 set: base
    // 0x1D500000 with offset 0x0010 is data at 0x1D500010 that lands at 0x9D500010.
    std::snprintf(text, sizeof text, "data at 0x%08X (base 0x%08X + offset 0x%04X) lands at %s, ",
                  static_cast<unsigned>(r.detail2 + r.offset), static_cast<unsigned>(r.detail2),
                  static_cast<unsigned>(r.offset), Hex32(r.detail).c_str());
    return text + where + ": the file is not built for this board.";
}

std::string Window(const char* where) {
    return std::string(where) + " the flash window " + Span(kImageBase, kImageEnd);
}

}  // namespace

// The last address is already inclusive, unlike the end that Span takes, so it is printed without
// subtracting one.
std::string DescribeBootFlash(const BootFlashRecords& boot) {
    return std::to_string(boot.count) + (boot.count == 1 ? " data record" : " data records") +
           " at " + Hex32(boot.lowest) + "\u2013" + Hex32(boot.last);
}

// The meaning of detail and detail2 depends on the problem, so each case must read them in the
// order in which the parser or the file reader stored them. Faults of the file as a whole leave
// out the line prefix.
std::string HexRefusal::Describe() const {
    const std::string at = "Line " + std::to_string(line) + ": ";
    switch (problem) {
        case HexProblem::None:
            return "";
        case HexProblem::CannotOpen:
            // Here detail carries an errno value, cast back to the signed type strerror takes; its
            // text is copied into the result at once.
            return std::string("The file cannot be opened: ") +
                   std::strerror(static_cast<int>(detail)) + ".";
        case HexProblem::CannotRead:
            return std::string("The file cannot be read: ") +
                   std::strerror(static_cast<int>(detail)) + ".";
        case HexProblem::Directory:
            return "The file is a directory.";
        case HexProblem::NotRegularFile:
            return "The file is not a regular file (a device, for instance): it is not read.";
        case HexProblem::TooLarge:
            return "The file is larger than " + std::to_string(detail) +
                   " MiB, more than any image for the flash window needs.";
        case HexProblem::Interrupted:
            return "Reading the file was interrupted.";
        case HexProblem::NoEndOfFile:
            return "The file ends without an end-of-file record: it may be cut short.";
        case HexProblem::EmptyFile:
            return "The file is empty.";
        case HexProblem::ByteOrderMark:
            return "The file begins with a byte-order mark (EF BB BF), which is no part of a "
                   "record: save it without one.";
        case HexProblem::NoColon:
            return at + "not a record (it does not begin with ':').";
        case HexProblem::NotHexDigit:
            return at + ByteText(detail) + " is not a hex digit.";
        case HexProblem::OddDigits:
            return at + "odd number of hex digits.";
        case HexProblem::TooShort:
            return at + "record too short.";
        case HexProblem::CountMismatch:
            return at + "byte count " + std::to_string(detail) + " does not match the " +
                   std::to_string(detail2) + " data bytes on the line.";
        case HexProblem::BadChecksum: {
            // Room for 0x and two digits: the parser masks the expected checksum to one byte
            // before storing it.
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(detail));
            return at + "wrong checksum (" + buf + " would be right).";
        }
        case HexProblem::UnknownType:
            return at + "unknown record type " + std::to_string(detail) + ".";
        case HexProblem::BadTypeLength:
            return at + "record type " + std::to_string(detail) + " cannot have " +
                   std::to_string(detail2) + " data bytes.";
        case HexProblem::LineTooLong:
            return at + "line too long for a record.";
        case HexProblem::EmptyLineBetween:
            // The number is that of the first empty line, not of the record found after it.
            return at + "empty line between records.";
        case HexProblem::BelowWindow:
            return at + Misplaced(*this, Window("below"));
        case HexProblem::BeyondWindow:
            return at + Misplaced(*this, Window("reaching past"));
        case HexProblem::OutsideFlash:
            return at + Misplaced(*this,
                                  "neither program flash (" + Span(kImageBase, kImageEnd) +
                                      " or its alias " + Span(kImageAliasBase, kImageAliasEnd) +
                                      ") nor boot flash (" + Span(kBootFlashBase, kBootFlashEnd) +
                                      " or " + Span(kBootFlashAliasBase, kBootFlashAliasEnd) + ")");
        // The prefix names the later of the two lines and detail2 the earlier. The address is the
        // one the later record wrote to, so it may lie in the uncached alias.
        case HexProblem::ConflictingData:
            return at + "data at " + Hex32(detail) + " differs from line " +
                   std::to_string(detail2) +
                   "'s for the same address: flash written once cannot hold both.";
        case HexProblem::NoDataInWindow:
            // With a count of zero the boot flash addresses are still their initial zeros, so that
            // branch prints no range.
            return "No data record lies inside the flash window " + Hex32(kImageBase) + "\u2013" +
                   Hex32(kImageEnd - 1) +
                   (bootFlash.count == 0
                        ? " (none was skipped as boot flash)."
                        : "; " + DescribeBootFlash(bootFlash) + " were skipped as boot flash.");
    }
    // Reached only by a value outside the enumeration, as every enumerator returns above.
    return "";
}

}  // namespace boot
