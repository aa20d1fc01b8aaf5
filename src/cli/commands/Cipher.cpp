// encrypt and decrypt: the cipher service on its own, with the chunking the
// engine uses for hidden files, so that either can open the other's files.
#include "cipher/Algorithms.h"
#include "cipher/WrongPassword.h"
#include "cipher/clsEncryp.h"
#include "core/PosixIo.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace tovi::cli {
namespace {

constexpr int32_t kEngineSpeed = 10;   // 100000-byte chunks, as the engine enciphers

// Both commands run through here and differ only in the flag. Everything that can refuse the job
// comes before the service is started, and success is judged by the completion callback alone.
int Run(const Invocation& inv, bool encrypt) {
    const std::string& input = inv.args[0];
    const std::string& output = inv.args[1];
    const bool force = inv.Has("force");
    // Comes before the password is asked for, so that nobody types one for an output that would be
    // refused.
    if (RefuseOutput(output, force)) return kExitFailure;
    const int cipher = CipherOf(inv, kDefaultCipherWithPassword);
    // True even without a password option, because the input is then still enciphered, with the
    // empty password; only a cipher that has its own hash brings the warning.
    WarnIgnoredHash(inv, cipher, true);
    // The flag doubles as confirm: a typed password is asked for twice when encrypting, where a
    // typing error would go unnoticed until the file is needed.
    const auto text = PasswordOf(inv, encrypt);
    if (!text) return kExitFailure;
    // Only encrypting is held to this limit; an existing file may be deciphered with a password of
    // any length.
    if (encrypt && RefuseUntypablePassword(*text, cipher)) return kExitFailure;
    // Has to follow the length check, which counts characters of the UTF-8 text, while this result
    // may be in another encoding.
    const auto password = PasswordFor(*text, cipher);
    if (!password) return kExitFailure;

    clsEncryp c;
    bool completed = false;
    bool wrongPassword = false;
    c.SomeError = [&wrongPassword](int32_t number, std::string& text) {
        // Once set it stays set, so a later message of another kind does not hide that the
        // password was refused.
        wrongPassword = wrongPassword || RefusedDecipher(number);
        terminal::Say(DecipherFailureText(number, text));
    };
    const char* label = encrypt ? "Encrypting..." : "Decrypting...";
    auto status = [label](int32_t done, int32_t total) {
        // A total of 0 shows as 100 instead of dividing by zero. The product is taken in 64 bits,
        // since 30000000 times 100 is already beyond int32_t.
        terminal::ShowProgress(total > 0 ? int32_t(int64_t(done) * 100 / total) : 100, label);
    };
    c.EncryptionFileStatus = status;
    c.DecryptionFileStatus = status;
    c.EncryptionFileComplete = [&completed] { completed = true; };
    c.DecryptionFileComplete = [&completed] { completed = true; };
    c.Speed(kEngineSpeed);
    c.EncryptionAlgorithm(cipher);
    // Left unset for ciphers to which no chosen hash applies.
    if (algorithms::HashApplies(cipher)) c.HashAlgorithm(HashOf(inv));
    c.Password(*password);

    // force is handed on because the earlier check ran before the password was read, and the
    // output may have appeared since.
    c.ReplaceDestination(force);
    if (encrypt)
        c.EncryptToDestFile(input, output, 0);
    else {
        // Only a warning, and deciphering goes ahead. It needs the cipher and the speed to be set
        // already, as it asks the service for its cipher and chunk size.
        if (!CanTellWrongPassword(c.EncryptionAlgorithm(), FileLength(input), c.ChunkSize()))
            terminal::Complain(kCannotTellWrongPassword);
        c.DecryptToDestFile(input, output, 0);
    }
    terminal::ClearProgress();
    // Adds which files are concerned when the password was refused; the text of any failure
    // reported through SomeError has been shown by then.
    if (!completed && wrongPassword)
        terminal::Complain("'" + ShownName(input) + "' was not deciphered; '" + ShownName(output) +
                           "' was not written");
    return completed ? kExitOk : kExitFailure;
}

int RunEncrypt(const Invocation& inv) { return Run(inv, true); }
int RunDecrypt(const Invocation& inv) { return Run(inv, false); }

// Shared by both commands, so that they accept the same options. The false keeps the stealth
// layout out of the cipher words, as it is for hiding in carriers.
std::vector<Option> CipherCommandOptions() {
    return {PasswordOption(), PasswordFileOption(), CipherOption(false), HashOption(true),
            ForceOption("replace OUTPUT if it exists"), QuietOption(true)};
}

}  // namespace

const Command& EncryptCommand() {
    static const Command command{
        .name = "encrypt",
        .summary = "[-p | --password-file FILE] [--cipher C] [--hash H] INPUT OUTPUT",
        .usage = {"[-p | --password-file FILE] [--cipher C] [--hash H] [--force]", "INPUT OUTPUT"},
        .description = "Encipher INPUT into OUTPUT with the same cipher service and chunking as hidden files.\n"
                       "With a password the modern lock is the default; --cipher rc2|rc4|des|3des|3des112\n"
                       "makes files the Windows program opens. Without a password option the empty\n"
                       "password is used with RC2.",
        .options = CipherCommandOptions(),
        .exclusive = {kPasswordChoice},
        .arguments = "INPUT OUTPUT",
        .minArgs = 2,
        .maxArgs = 2,
        .run = RunEncrypt,
    };
    return command;
}

const Command& DecryptCommand() {
    static const Command command{
        .name = "decrypt",
        .summary = "[-p | --password-file FILE] [--cipher C] [--hash H] INPUT OUTPUT",
        .usage = {"[-p | --password-file FILE] [--cipher C] [--hash H] [--force]", "INPUT OUTPUT"},
        .description = "Decipher INPUT (made by encrypt, or a hidden file extracted without its password)\n"
                       "into OUTPUT. With a password the modern lock is the default cipher. Nothing is\n"
                       "written when deciphering fails.",
        .options = CipherCommandOptions(),
        .exclusive = {kPasswordChoice},
        .arguments = "INPUT OUTPUT",
        .minArgs = 2,
        .maxArgs = 2,
        .run = RunDecrypt,
    };
    return command;
}

}  // namespace tovi::cli
