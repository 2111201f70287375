// The serial program's window under Qt Test, offscreen: the enabling table, the board choice
// with its texts and figures, the file dialog, the port box, and whole updates against the
// board simulator program on a pseudo-terminal.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "engine/hex_source.h"
#include "serial_updater/cvelbrin_dlg.h"
#include "serial_updater/serial_link.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/hex_builder.h"
#include "tests/support/probe_sequence.h"

namespace {

// The board simulator program, serving a pseudo-terminal until terminated.
class BoardProgram {
public:
    // The program's first output line is the name of its pseudo-terminal; trimming removes the
    // line end. If nothing comes within 10 seconds, device stays empty, which callers can check.
    // The fault switches are added after the fixed arguments.
    explicit BoardProgram(const QStringList& faults, const QString& flashOut) {
        process.setProgram(QStringLiteral(BOARDSIM_PATH));
        process.setArguments(
            QStringList{QStringLiteral("--quiet"), QStringLiteral("--flash-out"), flashOut} +
            faults);
        process.start();
        if (process.waitForReadyRead(10000))
            device = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~BoardProgram() { Stop(); }
    // May be called more than once: completeUpdateAgainstTheBoardProgram stops the program itself
    // and the destructor then finds it not running. It asks the program to terminate rather than
    // killing it, and waits, since the flash dump is read only after this returns.
    void Stop() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
    }
    QProcess process;
    QString device;
};

}  // namespace

// Works like the HID window's tests but with a real serial link to a separate process, so replies
// arrive at the pace of that process and checks on progress use waits with limits. Each test that
// needs a board starts its own BoardProgram and types the device name it reports into the port
// box.
class SerialDialogTest : public guitest::DialogFixture<serial::CVelbrinDlg> {
    Q_OBJECT

private:
    // The size sets how long programming lasts: 100 bytes where the content hardly matters, 60000
    // where a test has to catch the update while it is still programming.
    QString WriteImage(const QString& name, std::size_t bytes) {
        return WriteFile(
            name, testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(bytes, 3), 32));
    }
    // Needs a board chosen first, as Browse is off until then. An empty path plays a cancelled
    // dialog.
    void ChooseFile(const QString& path) {
        prompts.answer = path;
        QTest::mouseClick(Child<QPushButton>("browseButton"), Qt::LeftButton);
    }
    // Sends key events to the line edit instead of setting its text, so that completion and the
    // signals for typed text take part as they do for a user. The keys go in at the cursor and
    // keep whatever text is there, so a caller that wants the name alone clears the box first.
    void TypePort(const QString& name) {
        QLineEdit* edit = Child<QComboBox>("portBox")->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, name);
    }
    void AppendSomething() { dialog->AppendLog("something"); }
    // Processes events while it waits, which the update needs to advance. A timeout fails the test
    // but returns only from this helper.
    void WaitIdle(int ms = 60000) { QTRY_VERIFY_WITH_TIMEOUT(!dialog->Sequence().Busy(), ms); }
    // The idle state of the table: inputs on, Update as the file and port say, Abort off.
    void ExpectIdleControls(bool updateEnabled) {
        // Abort is the opposite of the other inputs: on during an update, off when idle. A failed
        // check returns to the caller, which then goes on.
        QVERIFY(Child<QRadioButton>("boardButton1")->isEnabled());
        QVERIFY(Child<QRadioButton>("boardButton2")->isEnabled());
        QVERIFY(Child<QPushButton>("browseButton")->isEnabled());
        QVERIFY(Child<QComboBox>("portBox")->isEnabled());
        QCOMPARE(Child<QPushButton>("updateButton")->isEnabled(), updateEnabled);
        QVERIFY(!Child<QPushButton>("abortButton")->isEnabled());
    }

private slots:
    // The home folder belongs to the test object and outlives single tests, so files and folders
    // made by one test are still there in the next. The window and the prompts are new each time.
    void init() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toLocal8Bit());
        prompts = {};
        dialog = std::make_unique<serial::CVelbrinDlg>(prompts);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void cleanup() { dialog.reset(); }

    void startState() {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Corvane Panel Firmware Update - v.1.0"));
        QVERIFY(Child<QRadioButton>("boardButton1")->isEnabled());
        QVERIFY(Child<QRadioButton>("boardButton2")->isEnabled());
        QVERIFY(!Child<QRadioButton>("boardButton1")->isChecked());
        QVERIFY(!Child<QRadioButton>("boardButton2")->isChecked());
        for (const char* off :
             {"browseButton", "portBox", "updateButton", "abortButton", "step2Text", "step3Text",
              "step4Text", "step5Text", "fileNameLabel", "logPane", "portLabel"}) {
            QVERIFY2(!Child<QWidget>(off)->isEnabled(), off);
        }
        for (const char* on : {"step1Text", "figure1Caption", "figure2Caption", "figure3Caption",
                               "banner", "figure1", "figure2", "figure3"}) {
            QVERIFY2(Child<QWidget>(on)->isEnabled(), on);
        }
        QVERIFY(Child<QProgressBar>("progressBar")->isHidden());
        QCOMPARE(Child<QLabel>("fileNameLabel")->text(), QStringLiteral("<No file loaded>"));
        QVERIFY(Log().isEmpty());
        QCOMPARE(Figure("banner"), QStringLiteral(":/serial/161_front_panel.svg"));
        QCOMPARE(Figure("figure1"), QStringLiteral(":/serial/158_connectors_both.svg"));
        QCOMPARE(Figure("figure2"), QStringLiteral(":/serial/152_switches_power.svg"));
        QCOMPARE(Figure("figure3"), QStringLiteral(":/serial/162_port_list.svg"));
        // Figure reads only the name kept in a property; this check shows that the picture was
        // really loaded from that name.
        QVERIFY(!Child<QLabel>("banner")->pixmap().isNull());
        QVERIFY(Child<QLabel>("step5Text")->text().endsWith(QStringLiteral("can now be used. ")));
    }

    void boardChoice_data() {
        QTest::addColumn<int>("board");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("step2");
        QTest::addColumn<QString>("step3Start");
        QTest::addColumn<QString>("figure1");
        QTest::addColumn<QString>("figure2");
        QTest::newRow("panel interface")
            << 1 << "Panel Interface board selected"
            << "STEP 2) Install the micro-B USB end of the cable into \"FW1\"\n(see fig. 1). "
               "Install the USB A end into the PC."
            << "STEP 3) Press and hold the DF switch"
            << ":/serial/159_connectors_fw1.svg"
            << ":/serial/153_switches_df.svg";
        QTest::newRow("data acquisition")
            << 2 << "Data Acquisition board selected"
            << "STEP 2) Install the micro-B USB end of the cable into \"FW2\"\n(see fig. 1). "
               "Install the USB A end into the PC."
            << "STEP 3) Press and hold the STATUS switch"
            << ":/serial/160_connectors_fw2.svg"
            << ":/serial/154_switches_status.svg";
    }
    // Follows one click through everything that depends on the board: the stored number, log, step
    // texts and figures. Update stays off afterwards because neither a file nor a port name has
    // been given.
    void boardChoice() {
        QFETCH(int, board);
        QFETCH(QString, logLine);
        QFETCH(QString, step2);
        QFETCH(QString, step3Start);
        QFETCH(QString, figure1);
        QFETCH(QString, figure2);
        auto* button = Child<QRadioButton>(board == 1 ? "boardButton1" : "boardButton2");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(dialog->board, board);
        QCOMPARE(Log(), QStringList{logLine});
        QCOMPARE(Child<QLabel>("step2Text")->text(), step2);
        QVERIFY(Child<QLabel>("step3Text")->text().startsWith(step3Start));
        QVERIFY(Child<QLabel>("step3Text")
                    ->text()
                    .contains(QStringLiteral("You can release the DF switch")));
        QCOMPARE(Figure("figure1"), figure1);
        QCOMPARE(Figure("figure2"), figure2);
        for (const char* on : {"step2Text", "step3Text", "step4Text", "step5Text", "fileNameLabel",
                               "logPane", "portLabel"}) {
            QVERIFY2(Child<QWidget>(on)->isEnabled(), on);
        }
        ExpectIdleControls(false);
        // The same board again empties the log and writes its line again.
        AppendSomething();
        // Clicking a radio button that is already checked does not toggle it, so the window has to
        // react to the click itself for the log to be emptied here.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(Log(), QStringList{logLine});
    }
    // Browses three times with one window: a file chosen, a cancel under the same board, and a
    // cancel under the other board. The path must survive both cancels and the change of board, so
    // at the end a port name is all that Update still needs.
    void fileDialog() {
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        const QString file = WriteImage(QStringLiteral("Panel_Interface_7.hex"), 1000);
        ChooseFile(file);
        QCOMPARE(prompts.lastFilters,
                 (QStringList{QStringLiteral("Interface HEX Files (*.hex) (Panel_Interface*.hex)"),
                              QStringLiteral("All Files (*.*) (*)")}));
        QCOMPARE(prompts.lastFolder, home.path());  // the firmware folder does not exist here
        QCOMPARE(dialog->hexPath, file);
        // The label shows the bare file name, while hexPath keeps the full path that the update
        // opens.
        QCOMPARE(Child<QLabel>("fileNameLabel")->text(), QStringLiteral("Panel_Interface_7.hex"));
        QCOMPARE(Log().last(), QStringLiteral("HEX file selected"));
        ExpectIdleControls(false);  // no port name yet

        // Cancelled: the earlier file stays, no line.
        const int lines = Log().size();
        ChooseFile(QString());
        QCOMPARE(dialog->hexPath, file);
        QCOMPARE(Log().size(), lines);

        // The other board keeps the file; its own filter comes first; the firmware folder when
        // present.
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Veskor/CorvaneFirmware")));
        // By now the firmware folder exists, so the same Browse click that began in the home
        // folder before must begin in the new one.
        QTest::mouseClick(Child<QRadioButton>("boardButton2"), Qt::LeftButton);
        ChooseFile(QString());
        QCOMPARE(prompts.lastFilters.first(),
                 QStringLiteral("Data Acquisition HEX Files (*.hex) (Panel_DACQ_*.hex)"));
        QCOMPARE(prompts.lastFolder,
                 QDir(home.path()).filePath(QStringLiteral("Veskor/CorvaneFirmware")));
        QCOMPARE(dialog->hexPath, file);
        TypePort(QStringLiteral("ttyACM0"));
        QVERIFY(Child<QPushButton>("updateButton")->isEnabled());
    }

    // No file is chosen here. Typing turns Update on from the name alone, and when the focus
    // leaves the box the full rule, file and port together, turns it off again while the typed
    // name stays.
    void portBoxRules() {
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        // A typed name alone enables Update; leaving the box applies the whole rule again.
        TypePort(QStringLiteral("ttyUSB3"));
        QVERIFY(Child<QPushButton>("updateButton")->isEnabled());
        Child<QPushButton>("browseButton")->setFocus();
        // Retried, because the focus change may be handled only after events have been processed.
        QTRY_VERIFY(!Child<QPushButton>("updateButton")->isEnabled());
        QCOMPARE(dialog->GetPortName(), std::string("ttyUSB3"));
        // Opening the list rebuilds it, which clears a typed name.
        Child<QComboBox>("portBox")->showPopup();
        Child<QComboBox>("portBox")->hidePopup();
        QVERIFY(!dialog->HasPortName());
    }

    // The combo box keeps its current index while the shown text is edited, so the index alone
    // cannot tell a selected entry from a changed one. The name returned has to follow the text
    // once it was typed over, and the entry again after a new selection.
    void selectedEntryUntilTypedOver() {
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        auto* box = Child<QComboBox>("portBox");
        box->clear();  // the ports this machine has
        box->addItem(QStringLiteral("/dev/ttyNOSUCH10"));
        box->addItem(QStringLiteral("/dev/ttyNOSUCH2"));
        box->setCurrentIndex(0);
        QCOMPARE(dialog->GetPortName(), std::string("/dev/ttyNOSUCH10"));
        // One character taken from the shown entry: the typed name, not the entry still current.
        box->lineEdit()->setFocus();
        // End puts the cursor after the last character, so Backspace turns /dev/ttyNOSUCH10 into
        // /dev/ttyNOSUCH1.
        QTest::keyClick(box->lineEdit(), Qt::Key_End);
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(dialog->GetPortName(), std::string("/dev/ttyNOSUCH1"));
        // Choosing an entry again counts it whole.
        box->setCurrentIndex(1);
        QCOMPARE(dialog->GetPortName(), std::string("/dev/ttyNOSUCH2"));
        QVERIFY(dialog->HasPortName());
    }

    void typedPortNameIsUsedAsTyped() {
        // A listed name that begins with the typed one must not complete it: ttyNOSUCH1 is not
        // ttyNOSUCH10, and ttynosuch1 is not ttyNOSUCH1.
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        ChooseFile(WriteImage(QStringLiteral("Panel_Interface_t.hex"), 100));
        auto* box = Child<QComboBox>("portBox");
        box->addItem(QStringLiteral("/dev/ttyNOSUCH10"));
        box->addItem(QStringLiteral("/dev/ttyNOSUCH1"));
        // No entry is current, so the name can come only from what is typed.
        box->setCurrentIndex(-1);
        // The first name is the beginning of a listed one, the second differs from a listed one in
        // letter case. An editable combo box completes inline and ignores case by default, so
        // either could be altered while typing.
        for (const QString& typed :
             {QStringLiteral("/dev/ttyNOSUCH1"), QStringLiteral("/dev/ttynosuch1")}) {
            box->clearEditText();
            TypePort(typed);
            QCOMPARE(box->currentText(), typed);
            QCOMPARE(dialog->GetPortName(), typed.toStdString());
        }
        // The box still holds the second name, so the log line shows that the update passed on the
        // lower-case spelling unchanged.
        QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton);
        WaitIdle();
        QVERIFY2(Log().contains(
                     QStringLiteral("The port /dev/ttynosuch1 does not exist (no such device).")),
                 qPrintable(Log().join(u'|')));
    }

    void hexFileThatDoesNotLoad() {
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        const QString file = WriteImage(QStringLiteral("gone.hex"), 100);
        ChooseFile(file);
        // Removed after it was chosen: the window still holds the path and leaves Update on, so
        // the failure comes when the update tries to load the file.
        QFile::remove(file);
        TypePort(QStringLiteral("ttyACM9"));
        QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton);
        // The headline is the second line from the end and the reason is the last, so the log is
        // read from its end whatever came before.
        QCOMPARE(Log().mid(Log().size() - 2, 1),
                 QStringList{QStringLiteral("Cannot load the HEX file.")});
        QVERIFY(Log().last().startsWith(QStringLiteral("The file cannot be opened")));
        QCOMPARE(prompts.messages.size(), std::size_t{1});
        QCOMPARE(prompts.messages[0].text, QStringLiteral("Cannot load the HEX file."));
        // The path and the port name are kept, so the user can put the file back and click again.
        ExpectIdleControls(true);
    }

    // Checks the window during and after an update, then compares the flash contents written out
    // by the board program with the image loaded from the same HEX file. The board program must
    // stay alive until the window is idle and be stopped before its dump is opened.
    void completeUpdateAgainstTheBoardProgram() {
        const QString flash = QDir(home.path()).filePath(QStringLiteral("flash.bin"));
        BoardProgram board({}, flash);
        QVERIFY(!board.device.isEmpty());
        QTest::mouseClick(Child<QRadioButton>("boardButton2"), Qt::LeftButton);
        const QString file = WriteImage(QStringLiteral("Panel_DACQ_3.hex"), 5000);
        ChooseFile(file);
        TypePort(board.device);
        QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton);
        // Running: inputs off, Abort on, the bar shown.
        QVERIFY(!Child<QPushButton>("browseButton")->isEnabled());
        QVERIFY(!Child<QComboBox>("portBox")->isEnabled());
        QVERIFY(!Child<QRadioButton>("boardButton1")->isEnabled());
        QVERIFY(Child<QPushButton>("abortButton")->isEnabled());
        QVERIFY(Child<QProgressBar>("progressBar")->isVisible());
        WaitIdle();
        // The first two lines are those of the board and the file. This window keeps them when an
        // update starts, so they are skipped.
        QCOMPARE(Log().mid(2),
                 (QStringList{"", "Update started...", "Connected", "Flash erased",
                              "Programming...", "Programming complete", "Verification successful",
                              "Board reset", "Disconnected", "", "=== UPGRADE COMPLETE ==="}));
        QVERIFY(prompts.messages.empty());
        QVERIFY(Child<QProgressBar>("progressBar")->isVisible());
        QCOMPARE(Child<QProgressBar>("progressBar")->maximum(), 100);
        QCOMPARE(Child<QProgressBar>("progressBar")->value(), 100);
        ExpectIdleControls(true);

        // Ends the program and waits for it, so the dump is complete when it is read.
        board.Stop();
        QFile dump(flash);
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QByteArray model = dump.readAll();
        boot::HexSource hex;
        boot::FlashImage image;
        QVERIFY(hex.Open(QFile::encodeName(file).toStdString()));
        std::uint32_t start, length;
        std::uint16_t crc;
        hex.LoadImage(image, start, length, crc);
        // With a length of zero the comparison below would hold for two empty arrays and prove
        // nothing.
        QVERIFY(length > 0);
        // Addresses become offsets by taking off kImageBase, for the dump and the loaded image
        // alike: a start 0x100 above the base makes both slices begin at byte 256. If the dump is
        // too short, mid returns fewer bytes and the comparison fails.
        QCOMPARE(
            model.mid(static_cast<int>(start - boot::kImageBase), static_cast<int>(length)),
            QByteArray(reinterpret_cast<const char*>(image.Data() + (start - boot::kImageBase)),
                       static_cast<int>(length)));
    }

    // Each row gives only the end of the log, since the lines before it depend on how far the
    // update came. In the first row the typed name has no folder, but the expected message shows
    // it with /dev/ in front.
    void failureRows_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("realPort");
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<QString>("box");
        QTest::newRow("no such port")
            << QStringList{} << false
            << QStringList{"Update started...",
                           "The port /dev/ttyNOSUCH0 does not exist (no such device)."}
            << "Cannot open the COM port! Verify COM port selection.";
        QTest::newRow("silent board")
            << QStringList{"--silent"} << true
            << QStringList{"Update started...", "No Response from the device. Operation failed",
                           "Verify COM port selection", "Disconnected"}
            << "No response from the device. Operation failed. Verify COM port selection.";
        QTest::newRow("wrong CRC")
            << QStringList{"--wrong-crc", "--baud", "0"} << true
            << QStringList{"Programming complete", "Verification failed", "Disconnected", "",
                           "=== UPGRADE FAILED ==="}
            << "Verification failed. The board was not started. Repeat the update.";
    }
    // The board program runs in every row, also where its port is not used. Whatever the failure,
    // exactly one box is shown, the bar is hidden, the port is closed, the worker has ended and
    // the inputs are ready for another attempt.
    void failureRows() {
        QFETCH(QStringList, faults);
        QFETCH(bool, realPort);
        QFETCH(QStringList, tail);
        QFETCH(QString, box);
        BoardProgram board(faults, QDir(home.path()).filePath(QStringLiteral("f.bin")));
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        ChooseFile(WriteImage(QStringLiteral("Panel_Interface_x.hex"), 3000));
        TypePort(realPort ? board.device : QStringLiteral("ttyNOSUCH0"));
        QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton);
        WaitIdle();
        // Takes as many lines from the end as the row expects: with 2 expected lines out of 6, the
        // slice starts at index 4.
        QCOMPARE(Log().mid(Log().size() - tail.size()), tail);
        QCOMPARE(prompts.messages.size(), std::size_t{1});
        QCOMPARE(prompts.messages[0].text, box);
        ExpectIdleControls(true);
        QVERIFY(Child<QProgressBar>("progressBar")->isHidden());
        QVERIFY(!dialog->Link().IsOpen());
        QVERIFY(!dialog->Engine().WorkerRunning());
    }

    void closeRequestDuringAHandlerIsKept_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Esc") << false;
        QTest::newRow("close box") << true;
    }
    // Forwards to the fixture's body; the slot has to be here because Qt Test finds only slots of
    // a class that moc has processed.
    void closeRequestDuringAHandlerIsKept() {
        QFETCH(bool, closeBox);
        CloseRequestDuringAHandlerIsKept(closeBox);
    }

    // Each row stretches one step so that the close request lands inside it: a board that does not
    // answer, an erase that takes 1.5 seconds, an image twenty times the usual size, and a CRC
    // query left without reply. The reached text is the log line after which that step is under
    // way.
    void closingDuringEachStepTearsTheEngineDown_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("reached");
        QTest::addColumn<int>("imageBytes");
        QTest::newRow("connecting") << QStringList{"--silent"} << "Update started..." << 3000;
        QTest::newRow("erasing") << QStringList{"--erase-delay", "1500"} << "Connected" << 3000;
        QTest::newRow("programming") << QStringList{} << "Programming..." << 60000;
        // QueryCrc is never answered: the update stays in its verifying step for its pause and
        // three sends, with no timing margin that a loaded machine could eat.
        QTest::newRow("verifying") << QStringList{"--ignore", "4"} << "Programming complete" << 300;
    }
    void closingDuringEachStepTearsTheEngineDown() {
        QFETCH(QStringList, faults);
        QFETCH(QString, reached);
        QFETCH(int, imageBytes);
        BoardProgram board(faults, QDir(home.path()).filePath(QStringLiteral("e.bin")));
        QTest::mouseClick(Child<QRadioButton>("boardButton1"), Qt::LeftButton);
        ChooseFile(WriteImage(QStringLiteral("Panel_Interface_e.hex"),
                              static_cast<std::size_t>(imageBytes)));
        TypePort(board.device);
        QTest::mouseClick(Child<QPushButton>("updateButton"), Qt::LeftButton);
        // The log is the failure message, so a timeout shows how far the update really came.
        QTRY_VERIFY2_WITH_TIMEOUT(Log().contains(reached), qPrintable(Log().join(u'|')), 20000);
        // Without this check a fast update could already be over, and the test would only show
        // that an idle window closes.
        QVERIFY2(dialog->Sequence().Busy(), qPrintable(Log().join(u'|')));
        QTest::keyClick(dialog.get(), Qt::Key_Escape);  // waits for a running pause, then closes
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        dialog.reset();  // the engine stops its worker, the port closes
        // A second link opens the same device while the board program still serves it, which shows
        // that destroying the window gave the port back.
        serial::SerialLink again;
        QVERIFY(again.OpenPort(board.device.toStdString(), 115200).Ok());
    }
};

// The host that runs handlers: one at a time, notifications before a tick, late ticks once.
class SequenceHostTest : public QObject {
    Q_OBJECT

private slots:
    // Makes ticks and a notification fall due while a handler is pausing, then checks the order in
    // which they are delivered. The probe writes each event to one list, so the positions in that
    // list show the order.
    void pausesHoldOtherHandlersBack() {
        gui::SequenceHost host;
        testsupport::NullLink link;
        boot::BootEngine engine(link, host.Clock(), 10);
        testsupport::NullView view;
        testsupport::ProbeSequence probe(engine, host.Queue(), view);
        host.Attach(&probe);
        // Comes before the notification is built, because that is stamped with the engine's
        // current connection.
        probe.Connect();

        // At 50 ms per tick, the pause of 300 ms below lets about six ticks fall due.
        host.StartTimer(50);
        host.Handle([&] {
            boot::Notification n;
            n.code = 1;
            n.connection = engine.Connection();
            host.Queue().Post(n);
            host.Pause(300);  // several ticks fall due and the notification waits
            // Recorded after the pause, so an event delivered during it would stand before this
            // entry and break the first comparison.
            probe.events.push_back("handler done");
        });
        QTRY_VERIFY(probe.events.size() >= 3);
        host.StopTimer();
        QCOMPARE(probe.events[0], std::string("handler done"));
        QCOMPARE(probe.events[1], std::string("response 1"));
        QCOMPARE(probe.events[2], std::string("tick 2"));
        // More than two timer periods with the timer stopped, so ticks still queued one by one
        // would have time to arrive. Six separate ticks with the handler and the response would
        // make 8 events, above the limit of 6.
        QTest::qWait(120);
        // After the pause: one tick for all that fell due, then the timer's own pace.
        QVERIFY(probe.events.size() <= 6);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvanePanelBootloader"));
    // Both classes run even if the first one fails. qExec returns zero only when nothing failed,
    // so combining the results with OR keeps a failure of either one in the exit code.
    int status = 0;
    {
        SequenceHostTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        SerialDialogTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "serial_dialog_test.moc"
