// list: what a carrier holds, without writing anything.
#include <cstdio>
#include <vector>

#include "cipher/Algorithms.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "core/CodePage.h"
#include "engine/HiddenBlock.h"
#include "engine/ExtractNames.h"
#include "engine/Extraction.h"

namespace tovi::cli {
namespace {

void PrintHeaderLine(bool locked, int cipher, int hash, int32_t files) {
    std::printf("files=%d locked=%s cipher=%s hash=%s\n", int(files), locked ? "yes" : "no", CipherWord(cipher).c_str(),
                HashWord(hash).c_str());
}
void PrintHeaderLine(ClsStegano& e, int32_t files) {
    PrintHeaderLine(e.areLock(), e.EncryptionAlgorithm(), e.HashAlgorithm(), files);
}

// `size` is the stored length, or the file's own where the password let it be read.
// The stealth layout keeps no type: the name's last three characters are its
// type, as they are of every file the visible block takes.
void PrintEntry(const ClsStegano::HiddenEntry& h, const std::string& name, int64_t size, bool stealth = false) {
    // The type comes from the carrier: nothing of it may steer the terminal.
    const std::string type = ShownType(stealth ? Utf8Right(name, kTypeBytes) : h.type);
    std::printf("%s\t%lld\t%s\n", type.c_str(), static_cast<long long>(size), name.c_str());
}

// Without a password the records are printed as they are read, never
// collected: the names taken so far are all that is kept.
int ListAsRead(EngineRun& run) {
    ClsStegano& e = run.engine();
    // Without a visible block there is nothing to list: said as for any
    // carrier where nothing is found, the stealth layout's among them.
    bool none = false;
    e.SomeError = [&e, &none, say = e.SomeError](const std::string& text) {
        if (e.NoVisibleBlock())
            none = true;
        else
            say(text);
    };
    ExtractNames names;
    const bool ok = e.WalkHidden(
        [&e](int32_t files) {
            terminal::ClearProgress();
            PrintHeaderLine(e, files);
        },
        [&names](const ClsStegano::HiddenEntry& h) {
            PrintEntry(h, names.Take(ExtractName(h.title, h.type)), h.length);
            return true;
        });
    std::fflush(stdout);
    terminal::ClearProgress();
    if (none) terminal::Say(kNothingHidden);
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
    const auto text = PasswordOf(inv, false);
    if (!text) return kExitFailure;
    Extraction extraction(e);
    std::vector<ClsStegano::HiddenEntry> entries;
    const bool found = FindHidden(extraction, *text, entries);
    terminal::ClearProgress();
    if (!found) return kExitFailure;
    const bool stealth = extraction.Stealth();
    // With the password, the modern lock's neutral names give way to the real
    // ones, read from each body's sealed name message alone; the stealth
    // layout's names came with its entries.
    const std::string password = extraction.Modern() || stealth ? *text : std::string();
    ExtractOutcome naming;
    std::vector<std::string> notes;
    std::vector<int64_t> sizes;
    std::vector<std::string> names = extraction.Names(entries, password, naming, notes, &sizes);
    for (const std::string& note : notes)
        if (!note.empty()) terminal::Say(note);
    if (!naming.Written()) terminal::Say(naming.message);
    // A name that could not be read is shown as the record carried it.
    std::vector<std::string> none;
    const std::vector<std::string> neutral = extraction.Names(entries, std::string(), naming, none);
    std::string unread;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].empty()) {
            names[i] = neutral[i];
            unread += (unread.empty() ? "" : ", ") + ShownName(neutral[i]);
        }
    const bool failed = !unread.empty();
    if (stealth)
        PrintHeaderLine(true, algorithms::kStealth, algorithms::CipherAt(algorithms::kStealth).ownHash,
                        int32_t(entries.size()));
    else
        PrintHeaderLine(e, int32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) PrintEntry(entries[i], names[i], sizes[i], stealth);
    std::fflush(stdout);
    if (failed)
        terminal::Complain("'" + ShownName(carrier) + "': the real name and size of " + unread + " could not be read");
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
                       "modern lock show neutral names (locked01.dat, ...) and the sizes of their sealed\n"
                       "bodies unless the password is given; with it, their real names and sizes.\n"
                       "A carrier without a visible block is read for the stealth layout when the password\n"
                       "is given. \"No hidden files found\" (status 1) when neither holds anything.",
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
