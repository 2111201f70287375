#pragma once

#include <string>

namespace records {

/// A record file named by its path: each AppendLine opens the path anew (creating the file when
/// it is missing), so that a record rotated away (renamed) or removed while a run goes on gets
/// the next line in a new file at its path. Each line is one write at the file's end under an
/// advisory lock that every writer of the record takes, so the lines of several processes that
/// share the file never interleave, and a cut-back after a short write never takes another's.
class AppendFile {
public:
    /// Checks that path (UTF-8) can be opened for appending and is a regular file, creating it
    /// when missing, and remembers it. False, with the reason in *error, when it cannot.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return !path_.empty(); }
    /// Writes line and a line end in one write, whole or not at all. False, with the reason,
    /// when the line was not written (nothing of it is left in the file then, unless the
    /// reason says so).
    bool AppendLine(const std::string& line, std::string* error);

private:
    std::string path_;
};

}  // namespace records
