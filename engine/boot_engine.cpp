#include "engine/boot_engine.h"

#include <chrono>
#include <cstring>

namespace boot {
namespace {

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Every record but data sets or resets the address base that the records after it land on.
bool ChangesBase(std::span<const std::uint8_t> record) {
    return record[3] != 0;
}

}  // namespace

BootEngine::BootEngine(BootLink& link, BootClock& clock, std::uint32_t stopWaitMs)
    : link_(link), clock_(clock), stopWaitMs_(stopWaitMs) {}

BootEngine::~BootEngine() {
    StopWorker();
    if (workerHeld_.load()) {
        // Owners park a held engine rather than destroy it. Should one get here anyway, this
        // thread waits for the worker, however long: ending the process from here would cut
        // off every other board, and returning would free what the held call still uses.
        link_.CancelPending();
        while (!workerExited.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        JoinWorker();
    }
    hex.Close();
}

void BootEngine::AcquireRequest() {
    // Held by the worker only for one dispatch and send step; never across a read's wait.
    while (requestBusy_.exchange(true, std::memory_order_acquire)) {
        std::this_thread::yield();
    }
}

bool BootEngine::QueueCommand(std::uint8_t command, std::uint16_t retries, std::uint16_t delayMs) {
    AcquireRequest();
    const bool armed = BuildRequest(command, retries, delayMs);
    ReleaseRequest();
    return armed;
}

void BootEngine::LoadImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
    AcquireRequest();
    hex.LoadImage(flashImage, start, length, crc);
    ReleaseRequest();
}

std::size_t BootEngine::AppendProgramRecords() {
    std::size_t length = 1;
    const auto first = hex.PeekRecord();
    if (first.empty()) {
        return length;  // every record sent: the pass is over
    }
    std::memcpy(requestBody.data() + length, first.data(), first.size());
    length += first.size();
    hex.ConsumeRecord();
    // A record that would not fit the frame in the worst case of stuffing, or that sets or
    // resets the address base, starts the next request instead: a resend must never replay
    // records under a base that its first send changed.
    for (int i = 1; i < kRecordsPerRequest; ++i) {
        const auto record = hex.PeekRecord();
        if (record.empty()) {
            break;
        }
        if (ChangesBase(record) || length + record.size() > kMaxSafeBody) {
            break;
        }
        std::memcpy(requestBody.data() + length, record.data(), record.size());
        length += record.size();
        hex.ConsumeRecord();
    }
    return length;
}

bool BootEngine::BuildRequest(std::uint8_t command, std::uint16_t retries, std::uint16_t delayMs) {
    txLength = 0;
    lastCommand.store(command, std::memory_order_relaxed);
    if (command < CodeOf(BootCommand::QueryInfo) || command > CodeOf(BootCommand::RunApplication)) {
        return false;
    }
    requestBody[0] = command;
    std::size_t length = 1;
    switch (static_cast<BootCommand>(command)) {
        case BootCommand::QueryInfo:
        case BootCommand::Erase:
            break;
        case BootCommand::RunApplication:
            retries = 1;  // the board starts the application and never answers
            delayMs = 10;
            break;
        case BootCommand::Program:
            if (!hex.IsOpen()) {
                return false;
            }
            if (programFromStart) {
                hex.Rewind();
            }
            length = AppendProgramRecords();
            if (length == 1) {
                return false;
            }
            break;
        case BootCommand::QueryCrc: {
            std::uint32_t start = 0;
            std::uint32_t imageLength = 0;
            std::uint16_t crc = 0;
            hex.LoadImage(flashImage, start, imageLength, crc);
            PutLe32(&requestBody[1], start);
            PutLe32(&requestBody[5], imageLength);
            requestBody[9] = static_cast<std::uint8_t>(crc);
            requestBody[10] = static_cast<std::uint8_t>(crc >> 8);
            length = 11;
            break;
        }
    }
    if (!EncodeFrame(requestBody.data(), length)) {
        return false;  // unreachable: bodies stay within kMaxSafeBody
    }
    retriesTotal.store(retries, std::memory_order_relaxed);
    retryDelayMs.store(delayMs, std::memory_order_relaxed);
    retriesLeft.store(retries, std::memory_order_release);  // arms the request: last
    return true;
}

void BootEngine::StartWorker(NotificationSink* window) {
    ownerWindow = window;
    if (worker.joinable()) {
        return;
    }
    stopRequested.store(false);
    workerExited.store(false);
    workerConnection_ = ++connection_;
    clock_.ThreadStarting();
    worker = std::thread(&BootEngine::LinkWorker, this);
}

void BootEngine::StopWorker() {
    if (!worker.joinable()) {
        return;
    }
    if (workerHeld_.load()) {
        // Still in the device call that the last stop could not end: no new wait for it.
        if (workerExited.load()) {
            JoinWorker();
        }
        return;
    }
    workerExited.store(false);
    stopRequested.store(true);
    clock_.SleepMs(stopWaitMs_);
    // std::thread has no forced end. Every pass is bounded (BootLink), but a device may hold
    // a call longer than the wait: that call is cancelled, and the worker leaves its loop.
    if (!workerExited.load()) {
        link_.CancelPending();
        // Counted on the clock, not in steps: a 1 ms sleep may last several.
        const std::uint64_t until = clock_.NowUs() + std::uint64_t{link_.CancelWaitMs()} * 1000;
        while (!workerExited.load() && clock_.NowUs() < until) {
            clock_.SleepMs(1);
        }
    }
    if (!workerExited.load()) {
        // A driver that never completes a cancelled request: the window must go on, so the
        // worker is left in its call, the engine kept for it, and no new worker started.
        workerHeld_.store(true);
        return;
    }
    JoinWorker();
}

void BootEngine::JoinWorker() {
    worker.join();
    workerHeld_.store(false);
    retriesLeft.store(0);
    txState = 0;
    txLength = 0;
    noResponse = false;
    frameReady = false;
}

std::uint32_t BootLink::CancelWaitMs() const {
    return kStopCancelWaitMs;
}

}  // namespace boot
