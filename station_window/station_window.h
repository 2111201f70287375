#pragma once

// The FirmwareStation window on Linux: a thin Qt view over the station core and the station
// window's rules. Setting up (board, HEX file, port patterns, record file), one Start/Stop
// button, large counters, a banner for lost record lines, a row per slot and the log. The rules
// decide every text, order and question; this only draws them.

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/user_prompts.h"
#include "record/run_record.h"
#include "record/station_record.h"
#include "station/station.h"
#include "station/station_session.h"
#include "station/station_window_rules.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QGridLayout;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace stationwindow {

/// The prompts the window asks beyond an OK box and the file-open dialog; tests answer them.
class StationPrompts : public gui::UserPrompts {
public:
    /// A Yes/No question, No the default; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& text);
    /// Where to write the record: a save dialog that does not ask before appending.
    virtual QString SaveFile(QWidget* parent, const QString& path);

    static StationPrompts& Default();
};

class StationWindow : public QWidget {
    Q_OBJECT

public:
    explicit StationWindow(StationPrompts& prompts = StationPrompts::Default(),
                           QWidget* parent = nullptr);
    ~StationWindow() override;

    /// Reads and checks the HEX file once, as choosing it in the dialog does.
    void ChooseFile(const QString& path);
    station::RunPhase Phase() const { return session_.Phase(); }
    /// The counters as shown: since the last reset, across runs.
    station::Counters Shown() const;
    /// How often the station looks at the port list; tests go faster.
    void SetPollMs(std::uint32_t ms) { pollMs_ = ms; }

    /// The list of serial ports the station and the port list watch; null: the system's
    /// (MakeSerialLister). Tests plug boards into a fixture of their own.
    std::function<std::shared_ptr<station::BoardLister>(const std::vector<std::string>&)>
        makeLister;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct SlotRow {
        QLabel* name = nullptr;
        QLabel* icon = nullptr;
        QLabel* word = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* time = nullptr;
        QWidget* details = nullptr;  ///< what to do, and the lost record's mark under it
        QLabel* detail = nullptr;
        QLabel* markIcon = nullptr;
        QLabel* mark = nullptr;
    };
    class Waker;

    void BuildSetup(QWidget* parent, QGridLayout* grid);
    QWidget* BuildBanner(QWidget* parent);
    void SetTabOrderAndNames();
    QWidget* ControlWidget(station::Control control) const;
    void ApplyRules();
    void RefreshPorts();
    void BoardChanged();
    void StartOrStop();
    bool StartStation();
    void DrainEvents();
    void ShowSlots();
    void FollowRow(std::size_t row);
    void ShowCounters();
    void ShowBanner();
    void ResetCounters();
    void ChangeRecord();
    void ClearFile();
    std::shared_ptr<station::BoardLister> Lister(const std::vector<std::string>& patterns) const;
    std::vector<std::string> Patterns() const;
    station::SetupState Setup() const;
    SlotRow& RowAt(std::size_t index);
    void DropRowsFrom(std::size_t count);
    QString RecordPath() const;

    StationPrompts& prompts_;
    std::uint32_t pollMs_ = 250;

    QScrollArea* page_ = nullptr;
    QComboBox* boardBox_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QLabel* staleLabel_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    QPlainTextEdit* patterns_ = nullptr;
    QListWidget* ports_ = nullptr;
    QLineEdit* record_ = nullptr;
    QPushButton* recordButton_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* reset_ = nullptr;
    QWidget* counters_ = nullptr;
    QLabel* counterValues_[3] = {};
    QFrame* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QScrollArea* slotsScroll_ = nullptr;
    QWidget* slotsArea_ = nullptr;
    QGridLayout* slotsGrid_ = nullptr;
    QLabel* noSlots_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QTimer tick_;
    QTimer portTimer_;

    QString filePath_;
    records::HexFileRead read_;
    station::FileStamp fileStamp_;  ///< taken just before the read whose copy the boards get
    bool fileStale_ = false;
    std::vector<std::string> unmatched_;
    std::string startError_;
    std::vector<SlotRow> rows_;
    std::unique_ptr<records::StationRecordFile> recordFile_;
    std::unique_ptr<Waker> waker_;
    /// The runs, their rows and counters; ends before the record and the waker it uses.
    station::StationSession session_;
    bool closeAfterStop_ = false;
    bool logAtEnd_ = true;
};

}  // namespace stationwindow
