#pragma once

#include "gui/win32/win_dialog.h"

namespace hid {

/// What the system shows the first time the board's bootloader is plugged in: dialog template
/// 166, two texts and two figures. Informative only: no buttons, closed with its close box,
/// Esc or Enter.
class DialogNotes final : public gui::win::Dialog {
public:
    DialogNotes();

private:
    void OnCommand(int id, int code) override;
};

}  // namespace hid
