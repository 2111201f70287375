/*
 * Holds the texts, figures and file filters that go with each board, and works out which inputs
 * are enabled. ChoiceOf is the way into the table, and FileFilters builds on it. The functions
 * keep no state, so a window can call them in any order and apply the results itself.
 */
#include "hid_updater/hid_window_rules.h"

namespace hid {
namespace {

// ChoiceOf indexes by board - 1, so the entries must stay in board order: board 2 is kBoards[1].
constexpr BoardChoice kBoards[2] = {
    {1, "Interface board selected",
     "STEP 2) Remove the Firmware Access cover. Install the micro\u2013B USB end of the cable "
     "into Interface Port J8 and the USB A end into the PC.",
     "STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Interface Switch S1. Connect "
     "the battery charger to USB-C CHARGER and immediately release S1.",
     Figure::InstrumentCover, Figure::AccessBoardInterface,
     seq::FileFilter{"Interface HEX Files (*.hex)", "Lumaris_2.0_Interface_Board*.hex"}},
    {2, "Display board selected",
     "STEP 2) Remove the Firmware Access cover. Install the micro\u2013B USB end of the cable "
     "into Display Port J3 and the USB A end into the PC.",
     "STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Display Switch S2. Connect "
     "the battery charger to USB-C CHARGER and immediately release S2.",
     Figure::InstrumentCover, Figure::AccessBoardDisplay,
     seq::FileFilter{"Display HEX Files (*.hex)", "Lumaris_2.0_Display_Board*.hex"}},
};

}  // namespace

// The names must match the SVG files in the resources folder. A value outside the enumerators,
// possible through a cast, gives an empty name.
const char* FigureName(Figure figure) {
    switch (figure) {
        case Figure::AccessBoardInterface:
            return "155_access_board_interface";
        case Figure::AccessBoard:
            return "157_access_board";
        case Figure::AccessBoardDisplay:
            return "158_access_board_display";
        case Figure::InstrumentFront:
            return "160_instrument_front";
        case Figure::InstrumentCover:
            return "163_instrument_cover";
        case Figure::NoticeReady:
            return "168_notice_ready";
        case Figure::NoticeSettingUp:
            return "169_notice_setting_up";
    }
    return "";
}

// The pointer refers to the constant table, so it stays valid and the caller must not free it.
const BoardChoice* ChoiceOf(int board) {
    return board == 1 || board == 2 ? &kBoards[board - 1] : nullptr;
}

std::vector<seq::FileFilter> FileFilters(int board) {
    const BoardChoice* choice = ChoiceOf(board);
    return seq::FileDialogFilters(choice != nullptr ? &choice->filter : nullptr);
}

InputStates InputsFor(bool on, bool hasHexFile, bool linkHeld) {
    InputStates s;
    s.boardButtons = s.notes = s.browse = on;
    // With on and hasHexFile true but linkHeld also true, browse stays enabled while Update is
    // disabled.
    s.update = on && hasHexFile && !linkHeld;
    return s;
}

}  // namespace hid
