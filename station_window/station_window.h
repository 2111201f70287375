#pragma once

// The FirmwareStation window on Linux: a thin Qt view over the station core and the station
// window's rules. Setting up (board, HEX file, port patterns, record file), one Start/Stop
// button, a row per slot, large counters and the log.

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gui/user_prompts.h"
#include "record/run_record.h"
#include "record/station_record.h"
#include "station/station.h"
#include "station/station_window_rules.h"

class QCloseEvent;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace stationwindow {

/// The prompts the window asks beyond an OK box and the file-open dialog; tests answer them.
class StationPrompts : public gui::UserPrompts {
public:
    /// A Yes/No question; true for Yes.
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
    station::RunPhase Phase() const { return phase_; }
    /// The counters as shown: since the last reset, across runs.
    station::Counters Shown() const;
    /// How often the station looks at the port list; tests go faster.
    void SetPollMs(std::uint32_t ms) { pollMs_ = ms; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct SlotRow {
        QLabel* name = nullptr;
        QLabel* icon = nullptr;
        QLabel* word = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* time = nullptr;
        QLabel* detail = nullptr;
    };
    class Waker;

    void BuildSetup(QWidget* parent, QGridLayout* grid);
    void ApplyRules();
    void RefreshPorts();
    void StartOrStop();
    bool StartStation();
    void DrainEvents();
    void ShowSlots();
    void ShowCounters();
    void ResetCounters();
    void ChangeRecord();
    std::vector<std::string> Patterns() const;
    station::SetupState Setup() const;
    SlotRow& RowAt(std::size_t index);

    StationPrompts& prompts_;
    std::uint32_t pollMs_ = 250;
    station::RunPhase phase_ = station::RunPhase::Idle;

    QComboBox* boardBox_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    QPlainTextEdit* patterns_ = nullptr;
    QListWidget* ports_ = nullptr;
    QLineEdit* record_ = nullptr;
    QPushButton* recordButton_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* reset_ = nullptr;
    QLabel* counterValues_[3] = {};
    QWidget* slotsArea_ = nullptr;
    QGridLayout* slotsGrid_ = nullptr;
    QLabel* noSlots_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QTimer tick_;
    QTimer portTimer_;

    QString filePath_;
    records::HexFileRead read_;
    std::vector<SlotRow> rows_;
    std::vector<station::Slot> slots_;  ///< the last snapshot, kept once the station is gone
    station::Counters base_;            ///< counted by runs that have ended, since the reset
    std::unique_ptr<records::Recorder> recorder_;
    std::unique_ptr<records::StationRecordSink> sink_;
    std::unique_ptr<Waker> waker_;
    std::unique_ptr<station::Station> station_;
    bool closeAfterStop_ = false;
};

}  // namespace stationwindow
