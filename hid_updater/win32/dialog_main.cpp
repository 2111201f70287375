#include "hid_updater/win32/dialog_main.h"

#include "engine/held_parking.h"
#include "hid_updater/hid_window_rules.h"
#include "hid_updater/win32/dialog_notes.h"
#include "hid_updater/win32/resource.h"

namespace hid {

DialogMain::DialogMain()
    : SequenceViewDialog(IDD_DIALOG_MAIN, IDR_APP_ICON, IDC_LOG, IDC_PROGRESS,
                         {{IDC_LOWER_FIGURE, static_cast<int>(kStartLowerFigure)},
                          {IDC_UPPER_FIGURE, static_cast<int>(kStartUpperFigure)}}),
      kit_(std::make_shared<boot::EngineKit<HidLink>>(host_.Clock(), boot::kHidStopWaitMs)),
      link_(kit_->link),
      engine_(kit_->engine),
      sequence_(engine_, link_, *this, host_.Sink()) {
    link_.LoadHidLibrary();
    sequence_.vendorId = vendorId;
    sequence_.productId = productId;
    host_.Attach(&sequence_);
}

DialogMain::~DialogMain() {
    host_.ShutDown();
    TearDown();
    if (engine_.WorkerHeld()) {
        boot::ParkHeld(boot::HeldKit(kit_, hostParts_));
    }
    // The program's end: with a link the driver still holds, the process ends here (exit 70),
    // as the log told the user.
    boot::EndProcessIfParked();
}

void DialogMain::TearDown() {
    engine_.StopWorker();
    if (!engine_.WorkerHeld()) {
        link_.CloseDevice();  // else the held call still uses it: parked at the window's end
    }
    link_.SetNotificationWindow(nullptr);
    engine_.hex.Close();
}

void DialogMain::OnInitDialog() {
    SequenceDialog::OnInitDialog();
    // A found board registers this window for its device-interface notifications.
    link_.SetNotificationWindow(window_);
    ::SetWindowTextW(window_, L"Lumaris Firmware Update - v.1.0");
}

void DialogMain::OnCommand(int id, int code) {
    if (code != BN_CLICKED) {
        return;
    }
    switch (id) {
        case IDC_BOARD1:
            HandleCommand([this] { SelectBoard(kInterfaceBoard); });
            break;
        case IDC_BOARD2:
            HandleCommand([this] { SelectBoard(kDisplayBoard); });
            break;
        case IDC_BROWSE:
            HandleCommand([this] { BrowseHexFile(); });
            break;
        case IDC_UPDATE:
            HandleCommand([this] { sequence_.OnUpdateClick(); });
            break;
        case IDC_NOTES:
            HandleCommand([this] { ShowNotes(); });
            break;
        default:
            break;
    }
}

// An unknown board number changes nothing. The stored board later picks the file filter and
// decides whether RunApplication is sent.
void DialogMain::SelectBoard(int chosen) {
    const BoardChoice* c = ChoiceOf(chosen);
    if (c == nullptr) {
        return;
    }
    ClearLogPane();
    AppendLog(c->logLine);
    board = c->board;
    ::SetDlgItemTextW(window_, IDC_STEP2, gui::win::WidenLines(c->step2).c_str());
    ::SetDlgItemTextW(window_, IDC_STEP3, gui::win::WidenLines(c->step3).c_str());
    ShowFigure(IDC_LOWER_FIGURE, static_cast<int>(c->lowerFigure));
    ShowFigure(IDC_UPPER_FIGURE, static_cast<int>(c->upperFigure));
    EnableStepTexts();
    EnableInputs(true);
}

void DialogMain::EnableStepTexts() {
    for (int id : {IDC_STEP2, IDC_STEP3, IDC_STEP4, IDC_FIRST_TIME, IDC_FILE_NAME, IDC_LOG}) {
        Enable(id, true);
    }
}

void DialogMain::EnableInputs(bool on) {
    // The state is worked out afresh on each call, so a newly chosen file or a held worker shows
    // only after another call.
    const InputStates s = InputsFor(on, !hexPath.empty(), engine_.WorkerHeld());
    Enable(IDC_BOARD2, s.boardButtons);
    Enable(IDC_BOARD1, s.boardButtons);
    Enable(IDC_NOTES, s.notes);
    Enable(IDC_BROWSE, s.browse);
    Enable(IDC_UPDATE, s.update);
}

void DialogMain::BrowseHexFile() {
    ChooseHexFile(FileFilters(board), kFirmwareFolder, IDC_FILE_NAME);
    // Called again because the choice may have changed hexPath, on which Update depends.
    EnableInputs(true);
}

void DialogMain::ShowNotes() {
    DialogNotes notes;
    notes.DoModal(window_);
}

}  // namespace hid
