/*
 * Runs the serial updater's window: it turns control messages into board, file and port choices
 * and hands the Update and Abort clicks to the update sequence, which calls back into the dialog
 * as its view. The choices of board and file end in RestoreControls, which works out afresh what
 * is enabled from the port box, hexPath and whether the engine's worker is held. When the window
 * goes, the worker is stopped first, and the port is closed only if no held worker can still be
 * using it.
 */
#include "serial_updater/win32/cvelbrin_dlg.h"

#include "engine/held_parking.h"
#include "platform/win32/wide_text.h"
#include "serial_updater/port_list.h"
#include "serial_updater/win32/resource.h"

namespace serial {
namespace {

using gui::win::WidenLines;
using platform::win::Narrow;
using platform::win::Widen;

}  // namespace

// link_ and engine_ are references into kit_, and sequence_ takes both, so the class must go on
// declaring kit_ before them: members are built in declaration order, whatever the order written
// here. host_ is inherited, so its clock and sink already exist.
CVelbrinDlg::CVelbrinDlg()
    : SequenceViewDialog(IDD_CVELBRIN_DIALOG, IDR_APP_ICON, IDC_LOG, IDC_PROGRESS,
                         {{IDC_BANNER, static_cast<int>(kBannerFigure)},
                          {IDC_FIGURE1, static_cast<int>(kStartFigure1)},
                          {IDC_FIGURE2, static_cast<int>(kStartFigure2)},
                          {IDC_FIGURE3, static_cast<int>(kFigure3)}}),
      kit_(std::make_shared<boot::EngineKit<SerialLink>>(host_.Clock(), boot::kSerialStopWaitMs)),
      link_(kit_->link),
      engine_(kit_->engine),
      sequence_(engine_, link_, *this, host_.Sink()) {
    host_.Attach(&sequence_);
}

CVelbrinDlg::~CVelbrinDlg() {
    host_.ShutDown();
    // Called from a destructor, this virtual call runs this class's own TearDown, while kit_ and
    // sequence_ are still alive.
    TearDown();
    // Asked after TearDown has tried to stop the worker: one that is still held needs the engine
    // and link to outlive this window.
    if (engine_.WorkerHeld()) {
        boot::ParkHeld(boot::HeldKit(kit_, hostParts_));
    }
    // The program's end: with a link the driver still holds, the process ends here (exit 70),
    // as the log told the user.
    boot::EndProcessIfParked();
}

void CVelbrinDlg::TearDown() {
    // Must come first: only after the stop does WorkerHeld tell whether a call is still using the
    // port.
    engine_.StopWorker();
    if (!engine_.WorkerHeld()) {
        link_.ClosePort();  // else the held call still uses it: parked at the window's end
    }
    engine_.hex.Close();
}

void CVelbrinDlg::OnInitDialog() {
    SequenceDialog::OnInitDialog();
    sequence_.updateRunning = false;
    // Also empties the port box, so the window opens with no port name.
    RefreshPortList();
    ::SetWindowTextW(window_, L"Corvane Panel Firmware Update - v.1.0");
}

void CVelbrinDlg::OnCommand(int id, int code) {
    switch (id) {
        case IDC_BOARD1:
        case IDC_BOARD2:
            if (code == BN_CLICKED) {
                // id is captured by value: 1031 selects board 1, 1032 board 2.
                HandleCommand([this, id] { SelectBoard(id == IDC_BOARD1 ? 1 : 2); });
            }
            break;
        case IDC_BROWSE:
            if (code == BN_CLICKED) {
                HandleCommand([this] { BrowseHexFile(); });
            }
            break;
        case IDC_UPDATE:
            if (code == BN_CLICKED) {
                HandleCommand([this] { sequence_.OnUpdateClick(); });
            }
            break;
        case IDC_ABORT:
            if (code == BN_CLICKED) {
                HandleCommand([this] { sequence_.OnAbortClick(); });
            }
            break;
        case IDC_PORT_BOX:
            if (host_.Busy()) {
                // Focus lost because a handler of ours disabled the box (the update starting)
                // is not the user leaving it; nothing else may act inside a handler either.
                break;
            }
            switch (code) {
                case CBN_SELCHANGE:
                    // This notice arrives before the edit field shows the new entry, which is why
                    // GetPortName also reads the selected list entry.
                    HandleCommand([this] { RestoreControls(); });
                    break;
                case CBN_KILLFOCUS:
                    if (::IsWindowEnabled(Item(IDC_PORT_BOX))) {
                        HandleCommand([this] { RestoreControls(); });
                    }
                    break;
                case CBN_EDITCHANGE:
                    // Typing touches only the Update button; the other controls keep their state
                    // until the focus leaves the box or another handler restores them.
                    Enable(IDC_UPDATE, UpdateAfterPortEdit(HasPortName(), engine_.WorkerHeld()));
                    break;
                case CBN_DROPDOWN:
                    // Sent just before the list drops, so ports plugged in since the last refill
                    // appear. The refill also drops the earlier selection and any typed name.
                    RefreshPortList();
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

void CVelbrinDlg::SelectBoard(int chosen) {
    const BoardChoice* c = ChoiceOf(chosen);
    // An unknown number changes nothing: the log, the board and the step texts stay as they were.
    if (c == nullptr) {
        return;
    }
    ClearLogPane();
    AppendLog(c->logLine);
    // BrowseHexFile picks its file filters by this number; it is 0 until the first choice.
    board = chosen;
    ::SetDlgItemTextW(window_, IDC_STEP2, WidenLines(c->step2).c_str());
    ::SetDlgItemTextW(window_, IDC_STEP3, WidenLines(c->step3).c_str());
    ShowFigure(IDC_FIGURE1, static_cast<int>(c->figure1));
    ShowFigure(IDC_FIGURE2, static_cast<int>(c->figure2));
    RestoreControls();  // the step texts too, from now on
}

void CVelbrinDlg::BrowseHexFile() {
    ChooseHexFile(FileFilters(board), kFirmwareFolder, IDC_FILE_NAME);
    RestoreControls();
}

void CVelbrinDlg::RefreshPortList() {
    const HWND box = Item(IDC_PORT_BOX);
    ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
    ::SetWindowTextW(box, L"");  // a typed name goes with the list
    for (const PortEntry& port : ListSerialPorts()) {
        ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(port.name).c_str()));
    }
}

std::string CVelbrinDlg::GetPortName() {
    const HWND box = Item(IDC_PORT_BOX);
    const auto selection = ::SendMessageW(box, CB_GETCURSEL, 0, 0);
    std::wstring entry;
    if (selection != CB_ERR) {
        const auto n = ::SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(selection), 0);
        if (n != CB_ERR) {
            // The length excludes the terminator that CB_GETLBTEXT writes. For "COM5" n is 4: five
            // characters are reserved, and the resize below cuts the terminator off again.
            entry.assign(static_cast<std::size_t>(n) + 1, L'\0');
            ::SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(selection),
                           reinterpret_cast<LPARAM>(entry.data()));
            entry.resize(static_cast<std::size_t>(n));
        }
    }
    return PortNameOf(selection != CB_ERR, Narrow(entry), Narrow(platform::win::WindowText(box)));
}

bool CVelbrinDlg::HasPortName() {
    return !GetPortName().empty();
}

void CVelbrinDlg::DisableInputsForUpdate() {
    // Takes the same inputs as RestoreControls and differs only in the phase, so both states come
    // from the one rule function.
    ApplyControls(ControlsFor(WindowPhase::Running, HasPortName(), !hexPath.empty(), engine_.WorkerHeld()));
}

void CVelbrinDlg::RestoreControls() {
    ApplyControls(ControlsFor(WindowPhase::Idle, HasPortName(), !hexPath.empty(), engine_.WorkerHeld()));
}

void CVelbrinDlg::ApplyControls(const ControlStates& s) {
    Enable(IDC_BOARD1, s.boardButtons);
    Enable(IDC_BOARD2, s.boardButtons);
    Enable(IDC_BROWSE, s.browse);
    Enable(IDC_PORT_BOX, s.portBox);
    Enable(IDC_UPDATE, s.update);
    Enable(IDC_ABORT, s.abort);
    for (int id :
         {IDC_STEP2, IDC_STEP3, IDC_STEP4, IDC_STEP5, IDC_FILE_NAME, IDC_LOG, IDC_PORT_LABEL}) {
        Enable(id, s.stepTexts);
    }
    // Works one way: when hideProgress is false, the bar is left as it is.
    if (s.hideProgress) {
        ShowProgress(false);
    }
}

}  // namespace serial
