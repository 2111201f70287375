#include <stdexcept>
#include <vector>

#include "cli/commands.h"
#include "cli/platform.h"
#include "serial_updater/port_list.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"

namespace cli {
namespace {

class CliSerialView final : public HeadlessView<serial::SerialView> {
public:
    CliSerialView(CliOutput& out, seq::SequenceRunner& runner, std::string file, std::string port)
        : HeadlessView(out, runner, std::move(file)), port_(std::move(port)) {}

    std::string GetPortName() override { return port_; }
    void DisableInputsForUpdate() override {}
    void RestoreControls() override {}

private:
    std::string port_;
};

}  // namespace

namespace {

BoardResult RunSerialBoard(const UpdateArgs& args, const std::string& port, CliOutput& out,
                           const CliEnv& env) {
    if (args.waitSeconds > 0 &&
        !WaitFor([&] { return serial::SerialLink::PortPresent(port); }, args.waitSeconds, env) &&
        Interrupted(env)) {
        return InterruptedBeforeStart(out);  // opening the port now would only fail
    }
    HeadlessLoop loop;
    serial::SerialLink link;
    boot::BootEngine engine(link, loop.clock, boot::kSerialStopWaitMs);
    CliSerialView view(out, loop.runner, args.file, port);
    serial::SerialUpdateSequence sequence(engine, link, view, loop.queue);
    sequence.SetMode(args.mode);
    sequence.SetHexContent(args.content);
    loop.runner.Attach(sequence);
    return RunToEnd(sequence, engine, loop.runner, out, env, [&] { sequence.OnAbortClick(); });
}

}  // namespace

int RunSerial(const UpdateArgs& args, const CliEnv& env) {
    if (args.content == nullptr)
        return RefuseFile(args, "serial", args.ports, env);
    if (args.ports.size() > 1) {
        return RunBoards(args, "serial", args.ports, env,
                         [&](const std::string& port, CliOutput& out, std::string*) {
                             return RunSerialBoard(args, port, out, env);
                         });
    }
    CliOutput out(env.out, env.err, args.output);
    const std::string port = args.ports.front();
    const std::string started = UtcNow();
    const BoardResult result = RunSerialBoard(args, port, out, env);
    RecordRun(args, "serial", port, started, result, out);
    return result.exitCode;
}

int ListPorts(const CliEnv& env) {
    std::vector<serial::PortEntry> ports;
    try {
        ports = serial::ListSerialPorts();
    } catch (const std::runtime_error& e) {
        std::fprintf(env.err, "error: %s\n", e.what());
        return kExitNotOpened;
    }
    for (const serial::PortEntry& port : ports) {
        std::fprintf(env.out, "%s", port.name.c_str());
        if (!port.usbId.empty())
            std::fprintf(env.out, "\t%s", port.usbId.c_str());
        if (!port.description.empty())
            std::fprintf(env.out, "\t%s", port.description.c_str());
        std::fprintf(env.out, "\n");
    }
    if (ports.empty())
        std::fprintf(env.err, "No serial port found.\n");  // stdout stays empty for scripts
    return 0;
}

}  // namespace cli
