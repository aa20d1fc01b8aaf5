// digest: the hash of a file, in one of the cipher service's three forms.
#include <cstdio>

#include "cipher/clsEncryp.h"
#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace tovi::cli {
namespace {

// The index FormIndex gives the raw form; Run compares against it to leave out the closing
// newline.
constexpr int kRawForm = 2;

// An empty result accepts the word; otherwise the result is the message, listing the known forms.
std::string CheckForm(const std::string& v) {
    return FormIndex(v) ? std::string() : "unknown form '" + v + "' (" + JoinWords(FormWords(), ", ", ", ") + ")";
}

int Run(const Invocation& inv) {
    const auto formWord = inv.Value("form");
    // Without --form the index is 0, the hex default.
    const int form = formWord ? FormIndex(*formWord).value_or(0) : 0;
    clsEncryp c;
    bool completed = false;
    // Both callbacks are set before the first hash call: errors are reported only through
    // SomeError, and completed, set by HashFileComplete, is how Run knows the file was hashed to
    // its end.
    c.SomeError = [](int32_t, std::string& text) { terminal::Say(text); };
    c.HashFileComplete = [&completed] { completed = true; };
    c.HashAlgorithm(HashOf(inv));
    c.CreateHash();
    if (!c.IsHashReady()) return kExitFailure;
    c.HashDigestFile(inv.args[0]);
    if (!completed) return kExitFailure;
    const std::string text = c.GetDigestedData(form);
    if (text.empty()) return kExitFailure;
    // Written by length, since a raw digest may hold zero bytes, at which a %s would stop.
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (form != kRawForm) std::fputc('\n', stdout);   // raw stays the bare bytes
    return kExitOk;
}

}  // namespace

const Command& DigestCommand() {
    // Static because callers get a reference: it is built on the first call and outlives it.
    static const Command command{
        .name = "digest",
        .summary = "[--hash H] [--form hex|decimal|raw] FILE",
        .usage = {"[--hash H] [--form hex|decimal|raw] FILE"},
        .description =
            "Print the hash of FILE: hex (default) writes two upper-case digits and a tab per byte,\n"
            "decimal writes the byte values run together, raw writes the bytes themselves.",
        .options = {HashOption(true),
                    {.name = "form", .value = "F", .help = JoinWords(FormWords(), ", ", ", "), .check = CheckForm},
                    QuietOption(false)},
        .arguments = "FILE",
        .minArgs = 1,
        .maxArgs = 1,
        .run = Run,
    };
    return command;
}

}  // namespace tovi::cli
