#pragma once

#include <string>

#include "record/run_record.h"
#include "station/station.h"
#include "station/station_window_rules.h"

namespace records {

/// Every ended board's line in the record file: the update commands' fields, slot and class.
/// bootflash station and both FirmwareStation windows record through it.
class StationRecordSink final : public station::RecordSink {
public:
    explicit StationRecordSink(Recorder* recorder) : recorder_(recorder) {}
    bool Append(const station::BoardRecord& record, std::string* error) override;

private:
    Recorder* recorder_;
};

/// A window's record file, opened at each Start: every ended board's line goes through its
/// sink.
class StationRecordFile {
public:
    /// As Recorder::Open: false, with *error, when the record cannot be opened.
    bool Open(const std::string& path, const std::string& hexPath, const HexFileRead& read,
              std::string* error) {
        return recorder_.Open(path, hexPath, read, error);
    }
    station::RecordSink* Sink() { return &sink_; }
    const std::string& Path() const { return recorder_.Path(); }

private:
    Recorder recorder_;
    StationRecordSink sink_{&recorder_};
};

/// The station window's line for a file read once (read, of the file at path, shown as name):
/// "Accepted: …" with its size, range, CRC and SHA-256, or "Refused: …" with the reason.
std::string CheckedFileText(const std::string& path, const std::string& name,
                            const HexFileRead& read);

}  // namespace records
