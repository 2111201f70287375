// Opening and imaging a 5 MiB firmware file (about 14 MB of HEX text), side by side with
// srecord's srec_cat doing the same work on the same file: read it, fill the window with
// 0xFF, crop to the data's range, CRC-16/XMODEM over it. Each iteration runs both, one
// after the other, so that a change in the machine's load meets both alike. Figures only.
//
// The same file through `bootflash info` as a whole process, start-up, reading and CRC, beside
// srec_cat reading the file and computing a CRC, with bootflash's peak memory.
//
//   image_bench [--srec-cat PATH] [--bootflash PATH] [google benchmark flags]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/hex_source.h"
#include "tests/support/hex_builder.h"

extern char** environ;

namespace {

std::string srecCat = "srec_cat";
std::string bootflash;

struct Run {
    double wallS = 0;
    double cpuS = 0;
    std::uint16_t crc = 0;
    bool ok = false;
};

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

Run Ours(boot::HexSource& hex, boot::FlashImage& image, const std::string& path,
         std::uint32_t& start, std::uint32_t& length) {
    Run r;
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    r.ok = hex.Open(path);
    if (r.ok) {
        hex.LoadImage(image, start, length, r.crc);
    }
    r.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuS = ProcessCpuSeconds() - cpu0;
    return r;
}

struct Process {
    double wallS = 0;
    double cpuS = 0;
    int exitCode = -1;
};

// Runs args[0] (searched on PATH) with stdout to stdoutPath and waits for it.
Process Spawn(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Process p;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return p;
    }
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) {
        return p;
    }
    p.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p.cpuS = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return p;
}

// srec_cat on the file's own addresses (the image's with bit 31 clear): the CRC, little
// endian, lands just past the range and is cut out into a two-byte file.
Run SrecCat(const std::string& path, std::uint32_t start, std::uint32_t length,
            const std::string& out) {
    const std::uint32_t s = start & ~boot::kAddressMapBit;
    const std::uint32_t e = s + length;
    const std::uint32_t window = boot::kImageBase & ~boot::kAddressMapBit;
    const std::vector<std::string> args = {srecCat,
                                           path,
                                           "-Intel",
                                           "-fill",
                                           "0xFF",
                                           Hex(window),
                                           Hex(window + boot::kImageSize),
                                           "-crop",
                                           Hex(s),
                                           Hex(e),
                                           "-crc16-l-e",
                                           Hex(e),
                                           "-xmodem",
                                           "-crop",
                                           Hex(e),
                                           Hex(e + 2),
                                           "-offset",
                                           "-" + Hex(e),
                                           "-o",
                                           out,
                                           "-binary"};
    Run r;
    std::filesystem::remove(out);
    const Process p = Spawn(args, "/dev/null");
    r.wallS = p.wallS;
    r.cpuS = p.cpuS;
    std::ifstream in(out, std::ios::binary);
    unsigned char crc[2] = {};
    r.ok = p.exitCode == 0 && in.read(reinterpret_cast<char*>(crc), 2) && in.gcount() == 2;
    r.crc = static_cast<std::uint16_t>(crc[0] | (crc[1] << 8));
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

void BM_OpenLoadImageVsSrecCat(benchmark::State& state) {
    testsupport::TempDir dir;
    const auto bytes = testsupport::PatternBytes(5 * 1024 * 1024, 3);
    const std::string path = dir.Write("5mib.hex", testsupport::ImageHex(0x1D000000, bytes, 16));
    const std::string out = (dir.Path() / "crc.bin").string();
    boot::HexSource hex;
    boot::FlashImage image;
    std::uint32_t start = 0, length = 0;

    // Both read the file once before timing, so both find it in the page cache.
    const Run warmOurs = Ours(hex, image, path, start, length);
    const Run warmSrec = SrecCat(path, start, length, out);
    if (!warmOurs.ok || !warmSrec.ok) {
        state.SkipWithError(warmOurs.ok ? "srec_cat did not run (install srecord)"
                                        : "our reader refused the file");
        return;
    }
    if (warmSrec.crc != warmOurs.crc) {
        state.SkipWithError("srec_cat's CRC differs: not the same work");
        return;
    }

    std::vector<double> oursWall, oursCpu, srecWall, srecCpu;
    for (auto _ : state) {
        const Run a = Ours(hex, image, path, start, length);
        const Run b = SrecCat(path, start, length, out);
        if (!a.ok || !b.ok || a.crc != b.crc) {
            state.SkipWithError("a run failed or the CRCs differ");
            return;
        }
        oursWall.push_back(a.wallS);
        oursCpu.push_back(a.cpuS);
        srecWall.push_back(b.wallS);
        srecCpu.push_back(b.cpuS);
        state.SetIterationTime(a.wallS);
    }
    const double ow = Median(oursWall), sw = Median(srecWall);
    const double oc = Median(oursCpu), sc = Median(srecCpu);
    state.counters["hex_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["ours_ms"] = ow * 1e3;
    state.counters["ours_cpu_ms"] = oc * 1e3;
    state.counters["srec_ms"] = sw * 1e3;
    state.counters["srec_cpu_ms"] = sc * 1e3;
    state.counters["ratio"] = ow / sw;
    state.counters["ratio_cpu"] = sc > 0 ? oc / sc : 0;
    state.counters["crc"] = warmOurs.crc;
}
BENCHMARK(BM_OpenLoadImageVsSrecCat)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// `bootflash info` reads and checks the file once and prints its range and CRC; srec_cat reads
// the same file and computes a CRC-16 over it. Both whole processes, one after the other.
void BM_BootflashInfoVsSrecCat(benchmark::State& state) {
    if (bootflash.empty()) {
        state.SkipWithError("no --bootflash given");
        return;
    }
    testsupport::TempDir dir;
    const auto bytes = testsupport::PatternBytes(5 * 1024 * 1024, 3);
    const std::string path = dir.Write("5mib.hex", testsupport::ImageHex(0x1D000000, bytes, 16));
    const std::string printed = (dir.Path() / "info.txt").string();
    const std::vector<std::string> info = {bootflash, "info", path};
    const std::vector<std::string> srec = {srecCat,      path,      "-intel", "-crc16-l-e",
                                           "0x9D500000", "-xmodem", "-o",     "/dev/null"};

    // Both read the file once before timing, so both find it in the page cache.
    const Process warmInfo = Spawn(info, printed);
    const Process warmSrec = Spawn(srec, "/dev/null");
    std::ifstream in(printed);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (warmInfo.exitCode != 0 || text.find("crc=0x") == std::string::npos) {
        state.SkipWithError("bootflash info failed");
        return;
    }
    if (warmSrec.exitCode != 0) {
        state.SkipWithError("srec_cat did not run (install srecord)");
        return;
    }

    std::vector<double> infoWall, infoCpu, srecWall, srecCpu;
    for (auto _ : state) {
        const Process a = Spawn(info, printed);
        const Process b = Spawn(srec, "/dev/null");
        if (a.exitCode != 0 || b.exitCode != 0) {
            state.SkipWithError("a run failed");
            return;
        }
        infoWall.push_back(a.wallS);
        infoCpu.push_back(a.cpuS);
        srecWall.push_back(b.wallS);
        srecCpu.push_back(b.cpuS);
        state.SetIterationTime(a.wallS);
    }
    const double iw = Median(infoWall), sw = Median(srecWall);
    const double ic = Median(infoCpu), sc = Median(srecCpu);
    state.counters["hex_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["info_ms"] = iw * 1e3;
    state.counters["info_cpu_ms"] = ic * 1e3;
    state.counters["srec_ms"] = sw * 1e3;
    state.counters["srec_cpu_ms"] = sc * 1e3;
    state.counters["ratio"] = iw / sw;
    state.counters["ratio_cpu"] = sc > 0 ? ic / sc : 0;
    // A spawned child's peak counts the memory of the process that spawned it, so the peak is
    // taken by GNU time, a small process that forks bootflash itself.
    const std::string peakFile = (dir.Path() / "peak.txt").string();
    if (Spawn({"time", "-f", "%M", "-o", peakFile, bootflash, "info", path}, "/dev/null")
            .exitCode == 0) {
        long peakKiB = 0;
        std::ifstream(peakFile) >> peakKiB;
        state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    }
}
BENCHMARK(BM_BootflashInfoVsSrecCat)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--srec-cat") == 0 && i + 1 < argc) {
            srecCat = argv[++i];
        } else if (std::strcmp(argv[i], "--bootflash") == 0 && i + 1 < argc) {
            bootflash = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
