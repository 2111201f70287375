/*
 * Supplies the texts, figures and file filters for the two boards and works out which controls of
 * the window are enabled. The functions keep no state and touch no window: each result follows
 * from the arguments and the constant table. Board numbers are turned into table entries by
 * ChoiceOf, which FileFilters also relies on.
 */
#include "serial_updater/serial_window_rules.h"

namespace serial {
namespace {

constexpr const char* kStep3Df =
    "STEP 3) Press and hold the DF switch and then turn the power switch to ON position. You can "
    "release the DF switch after this (see fig. 2). The Windows Device Manager should recognize "
    "the COM port. An example is shown in fig. 3.";
constexpr const char* kStep3Status =
    "STEP 3) Press and hold the STATUS switch and then turn the power switch to ON position. You "
    "can release the DF switch after this (see fig. 2). The Windows Device Manager should "
    "recognize the COM port. An example is shown in fig. 3.";

// The order is fixed: ChoiceOf finds an entry at board number minus one, so the first field must
// stay equal to the index plus one.
constexpr BoardChoice kBoards[2] = {
    {1, "Panel Interface board selected",
     "STEP 2) Install the micro-B USB end of the cable into \"FW1\"\n(see fig. 1). Install the "
     "USB A end into the PC.",
     kStep3Df, Figure::ConnectorsFw1, Figure::SwitchesDf,
     seq::FileFilter{"Interface HEX Files (*.hex)", "Panel_Interface*.hex"}},
    {2, "Data Acquisition board selected",
     "STEP 2) Install the micro-B USB end of the cable into \"FW2\"\n(see fig. 1). Install the "
     "USB A end into the PC.",
     kStep3Status, Figure::ConnectorsFw2, Figure::SwitchesStatus,
     seq::FileFilter{"Data Acquisition HEX Files (*.hex)", "Panel_DACQ_*.hex"}},
};

}  // namespace

// There is no default case, so a compiler that checks enum switches can point out a new Figure
// without a name.
const char* FigureName(Figure figure) {
    switch (figure) {
        case Figure::SwitchesPower:
            return "152_switches_power";
        case Figure::SwitchesDf:
            return "153_switches_df";
        case Figure::SwitchesStatus:
            return "154_switches_status";
        case Figure::ConnectorsBoth:
            return "158_connectors_both";
        case Figure::ConnectorsFw1:
            return "159_connectors_fw1";
        case Figure::ConnectorsFw2:
            return "160_connectors_fw2";
        case Figure::FrontPanel:
            return "161_front_panel";
        case Figure::PortList:
            return "162_port_list";
    }
    return "";
}

// Board 2 gives kBoards[1]; 0 or 3 gives null, which callers must check. The pointer stays valid
// for the whole run, as the table is static.
const BoardChoice* ChoiceOf(int board) {
    return board == 1 || board == 2 ? &kBoards[board - 1] : nullptr;
}

std::vector<seq::FileFilter> FileFilters(int board) {
    const BoardChoice* choice = ChoiceOf(board);
    return seq::FileDialogFilters(choice != nullptr ? &choice->filter : nullptr);
}

// Each phase sets only what it switches on; the other members keep the defaults of ControlStates.
ControlStates ControlsFor(WindowPhase phase, bool hasPortName, bool hasHexFile, bool linkHeld) {
    ControlStates s;
    switch (phase) {
        case WindowPhase::Start:
            s.boardButtons = true;  // only the board can be chosen
            s.hideProgress = true;
            break;
        case WindowPhase::Idle:
            s.boardButtons = s.browse = s.portBox = true;
            // A port name and a HEX file are not enough: with linkHeld true, Update stays off.
            s.update = hasPortName && hasHexFile && !linkHeld;
            s.stepTexts = true;
            s.hideProgress = true;
            break;
        case WindowPhase::Running:
            s.abort = true;
            s.stepTexts = true;
            break;
    }
    return s;
}

// Looser than the Idle rule: with a port name, no HEX file and the link free, this gives true
// where ControlsFor gives false.
bool UpdateAfterPortEdit(bool hasPortName, bool linkHeld) {
    return hasPortName && !linkHeld;  // the HEX file is not consulted until the box is left
}

std::string PortNameOf(bool hasSelection, const std::string& selectedEntry,
                       const std::string& typedText) {
    // A selected entry wins even when typed text is present.
    return hasSelection ? selectedEntry : typedText;
}

}  // namespace serial
