// The HID window's rules without a toolkit: the board choice's texts, figures and filters,
// the inputs the sequence switches, and a drawing for every figure.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "hid_updater/hid_window_rules.h"
#include "sequence/file_choice.h"

namespace {

using hid::Figure;

// Looks up both boards by number and checks what the window shows for each choice. The boards
// share the cover drawing as upper figure, while the log line, steps 2 and 3 and the lower figure
// change together. Mixing them would send the operator to the wrong port or switch.
TEST(HidWindowRules, BoardChoiceSwapsTextsFiguresAndFilter) {
    const hid::BoardChoice* interface = hid::ChoiceOf(1);
    const hid::BoardChoice* display = hid::ChoiceOf(2);
    // Fatal checks, since both pointers are dereferenced below.
    ASSERT_NE(interface, nullptr);
    ASSERT_NE(display, nullptr);

    EXPECT_EQ(interface->board, 1);
    EXPECT_STREQ(interface->logLine, "Interface board selected");
    EXPECT_STREQ(interface->step2,
                 "STEP 2) Remove the Firmware Access cover. Install the micro\u2013B USB end of "
                 "the cable into Interface Port J8 and the USB A end into the PC.");
    EXPECT_STREQ(interface->step3,
                 "STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Interface Switch "
                 "S1. Connect the battery charger to USB-C CHARGER and immediately release S1.");
    EXPECT_EQ(interface->upperFigure, Figure::InstrumentCover);
    EXPECT_EQ(interface->lowerFigure, Figure::AccessBoardInterface);

    EXPECT_EQ(display->board, 2);
    EXPECT_STREQ(display->logLine, "Display board selected");
    EXPECT_STREQ(display->step2,
                 "STEP 2) Remove the Firmware Access cover. Install the micro\u2013B USB end of "
                 "the cable into Display Port J3 and the USB A end into the PC.");
    EXPECT_STREQ(display->step3,
                 "STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Display Switch "
                 "S2. Connect the battery charger to USB-C CHARGER and immediately release S2.");
    EXPECT_EQ(display->upperFigure, Figure::InstrumentCover);
    EXPECT_EQ(display->lowerFigure, Figure::AccessBoardDisplay);

    // Numbers on either side of 1 and 2 give null rather than a default board, so a caller has to
    // test the result before using it.
    for (int other : {0, -1, 3})
        EXPECT_EQ(hid::ChoiceOf(other), nullptr) << other;
}

// Each filter is a label and a pattern, and the order matters: the list must start with the
// pattern for the chosen board's own files.
TEST(HidWindowRules, FileDialogListsTheBoardsFilterFirstThenAllFiles) {
    using F = seq::FileFilter;
    EXPECT_EQ(hid::FileFilters(1),
              (std::vector<F>{{"Interface HEX Files (*.hex)", "Lumaris_2.0_Interface_Board*.hex"},
                              {"All Files (*.*)", "*.*"}}));
    EXPECT_EQ(hid::FileFilters(2),
              (std::vector<F>{{"Display HEX Files (*.hex)", "Lumaris_2.0_Display_Board*.hex"},
                              {"All Files (*.*)", "*.*"}}));
    // Without a chosen board there is no name pattern to offer, but the dialog still gets the
    // general filter.
    EXPECT_EQ(hid::FileFilters(0), (std::vector<F>{{"All Files (*.*)", "*.*"}}));
}

// The arguments are whether the inputs are on, whether there is a file and whether the link is
// still held. The first three results follow the first argument alone. The fourth, for the update,
// also needs a file and a free link.
TEST(HidWindowRules, UpdateNeedsTheInputsOnAFileAndALinkNotHeld) {
    using S = hid::InputStates;
    EXPECT_EQ(hid::InputsFor(true, true, false), (S{true, true, true, true}));
    EXPECT_EQ(hid::InputsFor(true, false, false), (S{true, true, true, false}));
    // A file that is present does not bring the update back while the inputs are off.
    EXPECT_EQ(hid::InputsFor(false, true, false), (S{false, false, false, false}));
    EXPECT_EQ(hid::InputsFor(false, false, false), (S{false, false, false, false}));
    // A stopped worker still inside a device call: everything but a new update.
    EXPECT_EQ(hid::InputsFor(true, true, true), (S{true, true, true, false}));
}

// Ties each figure to a drawing on disk through its name, so renaming either side alone fails
// here. The list is written by hand: a figure added to the enum is not covered until it gets a
// row.
TEST(HidWindowRules, EveryFigureHasItsDrawing) {
    const std::filesystem::path folder = std::filesystem::path(SOURCE_DIR) / "resources/hid";
    const std::vector<std::pair<Figure, int>> figures = {
        {Figure::AccessBoardInterface, 155}, {Figure::AccessBoard, 157},
        {Figure::AccessBoardDisplay, 158},   {Figure::InstrumentFront, 160},
        {Figure::InstrumentCover, 163},      {Figure::NoticeReady, 168},
        {Figure::NoticeSettingUp, 169}};
    for (const auto& [figure, number] : figures) {
        const std::string name = hid::FigureName(figure);
        // The numbers have three digits, so four characters cover the number and its underscore,
        // for example "155_".
        EXPECT_EQ(name.substr(0, 4), std::to_string(number) + "_") << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / (name + ".svg"))) << name;
    }
}

}  // namespace
