#include "cli/commands.h"
#include "serial_updater/port_list.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"

namespace cli {
namespace {

class CliSerialView final : public serial::SerialView, HeadlessView {
public:
    CliSerialView(CliOutput& out, seq::SequenceRunner& runner, std::string file, std::string port)
        : HeadlessView(out, runner, std::move(file)), port_(std::move(port)) {}

    void AppendLog(const std::string& text) override { out_.Log(text); }
    void ShowMessage(const std::string& text, seq::MessageIcon) override { out_.Error(text); }
    void Pause(std::uint32_t ms) override { runner_.Pause(ms); }
    void StartTimer(std::uint32_t periodMs) override { runner_.StartTimer(periodMs); }
    void StopTimer() override { runner_.StopTimer(); }
    void ShowProgress(bool) override {}
    void SetProgress(std::uint32_t, std::uint32_t) override {}
    std::string HexPath() override { return file_; }
    std::string GetPortName() override { return port_; }
    void DisableInputsForUpdate() override {}
    void RestoreControls() override {}

private:
    std::string port_;
};

}  // namespace

int RunSerial(const UpdateArgs& args, const CliEnv& env) {
    CliOutput out(env.out, env.err, args.output);
    if (args.waitSeconds > 0) {
        WaitFor([&] { return serial::SerialLink::PortPresent(args.port); }, args.waitSeconds, env);
    }
    boot::SystemClock clock;
    serial::SerialLink link;
    boot::BootEngine engine(link, clock, boot::kSerialStopWaitMs);
    boot::NotificationQueue queue;
    boot::SystemEventWaiter waiter;
    seq::SequenceRunner runner(clock, waiter, queue);
    CliSerialView view(out, runner, args.file, args.port);
    serial::SerialUpdateSequence sequence(engine, link, view, queue);
    runner.Attach(sequence);
    return RunToEnd(sequence, engine, runner, out, env, args.file, [&] { sequence.OnAbortClick(); });
}

int ListPorts(const CliEnv& env) {
    for (const serial::PortEntry& port : serial::ListSerialPorts()) {
        std::fprintf(env.out, "%s", port.name.c_str());
        if (!port.usbId.empty()) std::fprintf(env.out, "\t%s", port.usbId.c_str());
        if (!port.description.empty()) std::fprintf(env.out, "\t%s", port.description.c_str());
        std::fprintf(env.out, "\n");
    }
    return 0;
}

}  // namespace cli
