#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/boot_clock.h"
#include "engine/boot_command.h"
#include "engine/boot_frame.h"
#include "engine/boot_link.h"
#include "engine/flash_image.h"
#include "engine/held_parking.h"
#include "engine/hex_source.h"
#include "engine/notifications.h"

namespace boot {

/// How long StopWorker waits before it joins the worker.
inline constexpr std::uint32_t kSerialStopWaitMs = 1000;
inline constexpr std::uint32_t kHidStopWaitMs = 1500;
/// How long StopWorker waits more, after cancelling the link's pending call, for a worker that
/// was still in it: BootLink::CancelWaitMs unless the link says otherwise.
inline constexpr std::uint32_t kStopCancelWaitMs = 500;

/// The one record through which a program talks to a board's bootloader: the request in
/// flight, the receive state, the HEX file and the worker thread.
///
/// Threads. The UI thread calls QueueCommand, LoadImage, StartWorker and StopWorker; the
/// worker (LinkWorker) reads the link, decodes, sends and resends, and queues follow-on
/// Program requests itself. A request is handed over by writing its frame first and storing
/// retriesLeft last (release); the worker loads retriesLeft (acquire) before it reads the frame.
/// The request state (requestBody, txFrame, the HEX stream, the image) is also guarded against
/// a UI QueueCommand that meets a worker still busy with it, e.g. after a duplicated response:
/// the worker only ever tries the guard and, when the UI holds it, leaves its dispatch and send
/// step to the next pass; it never waits for the UI. The worker never holds the guard across a
/// device call: it writes a copy of the frame after releasing it. Counters the UI shows (lastCommand,
/// retriesTotal, retriesLeft, hex.lineCount, hex.linesRead) are atomics read relaxed.
class BootEngine : public FrameEncoder, public FrameDecoder {
public:
    /// Program requests carry at most this many record lines.
    static constexpr int kRecordsPerRequest = 11;

    BootEngine(BootLink& link, BootClock& clock, std::uint32_t stopWaitMs);
    /// Stops the worker and closes the HEX file. The link belongs to the caller, who closes
    /// it after the engine is gone (or after StopWorker). An engine whose worker is held is
    /// parked by its owner (ParkHeld), never destroyed; destroyed anyway, it cancels the call
    /// once more and then waits, however long, until the worker has left it: it neither ends
    /// the process (it may run on one board's thread among several) nor frees what the
    /// worker still uses.
    ~BootEngine();
    BootEngine(const BootEngine&) = delete;
    BootEngine& operator=(const BootEngine&) = delete;

    /// Builds and arms one request. Program carries the next records of the HEX file (from the
    /// start when programFromStart); QueryCrc carries the image range and CRC from LoadImage;
    /// RunApplication is always sent once with a 10 ms delay. False when nothing was armed:
    /// a code outside 1 to 5, no HEX file, or nothing left to program.
    bool QueueCommand(std::uint8_t command, std::uint16_t retries, std::uint16_t delayMs);
    bool QueueCommand(BootCommand command, std::uint16_t retries, std::uint16_t delayMs) {
        return QueueCommand(CodeOf(command), retries, delayMs);
    }

    /// Starts the worker, posting to window; an existing worker goes on and no second starts.
    void StartWorker(NotificationSink* window);
    /// Sets the stop flag, waits the program's stop wait (always in full), joins the worker
    /// and leaves the engine idle: no request of this connection can reach the next board.
    /// A worker still in a device call then has that call cancelled (BootLink::CancelPending)
    /// and the link's CancelWaitMs more to leave; one that stays in it is left there (WorkerHeld)
    /// and joined by a later StopWorker once it has left. Does nothing, at once, when no
    /// worker runs or one is held.
    void StopWorker();
    bool WorkerRunning() const { return worker.joinable(); }
    /// A stopped worker is still inside a device call that ignored its cancel: the link is
    /// unusable until the process ends, and StartWorker starts nothing. The owner parks the
    /// engine with all the worker uses (ParkHeld) instead of destroying it.
    bool WorkerHeld() const { return workerHeld_.load(); }

    /// HexSource::LoadImage into this engine's image, safe against a worker that is
    /// building a request. UI thread.
    void LoadImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc);

    /// Counts worker starts; every notification carries the count of the worker that
    /// posted it.
    std::uint32_t Connection() const { return connection_; }

    /// One pass of the worker's loop: PollReceive, the send step, a 1 ms sleep. Tests drive
    /// the worker with it on the test's own thread (no thread started); SetOwner first.
    void RunWorkerPass();
    /// Receive and dispatch: reads and decodes a chunk (unless a decoded frame still waits),
    /// then dispatches it or reports a given-up request. False, with nothing dispatched, when
    /// the UI holds the request state; otherwise the caller holds it and must release it.
    bool PollReceive();
    void SetOwner(NotificationSink* window) { ownerWindow = window; }

    // Fields, in the order of the record they stand for.
    std::thread worker;
    NotificationSink* ownerWindow = nullptr;
    // txFrame, txLength: FrameEncoder. rxBody, rxIndex, frameReady: FrameDecoder.
    std::atomic<std::uint16_t> retriesLeft{0};
    std::atomic<std::uint8_t> lastCommand{0};
    bool noResponse = false;
    std::uint32_t txState = 0;  ///< 0 nothing sent (or finished), 1 sent and waiting
    std::atomic<std::uint16_t> retriesTotal{0};
    std::atomic<std::uint16_t> retryDelayMs{0};
    /// Sends after a request's first, over the engine's life (a run's record shows them).
    std::atomic<std::uint32_t> resends{0};
    HexSource hex;
    bool programFromStart = true;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> workerExited{false};

    /// Request body and CRC; bodies never exceed kMaxSafeBody, so every frame fits txFrame.
    std::array<std::uint8_t, kMaxSafeBody + 2> requestBody{};
    std::uint32_t resendDeadline = 0;
    FlashImage flashImage;

private:
    static void LinkWorker(BootEngine* engine);
    bool BuildRequest(std::uint8_t command, std::uint16_t retries, std::uint16_t delayMs);
    std::size_t AppendProgramRecords();
    /// What the send step decided to write, from sendFrame_, once the guard is released.
    struct SendPlan {
        std::size_t length = 0;  ///< 0: nothing to write in this pass
        bool first = false;      ///< a request's first send
        std::uint16_t delayMs = 0;
    };
    SendPlan SendStep();
    void Post(NotificationKind kind, std::uint8_t code);
    bool TryAcquireRequest() { return !requestBusy_.exchange(true, std::memory_order_acquire); }
    void AcquireRequest();
    void ReleaseRequest() { requestBusy_.store(false, std::memory_order_release); }
    void JoinWorker();

    BootLink& link_;
    BootClock& clock_;
    const std::uint32_t stopWaitMs_;
    std::atomic<bool> requestBusy_{false};
    std::atomic<bool> workerHeld_{false};
    std::uint32_t connection_ = 0;
    std::uint32_t workerConnection_ = 0;  ///< the connection the running worker posts for
    std::array<std::uint8_t, kRxBodySize> chunk_{};
    /// The frame being written: a copy, so that the window may queue the next request meanwhile.
    std::array<std::uint8_t, kTxFrameSize> sendFrame_{};
    Notification outgoing_;
};

/// A link and the engine that drives it, on the heap and shared, for an owner that may have to
/// park them (ParkHeld) when its worker stays held.
template <class Link>
struct EngineKit {
    EngineKit(BootClock& clock, std::uint32_t stopWaitMs) : engine(link, clock, stopWaitMs) {}
    Link link;
    BootEngine engine;  ///< after the link: it goes first
};

}  // namespace boot
