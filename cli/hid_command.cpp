#include <chrono>
#include <cstdio>
#include <set>

#include "cli/commands.h"
#include "cli/platform.h"
#include "station/outcome.h"
#ifdef _WIN32
#include "hid_updater/hid_link_win.h"
#else
#include "hid_updater/hid_link.h"
#endif
#include "hid_updater/hid_update_sequence.h"

namespace cli {
namespace {

// Answers the sequence's questions from the arguments. The calls meant for a window's controls do
// nothing, as there are none here.
class CliHidView final : public HeadlessView<hid::HidView> {
public:
    CliHidView(CliOutput& out, seq::SequenceRunner& runner, std::string file, int board)
        : HeadlessView(out, runner, std::move(file)), board_(board) {}

    // Lines already printed stay printed: stdout is the log as it was appended.
    void ClearLog() override {}
    void EnableStepTexts() override {}
    void EnableInputs(bool) override {}
    int Board() override { return board_; }

private:
    int board_;
};

/// The system's word on the unit at path, and the library's serial number where it has none.
station::UnitIdentity UnitOf(const std::string& path, std::uint32_t vendorId,
                             std::uint32_t productId) {
    station::UnitIdentity unit = station::UnitOfPort(path);
    for (const hid::DeviceEntry& d : hid::HidLink::ListDevices(vendorId, productId)) {
        if (d.path == path && unit.serialNumber.empty())
            unit.serialNumber = d.serialNumber;
    }
    if (unit.usbId.empty()) {
        char id[16];
        std::snprintf(id, sizeof id, "%04x:%04x", static_cast<unsigned>(vendorId),
                      static_cast<unsigned>(productId));
        unit.usbId = id;
    }
    return unit;
}

/// found: the path of the device the run attached, when device is empty.
BoardResult RunHidBoard(const UpdateArgs& args, const std::string& device, CliOutput& out,
                        const CliEnv& env, std::string* found) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(args.waitSeconds));
    if (args.waitSeconds > 0) {
        // The same test as the search's: the path exactly as listed (a link was resolved).
        const bool present = WaitUntil(
            [&] {
                for (const hid::DeviceEntry& d :
                     hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId)) {
                    if (device.empty() || d.path == device)
                        return true;
                }
                return false;
            },
            until, env);
        if (!present && Interrupted(env)) {
            *found = device;
            return InterruptedBeforeStart();
        }
    }
    const auto kit = std::make_shared<BoardKit<hid::HidLink>>(boot::kHidStopWaitMs);
    HeadlessLoop& loop = kit->loop;
    hid::HidLink& link = kit->link;
    boot::BootEngine& engine = kit->engine;
    link.LoadHidLibrary();
    link.SetDevicePath(device);
    CliHidView view(out, loop.runner, args.file, args.board);
    // Under --wait, a board that is listed but refuses the open (udev has not yet given its node
    // the group, or it is busy) is tried again until the deadline; then the last reason stands.
    // Its unit is read while it is there: the Display board starts its application and leaves
    // the bus.
    station::UnitIdentity unit;
    hid::RetryingDevice control(
        link, [&](const hid::FindResult&) { return PauseBeforeRetry(until, env); },
        [&](const hid::FindResult& r) {
            if (r.attached)
                unit = UnitOf(link.FoundPath(), hid::kVendorId, hid::kProductId);
        });
    hid::HidUpdateSequence sequence(engine, control, view, loop.queue);
    sequence.SetMode(args.mode);
    sequence.SetHexContent(args.content);
    loop.runner.Attach(sequence);
    BoardResult result =
        RunToEnd(sequence, engine, loop.runner, out, env, [&] { sequence.AbortUpdate(); });
    *found = device.empty() ? link.FoundPath() : device;
    result.unit = unit;
    ParkIfHeld(kit);
    return result;
}

}  // namespace

int RunHid(const UpdateArgs& args, const CliEnv& env) {
    std::vector<std::string> devices = args.devices;
    if (args.allDevices) {
        auto present = [&] {
            // A device listed twice (e.g. once per interface) is one board: driven once.
            devices.clear();
            std::set<std::string> seen;
            for (const hid::DeviceEntry& d :
                 hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId)) {
                if (seen.insert(d.path).second)
                    devices.push_back(d.path);
            }
            return !devices.empty();
        };
        const bool found = present();
        if (args.content == nullptr)
            return RefuseFile(args, "hid", devices, env);
        const std::string started = station::UtcNow();
        if (!found && !(args.waitSeconds > 0 && WaitFor(present, args.waitSeconds, env))) {
            // No board to run: still one result and one record line, for the run.
            CliOutput out(env.out, env.err, args.output);
            BoardResult result = InterruptedBeforeStart();
            if (!Interrupted(env)) {
                out.Error("Device not found");
                result.exitCode = kExitNotOpened;
                result.outcome = "not-opened";
            }
            FinishBoard(args, "hid", "", started, result, out);
            return result.exitCode;
        }
    } else if (args.content == nullptr) {
        return RefuseFile(args, "hid", devices, env);
    }
    if (args.allDevices || devices.size() > 1) {
        return RunBoards(args, "hid", devices, env,
                         [&](const std::string& device, CliOutput& out, std::string* found) {
                             return RunHidBoard(args, device, out, env, found);
                         });
    }
    CliOutput out(env.out, env.err, args.output);
    const std::string device = args.devices.empty() ? std::string() : args.devices.front();
    const std::string started = station::UtcNow();
    std::string found;
    BoardResult result = RunHidBoard(args, device, out, env, &found);
    FinishBoard(args, "hid", found, started, result, out);
    boot::EndProcessIfParked();  // a held board: after its result and its record line
    return result.exitCode;
}

// Finding nothing is not a failure: the exit code is 0 either way. The fields are separated by
// tabs, and the word "serial" tells a serial number from a product name when only one of them is
// there.
int ListDevices(const CliEnv& env) {
    const auto devices = hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId);
    if (devices.empty())
        std::fprintf(env.err, "No bootloader found.\n");  // stdout stays empty for scripts
    for (const hid::DeviceEntry& d : devices) {
        std::fprintf(env.out, "%s", d.path.c_str());
        if (!d.serialNumber.empty())
            std::fprintf(env.out, "\tserial %s", d.serialNumber.c_str());
        if (!d.product.empty())
            std::fprintf(env.out, "\t%s", d.product.c_str());
        std::fprintf(env.out, "\n");
    }
    return 0;
}

}  // namespace cli
