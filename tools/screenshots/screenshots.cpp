// Renders the windows offscreen to PNG files for the README: at start, with a board chosen,
// and after a completed update against the simulated board; FirmwareStation on a fixture.
//
//   QT_QPA_PLATFORM=offscreen screenshots OUTDIR

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <QLineEdit>
#include <QPlainTextEdit>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid_updater/dialog_main.h"
#include "hid_updater/dialog_notes.h"
#include "serial_updater/cvelbrin_dlg.h"
#include "station_window/station_window.h"
#include "tests/fakes/fake_hidapi.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/sim_board.h"

namespace {

// Answers the file dialog with a prepared file and message boxes with OK.
class ScriptedPrompts final : public gui::UserPrompts {
public:
    // Prints the text and returns at once, so an unattended run is never held up by a modal box.
    void Message(QWidget*, const QString& text, seq::MessageStyle) override {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    // Ignores the caption and filters; file must be set before a browse button is clicked.
    QString OpenFile(QWidget*, const QString&, const QStringList&) override { return file; }
    QString file;
};

// Pending events are handled first so that layout and painting are up to date when the widget is
// grabbed. Returns false if the PNG can't be written.
bool Save(QWidget* w, const QString& path) {
    QApplication::processEvents();
    const bool ok = w->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}

// A small firmware image in Intel HEX, made here.
QString WriteSampleHex(const QString& dir, const QString& name) {
    // The returned path is empty if the file can't be opened, which callers test before going on.
    // On success the caller deletes the file when its shots are done.
    const QString path = QDir(dir).filePath(name);
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return {};
    }
    // Extended linear address record: it puts 0x1D00 in the upper half of the addresses that
    // follow, so data starts at 0x1D000000. Checksum: 02 + 04 + 1D = 23, and 100 - 23 = DD in hex.
    std::fprintf(f, ":020000041D00DD\n");
    // 128 records of 16 bytes give 2048 bytes, at offsets 0000 to 07F0.
    for (int line = 0; line < 128; ++line) {
        unsigned char data[16];
        unsigned sum = 16 + ((line * 16) >> 8) + ((line * 16) & 0xFF);
        std::fprintf(f, ":10%04X00", line * 16);
        for (int i = 0; i < 16; ++i) {
            data[i] = static_cast<unsigned char>(line * 31 + i * 7);
            sum += data[i];
            std::fprintf(f, "%02X", data[i]);
        }
        // Two's complement of the sum's low byte. The outer mask matters when that byte is zero:
        // 0x100 would otherwise print as three digits instead of 00.
        std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    std::fprintf(f, ":00000001FF\n");
    std::fclose(f);
    return path;
}

// The prompts and the board are declared before the dialog, so they are destroyed after it.
bool SerialShots(const QString& out) {
    ScriptedPrompts prompts;
    prompts.file = WriteSampleHex(out, QStringLiteral("Panel_Interface_demo.hex"));
    if (prompts.file.isEmpty())
        return false;
    boardsim::PtyBoard board({});
    std::string error;
    if (!board.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    serial::CVelbrinDlg dialog(prompts);
    dialog.show();
    bool ok = Save(&dialog, QDir(out).filePath(QStringLiteral("serial-start.png")));
    dialog.findChild<QRadioButton*>(QStringLiteral("boardButton1"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
    auto* portBox = dialog.findChild<QComboBox*>(QStringLiteral("portBox"));
    // The pseudo-terminal's path is known only once the board has started, so it is entered as
    // text here.
    portBox->setEditText(QString::fromStdString(board.DevicePath()));
    dialog.RestoreControls();
    // Save stands to the left of && so that this picture is still taken when an earlier one
    // failed.
    ok = Save(&dialog, QDir(out).filePath(QStringLiteral("serial-board-chosen.png"))) && ok;
    dialog.findChild<QPushButton*>(QStringLiteral("updateButton"))->click();
    QElapsedTimer t;
    t.start();
    // qWait runs the event loop between polls. After 60 seconds the loop gives up and the window
    // is saved as it stands; a timeout alone doesn't make the result false.
    while (dialog.Sequence().Busy() && t.elapsed() < 60000)
        QTest::qWait(50);
    ok = Save(&dialog, QDir(out).filePath(QStringLiteral("serial-complete.png"))) && ok;
    QFile::remove(prompts.file);
    return ok;
}

// The HID window updates a simulated board behind a fake of the HID library.
bool HidShots(const QString& out) {
    ScriptedPrompts prompts;
    prompts.file = WriteSampleHex(out, QStringLiteral("Lumaris_2.0_Display_Board_demo.hex"));
    if (prompts.file.isEmpty())
        return false;
    boardsim::SimBoard board;
    fakehid::Reset();
    // The device is registered before the dialog is built, and the board it points to outlives the
    // dialog.
    fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, &board);
    hid::DialogMain dialog(prompts);
    dialog.show();
    bool ok = Save(&dialog, QDir(out).filePath(QStringLiteral("hid-start.png")));
    dialog.findChild<QRadioButton*>(QStringLiteral("boardButton2"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
    ok = Save(&dialog, QDir(out).filePath(QStringLiteral("hid-board-chosen.png"))) && ok;
    dialog.findChild<QPushButton*>(QStringLiteral("updateButton"))->click();
    QElapsedTimer t;
    t.start();
    while (dialog.Sequence().Busy() && t.elapsed() < 60000)
        QTest::qWait(50);
    ok = Save(&dialog, QDir(out).filePath(QStringLiteral("hid-complete.png"))) && ok;
    // Declared after the dialog it is given, so it is destroyed first.
    hid::DialogNotes notes(&dialog);
    notes.show();
    ok = Save(&notes, QDir(out).filePath(QStringLiteral("hid-notes.png"))) && ok;
    QFile::remove(prompts.file);
    return ok;
}

class StationPrompts final : public stationwindow::StationPrompts {
public:
    void Message(QWidget*, const QString& text, seq::MessageStyle) override {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    QString OpenFile(QWidget*, const QString&, const QStringList&) override { return file; }
    // Agrees to every question, so none can halt the run.
    bool Ask(QWidget*, const QString&) override { return true; }
    QString file;
};

// The record file cannot grow past its size now (as on a full disk) while this lives: a board's
// line is then lost, which the station window shows on its banner.
class RecordFull {
public:
    explicit RecordFull(qint64 size) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(size);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~RecordFull() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    rlimit old_{};
    void (*handler_)(int) = nullptr;
};

bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// FirmwareStation on a fixture of five sockets: a board that passed and was taken out (its row
// still says so), one whose CRC came back wrong, one that never answered, one that passed while
// the record could not be written (the banner and the row's mark), and one still programming.
// The boards are simulated behind pseudo-terminals reached through links named like sockets.
bool StationShot(const QString& out) {
    StationPrompts prompts;
    prompts.file = WriteSampleHex(out, QStringLiteral("Panel_Interface_demo.hex"));
    // A short folder, as the sockets' names show it.
    QTemporaryDir fixtureDir(QDir::tempPath() + QStringLiteral("/fixture-XXXXXX"));
    const QString fixture = fixtureDir.path();
    const QString record = QDir(out).filePath(QStringLiteral("station-record.jsonl"));
    QFile::remove(record);
    std::vector<std::unique_ptr<boardsim::PtyBoard>> boards;
    for (int i = 0; i < 5; ++i) {
        boardsim::PtyBoard::Options o;
        o.faults.wrongCrc = i == 1;
        o.faults.silent = i == 2;
        if (i == 4) {
            o.faults.delayMs = 150;  // still programming when the picture is taken
        }
        o.linkPath = QDir(fixture).filePath(QStringLiteral("ttyACM%1").arg(i)).toStdString();
        boards.push_back(std::make_unique<boardsim::PtyBoard>(o));
    }
    const auto plug = [&](int i) {
        std::string error;
        if (!boards[static_cast<std::size_t>(i)]->Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return true;
    };
    stationwindow::StationWindow window(prompts);
    window.findChild<QComboBox*>(QStringLiteral("boardBox"))->setCurrentIndex(1);
    window.findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
    window.findChild<QPlainTextEdit*>(QStringLiteral("patternsEdit"))
        ->setPlainText(QDir(fixture).filePath(QStringLiteral("ttyACM*")));
    window.findChild<QLineEdit*>(QStringLiteral("recordEdit"))->setText(record);
    window.show();
    window.resize(1060, 800);  // as on a desktop, whatever the offscreen screen's size
    window.findChild<QPushButton*>(QStringLiteral("startStopButton"))->click();
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        ok = plug(i) && ok;
        QTest::qWait(300);
    }
    ok = WaitUntil(
             [&] {
                 const station::Counters c = window.Shown();
                 return c.passed + c.failed + c.noBootloader == 3;
             },
             60000) &&
         ok;
    {
        RecordFull full(QFileInfo(record).size());
        ok = plug(3) && ok;
        ok = WaitUntil([&] { return window.Shown().passed == 2; }, 60000) && ok;
    }
    ok = plug(4) && ok;
    auto* bar = [&]() -> QProgressBar* {
        QProgressBar* found = nullptr;
        WaitUntil(
            [&] {
                found = window.findChild<QProgressBar*>(QStringLiteral("slotProgress4"));
                return found != nullptr && found->isVisible() && found->value() >= 20;
            },
            60000);
        return found;
    }();
    // The first board taken out (after the last came, so that its terminal's number is not
    // the last one's): its row keeps its end until the next board arrives.
    QFile::remove(QString::fromStdString(boards[0]->DevicePath()));
    QFile::remove(QDir(fixture).filePath(QStringLiteral("ttyACM0")));
    boards[0]->Stop();
    QTest::qWait(1200);  // the port list's next look
    ok = bar != nullptr && ok;
    ok = Save(&window, QDir(out).filePath(QStringLiteral("station.png"))) && ok;
    window.close();
    WaitUntil([&] { return !window.isVisible(); }, 10000);
    for (auto& board : boards)
        board->Stop();
    QFile::remove(record);
    QFile::remove(prompts.file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any widget is created.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("screenshots"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // If the folder can't be created, writing the sample file fails and each set of shots returns
    // false.
    QDir().mkpath(out);
    // Results are kept in separate variables so that a failure in one set doesn't skip the next;
    // they are combined only for the exit code.
    const bool serialOk = SerialShots(out);
    const bool hidOk = HidShots(out);
    const bool stationOk = StationShot(out);
    return serialOk && hidOk && stationOk ? 0 : 1;
}
