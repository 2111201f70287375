// Renders the windows offscreen to PNG files for the README: at start, with a board chosen,
// and after a completed update against the simulated board.
//
//   QT_QPA_PLATFORM=offscreen screenshots OUTDIR

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdio>
#include <string>

#include "hid_updater/dialog_main.h"
#include "hid_updater/dialog_notes.h"
#include "serial_updater/cvelbrin_dlg.h"
#include "tests/fakes/fake_hidapi.h"
#include "tools/boardsim/pty_board.h"
#include "tools/boardsim/sim_board.h"

namespace {

// Answers the file dialog with a prepared file and message boxes with OK.
class ScriptedPrompts final : public gui::UserPrompts {
public:
    void Message(QWidget*, const QString& text, seq::MessageStyle) override {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    QString OpenFile(QWidget*, const QString&, const QStringList&) override { return file; }
    QString file;
};

bool Save(QWidget* w, const QString& path) {
    QApplication::processEvents();
    const bool ok = w->grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}

// A small firmware image in Intel HEX, made here.
QString WriteSampleHex(const QString& dir, const QString& name) {
    const QString path = QDir(dir).filePath(name);
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return {};
    }
    std::fprintf(f, ":020000041D00DD\n");
    for (int line = 0; line < 128; ++line) {
        unsigned char data[16];
        unsigned sum = 16 + ((line * 16) >> 8) + ((line * 16) & 0xFF);
        std::fprintf(f, ":10%04X00", line * 16);
        for (int i = 0; i < 16; ++i) {
            data[i] = static_cast<unsigned char>(line * 31 + i * 7);
            sum += data[i];
            std::fprintf(f, "%02X", data[i]);
        }
        std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    std::fprintf(f, ":00000001FF\n");
    std::fclose(f);
    return path;
}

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
    portBox->setEditText(QString::fromStdString(board.DevicePath()));
    dialog.RestoreControls();
    ok = Save(&dialog, QDir(out).filePath(QStringLiteral("serial-board-chosen.png"))) && ok;
    dialog.findChild<QPushButton*>(QStringLiteral("updateButton"))->click();
    QElapsedTimer t;
    t.start();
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
    hid::DialogNotes notes(&dialog);
    notes.show();
    ok = Save(&notes, QDir(out).filePath(QStringLiteral("hid-notes.png"))) && ok;
    QFile::remove(prompts.file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("screenshots"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const bool serialOk = SerialShots(out);
    const bool hidOk = HidShots(out);
    return serialOk && hidOk ? 0 : 1;
}
