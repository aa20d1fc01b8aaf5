// extract: every hidden file of a carrier into a folder, deciphered when the
// password is given.
#include <sys/stat.h>

#include <cstdio>

#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace tovi::cli {
namespace {

using terminal::Complain;

int Run(const Invocation& inv) {
    const std::string& carrier = inv.args[0];
    const auto dirOption = inv.Value("dir");
    const bool force = inv.Has("force");
    std::string dir = dirOption.value_or(".");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Complain("'" + dir + "' is not a folder");
        return kExitFailure;
    }
    if (!OpenCarrier(carrier)) return kExitFailure;
    const auto password = PasswordOf(inv, false);
    if (!password) return kExitFailure;

    EngineRun run;
    ClsStegano& e = run.engine();
    const EngineRun::Decoded decoded = run.Decode(carrier);
    if (!decoded.found) {
        run.DeleteCopies();
        return kExitFailure;
    }
    bool failed = !decoded.everyCopy;
    const bool unlock = e.areLock() && !password->empty();
    if (unlock) e.Pwd(*password);
    e.ReplaceOutput(force);

    bool completed = false;
    e.Cipher().DecryptionFileComplete = [&completed] { completed = true; };
    const std::vector<std::string> names = HiddenNames(e);
    int written = 0;
    size_t index = 0;
    for (const auto& f : e) {
        const std::string& name = names[index++];
        const std::string dest = dir == "." && !dirOption ? name : dir + "/" + name;
        if (RefuseOutput(dest, force)) {
            failed = true;
            continue;
        }
        bool ok;
        if (unlock) {
            completed = false;
            e.UnLockMe(f->filename, dest);
            ok = completed;
        } else {
            ok = CopyOut(f->filename, dest, force);
        }
        terminal::ClearProgress();
        if (!ok) {
            failed = true;
            continue;
        }
        std::printf("%s\n", dest.c_str());
        std::fflush(stdout);
        ++written;
    }
    if (e.areLock() && password->empty() && written > 0)
        Complain("the files were hidden with a password and are still enciphered; give it with -p or --password-file");
    run.DeleteCopies();
    return failed ? kExitFailure : kExitOk;
}

}  // namespace

const Command& ExtractCommand() {
    static const Command command{
        .name = "extract",
        .summary = "[-p | --password-file FILE] [-d DIR] [--force] CARRIER",
        .usage = {"[-p | --password-file FILE] [-d DIR] [--force] CARRIER"},
        .description =
            "Write every file hidden in CARRIER into DIR (default: the current folder) under the\n"
            "name it carried, and print one line per file written. Files hidden with a password\n"
            "are deciphered when the password is given, and written still enciphered otherwise.",
        .options = {{.name = "dir", .letter = 'd', .value = "DIR", .help = "folder to write into"}, PasswordOption(),
                    PasswordFileOption(), ForceOption("replace files that exist"), QuietOption(true)},
        .exclusive = {kPasswordChoice},
        .arguments = "CARRIER",
        .minArgs = 1,
        .maxArgs = 1,
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
