// The FirmwareStation window under Qt Test, offscreen: boards arriving on pseudo-terminals while
// the station runs (rows, states, counters and the record follow them), a refused file that
// cannot be started, Stop that drains, the close question, and the layout at the screen's DPI.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <string>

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
    QStringList Log() {
        return Child<QPlainTextEdit>(QStringLiteral("logPane"))
            ->toPlainText()
            .split(QLatin1Char('\n'));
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
        QTRY_COMPARE_WITH_TIMEOUT(Words().size(), std::size_t{3}, 5000);
        // The boards are left in: their rows say what to do with them.
        const auto words = Words();
        QCOMPARE(words.at(Link("socket1")), QStringLiteral("PASSED|Remove the board"));
        QVERIFY2(
            words.at(Link("socket2")).startsWith(QStringLiteral("FAILED|Remove the board \u2013 ")),
            qPrintable(words.at(Link("socket2"))));
        QVERIFY(words.at(Link("socket3")).startsWith(QStringLiteral("NO BOOTLOADER|")));
        a.Unplug();
        QTRY_VERIFY_WITH_TIMEOUT(Words().at(Link("socket1")).startsWith(QStringLiteral("WAITING|")),
                                 5000);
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
        QTest::mouseClick(Child<QPushButton>(QStringLiteral("resetButton")), Qt::LeftButton);
        QCOMPARE(Counter(0) + Counter(1) + Counter(2), QStringLiteral("000"));
    }

    void stopDrainsRunningBoardsAndTakesNoNewOne() {
        SetUp(0, GoodFile());
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        boardsim::SimFaults slow;
        slow.eraseDelayMs = 1500;
        Plugged a(Link("socket1"), slow);
        QTRY_VERIFY_WITH_TIMEOUT(
            Words().count(Link("socket1")) == 1 &&
                Words().at(Link("socket1")).startsWith(QStringLiteral("PROGRAMMING|")),
            10000);
        QTest::mouseClick(StartStop(), Qt::LeftButton);
        QCOMPARE(window->Phase(), station::RunPhase::Draining);
        QCOMPARE(StartStop()->text(), QStringLiteral("Stop now"));
        Plugged late(Link("socket2"));
        QTRY_COMPARE_WITH_TIMEOUT(window->Phase(), station::RunPhase::Idle, 30000);
        QCOMPARE(Counter(0), QStringLiteral("1"));  // the running board finished
        // The late board may be listed as a slot, but is never taken, and its row says so.
        if (Words().count(Link("socket2")) != 0) {
            QVERIFY(Words().at(Link("socket2")).startsWith(QStringLiteral("NOT TAKEN|")));
        }
        const QStringList lateLines = Log().filter(QStringLiteral("[%1]").arg(Link("socket2")));
        QCOMPARE(lateLines.size(), 1);
        QVERIFY2(lateLines.at(0).endsWith(QStringLiteral(": not taken (stopping)")),
                 qPrintable(lateLines.at(0)));
        QCOMPARE(RecordLines().size(), 1);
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

    // Every label's text fits its box, and no two controls overlap, at this screen's DPI (the
    // test runs at 96 and at 144 dpi through QT_FONT_DPI).
    void layoutHasNoCutOrOverlappingText() {
        // The DPI asked for is the one the window's 12-point text is drawn at.
        const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
        if (dpi != 0) {
            QCOMPARE(QFontInfo(window->font()).pixelSize(), 12 * dpi / 72);
        }
        RunThreeBoards();
        // A row's new text re-lays its row, then the list, then the window: one posted request
        // at a time, so a slow run (a sanitizer's) may still be between two of them.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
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
