// The serial window's rules without a toolkit: the board choice's texts, figures and filters,
// the enabling table, the port name and the file choice. Both windows apply exactly these.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "sequence/file_choice.h"
#include "serial_updater/serial_window_rules.h"

namespace {

using serial::ControlStates;
using serial::Figure;
using serial::WindowPhase;

TEST(SerialWindowRules, BoardChoiceSwapsTextsFiguresAndFilter) {
    const serial::BoardChoice* panel = serial::ChoiceOf(1);
    const serial::BoardChoice* dacq = serial::ChoiceOf(2);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(dacq, nullptr);

    EXPECT_EQ(panel->board, 1);
    EXPECT_STREQ(panel->logLine, "Panel Interface board selected");
    EXPECT_STREQ(panel->step2,
                 "STEP 2) Install the micro-B USB end of the cable into \"FW1\"\n(see fig. 1). "
                 "Install the USB A end into the PC.");
    EXPECT_STREQ(panel->step3,
                 "STEP 3) Press and hold the DF switch and then turn the power switch to ON "
                 "position. You can release the DF switch after this (see fig. 2). The Windows "
                 "Device Manager should recognize the COM port. An example is shown in fig. 3.");
    EXPECT_EQ(panel->figure1, Figure::ConnectorsFw1);
    EXPECT_EQ(panel->figure2, Figure::SwitchesDf);

    EXPECT_EQ(dacq->board, 2);
    EXPECT_STREQ(dacq->logLine, "Data Acquisition board selected");
    EXPECT_STREQ(dacq->step2,
                 "STEP 2) Install the micro-B USB end of the cable into \"FW2\"\n(see fig. 1). "
                 "Install the USB A end into the PC.");
    // Only the switch to hold differs; "release the DF switch" stays as the panel's text has it.
    EXPECT_STREQ(dacq->step3,
                 "STEP 3) Press and hold the STATUS switch and then turn the power switch to ON "
                 "position. You can release the DF switch after this (see fig. 2). The Windows "
                 "Device Manager should recognize the COM port. An example is shown in fig. 3.");
    EXPECT_EQ(dacq->figure1, Figure::ConnectorsFw2);
    EXPECT_EQ(dacq->figure2, Figure::SwitchesStatus);

    for (int other : {0, -1, 3}) {
        EXPECT_EQ(serial::ChoiceOf(other), nullptr) << other;
    }
}

TEST(SerialWindowRules, FileDialogListsTheBoardsFilterFirstThenAllFiles) {
    using F = seq::FileFilter;
    EXPECT_EQ(serial::FileFilters(1),
              (std::vector<F>{{"Interface HEX Files (*.hex)", "Panel_Interface*.hex"},
                              {"All Files (*.*)", "*.*"}}));
    EXPECT_EQ(serial::FileFilters(2),
              (std::vector<F>{{"Data Acquisition HEX Files (*.hex)", "Panel_DACQ_*.hex"},
                              {"All Files (*.*)", "*.*"}}));
    EXPECT_EQ(serial::FileFilters(0), (std::vector<F>{{"All Files (*.*)", "*.*"}}));
}

TEST(SerialWindowRules, EveryFigureHasItsDrawing) {
    const std::filesystem::path folder = std::filesystem::path(SOURCE_DIR) / "resources/serial";
    const std::vector<std::pair<Figure, int>> figures = {
        {Figure::SwitchesPower, 152},  {Figure::SwitchesDf, 153},    {Figure::SwitchesStatus, 154},
        {Figure::ConnectorsBoth, 158}, {Figure::ConnectorsFw1, 159}, {Figure::ConnectorsFw2, 160},
        {Figure::FrontPanel, 161},     {Figure::PortList, 162}};
    for (const auto& [figure, number] : figures) {
        const std::string name = serial::FigureName(figure);
        EXPECT_EQ(static_cast<int>(figure), number);
        EXPECT_EQ(name.substr(0, 4), std::to_string(number) + "_");
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / (name + ".svg"))) << name;
    }
    EXPECT_EQ(serial::kStartFigure1, Figure::ConnectorsBoth);
    EXPECT_EQ(serial::kStartFigure2, Figure::SwitchesPower);
    EXPECT_EQ(serial::kBannerFigure, Figure::FrontPanel);
    EXPECT_EQ(serial::kFigure3, Figure::PortList);
}

// The window's enabling table: every phase with and without a port name and a HEX file, and a
// link held by a worker that a stop could not free.
TEST(SerialWindowRules, EnablingTable) {
    struct Row {
        WindowPhase phase;
        bool port, file, held;
        ControlStates want;  // boardButtons browse portBox update abort stepTexts hideProgress
    };
    const Row rows[] = {
        {WindowPhase::Start, false, false, false, {true, false, false, false, false, false, true}},
        {WindowPhase::Start, true, true, false, {true, false, false, false, false, false, true}},
        {WindowPhase::Idle, false, false, false, {true, true, true, false, false, true, true}},
        {WindowPhase::Idle, true, false, false, {true, true, true, false, false, true, true}},
        {WindowPhase::Idle, false, true, false, {true, true, true, false, false, true, true}},
        {WindowPhase::Idle, true, true, false, {true, true, true, true, false, true, true}},
        // A held link: everything but a new update.
        {WindowPhase::Idle, true, true, true, {true, true, true, false, false, true, true}},
        // Running leaves the bar to the sequence: shown once the port is open.
        {WindowPhase::Running, true, true, false, {false, false, false, false, true, true, false}},
        {WindowPhase::Running, false, false, false, {false, false, false, false, true, true, false}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(serial::ControlsFor(r.phase, r.port, r.file, r.held), r.want)
            << "phase " << static_cast<int>(r.phase) << " port " << r.port << " file " << r.file
            << " held " << r.held;
    }
    // An edit of the port box's text: Update follows the name alone, file or not, and never
    // on a held link.
    EXPECT_TRUE(serial::UpdateAfterPortEdit(true, false));
    EXPECT_FALSE(serial::UpdateAfterPortEdit(false, false));
    EXPECT_FALSE(serial::UpdateAfterPortEdit(true, true));
}

TEST(SerialWindowRules, PortNameIsTheSelectionElseTheTypedTextAsTyped) {
    EXPECT_EQ(serial::PortNameOf(true, "COM3", "COM12"), "COM3");
    EXPECT_EQ(serial::PortNameOf(false, "", "COM12"), "COM12");
    EXPECT_EQ(serial::PortNameOf(false, "", " com5 "), " com5 ");  // no trimming, no check
    EXPECT_EQ(serial::PortNameOf(false, "", ""), "");
}

TEST(FileChoice, NameShownIsTheLastPartOfThePath) {
    using seq::PathStyle;
    const std::tuple<std::string, PathStyle, std::string> cases[] = {
        {"/home/t/Veskor/Panel_Interface_7.hex", PathStyle::Posix, "Panel_Interface_7.hex"},
        {"C:\\Veskor\\CorvaneFirmware\\Panel_DACQ_2.hex", PathStyle::Windows, "Panel_DACQ_2.hex"},
        {"C:/mixed\\sep/x.hex", PathStyle::Windows, "x.hex"},
        // A backslash is part of a name on POSIX.
        {"/tmp/odd\\name.hex", PathStyle::Posix, "odd\\name.hex"},
        {"plain.hex", PathStyle::Posix, "plain.hex"},
        // UTF-8 passes whole (Cyrillic and Japanese folder and file names).
        {"C:\\Прошивка\\ファーム.hex", PathStyle::Windows, "ファーム.hex"},
    };
    for (const auto& [path, style, name] : cases) {
        EXPECT_EQ(seq::FileNameOf(path, style), name) << path;
    }
}

TEST(FileChoice, CancelChangesNothingAConfirmedFileIsKeptWhole) {
    EXPECT_FALSE(seq::FileChosen("", seq::PathStyle::Windows).has_value());
    const auto chosen = seq::FileChosen("D:\\fw\\Panel_Interface_9.hex", seq::PathStyle::Windows);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->path, "D:\\fw\\Panel_Interface_9.hex");
    EXPECT_EQ(chosen->name, "Panel_Interface_9.hex");
    EXPECT_STREQ(seq::kFileSelectedLine, "HEX file selected");
}

}  // namespace
