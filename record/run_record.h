#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/hex_source.h"
#include "record/append_file.h"

namespace records {

/// The HEX file as read once, before any board is touched: what every board is sent, or why it
/// was refused, and the fingerprint of the bytes that read saw.
struct HexFileRead {
    std::shared_ptr<const boot::HexContent> content;  ///< null: refused
    boot::HexRefusal refusal;
    std::uint64_t size = 0;
    bool whole = false;  ///< read to its end: size (and sha256, when asked for) describe the file
    std::string sha256;  ///< empty when not asked for, or when the system could not compute it
};

/// Reads path once (cancel: Ctrl-C); with hash, fingerprints the bytes as they are read (for a
/// record or an output that shows it: hashing costs more than reading).
HexFileRead ReadHexOnce(const std::string& path, const std::atomic<bool>* cancel, bool hash);

/// What the record says of the HEX file, gathered once before any board is touched.
struct FileFacts {
    std::string path;  ///< absolute when it can be made so
    bool readable = false;
    std::uint64_t size = 0;
    std::string sha256;
    bool accepted = false;  ///< it passed the HEX checks: start, length and crc hold
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
};

/// The file's size, SHA-256, range and CRC, all from the one read whose copy the boards are
/// sent; size and SHA-256 are null when that read did not reach the file's end.
FileFacts DescribeFile(const std::string& path, const HexFileRead& read);

/// One board's run, as one line of the record.
struct RunRecord {
    std::string time;     ///< UTC when the board's run began
    std::string command;  ///< serial or hid
    int board = 0;
    std::vector<std::string> options;  ///< the options that shape the run, as given
    bool hid = false;                  ///< target is a device path, not a port
    std::string target;
    std::string result;  ///< the outcome's name, as in the JSON result
    int exitCode = 0;
    double seconds = 0;
    std::uint32_t resends = 0;
    /// Station only (both empty otherwise, and then not written): the fixture's socket and the
    /// outcome's class (passed, failed, no-bootloader, interrupted).
    std::string slot;
    std::string outcomeClass;
    /// The unit, as the system named it (null in the line when empty): its USB serial number,
    /// vendor:product and USB path.
    std::string serialNumber;
    std::string usbId;
    std::string usbPath;
    /// Station only: the sequence's reason for a failure (not written when empty).
    std::string reason;
};

/// The JSON object of one record line (no line end).
std::string RecordLine(const RunRecord& run, const FileFacts& file);

/// The file of --record: opened, and the HEX file described, before anything starts; one line
/// appended per board and run, from any board's thread.
class Recorder {
public:
    /// False, with the reason in *error, when the record file cannot be opened.
    bool Open(const std::string& recordPath, const std::string& hexPath, const HexFileRead& read,
              std::string* error);
    bool Enabled() const { return file_.IsOpen(); }
    /// False, with the reason in *error, when the line could not be written whole.
    bool Append(const RunRecord& run, std::string* error);
    const std::string& Path() const { return path_; }

private:
    std::mutex mutex_;
    AppendFile file_;
    std::string path_;
    FileFacts facts_;
};

}  // namespace records
