#pragma once

// Builds Intel HEX text and temporary files for tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// One record line (without line end) with a correct checksum.
std::string Record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data);
std::string ExtLinear(std::uint16_t upper);
std::string ExtSegment(std::uint16_t segment);
std::string EndOfFile();
/// Record bytes (count, offset, type, data, checksum) as a reader delivers them.
std::vector<std::uint8_t> RecordBytes(std::uint8_t type, std::uint16_t offset,
                                      const std::vector<std::uint8_t>& data);

/// A HEX file for a contiguous image at a target address, bytesPerRecord data bytes per line,
/// with extended linear address records where the upper half changes and an end record.
std::string ImageHex(std::uint32_t address, const std::vector<std::uint8_t>& image,
                     std::size_t bytesPerRecord = 16, const std::string& eol = "\n");

/// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> PatternBytes(std::size_t n, std::uint32_t seed = 1);

/// Joins lines with eol after each.
std::string Lines(const std::vector<std::string>& lines, const std::string& eol = "\n");

/// A folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    /// Writes text (bytes as they are) to a file in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
