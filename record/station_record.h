#pragma once

#include <string>

#include "record/run_record.h"
#include "station/station.h"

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

}  // namespace records
