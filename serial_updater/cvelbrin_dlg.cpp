#include "serial_updater/cvelbrin_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

#include "gui/dialog_layout.h"
#include "serial_updater/port_list.h"
#include "ui_CVelbrinDlg.h"

namespace serial {
namespace {

const QString kS2a = QStringLiteral(
    "STEP 2) Install the micro-B USB end of the cable into \"FW1\"\n(see fig. 1). Install the USB "
    "A end into the PC.");
const QString kS2b = QStringLiteral(
    "STEP 2) Install the micro-B USB end of the cable into \"FW2\"\n(see fig. 1). Install the USB "
    "A end into the PC.");
const QString kS3a = QStringLiteral(
    "STEP 3) Press and hold the DF switch and then turn the power switch to ON position. You can "
    "release the DF "
    "switch after this (see fig. 2). The Windows Device Manager should recognize the COM port. An "
    "example is shown "
    "in fig. 3.");
const QString kS3b = QStringLiteral(
    "STEP 3) Press and hold the STATUS switch and then turn the power switch to ON position. You "
    "can release the DF "
    "switch after this (see fig. 2). The Windows Device Manager should recognize the COM port. An "
    "example is shown "
    "in fig. 3.");

struct BoardChoice {
    const char* logLine;
    const QString* step2;
    const QString* step3;
    const char* figure1;
    const char* figure2;
    const char* filter;
};

const BoardChoice kBoards[2] = {
    {"Panel Interface board selected", &kS2a, &kS3a, ":/serial/159_connectors_fw1.svg",
     ":/serial/153_switches_df.svg", "Interface HEX Files (*.hex) (Panel_Interface*.hex)"},
    {"Data Acquisition board selected", &kS2b, &kS3b, ":/serial/160_connectors_fw2.svg",
     ":/serial/154_switches_status.svg", "Data Acquisition HEX Files (*.hex) (Panel_DACQ_*.hex)"},
};

}  // namespace

CVelbrinDlg::CVelbrinDlg(gui::UserPrompts& prompts, QWidget* parent)
    : SequenceViewDialog(prompts, parent),
      ui_(std::make_unique<Ui::CVelbrinDlg>()),
      link_(),
      engine_(link_, host_.Clock(), boot::kSerialStopWaitMs),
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
    gui::ShowFigure(ui_->banner, QStringLiteral(":/serial/161_front_panel.svg"));
    gui::ShowFigure(ui_->figure1, QStringLiteral(":/serial/158_connectors_both.svg"));
    gui::ShowFigure(ui_->figure2, QStringLiteral(":/serial/152_switches_power.svg"));
    gui::ShowFigure(ui_->figure3, QStringLiteral(":/serial/162_port_list.svg"));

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
            [this] { ui_->updateButton->setEnabled(HasPortName()); });
    ui_->portBox->installEventFilter(this);
    ui_->portBox->lineEdit()->installEventFilter(this);
}

CVelbrinDlg::~CVelbrinDlg() {
    // The engine stops its worker next; the window is gone, so its waits are plain sleeps.
    ShutDown();
}

void CVelbrinDlg::SelectBoard(int chosen) {
    const BoardChoice& c = kBoards[chosen == 2 ? 1 : 0];
    ClearLogPane();
    AppendLog(c.logLine);
    board = chosen;
    ui_->step2Text->setText(*c.step2);
    ui_->step3Text->setText(*c.step3);
    gui::ShowFigure(ui_->figure1, QString::fromLatin1(c.figure1));
    gui::ShowFigure(ui_->figure2, QString::fromLatin1(c.figure2));
    EnableStepTexts();
    RestoreControls();
}

void CVelbrinDlg::EnableStepTexts() {
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->step2Text), static_cast<QWidget*>(ui_->step3Text),
          static_cast<QWidget*>(ui_->step4Text), static_cast<QWidget*>(ui_->step5Text),
          static_cast<QWidget*>(ui_->fileNameLabel), static_cast<QWidget*>(ui_->logPane),
          static_cast<QWidget*>(ui_->portLabel)}) {
        w->setEnabled(true);
    }
}

QString CVelbrinDlg::FirmwareFolder() {
    return FolderOrHome(QStringLiteral("Veskor/CorvaneFirmware"));
}

void CVelbrinDlg::BrowseHexFile() {
    const bool chosen = board == 1 || board == 2;
    ChooseHexFile(FirmwareFolder(), chosen ? kBoards[board - 1].filter : nullptr,
                  ui_->fileNameLabel);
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

bool CVelbrinDlg::HasPortName() const {
    return !ui_->portBox->currentText().isEmpty();
}

std::string CVelbrinDlg::GetPortName() {
    return ui_->portBox->currentText().toStdString();
}

void CVelbrinDlg::DisableInputsForUpdate() {
    ui_->browseButton->setEnabled(false);
    ui_->portBox->setEnabled(false);
    ui_->updateButton->setEnabled(false);
    ui_->abortButton->setEnabled(true);
    ui_->boardButton1->setEnabled(false);
    ui_->boardButton2->setEnabled(false);
}

void CVelbrinDlg::RestoreControls() {
    ui_->boardButton1->setEnabled(true);
    ui_->boardButton2->setEnabled(true);
    ui_->browseButton->setEnabled(true);
    ui_->portBox->setEnabled(true);
    ui_->updateButton->setEnabled(HasPortName() && !hexPath.isEmpty());
    ui_->abortButton->setEnabled(false);
    ui_->progressBar->hide();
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
