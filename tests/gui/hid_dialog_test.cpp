// The HID program's windows under Qt Test, offscreen, with a fake of the HID library serving
// the simulated board: the enabling table, board choice, notes, and whole updates.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/boot_engine.h"
#include "engine/hex_source.h"
#include "hid_updater/dialog_main.h"
#include "tests/fakes/fake_hidapi.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/sim_board.h"

// Drives the HID updater window by mouse and key events, then judges it by its log lines, enabled
// controls, figures and recorded prompts. A test picks a board, then a file, then clicks Update,
// in that order because each step enables the next, and waits until the sequence is no longer
// busy. Devices come from a process-wide fake list, so a test adds its own before Update is
// clicked. One case must see a whole process end: it starts this executable again with a switch
// that main routes to HeldWorkerChild, and judges the printed lines, the exit code and the time
// taken.
class HidDialogTest : public guitest::DialogFixture<hid::DialogMain> {
    Q_OBJECT

private:
    // The name is the only thing callers vary. It need not match the chosen board: completeUpdates
    // gives a Display name to both boards, because the scripted prompt returns a path without
    // applying the file filter.
    QString WriteImage(const QString& name) {
        return WriteFile(name,
                         testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(3000, 8), 32));
    }
    // Leaves the window with a board chosen and, for a non-empty file, ready to update. The radio
    // button is clicked first because Browse is disabled until a board is chosen, as startState
    // checks. An empty file stands for a cancelled dialog. A board other than 1 picks the second
    // button.
    void Choose(int board, const QString& file) {
        QTest::mouseClick(Child<QRadioButton>(board == 1 ? "boardButton1" : "boardButton2"),
                          Qt::LeftButton);
        // The answer must be in place before the click, since OpenFile is called and returns while
        // the click is being handled.
        prompts.answer = file;
        QTest::mouseClick(Child<QPushButton>("browseButton"), Qt::LeftButton);
    }
    // Runs an update to its end, success or failure alike. On a timeout the macro records the
    // failure and returns from this helper, not from the test that called it, so later checks in
    // the caller may fail as well.
    void Update() {
        QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Sequence().Busy(), 60000);
    }
    // Checks the idle state once a board is chosen. These four inputs are on whatever the outcome
    // was, while Update also depends on a chosen file, hence the parameter. As in Update, a failed
    // check leaves this helper but not its caller.
    void ExpectInputs(bool updateEnabled) {
        for (const char* on : {"boardButton1", "boardButton2", "notesButton", "browseButton"}) {
            // The control's name is the failure message; without it a failure inside the loop
            // would not tell which control was wrong.
            QVERIFY2(Child<QWidget>(on)->isEnabled(), on);
        }
        QCOMPARE(Child<QPushButton>("updateButton")->isEnabled(), updateEnabled);
    }

private slots:
    // Runs before each test and again for each data row, so no row sees the log, prompts or
    // devices of an earlier one. HOME is set before the window is built; boardChoice then expects
    // the file dialog to start in that folder. If the window is not exposed, Qt Test skips the
    // test body.
    void init() {
        fakehid::Reset();
        qputenv("HOME", home.path().toLocal8Bit());
        prompts = {};
        dialog = std::make_unique<hid::DialogMain>(prompts);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Qt Test calls this after a failed test too, so a window left in the middle of an update is
    // still taken down. The window goes first, while the fake's devices are still listed, and the
    // list is emptied afterwards.
    void cleanup() {
        dialog.reset();
        fakehid::Reset();
    }

    void startState() {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Lumaris Firmware Update - v.1.0"));
        // The tests that need a device add it to the fake with this same pair of ids, so a change
        // here has to be made in completeUpdates, failures and HeldWorkerChild as well.
        QCOMPARE(dialog->vendorId, 0x04D8u);
        QCOMPARE(dialog->productId, 0x003Cu);
        for (const char* on : {"boardButton1", "boardButton2", "notesButton", "firstTimeLabel",
                               "step1Text", "upperFigure", "lowerFigure"}) {
            QVERIFY2(Child<QWidget>(on)->isEnabled(), on);
        }
        for (const char* off : {"browseButton", "updateButton", "step2Text", "step3Text",
                                "step4Text", "fileNameLabel", "logPane"}) {
            QVERIFY2(!Child<QWidget>(off)->isEnabled(), off);
        }
        // isHidden reads the widget's own hidden flag. A test of isVisible would also be satisfied
        // by a parent that is not shown, which says nothing about the bar.
        QVERIFY(Child<QProgressBar>("progressBar")->isHidden());
        QCOMPARE(Child<QLabel>("fileNameLabel")->text(), QStringLiteral("<No file loaded>"));
        QCOMPARE(Figure("upperFigure"), QStringLiteral(":/hid/160_instrument_front.svg"));
        QCOMPARE(Figure("lowerFigure"), QStringLiteral(":/hid/157_access_board.svg"));
        QVERIFY(Log().isEmpty());
    }

    // The click that opens the notes returns only when they are closed, so the inspection is
    // queued beforehand and runs in the dialog's own event loop. It copies texts and figures into
    // locals, and the checks follow after the click: a failing QVERIFY inside the lambda would
    // leave only the lambda.
    void notesOpenBeforeABoardIsChosen() {
        QString title;
        QStringList texts;
        QStringList figures;
        QTimer::singleShot(0, this, [&] {
            QWidget* notes = QApplication::activeModalWidget();
            // With no modal window the locals stay empty and the title comparison below fails,
            // instead of a null pointer being used.
            if (notes == nullptr)
                return;
            title = notes->windowTitle();
            for (auto* label : notes->findChildren<QLabel*>()) {
                if (!label->text().isEmpty())
                    texts << label->text();
                if (label->property("figure").isValid())
                    figures << label->property("figure").toString();
            }
            // Closing is what lets the mouse click below return.
            notes->close();
        });
        QTest::mouseClick(Child<QPushButton>("notesButton"), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Notes"));
        QVERIFY(
            texts.contains(QStringLiteral("When you perform STEP 3 for the first time, you may see "
                                          "the following Windows message:")));
        QVERIFY(
            texts.contains(QStringLiteral("Wait for the driver to install and proceed to STEP 4 "
                                          "only after you see this message:")));
        // Sorted so that the comparison does not depend on the order in which findChildren meets
        // the labels.
        figures.sort();
        QCOMPARE(figures, (QStringList{QStringLiteral(":/hid/168_notice_ready.svg"),
                                       QStringLiteral(":/hid/169_notice_setting_up.svg")}));
        QVERIFY(Log().isEmpty());  // it changes nothing
    }

    // Return and keypad Enter are different key codes in Qt, so each needs its own row. The codes
    // travel as int to match the column's type.
    void notesCloseWithTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }
    void notesCloseWithTheKeyboard() {
        QFETCH(int, key);
        bool closedByKey = false;
        QTimer::singleShot(0, this, [&] {
            QWidget* notes = QApplication::activeModalWidget();
            if (notes == nullptr)
                return;
            QTest::keyClick(notes, static_cast<Qt::Key>(key));
            // Recorded before the fallback close; read afterwards, the flag would be true even
            // when the key had done nothing.
            closedByKey = !notes->isVisible();
            if (!closedByKey)
                notes->close();  // a failure must not leave the test waiting on the dialog
        });
        QTest::mouseClick(Child<QPushButton>("notesButton"), Qt::LeftButton);
        QVERIFY(closedByKey);
    }

    void boardChoice_data() {
        QTest::addColumn<int>("board");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("step2");
        QTest::addColumn<QString>("lower");
        QTest::addColumn<QString>("filter");
        QTest::newRow("interface")
            << 1 << "Interface board selected"
            << QString::fromUtf8(
                   "STEP 2) Remove the Firmware Access cover. Install the micro\u2013B USB end of "
                   "the "
                   "cable into Interface Port J8 and the USB A end into the PC.")
            << ":/hid/155_access_board_interface.svg"
            << "Interface HEX Files (*.hex) (Lumaris_2.0_Interface_Board*.hex)";
        QTest::newRow("display") << 2 << "Display board selected"
                                 << QString::fromUtf8(
                                        "STEP 2) Remove the Firmware Access cover. Install the "
                                        "micro\u2013B USB end of the "
                                        "cable into Display Port J3 and the USB A end into the PC.")
                                 << ":/hid/158_access_board_display.svg"
                                 << "Display HEX Files (*.hex) (Lumaris_2.0_Display_Board*.hex)";
    }
    // The first pass cancels the file dialog, so the log must hold the board's line alone and
    // Update stays off. The second pass chooses a file, then switches to the other board, where
    // the path must survive and Update must be on.
    void boardChoice() {
        QFETCH(int, board);
        QFETCH(QString, logLine);
        QFETCH(QString, step2);
        QFETCH(QString, lower);
        QFETCH(QString, filter);
        Choose(board, QString());
        QCOMPARE(Log(), QStringList{logLine});
        QCOMPARE(Child<QLabel>("step2Text")->text(), step2);
        QVERIFY(Child<QLabel>("step3Text")
                    ->text()
                    .contains(board == 1 ? QStringLiteral("Interface Switch S1")
                                         : QStringLiteral("Display Switch S2")));
        QCOMPARE(Figure("lowerFigure"), lower);
        QCOMPARE(Figure("upperFigure"), QStringLiteral(":/hid/163_instrument_cover.svg"));
        QCOMPARE(prompts.lastFilters, (QStringList{filter, QStringLiteral("All Files (*.*) (*)")}));
        QCOMPARE(prompts.lastFolder, home.path());
        for (const char* on : {"step2Text", "step3Text", "step4Text", "fileNameLabel", "logPane"}) {
            QVERIFY2(Child<QWidget>(on)->isEnabled(), on);
        }
        ExpectInputs(false);
        // A file chosen under one board stays chosen under the other.
        const QString file = WriteImage(QStringLiteral("Lumaris_2.0_Interface_Board_1.hex"));
        // This clicks the same board again before browsing, so only the last log line is compared
        // here.
        Choose(board, file);
        QCOMPARE(Log().last(), QStringLiteral("HEX file selected"));
        QTest::mouseClick(Child<QRadioButton>(board == 1 ? "boardButton2" : "boardButton1"),
                          Qt::LeftButton);
        QCOMPARE(dialog->hexPath, file);
        ExpectInputs(true);
    }

    void completeUpdates_data() {
        QTest::addColumn<int>("board");
        QTest::newRow("interface") << 1;
        QTest::newRow("display") << 2;
    }
    // Takes each board through a full update and compares the entire log. The list starts at
    // "Update started" although Choose has already logged the board and the file, so starting an
    // update must empty the log first.
    void completeUpdates() {
        QFETCH(int, board);
        boardsim::SimBoard sim;
        fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, &sim);
        const QString file = WriteImage(QStringLiteral("Lumaris_2.0_Display_Board_2.hex"));
        Choose(board, file);
        QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton);
        // Checked right after the click, before the wait below: the inputs have to be off by the
        // time the click handler returns, or a second click could land during the update.
        for (const char* off :
             {"boardButton1", "boardButton2", "notesButton", "browseButton", "updateButton"}) {
            QVERIFY2(!Child<QWidget>(off)->isEnabled(), off);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Sequence().Busy(), 60000);
        QCOMPARE(Log(), (QStringList{"Update started", "Connecting...", "Connected", "Flash erased",
                                     "Programming flash...", "Programming complete",
                                     "Verification successful", "=== UPGRADE COMPLETE ===",
                                     QString::fromUtf8(
                                         "a) Remove the USB-C CHARGER and micro\u2013B USB cables"),
                                     "b) Slide the switch S4 to OFF and then to ON",
                                     "c) Push the POWER button to power up the Lumaris"}));
        QVERIFY(prompts.messages.empty());
        QVERIFY(Child<QProgressBar>("progressBar")->isVisible());
        QCOMPARE(Child<QProgressBar>("progressBar")->value(), 100);
        QCOMPARE(Child<QProgressBar>("progressBar")->maximum(), 100);
        ExpectInputs(true);
        QVERIFY(boardsim::BoardHoldsFile(sim, QFile::encodeName(file).toStdString()));
        // The same log is expected for both boards, but only board 2 is expected to have its
        // application started by the update: board 1 gives false, board 2 gives true.
        QCOMPARE(sim.ApplicationStarted(), board == 2);
        // Success must also release the device and end the worker, while the window itself stays
        // open for another update.
        QVERIFY(!dialog->Link().Attached());
        QVERIFY(!dialog->Engine().WorkerRunning());
    }

    // The kind selects the setup in failures: 0 adds no device, 1 a board that reports a wrong
    // CRC, 2 a device with no board behind it. An empty box text means that the failure is told in
    // the log alone.
    void failures_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("box");
        QTest::newRow("no device") << 0 << QStringList{"Update started"} << "Device not found";
        QTest::newRow("wrong CRC") << 1
                                   << QStringList{"Update started",
                                                  "Connecting...",
                                                  "Connected",
                                                  "Flash erased",
                                                  "Programming flash...",
                                                  "Programming complete",
                                                  "",
                                                  ">> Verification failed!",
                                                  "a) Remove the USB-C CHARGER cable",
                                                  "b) Repeat STEP 3 above"}
                                   << "";
        QTest::newRow("silent board")
            << 2
            << QStringList{"Update started",
                           "Connecting...",
                           "",
                           ">> No Response from the device!",
                           QString::fromUtf8(
                               "a) Verify that the micro\u2013B USB cable is plugged in correctly"),
                           "b) Remove the USB-C CHARGER cable",
                           "c) Repeat STEP 3 above"}
            << "";
    }
    // Uses board 2, the one whose application a successful update starts, so for the wrong CRC row
    // the final check shows that a failed verification holds the start back. Inputs come back on
    // with the file still chosen, which allows a retry at once.
    void failures() {
        QFETCH(int, kind);
        QFETCH(QStringList, log);
        QFETCH(QString, box);
        boardsim::SimFaults faults;
        // The faults are set before the board is built because they are passed to its constructor.
        faults.wrongCrc = kind == 1;
        boardsim::SimBoard sim(faults);
        if (kind != 0)
            fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, kind == 2 ? nullptr : &sim);
        Choose(2, WriteImage(QStringLiteral("f.hex")));
        Update();
        QCOMPARE(Log(), log);
        if (box.isEmpty()) {
            QVERIFY(prompts.messages.empty());
        } else {
            QCOMPARE(prompts.messages.size(), std::size_t{1});
            // The link's box: the error icon, no owner and so no caption of the program's.
            QCOMPARE(prompts.messages[0].text, box);
            QCOMPARE(prompts.messages[0].style.icon, seq::MessageIcon::Error);
            QCOMPARE(prompts.messages[0].style.source, seq::MessageSource::System);
            QVERIFY(prompts.messages[0].parent == nullptr);
        }
        ExpectInputs(true);
        // After a failure the bar is hidden again, unlike after success, where it stays visible at
        // 100.
        QVERIFY(Child<QProgressBar>("progressBar")->isHidden());
        QVERIFY(!dialog->Host().TimerRunning());
        QVERIFY(!sim.ApplicationStarted());
    }

    // A worker held in a device call that ignores its cancel (a write the driver never ends):
    // the update ends through the stall watch, the window says so once, offers no new update
    // and still answers at once; closing it ends the process within the last cancel's wait
    // and a margin. Run in a child process of this program, since the process ends.
    void heldWorkerKeepsTheWindowAnsweringAndClosingEndsTheProcess() {
        QProcess child;
        // The child's warnings go straight to this program's error stream, which leaves its
        // standard output to the lines parsed below.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--held-worker")});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        QElapsedTimer sinceClose;
        // Output is gathered in one buffer because a line may arrive in pieces. The loop also ends
        // when the child is no longer running, so an early death shows up in the checks below
        // rather than as an endless wait.
        while (!out.contains("closing\n") && child.state() != QProcess::NotRunning) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
        }
        // Started when "closing" is seen. The child flushes that line just before it closes its
        // window, so the time measured is that of the shutdown, without the long wait for the
        // update to end.
        sinceClose.start();
        QVERIFY2(child.waitForFinished(30000), "the process stayed alive");
        out += child.readAllStandardOutput();
        QVERIFY2(out.contains("held line once\n"), out.constData());
        QVERIFY2(out.contains("update off\n"), out.constData());
        QVERIFY2(out.contains("answered\n"), out.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // HeldWorkerChild itself returns 0, so this code shows that the process was ended on the
        // path for a held worker and not by an ordinary return.
        QCOMPARE(child.exitCode(), boot::kHeldWorkerExitCode);
        // The window made by init has no part in the child's run; it is asked only for the link's
        // cancel wait, to which a margin of 3 seconds is added.
        QVERIFY(sinceClose.elapsed() < dialog->Link().CancelWaitMs() + 3000);
    }

    void closeRequestDuringAHandlerIsKept_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Esc") << false;
        QTest::newRow("close box") << true;
    }
    // The shared body lives in a class template, which cannot carry Q_OBJECT, so Qt Test would not
    // find it there. Each window's test class needs a slot of its own to forward to it.
    void closeRequestDuringAHandlerIsKept() {
        QFETCH(bool, closeBox);
        CloseRequestDuringAHandlerIsKept(closeBox);
    }

    // With no file chosen the Update button is off and a click would do nothing, so the handler is
    // called directly, through the host as a real click's handler would be. The second click on
    // the same board must leave a single board line, and here the failure lines are added after it
    // instead of replacing it.
    void hexFileMissing() {
        Choose(1, QString());
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        dialog->Host().Handle([this] { dialog->Sequence().OnUpdateClick(); });
        QCOMPARE(Log(),
                 (QStringList{"Interface board selected", "", ">> Cannot load the HEX file."}));
        QCOMPARE(prompts.messages.size(), std::size_t{1});
        QCOMPARE(prompts.messages[0].text, QStringLiteral("Cannot load the HEX file."));
        // The window's own box, without an icon.
        QCOMPARE(prompts.messages[0].style.icon, seq::MessageIcon::None);
        QCOMPARE(prompts.messages[0].style.source, seq::MessageSource::Window);
        QVERIFY(prompts.messages[0].parent == dialog.get());
    }

    // The boxes as the program shows them: caption, icon, buttons and owner.
    void messageBoxes_data() {
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("shownIcon");
        QTest::newRow("Cannot load the HEX file.")
            << static_cast<int>(seq::MessageIcon::None) << false << "LumarisBootloader"
            << static_cast<int>(QMessageBox::NoIcon);
        QTest::newRow("Device not found") << static_cast<int>(seq::MessageIcon::Error) << true
                                          << "Error" << static_cast<int>(QMessageBox::Critical);
        QTest::newRow("a warning") << static_cast<int>(seq::MessageIcon::Warning) << false
                                   << "LumarisBootloader" << static_cast<int>(QMessageBox::Warning);
    }
    // Tests the real prompts instead of the scripted ones. Message blocks until the box is
    // dismissed, so a timer looks for the box every 10 ms from inside its event loop, copies what
    // it shows and presses Ok. A system message is given no owner, a window message is owned by
    // the dialog.
    void messageBoxes() {
        QFETCH(int, icon);
        QFETCH(bool, system);
        QFETCH(QString, caption);
        QFETCH(int, shownIcon);
        const seq::MessageStyle style{
            static_cast<seq::MessageIcon>(icon),
            system ? seq::MessageSource::System : seq::MessageSource::Window};
        QWidget* owner = system ? nullptr : dialog.get();
        dialog->show();
        struct Seen {
            QString title, text;
            int icon = -1;
            QMessageBox::StandardButtons buttons;
            QWidget* parent = nullptr;
        } seen;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            // Stopped before the click, so that no further tick runs while the box is closing.
            poll.stop();
            // Everything is copied before Ok is pressed, because the box may be gone once Message
            // returns.
            seen = {box->windowTitle(), box->text(), static_cast<int>(box->icon()),
                    box->standardButtons(), box->parentWidget()};
            box->button(QMessageBox::Ok)->click();
        });
        poll.start();
        gui::UserPrompts::Default().Message(owner, QStringLiteral("text"), style);
        QCOMPARE(seen.text, QStringLiteral("text"));
        QCOMPARE(seen.title, caption);
        QCOMPARE(seen.icon, shownIcon);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(seen.parent, owner);
    }
};

namespace {

// The child of heldWorkerKeepsTheWindowAnsweringAndClosingEndsTheProcess: prints what it
// saw, one line each, then closes the window and lets it go as the program does.
int HeldWorkerChild() {
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    fakehid::Reset();
    boardsim::SimBoard sim;
    fakehid::AddDevice("/dev/hidraw0", 0x04D8, 0x003C, &sim);
    fakehid::SetWriteDelay("/dev/hidraw0", 120000);  // never ends while the test runs
    guitest::ScriptedPrompts prompts;
    auto dialog = std::make_unique<hid::DialogMain>(prompts);
    dialog->show();
    const auto child = [&](const char* name) {
        return dialog->findChild<QWidget*>(QString::fromLatin1(name));
    };
    QTest::mouseClick(child("boardButton2"), Qt::LeftButton);
    QFile hex(QDir(home.path()).filePath(QStringLiteral("f.hex")));
    hex.open(QIODevice::WriteOnly);
    hex.write(QByteArray::fromStdString(
        testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(3000, 8), 32)));
    // Closed before the file is chosen, so that buffered text is on disk when the update reads it.
    hex.close();
    prompts.answer = hex.fileName();
    QTest::mouseClick(child("browseButton"), Qt::LeftButton);
    QTest::mouseClick(child("updateButton"), Qt::LeftButton);
    const QString heldLine = QString::fromUtf8(seq::kWorkerHeld);
    auto* log = dialog->findChild<QPlainTextEdit*>(QStringLiteral("logPane"));
    QElapsedTimer waited;
    waited.start();
    // Two things must both have happened: the sequence is idle and the log has the line. The
    // 30-second limit is well below the 120-second write delay, so the write is still held when
    // the loop ends.
    while ((dialog->Sequence().Busy() || !log->toPlainText().contains(heldLine)) &&
           waited.elapsed() < 30000)
        QTest::qWait(50);
    // Counting instead of searching makes a line logged twice count as a failure.
    std::printf("%s", log->toPlainText().count(heldLine) == 1 ? "held line once\n" : "");
    std::printf("%s", child("updateButton")->isEnabled() ? "" : "update off\n");
    // A message posted to the window is answered within a bound, though the worker is held.
    bool answered = false;
    QTimer::singleShot(0, dialog.get(), [&] { answered = true; });
    QElapsedTimer replied;
    replied.start();
    // The 2-second limit keeps a stuck window from hanging the child, while the stricter half
    // second below decides whether the answer was quick enough.
    while (!answered && replied.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("%s", answered && replied.elapsed() < 500 ? "answered\n" : "");
    std::printf("closing\n");
    // Standard output to a pipe is buffered in blocks. Without the flush the parent would not see
    // "closing" in time, and the lines could be lost when the process is ended abruptly.
    std::fflush(stdout);
    dialog->close();
    dialog.reset();  // as when the program's window goes: the process ends here
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform name while QApplication is constructed, so a later setting would have
    // no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LumarisBootloader"));
    // Handled before qExec, which knows nothing of this switch and would reject it as an unknown
    // option.
    if (argc > 1 && std::strcmp(argv[1], "--held-worker") == 0)
        return HeldWorkerChild();
    HidDialogTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "hid_dialog_test.moc"
