// The HEX reader: counts, record bytes, the image and its range, and the refusal of every
// kind of damaged file before anything reaches a board.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine/crc16.h"
#include "engine/hex_source.h"
#include "tests/support/hex_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::ExtLinear;
using testsupport::Lines;
using testsupport::Record;

std::string End() {
    return testsupport::EndOfFile();
}

// What LoadImage reports through its three reference arguments: the absolute start address, the
// byte count and the CRC over just that range. The zeros stay visible if a call leaves the values
// unset.
struct Range {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
};

// Tests feed text through one path: write it to a file, let Open check it, then let LoadImage fill
// the image and report the range. A refused file stops at Open, with the reason in Refusal().
// Googletest builds a new fixture for each test, but repeated loads inside one test share hex and
// image, so those loops also show that nothing from the previous file leaks into the next.
class HexSourceTest : public ::testing::Test {
protected:
    // A refusal is recorded with EXPECT_TRUE and not ASSERT_TRUE, because the fatal form returns
    // without a value and cannot be used in a function that returns a Range. The test therefore
    // carries on after a refused file, and the later expectations may fail as well; the first
    // message, with the refusal text, is the one to read.
    Range Load(const std::string& text) {
        const auto path = dir.Write("image.hex", text);
        EXPECT_TRUE(hex.Open(path)) << hex.Refusal().Describe();
        Range r;
        hex.LoadImage(image, r.start, r.length, r.crc);
        return r;
    }
    // Takes an absolute flash address, as LoadImage reports it, and turns it into an index into
    // the image. The start must not lie below kImageBase, or the pointer falls outside the buffer.
    // Gap bytes within the range are included.
    std::uint16_t CrcOfImage(std::uint32_t start, std::uint32_t length) {
        return boot::Crc16(image.Data() + (start - boot::kImageBase), length);
    }

    // Members are destroyed in reverse order, so the folder is declared first to outlive hex,
    // which opens files in it.
    testsupport::TempDir dir;
    boot::HexSource hex;
    boot::FlashImage image;
};

TEST_F(HexSourceTest, ImageRangeCases) {
    const Bytes a = testsupport::PatternBytes(16, 1);
    const Bytes b = testsupport::PatternBytes(16, 2);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());

    // Linear base 0x1D00 and 0x9D00 land on the same bytes.
    for (std::uint16_t upper : {0x1D00, 0x9D00}) {
        // Upper half 0x1D00 means base 0x1D000000, which lands at 0x9D000000 once bit 31 is set;
        // 0x9D00 has that bit already. The data ends at offset 32, a multiple of four, so no
        // filler enters the CRC and it can be compared with the CRC of the plain bytes.
        const Range r = Load(Lines({ExtLinear(upper), Record(0, 0x0000, a), Record(0, 0x0010, b),
                                    testsupport::EndOfFile()}));
        EXPECT_EQ(r.start, 0x9D000000u);
        EXPECT_EQ(r.length, 32u);
        EXPECT_EQ(r.crc, boot::Crc16(ab));
        EXPECT_EQ(Bytes(image.Data(), image.Data() + 32), ab);
    }

    // The end rule: end = highestEnd + (highestEnd AND 3), not a round-up.
    struct Case {
        std::uint16_t offset;
        std::size_t count;
        std::uint32_t start, length;
    };
    // Starts are rounded down to a multiple of four. Four bytes at offset 1 end at 5; 5 AND 3 is
    // 1, so the range ends at 6, where rounding up would give 8. Three bytes at offset 4 end at 7;
    // 7 AND 3 is 3, so the range ends at 10 and its length is 10 - 4 = 6.
    for (const auto& c : std::vector<Case>{{0x0001, 4, 0x9D000000, 6},
                                           {0x0004, 3, 0x9D000004, 6},
                                           {0x0000, 6, 0x9D000000, 8},
                                           {0x0000, 8, 0x9D000000, 8}}) {
        const Range r =
            Load(Lines({ExtLinear(0x1D00), Record(0, c.offset, Bytes(c.count, 0x11)), End()}));
        EXPECT_EQ(r.start, c.start) << c.offset << "/" << c.count;
        EXPECT_EQ(r.length, c.length) << c.offset << "/" << c.count;
        EXPECT_EQ(r.crc, CrcOfImage(c.start, c.length));
    }
    // Gaps and the tail inside the range are 0xFF and take part in the CRC.
    Load(Lines({ExtLinear(0x1D00), Record(0, 0x0001, Bytes(4, 0x11)), End()}));
    // The data occupies offsets 1 to 4 and the range covers 0 to 5, so these two are the gap
    // before it and the tail after it. The last case of the loop left 0x11 at both addresses in
    // the same image, so this also shows that LoadImage clears what an earlier file wrote.
    EXPECT_EQ(image.At(0x9D000000), 0xFF);
    EXPECT_EQ(image.At(0x9D000005), 0xFF);
}

TEST_F(HexSourceTest, BootFlashDataIsSentButNotImaged) {
    const Range r =
        Load(Lines({ExtLinear(0x1D00), Record(0, 0x0000, Bytes(8, 0x22)), ExtLinear(0x1FC0),
                    Record(0, 0x0000, Bytes(16, 0x33)), Record(0, 0x0030, Bytes(4, 0x44)), End()}));
    EXPECT_EQ(r.start, 0x9D000000u);
    EXPECT_EQ(r.length, 8u);
    // Counted, with where they land, so that what the board's CRC leaves out can be told.
    const boot::BootFlashRecords& boot = hex.Content()->bootFlash;
    // The count is of data records, not bytes, and last is inclusive: four bytes at offset 0x30
    // end at 0x33.
    EXPECT_EQ(boot.count, 2u);
    EXPECT_EQ(boot.lowest, 0x9FC00000u);
    EXPECT_EQ(boot.last, 0x9FC00033u);
    EXPECT_EQ(boot::DescribeBootFlash(boot), "2 data records at 0x9FC00000\u20130x9FC00033");
    // Still part of the Program stream.
    hex.Rewind();
    // Room for the largest record: 255 data bytes plus count, two address bytes, type and checksum
    // make 260.
    Bytes rec(300);
    int records = 0;
    while (hex.ReadRecord(rec.data(), rec.size()) != 0)
        ++records;
    // Two extended linear records, three data records and the end-of-file record: the stream keeps
    // those that carry no image data, too.
    EXPECT_EQ(records, 6);
}

// The uncached alias is the same flash: its data is imaged and covered by the CRC, and records
// that overlap with equal data (through either address) are accepted.
TEST_F(HexSourceTest, AliasAndEqualOverlapsLandInTheImage) {
    const Bytes a = testsupport::PatternBytes(32, 7);
    const Bytes b = testsupport::PatternBytes(16, 8);
    // Bytes 8 to 23 of a, sent again at offset 8, so the second record repeats what the first one
    // already placed there. If the slice and the offset did not match, Open would refuse the file
    // as conflicting.
    const Bytes overlap(a.begin() + 8, a.begin() + 24);
    const Range r = Load(Lines({ExtLinear(0x1D00), Record(0, 0x0000, a), ExtLinear(0xBD00),
                                Record(0, 0x0040, b), Record(0, 0x0008, overlap), ExtLinear(0x9D00),
                                Record(0, 0x0004, Bytes(a.begin() + 4, a.begin() + 6)), End()}));
    EXPECT_EQ(r.start, 0x9D000000u);
    EXPECT_EQ(r.length, 0x50u);
    // Offsets 0x20 to 0x3F are covered by no record and stay 0xFF. The last data ends at 0x50,
    // already a multiple of four, so the end rule adds nothing.
    Bytes expected(0x50, 0xFF);
    std::copy(a.begin(), a.end(), expected.begin());
    std::copy(b.begin(), b.end(), expected.begin() + 0x40);
    EXPECT_EQ(Bytes(image.Data(), image.Data() + 0x50), expected);
    EXPECT_EQ(r.crc, boot::Crc16(expected));
    EXPECT_EQ(hex.Content()->bootFlash.count, 0u) << "the alias is not boot flash";

    // Boot flash and its uncached alias stay sent and not imaged.
    Load(Lines({ExtLinear(0x1D00), Record(0, 0, {1}), ExtLinear(0xBFC0), Record(0, 0, {2}),
                ExtLinear(0x1FC0), Record(0, 0x10, {3}), End()}));
    EXPECT_EQ(hex.Content()->bootFlash.count, 2u);
    // The lowest address is a numeric minimum, not the first one met: the earlier record lands at
    // 0xBFC00000, the later one at 0x9FC00010. The alias address is kept as it is and not folded
    // onto the other.
    EXPECT_EQ(hex.Content()->bootFlash.lowest, 0x9FC00010u);
}

TEST_F(HexSourceTest, RangeStopsAtTheEndOfTheImage) {
    // Last byte at 0x9D4FFFFE: the end rule would give 0x9D500002.
    const Range r = Load(Lines({ExtLinear(0x1D4F), Record(0, 0xFFF0, Bytes(15, 0x44)), End()}));
    // Fifteen bytes from 0x9D4FFFF0 end at 0x9D4FFFFF, and adding 3 would pass the image's end at
    // 0x9D500000. The end is cut back to that limit, so the range is 16 bytes and its last byte is
    // 0xFF filler.
    EXPECT_EQ(r.start, 0x9D4FFFF0u);
    EXPECT_EQ(r.length, 0x10u);
    EXPECT_EQ(r.crc, CrcOfImage(0x9D4FFFF0, 0x10));
}

TEST_F(HexSourceTest, CountsLinesAndRecordsWithAndWithoutFinalLineEnd) {
    const std::vector<std::string> lines = {ExtLinear(0x1D00), Record(0, 0, Bytes(16, 1)),
                                            Record(0, 16, Bytes(16, 2)), testsupport::EndOfFile()};
    // Dropping the last character removes the final line feed, so the end-of-file record is closed
    // by the end of the file alone and must still count as a line.
    std::string noFinalEnd = Lines(lines);
    noFinalEnd.pop_back();
    for (const std::string& text : {Lines(lines), noFinalEnd, Lines(lines, "\r\n")}) {
        ASSERT_TRUE(hex.Open(dir.Write("c.hex", text)));
        EXPECT_EQ(hex.lineCount.load(), 4u);
        // Reading starts from the first record after a rewind, and linesRead must then count this
        // pass alone: it is 4 in all three rounds although hex is reused.
        hex.Rewind();
        Bytes rec(300);
        std::vector<Bytes> got;
        // ReadRecord returns the byte count of the record, and 0 at the end of the stream, which
        // ends the loop.
        while (const auto n = hex.ReadRecord(rec.data(), rec.size()))
            got.emplace_back(rec.begin(), rec.begin() + n);
        EXPECT_EQ(hex.linesRead.load(), 4u);
        // Reading again at the end is harmless: it gives 0 once more and leaves linesRead where it
        // was.
        EXPECT_EQ(hex.ReadRecord(rec.data(), rec.size()), 0);
        EXPECT_EQ(hex.linesRead.load(), 4u);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[1], testsupport::RecordBytes(0, 0, Bytes(16, 1)));
    }
}

TEST_F(HexSourceTest, TrailingEmptyLinesAreCountedAndEndTheStream) {
    ASSERT_TRUE(hex.Open(
        dir.Write("t.hex", Lines({ExtLinear(0x1D00), Record(0, 0, Bytes(4, 9)), End(), "", ""}))));
    // lineCount covers all lines of the file, the two empty ones included, while linesRead below
    // stops at the three records. After a complete pass the two can therefore differ, and a loop
    // that waits for them to be equal would not end here. An empty line with a record after it is
    // refused instead, as EmptyLineBetween.
    EXPECT_EQ(hex.lineCount.load(), 5u);
    hex.Rewind();
    Bytes rec(300);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(hex.ReadRecord(rec.data(), rec.size()), 0);
    EXPECT_EQ(hex.ReadRecord(rec.data(), rec.size()), 0);
    EXPECT_EQ(hex.linesRead.load(), 3u);
}

TEST_F(HexSourceTest, LoadImageAddsToLinesRead) {
    Load(Lines({ExtLinear(0x1D00), Record(0, 0, Bytes(4, 9)), End()}));
    // The three lines come from LoadImage's own pass; the pass Open makes to check the file is not
    // included.
    EXPECT_EQ(hex.linesRead.load(), 3u);
    std::uint32_t s, l;
    std::uint16_t c;
    // Without a rewind the second call still goes through the whole file, and it adds to the
    // counter instead of restarting it: 3 + 3 = 6.
    hex.LoadImage(image, s, l, c);
    EXPECT_EQ(hex.linesRead.load(), 6u);
}

TEST_F(HexSourceTest, LargeFileAcrossReadBlocksMatchesAnIndependentImage) {
    // About 700 KB of text: many lines straddle the reader's block boundaries.
    const Bytes data = testsupport::PatternBytes(256 * 1024 + 5, 7);
    // The record sizes give different line lengths, so line ends and block boundaries meet at
    // different places; 255 is the most a one-byte count can state.
    for (std::size_t perRecord : {16u, 32u, 255u}) {
        const Range r = Load(testsupport::ImageHex(0x1D010003, data, perRecord, "\r\n"));
        EXPECT_EQ(r.start, 0x9D010000u);
        // 0x9D010003 plus 0x40005 bytes is 0x9D050008, a multiple of four, so the expected length
        // is 0x40008. The start is rounded down by three bytes, which is why the data is compared
        // from 0x10003 and not from the start of the range.
        const std::uint32_t highestEnd = 0x9D010003 + static_cast<std::uint32_t>(data.size());
        EXPECT_EQ(r.length, highestEnd + (highestEnd & 3) - 0x9D010000);
        EXPECT_EQ(Bytes(image.Data() + 0x10003, image.Data() + 0x10003 + data.size()), data);
        EXPECT_EQ(r.crc, CrcOfImage(r.start, r.length));
    }
}

// One damaged file and what Open must report. Lines count from 1; 0 means the problem belongs to
// the file as a whole, such as a missing end-of-file record.
struct RefusalCase {
    const char* name;
    std::string text;
    boot::HexProblem problem;
    std::uint32_t line;
};

TEST_F(HexSourceTest, RefusesDamagedFilesWithTheLineAndTheReason) {
    const std::string ext = ExtLinear(0x1D00);
    const std::string good = Record(0, 0, Bytes(16, 0x5A));
    std::string badSum = good;
    // Picks a digit that surely differs from the current one, so the checksum is wrong whatever
    // the record holds.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string tooLong = ":" + std::string(600, '0');
    // The literal is split because a hex escape takes as many hex digits as follow, and the E
    // would be read as part of \x7F. The length is given because the text contains zero bytes,
    // where a plain C string would end.
    std::string binary(
        "\x7F"
        "ELF\x02\x01\x01\x00\x00\x00",
        10);

    // Several cases are wrong in two ways and so fix the order of the checks. The line with GG
    // also lacks its 16 data bytes, yet the digit is reported; changing the count to 0F also
    // spoils the checksum, yet the count is reported. Many texts have no end-of-file record
    // either, so a fault found on a line must take precedence over NoEndOfFile.
    const std::vector<RefusalCase> cases = {
        {"bad checksum", Lines({ext, good, badSum}), boot::HexProblem::BadChecksum, 3},
        {"odd digit count", Lines({ext, good + "0"}), boot::HexProblem::OddDigits, 2},
        {"not hex", Lines({ext, ":10000000GG"}), boot::HexProblem::NotHexDigit, 2},
        {"count longer than the line", Lines({ext, ":10000000" + std::string(30, '0') + "F0"}),
         boot::HexProblem::CountMismatch, 2},
        {"count shorter than the line", Lines({ext, good.substr(0, 1) + "0F" + good.substr(3)}),
         boot::HexProblem::CountMismatch, 2},
        {"line without ':'", Lines({ext, good, "10000000FF"}), boot::HexProblem::NoColon, 3},
        {"empty line between records", Lines({ext, "", good}), boot::HexProblem::EmptyLineBetween,
         2},
        {"overlong line", Lines({ext, tooLong}), boot::HexProblem::LineTooLong, 2},
        {"too short", Lines({ext, ":0000"}), boot::HexProblem::TooShort, 2},
        {"unknown record type", Lines({ext, Record(6, 0, {})}), boot::HexProblem::UnknownType, 2},
        {"wrong length for its type", Lines({Record(4, 0, {0x1D, 0x00, 0x00}), good}),
         boot::HexProblem::BadTypeLength, 1},
        {"no data in the window", Lines({ext, testsupport::EndOfFile()}),
         boot::HexProblem::NoDataInWindow, 0},
        {"data below the window", Lines({ExtLinear(0x1CFF), good}), boot::HexProblem::BelowWindow,
         2},
        {"data beyond the window", Lines({ExtLinear(0x1D4F), Record(0, 0xFFF8, Bytes(16, 1))}),
         boot::HexProblem::BeyondWindow, 2},
        {"segment base 0x1000 gives 0x10000",
         Lines({testsupport::ExtSegment(0x1000), Record(0, 4, {1})}), boot::HexProblem::BelowWindow,
         2},
        {"a start address resets the base",
         Lines({ext, good, Record(5, 0, {0, 0, 0, 0}), Record(0, 0x20, {1})}),
         boot::HexProblem::BelowWindow, 4},
        {"empty file", "", boot::HexProblem::EmptyFile, 0},
        {"cut short at a line end", Lines({ext, good, good}), boot::HexProblem::NoEndOfFile, 0},
        {"boot flash data only", Lines({ExtLinear(0x1FC0), good, testsupport::EndOfFile()}),
         boot::HexProblem::NoDataInWindow, 0},
        {"byte-order mark", "\xEF\xBB\xBF" + Lines({ext, good, End()}),
         boot::HexProblem::ByteOrderMark, 1},
        // Flash is written once: the later record cannot win, the file can never verify.
        {"overlap with different data",
         Lines({ext, good, Record(0, 0x0008, Bytes(4, 0x5A)), Record(0, 0x000C, {0x5A, 0x5B}),
                End()}),
         boot::HexProblem::ConflictingData, 4},
        {"overlap through the uncached alias",
         Lines({ext, good, ExtLinear(0xBD00), Record(0, 0x0004, {0x5A, 0x00}), End()}),
         boot::HexProblem::ConflictingData, 4},
        {"data in RAM", Lines({ext, good, ExtLinear(0xA000), Record(0, 0, {1}), End()}),
         boot::HexProblem::OutsideFlash, 4},
        {"data between the alias and boot flash",
         Lines({ext, good, ExtLinear(0xBD50), Record(0, 0, {1}), End()}),
         boot::HexProblem::OutsideFlash, 4},
        {"boot flash data running out of it",
         Lines({ext, good, ExtLinear(0x1FFF), Record(0, 0xFFFC, Bytes(8, 1)), End()}),
         boot::HexProblem::OutsideFlash, 4},
        {"alias data reaching past the window",
         Lines({ext, good, ExtLinear(0xBD4F), Record(0, 0xFFF8, Bytes(16, 1)), End()}),
         boot::HexProblem::BeyondWindow, 4},
        {"binary file", binary, boot::HexProblem::NoColon, 1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(hex.Open(dir.Write("bad.hex", c.text))) << c.name;
        EXPECT_EQ(hex.Refusal().problem, c.problem) << c.name << ": " << hex.Refusal().Describe();
        EXPECT_EQ(hex.Refusal().line, c.line) << c.name;
        EXPECT_FALSE(hex.Refusal().Describe().empty()) << c.name;
        EXPECT_FALSE(hex.IsOpen()) << c.name;
    }
    // This reads the refusal left by the last case of the table, the binary file. A case added
    // after it changes the text expected here.
    EXPECT_EQ(hex.Refusal().Describe(), "Line 1: not a record (it does not begin with ':').");

    // The address told is the data record's own: segment 0x1000 is base 0x10000, under bit 31.
    EXPECT_FALSE(hex.Open(
        dir.Write("seg.hex", Lines({testsupport::ExtSegment(0x1000), Record(0, 4, {1})}))));
    EXPECT_EQ(hex.Refusal().detail, 0x80010004u);
}

TEST_F(HexSourceTest, DescribesRefusalsForTheLog) {
    // The bytes before the checksum add up to 04 + 01 + 02 + 03 + 04 = 0x0E, and 0x100 - 0x0E =
    // 0xF2 is what would bring the sum to zero.
    ASSERT_FALSE(hex.Open(dir.Write("x.hex", Lines({ExtLinear(0x1D00), ":0400000001020304F5"}))));
    EXPECT_EQ(hex.Refusal().Describe(), "Line 2: wrong checksum (0xF2 would be right).");
    // A record outside the window is named as the file writes it and where it lands.
    const struct {
        std::vector<std::string> lines;
        const char* text;
    } misplaced[] = {
        {{ExtLinear(0x0000), Record(0, 0x3FE0, {1})},
         "Line 2: data at 0x00003FE0 (base 0x00000000 + offset 0x3FE0) lands at 0x80003FE0, "
         "below the flash window 0x9D000000\u20130x9D4FFFFF: the file is not built for this "
         "board."},
        {{ExtLinear(0x0800), Record(0, 0x0100, {1})},
         "Line 2: data at 0x08000100 (base 0x08000000 + offset 0x0100) lands at 0x88000100, "
         "below the flash window 0x9D000000\u20130x9D4FFFFF: the file is not built for this "
         "board."},
        {{ExtLinear(0x1D4F), Record(0, 0xFFF8, Bytes(16, 1))},
         "Line 2: data at 0x1D4FFFF8 (base 0x1D4F0000 + offset 0xFFF8) lands at 0x9D4FFFF8, "
         "reaching past the flash window 0x9D000000\u20130x9D4FFFFF: the file is not built for "
         "this board."},
        {{ExtLinear(0x1FC0), Record(0, 0x0000, Bytes(16, 1)), Record(0, 0x0010, Bytes(16, 1))},
         "No data record lies inside the flash window 0x9D000000\u20130x9D4FFFFF; 2 data records "
         "at 0x9FC00000\u20130x9FC0001F were skipped as boot flash."},
        {{ExtLinear(0x1D00)},
         "No data record lies inside the flash window 0x9D000000\u20130x9D4FFFFF (none was "
         "skipped as boot flash)."},
        {{ExtLinear(0x1D00), Record(0, 0, {1})},
         "The file ends without an end-of-file record: it may be cut short."},
        {{ExtLinear(0x1D00), Record(0, 0x10, {1, 2, 3}), Record(0, 0x0F, {0, 1, 7})},
         "Line 3: data at 0x9D000011 differs from line 2's for the same address: flash written "
         "once cannot hold both."},
        {{ExtLinear(0x1D00), Record(0, 0, {1}), ExtLinear(0x2000), Record(0, 0x0010, {1})},
         "Line 4: data at 0x20000010 (base 0x20000000 + offset 0x0010) lands at 0xA0000010, "
         "neither program flash (0x9D000000\u20130x9D4FFFFF or its alias "
         "0xBD000000\u20130xBD4FFFFF) nor boot flash (0x9FC00000\u20130x9FFFFFFF or "
         "0xBFC00000\u20130xBFFFFFFF): the file is not built for this board."},
    };
    for (const auto& c : misplaced) {
        std::vector<std::string> lines = c.lines;
        // An end-of-file record is added unless its absence is what the case tests. It goes last,
        // so the line numbers in the expected texts do not move.
        if (std::string(c.text).find("cut short") == std::string::npos)
            lines.push_back(testsupport::EndOfFile());
        ASSERT_FALSE(hex.Open(dir.Write("y.hex", Lines(lines)))) << c.text;
        EXPECT_EQ(hex.Refusal().Describe(), c.text);
    }
}

TEST_F(HexSourceTest, FilesThatCannotBeOpened) {
    EXPECT_FALSE(hex.Open((dir.Path() / "missing.hex").string()));
    EXPECT_EQ(hex.Refusal().problem, boot::HexProblem::CannotOpen);
    // A folder exists but is not a readable file, so it gets a text of its own, apart from the
    // missing file above.
    EXPECT_FALSE(hex.Open(dir.Path().string()));  // a folder
    EXPECT_EQ(hex.Refusal().Describe(), "The file is a directory.");
    EXPECT_FALSE(hex.IsOpen());
}

// The bytes the reader saw, for a fingerprint: the whole file, refused or not.
TEST_F(HexSourceTest, ObserverSeesEveryByteOnce) {
    const std::string good = testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(9000), 16);
    const std::string bad = Lines({ExtLinear(0x1D00), ":0400000001020304F5"}) + good;
    for (const std::string* file : {&good, &bad}) {
        const std::string& text = *file;
        std::string seen;
        std::uint64_t bytes = 0;
        bool whole = false;
        boot::HexReadOptions options;
        // The options point at locals of this round, so they must not be used after it. The pieces
        // are appended in the order they arrive; a skipped, repeated or altered piece, line ends
        // included, would make seen differ from text.
        options.observe = [&](const char* p, std::size_t n) { seen.append(p, n); };
        options.bytesRead = &bytes;
        options.readWhole = &whole;
        boot::HexRefusal refusal;
        // ReadHexFile returns null for a refused file, while bytesRead and readWhole are filled in
        // either way.
        const bool accepted =
            boot::ReadHexFile(dir.Write("o.hex", text), refusal, options) != nullptr;
        EXPECT_EQ(accepted, file == &good);
        EXPECT_EQ(seen, text);
        EXPECT_EQ(bytes, text.size());
        EXPECT_TRUE(whole);
    }
}

TEST_F(HexSourceTest, OpenDropsTheEarlierFile) {
    // A good file comes first, so that the closed state below can only result from the failed
    // Open.
    ASSERT_TRUE(hex.Open(dir.Write("a.hex", Lines({ExtLinear(0x1D00), Record(0, 0, {1}), End()}))));
    EXPECT_FALSE(hex.Open(dir.Write("b.hex", "junk\n")));
    EXPECT_FALSE(hex.IsOpen());
    EXPECT_TRUE(hex.PeekRecord().empty());
}

// Records are decoded several digits at once: every digit in either case gives its value, and
// a character just outside each digit range, at any place of a line, is the one refused.
TEST(ParseHexRecord, EveryDigitInEitherCaseAndNothingElse) {
    Bytes all(255);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i + 1);  // 0x01..0xFF; the header holds 0x00
    const std::string upper = Record(0, 0xABCD, all);
    std::string lower = upper;
    // The cast to unsigned char is needed because tolower is undefined for negative values. The
    // colon and the decimal digits pass through unchanged.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& line : {upper, lower}) {
        Bytes out(boot::HexSource::kMaxRecordBytes);
        std::size_t n = 0;
        std::uint32_t d1 = 0, d2 = 0;
        ASSERT_EQ(boot::ParseHexRecord(line, out, n, d1, d2), boot::HexProblem::None) << line;
        // The output is the whole record: count, two address bytes, type, 255 data bytes and
        // checksum, 260 in all. Data therefore begins at index 4, and the address stands high byte
        // first at 1 and 2.
        ASSERT_EQ(n, all.size() + 5);
        EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 4 + 255), all);
        EXPECT_EQ(out[1], 0xAB);
        EXPECT_EQ(out[2], 0xCD);
    }

    const std::string good = Record(0, 0x1234, testsupport::PatternBytes(16, 5));
    // Starts at 1 because a wrong character at 0 is a missing colon, a different problem.
    // Replacing a digit of the count or the checksum must still give NotHexDigit, so digits have
    // to be checked before those fields are used.
    for (std::size_t at = 1; at < good.size(); ++at) {
        // The first six are the neighbours of 0-9, A-F and a-f in ASCII. The last two have the top
        // bit set: 0xC6 is F (0x46) plus 0x80, so a decoder that ignored that bit would accept it
        // as a digit.
        for (const char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '\x80', '\xC6'}) {
            std::string line = good;
            line[at] = bad;
            Bytes out(boot::HexSource::kMaxRecordBytes);
            std::size_t n = 0;
            std::uint32_t detail = 0, d2 = 0;
            EXPECT_EQ(boot::ParseHexRecord(line, out, n, detail, d2), boot::HexProblem::NotHexDigit)
                << "at " << at << ": " << line;
            // Where char is signed, 0xC6 is negative; the cast states that detail must hold the
            // plain byte value and not a sign-extended one.
            EXPECT_EQ(detail, static_cast<std::uint8_t>(bad)) << "at " << at;
        }
    }
    std::string twoBad = good;
    // The two bad characters are far apart, so decoding in groups must still report the one at 5
    // and not the one at 30.
    twoBad[30] = 'x';
    twoBad[5] = 'k';
    Bytes out(boot::HexSource::kMaxRecordBytes);
    std::size_t n = 0;
    std::uint32_t detail = 0, d2 = 0;
    EXPECT_EQ(boot::ParseHexRecord(twoBad, out, n, detail, d2), boot::HexProblem::NotHexDigit);
    EXPECT_EQ(detail, static_cast<std::uint32_t>('k'));  // the first on the line
}

TEST(ParseHexRecord, NeverWritesPastItsBuffer) {
    Bytes out(8, 0xEE);
    std::size_t n = 0;
    std::uint32_t d1 = 0, d2 = 0;
    // A legal 16-byte record does not fit 8 bytes: refused, nothing written past the span.
    Bytes small(6, 0xEE);
    // The record needs 16 + 5 = 21 bytes and the span offers 4. The span covers just the front of
    // the vector, so the two bytes behind it act as guards that can be read without leaving the
    // storage.
    EXPECT_NE(
        boot::ParseHexRecord(Record(0, 0, Bytes(16, 1)), std::span(small.data(), 4), n, d1, d2),
        boot::HexProblem::None);
    EXPECT_EQ(small[4], 0xEE);
    EXPECT_EQ(small[5], 0xEE);
    // An exact fit is accepted: 3 data bytes + 5 = 8, the full size of out. A bounds check that is
    // one too strict would fail here.
    EXPECT_EQ(boot::ParseHexRecord(Record(0, 0, {1, 2, 3}), out, n, d1, d2),
              boot::HexProblem::None);
    EXPECT_EQ(n, 8u);
}

}  // namespace
