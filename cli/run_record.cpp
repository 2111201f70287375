#include "cli/run_record.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/cli_output.h"
#include "cli/sha256.h"
#include "engine/hex_source.h"

#ifndef BOOTFLASH_VERSION
#define BOOTFLASH_VERSION "unknown"
#endif

namespace cli {
namespace {

// The quotes are part of the result, as JSON has no hexadecimal numbers: 0x8000 with 8 digits
// gives "0x00008000", 12 characters at most with the quotes.
std::string Hex32(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%0*X\"", digits, static_cast<unsigned>(v));
    return text;
}

}  // namespace

FileFacts DescribeFile(const std::string& path,
                       const std::shared_ptr<const boot::HexContent>& content) {
    FileFacts facts;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    facts.path = ec ? path : absolute.string();
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (in) {
        Sha256 sha;
        char buffer[65536];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            sha.Update(buffer, static_cast<std::size_t>(in.gcount()));
            facts.size += static_cast<std::uint64_t>(in.gcount());
        }
        facts.readable = !in.bad();
        facts.sha256 = facts.readable ? sha.FinishHex() : "";
    }
    boot::HexSource hex;
    if (content != nullptr && hex.Open(content)) {
        boot::FlashImage image;
        hex.LoadImage(image, facts.start, facts.length, facts.crc);
        facts.accepted = true;
    }
    return facts;
}

std::string RecordLine(const RunRecord& run, const FileFacts& file) {
    std::string s = "{\"time\":" + CliOutput::JsonString(run.time);
    s += ",\"version\":" + CliOutput::JsonString(BOOTFLASH_VERSION);
    s += ",\"command\":" + CliOutput::JsonString(run.command);
    s += ",\"board\":" + std::to_string(run.board);
    s += ",\"options\":[";
    for (std::size_t i = 0; i < run.options.size(); ++i)
        s += (i ? "," : "") + CliOutput::JsonString(run.options[i]);
    s += "]";
    s += run.hid ? ",\"device\":" : ",\"port\":";
    s += CliOutput::JsonString(run.target);
    s += ",\"file\":" + CliOutput::JsonString(file.path);
    if (file.readable) {
        s += ",\"size\":" + std::to_string(file.size);
        s += ",\"sha256\":" + CliOutput::JsonString(file.sha256);
    } else {
        s += ",\"size\":null,\"sha256\":null";
    }
    if (file.accepted) {
        s += ",\"start\":" + Hex32(file.start, 8) + ",\"length\":" + std::to_string(file.length) +
             ",\"crc\":" + Hex32(file.crc, 4);
    } else {
        s += ",\"start\":null,\"length\":null,\"crc\":null";
    }
    s += ",\"result\":" + CliOutput::JsonString(run.result);
    s += ",\"exit\":" + std::to_string(run.exitCode);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    s += ",\"seconds\":";
    s += seconds;
    s += ",\"resends\":" + std::to_string(run.resends) + "}";
    return s;
}

bool Recorder::Open(const std::string& recordPath, const std::string& hexPath,
                    const std::shared_ptr<const boot::HexContent>& content, std::string* error) {
    if (!file_.Open(recordPath, error))
        return false;
    path_ = recordPath;
    facts_ = DescribeFile(hexPath, content);
    return true;
}

bool Recorder::Append(const RunRecord& run, std::string* error) {
    const std::string line = RecordLine(run, facts_);
    // Held for the whole append: on POSIX a short write is cut off again, and another board's line
    // must not land in between.
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.AppendLine(line, error);
}

}  // namespace cli
