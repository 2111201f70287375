#include "record/station_record.h"

namespace records {

std::string CheckedFileText(const std::string& path, const std::string& name,
                            const HexFileRead& read) {
    if (read.content == nullptr)
        return station::RefusedFileText(name, read.refusal.Describe());
    const FileFacts facts = DescribeFile(path, read);
    station::FileSummary s;
    s.name = name;
    s.size = facts.size;
    s.sizeKnown = facts.readable;
    s.start = facts.start;
    s.length = facts.length;
    s.crc = facts.crc;
    s.sha256 = facts.sha256;
    return station::AcceptedFileText(s);
}

bool StationRecordSink::Append(const station::BoardRecord& r, std::string* error) {
    RunRecord run;
    run.time = r.time;
    run.hid = r.transport == station::Transport::Hid;
    run.command = run.hid ? "hid" : "serial";
    run.board = r.board;
    run.options = r.options;
    run.target = r.port;
    run.slot = r.slot;
    run.result = r.result.outcome;
    run.outcomeClass = station::ClassName(r.result.outcomeClass);
    run.exitCode = r.result.exitCode;
    run.seconds = r.result.seconds;
    run.resends = r.result.resends;
    run.serialNumber = r.unit.serialNumber;
    run.usbId = r.unit.usbId;
    run.usbPath = r.unit.usbPath;
    run.reason = r.result.reason;
    return recorder_->Append(run, error);
}

}  // namespace records
