#include "hid_updater/dialog_main.h"

#include "gui/dialog_layout.h"
#include "hid_updater/dialog_notes.h"
#include "ui_DialogMain.h"

namespace hid {
namespace {

struct BoardChoice {
    const char* logLine;
    const char* step2;
    const char* step3;
    const char* lowerFigure;
    seq::FileFilter filter;
};

// The dash of "micro–B" is an en dash (this file is UTF-8).
const BoardChoice kBoards[2] = {
    {"Interface board selected",
     "STEP 2) Remove the Firmware Access cover. Install the micro–B USB end of the cable into "
     "Interface Port J8 "
     "and the USB A end into the PC.",
     "STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Interface Switch S1. Connect "
     "the battery "
     "charger to USB-C CHARGER and immediately release S1.",
     ":/hid/155_access_board_interface.svg",
     {"Interface HEX Files (*.hex)", "Lumaris_2.0_Interface_Board*.hex"}},
    {"Display board selected",
     "STEP 2) Remove the Firmware Access cover. Install the micro–B USB end of the cable into "
     "Display Port J3 "
     "and the USB A end into the PC.",
     "STEP 3) Slide switch S4 to OFF and then to ON. Press and hold Display Switch S2. Connect the "
     "battery "
     "charger to USB-C CHARGER and immediately release S2.",
     ":/hid/158_access_board_display.svg",
     {"Display HEX Files (*.hex)", "Lumaris_2.0_Display_Board*.hex"}},
};

}  // namespace

DialogMain::DialogMain(gui::UserPrompts& prompts, QWidget* parent)
    : SequenceViewDialog(prompts, parent),
      ui_(std::make_unique<Ui::DialogMain>()),
      engine_(link_, host_.Clock(), boot::kHidStopWaitMs),
      sequence_(engine_, link_, *this, host_.Queue()) {
    link_.LoadHidLibrary();
    sequence_.vendorId = vendorId;
    sequence_.productId = productId;
    appIcon = QIcon(QStringLiteral(":/icons/lumaris-bootloader.svg"));
    ui_->setupUi(this);
    gui::SetDialogFont(this);
    gui::ApplyDialogUnits(this, QSize(403, 259));
    UseControls(ui_->logPane, ui_->progressBar);
    host_.Attach(&sequence_);

    // Window initialisation.
    setWindowIcon(appIcon);
    setWindowTitle(QStringLiteral("Lumaris Firmware Update - v.1.0"));
    ui_->progressBar->hide();
    gui::ShowFigure(ui_->upperFigure, QStringLiteral(":/hid/160_instrument_front.svg"));
    gui::ShowFigure(ui_->lowerFigure, QStringLiteral(":/hid/157_access_board.svg"));

    auto handle = [this](auto f) { return [this, f] { host_.Handle(f); }; };
    connect(ui_->boardButton1, &QRadioButton::clicked, this,
            handle([this] { SelectBoard(kInterfaceBoard); }));
    connect(ui_->boardButton2, &QRadioButton::clicked, this,
            handle([this] { SelectBoard(kDisplayBoard); }));
    connect(ui_->browseButton, &QPushButton::clicked, this, handle([this] { BrowseHexFile(); }));
    connect(ui_->updateButton, &QPushButton::clicked, this,
            handle([this] { sequence_.OnUpdateClick(); }));
    connect(ui_->notesButton, &QPushButton::clicked, this, handle([this] { ShowNotes(); }));
}

DialogMain::~DialogMain() {
    // The engine stops its worker next; the window is gone, so its waits are plain sleeps.
    ShutDown();
}

void DialogMain::SelectBoard(int chosen) {
    const BoardChoice& c = kBoards[chosen == kDisplayBoard ? 1 : 0];
    ClearLogPane();
    AppendLog(c.logLine);
    board = chosen;
    ui_->step2Text->setText(QString::fromUtf8(c.step2));
    ui_->step3Text->setText(QString::fromUtf8(c.step3));
    gui::ShowFigure(ui_->lowerFigure, QString::fromLatin1(c.lowerFigure));
    gui::ShowFigure(ui_->upperFigure, QStringLiteral(":/hid/163_instrument_cover.svg"));
    EnableStepTexts();
    EnableInputs(true);
}

void DialogMain::EnableStepTexts() {
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->step2Text), static_cast<QWidget*>(ui_->step3Text),
          static_cast<QWidget*>(ui_->step4Text), static_cast<QWidget*>(ui_->firstTimeLabel),
          static_cast<QWidget*>(ui_->fileNameLabel), static_cast<QWidget*>(ui_->logPane)}) {
        w->setEnabled(true);
    }
}

void DialogMain::EnableInputs(bool on) {
    ui_->boardButton2->setEnabled(on);
    ui_->boardButton1->setEnabled(on);
    ui_->notesButton->setEnabled(on);
    ui_->browseButton->setEnabled(on);
    ui_->updateButton->setEnabled(on && !hexPath.isEmpty());
}

QString DialogMain::FirmwareFolder() {
    return FolderOrHome(QStringLiteral("Veskor/LumarisFirmware"));
}

void DialogMain::BrowseHexFile() {
    const bool chosen = board == kInterfaceBoard || board == kDisplayBoard;
    ChooseHexFile(FirmwareFolder(),
                  seq::FileDialogFilters(chosen ? &kBoards[board - 1].filter : nullptr),
                  ui_->fileNameLabel);
    EnableInputs(true);
}

void DialogMain::ShowNotes() {
    DialogNotes notes(this);
    notes.exec();
}

}  // namespace hid
