// list: what a carrier holds, without writing anything.
#include <cstdio>

#include "cli/CliNames.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace tovi::cli {
namespace {

int Run(const Invocation& inv) {
    const std::string& carrier = inv.args[0];
    if (!OpenCarrier(carrier)) return kExitFailure;
    EngineRun run;
    ClsStegano& e = run.engine();
    const EngineRun::Decoded decoded = run.Decode(carrier);
    if (!decoded.found) {
        run.DeleteCopies();
        return kExitFailure;
    }
    const std::vector<std::string> names = HiddenNames(e);
    std::printf("files=%d locked=%s cipher=%s hash=%s\n", int(names.size()), e.areLock() ? "yes" : "no",
                CipherWord(e.EncryptionAlgorithm()).c_str(), HashWord(e.HashAlgorithm()).c_str());
    size_t index = 0;
    for (const auto& f : e) {
        std::string type = f->TypeFile;
        while (!type.empty() && type.back() == ' ') type.pop_back();
        std::printf("%s\t%d\t%s\n", type.c_str(), int(f->LenBytes), names[index++].c_str());
    }
    run.DeleteCopies();
    return decoded.everyCopy ? kExitOk : kExitFailure;
}

}  // namespace

const Command& ListCommand() {
    static const Command command{
        .name = "list",
        .summary = "CARRIER",
        .usage = {"CARRIER"},
        .description = "Print a header line (files=N locked=yes|no cipher=C hash=H), then one line per\n"
                       "hidden file: type, size in bytes and name, separated by tabs.",
        .options = {QuietOption(false)},
        .arguments = "CARRIER",
        .minArgs = 1,
        .maxArgs = 1,
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
