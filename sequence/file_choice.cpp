/*
 * Builds the file dialog's type list and turns the dialog's answer into a path and a display name.
 */
#include "sequence/file_choice.h"

#include <cstring>

namespace seq {

// Compares the text, not the pointers; none may be null.
bool FileFilter::operator==(const FileFilter& other) const {
    return std::strcmp(description, other.description) == 0 &&
           std::strcmp(pattern, other.pattern) == 0;
}

std::vector<FileFilter> FileDialogFilters(const FileFilter* boardFilter) {
    std::vector<FileFilter> filters;
    if (boardFilter != nullptr) {
        filters.push_back(*boardFilter);
    }
    filters.push_back(kAllFiles);
    return filters;
}

std::string FileNameOf(std::string_view path, PathStyle style) {
    const char* separators = style == PathStyle::Windows ? "/\\" : "/";
    // "C:\fw\a.hex" gives "a.hex" in Windows style but stays whole in Posix style, where a
    // backslash is an ordinary character.
    const std::size_t last = path.find_last_of(separators);
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::optional<ChosenFile> FileChosen(std::string answer, PathStyle style) {
    if (answer.empty()) {
        return std::nullopt;  // cancelled: the earlier choice stands
    }
    // Taken before answer is moved from.
    std::string name = FileNameOf(answer, style);
    return ChosenFile{std::move(answer), std::move(name)};
}

}  // namespace seq
