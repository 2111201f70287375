#include "station_window/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "engine/held_parking.h"
#include "gui/dialog_layout.h"
#include "serial_updater/port_list.h"
#include "station/board_lister.h"

namespace stationwindow {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString IconPath(station::StateIcon icon) {
    return QStringLiteral(":/station/") + QLatin1String(station::IconName(icon)) +
           QStringLiteral(".svg");
}

QFont Scaled(const QFont& base, double factor, bool bold) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}

}  // namespace

bool StationPrompts::Ask(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QString::fromLatin1(station::kStationTitle), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString StationPrompts::SaveFile(QWidget* parent, const QString& path) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Record file"), path,
                                        QStringLiteral("Records (*.jsonl);;All files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

StationPrompts& StationPrompts::Default() {
    static StationPrompts prompts;
    return prompts;
}

/// Posts one drain to the window's thread however often the station wakes it.
class StationWindow::Waker final : public boot::Waker {
public:
    explicit Waker(StationWindow* window) : window_(window) {}
    void Wake() override {
        if (pending_.exchange(true))
            return;
        QMetaObject::invokeMethod(
            window_,
            [this] {
                pending_ = false;
                window_->DrainEvents();
            },
            Qt::QueuedConnection);
    }

private:
    StationWindow* window_;
    std::atomic<bool> pending_{false};
};

/// Every ended board's line in the record file, as bootflash station writes it.
StationWindow::StationWindow(StationPrompts& prompts, QWidget* parent)
    : QWidget(parent), prompts_(prompts), waker_(std::make_unique<Waker>(this)) {
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QString::fromLatin1(station::kStationTitle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/firmware-station.svg")));
    gui::SetDialogFont(this);

    auto* top = new QVBoxLayout(this);

    auto* setupBox = new QGroupBox(QStringLiteral("Setting up"), this);
    setupBox->setObjectName(QStringLiteral("setupBox"));
    auto* setupGrid = new QGridLayout(setupBox);
    BuildSetup(setupBox, setupGrid);
    top->addWidget(setupBox);

    // The button, the status and the counters: what the operator looks at from afar.
    auto* runRow = new QHBoxLayout;
    startStop_ = new QPushButton(QStringLiteral("Start"), this);
    startStop_->setObjectName(QStringLiteral("startStopButton"));
    startStop_->setFont(Scaled(font(), 1.5, true));
    startStop_->setMinimumWidth(
        QFontMetrics(startStop_->font()).horizontalAdvance(QStringLiteral("Stopping\u2026")) +
        4 * QFontMetrics(font()).averageCharWidth());
    connect(startStop_, &QPushButton::clicked, this, &StationWindow::StartOrStop);
    runRow->addWidget(startStop_);
    for (int i = 0; i < 3; ++i) {
        const station::CounterKind kind = station::kCounterKinds[i];
        auto* box = new QGroupBox(this);
        box->setObjectName(QStringLiteral("counterBox%1").arg(i));
        auto* boxLayout = new QGridLayout(box);
        auto* icon = new QLabel(box);
        icon->setObjectName(QStringLiteral("counterIcon%1").arg(i));
        const int side = QFontMetrics(font()).height() * 2;
        icon->setPixmap(QIcon(IconPath(station::CounterIcon(kind))).pixmap(side, side));
        auto* value = new QLabel(QStringLiteral("0"), box);
        value->setObjectName(QStringLiteral("counterValue%1").arg(i));
        value->setFont(Scaled(font(), 3.0, true));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(
            QFontMetrics(value->font()).horizontalAdvance(QStringLiteral("0000")));
        auto* label = new QLabel(QString::fromLatin1(station::CounterLabel(kind)), box);
        label->setObjectName(QStringLiteral("counterLabel%1").arg(i));
        label->setFont(Scaled(font(), 1.25, true));
        boxLayout->addWidget(icon, 0, 0, 2, 1);
        boxLayout->addWidget(value, 0, 1);
        boxLayout->addWidget(label, 1, 1, Qt::AlignRight);
        counterValues_[i] = value;
        runRow->addWidget(box, 1);
    }
    reset_ = new QPushButton(QStringLiteral("Reset counters"), this);
    reset_->setObjectName(QStringLiteral("resetButton"));
    connect(reset_, &QPushButton::clicked, this, &StationWindow::ResetCounters);
    runRow->addWidget(reset_);
    top->addLayout(runRow);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setWordWrap(true);
    status_->setFont(Scaled(font(), 1.1, false));
    top->addWidget(status_);

    // A row per slot, added as boards arrive.
    slotsArea_ = new QWidget;
    slotsArea_->setObjectName(QStringLiteral("slotsArea"));
    slotsGrid_ = new QGridLayout(slotsArea_);
    slotsGrid_->setColumnStretch(5, 1);
    noSlots_ = new QLabel(QStringLiteral("No board seen yet: the slots appear as boards are "
                                         "plugged in."),
                          slotsArea_);
    noSlots_->setObjectName(QStringLiteral("noSlotsLabel"));
    slotsGrid_->addWidget(noSlots_, 0, 0, 1, 6);
    slotsGrid_->setRowStretch(100, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("slotsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(slotsArea_);
    scroll->setMinimumHeight(QFontMetrics(Scaled(font(), 1.4, true)).height() * 5);
    top->addWidget(scroll, 2);

    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("logPane"));
    log_->setReadOnly(true);
    log_->setMaximumBlockCount(20000);
    log_->setMinimumHeight(QFontMetrics(font()).lineSpacing() * 6);
    top->addWidget(log_, 1);

    tick_.setInterval(250);
    connect(&tick_, &QTimer::timeout, this, [this] {
        if (station_ != nullptr)
            ShowSlots();
    });
    portTimer_.setInterval(1000);
    connect(&portTimer_, &QTimer::timeout, this, &StationWindow::RefreshPorts);
    portTimer_.start();

    RefreshPorts();
    ShowCounters();
    ApplyRules();
    resize(QFontMetrics(font()).averageCharWidth() * 110, QFontMetrics(font()).lineSpacing() * 40);
}

StationWindow::~StationWindow() {
    // The station's threads end before the record and the waker they use.
    station_.reset();
    // The program's end, after every record line: a board whose driver never let go is parked,
    // and the process ends with 70.
    boot::EndProcessIfParked();
}

void StationWindow::BuildSetup(QWidget* parent, QGridLayout* grid) {
    auto* boardLabel = new QLabel(QStringLiteral("Board:"), parent);
    boardLabel->setObjectName(QStringLiteral("boardLabel"));
    boardBox_ = new QComboBox(parent);
    boardBox_->setObjectName(QStringLiteral("boardBox"));
    boardBox_->addItem(QStringLiteral("Choose the board\u2026"));
    for (const station::BoardKind& kind : station::BoardKinds())
        boardBox_->addItem(Q(station::BoardKindLabel(kind)));
    connect(boardBox_, &QComboBox::currentIndexChanged, this, &StationWindow::ApplyRules);
    grid->addWidget(boardLabel, 0, 0);
    grid->addWidget(boardBox_, 0, 1);

    auto* fileTitle = new QLabel(QStringLiteral("HEX file:"), parent);
    fileTitle->setObjectName(QStringLiteral("fileTitle"));
    browse_ = new QPushButton(QStringLiteral("Choose\u2026"), parent);
    browse_->setObjectName(QStringLiteral("browseButton"));
    connect(browse_, &QPushButton::clicked, this, [this] {
        const QString path = prompts_.OpenFile(
            this, filePath_.isEmpty() ? QDir::homePath() : QFileInfo(filePath_).absolutePath(),
            {QStringLiteral("HEX Files (*.hex)"), QStringLiteral("All Files (*)")});
        if (!path.isEmpty())
            ChooseFile(path);
    });
    fileLabel_ = new QLabel(QString::fromLatin1(station::kNoFileText), parent);
    fileLabel_->setObjectName(QStringLiteral("fileLabel"));
    fileLabel_->setWordWrap(true);
    fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(fileTitle, 1, 0);
    grid->addWidget(browse_, 1, 1, Qt::AlignLeft);
    grid->addWidget(fileLabel_, 2, 1, 1, 2);

    auto* patternsTitle = new QLabel(QStringLiteral("Serial ports:\n(one pattern a line)"), parent);
    patternsTitle->setObjectName(QStringLiteral("patternsTitle"));
    patterns_ = new QPlainTextEdit(parent);
    patterns_->setObjectName(QStringLiteral("patternsEdit"));
    QStringList defaults;
    for (const std::string& p : station::DefaultPatterns())
        defaults << Q(p);
    patterns_->setPlainText(defaults.join(QLatin1Char('\n')));
    patterns_->setFixedHeight(QFontMetrics(font()).lineSpacing() * 4);
    connect(patterns_, &QPlainTextEdit::textChanged, this, [this] {
        ApplyRules();
        RefreshPorts();
    });
    ports_ = new QListWidget(parent);
    ports_->setObjectName(QStringLiteral("portsList"));
    ports_->setFixedHeight(QFontMetrics(font()).lineSpacing() * 4);
    ports_->setFocusPolicy(Qt::NoFocus);
    ports_->setToolTip(QStringLiteral("The ports present; those the patterns take are marked"));
    grid->addWidget(patternsTitle, 3, 0, Qt::AlignTop);
    grid->addWidget(patterns_, 3, 1);
    grid->addWidget(ports_, 3, 2);

    auto* recordTitle = new QLabel(QStringLiteral("Record file:"), parent);
    recordTitle->setObjectName(QStringLiteral("recordTitle"));
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    record_ = new QLineEdit(
        QDir::toNativeSeparators(Q(station::DefaultRecordPath(
            QDir::toNativeSeparators(documents).toStdString(), QDir::separator().toLatin1()))),
        parent);
    record_->setObjectName(QStringLiteral("recordEdit"));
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

std::vector<std::string> StationWindow::Patterns() const {
    std::vector<std::string> patterns;
    for (const QString& line : patterns_->toPlainText().split(QLatin1Char('\n'))) {
        const QString p = line.trimmed();
        if (!p.isEmpty())
            patterns.push_back(p.toStdString());
    }
    return patterns;
}

station::SetupState StationWindow::Setup() const {
    station::SetupState s;
    s.boardIndex = boardBox_->currentIndex() - 1;
    s.fileAccepted = read_.content != nullptr;
    s.patternCount = Patterns().size();
    return s;
}

void StationWindow::ApplyRules() {
    const station::SetupState setup = Setup();
    const station::StationControls c = station::ControlsFor(phase_, setup);
    for (QWidget* w : std::initializer_list<QWidget*>{boardBox_, browse_, record_, recordButton_})
        w->setEnabled(c.setup);
    const station::BoardKind* kind = station::BoardKindAt(setup.boardIndex);
    const bool serial = kind == nullptr || kind->transport == station::Transport::Serial;
    patterns_->setEnabled(c.setup && serial);
    ports_->setEnabled(serial);
    startStop_->setEnabled(c.startStop);
    startStop_->setText(QString::fromUtf8(c.startStopText));
    reset_->setEnabled(c.resetCounters);
    QString status = QString::fromLatin1(station::PhaseText(phase_));
    if (phase_ == station::RunPhase::Idle) {
        const std::string blocked = station::StartBlockedReason(setup);
        status +=
            blocked.empty() ? QStringLiteral(": press Start.") : QStringLiteral(": ") + Q(blocked);
    }
    status_->setText(status + QStringLiteral("   (") + Q(station::CountersText(Shown())) +
                     QStringLiteral(")"));
}

void StationWindow::RefreshPorts() {
    std::vector<std::string> present;
    try {
        for (const serial::PortEntry& e : serial::ListSerialPorts())
            present.push_back(e.name);
    } catch (const std::exception&) {
        // No list: only what the patterns find is shown.
    }
    std::set<std::string> taken;
    for (const station::BoardPort& p : station::MakeSerialLister(Patterns())->List())
        taken.insert(p.path);
    for (const std::string& p : taken) {
        if (std::find(present.begin(), present.end(), p) == present.end())
            present.push_back(p);
    }
    QStringList lines;
    for (const std::string& p : present) {
        lines << (taken.count(p) != 0 ? QStringLiteral("\u2714 taken: ")
                                      : QStringLiteral("\u2013 not taken: ")) +
                     Q(p);
    }
    if (lines.isEmpty())
        lines << QStringLiteral("(no serial port present)");
    QStringList old;
    for (int i = 0; i < ports_->count(); ++i)
        old << ports_->item(i)->text();
    if (old != lines) {
        ports_->clear();
        ports_->addItems(lines);
    }
}

void StationWindow::ChooseFile(const QString& path) {
    filePath_ = path;
    read_ = records::ReadHexOnce(QFile::encodeName(path).toStdString(), nullptr, true);
    const std::string name = QFileInfo(path).fileName().toStdString();
    QString text;
    if (read_.content == nullptr) {
        text = Q(station::RefusedFileText(name, read_.refusal.Describe()));
        log_->appendPlainText(text);
    } else {
        const records::FileFacts facts = records::DescribeFile(path.toStdString(), read_);
        station::FileSummary s;
        s.name = name;
        s.size = facts.size;
        s.sizeKnown = facts.readable;
        s.start = facts.start;
        s.length = facts.length;
        s.crc = facts.crc;
        s.sha256 = facts.sha256;
        text = Q(station::AcceptedFileText(s));
    }
    fileLabel_->setText(text);
    fileLabel_->setToolTip(path);
    ApplyRules();
}

void StationWindow::ChangeRecord() {
    const QString path = prompts_.SaveFile(this, record_->text());
    if (!path.isEmpty())
        record_->setText(QDir::toNativeSeparators(path));
}

void StationWindow::StartOrStop() {
    switch (phase_) {
        case station::RunPhase::Idle:
            StartStation();
            break;
        case station::RunPhase::Running:
            phase_ = station::RunPhase::Draining;
            station_->Drain();
            log_->appendPlainText(QStringLiteral(
                "Draining: no new board is taken; running updates finish (Stop now stops "
                "them)."));
            break;
        case station::RunPhase::Draining:
            phase_ = station::RunPhase::Stopping;
            station_->Stop();
            log_->appendPlainText(QStringLiteral("Stopping the running updates."));
            break;
        case station::RunPhase::Stopping:
            break;
    }
    ApplyRules();
}

bool StationWindow::StartStation() {
    const station::SetupState setup = Setup();
    const station::BoardKind* kind = station::BoardKindAt(setup.boardIndex);
    if (kind == nullptr || !station::StartBlockedReason(setup).empty())
        return false;
    recorder_.reset();
    sink_.reset();
    const QString recordPath = record_->text().trimmed();
    if (!recordPath.isEmpty()) {
        recorder_ = std::make_unique<records::Recorder>();
        std::string error;
        if (!recorder_->Open(
                QFile::encodeName(QDir::fromNativeSeparators(recordPath)).toStdString(),
                QFile::encodeName(filePath_).toStdString(), read_, &error)) {
            recorder_.reset();
            prompts_.Message(
                this,
                QStringLiteral("Cannot open the record file %1: %2").arg(recordPath, Q(error)),
                seq::MessageStyle{seq::MessageIcon::Error, seq::MessageSource::Window});
            return false;
        }
        sink_ = std::make_unique<records::StationRecordSink>(recorder_.get());
    }

    station::StationConfig config;
    config.transport = kind->transport;
    config.board = kind->board;
    if (kind->transport == station::Transport::Serial)
        config.patterns = Patterns();
    config.content = read_.content;
    config.fileName = filePath_.toStdString();
    config.sha256 = read_.sha256;
    config.record = sink_.get();
    config.pollMs = pollMs_;

    slots_.clear();
    for (SlotRow& row : rows_) {
        for (QWidget* w : std::initializer_list<QWidget*>{row.name, row.icon, row.word, row.bar,
                                                          row.time, row.detail})
            delete w;
    }
    rows_.clear();
    noSlots_->show();

    station_ = std::make_unique<station::Station>(std::move(config));
    station_->SetWaker(waker_.get());
    QString heading = QStringLiteral("Started: ") + Q(station::BoardKindLabel(*kind)) +
                      QStringLiteral(", ") + QFileInfo(filePath_).fileName() +
                      QStringLiteral(", SHA-256 ") + Q(station::ShortSha256(read_.sha256));
    if (kind->transport == station::Transport::Serial) {
        heading += QStringLiteral(", watching");
        for (const std::string& p : Patterns())
            heading += QStringLiteral(" ") + Q(p);
    }
    if (recorder_ != nullptr)
        heading += QStringLiteral(", record ") + recordPath;
    log_->appendPlainText(heading);
    phase_ = station::RunPhase::Running;
    station_->Start();
    tick_.start();
    ApplyRules();
    return true;
}

void StationWindow::DrainEvents() {
    if (station_ == nullptr)
        return;
    bool finished = false;
    station::StationEvent e;
    while (station_->PopEvent(e)) {
        const std::string line = station::LogLine(e);
        if (!line.empty())
            log_->appendPlainText(Q(line));
        const std::string lost =
            station::RecordLostText(e, recorder_ ? recorder_->Path() : std::string());
        if (!lost.empty())
            log_->appendPlainText(Q(lost));
        if (e.kind == station::EventKind::Finished)
            finished = true;
    }
    ShowSlots();
    if (!finished)
        return;
    // The run has ended: what it counted stays on the counters until they are reset.
    const station::Counters t = station_->Totals();
    base_.passed += t.passed;
    base_.failed += t.failed;
    base_.noBootloader += t.noBootloader;
    base_.interrupted += t.interrupted;
    station_.reset();
    tick_.stop();
    phase_ = station::RunPhase::Idle;
    log_->appendPlainText(QStringLiteral("Stopped."));
    ShowCounters();
    ApplyRules();
    if (closeAfterStop_)
        close();
}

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
        row.word->setMinimumWidth(
            QFontMetrics(big).horizontalAdvance(QStringLiteral("NO BOOTLOADER")) + 2);
        row.bar = new QProgressBar(slotsArea_);
        row.bar->setObjectName(QStringLiteral("slotProgress%1").arg(r));
        row.bar->setRange(0, 100);
        row.bar->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 16);
        row.time = new QLabel(slotsArea_);
        row.time->setObjectName(QStringLiteral("slotTime%1").arg(r));
        row.time->setFont(Scaled(font(), 1.2, false));
        row.time->setMinimumWidth(
            QFontMetrics(row.time->font()).horizontalAdvance(QStringLiteral("0000.0 s")));
        row.time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.detail = new QLabel(slotsArea_);
        row.detail->setObjectName(QStringLiteral("slotDetail%1").arg(r));
        row.detail->setWordWrap(true);
        slotsGrid_->addWidget(row.name, r + 1, 0);
        slotsGrid_->addWidget(row.icon, r + 1, 1);
        slotsGrid_->addWidget(row.word, r + 1, 2);
        slotsGrid_->addWidget(row.bar, r + 1, 3);
        slotsGrid_->addWidget(row.time, r + 1, 4);
        slotsGrid_->addWidget(row.detail, r + 1, 5);
        rows_.push_back(row);
    }
    return rows_[index];
}

void StationWindow::ShowSlots() {
    if (station_ != nullptr)
        slots_ = station_->Slots();
    const std::uint64_t now = station_ != nullptr ? station_->NowUs() : 0;
    noSlots_->setVisible(slots_.empty());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const station::Slot& s = slots_[i];
        SlotRow& row = RowAt(i);
        const station::SlotLook look = station::LookOf(s);
        row.name->setText(Q(s.name));
        row.name->setToolTip(Q(s.port));
        const QString icon = IconPath(look.icon);
        if (row.icon->property("icon").toString() != icon) {
            row.icon->setPixmap(QIcon(icon).pixmap(row.icon->size()));
            row.icon->setProperty("icon", icon);
        }
        row.word->setText(QString::fromLatin1(look.word));
        row.bar->setVisible(look.progress);
        row.bar->setValue(station::ProgressPercent(s));
        if (station_ != nullptr || s.state != station::SlotState::Programming)
            row.time->setText(Q(station::SlotTimeText(s, now)));
        row.detail->setText(Q(look.detail));
    }
    ShowCounters();
}

station::Counters StationWindow::Shown() const {
    if (station_ == nullptr)
        return station::ShownCounters(base_, nullptr);
    const station::Counters totals = station_->Totals();
    return station::ShownCounters(base_, &totals);
}

void StationWindow::ShowCounters() {
    const station::Counters c = Shown();
    for (int i = 0; i < 3; ++i) {
        counterValues_[i]->setText(
            QString::number(station::CounterValue(c, station::kCounterKinds[i])));
    }
    if (status_ != nullptr && startStop_ != nullptr)
        ApplyRules();
}

void StationWindow::ResetCounters() {
    base_ = {};
    if (station_ != nullptr)
        station_->ResetCounters();
    log_->appendPlainText(QStringLiteral("Counters reset."));
    ShowCounters();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (station_ == nullptr) {
        event->accept();
        return;
    }
    if (!closeAfterStop_ && !prompts_.Ask(this, QString::fromUtf8(station::kCloseQuestion))) {
        event->ignore();
        return;
    }
    // As the second Ctrl-C: the running updates are stopped; the window closes once they end.
    closeAfterStop_ = true;
    if (phase_ == station::RunPhase::Running)
        station_->Drain();
    if (phase_ != station::RunPhase::Stopping) {
        phase_ = station::RunPhase::Stopping;
        station_->Stop();
        log_->appendPlainText(QStringLiteral("Stopping the running updates, then closing."));
    }
    ApplyRules();
    event->ignore();
}

}  // namespace stationwindow
