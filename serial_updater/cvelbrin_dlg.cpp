#include "serial_updater/cvelbrin_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

#include "engine/held_parking.h"
#include "gui/dialog_layout.h"
#include "serial_updater/port_list.h"
#include "serial_updater/serial_window_rules.h"
#include "ui_CVelbrinDlg.h"

namespace serial {
namespace {

QString FigureResource(Figure figure) {
    return QStringLiteral(":/serial/%1.svg").arg(QLatin1String(FigureName(figure)));
}

}  // namespace

CVelbrinDlg::CVelbrinDlg(gui::UserPrompts& prompts, QWidget* parent)
    : SequenceViewDialog(prompts, parent),
      ui_(std::make_unique<Ui::CVelbrinDlg>()),
      kit_(std::make_shared<boot::EngineKit<SerialLink>>(host_.Clock(), boot::kSerialStopWaitMs)),
      link_(kit_->link),
      engine_(kit_->engine),
      sequence_(engine_, link_, *this, host_.Queue()) {
    appIcon = QIcon(QStringLiteral(":/icons/corvane-panel-bootloader.svg"));
    ui_->setupUi(this);
    // A typed name is used exactly as typed: no inline completion to a listed name that merely
    // begins with it (ttyACM1 to ttyACM10), and no matching that ignores case.
    ui_->portBox->setCompleter(nullptr);
    gui::SetDialogFont(this);
    gui::ApplyDialogUnits(this, QSize(341, 303));
    UseControls(ui_->logPane, ui_->progressBar);
    host_.Attach(&sequence_);

    // Window initialisation.
    setWindowIcon(appIcon);
    sequence_.updateRunning = false;
    RefreshPortList();
    setWindowTitle(QStringLiteral("Corvane Panel Firmware Update - v.1.0"));
    ui_->progressBar->hide();
    gui::ShowFigure(ui_->banner, FigureResource(kBannerFigure));
    gui::ShowFigure(ui_->figure1, FigureResource(kStartFigure1));
    gui::ShowFigure(ui_->figure2, FigureResource(kStartFigure2));
    gui::ShowFigure(ui_->figure3, FigureResource(kFigure3));
    ApplyControls(ControlsFor(WindowPhase::Start, false, false, false));

    auto handle = [this](auto f) { return [this, f] { host_.Handle(f); }; };
    connect(ui_->boardButton1, &QRadioButton::clicked, this, handle([this] { SelectBoard(1); }));
    connect(ui_->boardButton2, &QRadioButton::clicked, this, handle([this] { SelectBoard(2); }));
    connect(ui_->browseButton, &QPushButton::clicked, this, handle([this] { BrowseHexFile(); }));
    connect(ui_->updateButton, &QPushButton::clicked, this,
            handle([this] { sequence_.OnUpdateClick(); }));
    connect(ui_->abortButton, &QPushButton::clicked, this,
            handle([this] { sequence_.OnAbortClick(); }));
    connect(ui_->portBox, &QComboBox::activated, this, handle([this] { RestoreControls(); }));
    connect(ui_->portBox, &PortComboBox::aboutToShowPopup, this, [this] { RefreshPortList(); });
    connect(ui_->portBox->lineEdit(), &QLineEdit::textEdited, this,
            [this] { ui_->updateButton->setEnabled(UpdateAfterPortEdit(HasPortName(), engine_.WorkerHeld())); });
    ui_->portBox->installEventFilter(this);
    ui_->portBox->lineEdit()->installEventFilter(this);
}

CVelbrinDlg::~CVelbrinDlg() {
    // The window is gone, so the stop's waits are plain sleeps.
    ShutDown();
    engine_.StopWorker();
    if (engine_.WorkerHeld())
        boot::ParkHeld(boot::HeldKit(kit_, host_.WorkerSide()));
    // The program's end: with a link the driver still holds, the process ends here (exit 70),
    // as the log told the user.
    boot::EndProcessIfParked();
}

void CVelbrinDlg::SelectBoard(int chosen) {
    const BoardChoice* c = ChoiceOf(chosen);
    if (c == nullptr) {
        return;
    }
    ClearLogPane();
    AppendLog(c->logLine);
    board = chosen;
    ui_->step2Text->setText(QString::fromUtf8(c->step2));
    ui_->step3Text->setText(QString::fromUtf8(c->step3));
    gui::ShowFigure(ui_->figure1, FigureResource(c->figure1));
    gui::ShowFigure(ui_->figure2, FigureResource(c->figure2));
    RestoreControls();  // the step texts too, from now on
}

void CVelbrinDlg::ApplyControls(const ControlStates& s) {
    ui_->boardButton1->setEnabled(s.boardButtons);
    ui_->boardButton2->setEnabled(s.boardButtons);
    ui_->browseButton->setEnabled(s.browse);
    ui_->portBox->setEnabled(s.portBox);
    ui_->updateButton->setEnabled(s.update);
    ui_->abortButton->setEnabled(s.abort);
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->step2Text), static_cast<QWidget*>(ui_->step3Text),
          static_cast<QWidget*>(ui_->step4Text), static_cast<QWidget*>(ui_->step5Text),
          static_cast<QWidget*>(ui_->fileNameLabel), static_cast<QWidget*>(ui_->logPane),
          static_cast<QWidget*>(ui_->portLabel)}) {
        w->setEnabled(s.stepTexts);
    }
    if (s.hideProgress) {
        ui_->progressBar->hide();
    }
}

QString CVelbrinDlg::FirmwareFolder() {
    return FolderOrHome(QString::fromUtf8(kFirmwareFolder));
}

void CVelbrinDlg::BrowseHexFile() {
    ChooseHexFile(FirmwareFolder(), FileFilters(board), ui_->fileNameLabel);
    RestoreControls();
}

void CVelbrinDlg::RefreshPortList() {
    ui_->portBox->clear();  // the list and the text shown: a typed name is gone too
    for (const PortEntry& port : ListSerialPorts()) {
        ui_->portBox->addItem(QString::fromStdString(port.name));
    }
    ui_->portBox->setCurrentIndex(-1);
    ui_->portBox->setEditText(QString());
    // Device paths are longer than the box; the open list shows them whole.
    int widest = ui_->portBox->width();
    for (int i = 0; i < ui_->portBox->count(); ++i) {
        widest = std::max(
            widest, ui_->portBox->fontMetrics().horizontalAdvance(ui_->portBox->itemText(i)) + 24);
    }
    ui_->portBox->view()->setMinimumWidth(widest);
}

std::string CVelbrinDlg::PortName() const {
    // An entry counts as selected until the user types over it, as in the Windows box.
    const int selection = ui_->portBox->currentIndex();
    const bool selected = selection >= 0 && !ui_->portBox->lineEdit()->isModified();
    return PortNameOf(selected, selected ? ui_->portBox->itemText(selection).toStdString() : "",
                      ui_->portBox->currentText().toStdString());
}

bool CVelbrinDlg::HasPortName() const {
    return !PortName().empty();
}

std::string CVelbrinDlg::GetPortName() {
    return PortName();
}

void CVelbrinDlg::DisableInputsForUpdate() {
    ApplyControls(ControlsFor(WindowPhase::Running, HasPortName(), !hexPath.isEmpty(), engine_.WorkerHeld()));
}

void CVelbrinDlg::RestoreControls() {
    ApplyControls(ControlsFor(WindowPhase::Idle, HasPortName(), !hexPath.isEmpty(), engine_.WorkerHeld()));
}

bool CVelbrinDlg::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the port box restores the controls. Focus lost because our own handler disabled
    // the box (the update starting) is not the user leaving it.
    if (event->type() == QEvent::FocusOut && ui_->portBox->isEnabled() && !host_.Busy() &&
        !ui_->portBox->isAncestorOf(QApplication::focusWidget())) {
        host_.Handle([this] { RestoreControls(); });
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace serial
