#include "cli/commands.h"
#include "cli/platform.h"
#include "hid_updater/hid_link.h"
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

/// found: the path of the device the run attached, when device is empty.
BoardResult RunHidBoard(const UpdateArgs& args, const std::string& device, CliOutput& out,
                        const CliEnv& env, std::string* found) {
    if (args.waitSeconds > 0) {
        WaitFor(
            [&] {
                for (const hid::DeviceEntry& d :
                     hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId)) {
                    if (device.empty() || d.path == device)
                        return true;
                }
                return false;
            },
            args.waitSeconds, env);
    }
    HeadlessLoop loop;
    hid::HidLink link;
    link.LoadHidLibrary();
    link.SetDevicePath(device);
    boot::BootEngine engine(link, loop.clock, boot::kHidStopWaitMs);
    CliHidView view(out, loop.runner, args.file, args.board);
    hid::HidUpdateSequence sequence(engine, link, view, loop.queue);
    sequence.SetMode(args.mode);
    loop.runner.Attach(sequence);
    const BoardResult result =
        RunToEnd(sequence, engine, loop.runner, out, env, [&] { sequence.AbortUpdate(); });
    *found = device.empty() ? link.FoundPath() : device;
    return result;
}

}  // namespace

int RunHid(const UpdateArgs& args, const CliEnv& env) {
    CliOutput out(env.out, env.err, args.output);
    const std::string device = args.devices.empty() ? std::string() : args.devices.front();
    const std::string started = UtcNow();
    std::string found;
    const BoardResult result = RunHidBoard(args, device, out, env, &found);
    RecordRun(args, "hid", found, started, result, out);
    return result.exitCode;
}

int ListDevices(const CliEnv& env) {
    for (const hid::DeviceEntry& d : hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId)) {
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
