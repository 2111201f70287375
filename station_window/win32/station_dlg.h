#pragma once

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/notifications.h"
#include "gui/win32/win_dialog.h"
#include "record/run_record.h"
#include "record/station_record.h"
#include "station/station.h"
#include "station/station_session.h"
#include "station/station_window_rules.h"

namespace firmware_station {

/// The FirmwareStation window on Windows: setting up (board, HEX file read and checked once,
/// serial port patterns beside the ports present, record file), one Start/Stop button, large
/// counters, a banner for lost record lines, a row per slot and the log. A thin view over the
/// station core; what it shows, asks and enables is the shared station window rules.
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
    station::RunPhase Phase() const { return session_.Phase(); }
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
    void AfterMessage() override;

    void MakeFonts();
    void MakeSlotList();
    void SizePortList();
    void BoardChanged();
    void BrowseHexFile();
    void BrowseRecordFile();
    void ClearFile();
    void StartOrStop();
    void Start();
    void ResetCounters();
    void Close();
    void DrainEvents();
    void RefreshPorts();
    void ShowSlots();
    void ShowBanner();
    void ApplyRules();
    void AppendLog(const std::string& line);
    LRESULT DrawSlotItem(NMLVCUSTOMDRAW* draw);
    void DrawCell(HDC dc, const RECT& cell, int column, const station::Slot& slot,
                  bool selected) const;
    station::SetupState Setup() const;
    std::vector<std::string> Patterns() const;
    const station::BoardKind* ChosenBoard() const;
    std::shared_ptr<station::BoardLister> Lister(const std::vector<std::string>& patterns) const;

    // The page: the dialog as laid out is its content, which scrolls when the window is
    // smaller (a small screen at a large scale), and whose rows below the counters make room
    // for the banner.
    void CaptureLayout();
    void FitToWorkArea();
    void UpdateScrollBars();
    void ScrollTo(int x, int y);
    void OnScroll(int bar, WORD code);
    void ScrollIntoView(HWND control);
    void PlaceBanner(bool shown);
    /// A control's place in the content (unscrolled, banner hidden).
    RECT ContentRect(int id) const;

    PostWaker waker_;
    /// The record file, and each ended board's line in it.
    std::unique_ptr<records::StationRecordFile> recordFile_;
    /// The runs, their rows and counters; ends before the record it writes to.
    station::StationSession session_;
    records::HexFileRead read_;
    std::string hexPath_;
    station::FileStamp fileStamp_;  ///< taken just before the read whose copy the boards get
    bool fileStale_ = false;
    bool closeWhenFinished_ = false;
    std::vector<std::string> unmatched_;
    std::string startError_;
    std::vector<std::string> portsShown_;
    std::vector<station::Slot> slotsShown_;

    HFONT counterFont_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT stateFont_ = nullptr;
    HIMAGELIST icons_ = nullptr;     ///< the state icons, a line and a quarter tall
    HIMAGELIST rowSizer_ = nullptr;  ///< no images: gives the rows their two lines' height
    HBITMAP bannerIcon_ = nullptr;
    HICON appIcon_ = nullptr;
    HICON appIconSmall_ = nullptr;

    SIZE content_{};  ///< the page's size in pixels
    POINT scroll_{};  ///< how far the page is scrolled
    std::map<int, RECT> placed_;
    bool bannerShown_ = false;
    HWND focusSeen_ = nullptr;
};

}  // namespace firmware_station
