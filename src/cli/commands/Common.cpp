/*
 * Holds what the commands share: option definitions with their value checks, the way from the
 * options to a cipher, hash and password, names made fit for a terminal, guarded output files, and
 * the set-up of an engine run. The helpers that can fail print their own message and return an
 * empty or negative answer, so a caller only has to stop. Note the sense of the result: the Refuse
 * functions return true when the command must not go on. Engine messages go through one remembered
 * text, shared by all runs in the process, which drops an immediate repeat.
 */
#include "cli/commands/Common.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cipher/Algorithms.h"
#include "cipher/CryptoProvider.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "core/OutputFile.h"
#include "core/PosixIo.h"
#include "engine/CarrierFile.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi::cli {
namespace {

using terminal::Complain;
using terminal::Say;

std::string Listed(const std::vector<std::string_view>& words) { return JoinWords(words, ", ", ", "); }

// An empty result accepts the word; anything else is the message to show. Where stealth is not
// allowed its name is refused like an unknown one, and the list in the message leaves it out too.
std::string CheckCipher(const std::string& v, bool stealth) {
    const auto index = CipherIndex(v);
    if (index && (stealth || !algorithms::IsStealth(*index))) return {};
    return "unknown cipher '" + v + "' (" + Listed(CipherWords(stealth)) + ")";
}
std::string CheckHideCipher(const std::string& v) { return CheckCipher(v, true); }
std::string CheckFileCipher(const std::string& v) { return CheckCipher(v, false); }
std::string CheckHash(const std::string& v) {
    return HashIndex(v) ? std::string() : "unknown hash '" + v + "' (" + Listed(HashWords()) + ")";
}

// Only an existing file gets the hint at --force; every other failure keeps the text that came
// with it.
void ComplainAbout(const std::string& dest, const OutputOutcome& r) {
    if (r.error == EEXIST)
        Complain("'" + dest + "' exists; use --force to replace it");
    else
        Complain(r.message);
}

// The engine's last message on standard error. Setting the carrier and
// reading it for hidden files meet the same fault in a carrier that is
// refused: it is said once.
std::string& LastEngineText() {
    static std::string text;
    return text;
}
void SayOnce(const std::string& text) {
    // Compares with the last text only: A, A, B, A is shown as A, B, A.
    if (text == LastEngineText()) return;
    LastEngineText() = text;
    Say(text);
}

// Files the engine made in its private folder are ours to delete.
void DeleteEngineCopy(const std::string& path) { RemoveTempFile(path); }

}  // namespace

Option PasswordOption() { return {.name = "password", .letter = 'p', .help = "ask for the password"}; }

Option PasswordFileOption() {
    return {.name = "password-file", .value = "F", .help = "read the password from the first line of F"};
}

// The flag picks the word list, the default that is marked and the check together, so that the
// help never offers a word the check refuses.
Option CipherOption(bool hide) {
    return {.name = "cipher",
            .value = "C",
            .help = JoinWords(CipherWords(hide), ", ", ", ",
                              hide ? kDefaultHideWithPassword : kDefaultCipherWithPassword),
            .check = hide ? CheckHideCipher : CheckFileCipher};
}

// -1 is no index of a hash, so no word is marked as the default.
Option HashOption(bool markDefault) {
    return {.name = "hash",
            .value = "H",
            .help = JoinWords(HashWords(), ", ", ", ", markDefault ? kDefaultHash : -1),
            .check = CheckHash};
}

Option ForceOption(std::string help) { return {.name = "force", .letter = 'f', .help = std::move(help)}; }

Option QuietOption(bool listed) {
    // Without listed the option is still accepted, only its help text is empty.
    return {.name = "quiet", .letter = 'q', .help = listed ? "no progress bar" : ""};
}

// A cipher named on the command line wins, with or without a password. Otherwise the password
// options decide: withPassword is the caller's default when one is given, kDefaultCipher when none
// is.
int CipherOf(const Invocation& inv, int withPassword) {
    const auto word = inv.Value("cipher");
    if (word) return CipherIndex(*word).value_or(kDefaultCipher);
    return AsksPassword(inv) ? withPassword : kDefaultCipher;
}

int HashOf(const Invocation& inv) {
    const auto word = inv.Value("hash");
    return word ? HashIndex(*word).value_or(kDefaultHash) : kDefaultHash;
}

bool AsksPassword(const Invocation& inv) { return inv.Has("password") || inv.Has("password-file"); }

// Three outcomes to keep apart: an empty string means no password option was given, nullopt means
// reading failed or gave nothing and a message was shown, and anything else is the password
// without blanks around it. A line of blanks alone counts as empty.
std::optional<std::string> PasswordOf(const Invocation& inv, bool confirm) {
    if (!AsksPassword(inv)) return std::string();
    auto line = terminal::ReadPassword(inv.Value("password-file"), confirm);
    if (!line) return std::nullopt;
    const std::string text = TrimBlanks(*line);
    crypto::Wipe(line->data(), line->size());   // only the trimmed copy goes on
    // Going without a password is chosen by leaving the options out, never
    // the outcome of an empty read.
    if (text.empty()) {
        Complain("the password is empty; leave out -p and --password-file to go without one");
        return std::nullopt;
    }
    return text;
}

// The empty password passes unchanged for every cipher; nullopt means that the text cannot be
// written in the encoding the cipher needs, and that this was said.
std::optional<std::string> PasswordFor(const std::string& text, int cipher) {
    if (text.empty()) return text;
    auto bytes = algorithms::PasswordInEncoding(cipher, text);
    if (!bytes) Complain(kPasswordNotCp1252);
    return bytes;
}

// Makes a path fit to be pasted into a shell command. A leading dash gets ./ in front so that it
// is not read as an option: "-a b" becomes './-a b'.
std::string CommandWord(const std::string& path) {
    // Shown, never raw: a name with control characters cannot be copied anyway.
    const std::string word = ShownName(!path.empty() && path[0] == '-' ? "./" + path : path);
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // strchr would also match a zero byte, as it finds the terminator, but ShownName has
        // turned such bytes into \x00 by now. The backslash is not in the list, so a name with
        // escapes is quoted.
        return u >= 0x80 || std::isalnum(u) || std::strchr("/._-+,:@%", c) != nullptr;
    });
    if (plain) return word;
    std::string quoted = "'";
    // A quote cannot stand inside single quotes, so they are closed, an escaped quote is added and
    // they are opened again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Keeps readable characters and writes the rest as \xNN: a tab becomes \x09. The backslash itself
// becomes \x5c, so that an escape in the output cannot be confused with the same characters in a
// name.
std::string ShownName(const std::string& path) {
    std::string out;
    auto escape = [&out](unsigned char b) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", b);
        out += esc;
    };
    for (size_t i = 0; i < path.size();) {
        const size_t start = i;
        char32_t cp = 0;
        // The loop relies on NextCodePoint moving i forward even when it fails; only the byte at
        // start is then shown.
        if (!NextCodePoint(path, i, cp)) {
            escape(static_cast<unsigned char>(path[start]));
        } else if (cp < 0x20 || cp == 0x7F || cp == '\\') {
            escape(static_cast<unsigned char>(cp));
        } else if (cp >= 0x80 && cp <= 0x9F) {
            // These control characters take two bytes in UTF-8 and both are escaped: U+009B gives
            // \xc2\x9b.
            for (size_t k = start; k < i; ++k) escape(static_cast<unsigned char>(path[k]));
        } else {
            out.append(path, start, i - start);
        }
    }
    return out;
}

void WarnIgnoredHash(const Invocation& inv, int cipher, bool enciphers) {
    if (!inv.Has("hash")) return;
    if (!enciphers) {
        Complain("warning: --hash is ignored: without a password nothing is enciphered");
        return;
    }
    // Negative for a cipher that takes the hash from --hash; otherwise the index of the hash it
    // insists on.
    const int own = algorithms::CipherAt(cipher).ownHash;
    if (own < 0) return;
    const std::string who = algorithms::IsStealth(cipher) ? "the stealth layout" : "the modern lock";
    Complain("warning: --hash is ignored: " + who + " derives its key with " +
             std::string(algorithms::kHashes[size_t(own)].name) + " of its own");
}

bool RefuseUntypablePassword(const std::string& text, int cipher) {
    // Characters, not bytes: an accented letter that takes two bytes counts once. A password of
    // exactly the box's length passes.
    const size_t chars = Utf8Length(text);
    const auto box = size_t(algorithms::PasswordBoxLength(cipher));
    if (chars <= box) return false;
    Complain("the password has " + std::to_string(chars) + " characters; the password box of the Windows program " +
             "and of the desktop program takes at most " + std::to_string(box) + " for " + CipherWord(cipher) +
             ", so neither could open these files: use a shorter password, or --cipher modern");
    return true;
}

bool RefuseOutput(const std::string& dest, bool force) {
    const OutputOutcome r = OutputFile::Check(dest, force);
    if (r) return false;
    ComplainAbout(dest, r);
    return true;
}

// The data goes to an OutputFile that is committed only after the whole source was read and
// written; each failure returns or falls through without the commit.
bool CopyOut(const std::string& from, const std::string& to, bool force) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        Complain("cannot read '" + from + "'");
        return false;
    }
    OutputFile out;
    OutputOutcome r = out.Open(to, {.replace = force});
    // The last read usually falls short and marks the stream as failed, so gcount decides whether
    // there is still something to write: 100000 bytes come as 65536 and then 34464.
    char buf[65536];
    while (r && (in.read(buf, sizeof buf) || in.gcount() > 0)) r = out.Write(buf, size_t(in.gcount()));
    // Tells a read error from the plain end of the file, which also stops the loop, and leaves
    // before the commit.
    if (r && in.bad()) {
        Complain("cannot read '" + from + "'");
        return false;
    }
    if (r) r = out.Commit();
    if (!r) ComplainAbout(to, r);
    return bool(r);
}

// A write failure is worded as the tool's own when nothing was deciphered or when the file exists,
// where the hint at --force matters; the rest is shown as it came.
void ShowExtractFailure(const std::string& dest, const ExtractOutcome& o, bool deciphered) {
    if (o.kind == ExtractOutcome::Kind::kCannotWrite && (!deciphered || o.error == EEXIST))
        ComplainAbout(dest, OutputOutcome{.ok = false, .error = o.error, .message = o.message});
    else
        Say(o.message);
}

// True only when entries were found, with or without a key. A failure without a reason adds no
// message here.
bool FindHidden(Extraction& extraction, const std::string& password, std::vector<ClsStegano::HiddenEntry>& entries) {
    const Found found = extraction.Find(password, entries);
    switch (found.kind) {
        case Found::Kind::kVisibleBlock:
        case Found::Kind::kKeyed: return true;
        case Found::Kind::kFailed:
            if (!found.why.empty()) SayOnce(found.why);
            return false;
        case Found::Kind::kNothing: break;
    }
    terminal::ClearProgress();
    Say(kNothingHidden);
    return false;
}

EngineRun::EngineRun(int32_t carrierKind) {
    engine_.CarrierKind(carrierKind);
    // The private folder is made before the engine writes, so that the
    // signal handler knows it from the start.
    TempFolder();
    // The callback holds this, so the object must stay where it was built as long as its engine is
    // in use.
    engine_.SomeError = [this](const std::string& text) {
        SayOnce(text);
        reported_ = true;
    };
    engine_.StatusChanged = [](int32_t prc, const std::string& text) { terminal::ShowProgress(prc, text); };
}

bool EngineRun::SetCarrier(const std::string& carrier) {
    // ImageFile gives no result here; a failure shows only through SomeError. The flag is cleared
    // first, so that an earlier error is not taken for one of this carrier.
    reported_ = false;
    engine_.ImageFile(carrier);
    return !reported_;
}

// Removes the files only; the engine's entries stay and go on naming them.
void EngineRun::DeleteCopies() {
    for (const auto& f : engine_) DeleteEngineCopy(f->filename);
}

int32_t OpenCarrier(const std::string& carrier) {
    const int32_t kind = CarrierKindOf(carrier);
    if (kind == kCarrierNone) {
        Say("Error: trying to add unsupport image");
        const std::string kinds = "tovi-cli hides in " + JoinWords(CarrierExtensions(), ", ", " or ") +
                                  " files (a PNG or a JPEG under any name)";
        // A name that is no file may be a password typed against the usage
        // ("-p secret"): it is never repeated.
        if (FileExists(carrier))
            Complain("'" + ShownName(carrier) + "' is not a carrier: " + kinds);
        else
            Complain("the carrier named is not a file (its name is not repeated: it may be a password, which "
                     "-p asks for and --password-file reads); " + kinds);
        return kCarrierNone;
    }
    // A kind can be found for a name that is no readable file, so existence is checked separately.
    if (!FileExists(carrier)) {
        Complain("cannot read carrier '" + carrier + "'");
        return kCarrierNone;
    }
    return kind;
}

}  // namespace tovi::cli
