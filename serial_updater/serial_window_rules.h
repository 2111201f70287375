#pragma once

// The serial window's rules, without a toolkit: what the board choice changes, which control
// is enabled in which state, the port name and the file choice. The Qt window and the Win32
// window both apply them; each keeps only what its toolkit needs.

#include <string>

#include "sequence/file_choice.h"

namespace serial {

/// The window's figures, by their bitmap numbers. Each is drawn from
/// resources/serial/<FigureName>.svg.
enum class Figure : int {
    SwitchesPower = 152,   ///< the switch area, arrow at the power switch
    SwitchesDf = 153,      ///< ... and at the DF push-button
    SwitchesStatus = 154,  ///< ... and at the STATUS push-button
    ConnectorsBoth = 158,  ///< FW1 and FW2 marked
    ConnectorsFw1 = 159,   ///< FW1 marked
    ConnectorsFw2 = 160,   ///< FW2 marked
    FrontPanel = 161,      ///< the banner
    PortList = 162,        ///< the device list with the board's COM port
};
/// The figure's file name without extension, e.g. "159_connectors_fw1".
const char* FigureName(Figure figure);

/// The figures as the window opens: figure 1 (picture 1022), figure 2 (1025), the banner
/// (1013) and figure 3 (1027, never replaced).
inline constexpr Figure kStartFigure1 = Figure::ConnectorsBoth;
inline constexpr Figure kStartFigure2 = Figure::SwitchesPower;
inline constexpr Figure kBannerFigure = Figure::FrontPanel;
inline constexpr Figure kFigure3 = Figure::PortList;

/// What choosing a board changes. Texts are UTF-8; a line break is "\n", which a window
/// writes as its platform's line end.
struct BoardChoice {
    int board;
    const char* logLine;
    const char* step2;  ///< static 1019
    const char* step3;  ///< static 1018
    Figure figure1;     ///< picture 1022
    Figure figure2;     ///< picture 1025
    seq::FileFilter filter;
};
/// Board 1 (Panel Interface) or 2 (Data Acquisition); nullptr for any other value.
const BoardChoice* ChoiceOf(int board);

/// The file dialog's list for the board: its own filter first, then all files; all files
/// alone when no board is chosen.
std::vector<seq::FileFilter> FileFilters(int board);

/// Where the file dialog starts when the folder exists: on Windows this path, elsewhere this
/// folder under the home folder. Otherwise the window starts where its platform suggests.
#ifdef _WIN32
inline constexpr const char* kFirmwareFolder = "C:\\Veskor\\CorvaneFirmware";
#else
inline constexpr const char* kFirmwareFolder = "Veskor/CorvaneFirmware";
#endif

/// Where the window stands: as it opens (no board chosen yet), idle, or an update running.
enum class WindowPhase { Start, Idle, Running };

/// What the rules decide about the inputs: enabled or not; whether the step texts, the file
/// name, the log pane and the port label are enabled; whether the progress bar is hidden
/// (otherwise the update sequence shows and fills it).
struct ControlStates {
    bool boardButtons = false;  ///< 1031, 1032
    bool browse = false;        ///< 1002
    bool portBox = false;       ///< 1008
    bool update = false;        ///< 1000
    bool abort = false;         ///< 1003
    bool stepTexts = false;     ///< 1019, 1018, 1017, 1020, 1005, 1010, 1033
    bool hideProgress = false;  ///< 1009

    bool operator==(const ControlStates&) const = default;
};

/// The controls in a phase. Idle: Update exactly when a port name is given, a HEX file is
/// chosen and the link is not held (a stopped worker still inside a device call: no new update
/// can use the link until the program ends). Once a board is chosen the step texts stay enabled.
ControlStates ControlsFor(WindowPhase phase, bool hasPortName, bool hasHexFile, bool linkHeld);

/// Right after the user edits the port box's text, Update follows the port name alone (and
/// stays off on a held link); the next restore (a selection, leaving the box) applies the whole
/// idle rule again.
bool UpdateAfterPortEdit(bool hasPortName, bool linkHeld);

/// The port the user chose: the selected list entry's text, else the text typed in the box,
/// used exactly as typed.
std::string PortNameOf(bool hasSelection, const std::string& selectedEntry,
                       const std::string& typedText);

}  // namespace serial
