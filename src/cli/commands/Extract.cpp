// extract: every hidden file of a carrier into a folder, deciphered when the
// password is given.
#include <cstdio>

#include "cipher/Algorithms.h"
#include "cipher/WrongPassword.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "core/Module.h"
#include "core/OutputFile.h"
#include "core/PosixIo.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "engine/Extraction.h"

namespace tovi::cli {
namespace {

using terminal::Complain;

int Run(const Invocation& inv) {
    const std::string& carrier = inv.args[0];
    const auto dirOption = inv.Value("dir");
    const bool force = inv.Has("force");
    std::string dir = dirOption.value_or(".");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // A missing folder is made, as unzip -d does, but only once there is
    // something to write into it; what stands in the way is said at once.
    bool makeDir = false;
    if (OutputOutcome r = OutputFile::Folder(dir, false, &makeDir); !r) {
        Complain(r.message);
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
    Extraction extraction(e);
    std::vector<ClsStegano::HiddenEntry> entries;
    const bool found = FindHidden(extraction, *text, entries);
    terminal::ClearProgress();
    if (!found) return kExitFailure;
    const bool stealth = extraction.Stealth();
    const bool unlock = (stealth || extraction.Locked()) && !text->empty();
    if (unlock && !stealth && !PasswordFor(*text, e.EncryptionAlgorithm())) return kExitFailure;
    const std::string password = unlock ? *text : std::string();

    int64_t total = 0, before = 0;
    for (const auto& h : entries) total += h.length;
    auto progress = [&](int64_t done) {
        if (total > 0) terminal::ShowProgress(int32_t((before + done) * 100 / total), "Extracting...");
    };
    ExtractOutcome naming;
    std::vector<std::string> notes;
    const std::vector<std::string> names = extraction.Names(entries, password, naming, notes);
    for (const std::string& note : notes)
        if (!note.empty()) terminal::Say(note);
    if (!naming.Written()) {
        terminal::Say(naming.message);
        // Named as list shows them without the password.
        ExtractOutcome ignored;
        std::vector<std::string> none;
        const std::vector<std::string> neutral = extraction.Names(entries, std::string(), ignored, none);
        std::string unread;
        for (size_t i = 0; i < entries.size(); ++i)
            if (names[i].empty()) unread += (unread.empty() ? "" : ", ") + ShownName(neutral[i]);
        Complain("'" + ShownName(carrier) + "': " + unread + " not written");
    }
    bool failed = !naming.Written();
    if (makeDir) {
        if (OutputOutcome r = OutputFile::Folder(dir, true); !r) {
            Complain(r.message);
            return kExitFailure;
        }
    }
    int written = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ClsStegano::HiddenEntry& h = entries[i];
        if (names[i].empty()) continue;   // its real name could not be read; said above
        const std::string dest = dir == "." && !dirOption ? names[i] : dir + "/" + names[i];
        ExtractOutcome o = ExtractOutcome{ExtractOutcome::Kind::kCannotWrite, {}, 0};
        if (!RefuseOutput(dest, force)) {
            o = extraction.Write(h, password, dest, force, progress);
            if (o.kind == ExtractOutcome::Kind::kCannotTell) Complain(names[i] + ": " + o.message);
        }
        before += h.length;
        terminal::ClearProgress();
        if (!o.Written()) {
            failed = true;
            if (!o.message.empty()) ShowExtractFailure(dest, o, unlock);
            if (o.kind == ExtractOutcome::Kind::kWrongPassword || o.kind == ExtractOutcome::Kind::kDamaged)
                Complain("'" + ShownName(dest) + "' from '" + ShownName(carrier) + "' was not written");
            // A full disk or folder fails every file after it the same way:
            // stop at the first, rather than repeat it for each record left.
            const std::string folder = dirOption ? dir : std::string(".");
            if (SaysStorageFull(o.error) || NoRoomLeftIn(folder)) {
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
    if (!stealth && e.areLock() && text->empty() && written > 0)
        Complain("the files were hidden with a password and are still enciphered; give it with -p or --password-file: "
                 "tovi-cli extract -p --force" + (dirOption ? " -d " + CommandWord(dir) : std::string()) + " " +
                 CommandWord(carrier));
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
            "files of the modern lock get back their full names then. A carrier without a visible\n"
            "block is read for the stealth layout when the password is given. \"No hidden files\n"
            "found\" (status 1, nothing written) when neither holds anything.",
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
