// capacity: the largest single file a carrier can hide.
#include <cstdio>
#include <string>

#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "engine/AdaptiveCarrier.h"

namespace tovi::cli {
namespace {

int Run(const Invocation& inv) {
    const std::string& carrier = inv.args[0];
    const int32_t kind = OpenCarrier(carrier);
    if (kind == kCarrierNone) return kExitFailure;
    EngineRun run(kind);
    ClsStegano& e = run.engine();
    if (!run.SetCarrier(carrier)) return kExitFailure;
    if (inv.Has("stealth")) {
        // The stealth layout's room under its rate cap, whatever the password.
        e.EncryptionAlgorithm(kDefaultHideWithPassword);
        e.EncrypMe(true);
    }
    // The engine's own fit check, so that what is printed is what hide takes.
    // Its refusal speaks of attached files, of which capacity has none: a
    // carrier without room is said to be one.
    std::string refusal;
    e.SomeError = [&refusal](const std::string& text) { refusal = text; };
    int64_t bytes = 0;
    if (!e.LargestFile(bytes)) {
        if (bytes < 0)
            terminal::Complain("'" + ShownName(carrier) + "' has no room to hide anything, not even an empty file" +
                               (inv.Has("stealth") ? " under the stealth layout's rate cap" : ""));
        else
            terminal::Say(refusal);
        return kExitFailure;
    }
    // The stealth layout carries each name inside: the figure is for the
    // file and its name together, as the third field says.
    std::printf("%lld\t%.3f KB%s\n", static_cast<long long>(bytes), double(bytes) / 1024.0,
                inv.Has("stealth") ? "\tfile and name together (name in UTF-8 bytes)" : "");
    return kExitOk;
}

// The cap's figure comes from the layout, so that the help follows it.
std::string Description() {
    char cap[16], first[16];
    std::snprintf(cap, sizeof cap, "%.2f", AdaptiveCapRate());
    std::snprintf(first, sizeof first, "%.2f", AdaptiveJpegCapRate());
    return "Print the size of the largest single file CARRIER can hide, in bytes and in KB,\n"
           "separated by a tab. Several files fit when their sizes add up to no more than that,\n"
           "less 34 bytes for each file after the first.\n"
           "With --stealth, the room of the stealth layout at its rate cap: " +
           std::string(cap) +
           " hidden bits per sample\n"
           "it may change in a BMP, PNG or WAV carrier (never one in a flat run or at the end of\n"
           "its range), " + std::string(first) +
            " per nonzero AC coefficient in a JPEG photograph. A file's size and its\n"
           "name's length in UTF-8 bytes may add up to the figure, which a third field says; each\n"
           "file after the first costs 10 bytes more. A carrier without room for even an empty\n"
           "file is said to be one (status 1).";
}

}  // namespace

const Command& CapacityCommand() {
    static const std::string description = Description();
    static const Command command{
        .name = "capacity",
        .summary = "[--stealth] CARRIER",
        .usage = {"[--stealth] CARRIER"},
        .description = description,
        .options = {{.name = "stealth", .help = "the stealth layout's room at its rate cap"},
                    QuietOption(false)},
        .arguments = "CARRIER",
        .minArgs = 1,
        .maxArgs = 1,
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
