// Engine figures: CRC and decoder throughput, opening and imaging a 5 MiB file, and a whole
// Program pass against the simulated board over a link paced like the serial wire. Figures
// only: nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/crc16.h"
#include "tests/support/hex_builder.h"
#include "tools/boardsim/memory_link.h"

namespace {

void BM_Crc16(benchmark::State& state) {
    const auto data = testsupport::PatternBytes(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(boot::Crc16(data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(256)->Arg(64 * 1024)->Arg(5 * 1024 * 1024);

void BM_DecodeChunk(benchmark::State& state) {
    // Back-to-back 250-byte responses in 245-byte chunks, as the serial link delivers them.
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 64; ++i) {
        auto body = testsupport::PatternBytes(250, static_cast<std::uint32_t>(i + 1));
        body[0] = 4;
        const auto frame = boardsim::SimBoard::EncodeResponse(body);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (auto _ : state) {
        boot::FrameDecoder decoder;
        for (std::size_t at = 0; at < stream.size(); at += 245) {
            decoder.frameReady = false;
            decoder.DecodeChunk(stream.data() + at, std::min<std::size_t>(245, stream.size() - at));
        }
        benchmark::DoNotOptimize(decoder.rxIndex);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeChunk);

void BM_OpenAndLoadImage(benchmark::State& state) {
    testsupport::TempDir dir;
    const auto image = testsupport::PatternBytes(5 * 1024 * 1024, 3);
    const std::string path = dir.Write("5mib.hex", testsupport::ImageHex(0x1D000000, image, 16));
    boot::HexSource hex;
    boot::FlashImage flash;
    std::uint32_t start = 0, length = 0;
    std::uint16_t crc = 0;
    for (auto _ : state) {
        if (!hex.Open(path))
            state.SkipWithError("refused");
        hex.LoadImage(flash, start, length, crc);
        benchmark::DoNotOptimize(crc);
    }
    state.counters["hex_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenAndLoadImage)->Unit(benchmark::kMillisecond);

// A whole Program pass of a 256 KiB image at 115200 baud (10 bits a byte both ways) in real
// time. Efficiency: the time the frames need on the wire over the time the pass took.
void BM_ProgramPassSerial115200(benchmark::State& state) {
    testsupport::TempDir dir;
    const auto image = testsupport::PatternBytes(256 * 1024, 5);
    const std::string path = dir.Write("256k.hex", testsupport::ImageHex(0x1D000000, image, 16));
    double efficiency = 0;
    for (auto _ : state) {
        boot::SystemClock clock;
        boardsim::SimBoard board;
        boardsim::MemoryLink link(clock, board, boardsim::LinkProfile::Serial(true));
        boot::BootEngine engine(link, clock, boot::kSerialStopWaitMs);
        boot::NotificationQueue queue;
        boot::SystemEventWaiter waiter;
        queue.SetWaker(&waiter);
        if (!engine.hex.Open(path))
            state.SkipWithError("refused");
        engine.StartWorker(&queue);
        const std::uint64_t t0 = clock.NowUs();
        engine.QueueCommand(boot::BootCommand::Program, 3, 1000);
        boot::Notification n;
        while (!queue.Pop(n))
            waiter.WaitUntilUs(clock.NowUs() + 100000);
        const double seconds = (clock.NowUs() - t0) / 1e6;
        engine.StopWorker();
        const double wire =
            static_cast<double>(link.BytesWritten() + link.BytesDelivered()) * 10.0 / 115200.0;
        efficiency = wire / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["efficiency"] = efficiency;
}
BENCHMARK(BM_ProgramPassSerial115200)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
