// extract: every hidden file of a carrier into a folder, deciphered when the
// password is given.
#include <sys/stat.h>

#include <cstdio>

#include "cipher/WrongPassword.h"
#include "cli/Terminal.h"
#include "core/PosixIo.h"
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

    // The hidden files go from the carrier straight to their places: the
    // records are listed (and checked) first, then each body is recovered
    // piece by piece into its output, deciphered on the way when asked.
    EngineRun run;
    ClsStegano& e = run.engine();
    e.ImageFile(carrier);
    std::vector<ClsStegano::HiddenEntry> entries;
    const bool found = e.ListHidden(entries);
    terminal::ClearProgress();
    if (!found) return kExitFailure;
    bool failed = false;
    const bool unlock = e.areLock() && !password->empty();
    if (unlock) e.Pwd(*password);
    e.Cipher().ReplaceDestination(force);

    bool completed = false;
    e.Cipher().DecryptionFileComplete = [&completed] { completed = true; };
    int64_t total = 0, before = 0;
    for (const auto& h : entries) total += h.length;
    auto progress = [&](int64_t done) {
        if (total > 0) terminal::ShowProgress(int32_t((before + done) * 100 / total), "Extracting...");
    };
    const std::vector<std::string> names = HiddenNames(entries);
    int written = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ClsStegano::HiddenEntry& h = entries[i];
        const std::string& name = names[i];
        const std::string dest = dir == "." && !dirOption ? name : dir + "/" + name;
        bool ok = false;
        if (!RefuseOutput(dest, force)) {
            if (unlock) {
                if (!CanTellWrongPassword(e.EncryptionAlgorithm(), h.length, e.Cipher().ChunkSize()))
                    Complain(name + ": " + kCannotTellWrongPassword);
                completed = false;
                int64_t done = 0;
                e.Cipher().DecryptStreamToDestFile(
                    [&](uint8_t* buf, size_t n) {
                        if (!e.ReadHidden(h, done, buf, n)) return false;
                        done += int64_t(n);
                        progress(done);
                        return true;
                    },
                    h.length, dest);
                ok = completed;
            } else {
                ok = CopyHiddenOut(e, h, dest, force, progress);
            }
        }
        before += h.length;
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
