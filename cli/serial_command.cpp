#include <chrono>
#include <stdexcept>
#include <vector>

#include "cli/commands.h"
#include "cli/platform.h"
#include "serial_updater/port_list.h"
#include "serial_updater/serial_link.h"
#include "serial_updater/serial_update_sequence.h"
#include "station/outcome.h"

namespace cli {
namespace {

// There are no controls on a command line, so the two hooks that lock and restore them do nothing.
// The port name stays the same for the whole run.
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

BoardResult RunSerialBoard(const UpdateArgs& args, const std::string& port, CliOutput& out,
                           const CliEnv& env) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(args.waitSeconds));
    if (args.waitSeconds > 0 &&
        !WaitUntil([&] { return serial::SerialLink::PortPresent(port); }, until, env) &&
        Interrupted(env)) {
        return InterruptedBeforeStart();  // opening the port now would only fail
    }
    const auto kit = std::make_shared<BoardKit<serial::SerialLink>>(boot::kSerialStopWaitMs);
    HeadlessLoop& loop = kit->loop;
    boot::BootEngine& engine = kit->engine;
    CliSerialView view(out, loop.runner, args.file, port);
    // Under --wait, a port that exists but refuses the open (no permission yet, busy, a modem
    // manager probing it) is tried again until the deadline; then the last reason stands.
    serial::RetryingPort control(
        kit->link, [&](const serial::PortOpenResult&) { return PauseBeforeRetry(until, env); });
    serial::SerialUpdateSequence sequence(engine, control, view, loop.queue);
    sequence.SetMode(args.mode);
    sequence.SetHexContent(args.content);
    loop.runner.Attach(sequence);
    // Read before the run: a board that passes restarts, and its port may be gone at the end.
    const station::UnitIdentity unit = station::UnitOfPort(serial::SerialLink::DevicePath(port));
    BoardResult result =
        RunToEnd(sequence, engine, loop.runner, out, env, [&] { sequence.OnAbortClick(); });
    result.unit = unit;
    ParkIfHeld(kit);
    return result;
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
    const std::string started = station::UtcNow();
    BoardResult result = RunSerialBoard(args, port, out, env);
    FinishBoard(args, "serial", port, started, result, out);
    boot::EndProcessIfParked();  // a held board: after its result and its record line
    return result.exitCode;
}

// Prints one port per line with tabs between the fields, leaving out an empty field together with
// its tab. Finding no port is still a success; a failed listing returns kExitNotOpened.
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
