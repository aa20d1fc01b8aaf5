// list: what a carrier holds, without writing anything.
#include <cstdio>
#include <vector>

#include "cipher/Algorithms.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "engine/ExtractNames.h"

namespace tovi::cli {
namespace {

void PrintHeaderLine(ClsStegano& e, int32_t files) {
    std::printf("files=%d locked=%s cipher=%s hash=%s\n", int(files), e.areLock() ? "yes" : "no",
                CipherWord(e.EncryptionAlgorithm()).c_str(), HashWord(e.HashAlgorithm()).c_str());
}

void PrintEntry(const ClsStegano::HiddenEntry& h, const std::string& name) {
    // The type comes from the carrier: nothing of it may steer the terminal.
    const std::string type = ShownType(h.type);
    std::printf("%s\t%d\t%s\n", type.c_str(), int(h.length), name.c_str());
}

// Without a password the records are printed as they are read, never
// collected: the names taken so far are all that is kept.
int ListAsRead(EngineRun& run) {
    ClsStegano& e = run.engine();
    ExtractNames names;
    const bool ok = e.WalkHidden(
        [&e](int32_t files) {
            terminal::ClearProgress();
            PrintHeaderLine(e, files);
        },
        [&names](const ClsStegano::HiddenEntry& h) {
            PrintEntry(h, names.Take(ExtractName(h.title, h.type)));
            return true;
        });
    std::fflush(stdout);
    terminal::ClearProgress();
    return ok ? kExitOk : kExitFailure;
}

int Run(const Invocation& inv) {
    const std::string& carrier = inv.args[0];
    const int32_t kind = OpenCarrier(carrier);
    if (kind == kCarrierNone) return kExitFailure;
    EngineRun run(kind);
    ClsStegano& e = run.engine();
    e.ImageFile(carrier);
    if (!AsksPassword(inv)) return ListAsRead(run);
    std::vector<ClsStegano::HiddenEntry> entries;
    const bool found = e.ListHidden(entries);
    terminal::ClearProgress();
    if (!found) return kExitFailure;
    std::vector<std::string> names = HiddenNames(entries);
    // With the password, the modern lock's neutral names give way to the real
    // ones, which only the unpacked bodies hold.
    bool failed = false;
    if (e.areLock() && algorithms::SealsNames(e.EncryptionAlgorithm())) {
        const auto text = PasswordOf(inv, false);
        if (!text) return kExitFailure;
        const auto password = PasswordFor(*text, e.EncryptionAlgorithm());
        if (!password) return kExitFailure;
        const EngineRun::Decoded decoded = run.Decode(carrier);
        if (!decoded.found) {
            run.DeleteCopies();
            return kExitFailure;
        }
        e.Pwd(*password);
        const std::vector<std::string> real = UnlockedNames(e);
        run.DeleteCopies();
        for (size_t i = 0; i < names.size() && i < real.size(); ++i) {
            if (real[i].empty())
                failed = true;
            else
                names[i] = real[i];
        }
    }
    PrintHeaderLine(e, int32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) PrintEntry(entries[i], names[i]);
    return failed ? kExitFailure : kExitOk;
}

}  // namespace

const Command& ListCommand() {
    static const Command command{
        .name = "list",
        .summary = "[-p | --password-file FILE] CARRIER",
        .usage = {"[-p | --password-file FILE] CARRIER"},
        .description = "Print a header line (files=N locked=yes|no cipher=C hash=H), then one line per\n"
                       "hidden file: type, size in bytes and name, separated by tabs. Files of the\n"
                       "modern lock show neutral names (locked01.dat, ...) unless the password is given.",
        .options = {PasswordOption(), PasswordFileOption(), QuietOption(false)},
        .exclusive = {kPasswordChoice},
        .arguments = "CARRIER",
        .minArgs = 1,
        .maxArgs = 1,
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
