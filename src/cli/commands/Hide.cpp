// hide: files into the low bits of a carrier, enciphered when a password is given.
#include <utility>

#include "cipher/Algorithms.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "core/PosixIo.h"
#include "engine/ExtractNames.h"
#include "engine/HiddenBlock.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi::cli {
namespace {

using terminal::Complain;

// After AddFile refused `file`: when its size is what stands in the way, the
// sizes and where the figure comes from. The engine's own text came first.
void ExplainNoRoom(ClsStegano& e, const std::string& carrier, const std::string& file, bool allowDetectable) {
    const bool stealth = !e.VisibleBlockChosen();
    const int64_t size = FileLength(file);
    // The stealth layout carries the name inside: it counts against the room too.
    const int64_t name = stealth ? int64_t(GetFileTitle(GetShortName(file)).size()) : 0;
    auto room = [&e](bool allow) {
        const auto say = std::exchange(e.SomeError, [](const std::string&) {});
        const bool before = e.AllowDetectable();
        e.AllowDetectable(allow);
        int64_t bytes = 0;
        if (!e.LargestFile(bytes)) bytes = -1;
        e.AllowDetectable(before);
        e.SomeError = say;
        return bytes;
    };
    const int64_t left = room(allowDetectable);
    if (size < 0 || size + name <= left) return;   // refused for another reason
    const std::string shown = "'" + ShownName(file) + "'";
    const std::string capacity = "tovi-cli capacity " + std::string(stealth ? "--stealth " : "") + CommandWord(carrier);
    const std::string has = left < 0 ? "no room for any file" : "room for " + std::to_string(left) + " bytes more";
    if (!stealth) {
        Complain(shown + " has " + std::to_string(size) + " bytes; '" + ShownName(carrier) + "' has " + has +
                 " (" + capacity + ")");
        return;
    }
    Complain(shown + " takes " + std::to_string(size + name) + " bytes with its name (" + std::to_string(size) +
             " of file, " + std::to_string(name) + " of name); '" + ShownName(carrier) + "' has " + has +
             (allowDetectable ? "" : " under the stealth layout's rate cap") + ", the name counted in (" + capacity +
             ")");
    if (allowDetectable) return;
    if (size + name <= room(true))
        Complain("--allow-detectable hides it above the cap, where detectors can tell the carrier holds hidden data");
    else
        Complain("not even --allow-detectable makes room for it: this carrier holds it at no rate");
}

// The visible block keeps ten characters of a name and its last three: says
// so once, for the first name that does not come back whole.
void NoteCutName(ClsStegano& e) {
    for (const auto& rec : e) {
        const std::string name = GetFileTitle(rec->filename);
        const std::string back = ExtractName(Utf8Left(rec->FileTitle, kTitleBytes), rec->TypeFile);
        if (back == name) continue;
        Complain("note: the visible block keeps " + std::to_string(kTitleBytes) +
                 " characters of a name and its last " + std::to_string(kTypeBytes) + ": '" + ShownName(name) +
                 "' comes back as '" + ShownName(back) +
                 "'; the modern lock (--cipher modern) and the stealth layout (a password without --cipher) keep "
                 "full names");
        return;
    }
}

int Run(const Invocation& inv) {
    const int cipher = CipherOf(inv, kDefaultHideWithPassword);
    const bool stealth = algorithms::IsStealth(cipher);
    // Refused before any work, as a bad command line is.
    if (stealth && !AsksPassword(inv)) {
        Complain("the stealth layout needs a password: give -p or --password-file");
        return kExitUsage;
    }
    if (inv.Has("allow-detectable") && !stealth) {
        Complain("--allow-detectable is for the stealth layout (a password without --cipher, or --cipher stealth)");
        return kExitUsage;
    }
    // Without a password a cipher enciphers nothing: the files would go in as they are.
    if (inv.Has("cipher") && !AsksPassword(inv)) {
        Complain("--cipher " + *inv.Value("cipher") +
                 " needs a password (-p or --password-file); without one the files are hidden as they are, "
                 "not enciphered");
        return kExitUsage;
    }
    WarnIgnoredHash(inv, cipher, AsksPassword(inv));
    const std::string& carrier = inv.args[0];
    const std::string output = *inv.Value("output");
    const bool force = inv.Has("force");
    const int32_t kind = OpenCarrier(carrier);
    if (kind == kCarrierNone) return kExitFailure;
    for (size_t i = 1; i < inv.args.size(); ++i) {
        if (!FileExists(inv.args[i])) {
            Complain("cannot read '" + inv.args[i] + "'");
            return kExitFailure;
        }
    }
    // A PNG or a JPEG is known by its content under any name; the others only by theirs.
    const CarrierKindFacts* facts = FactsOf(kind);
    if (facts && facts->byContent && CarrierKindOfName(output) != kind)
        Complain("warning: '" + output + "' does not end in " + facts->extension +
                 "; extract knows it by its content, other programs may not");
    else if (CarrierKindOfName(output) != kind)
        Complain("warning: '" + output + "' does not end in the carrier's extension; extract will refuse it");
    if (RefuseOutput(output, force)) return kExitFailure;

    const auto text = PasswordOf(inv, true);
    if (!text) return kExitFailure;
    if (RefuseUntypablePassword(*text, cipher)) return kExitFailure;
    const auto password = PasswordFor(*text, cipher);
    if (!password) return kExitFailure;

    EngineRun run(kind);
    ClsStegano& e = run.engine();
    e.EncryptionAlgorithm(cipher);
    // The modern lock and the stealth layout name their own key derivation.
    if (algorithms::HashApplies(cipher)) e.HashAlgorithm(HashOf(inv));
    e.AllowDetectable(inv.Has("allow-detectable"));
    // Set before the carrier and the files, so that what they are charged
    // against is the stealth layout's room under its cap.
    if (!password->empty()) {
        e.Pwd(*password);
        e.EncrypMe(true);
    }
    if (!run.SetCarrier(carrier)) return kExitFailure;
    // The carrier is judged before any file is charged against it, as
    // capacity judges it: a carrier that is not one says so, not "too long".
    int64_t largest = 0;
    if (!e.LargestFile(largest)) return kExitFailure;
    for (size_t i = 1; i < inv.args.size(); ++i) {
        const std::string& file = inv.args[i];
        // The title the windows give: the name without its last four characters.
        const std::string name = GetFileTitle(file);
        const std::string title = Utf8Length(name) > 4 ? Utf8Left(name, Utf8Length(name) - 4) : std::string();
        if (!e.AddFile(file, title, "f0" + std::to_string(i))) {
            ExplainNoRoom(e, carrier, file, inv.Has("allow-detectable"));
            return kExitFailure;
        }
    }
    if (!stealth && !algorithms::SealsNames(cipher)) NoteCutName(e);

    e.Encodeit();
    bool ok = e.EncodeSucceeded();
    if (ok) {
        e.ReplaceOutput(force);
        e.OutputImageFile(output);
        e.Save2File();
        ok = e.SaveSucceeded();
    }
    terminal::ClearProgress();
    run.DeleteCopies();
    return ok ? kExitOk : kExitFailure;
}

}  // namespace

const Command& HideCommand() {
    static const std::string description =
        "Hide FILE... in the low bits of CARRIER (" + JoinWords(CarrierExtensions(), ", ", " or ") +
        ") and write the result to OUTPUT.\n"
        "With a password the files go into the stealth layout: no visible block, nothing that\n"
        "tells the carrier from a clean one without the password; a picture's or a sound's\n"
        "samples change only where the content is busy, under a rate cap (capacity --stealth)\n"
        "unless --allow-detectable. --cipher modern keeps a visible block locked\n"
        "with the modern lock, which the Windows program lists but cannot open; the other\n"
        "ciphers (key from a hash H of the password, default md5) make carriers it opens.\n"
        "Without a password the files are hidden as they are, in the visible block.";
    static const Command command{
        .name = "hide",
        .summary = "[-p | --password-file FILE] [--cipher C] [--hash H] -o OUTPUT CARRIER FILE...",
        .usage = {"[-p | --password-file FILE] [--cipher C] [--hash H] [--allow-detectable]",
                  "[--force] -o OUTPUT CARRIER FILE..."},
        .description = description,
        .options = {{.name = "output",
                     .letter = 'o',
                     .value = "OUTPUT",
                     .help = "carrier file to write (never replaced without --force)",
                     .required = true},
                    PasswordOption(), PasswordFileOption(), CipherOption(true), HashOption(false),
                    {.name = "allow-detectable",
                     .help = "let stealth go above its rate cap (easier to detect)"},
                    ForceOption("replace OUTPUT if it exists"), QuietOption(true)},
        .exclusive = {kPasswordChoice},
        .arguments = "CARRIER FILE...",
        .minArgs = 2,
        .maxArgs = size_t(-1),
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
