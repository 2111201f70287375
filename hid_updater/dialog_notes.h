#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class DialogNotes;
}

namespace hid {

/// What the system shows the first time the board's bootloader is plugged in. Informative
/// only: no buttons, closed with its close box or the keyboard.
class DialogNotes final : public QDialog {
    Q_OBJECT

public:
    explicit DialogNotes(QWidget* parent = nullptr);
    ~DialogNotes() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::DialogNotes> ui_;
};

}  // namespace hid
