#include "cli/commands.h"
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

int RunHid(const UpdateArgs& args, const CliEnv& env) {
    CliOutput out(env.out, env.err, args.output);
    if (args.waitSeconds > 0) {
        WaitFor(
            [&] {
                for (const hid::DeviceEntry& d :
                     hid::HidLink::ListDevices(hid::kVendorId, hid::kProductId)) {
                    if (args.device.empty() || d.path == args.device)
                        return true;
                }
                return false;
            },
            args.waitSeconds, env);
    }
    HeadlessLoop loop;
    hid::HidLink link;
    link.LoadHidLibrary();
    link.SetDevicePath(args.device);
    boot::BootEngine engine(link, loop.clock, boot::kHidStopWaitMs);
    CliHidView view(out, loop.runner, args.file, args.board);
    hid::HidUpdateSequence sequence(engine, link, view, loop.queue);
    loop.runner.Attach(sequence);
    return RunToEnd(sequence, engine, loop.runner, out, env, [&] { sequence.AbortUpdate(); });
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
