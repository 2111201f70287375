#include <algorithm>

#include "engine/boot_engine.h"

namespace boot {

void BootEngine::LinkWorker(BootEngine* engine) {
    engine->clock_.ThreadEnter();
    while (!engine->stopRequested.load()) {
        engine->RunWorkerPass();
    }
    engine->workerExited.store(true);
    engine->clock_.ThreadExit();
}

void BootEngine::RunWorkerPass() {
    if (PollReceive()) {
        const SendPlan plan = SendStep();
        // The write may last as long as the board takes to accept it (a board busy erasing):
        // the window's QueueCommand and LoadImage must not wait for it, so it goes out from
        // the worker's own copy with the guard released.
        ReleaseRequest();
        if (plan.length != 0) {
            link_.WriteFrame(sendFrame_.data(), plan.length);
            if (plan.first) {
                resendDeadline = clock_.TickMs() + plan.delayMs;
            }
        }
    }
    clock_.SleepMs(1);
}

void BootEngine::Post(NotificationKind kind, std::uint8_t code) {
    outgoing_.kind = kind;
    outgoing_.code = code;
    outgoing_.connection = workerConnection_;
    outgoing_.payloadLength = 0;
    if (kind == NotificationKind::Response) {
        // Body first, then the two CRC bytes: the payload lies between.
        const std::size_t length = rxIndex - 3u;
        outgoing_.payloadLength = static_cast<std::uint8_t>(length);
        std::copy_n(rxBody.begin() + 1, length, outgoing_.payload.begin());
    }
    if (ownerWindow != nullptr) {
        ownerWindow->Post(outgoing_);  // a post that fails is not retried
    }
}

bool BootEngine::PollReceive() {
    if (!frameReady) {
        const std::size_t count = link_.ReadChunk(chunk_.data(), chunk_.size());
        DecodeChunk(chunk_.data(), count);
    }
    if (!TryAcquireRequest()) {
        return false;  // the UI is queueing a request; dispatch in the next pass
    }
    if (frameReady) {
        txState = 0;
        retriesLeft.store(0, std::memory_order_relaxed);
        frameReady = false;
        // Dispatched by its own code, not compared with lastCommand.
        const std::uint8_t code = rxBody[0];
        switch (code) {
            case CodeOf(BootCommand::QueryInfo):
            case CodeOf(BootCommand::Erase):
            case CodeOf(BootCommand::QueryCrc):
                Post(NotificationKind::Response, code);
                break;
            case CodeOf(BootCommand::Program):
                programFromStart = false;
                if (!BuildRequest(code, retriesTotal.load(std::memory_order_relaxed),
                                  retryDelayMs.load(std::memory_order_relaxed))) {
                    Post(NotificationKind::Response, code);  // the file is used up
                }
                programFromStart = true;
                break;
            default:
                break;
        }
        return true;
    }
    if (noResponse) {
        noResponse = false;
        frameReady = false;
        const std::uint8_t code = lastCommand.load(std::memory_order_relaxed);
        if (code >= CodeOf(BootCommand::QueryInfo) && code <= CodeOf(BootCommand::QueryCrc)) {
            Post(NotificationKind::NoResponse, code);
        }
    }
    return true;
}

BootEngine::SendPlan BootEngine::SendStep() {
    SendPlan plan;
    const auto copyFrame = [&] {
        plan.length = txLength;
        std::copy_n(txFrame.begin(), txLength, sendFrame_.begin());
    };
    if (txState == 0) {
        const std::uint16_t left = retriesLeft.load(std::memory_order_acquire);
        if (left != 0) {
            copyFrame();
            plan.first = true;  // its resend deadline counts from the end of the write
            plan.delayMs = retryDelayMs.load(std::memory_order_relaxed);
            txState = 1;
            retriesLeft.store(static_cast<std::uint16_t>(left - 1), std::memory_order_relaxed);
        }
        return plan;
    }
    const std::uint16_t left = retriesLeft.load(std::memory_order_acquire);
    if (left == 0) {
        noResponse = true;  // given up; reported by the next PollReceive
        txState = 0;
        return plan;
    }
    const std::uint32_t now = clock_.TickMs();
    if (TickAfter(now, resendDeadline)) {
        resendDeadline = now + retryDelayMs.load(std::memory_order_relaxed);
        copyFrame();
        retriesLeft.store(static_cast<std::uint16_t>(left - 1), std::memory_order_relaxed);
        resends.fetch_add(1, std::memory_order_relaxed);
    }
    return plan;
}

}  // namespace boot
