#include <mutex>
#include <set>

#include "cli/commands.h"
#include "cli/platform.h"
#ifdef _WIN32
#include "hid_updater/hid_link_win.h"
#else
#include "hid_updater/hid_link.h"
#endif
#include "hid_updater/hid_update_sequence.h"

namespace cli {
namespace {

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

}  // namespace

namespace {

/// Finding and closing devices one board at a time: several boards' Update clicks may
/// enumerate and open at once, which the HID library does not promise to take.
class SerializedDevice final : public hid::HidDeviceControl {
public:
    explicit SerializedDevice(hid::HidLink& link) : link_(link) {}
    hid::FindResult FindDevice(std::uint32_t vendorId, std::uint32_t productId) override {
        std::lock_guard<std::mutex> lock(Mutex());
        return link_.FindDevice(vendorId, productId);
    }
    void CloseDevice() override {
        std::lock_guard<std::mutex> lock(Mutex());
        link_.CloseDevice();
    }
    bool Attached() const override { return link_.Attached(); }
    bool BoardDisconnected() const override { return link_.BoardDisconnected(); }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    hid::HidLink& link_;
};

/// found: the path of the device the run attached, when device is empty.
BoardResult RunHidBoard(const UpdateArgs& args, const std::string& device, CliOutput& out,
                        const CliEnv& env, std::string* found) {
    if (args.waitSeconds > 0) {
        // The same test as the search's: the path exactly as listed (a link was resolved).
        const bool present = WaitFor(
            [&] {
                for (const hid::DeviceEntry& d :
                     hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId)) {
                    if (device.empty() || d.path == device)
                        return true;
                }
                return false;
            },
            args.waitSeconds, env);
        if (!present && Interrupted(env)) {
            *found = device;
            return InterruptedBeforeStart(out);
        }
    }
    HeadlessLoop loop;
    hid::HidLink link;
    link.LoadHidLibrary();
    link.SetDevicePath(device);
    boot::BootEngine engine(link, loop.clock, boot::kHidStopWaitMs);
    CliHidView view(out, loop.runner, args.file, args.board);
    SerializedDevice control(link);
    hid::HidUpdateSequence sequence(engine, control, view, loop.queue);
    sequence.SetMode(args.mode);
    sequence.SetHexContent(args.content);
    loop.runner.Attach(sequence);
    const BoardResult result =
        RunToEnd(sequence, engine, loop.runner, out, env, [&] { sequence.AbortUpdate(); });
    *found = device.empty() ? link.FoundPath() : device;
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
        if (!found && !(args.waitSeconds > 0 && WaitFor(present, args.waitSeconds, env))) {
            CliOutput out(env.out, env.err, args.output);
            if (Interrupted(env)) {
                InterruptedBeforeStart(out);
                return kExitInterrupted;
            }
            out.Error("Device not found");
            out.Result("not-opened", kExitNotOpened);
            return kExitNotOpened;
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
    const std::string started = UtcNow();
    std::string found;
    const BoardResult result = RunHidBoard(args, device, out, env, &found);
    RecordRun(args, "hid", found, started, result, out);
    return result.exitCode;
}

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
