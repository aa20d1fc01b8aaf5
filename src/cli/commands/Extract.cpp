// extract: every hidden file of a carrier into a folder, deciphered when the
// password is given.
#include <sys/stat.h>

#include <cstdio>

#include "cipher/Algorithms.h"
#include "cipher/WrongPassword.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "core/Module.h"
#include "core/PosixIo.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "engine/ExtractNames.h"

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
    const int32_t kind = OpenCarrier(carrier);
    if (kind == kCarrierNone) return kExitFailure;
    const auto text = PasswordOf(inv, false);
    if (!text) return kExitFailure;

    // The hidden files go from the carrier straight to their places: the
    // records are listed (and checked) first, then each body is recovered
    // piece by piece into its output, deciphered on the way when asked.
    EngineRun run(kind);
    ClsStegano& e = run.engine();
    e.ImageFile(carrier);
    std::vector<ClsStegano::HiddenEntry> entries;
    const bool found = e.ListHidden(entries);
    terminal::ClearProgress();
    if (!found) return kExitFailure;
    bool failed = false;
    const bool unlock = e.areLock() && !text->empty();
    const bool modern = unlock && algorithms::SealsNames(e.EncryptionAlgorithm());
    if (unlock) {
        const auto password = PasswordFor(*text, e.EncryptionAlgorithm());
        if (!password) return kExitFailure;
        e.Pwd(*password);
    }
    e.Cipher().ReplaceDestination(force);
    e.ReplaceOutput(force);

    bool completed = false;
    e.Cipher().DecryptionFileComplete = [&completed] { completed = true; };
    int64_t total = 0, before = 0;
    for (const auto& h : entries) total += h.length;
    auto progress = [&](int64_t done) {
        if (total > 0) terminal::ShowProgress(int32_t((before + done) * 100 / total), "Extracting...");
    };
    const std::vector<std::string> names = HiddenNames(entries);
    ExtractNames taken;   // the real names given so far
    int written = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ClsStegano::HiddenEntry& h = entries[i];
        std::string name = names[i];
        // The modern lock's records carry neutral names; the real one is
        // inside the body, read from a private copy of its enciphered bytes.
        std::string spooled;
        if (modern) {
            spooled = e.SpoolHidden(h);
            const std::string real = spooled.empty() ? std::string() : e.UnlockedName(spooled);
            if (real.empty()) {
                RemoveTempFile(spooled);
                failed = true;
                continue;
            }
            name = taken.Take(ExtractName(real, ""));
        }
        const std::string dest = dir == "." && !dirOption ? name : dir + "/" + name;
        bool ok = false;
        int writeError = 0;   // of a plain copy; the cipher service keeps its own
        if (!RefuseOutput(dest, force)) {
            if (modern) {
                completed = false;
                e.UnLockMe(spooled, dest);
                ok = completed;
            } else if (unlock) {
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
                ok = CopyHiddenOut(e, h, dest, force, progress, writeError);
            }
        }
        if (!spooled.empty()) RemoveTempFile(spooled);
        before += h.length;
        terminal::ClearProgress();
        if (!ok) {
            failed = true;
            // A full disk or folder fails every file after it the same way:
            // stop at the first, rather than repeat it for each record left.
            const std::string folder = dirOption ? dir : std::string(".");
            if (SaysStorageFull(writeError) || NoRoomLeftIn(folder)) {
                Complain("stopped after " + std::to_string(written) + " of " + std::to_string(entries.size()) +
                         " files: '" + folder + "' has no room for more");
                break;
            }
            continue;
        }
        std::printf("%s\n", dest.c_str());
        std::fflush(stdout);
        ++written;
    }
    if (e.areLock() && text->empty() && written > 0)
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
            "are deciphered when the password is given, and written still enciphered otherwise;\n"
            "files of the modern lock get back their full names then.",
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
