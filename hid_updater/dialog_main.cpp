/*
 * Builds the HID window, connects its buttons to the update sequence and shuts the engine down at
 * the end. Clicks pass through the host as handlers; the sequence in turn calls back into this
 * window as its view. The chosen board and HEX path are the shared state: selecting a board or
 * browsing changes them, and the inputs are then worked out afresh.
 */
#include "hid_updater/dialog_main.h"

#include "engine/held_parking.h"
#include "gui/dialog_layout.h"
#include "hid_updater/dialog_notes.h"
#include "hid_updater/hid_window_rules.h"
#include "ui_DialogMain.h"

namespace hid {
namespace {

QString FigureResource(Figure figure) {
    return QStringLiteral(":/hid/%1.svg").arg(QLatin1String(FigureName(figure)));
}

}  // namespace

// link_ and engine_ are references into kit_, and sequence_ is built from both, so the class must
// keep declaring them in that order.
DialogMain::DialogMain(gui::UserPrompts& prompts, QWidget* parent)
    : SequenceViewDialog(prompts, parent),
      ui_(std::make_unique<Ui::DialogMain>()),
      kit_(std::make_shared<boot::EngineKit<HidLink>>(host_.Clock(), boot::kHidStopWaitMs)),
      link_(kit_->link),
      engine_(kit_->engine),
      sequence_(engine_, link_, *this, host_.Queue()) {
    link_.LoadHidLibrary();
    sequence_.vendorId = vendorId;
    sequence_.productId = productId;
    appIcon = QIcon(QStringLiteral(":/icons/lumaris-bootloader.svg"));
    // The widgets exist only after this call, so everything that touches ui_'s controls follows
    // it.
    ui_->setupUi(this);
    gui::SetDialogFont(this);
    gui::ApplyDialogUnits(this, QSize(403, 259));
    UseControls(ui_->logPane, ui_->progressBar);
    host_.Attach(&sequence_);

    // Window initialisation.
    setWindowIcon(appIcon);
    setWindowTitle(QStringLiteral("Lumaris Firmware Update - v.1.0"));
    ui_->progressBar->hide();
    gui::ShowFigure(ui_->upperFigure, FigureResource(kStartUpperFigure));
    gui::ShowFigure(ui_->lowerFigure, FigureResource(kStartLowerFigure));

    // f is captured by value because the slots run long after this constructor's locals are gone.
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
    // The window is gone, so the stop's waits are plain sleeps.
    ShutDown();
    engine_.StopWorker();
    // A worker still held may go on using the link and engine, so shared ownership of the kit is
    // handed over before this window's members are destroyed.
    if (engine_.WorkerHeld())
        boot::ParkHeld(boot::HeldKit(kit_, host_.WorkerSide()));
    // The program's end: with a link the driver still holds, the process ends here (exit 70),
    // as the log told the user.
    boot::EndProcessIfParked();
}

void DialogMain::SelectBoard(int chosen) {
    // Any value other than kDisplayBoard counts as kInterfaceBoard.
    const BoardChoice& c = *ChoiceOf(chosen == kDisplayBoard ? kDisplayBoard : kInterfaceBoard);
    ClearLogPane();
    AppendLog(c.logLine);
    board = c.board;
    ui_->step2Text->setText(QString::fromUtf8(c.step2));
    ui_->step3Text->setText(QString::fromUtf8(c.step3));
    gui::ShowFigure(ui_->lowerFigure, FigureResource(c.lowerFigure));
    gui::ShowFigure(ui_->upperFigure, FigureResource(c.upperFigure));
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
    // on is only one factor: passing true still lets a missing HEX file or a held worker affect
    // the result.
    const InputStates s = InputsFor(on, !hexPath.isEmpty(), engine_.WorkerHeld());
    ui_->boardButton2->setEnabled(s.boardButtons);
    ui_->boardButton1->setEnabled(s.boardButtons);
    ui_->notesButton->setEnabled(s.notes);
    ui_->browseButton->setEnabled(s.browse);
    ui_->updateButton->setEnabled(s.update);
}

QString DialogMain::FirmwareFolder() {
    return FolderOrHome(QString::fromUtf8(kFirmwareFolder));
}

void DialogMain::BrowseHexFile() {
    ChooseHexFile(FirmwareFolder(), FileFilters(board), ui_->fileNameLabel);
    // Runs even when the file dialog was cancelled, since the states are derived from the current
    // hexPath.
    EnableInputs(true);
}

void DialogMain::ShowNotes() {
    DialogNotes notes(this);
    // exec() returns only once the notes are closed, so this handler keeps running until then.
    notes.exec();
}

}  // namespace hid
