/*
 * Draws the station's window with Qt and turns clicks into calls on session_, while the texts and
 * the enabling of controls come from the rules in namespace station. Work goes round in a loop:
 * StartStation opens the record and starts the session, the station wakes the Waker, and the Waker
 * queues DrainEvents on the window's thread, which fills the log, the banner and the rows. Two
 * timers fill the gaps, one for running times during a run and one for ports and the HEX file's
 * state on disk. ApplyRules is the common end of nearly every path: it recomputes controls and
 * status line from the current setup and phase, so a handler changes its state first and calls it
 * last. The bytes read when a file is chosen stay in read_ and are what a start passes on.
 */
#include "station_window/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/held_parking.h"
#include "gui/dialog_layout.h"
#include "serial_updater/port_list.h"
#include "station/board_lister.h"

namespace stationwindow {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Builds a Qt resource path from the icon's name; StateIcon::Passed, for example, gives
// ":/station/passed.svg".
QString IconPath(station::StateIcon icon) {
    return QStringLiteral(":/station/") + QLatin1String(station::IconName(icon)) +
           QStringLiteral(".svg");
}

// The base font must have a point size: pointSizeF() is -1 for a font set in pixels, and the
// product would then be no usable size.
QFont Scaled(const QFont& base, double factor, bool bold) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}

// The path last drawn is kept in the label's "icon" property, so the repeated calls from ShowSlots
// do not render the SVG again. The pixmap is made at the label's present size, so the label must
// have its final size before the first call; a later resize with the same icon would not redraw
// it.
void ShowIcon(QLabel* label, station::StateIcon icon) {
    const QString path = IconPath(icon);
    if (label->property("icon").toString() != path) {
        label->setPixmap(QIcon(path).pixmap(label->size()));
        label->setProperty("icon", path);
    }
}

// Gives the default stamp, with exists false, when either the size or the time cannot be read. The
// fields are filled only after both calls succeed, so a file that vanishes between them does not
// leave a half-filled stamp.
station::FileStamp StampOf(const QString& path) {
    station::FileStamp stamp;
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return stamp;
    const auto modified = std::filesystem::last_write_time(p, ec);
    if (ec)
        return stamp;
    stamp.exists = true;
    stamp.size = size;
    stamp.modified = static_cast<std::int64_t>(modified.time_since_epoch().count());
    return stamp;
}

}  // namespace

// Counts as consent only when Yes is pressed. No is the default button, so a stray Enter declines.
bool StationPrompts::Ask(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QString::fromLatin1(station::kStationTitle), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// An existing file is returned without an overwrite question. An empty string means that the
// dialog was cancelled.
QString StationPrompts::SaveFile(QWidget* parent, const QString& path) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Record file"), path,
                                        QStringLiteral("Records (*.jsonl);;All files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

// One shared object, made on first use and kept until the program ends, so a window may hold a
// reference to it for its whole life.
StationPrompts& StationPrompts::Default() {
    static StationPrompts prompts;
    return prompts;
}

/// Posts one drain to the window's thread however often the station wakes it.
class StationWindow::Waker final : public boot::Waker {
public:
    explicit Waker(StationWindow* window) : window_(window) {}
    void Wake() override {
        // May be called from the station's threads. The exchange lets the first caller post a
        // drain and turns the others away until that drain begins: ten wakes before the window
        // gets its turn give one queued call.
        if (pending_.exchange(true))
            return;
        QMetaObject::invokeMethod(
            window_,
            [this] {
                // Cleared before the drain, not after it. An event that arrives while DrainEvents
                // is reading then posts another drain; clearing afterwards could swallow that wake
                // and leave the event unread.
                pending_ = false;
                window_->DrainEvents();
            },
            Qt::QueuedConnection);
    }

private:
    StationWindow* window_;
    std::atomic<bool> pending_{false};
};

// Widgets are built first, then the tab order and names are set, the timers connected and the
// first contents shown. The order matters because ApplyRules and ControlWidget use the member
// pointers without checking them.
StationWindow::StationWindow(StationPrompts& prompts, QWidget* parent)
    : QWidget(parent), prompts_(prompts), waker_(std::make_unique<Waker>(this)) {
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QString::fromLatin1(station::kStationTitle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/firmware-station.svg")));
    gui::SetDialogFont(this);
    // Taken after the dialog font is set, since the widths and heights below are multiples of
    // these metrics.
    const QFontMetrics fm(font());

    // The whole window scrolls on a screen too small for it (1024×768 at 150 %): its controls
    // keep their sizes instead of being squeezed over each other.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    page_ = new QScrollArea(this);
    page_->setObjectName(QStringLiteral("pageScroll"));
    page_->setFrameShape(QFrame::NoFrame);
    page_->setWidgetResizable(true);
    page_->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pageContent"));
    page_->setWidget(content);
    outer->addWidget(page_);
    auto* top = new QVBoxLayout(content);

    auto* setupBox = new QGroupBox(QStringLiteral("Setting up"), content);
    setupBox->setObjectName(QStringLiteral("setupBox"));
    auto* setupGrid = new QGridLayout(setupBox);
    BuildSetup(setupBox, setupGrid);
    top->addWidget(setupBox);

    // The button, the counters and the status: what the operator looks at from afar.
    auto* runRow = new QHBoxLayout;
    startStop_ = new QPushButton(QStringLiteral("Start"), content);
    startStop_->setObjectName(QStringLiteral("startStopButton"));
    startStop_->setFont(Scaled(font(), 1.5, true));
    // Room for "Stopping…" in the button's own large font plus four average characters, so the
    // button does not change its width as its text goes through the phases. The font must
    // therefore be set before this line.
    startStop_->setMinimumWidth(
        QFontMetrics(startStop_->font()).horizontalAdvance(QStringLiteral("Stopping\u2026")) +
        4 * fm.averageCharWidth());
    connect(startStop_, &QPushButton::clicked, this, &StationWindow::StartOrStop);
    runRow->addWidget(startStop_);
    counters_ = new QWidget(content);
    counters_->setObjectName(QStringLiteral("counters"));
    auto* countersRow = new QHBoxLayout(counters_);
    countersRow->setContentsMargins(0, 0, 0, 0);
    // The index ties kCounterKinds to counterValues_; ShowCounters walks both in the same order.
    for (int i = 0; i < 3; ++i) {
        const station::CounterKind kind = station::kCounterKinds[i];
        auto* box = new QGroupBox(counters_);
        box->setObjectName(QStringLiteral("counterBox%1").arg(i));
        auto* boxLayout = new QGridLayout(box);
        auto* icon = new QLabel(box);
        icon->setObjectName(QStringLiteral("counterIcon%1").arg(i));
        const int side = fm.height() * 2;
        icon->setPixmap(QIcon(IconPath(station::CounterIcon(kind))).pixmap(side, side));
        auto* value = new QLabel(QStringLiteral("0"), box);
        value->setObjectName(QStringLiteral("counterValue%1").arg(i));
        value->setFont(Scaled(font(), 2.5, true));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Room for four digits, so that the boxes do not shift as a count grows from 9 to 10 or
        // from 99 to 100.
        value->setMinimumWidth(
            QFontMetrics(value->font()).horizontalAdvance(QStringLiteral("0000")));
        value->setAccessibleName(QString::fromLatin1(station::CounterLabel(kind)));
        auto* label = new QLabel(QString::fromLatin1(station::CounterLabel(kind)), box);
        label->setObjectName(QStringLiteral("counterLabel%1").arg(i));
        label->setFont(Scaled(font(), 1.25, true));
        boxLayout->addWidget(icon, 0, 0, 2, 1);
        boxLayout->addWidget(value, 0, 1);
        boxLayout->addWidget(label, 1, 1, Qt::AlignRight);
        counterValues_[i] = value;
        countersRow->addWidget(box, 1);
    }
    runRow->addWidget(counters_, 1);
    reset_ = new QPushButton(QStringLiteral("Reset counters"), content);
    reset_->setObjectName(QStringLiteral("resetButton"));
    connect(reset_, &QPushButton::clicked, this, &StationWindow::ResetCounters);
    runRow->addWidget(reset_);
    top->addLayout(runRow);

    top->addWidget(BuildBanner(content));

    status_ = new QLabel(content);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setWordWrap(true);
    status_->setFont(Scaled(font(), 1.1, false));
    // Two lines kept: a status that wraps does not move the rows below it.
    status_->setMinimumHeight(QFontMetrics(status_->font()).lineSpacing() * 2);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    top->addWidget(status_);

    // A row per slot, added as boards arrive, in natural order.
    slotsArea_ = new QWidget;
    slotsArea_->setObjectName(QStringLiteral("slotsArea"));
    slotsGrid_ = new QGridLayout(slotsArea_);
    slotsGrid_->setContentsMargins(6, 3, 6, 3);
    slotsGrid_->setVerticalSpacing(2);
    // The columns are name, icon, word, bar, time and details, as RowAt places them. The details
    // alone stretch and take the spare width.
    slotsGrid_->setColumnStretch(5, 1);
    noSlots_ = new QLabel(QStringLiteral("No board seen yet: the slots appear as boards are "
                                         "plugged in."),
                          slotsArea_);
    noSlots_->setObjectName(QStringLiteral("noSlotsLabel"));
    slotsGrid_->addWidget(noSlots_, 0, 0, 1, 6);
    // An empty row far below the slots takes the spare height and keeps the rows together at the
    // top. Slot r sits in grid row r + 1, since row 0 belongs to the "No board seen yet" label.
    slotsGrid_->setRowStretch(1000, 1);
    slotsScroll_ = new QScrollArea(content);
    slotsScroll_->setObjectName(QStringLiteral("slotsScroll"));
    slotsScroll_->setWidgetResizable(true);
    slotsScroll_->setWidget(slotsArea_);
    // The rows can hold the keyboard focus, which lets the keyboard scroll them and makes them a
    // place ApplyRules can move the focus to.
    slotsScroll_->setFocusPolicy(Qt::StrongFocus);
    slotsScroll_->setMinimumHeight(QFontMetrics(Scaled(font(), 1.4, true)).height() * 4);
    // The rows and then the log take what the window has beyond its minimum; their wishes do
    // not make the window scroll (a scroll area wants the whole page's preferred height).
    slotsScroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The weight of 8 against the log's 1 lets the rows grow first. ShowSlots caps their height at
    // what they need, and what is left over goes to the log.
    top->addWidget(slotsScroll_, 8);

    log_ = new QPlainTextEdit(content);
    log_->setObjectName(QStringLiteral("logPane"));
    log_->setReadOnly(true);
    log_->setTabChangesFocus(true);
    // Qt itself removes the oldest blocks beyond this count, so no code here has to trim the log.
    log_->setMaximumBlockCount(static_cast<int>(station::kLogLineCap));
    log_->setMinimumHeight(fm.lineSpacing() * 4);
    log_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    top->addWidget(log_, 1);
    // The newest line stays in view while the operator has not scrolled up, also as the log
    // gives its room to new rows.
    QScrollBar* logBar = log_->verticalScrollBar();
    // Remembers whether the view stands at the end. When a line is added, the range grows before
    // the value moves, so the handler below still sees the old answer: at 100 of 100 the bar
    // follows to 101, while at 80 of 100 it stays where the operator left it.
    connect(logBar, &QScrollBar::valueChanged, this,
            [this, logBar](int value) { logAtEnd_ = value >= logBar->maximum(); });
    connect(logBar, &QScrollBar::rangeChanged, this, [this, logBar](int, int maximum) {
        if (logAtEnd_)
            logBar->setValue(maximum);
    });
    // Reaches ShowCounters and ApplyRules as well, so it comes after the last control has been
    // built.
    ShowSlots();

    // Enter presses the focused button, as Space does.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(true);
    SetTabOrderAndNames();

    // Redraws four times a second during a run, since an update's time moves on even when no event
    // arrives. StartStation starts this timer and DrainEvents stops it when the run has finished.
    tick_.setInterval(250);
    connect(&tick_, &QTimer::timeout, this, [this] {
        if (session_.Running())
            ShowSlots();
    });
    // Runs for the window's whole life, idle or not. The same refresh notices new ports and a HEX
    // file changed on disk, so either shows after about a second.
    portTimer_.setInterval(1000);
    connect(&portTimer_, &QTimer::timeout, this, &StationWindow::RefreshPorts);
    portTimer_.start();

    RefreshPorts();
    ShowCounters();
    ShowBanner();
    ApplyRules();
    // As large as the window wants, but never beyond the screen's work area.
    QSize size(fm.averageCharWidth() * 120, fm.lineSpacing() * 46);
    // Bounded to the work area less 16 by 40 pixels: with 1024×768 available the window opens at
    // no more than 1008×728. Without a primary screen the wished size stands.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 40));
    resize(size);
}

StationWindow::~StationWindow() {
    // The station's threads end before the record and the waker they use.
    session_.End();
    // The program's end, after every record line: a board whose driver never let go is parked,
    // and the process ends with 70.
    boot::EndProcessIfParked();
}

// Fills grid rows 0 to 4: board, file buttons, file text, ports and record. Each control gets its
// first contents before its change signal is connected, because those handlers end in ApplyRules,
// which needs controls that the constructor builds later.
void StationWindow::BuildSetup(QWidget* parent, QGridLayout* grid) {
    const QFontMetrics fm(font());
    auto* boardLabel = new QLabel(QStringLiteral("Board:"), parent);
    boardLabel->setObjectName(QStringLiteral("boardLabel"));
    boardBox_ = new QComboBox(parent);
    boardBox_->setObjectName(QStringLiteral("boardBox"));
    // Entry 0 is the prompt, not a board. The index into BoardKinds() is therefore currentIndex()
    // - 1: the first board is entry 1 and gives 0, and the prompt gives -1, which means none
    // chosen.
    boardBox_->addItem(QStringLiteral("Choose the board\u2026"));
    for (const station::BoardKind& kind : station::BoardKinds())
        boardBox_->addItem(Q(station::BoardKindLabel(kind)));
    boardLabel->setBuddy(boardBox_);
    connect(boardBox_, &QComboBox::currentIndexChanged, this, &StationWindow::BoardChanged);
    grid->addWidget(boardLabel, 0, 0);
    grid->addWidget(boardBox_, 0, 1);

    auto* fileTitle = new QLabel(QStringLiteral("HEX file:"), parent);
    fileTitle->setObjectName(QStringLiteral("fileTitle"));
    browse_ = new QPushButton(QStringLiteral("Choose\u2026"), parent);
    browse_->setObjectName(QStringLiteral("browseButton"));
    connect(browse_, &QPushButton::clicked, this, [this] {
        QStringList filters;
        for (const seq::FileFilter& f : station::FileDialogFilters(boardBox_->currentIndex() - 1)) {
            // "*.*" would hide files without a dot here; the description stays as users know it.
            filters << QStringLiteral("%1 (%2)").arg(
                QString::fromUtf8(f.description),
                f == seq::kAllFiles ? QStringLiteral("*") : QString::fromUtf8(f.pattern));
        }
        // Opens in the folder of the last file, or in the home folder before there is one. A
        // cancelled dialog returns an empty path and leaves the present file as it is.
        const QString path = prompts_.OpenFile(
            this, filePath_.isEmpty() ? QDir::homePath() : QFileInfo(filePath_).absolutePath(),
            filters);
        if (!path.isEmpty())
            ChooseFile(path);
    });
    checkAgain_ = new QPushButton(QString::fromLatin1(station::kCheckAgainText), parent);
    checkAgain_->setObjectName(QStringLiteral("checkAgainButton"));
    // Goes through ChooseFile with the same path, so the file is stamped, read and checked anew
    // and the old copy is replaced.
    connect(checkAgain_, &QPushButton::clicked, this, [this] {
        if (!filePath_.isEmpty())
            ChooseFile(filePath_);
    });
    staleLabel_ = new QLabel(parent);
    staleLabel_->setObjectName(QStringLiteral("staleLabel"));
    staleLabel_->setWordWrap(true);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(browse_);
    fileRow->addWidget(checkAgain_);
    fileRow->addWidget(staleLabel_, 1);
    fileLabel_ = new QLabel(QString::fromLatin1(station::kNoFileText), parent);
    fileLabel_->setObjectName(QStringLiteral("fileLabel"));
    fileLabel_->setWordWrap(true);
    fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room kept for the accepted file's line once it wraps: choosing a file moves nothing.
    fileLabel_->setMinimumHeight(fm.lineSpacing() * station::kFileTextLines);
    fileTitle->setBuddy(browse_);
    grid->addWidget(fileTitle, 1, 0);
    grid->addLayout(fileRow, 1, 1, 1, 2);
    grid->addWidget(fileLabel_, 2, 1, 1, 2);

    auto* patternsTitle = new QLabel(QStringLiteral("Serial ports:\n(one pattern a line)"), parent);
    patternsTitle->setObjectName(QStringLiteral("patternsTitle"));
    patterns_ = new QPlainTextEdit(parent);
    patterns_->setObjectName(QStringLiteral("patternsEdit"));
    patterns_->setTabChangesFocus(true);  // a pattern never holds a tab
    QStringList defaults;
    for (const std::string& p : station::DefaultPatterns())
        defaults << Q(p);
    patterns_->setPlainText(defaults.join(QLatin1Char('\n')));
    patterns_->setFixedHeight(fm.lineSpacing() * station::kPortListLines);
    patternsTitle->setBuddy(patterns_);
    // Refreshes at once instead of waiting for the port timer, so the marks in the port list
    // follow the typing. The last start error is dropped because it belonged to the setup before
    // this edit.
    connect(patterns_, &QPlainTextEdit::textChanged, this, [this] {
        startError_.clear();
        ApplyRules();
        RefreshPorts();
    });
    ports_ = new QListWidget(parent);
    ports_->setObjectName(QStringLiteral("portsList"));
    // RefreshPorts measures the first row and sizes the list from it, so the rows must be equally
    // high.
    ports_->setUniformItemSizes(true);
    ports_->setSelectionMode(QAbstractItemView::NoSelection);
    ports_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A long name loses its middle when the column is narrow; the tool tip that RefreshPorts gives
    // each item holds the whole line.
    ports_->setTextElideMode(Qt::ElideMiddle);  // the name's start and the mark stay
    ports_->setToolTip(QStringLiteral("The ports present; those the patterns take are marked"));
    grid->addWidget(patternsTitle, 3, 0, Qt::AlignTop);
    grid->addWidget(patterns_, 3, 1);
    grid->addWidget(ports_, 3, 2);

    auto* recordTitle = new QLabel(QStringLiteral("Record file:"), parent);
    recordTitle->setObjectName(QStringLiteral("recordTitle"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    record_ = new QLineEdit(
        QDir::toNativeSeparators(Q(station::DefaultRecordPath(
            QDir::toNativeSeparators(documents).toStdString(), QDir::separator().toLatin1()))),
        parent);
    record_->setObjectName(QStringLiteral("recordEdit"));
    recordTitle->setBuddy(record_);
    // textEdited fires for typing but not for setText(), so ChangeRecord has to clear the error
    // and apply the rules itself.
    connect(record_, &QLineEdit::textEdited, this, [this] {
        startError_.clear();
        ApplyRules();
    });
    recordButton_ = new QPushButton(QStringLiteral("Change\u2026"), parent);
    recordButton_->setObjectName(QStringLiteral("recordButton"));
    connect(recordButton_, &QPushButton::clicked, this, &StationWindow::ChangeRecord);
    auto* recordRow = new QHBoxLayout;
    recordRow->addWidget(record_, 1);
    recordRow->addWidget(recordButton_);
    grid->addWidget(recordTitle, 4, 0);
    grid->addLayout(recordRow, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
}

// The lost records, loud: an icon, the words and the count, until acknowledged.
QWidget* StationWindow::BuildBanner(QWidget* parent) {
    banner_ = new QFrame(parent);
    banner_->setObjectName(QStringLiteral("recordBanner"));
    banner_->setFrameShape(QFrame::Box);
    banner_->setLineWidth(2);
    auto* row = new QHBoxLayout(banner_);
    auto* icon = new QLabel(banner_);
    icon->setObjectName(QStringLiteral("recordBannerIcon"));
    const int side = QFontMetrics(font()).height() * 2;
    // The size is fixed before ShowIcon, which renders the icon at the label's size.
    icon->setFixedSize(side, side);
    ShowIcon(icon, station::StateIcon::RecordLost);
    bannerText_ = new QLabel(banner_);
    bannerText_->setObjectName(QStringLiteral("recordBannerText"));
    bannerText_->setWordWrap(true);
    bannerText_->setFont(Scaled(font(), 1.1, true));
    bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    acknowledge_ = new QPushButton(QString::fromLatin1(station::kAcknowledgeText), banner_);
    acknowledge_->setObjectName(QStringLiteral("acknowledgeButton"));
    // Once the session has forgotten the losses, the banner's text is empty and ShowBanner hides
    // it; ApplyRules then takes the loss out of the status line.
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        session_.Acknowledge();
        ShowBanner();
        ApplyRules();
    });
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(bannerText_, 1);
    row->addWidget(acknowledge_, 0, Qt::AlignVCenter);
    return banner_;
}

// The one map from the rules' controls to the widgets. Callers use the result without a null
// check, so a new enumerator needs its case here; nullptr is left for a value outside the enum.
// The switch has no default, which lets a compiler warn about a missing case.
QWidget* StationWindow::ControlWidget(station::Control control) const {
    using station::Control;
    switch (control) {
        case Control::Board:
            return boardBox_;
        case Control::ChooseFile:
            return browse_;
        case Control::CheckFileAgain:
            return checkAgain_;
        case Control::Patterns:
            return patterns_;
        case Control::Ports:
            return ports_;
        case Control::Record:
            return record_;
        case Control::ChangeRecord:
            return recordButton_;
        case Control::StartStop:
            return startStop_;
        case Control::Acknowledge:
            return acknowledge_;
        case Control::ResetCounters:
            return reset_;
        case Control::Slots:
            return slotsScroll_;
        case Control::Log:
            return log_;
        case Control::FileSummary:
            return fileLabel_;
        case Control::Status:
            return status_;
        case Control::Banner:
            return bannerText_;
        case Control::Counters:
            return counters_;
    }
    return nullptr;
}

// Chains the widgets pairwise, since setTabOrder(a, b) puts b right after a. The first control has
// no predecessor and is just remembered.
void StationWindow::SetTabOrderAndNames() {
    QWidget* previous = nullptr;
    for (station::Control c : station::TabOrder()) {
        QWidget* w = ControlWidget(c);
        if (previous != nullptr)
            setTabOrder(previous, w);
        previous = w;
    }
    // Walks the enum by number, from Board at 0 to Counters at 15. Counters must stay the last
    // enumerator and the values must have no gaps, or a control would go without its name.
    for (int c = 0; c <= static_cast<int>(station::Control::Counters); ++c) {
        const auto control = static_cast<station::Control>(c);
        ControlWidget(control)->setAccessibleName(
            QString::fromLatin1(station::AccessibleName(control)));
    }
}

// Reads the editor on each call. Lines are trimmed and blank ones skipped: " COM5 ", an empty line
// and "COM6" give two patterns, COM5 and COM6.
std::vector<std::string> StationWindow::Patterns() const {
    std::vector<std::string> patterns;
    for (const QString& line : patterns_->toPlainText().split(QLatin1Char('\n'))) {
        const QString p = line.trimmed();
        if (!p.isEmpty())
            patterns.push_back(p.toStdString());
    }
    return patterns;
}

// Gathers the state the rules decide on, read afresh from the widgets so that no copy can lag
// behind. A file counts as accepted when its read gave content; a refused file keeps its path but
// has none.
station::SetupState StationWindow::Setup() const {
    station::SetupState s;
    s.boardIndex = boardBox_->currentIndex() - 1;
    s.fileAccepted = read_.content != nullptr;
    s.patternCount = Patterns().size();
    s.fileStale = fileStale_;
    return s;
}

QString StationWindow::RecordPath() const {
    return record_->text().trimmed();
}

// makeLister, when set, replaces the serial lister. RefreshPorts lists through this method, while
// StartStation asks makeLister itself and leaves run.lister unset when there is none.
std::shared_ptr<station::BoardLister> StationWindow::Lister(
    const std::vector<std::string>& patterns) const {
    if (makeLister)
        return makeLister(patterns);
    return station::MakeSerialLister(patterns);
}

// Recomputes every control and the status line from the setup and the phase, with no memory of the
// last call, so it can be called as often as wanted. A handler that changes the setup, the start
// error or the session has to reach it, or the window keeps showing the old state.
void StationWindow::ApplyRules() {
    const station::SetupState setup = Setup();
    const station::StationControls c = station::ControlsFor(session_.Phase(), setup);
    for (QWidget* w : std::initializer_list<QWidget*>{boardBox_, browse_, record_, recordButton_})
        w->setEnabled(c.setup);
    const station::BoardKind* kind = station::BoardKindAt(setup.boardIndex);
    // With no board chosen the patterns count as usable, so they can be typed before the board is
    // picked. For a HID board both the patterns and the port list are greyed.
    const bool serial = kind == nullptr || kind->transport == station::Transport::Serial;
    patterns_->setEnabled(c.setup && serial);
    ports_->setEnabled(serial);
    // The button under the keyboard's focus goes dead while the updates stop: the focus moves
    // on to the rows, never to Reset counters.
    if (!c.startStop && startStop_->hasFocus())
        ControlWidget(station::kFocusWhenStartStopDisabled)->setFocus(Qt::OtherFocusReason);
    // Disabled after the focus has moved, because Qt passes the focus of a widget being disabled
    // to the next one in the tab order by itself.
    startStop_->setEnabled(c.startStop);
    startStop_->setText(QString::fromUtf8(c.startStopText));
    reset_->setEnabled(c.resetCounters);
    checkAgain_->setVisible(fileStale_);
    checkAgain_->setEnabled(c.checkAgain);
    staleLabel_->setText(
        fileStale_ ? Q(station::StaleFileText(QFileInfo(filePath_).fileName().toStdString()))
                   : QString());

    station::StatusFacts facts;
    facts.setup = setup;
    facts.shown = Shown();
    // Patterns play no part for a HID board, so their misses are kept out of its status line.
    if (serial)
        facts.unmatched = unmatched_;
    facts.startError = startError_;
    facts.recordLoss = session_.Loss().StatusText();
    facts.droppedEvents = session_.DroppedEvents();
    // Set only when the words differ; during a run this is reached at least with every tick, and
    // an equal text needs no new layout.
    const QString status = Q(station::StatusText(session_.Phase(), facts));
    if (status_->text() != status)
        status_->setText(status);
}

// Brings three things up to date: the port list, the patterns that reach nothing, and whether the
// file changed on disk. Called by the port timer and also directly when the board or the patterns
// change or a run ends.
void StationWindow::RefreshPorts() {
    // The same list as `bootflash ports`, and what the patterns reach beyond it (links).
    std::vector<std::string> present;
    try {
        for (const serial::PortEntry& e : serial::ListSerialPorts())
            present.push_back(e.name);
    } catch (const std::exception&) {
        // No list: only what the patterns reach is shown.
    }
    const std::vector<std::string> patterns = Patterns();
    std::vector<std::string> reached;
    for (const station::BoardPort& p : Lister(patterns)->List())
        reached.push_back(p.path);
    unmatched_ = station::PatternsMatchingNothing(patterns, reached);
    QStringList lines;
    for (const std::string& line :
         station::PortListLines(present, reached, session_.Phase(), session_.Table().Rows()))
        lines << Q(line);
    // Compared with the lines on show, and rebuilt only on a difference, so a list the user has
    // scrolled does not jump back each second.
    QStringList old;
    for (int i = 0; i < ports_->count(); ++i)
        old << ports_->item(i)->text();
    if (old != lines) {
        ports_->clear();
        for (const QString& line : lines) {
            auto* item = new QListWidgetItem(line, ports_);
            item->setToolTip(line);
        }
    }
    // Whole lines only: the list is as tall as its rows.
    const int rowHeight = ports_->sizeHintForRow(0);
    if (rowHeight > 0) {
        const int height = rowHeight * station::kPortListLines + 2 * ports_->frameWidth();
        if (ports_->height() != height)
            ports_->setFixedHeight(height);
    }
    // A file rewritten since it was checked: said, and offered to be checked again.
    if (!filePath_.isEmpty()) {
        // Compares the stamp taken in ChooseFile with one taken now. This looks at size and time
        // and does not read the contents, and the flag is set whichever way the answer changed. A
        // refused file is watched too, since its path is kept.
        const bool stale = station::FileChanged(fileStamp_, StampOf(filePath_));
        if (stale != fileStale_)
            fileStale_ = stale;
    }
    ApplyRules();
}

// Drops path, content, stamp and stale flag together, so that no part of the old file outlives the
// others. It does not apply the rules; the caller does that, as BoardChanged does through
// RefreshPorts.
void StationWindow::ClearFile() {
    filePath_.clear();
    read_ = {};
    fileStamp_ = {};
    fileStale_ = false;
    fileLabel_->setText(QString::fromLatin1(station::kNoFileText));
    fileLabel_->setToolTip(QString());
}

// Also runs when the choice goes back to the prompt; there is no board to compare with then, and
// the file stays.
void StationWindow::BoardChanged() {
    startError_.clear();
    const int board = boardBox_->currentIndex() - 1;
    const station::BoardKind* kind = station::BoardKindAt(board);
    // A file accepted for another board is not kept for this one without a word.
    if (kind != nullptr && read_.content != nullptr) {
        // The name is copied first, because ClearFile empties filePath_ and the log line below
        // still needs it.
        const std::string name = QFileInfo(filePath_).fileName().toStdString();
        if (!station::FileFitsBoard(name, *kind) &&
            !prompts_.Ask(this, Q(station::ForeignFileQuestion(name, *kind)))) {
            ClearFile();
            log_->appendPlainText(QStringLiteral("HEX file cleared: ") + Q(name) +
                                  QStringLiteral(" is not a file for the ") +
                                  QLatin1String(kind->name) + QStringLiteral("."));
        }
    }
    RefreshPorts();
}

void StationWindow::ChooseFile(const QString& path) {
    filePath_ = path;
    startError_.clear();
    // Taken before the read: a change during the read shows as a change.
    fileStamp_ = StampOf(path);
    fileStale_ = false;
    // Replaces the earlier read whatever the outcome, so a refused file also puts an end to the
    // one accepted before it. Without content, Setup reports no accepted file.
    read_ = records::ReadHexOnce(QFile::encodeName(path).toStdString(), nullptr, true);
    const QString text = Q(records::CheckedFileText(
        path.toStdString(), QFileInfo(path).fileName().toStdString(), read_));
    // A refusal goes to the log too, where it remains after the label shows the next file.
    if (read_.content == nullptr)
        log_->appendPlainText(text);
    fileLabel_->setText(text);
    fileLabel_->setToolTip(path);
    ApplyRules();
}

void StationWindow::ChangeRecord() {
    const QString path = prompts_.SaveFile(this, record_->text());
    if (!path.isEmpty()) {
        record_->setText(QDir::toNativeSeparators(path));
        startError_.clear();
        ApplyRules();
    }
}

// One button for three actions, told apart by the phase: idle starts, and in any other phase the
// press goes to session_.Stop(), whose line is logged unless it is empty.
void StationWindow::StartOrStop() {
    if (session_.Phase() == station::RunPhase::Idle)
        StartStation();
    else if (const std::string line = session_.Stop(); !line.empty())
        log_->appendPlainText(Q(line));
    ApplyRules();
}

// Opens the record before starting the session, so a record that cannot be opened means no run at
// all. Returns false when the setup is not complete or the record fails, and true once the session
// has been started.
bool StationWindow::StartStation() {
    const station::SetupState setup = Setup();
    const station::BoardKind* kind = station::BoardKindAt(setup.boardIndex);
    // The rules are asked again here, so the method does not depend on the button having been
    // disabled.
    if (kind == nullptr || !station::StartBlockedReason(setup).empty())
        return false;
    // The last run's record file is let go before the next is opened, which may well be the same
    // path. With an empty record field it stays null and the run goes without a record.
    recordFile_.reset();
    const QString recordPath = RecordPath();
    if (!recordPath.isEmpty()) {
        const QString path = QDir::fromNativeSeparators(recordPath);
        // The default folder (Documents) may not exist on this account: made, not refused.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Held locally until Open succeeds, so a failed start leaves recordFile_ null. The result
        // of making the folder is not examined; if the folder is still missing, the opening fails
        // and says so.
        auto record = std::make_unique<records::StationRecordFile>();
        std::string error;
        if (!record->Open(QFile::encodeName(path).toStdString(),
                          QFile::encodeName(filePath_).toStdString(), read_, &error)) {
            // Kept after the message box is closed: the status line repeats it until the board,
            // file, patterns or record change or a start succeeds.
            startError_ = "cannot open the record file " + recordPath.toStdString() + ": " + error;
            prompts_.Message(
                this,
                QStringLiteral("Cannot open the record file %1: %2").arg(recordPath, Q(error)),
                seq::MessageStyle{seq::MessageIcon::Error, seq::MessageSource::Window});
            ApplyRules();
            return false;
        }
        recordFile_ = std::move(record);
    }
    startError_.clear();

    station::SessionStart run;
    run.boardIndex = setup.boardIndex;
    run.patterns = Patterns();
    if (makeLister)
        run.lister = makeLister(run.patterns);
    // The content from the checked read goes into the run; path and name accompany it as text. An
    // edit made on disk since then does not reach the boards.
    run.content = read_.content;
    run.filePath = filePath_.toStdString();
    run.fileName = QFileInfo(filePath_).fileName().toStdString();
    run.sha256 = read_.sha256;
    // The sink belongs to recordFile_, which must therefore outlive the run. The destructor keeps
    // to this by ending the session before the members go.
    run.record = recordFile_ != nullptr ? recordFile_->Sink() : nullptr;
    run.recordPath = recordFile_ != nullptr ? recordFile_->Path() : std::string();
    run.pollMs = pollMs_;
    // The waker is lent, not handed over: waker_ keeps it for as long as the window lives.
    log_->appendPlainText(Q(session_.Start(std::move(run), waker_.get())));
    tick_.start();
    ShowSlots();
    return true;
}

// Runs on the window's thread, queued by the Waker. Everything that was read is shown before the
// end of the run is dealt with, so the last results are on the rows when the window stops or
// closes.
void StationWindow::DrainEvents() {
    // A queued drain can arrive after the run it belonged to has ended; there is nothing left to
    // do then.
    if (!session_.Running())
        return;
    std::vector<std::string> lines;
    const bool finished = session_.ReadEvents(lines);
    for (const std::string& line : lines)
        log_->appendPlainText(Q(line));
    ShowBanner();
    ShowSlots();
    if (!finished)
        return;
    tick_.stop();
    // Refreshed at once, since the marks in the port list depend on the phase, which has just
    // changed.
    RefreshPorts();
    // Leads back into closeEvent, which accepts this time because the session no longer runs.
    if (closeAfterStop_)
        close();
}

// Makes the missing rows up to index and returns that row. Rows stand for positions, not for
// slots: ShowSlots rewrites their contents on each pass. Do not keep the reference across a call
// that may add rows, as growing the container may move them.
StationWindow::SlotRow& StationWindow::RowAt(std::size_t index) {
    while (rows_.size() <= index) {
        const int r = static_cast<int>(rows_.size());
        SlotRow row;
        const QFont big = Scaled(font(), 1.4, true);
        row.name = new QLabel(slotsArea_);
        row.name->setObjectName(QStringLiteral("slotName%1").arg(r));
        row.name->setFont(Scaled(font(), 1.2, false));
        row.icon = new QLabel(slotsArea_);
        row.icon->setObjectName(QStringLiteral("slotIcon%1").arg(r));
        const int side = QFontMetrics(big).height();
        row.icon->setFixedSize(side, side);
        row.word = new QLabel(slotsArea_);
        row.word->setObjectName(QStringLiteral("slotState%1").arg(r));
        row.word->setFont(big);
        // Measured over all the state words in the large font, so the column keeps its width when
        // WAITING becomes PROGRAMMING.
        int wordWidth = 0;
        for (const char* word : station::SlotWords())
            wordWidth =
                std::max(wordWidth, QFontMetrics(big).horizontalAdvance(QLatin1String(word)));
        row.word->setMinimumWidth(wordWidth + 2);
        row.bar = new QProgressBar(slotsArea_);
        row.bar->setObjectName(QStringLiteral("slotProgress%1").arg(r));
        row.bar->setRange(0, 100);
        row.bar->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 16);
        row.time = new QLabel(slotsArea_);
        row.time->setObjectName(QStringLiteral("slotTime%1").arg(r));
        row.time->setFont(Scaled(font(), 1.2, false));
        // Room for times up to 9999.9 s, so the details beside it do not shift as the seconds run.
        row.time->setMinimumWidth(
            QFontMetrics(row.time->font()).horizontalAdvance(QStringLiteral("0000.0 s")));
        row.time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // One widget holds the advice and, below it, the lost-record mark, so the three labels
        // fill a single grid cell and the mark stays under the text it belongs to.
        row.details = new QWidget(slotsArea_);
        auto* details = new QGridLayout(row.details);
        details->setContentsMargins(0, 0, 0, 0);
        details->setVerticalSpacing(0);
        row.detail = new QLabel(row.details);
        row.detail->setObjectName(QStringLiteral("slotDetail%1").arg(r));
        row.detail->setWordWrap(true);
        row.markIcon = new QLabel(row.details);
        row.markIcon->setObjectName(QStringLiteral("slotMarkIcon%1").arg(r));
        const int markSide = QFontMetrics(font()).height();
        row.markIcon->setFixedSize(markSide, markSide);
        row.mark = new QLabel(QString::fromLatin1(station::kRecordMarkText), row.details);
        row.mark->setObjectName(QStringLiteral("slotMark%1").arg(r));
        row.mark->setFont(Scaled(font(), 1.0, true));
        details->addWidget(row.detail, 0, 0, 1, 2);
        details->addWidget(row.markIcon, 1, 0);
        details->addWidget(row.mark, 1, 1);
        details->setColumnStretch(1, 1);
        row.markIcon->hide();
        row.mark->hide();
        slotsGrid_->addWidget(row.name, r + 1, 0);
        slotsGrid_->addWidget(row.icon, r + 1, 1);
        slotsGrid_->addWidget(row.word, r + 1, 2);
        slotsGrid_->addWidget(row.bar, r + 1, 3);
        slotsGrid_->addWidget(row.time, r + 1, 4);
        slotsGrid_->addWidget(row.details, r + 1, 5);
        rows_.push_back(row);
    }
    return rows_[index];
}

// Shrinks from the end until count rows are left, and count 0 removes them all. Which slot
// vanished does not matter, because ShowSlots refills the remaining rows by position.
void StationWindow::DropRowsFrom(std::size_t count) {
    while (rows_.size() > count) {
        SlotRow& row = rows_.back();
        // Deleting details also deletes its children: the detail text, the mark and the mark's
        // icon. Deleting a widget takes it out of the grid as well.
        for (QWidget* w : std::initializer_list<QWidget*>{row.name, row.icon, row.word, row.bar,
                                                          row.time, row.details})
            delete w;
        rows_.pop_back();
    }
}

// Takes a fresh snapshot, then matches rows to slots by index: surplus rows are dropped first and
// missing ones made on the way. Ends in ShowCounters and so in ApplyRules, which keeps counters
// and status in step with the rows.
void StationWindow::ShowSlots() {
    session_.Refresh();
    const std::uint64_t now = session_.NowUs();
    const std::vector<station::Slot>& shown = session_.Table().Rows();
    noSlots_->setVisible(shown.empty());
    DropRowsFrom(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const station::Slot& s = shown[i];
        SlotRow& row = RowAt(i);
        const station::SlotLook look = station::LookOf(s);
        QString name = Q(s.name);
        if (!look.unit.empty())
            name += QLatin1Char('\n') + Q(look.unit);
        row.name->setText(name);
        row.name->setToolTip(Q(s.port));
        ShowIcon(row.icon, look.icon);
        row.word->setText(QString::fromLatin1(look.word));
        row.bar->setVisible(look.progress);
        row.bar->setValue(station::ProgressPercent(s));
        // A running update's time is reckoned up to now. Once the session has ended, a row still
        // in Programming keeps the last time shown instead of counting on.
        if (session_.Running() || s.state != station::SlotState::Programming)
            row.time->setText(Q(station::SlotTimeText(s, now)));
        row.detail->setText(Q(look.detail));
        row.markIcon->setVisible(look.recordLost);
        row.mark->setVisible(look.recordLost);
        if (look.recordLost)
            ShowIcon(row.markIcon, station::StateIcon::RecordLost);
    }
    // The rows take the room they need, the log what is left.
    const int needed = std::max(slotsGrid_->sizeHint().height() + 2 * slotsScroll_->frameWidth(),
                                slotsScroll_->minimumHeight());
    slotsScroll_->setMaximumHeight(needed);
    if (const std::optional<std::size_t> follow = session_.Table().Follow())
        FollowRow(*follow);
    ShowCounters();
}

// The row that changed last is brought into view once the rows are laid out.
void StationWindow::FollowRow(std::size_t row) {
    // The work is put off until the event loop runs again, and DropRowsFrom may delete the row
    // before that. The QPointers turn null in that case and the call does nothing.
    QPointer<QLabel> word = RowAt(row).word;
    QPointer<QWidget> details = RowAt(row).details;
    QTimer::singleShot(0, this, [this, word, details] {
        if (word == nullptr || details == nullptr)
            return;
        // Forces the pending layout and the new size now, since a freshly added row would
        // otherwise have no proper position to scroll to.
        slotsGrid_->activate();
        slotsScroll_->widget()->adjustSize();
        const int margin = QFontMetrics(font()).lineSpacing() / 2;
        // The details come first and the state word last: if the view is too small for both, the
        // later call wins and the word stays visible.
        slotsScroll_->ensureWidgetVisible(details, 0, margin);
        slotsScroll_->ensureWidgetVisible(word, 0, margin);
    });
}

station::Counters StationWindow::Shown() const {
    return session_.Shown();
}

// Numbers, spoken description and status line all come from Shown(), so they agree with one
// another.
void StationWindow::ShowCounters() {
    const station::Counters c = Shown();
    for (int i = 0; i < 3; ++i) {
        counterValues_[i]->setText(
            QString::number(station::CounterValue(c, station::kCounterKinds[i])));
    }
    counters_->setAccessibleDescription(Q(station::CountersText(c)));
    if (status_ != nullptr && startStop_ != nullptr)
        ApplyRules();
}

void StationWindow::ShowBanner() {
    const QString text = Q(session_.Loss().BannerText());
    // An unchanged text is not set again, so words the operator has selected for copying stay
    // selected while events come in.
    if (bannerText_->text() != text)
        bannerText_->setText(text);
    banner_->setVisible(!text.isEmpty());
}

void StationWindow::ResetCounters() {
    // An empty question means that the counters are all zero already; nothing is asked and nothing
    // is logged.
    const std::string question = station::ResetQuestion(Shown());
    if (question.empty() || !prompts_.Ask(this, Q(question)))
        return;
    log_->appendPlainText(Q(session_.ResetCounters()));
    ShowCounters();
}

// Closes at once when no run is going. Otherwise it asks, has the updates stopped and refuses this
// close event; DrainEvents closes the window when the run has finished.
void StationWindow::closeEvent(QCloseEvent* event) {
    if (!session_.Running()) {
        event->accept();
        return;
    }
    // A second attempt to close while the updates are stopping is not asked about again, as the
    // answer has been given.
    if (!closeAfterStop_ &&
        !prompts_.Ask(this, Q(station::CloseQuestion(session_.Shown().running)))) {
        event->ignore();
        return;
    }
    // The running updates are stopped; the window closes once they end.
    closeAfterStop_ = true;
    if (const std::string line = session_.StopToClose(); !line.empty())
        log_->appendPlainText(Q(line));
    ApplyRules();
    // The window has to live on until the run ends, because the drains that report the end are
    // delivered to it.
    event->ignore();
}

}  // namespace stationwindow
