#pragma once
// What the commands share: the options several of them take, the password,
// output files, and the engine wired to this terminal.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Command.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "engine/Extraction.h"

namespace tovi::cli {

// Options as more than one command declares them. Where the help line reads
// differently from command to command, the caller gives it.
Option PasswordOption();
Option PasswordFileOption();
// hide's takes the stealth layout too, its default with a password.
Option CipherOption(bool hide);
Option HashOption(bool markDefault);
Option ForceOption(std::string help);
Option QuietOption(bool listed);   // listed: shown in the command's help
inline constexpr std::pair<std::string_view, std::string_view> kPasswordChoice{"password", "password-file"};

// The cipher a command uses: --cipher's word, else `withPassword` when a
// password is given (the stealth layout for hide, the modern lock for
// encrypt and decrypt), else RC2.
int CipherOf(const Invocation& inv, int withPassword);
int HashOf(const Invocation& inv);
bool AsksPassword(const Invocation& inv);

// The password the options ask for, in UTF-8 as typed; empty when none was
// asked for, nullopt after a message. PasswordFor makes it what a cipher takes.
// `confirm` asks twice on a terminal. Blanks around it are removed, as the
// windows do, so that every command reads a password the same way. Without a
// password option it is empty; with one, an empty password is refused.
std::optional<std::string> PasswordOf(const Invocation& inv, bool confirm);
// The password for the cipher at `cipher`: the modern lock takes the UTF-8
// text; the Windows ciphers its Windows-1252 bytes, refused (after a message)
// when a character has none.
std::optional<std::string> PasswordFor(const std::string& text, int cipher);

// A file name as a word of a command the user is told to run: "./" before
// one that starts with '-', so that it is not taken for an option, and
// quoted for the shell when it holds more than plain characters (control
// characters escaped as ShownName does).
std::string CommandWord(const std::string& path);
// A file name as a terminal shows it: control characters (C0, DEL and C1),
// bytes that are not UTF-8 and the backslash itself as \xHH escapes, so that
// a name can neither steer the terminal nor pass for another.
std::string ShownName(const std::string& path);

// Choices that would do nothing are said. --hash where the cipher derives its
// key in its own way, or where nothing is enciphered: a warning.
void WarnIgnoredHash(const Invocation& inv, int cipher, bool enciphers);
// True after a message when a password for a file others must open has more
// characters than the Windows program's and the desktop program's password
// box takes for that cipher: neither could type it.
bool RefuseUntypablePassword(const std::string& text, int cipher);

// Every output goes through OutputFile: written beside its place and moved
// there whole, never replacing what exists without --force.
// True after a message when `dest` will be refused; checked before any work
// so that the refusal comes at once (the writer checks again when it opens).
bool RefuseOutput(const std::string& dest, bool force);
// Copies a file to an output; false after a message.
bool CopyOut(const std::string& from, const std::string& to, bool force);

// Why extract did not write a hidden file: the output writer's refusals of a
// copy as every output's, the rest in the engine's and the cipher's words.
void ShowExtractFailure(const std::string& dest, const ExtractOutcome& o, bool deciphered);

// The hidden files list and extract work on: the visible block's entries
// when the carrier has one; else, when `password` (UTF-8, as typed) is not
// empty, the stealth layout's, after one pass over the whole carrier (which
// a clean carrier costs as well); extraction.Stealth() says which. False
// after a message: a visible block's own refusal, else kNothingHidden.
bool FindHidden(Extraction& extraction, const std::string& password, std::vector<ClsStegano::HiddenEntry>& entries);

// The engine with its messages on standard error and its progress on the bar.
class EngineRun {
public:
    // An engine for a carrier of the given kind (as OpenCarrier found it).
    explicit EngineRun(int32_t carrierKind);
    ClsStegano& engine() { return engine_; }

    // The carrier given to ImageFile; false after the engine's message. The
    // setter has no outcome of its own, so its message is the sign.
    bool SetCarrier(const std::string& carrier);

    // Removes what the engine left in its private folder for the listed
    // files: enciphered copies after a join, unpacked copies after a decode.
    void DeleteCopies();

private:
    ClsStegano engine_;
    bool reported_ = false;
};

// The checks every carrier command makes before the engine sees the carrier.
// The carrier's kind, or kCarrierNone after a message.
int32_t OpenCarrier(const std::string& carrier);

}  // namespace tovi::cli
