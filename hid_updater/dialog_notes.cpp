#include "hid_updater/dialog_notes.h"

#include <QKeyEvent>

#include "gui/dialog_layout.h"
#include "ui_DialogNotes.h"

namespace hid {

DialogNotes::DialogNotes(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::DialogNotes>()) {
    ui_->setupUi(this);
    setWindowFlag(Qt::Tool);  // a small caption
    gui::SetDialogFont(this);
    gui::ApplyDialogUnits(this, QSize(313, 176));
    gui::ShowFigure(ui_->settingUpFigure, QStringLiteral(":/hid/169_notice_setting_up.svg"));
    gui::ShowFigure(ui_->readyFigure, QStringLiteral(":/hid/168_notice_ready.svg"));
}

DialogNotes::~DialogNotes() = default;

void DialogNotes::keyPressEvent(QKeyEvent* event) {
    // Without buttons there is no default button for Enter to press: it closes, as Esc does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace hid
