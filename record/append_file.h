#pragma once

#include <cstdint>
#include <string>

namespace records {

/// A file opened for appending: each AppendLine is one write at the file's end, so the lines
/// of several processes that share the file never interleave nor overwrite each other.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Opens or creates path (UTF-8). False, with the reason in *error, when it cannot.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return handle_ != -1; }
    /// Writes line and a line end in one write. False, with the reason, on a failed or short
    /// write.
    bool AppendLine(const std::string& line, std::string* error);

private:
    std::intptr_t handle_ = -1;
};

}  // namespace records
