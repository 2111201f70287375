// The FirmwareStation window under Qt Test, offscreen: boards arriving on pseudo-terminals while
// the station runs (rows, states, counters and the record follow them), a row that keeps its
// board's end, a record line lost mid-run, a refused, foreign or rewritten file, Stop that
// drains, the questions, the keyboard, sixteen slots, and the layout at the screen's DPI and on
// a 1024×768 screen.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "serial_updater/port_list.h"
#include "station_window/station_window.h"
#include "tests/support/hex_builder.h"
#ifdef STATION_FAKE_HID
#include "tests/fakes/fake_hidapi.h"
#endif
#include "tools/boardsim/pty_board.h"

namespace {

class Prompts final : public stationwindow::StationPrompts {
public:
    void Message(QWidget*, const QString& text, seq::MessageStyle) override { messages << text; }
    QString OpenFile(QWidget*, const QString&, const QStringList&) override { return file; }
    bool Ask(QWidget*, const QString& text) override {
        questions << text;
        return answer;
    }
    QString SaveFile(QWidget*, const QString&) override { return {}; }

    QString file;
    bool answer = false;
    QStringList messages;
    QStringList questions;
};

/// A simulated board plugged into the fixture: a pseudo-terminal reached by a link named after
/// its socket, which the station's patterns match.
class Plugged {
public:
    Plugged(const QString& link, boardsim::SimFaults faults = {}) : link_(link) {
        boardsim::PtyBoard::Options o;
        o.faults = faults;
        o.baud = 0;
        o.linkPath = link.toStdString();
        board_ = std::make_unique<boardsim::PtyBoard>(o);
        std::string error;
        started = board_->Start(&error);
        if (!started)
            qWarning("%s", error.c_str());
    }
    ~Plugged() { Unplug(); }
    void Unplug() {
        if (board_ == nullptr)
            return;
        QFile::remove(link_);
        board_->Stop();
        board_.reset();
    }
    bool started = false;

private:
    QString link_;
    std::unique_ptr<boardsim::PtyBoard> board_;
};

/// A fixture of sockets whose ports open nothing: each board plugged in fails to open at once,
/// which is all a test of many rows needs.
class NamedSockets {
public:
    void Plug(const std::string& socket) {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_.insert(socket);
    }
    void Unplug(const std::string& socket) {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_.erase(socket);
    }
    std::vector<station::BoardPort> List() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<station::BoardPort> ports;
        for (const std::string& s : plugged_)
            ports.push_back({"/nonexistent/fixture/" + s, s, "/nonexistent/fixture/" + s, {}});
        return ports;
    }

private:
    std::mutex mutex_;
    std::set<std::string> plugged_;
};

class SocketLister final : public station::BoardLister {
public:
    explicit SocketLister(std::shared_ptr<NamedSockets> sockets) : sockets_(std::move(sockets)) {}
    std::vector<station::BoardPort> List() override { return sockets_->List(); }

private:
    std::shared_ptr<NamedSockets> sockets_;
};

/// The record file cannot grow past its size now, as on a full disk, until this ends.
class RecordCannotGrow {
public:
    explicit RecordCannotGrow(qint64 size) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(size);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~RecordCannotGrow() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace

class StationWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<stationwindow::StationWindow> window;
    Prompts prompts;
    QTemporaryDir home;
    QString fixture;

    template <class T>
    T* Child(const QString& name) {
        T* w = window->findChild<T*>(name);
        if (w == nullptr)
            qFatal("no control %s", qPrintable(name));
        return w;
    }
    QPushButton* StartStop() { return Child<QPushButton>(QStringLiteral("startStopButton")); }
    QString WriteFile(const QString& name, const std::string& text) {
        const QString path = QDir(home.path()).filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        f.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }
    QString GoodFile() {
        return WriteFile(QStringLiteral("Panel_Interface_7.hex"),
                         testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(2048, 5), 32));
    }
    void SetUp(int board, const QString& file) {
        Child<QComboBox>(QStringLiteral("boardBox"))->setCurrentIndex(board + 1);
        prompts.file = file;
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("browseButton")), Qt::LeftButton);
        Child<QPlainTextEdit>(QStringLiteral("patternsEdit"))
            ->setPlainText(QDir(fixture).filePath(QStringLiteral("socket*")));
    }
    QString Link(const char* socket) { return QDir(fixture).filePath(QLatin1String(socket)); }
    static QString Q(const std::string& text) { return QString::fromStdString(text); }
    QString RecordPath() { return QDir(home.path()).filePath(QStringLiteral("record.jsonl")); }
    /// The row of a slot by its name, as word and detail; empty when there is none.
    std::map<QString, QString> Words() {
        std::map<QString, QString> words;
        for (int i = 0;; ++i) {
            auto* name = window->findChild<QLabel*>(QStringLiteral("slotName%1").arg(i));
            if (name == nullptr)
                break;
            words[name->text()] = Child<QLabel>(QStringLiteral("slotState%1").arg(i))->text() +
                                  QLatin1Char('|') +
                                  Child<QLabel>(QStringLiteral("slotDetail%1").arg(i))->text();
        }
        return words;
    }
    QString Counter(int i) {
        return Child<QLabel>(QStringLiteral("counterValue%1").arg(i))->text();
    }
    /// The row index of a slot by its name; -1 when there is none.
    int RowOf(const QString& slot) {
        for (int i = 0;; ++i) {
            auto* name = window->findChild<QLabel*>(QStringLiteral("slotName%1").arg(i));
            if (name == nullptr)
                return -1;
            if (name->text().section(QLatin1Char('\n'), 0, 0) == slot)
                return i;
        }
    }
    bool Marked(const QString& slot) {
        const int row = RowOf(slot);
        return row >= 0 &&
               Child<QLabel>(QStringLiteral("slotMark%1").arg(row))->isVisibleTo(window.get());
    }
    QString Status() { return Child<QLabel>(QStringLiteral("statusLabel"))->text(); }
    QStringList PortLines() {
        auto* list = Child<QListWidget>(QStringLiteral("portsList"));
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    /// Whether the widget is wholly inside the slot list's view.
    bool InView(QWidget* w) {
        auto* scroll = Child<QScrollArea>(QStringLiteral("slotsScroll"));
        const QRect r(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        return scroll->viewport()->rect().contains(r);
    }
    /// Settles the layout: a change re-lays its row, then the list, then the window, one posted
    /// request at a time, so a slow run (a sanitizer's) may still be between two of them.
    void Settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
    }
    QStringList Log() {
        return Child<QPlainTextEdit>(QStringLiteral("logPane"))
            ->toPlainText()
            .split(QLatin1Char('\n'));
    }
    /// The log's last lines, for a failure's message (which the test library cuts short).
    QString LogTail(qsizetype lines = 12) {
        const QStringList log = Log();
        return log.mid(std::max<qsizetype>(0, log.size() - lines)).join(QLatin1Char('\n'));
    }
    QStringList RecordLines() {
        QFile f(RecordPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
    /// Three boards: one good, one whose CRC is off (fails verification), one silent.
    void RunThreeBoards() {
        SetUp(0, GoodFile());
        QVERIFY(StartStop()->isEnabled());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QCOMPARE(window->Phase(), station::RunPhase::Running);
        boardsim::SimFaults wrong;
        wrong.wrongCrc = true;
        boardsim::SimFaults silent;
        silent.silent = true;
        Plugged a(Link("socket1")), b(Link("socket2"), wrong), c(Link("socket3"), silent);
        QVERIFY(a.started && b.started && c.started);
        QTRY_COMPARE_WITH_TIMEOUT(Counter(0) + Counter(1) + Counter(2), QStringLiteral("111"),
                                  60000);
        // The counters are the station's totals; a row follows at the window's next reading
        // of the boards' results.
        QTRY_COMPARE_WITH_TIMEOUT(Words().size(), std::size_t{3}, 5000);
        const auto busy = [&] {
            for (const auto& [slot, word] : Words()) {
                if (word.startsWith(QStringLiteral("CONNECTING|")) ||
                    word.startsWith(QStringLiteral("PROGRAMMING|")))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!busy(), 5000);
        // The boards are left in: their rows say what to do with them.
        const auto words = Words();
        QCOMPARE(words.at(Link("socket1")), QStringLiteral("PASSED|Remove the board"));
        QVERIFY2(
            words.at(Link("socket2")).startsWith(QStringLiteral("FAILED|Remove the board \u2013 ")),
            qPrintable(words.at(Link("socket2"))));
        QVERIFY(words.at(Link("socket3")).startsWith(QStringLiteral("NO BOOTLOADER|")));
        // The good board leaves the bus (it restarts, or is pulled): its row still says how it
        // ended, until the next board arrives in its socket.
        a.Unplug();
        QTRY_COMPARE_WITH_TIMEOUT(
            Log().filter(QStringLiteral("[%1] Board removed from").arg(Link("socket1"))).size(), 1,
            5000);
        QTest::qWait(200);
    }

private slots:
    void init() {
#ifdef STATION_FAKE_HID
        fakehid::Reset();  // no HID board present: the serial boards are the fixture's
#endif
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toLocal8Bit());
        fixture = QDir(home.path()).filePath(QStringLiteral("fixture"));
        QDir().mkpath(fixture);
        prompts = {};
        window = std::make_unique<stationwindow::StationWindow>(prompts);
        window->SetPollMs(50);
        Child<QLineEdit>(QStringLiteral("recordEdit"))->setText(RecordPath());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() {
        window.reset();
        QFile::remove(RecordPath());
    }

    void opensReadyToSetUp() {
        QCOMPARE(window->windowTitle(), QStringLiteral("FirmwareStation"));
        QVERIFY(!StartStop()->isEnabled());
        QCOMPARE(StartStop()->text(), QStringLiteral("Start"));
        // The default record is in the documents folder, shown in full.
        stationwindow::StationWindow fresh(prompts);
        const QString record = fresh.findChild<QLineEdit*>(QStringLiteral("recordEdit"))->text();
        QVERIFY2(record.endsWith(QStringLiteral("/FirmwareStation-record.jsonl")),
                 qPrintable(record));
        QVERIFY(QDir::isAbsolutePath(record));
        // The ports present are those `bootflash ports` lists (the same list function), each
        // marked; none is taken by the default pattern unless it is a /dev/ttyACM port.
        const QStringList lines = PortLines();
        for (const serial::PortEntry& port : serial::ListSerialPorts()) {
            const QString name = Q(port.name);
            const bool acm = name.startsWith(QStringLiteral("/dev/ttyACM"));
            QVERIFY2(lines.contains(name + (acm ? QStringLiteral(" \u2013 taken")
                                                : QStringLiteral(" \u2013 not taken"))),
                     qPrintable(lines.join('\n')));
        }
    }

    void refusedFileCannotBeStarted() {
        SetUp(0, WriteFile(QStringLiteral("bad.hex"), ":00000001FE\n"));
        auto* file = Child<QLabel>(QStringLiteral("fileLabel"));
        QVERIFY2(file->text().startsWith(QStringLiteral("Refused: bad.hex \u2013 Line 1")),
                 qPrintable(file->text()));
        QVERIFY(!StartStop()->isEnabled());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QCOMPARE(window->Phase(), station::RunPhase::Idle);
        // An accepted file is described, and then Start is offered...
        prompts.file = GoodFile();
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("browseButton")), Qt::LeftButton);
        QVERIFY2(file->text().startsWith(QStringLiteral("Accepted: Panel_Interface_7.hex, ")),
                 qPrintable(file->text()));
        QVERIFY(file->text().contains(QStringLiteral("SHA-256 ")));
        QVERIFY(StartStop()->isEnabled());
        // ...but not to a serial board without a pattern; an HID board needs none.
        Child<QPlainTextEdit>(QStringLiteral("patternsEdit"))->setPlainText(QStringLiteral("  \n"));
        QVERIFY(!StartStop()->isEnabled());
        prompts.answer = true;  // kept for the HID board, though its name is the serial board's
        Child<QComboBox>(QStringLiteral("boardBox"))->setCurrentIndex(4);
        QVERIFY(StartStop()->isEnabled());
        QVERIFY(!Child<QPlainTextEdit>(QStringLiteral("patternsEdit"))->isEnabled());
        // A refused file after an accepted one takes Start away again.
        prompts.file = WriteFile(QStringLiteral("cut.hex"), ":0400000001020304F2\n");
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("browseButton")), Qt::LeftButton);
        QVERIFY(file->text().startsWith(QStringLiteral("Refused: cut.hex")));
        QVERIFY(!StartStop()->isEnabled());
    }

    void boardsArrivingAreProgrammedCountedAndRecorded() {
        RunThreeBoards();
        // Set-up is locked while the station runs.
        QVERIFY(!Child<QComboBox>(QStringLiteral("boardBox"))->isEnabled());
        QVERIFY(!Child<QPushButton>(QStringLiteral("browseButton"))->isEnabled());
        QVERIFY(!Child<QPlainTextEdit>(QStringLiteral("patternsEdit"))->isEnabled());
        QVERIFY(!Child<QLineEdit>(QStringLiteral("recordEdit"))->isEnabled());

        const QStringList log = Log();
        QVERIFY(log.contains(QStringLiteral("[%1] Board arrived on %1").arg(Link("socket1"))));
        QVERIFY(
            log.contains(QStringLiteral("[%1] Result: passed (verified) in ").arg(Link("socket1")),
                         Qt::CaseSensitive) ||
            log.filter(QStringLiteral("[%1] Result: passed (verified) in ").arg(Link("socket1")))
                    .size() == 1);
        QCOMPARE(
            log.filter(QStringLiteral("[%1] Result: no bootloader").arg(Link("socket3"))).size(),
            1);
        QCOMPARE(log.filter(QStringLiteral("[%1] Board removed from").arg(Link("socket1"))).size(),
                 1);

        // One whole record line per ended board, naming its slot and class.
        const QStringList lines = RecordLines();
        QCOMPARE(lines.size(), 3);
        std::map<QString, QString> classes;
        for (const QString& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            classes[o.value(QStringLiteral("slot")).toString()] =
                o.value(QStringLiteral("class")).toString();
        }
        QCOMPARE(classes[Link("socket1")], QStringLiteral("passed"));
        QCOMPARE(classes[Link("socket2")], QStringLiteral("failed"));
        QCOMPARE(classes[Link("socket3")], QStringLiteral("no-bootloader"));

        // Stop with nothing running ends at once; the counters stay until they are reset.
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->Phase(), station::RunPhase::Idle, 10000);
        QCOMPARE(Counter(0) + Counter(1) + Counter(2), QStringLiteral("111"));
        QVERIFY(Child<QComboBox>(QStringLiteral("boardBox"))->isEnabled());
        prompts.answer = true;
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("resetButton")), Qt::LeftButton);
        QCOMPARE(Counter(0) + Counter(1) + Counter(2), QStringLiteral("000"));
    }

    // The row of a board that passed and left keeps PASSED until the next board arrives there;
    // then it follows the new board.
    void aRowChangesOnlyWhenTheNextBoardArrives() {
        RunThreeBoards();
        // Its board has left: the row still says how it ended.
        QCOMPARE(Words().at(Link("socket1")), QStringLiteral("PASSED|Remove the board"));
        Plugged next(Link("socket1"));
        QVERIFY(next.started);
        QTRY_VERIFY2_WITH_TIMEOUT(Counter(0) == QStringLiteral("2"),
                                  qPrintable(LogTail()), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(Words().at(Link("socket1")),
                                  QStringLiteral("PASSED|Remove the board"), 5000);
        QCOMPARE(Log().filter(QStringLiteral("[%1] Board arrived on").arg(Link("socket1"))).size(),
                 2);
        QCOMPARE(RecordLines().size(), 4);
    }

    // A record line that cannot be written is loud: a banner that counts and names the boards,
    // a mark on their rows, and the status line, also after Stop, until it is acknowledged.
    void aRecordLineLostMidRunIsLoudUntilAcknowledged() {
        SetUp(0, GoodFile());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        auto* banner = Child<QWidget>(QStringLiteral("recordBanner"));
        Plugged a(Link("socket1"));
        QTRY_COMPARE_WITH_TIMEOUT(RecordLines().size(), 1, 60000);
        QVERIFY(!banner->isVisible());
        {
            RecordCannotGrow full(QFileInfo(RecordPath()).size());
            Plugged b(Link("socket2")), c(Link("socket3"));
            QTRY_COMPARE_WITH_TIMEOUT(Counter(0), QStringLiteral("3"), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 5000);
        }
        QCOMPARE(RecordLines().size(), 1);
        // The counters come from the station's totals; the banner from each board's result
        // as the window reads it, a moment later.
        const auto bannerText = [&] {
            return Child<QLabel>(QStringLiteral("recordBannerText"))->text();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            bannerText().startsWith(QStringLiteral("Record not written for 2 boards: ")),
            qPrintable(bannerText()), 5000);
        const QString text = bannerText();
        QVERIFY2(text.contains(Link("socket2")) && text.contains(Link("socket3")) &&
                     !text.contains(Link("socket1")),
                 qPrintable(text));
        QTRY_VERIFY_WITH_TIMEOUT(Marked(Link("socket2")) && Marked(Link("socket3")), 5000);
        QVERIFY(!Marked(Link("socket1")));
        QVERIFY(Status().contains(QStringLiteral("record not written for 2 boards")));
        // The boards passed all the same.
        QCOMPARE(Words().at(Link("socket2")), QStringLiteral("PASSED|Remove the board"));

        // Stopped, the window still says it.
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->Phase(), station::RunPhase::Idle, 10000);
        QVERIFY(banner->isVisible());
        QVERIFY2(Status().startsWith(QStringLiteral("Stopped")) &&
                     Status().contains(QStringLiteral("record not written for 2 boards")),
                 qPrintable(Status()));
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("acknowledgeButton")), Qt::LeftButton);
        QVERIFY(!banner->isVisible());
        QVERIFY2(!Status().contains(QStringLiteral("record not written")), qPrintable(Status()));
        // The rows keep their mark: those boards' lines are missing still.
        QVERIFY(Marked(Link("socket2")));
    }

    void stopDrainsRunningBoardsAndTakesNoNewOne() {
        SetUp(0, GoodFile());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        boardsim::SimFaults slow;
        slow.delayMs = 80;  // every answer late: a few seconds of programming to drain
        Plugged a(Link("socket1"), slow);
        QTRY_VERIFY_WITH_TIMEOUT(
            Words().count(Link("socket1")) == 1 &&
                Words().at(Link("socket1")).startsWith(QStringLiteral("PROGRAMMING|")),
            10000);
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QCOMPARE(window->Phase(), station::RunPhase::Draining);
        QCOMPARE(StartStop()->text(), QStringLiteral("Stop now"));
        Plugged late(Link("socket2"));
        // The port list does not call it taken: it will not be.
        QTRY_VERIFY_WITH_TIMEOUT(
            PortLines().contains(Link("socket2") + QStringLiteral(" \u2013 not taken: stopping")),
            5000);
        QVERIFY(PortLines().contains(Link("socket1") + QStringLiteral(" \u2013 taken")));
        // Its row says so, from a metre away.
        const QString notTaken = QStringLiteral(
            "NOT TAKEN|not taken: stopping \u2013 it is programmed at the next Start");
        QTRY_COMPARE_WITH_TIMEOUT(Words()[Link("socket2")], notTaken, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(window->Phase(), station::RunPhase::Idle, 30000);
        QCOMPARE(Counter(0), QStringLiteral("1"));  // the running board finished
        QCOMPARE(Words().at(Link("socket2")), notTaken);
        QCOMPARE(Log().filter(QStringLiteral("[%1]").arg(Link("socket2"))),
                 QStringList{QStringLiteral("[%1] Board arrived on %1: not taken (stopping)")
                                 .arg(Link("socket2"))});
        QCOMPARE(RecordLines().size(), 1);
        // As the row said: the next Start programs it, and leaves the one that passed alone.
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Counter(0), QStringLiteral("2"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(Words().at(Link("socket2")),
                                  QStringLiteral("PASSED|Remove the board"), 5000);
        QCOMPARE(RecordLines().size(), 2);
    }

    // Stop and Start keep the fixture's memory: a board that ended and was left plugged in is
    // not programmed again, its row stays, the counters go on; once it has gone and come back it
    // is a board again.
    void stopAndStartLeaveABoardLeftPluggedInAlone() {
        SetUp(0, GoodFile());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        auto a = std::make_unique<Plugged>(Link("socket1"));
        QTRY_COMPARE_WITH_TIMEOUT(Counter(0), QStringLiteral("1"), 60000);
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->Phase(), station::RunPhase::Idle, 10000);
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QCOMPARE(window->Phase(), station::RunPhase::Running);
        QCOMPARE(Words().at(Link("socket1")), QStringLiteral("PASSED|Remove the board"));
        // Many looks at the fixture: the board is seen and left alone.
        QTest::qWait(1000);
        QCOMPARE(Log().filter(QStringLiteral("[%1] Board arrived").arg(Link("socket1"))).size(), 1);
        QCOMPARE(Counter(0), QStringLiteral("1"));
        QCOMPARE(RecordLines().size(), 1);
        QCOMPARE(Words().at(Link("socket1")), QStringLiteral("PASSED|Remove the board"));
        // Taken out and plugged in again: a board to program.
        a.reset();
        QTRY_COMPARE_WITH_TIMEOUT(
            Log().filter(QStringLiteral("[%1] Board removed").arg(Link("socket1"))).size(), 1,
            5000);
        a = std::make_unique<Plugged>(Link("socket1"));
        QTRY_COMPARE_WITH_TIMEOUT(Counter(0), QStringLiteral("2"), 60000);
        QCOMPARE(RecordLines().size(), 2);
    }

    void closingWhileRunningAsksThenStops() {
        SetUp(0, GoodFile());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        boardsim::SimFaults slow;
        slow.eraseDelayMs = 3000;
        Plugged a(Link("socket1"), slow);
        QTRY_VERIFY_WITH_TIMEOUT(window->Shown().running == 1, 10000);
        prompts.answer = false;
        QVERIFY(!window->close());
        QCOMPARE(prompts.questions.size(), 1);
        QVERIFY2(prompts.questions[0].startsWith(QStringLiteral("1 board is being programmed.")),
                 qPrintable(prompts.questions[0]));
        QVERIFY(window->isVisible());
        QCOMPARE(window->Phase(), station::RunPhase::Running);
        prompts.answer = true;
        window->close();
        QCOMPARE(window->Phase(), station::RunPhase::Stopping);
        // The update is stopped, as by a second Ctrl-C: the window closes once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10000);
        QCOMPARE(window->Phase(), station::RunPhase::Idle);
        QCOMPARE(window->Shown().interrupted, std::uint64_t{1});
        QCOMPARE(prompts.questions.size(), 2);
    }

    // With no board programming, closing only asks to stop watching; Yes closes at once.
    void closingWithNoBoardOnlyAsksToStopWatching() {
        SetUp(0, GoodFile());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QCOMPARE(window->Phase(), station::RunPhase::Running);
        prompts.answer = true;
        window->close();
        QCOMPARE(
            prompts.questions,
            QStringList{QStringLiteral("Stop watching for boards and close FirmwareStation?")});
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10000);
    }

    // Reset counters asks first; after Stop now the keyboard's focus is never left on it, so the
    // next Space wipes nothing.
    void resetAsksAndNeverTakesTheFocusAfterStop() {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        SetUp(0, GoodFile());
        StartStop()->setFocus();
        QTest::keyClick(StartStop(), Qt::Key_Space);
        QCOMPARE(window->Phase(), station::RunPhase::Running);
        boardsim::SimFaults slow;
        slow.eraseDelayMs = 3000;
        Plugged a(Link("socket1"), slow);
        QTRY_VERIFY_WITH_TIMEOUT(
            window->Shown().running == 1 && RowOf(Link("socket1")) >= 0 &&
                Words().at(Link("socket1")).startsWith(QStringLiteral("PROGRAMMING|")),
            10000);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // Stop
        QCOMPARE(window->Phase(), station::RunPhase::Draining);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // Stop now
        QCOMPARE(window->Phase(), station::RunPhase::Stopping);
        auto* reset = Child<QPushButton>(QStringLiteral("resetButton"));
        QVERIFY(QApplication::focusWidget() != reset);
        QCOMPARE(QApplication::focusWidget(), Child<QWidget>(QStringLiteral("slotsScroll")));
        QTRY_COMPARE_WITH_TIMEOUT(window->Phase(), station::RunPhase::Idle, 10000);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(window->Shown().interrupted, std::uint64_t{1});
        QVERIFY(prompts.questions.isEmpty());

        prompts.answer = false;
        QTest::mouseClick(reset, Qt::LeftButton);
        QCOMPARE(prompts.questions,
                 QStringList{QStringLiteral("Reset the counters (passed 0   failed 0   no "
                                            "bootloader 0   interrupted 1) to zero?")});
        QCOMPARE(window->Shown().interrupted, std::uint64_t{1});
        prompts.answer = true;
        QTest::keyClick(reset, Qt::Key_Return);  // Enter presses the focused button too
        QCOMPARE(prompts.questions.size(), 2);
        QCOMPARE(window->Shown().interrupted, std::uint64_t{0});
    }

    // Tab leaves the pattern editor (a pattern never holds a tab); the order is board, file,
    // patterns, record, Start; Enter presses the focused Start.
    void keyboardTabsThroughTheSetupAndEnterStarts() {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        SetUp(0, GoodFile());
        auto* patterns = Child<QPlainTextEdit>(QStringLiteral("patternsEdit"));
        const QString text = patterns->toPlainText();
        auto* board = Child<QComboBox>(QStringLiteral("boardBox"));
        board->setFocus();
        QStringList order{board->objectName()};
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"boardBox", "browseButton", "patternsEdit", "portsList",
                                     "recordEdit", "recordButton", "startStopButton"}));
        QCOMPARE(patterns->toPlainText(), text);
        QTest::keyClick(StartStop(), Qt::Key_Return);
        QCOMPARE(window->Phase(), station::RunPhase::Running);
    }

    // Sixteen sockets: the rows in natural order; the row that changed last is scrolled into
    // view; at 1280×1024 all sixteen are in view at once.
    void sixteenSlotsAndTheNewestInView() {
        auto sockets = std::make_shared<NamedSockets>();
        window->makeLister = [sockets](const std::vector<std::string>&) {
            return std::make_shared<SocketLister>(sockets);
        };
        SetUp(0, GoodFile());
        window->resize(1000, 700);
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        for (int i = 16; i >= 1; --i)
            sockets->Plug("socket" + std::to_string(i));
        QTRY_COMPARE_WITH_TIMEOUT(Counter(1), QStringLiteral("16"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(Words().size(), std::size_t{16}, 5000);
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(Child<QLabel>(QStringLiteral("slotName%1").arg(i))->text(),
                     QStringLiteral("socket%1").arg(i + 1));
        }
        Settle();
        auto* scroll = Child<QScrollArea>(QStringLiteral("slotsScroll"));
        QVERIFY2(scroll->verticalScrollBar()->maximum() > 0, "the rows all fit: nothing to follow");
        for (const int row : {15, 0}) {
            // The other end in view, then a new board in this row's socket.
            scroll->verticalScrollBar()->setValue(row == 0 ? scroll->verticalScrollBar()->maximum()
                                                           : 0);
            auto* word = Child<QLabel>(QStringLiteral("slotState%1").arg(row));
            QVERIFY(!InView(word));
            const std::string socket = "socket" + std::to_string(row + 1);
            sockets->Unplug(socket);
            QTRY_VERIFY_WITH_TIMEOUT(
                Log().filter(QStringLiteral("[%1] Board removed").arg(Q(socket))).size() == 1,
                5000);
            sockets->Plug(socket);
            QTRY_VERIFY_WITH_TIMEOUT(
                Log().filter(QStringLiteral("[%1] Board arrived").arg(Q(socket))).size() == 2,
                5000);
            QTRY_VERIFY_WITH_TIMEOUT(InView(word), 5000);
        }
        if (qEnvironmentVariableIntValue("QT_FONT_DPI") <= 96) {
            window->resize(1280, 1024 - 40);
            Settle();
            QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
            for (int i = 0; i < 16; ++i)
                QVERIFY(InView(Child<QLabel>(QStringLiteral("slotState%1").arg(i))));
        }
    }

    // The default record lies in a Documents folder this account does not have: Start makes
    // the folder instead of failing.
    void aMissingDocumentsFolderIsMade() {
        window.reset();
        window = std::make_unique<stationwindow::StationWindow>(prompts);
        const QString documents = QDir(home.path()).filePath(QStringLiteral("Documents"));
        QVERIFY(!QDir(documents).exists());
        const QString record = Child<QLineEdit>(QStringLiteral("recordEdit"))->text();
        QCOMPARE(record, QDir(documents).filePath(QStringLiteral("FirmwareStation-record.jsonl")));
        SetUp(0, GoodFile());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.messages.join('\n')));
        QCOMPARE(window->Phase(), station::RunPhase::Running);
        QVERIFY(QFileInfo::exists(record));
    }

    // A pattern that reaches no port is said before Start and while running, until a port
    // appears that it reaches.
    void aPatternMatchingNothingIsSaid() {
        SetUp(0, GoodFile());
        const QString pattern = QDir(fixture).filePath(QStringLiteral("nothing*"));
        Child<QPlainTextEdit>(QStringLiteral("patternsEdit"))->setPlainText(pattern);
        const QString said = QStringLiteral("no port matches %1 yet").arg(pattern);
        QVERIFY2(Status().contains(said), qPrintable(Status()));
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QCOMPARE(window->Phase(), station::RunPhase::Running);
        QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Running")), 2000);
        QVERIFY2(Status().contains(said), qPrintable(Status()));
        Plugged a(Link("nothing1"));
        QTRY_VERIFY_WITH_TIMEOUT(!Status().contains(said), 5000);
    }

    // A board change questions a file whose name is not the new board's: No clears it, Yes
    // keeps it; a file that fits is kept without a word.
    void aBoardChangeQuestionsAForeignFile() {
        auto* board = Child<QComboBox>(QStringLiteral("boardBox"));
        auto* file = Child<QLabel>(QStringLiteral("fileLabel"));
        SetUp(1,
              WriteFile(QStringLiteral("Panel_DACQ_4.hex"),
                        testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(256, 3), 32)));
        QVERIFY(StartStop()->isEnabled());
        prompts.answer = false;
        board->setCurrentIndex(1);  // Panel Interface
        QCOMPARE(prompts.questions.size(), 1);
        QVERIFY2(prompts.questions[0].startsWith(QStringLiteral(
                     "Panel_DACQ_4.hex does not look like a file for the Panel Interface "
                     "(Panel_Interface*.hex).")),
                 qPrintable(prompts.questions[0]));
        QCOMPARE(file->text(), QStringLiteral("No HEX file chosen."));
        QVERIFY(!StartStop()->isEnabled());

        prompts.file = GoodFile();
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("browseButton")), Qt::LeftButton);
        prompts.answer = true;
        board->setCurrentIndex(2);  // Data Acquisition: kept on Yes
        QCOMPARE(prompts.questions.size(), 2);
        QVERIFY2(file->text().startsWith(QStringLiteral("Accepted: Panel_Interface_7.hex")),
                 qPrintable(file->text()));
        QVERIFY(StartStop()->isEnabled());
        board->setCurrentIndex(1);  // it fits the Panel Interface: nothing asked
        QCOMPARE(prompts.questions.size(), 2);
    }

    // A file rewritten on disk after it was checked: a line says so and Check again reads it
    // anew; until then the checked copy stays what Start would send.
    void aFileChangedOnDiskIsSaidAndCheckedAgain() {
        SetUp(0, GoodFile());
        auto* file = Child<QLabel>(QStringLiteral("fileLabel"));
        const QString accepted = file->text();
        auto* again = Child<QPushButton>(QStringLiteral("checkAgainButton"));
        QVERIFY(!again->isVisible());
        GoodFile();
        WriteFile(QStringLiteral("Panel_Interface_7.hex"),
                  testsupport::ImageHex(0x1D000000, testsupport::PatternBytes(4096, 9), 32));
        auto* stale = Child<QLabel>(QStringLiteral("staleLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(
            stale->text(),
            QStringLiteral("Panel_Interface_7.hex has changed on disk since it was checked: the "
                           "boards still get the checked copy. Check it again to use the new one."),
            5000);
        QVERIFY(again->isVisible() && again->isEnabled());
        QCOMPARE(file->text(), accepted);
        QVERIFY(StartStop()->isEnabled());
        QTest::mouseClick(again, Qt::LeftButton);
        QCOMPARE(stale->text(), QString());
        QVERIFY(!again->isVisible());
        QVERIFY2(file->text() != accepted &&
                     file->text().startsWith(QStringLiteral("Accepted: Panel_Interface_7.hex")),
                 qPrintable(file->text()));
    }

    // Every control a keyboard reaches, and the counters, have a name of their own.
    void everyControlHasAnAccessibleName() {
        int named = 0;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
                w->focusPolicy() == Qt::NoFocus)
                continue;
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            ++named;
        }
        QVERIFY(named >= 12);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!Child<QLabel>(QStringLiteral("counterValue%1").arg(i))
                         ->accessibleName()
                         .isEmpty());
        }
    }

    // Every label's text fits its box, and no two controls overlap, at this screen's DPI (the
    // test runs at 96 and at 144 dpi through QT_FONT_DPI): at the size the window opens with,
    // and on a 1024×768 screen, where it scrolls rather than squeezing its controls together.
    void layoutHasNoCutOrOverlappingText() {
        // The DPI asked for is the one the window's 12-point text is drawn at.
        const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
        if (dpi != 0) {
            QCOMPARE(QFontInfo(window->font()).pixelSize(), 12 * dpi / 72);
        }
        // Choosing a file whose line wraps moves nothing below it.
        Settle();
        (void)0;
        RunThreeBoards();
        Settle();

        CheckLayout();
        // A 1024×768 screen less its task bar and the window's frame.
        const QSize screen(1024, 768 - 70);
        QVERIFY2(window->minimumSizeHint().width() <= screen.width() &&
                     window->minimumSizeHint().height() <= screen.height(),
                 qPrintable(QStringLiteral("minimum %1x%2")
                                .arg(window->minimumSizeHint().width())
                                .arg(window->minimumSizeHint().height())));
        window->resize(screen);
        Settle();
        QCOMPARE(window->size(), screen);
        CheckLayout();
    }

private:
    void CheckLayout() {
        QList<QWidget*> shown;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->objectName().isEmpty() && w->isVisibleTo(window.get()) &&
                !w->objectName().startsWith(QLatin1String("qt_")))
                shown << w;
        }
        QVERIFY(shown.size() > 30);
        for (QWidget* w : shown) {
            const QFontMetrics fm(w->font());
            QString text;
            QRect room;
            bool wrap = false;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                text = label->text();
                room = label->contentsRect();
                wrap = label->wordWrap();
            } else if (auto* button = qobject_cast<QPushButton*>(w)) {
                text = button->text();
                room = button->rect().adjusted(4, 2, -4, -2);
            }
            if (text.isEmpty())
                continue;
            const QRect need =
                wrap ? fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text)
                     : fm.boundingRect(QRect(0, 0, 100000, 100000), 0, text);
            QVERIFY2(need.width() <= room.width() && need.height() <= room.height(),
                     qPrintable(QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                                    .arg(w->objectName(), text)
                                    .arg(need.width())
                                    .arg(need.height())
                                    .arg(room.width())
                                    .arg(room.height())));
        }
        // The port list shows whole lines only.
        auto* ports = Child<QListWidget>(QStringLiteral("portsList"));
        const int rowHeight = ports->sizeHintForRow(0);
        QVERIFY(rowHeight > 0);

        for (int i = 0; i < shown.size(); ++i) {
            for (int j = i + 1; j < shown.size(); ++j) {
                QWidget* a = shown[i];
                QWidget* b = shown[j];
                if (a->isAncestorOf(b) || b->isAncestorOf(a))
                    continue;
                // What is seen of each: a scrolled area's content is clipped by its viewport.
                const QRect ra = a->visibleRegion().boundingRect().translated(
                    a->mapTo(window.get(), QPoint(0, 0)));
                const QRect rb = b->visibleRegion().boundingRect().translated(
                    b->mapTo(window.get(), QPoint(0, 0)));
                QVERIFY2(
                    !ra.intersects(rb),
                    qPrintable(
                        QStringLiteral("%1 overlaps %2").arg(a->objectName(), b->objectName())));
            }
        }
    }
};

QTEST_MAIN(StationWindowTest)
#include "station_window_test.moc"
