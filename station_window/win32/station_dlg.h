#pragma once

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/notifications.h"
#include "gui/win32/win_dialog.h"
#include "record/run_record.h"
#include "record/station_record.h"
#include "station/station.h"
#include "station/station_window_rules.h"

namespace firmware_station {

/// The FirmwareStation window on Windows: setting up (board, HEX file read and checked once,
/// serial port patterns beside the ports present, record file), one Start/Stop button, large
/// counters, a row per slot and the log. A thin view over the station core; what it shows and
/// enables is the shared station window rules.
class StationDlg final : public gui::win::Dialog {
public:
    /// Makes the list the station watches from the patterns; tests put a fixture in front of
    /// the system's ports. Null: the transport's own.
    using ListerFactory =
        std::function<std::shared_ptr<station::BoardLister>(const std::vector<std::string>&)>;

    StationDlg();
    ~StationDlg() override;

    /// Reads and checks path once; the summary or the refusal shows at once.
    void LoadFile(const std::string& path);
    station::RunPhase Phase() const { return phase_; }
    /// The counters as shown: since the last reset, across runs.
    station::Counters Shown() const;
    std::string RecordPath() const;

    ListerFactory makeLister;

private:
    /// Posts one message per batch of events to the window's thread.
    class PostWaker final : public boot::Waker {
    public:
        void Wake() override;
        std::atomic<HWND> window{nullptr};
        std::atomic<bool> posted{false};
    };

    void OnInitDialog() override;
    void OnCommand(int id, int code) override;
    bool PreMessage(UINT message, WPARAM wParam, INT_PTR& result) override;

    void MakeFonts();
    void MakeSlotList();
    void BrowseHexFile();
    void BrowseRecordFile();
    void StartOrStop();
    void Start();
    void Close();
    void DrainEvents();
    void RefreshPorts();
    void RefreshView();
    void ApplyControls();
    void AppendLog(const std::string& line);
    LRESULT DrawSlotItem(NMLVCUSTOMDRAW* draw);
    station::SetupState Setup() const;
    std::vector<std::string> Patterns() const;
    const station::BoardKind* ChosenBoard() const;

    PostWaker waker_;
    /// The record file, and each ended board's line in it.
    std::unique_ptr<records::Recorder> recorder_;
    std::unique_ptr<records::StationRecordSink> sink_;
    /// The running station; null when idle.
    std::unique_ptr<station::Station> station_;
    station::Counters base_;  ///< counted by runs that have ended, since the reset
    records::HexFileRead read_;
    std::string hexPath_;
    station::RunPhase phase_ = station::RunPhase::Idle;
    bool closeWhenFinished_ = false;
    std::vector<std::string> portsShown_;
    std::vector<station::Slot> slotsShown_;
    HFONT counterFont_ = nullptr;
    HFONT rowFont_ = nullptr;
    HIMAGELIST icons_ = nullptr;
    HICON appIcon_ = nullptr;
    HICON appIconSmall_ = nullptr;
};

}  // namespace firmware_station
