#pragma once

// The HID window's rules, without a toolkit: what the board choice changes, which input is
// enabled when, and the file choice. The Qt window applies them; a window on another toolkit
// applies the same.

#include <vector>

#include "sequence/file_choice.h"

namespace hid {

/// The windows' figures, by their bitmap numbers. Each is drawn from
/// resources/hid/<FigureName>.svg.
enum class Figure : int {
    AccessBoardInterface = 155,  ///< the access opening, Interface port J8 marked
    AccessBoard = 157,           ///< the access opening, no port marked
    AccessBoardDisplay = 158,    ///< the access opening, Display port J3 marked
    InstrumentFront = 160,       ///< the instrument from the front
    InstrumentCover = 163,       ///< the Firmware Access cover
    NoticeReady = 168,           ///< the notes dialog: ready
    NoticeSettingUp = 169,       ///< the notes dialog: setting up
};
/// The figure's file name without extension, e.g. "157_access_board".
const char* FigureName(Figure figure);

/// The main window's figures as it opens; the notes dialog's two.
inline constexpr Figure kStartUpperFigure = Figure::InstrumentFront;
inline constexpr Figure kStartLowerFigure = Figure::AccessBoard;
inline constexpr Figure kNotesSettingUpFigure = Figure::NoticeSettingUp;
inline constexpr Figure kNotesReadyFigure = Figure::NoticeReady;

/// What choosing a board changes. Texts are UTF-8 (the dash of "micro–B" is an en dash).
struct BoardChoice {
    int board;
    const char* logLine;
    const char* step2;
    const char* step3;
    Figure upperFigure;
    Figure lowerFigure;
    seq::FileFilter filter;
};
/// Board 1 (Interface) or 2 (Display); nullptr for any other value.
const BoardChoice* ChoiceOf(int board);

/// The file dialog's list for the board: its own filter first, then all files; all files
/// alone when no board is chosen.
std::vector<seq::FileFilter> FileFilters(int board);

/// Where the file dialog starts when the folder exists: on Windows this path, elsewhere this
/// folder under the home folder.
#ifdef _WIN32
inline constexpr const char* kFirmwareFolder = "C:\\Veskor\\LumarisFirmware";
#else
inline constexpr const char* kFirmwareFolder = "Veskor/LumarisFirmware";
#endif

/// The inputs the sequence switches together: the board buttons, "Click here" and browse
/// follow on; Update only when on, a HEX file is chosen and the link is not held (a stopped
/// worker still inside a device call: no new update can use the link until the program ends).
struct InputStates {
    bool boardButtons = false;
    bool notes = false;
    bool browse = false;
    bool update = false;

    bool operator==(const InputStates&) const = default;
};
InputStates InputsFor(bool on, bool hasHexFile, bool linkHeld);

}  // namespace hid
