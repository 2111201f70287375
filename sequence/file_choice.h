#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace seq {

/// One entry of the file dialog's type list: what the user reads, and the patterns (separated
/// by ';') that it lets through.
struct FileFilter {
    const char* description;
    const char* pattern;

    bool operator==(const FileFilter& other) const;
};

/// The last entry of every file dialog's list.
inline constexpr FileFilter kAllFiles{"All Files (*.*)", "*.*"};

/// The file dialog's list: the board's filter first, the one in force when the dialog opens,
/// when a board is chosen; then all files.
std::vector<FileFilter> FileDialogFilters(const FileFilter* boardFilter);

/// How paths are written: '/' only, or '/' and '\' (Windows).
enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

/// A file's name with its extension and without its folder.
std::string FileNameOf(std::string_view path, PathStyle style = kNativePathStyle);

/// A file the user confirmed in the file dialog: the path the update opens and the name the
/// window shows.
struct ChosenFile {
    std::string path;
    std::string name;
};

/// What the file dialog's answer changes: nothing when it was cancelled (an empty answer),
/// otherwise the chosen file, which the window keeps, shows and logs with kFileSelectedLine.
std::optional<ChosenFile> FileChosen(std::string answer, PathStyle style = kNativePathStyle);
inline constexpr const char* kFileSelectedLine = "HEX file selected";

}  // namespace seq
