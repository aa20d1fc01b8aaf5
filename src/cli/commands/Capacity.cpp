// capacity: how many bytes a carrier can hide.
#include <cstdio>

#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace tovi::cli {
namespace {

int Run(const Invocation& inv) {
    const std::string& carrier = inv.args[0];
    if (!OpenCarrier(carrier)) return kExitFailure;
    EngineRun run;
    if (!run.SetCarrier(carrier)) return kExitFailure;
    const int32_t bytes = run.engine().BytesTotal();
    std::printf("%d\t%.3f KB\n", int(bytes), double(bytes) / 1024.0);
    return kExitOk;
}

}  // namespace

const Command& CapacityCommand() {
    static const Command command{
        .name = "capacity",
        .summary = "CARRIER",
        .usage = {"CARRIER"},
        .description = "Print how many bytes CARRIER can hide, in bytes and in KB, separated by a tab.\n"
                       "Each hidden file costs its size plus 17 bytes.",
        .options = {QuietOption(false)},
        .arguments = "CARRIER",
        .minArgs = 1,
        .maxArgs = 1,
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
