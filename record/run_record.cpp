#include "record/run_record.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/hex_source.h"
#include "platform/sha256.h"
#include "record/json_text.h"

#ifndef BOOTFLASH_VERSION
#define BOOTFLASH_VERSION "unknown"
#endif

namespace records {
namespace {

std::string Hex32(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%0*X\"", digits, static_cast<unsigned>(v));
    return text;
}

}  // namespace

namespace {

// Hashes on a thread of its own, so that reading and checking the file and hashing it take the
// time of the slower of the two rather than their sum. The bytes are copied into a few blocks
// taken in turn: the reader's own block is read into again at once.
class HashBehind {
public:
    HashBehind() : thread_([this] { Run(); }) {}
    ~HashBehind() { Stop(); }
    HashBehind(const HashBehind&) = delete;
    HashBehind& operator=(const HashBehind&) = delete;

    void Feed(const char* bytes, std::size_t count) {
        while (count != 0) {
            const std::size_t take = std::min(count, kBlock);
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return queued_ - hashed_ < kSlots; });
            Slot& slot = slots_[queued_ % kSlots];
            lock.unlock();  // the hasher never touches a slot that is not queued
            std::memcpy(slot.bytes.data(), bytes, take);
            slot.size = take;
            lock.lock();
            ++queued_;
            changed_.notify_all();
            bytes += take;
            count -= take;
        }
    }
    /// The digest of everything fed; empty when the system could not compute it.
    std::string Finish() {
        Stop();
        return sha_.FinishHex();
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    static constexpr std::size_t kSlots = 4;
    struct Slot {
        std::array<char, kBlock> bytes;
        std::size_t size = 0;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return hashed_ < queued_ || done_; });
            if (hashed_ == queued_)
                return;  // done, and all of it hashed
            const Slot& slot = slots_[hashed_ % kSlots];
            lock.unlock();
            sha_.Update(slot.bytes.data(), slot.size);
            lock.lock();
            ++hashed_;
            changed_.notify_all();
        }
    }
    void Stop() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    platform::Sha256 sha_;
    std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t queued_ = 0;
    std::uint64_t hashed_ = 0;
    bool done_ = false;
    std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace

HexFileRead ReadHexOnce(const std::string& path, const std::atomic<bool>* cancel, bool hash) {
    HexFileRead read;
    std::optional<HashBehind> sha;
    boot::HexReadOptions options;
    options.cancel = cancel;
    if (hash) {
        sha.emplace();
        options.observe = [&sha](const char* bytes, std::size_t count) { sha->Feed(bytes, count); };
    }
    options.bytesRead = &read.size;
    options.readWhole = &read.whole;
    read.content = boot::ReadHexFile(path, read.refusal, options);
    if (hash && read.whole)
        read.sha256 = sha->Finish();
    return read;
}

FileFacts DescribeFile(const std::string& path, const HexFileRead& read) {
    FileFacts facts;
    // By its UTF-8 form: a narrow path is the ANSI code page's on Windows.
    const std::filesystem::path given(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(given, ec);
    if (ec) {
        facts.path = path;
    } else {
        const std::u8string text = absolute.u8string();
        facts.path.assign(reinterpret_cast<const char*>(text.data()), text.size());
    }
    facts.readable = read.whole;
    facts.size = read.size;
    facts.sha256 = read.sha256;
    boot::HexSource hex;
    if (read.content != nullptr && hex.Open(read.content)) {
        boot::FlashImage image;
        hex.LoadImage(image, facts.start, facts.length, facts.crc);
        facts.accepted = true;
    }
    return facts;
}

// Appends ,"key":value (value as JSON text already); the first field opens the object.
static void Field(std::string& s, const char* key, const std::string& value) {
    s += s.empty() ? '{' : ',';
    s += '"';
    s += key;
    s += "\":";
    s += value;
}

std::string RecordLine(const RunRecord& run, const FileFacts& file) {
    const auto str = [](const std::string& text) { return JsonString(text); };
    std::string s;
    Field(s, "time", str(run.time));
    Field(s, "version", str(BOOTFLASH_VERSION));
    Field(s, "command", str(run.command));
    Field(s, "board", std::to_string(run.board));
    std::string options = "[";
    for (std::size_t i = 0; i < run.options.size(); ++i) {
        if (i != 0)
            options += ',';
        options += str(run.options[i]);
    }
    options += ']';
    Field(s, "options", options);
    Field(s, run.hid ? "device" : "port", str(run.target));
    if (!run.slot.empty())
        Field(s, "slot", str(run.slot));
    const auto orNull = [&](const std::string& text) { return text.empty() ? "null" : str(text); };
    Field(s, "serialNumber", orNull(run.serialNumber));
    Field(s, "usbId", orNull(run.usbId));
    Field(s, "usbPath", orNull(run.usbPath));
    Field(s, "file", str(file.path));
    Field(s, "size", file.readable ? std::to_string(file.size) : "null");
    Field(s, "sha256", file.readable && !file.sha256.empty() ? str(file.sha256) : "null");
    Field(s, "start", file.accepted ? Hex32(file.start, 8) : "null");
    Field(s, "length", file.accepted ? std::to_string(file.length) : "null");
    Field(s, "crc", file.accepted ? Hex32(file.crc, 4) : "null");
    Field(s, "result", str(run.result));
    if (!run.outcomeClass.empty())
        Field(s, "class", str(run.outcomeClass));
    Field(s, "exit", std::to_string(run.exitCode));
    if (!run.reason.empty())
        Field(s, "reason", str(run.reason));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    Field(s, "seconds", seconds);
    Field(s, "resends", std::to_string(run.resends));
    s += '}';
    return s;
}

bool Recorder::Open(const std::string& recordPath, const std::string& hexPath,
                    const HexFileRead& read, std::string* error) {
    if (!file_.Open(recordPath, error))
        return false;
    path_ = recordPath;
    facts_ = DescribeFile(hexPath, read);
    return true;
}

bool Recorder::Append(const RunRecord& run, std::string* error) {
    const std::string line = RecordLine(run, facts_);
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.AppendLine(line, error);
}

}  // namespace records
