#include "hid_updater/win32/dialog_notes.h"

#include "hid_updater/hid_window_rules.h"
#include "hid_updater/win32/resource.h"

namespace hid {

DialogNotes::DialogNotes()
    : Dialog(IDD_DIALOG_NOTES, {{IDC_NOTES_FIRST_PICTURE, static_cast<int>(kNotesSettingUpFigure)},
                                {IDC_NOTES_SECOND_PICTURE, static_cast<int>(kNotesReadyFigure)}}) {}

void DialogNotes::OnCommand(int id, int) {
    // The dialog's own Enter (IDOK), and Esc and the close box (IDCANCEL).
    if (id == IDOK || id == IDCANCEL) {
        ::EndDialog(window_, id);
    }
}

}  // namespace hid
