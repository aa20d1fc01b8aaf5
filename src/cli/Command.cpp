/*
 * Turns a command line into a run of one command, or into a text and an exit status. Dispatch
 * hands the words to Resolve, which answers help and version requests itself and otherwise finds
 * the command, lets Parse sort the words into options and arguments, and has CheckComplete test
 * that nothing is missing. Resolve prints nothing: it returns a Resolution, and Dispatch does the
 * output, runs the command and checks that standard output took it all. The help texts are built
 * from the same Command declarations that Parse reads.
 */
#include "cli/Command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/CliNames.h"
#include "cli/Terminal.h"
#include "core/Version.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi::cli {
namespace {

constexpr std::string_view kProgram = "tovi-cli";
constexpr size_t kOptionColumn = 26;   // where an option's help line starts
constexpr size_t kCommandColumn = 9;   // where a command's summary starts

// How an option is named in messages: by its letter when it has one.
std::string Shown(const Option& o) {
    return o.letter ? std::string("-") + o.letter : "--" + std::string(o.name);
}

const Command* FindCommand(CommandTable table, std::string_view name) {
    for (const Command* c : table)
        if (c->name == name) return c;
    return nullptr;
}

Resolution Usage(const std::string& message) {
    Resolution r;
    r.status = kExitUsage;
    r.err = std::string(kProgram) + ": " + message + "\nTry 'tovi-cli --help'.\n";
    return r;
}

Resolution Print(std::string text) {
    Resolution r;
    r.out = std::move(text);
    return r;
}

}  // namespace

// The test of o.letter keeps an option without a letter from matching a typed NUL character. The
// pointer returned points into options, so it lasts only as long as the command's list is
// unchanged.
const Option* Command::Find(std::string_view typed) const {
    for (const Option& o : options)
        if (typed == o.name || (typed.size() == 1 && o.letter && typed[0] == o.letter)) return &o;
    return nullptr;
}

std::string Command::Help() const {
    const std::string lead = "Usage: " + std::string(kProgram) + " " + std::string(name) + " ";
    std::string text;
    // Further usage lines are indented by the width of the lead, so they line up under the first.
    for (size_t i = 0; i < usage.size(); ++i)
        text += (i == 0 ? lead : std::string(lead.size(), ' ')) + std::string(usage[i]) + "\n";
    text += std::string(description) + "\n";
    for (const Option& o : options) {
        if (o.help.empty()) continue;
        // The six blanks are as wide as "  -q, ", which keeps the long names in one column with or
        // without a letter.
        std::string left = o.letter ? std::string("  -") + o.letter + ", " : std::string(6, ' ');
        left += "--" + std::string(o.name);
        if (!o.value.empty()) left += " " + std::string(o.value);
        // Pads to the help column: "  -q, --quiet" has 13 characters and gets 13 blanks. A left
        // part of 26 or more still gets one, so the texts never run together.
        left.append(left.size() < kOptionColumn ? kOptionColumn - left.size() : 1, ' ');
        text += left + o.help + "\n";
    }
    return text;
}

std::optional<std::string> Invocation::Value(std::string_view name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

// Stops at the first problem and returns its message with no invocation. Missing options and a
// wrong argument count are left to CheckComplete, so that "COMMAND --help" works without them.
Parsed Parse(const Command& command, std::span<const std::string> words) {
    const std::string prefix = std::string(command.name) + ": ";
    Invocation inv;
    inv.command = &command;
    bool optionsDone = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& a = words[i];
        // A lone "-" and an empty word count as arguments, as does every word after "--". The
        // empty test must come before a[0] is looked at.
        if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
            inv.args.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        // "--name=value" and "-xVALUE" carry their value inline.
        const bool isLong = a.rfind("--", 0) == 0;
        std::string name;
        std::optional<std::string> inlineValue;
        if (isLong) {
            name = a.substr(2);
            // Only the first '=' splits, so "--name=a=b" has the value "a=b". "--name=" gives an
            // empty value, which still counts as given.
            if (auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
        } else {
            // One letter is the whole name and the rest is its value, so letters cannot be
            // bundled: "-qx" is q with the value "x", which is refused if q takes none.
            name = a.substr(1, 1);
            if (a.size() > 2) inlineValue = a.substr(2);
        }
        // The option as typed without its value: a value typed against the
        // usage may be a password, and it must not be echoed back.
        const std::string shown = (isLong ? "--" : "-") + name;
        // Handled before Find, so no command has to declare it. Parsing goes on, and a bad option
        // later in the line still wins over the help.
        if (name == "help" || name == "h") {
            inv.help = true;
            continue;
        }
        const Option* opt = command.Find(name);
        if (!opt) return {std::nullopt, prefix + "unknown option '" + shown + "'"};
        std::string value;
        if (!opt->value.empty()) {
            // An inline value comes first; otherwise the next word is consumed whatever it looks
            // like, even one starting with '-'.
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < words.size())
                value = words[++i];
            else
                return {std::nullopt, prefix + "option '" + a + "' needs a value"};
        } else if (inlineValue) {
            return {std::nullopt, prefix + "option '" + shown + "' takes no value"};
        }
        // Runs for options without a value too, with an empty string. Its message is returned as
        // it is, without the command's name in front.
        if (opt->check)
            if (std::string refused = opt->check(value); !refused.empty()) return {std::nullopt, refused};
        // Stored under the full name, so the letter and the long form share one entry and the last
        // one given wins.
        inv.options[std::string(opt->name)] = value;
    }
    // Checked after the loop, so the order typed does not matter. Has is true only for names that
    // Find matched, so both Find results can be dereferenced.
    for (const auto& [a, b] : command.exclusive)
        if (inv.Has(a) && inv.Has(b))
            return {std::nullopt, Shown(*command.Find(a)) + " and " + Shown(*command.Find(b)) + " exclude each other"};
    return {std::move(inv), {}};
}

// Needs inv.command to be set, as Parse does. It reports only the first required option that is
// missing, and options come before the argument count.
std::string CheckComplete(const Invocation& inv) {
    const Command& c = *inv.command;
    const std::string prefix = std::string(c.name) + ": ";
    for (const Option& o : c.options)
        if (o.required && !inv.Has(o.name)) return prefix + Shown(o) + " " + std::string(o.value) + " is required";
    if (inv.args.size() < c.minArgs || inv.args.size() > c.maxArgs)
        return prefix + "expected " + std::string(c.arguments);
    return {};
}

namespace {

// "A carrier is a .bmp, ... file", naming the kinds known by their content.
std::string CarrierLine() {
    std::vector<std::string_view> byContent;
    for (const CarrierKindFacts& k : CarrierKinds())
        if (k.byContent) byContent.push_back(k.name);
    std::string text =
        "  A carrier is a " + JoinWords(CarrierExtensions(), ", ", " or ") + " file (the name decides which";
    if (!byContent.empty()) text += "; a " + JoinWords(byContent, ", ", " or ") + " is\n  known by its content too";
    return text + ").\n";
}

// "--force (hide, extract, ...)": an option with the commands that take it.
std::string OptionOf(CommandTable table, std::string_view option) {
    // The takers are found by asking each command, so a command that declares the option appears
    // in the help without a change here.
    std::vector<std::string_view> takers;
    for (const Command* c : table)
        if (c->Find(option)) takers.push_back(c->name);
    return "--" + std::string(option) + " (" + JoinWords(takers, ", ", ", ") + ")";
}

}  // namespace

std::string GeneralHelp(CommandTable table) {
    std::string text =
        "Usage: tovi-cli COMMAND [OPTIONS] ARGS\n"
        "Hide files in BMP, PNG and JPEG pictures and WAV sounds, and find them again.\n"
        "\n"
        "Commands:\n";
    for (const Command* c : table) {
        std::string name(c->name);
        name.append(name.size() < kCommandColumn ? kCommandColumn - name.size() : 1, ' ');
        text += "  " + name + std::string(c->summary) + "\n";
    }
    // The list includes stealth, which hide accepts. Only the hash default is marked, because the
    // cipher default depends on the password and the command, as the next paragraph tells.
    text += "\n  C is " + JoinWords(CipherWords(true), ", ", " or ") + "; H is " +
            JoinWords(HashWords(), ", ", " or ", kDefaultHash) + ".\n";
    text +=
        "  With a password, hide uses stealth unless --cipher names another cipher: no\n"
        "  visible block, nothing to find without the password. The others make the\n"
        "  visible block; encrypt and decrypt (which take no stealth) default to modern.\n";
    text +=
        CarrierLine() +
        "  Passwords are never taken from the command line: -p asks for one (or reads\n"
        "  one line from standard input when it is not a terminal), --password-file\n"
        "  reads the first line of FILE.\n"
        "\n"
        "Options for every command: -q, --quiet (no progress bar), -h, --help.\n"
        "  " + OptionOf(table, "force") + ": replace existing outputs,\n"
        "  which are never overwritten without it.\n"
        "  " + OptionOf(table, "allow-detectable") + ": let stealth go above its rate cap.\n"
        "  tovi-cli --version        print the version\n"
        "  tovi-cli COMMAND --help   help for one command\n"
        "\n"
        "Exit status: 0 success, 1 failure, 2 bad usage,\n"
        "  3 analyze found a carrier that does not look clean.\n";
    return text;
}

Resolution Resolve(CommandTable table, std::span<const std::string> words) {
    // No words at all is bad usage: the same text as for --help, but on standard error and with
    // status 2.
    if (words.empty()) {
        Resolution r;
        r.status = kExitUsage;
        r.err = GeneralHelp(table);
        return r;
    }
    const std::string& first = words[0];
    if (first == "--help" || first == "-h" || first == "help") {
        // "help NAME" shows that command's help, and an unknown NAME falls back to the general
        // help instead of an error.
        const Command* c = first == "help" && words.size() > 1 ? FindCommand(table, words[1]) : nullptr;
        return Print(c ? c->Help() : GeneralHelp(table));
    }
    if (first == "--version" || first == "-V") return Print(std::string(kProgram) + " " + kProgramVersion + "\n");
    const Command* command = FindCommand(table, first);
    if (!command) return Usage("unknown command '" + first + "'");

    Parsed parsed = Parse(*command, words.subspan(1));
    if (!parsed.invocation) return Usage(parsed.error);
    // Help has to be answered before CheckComplete, which would refuse a line that lacks required
    // options or arguments.
    if (parsed.invocation->help) return Print(command->Help());
    if (std::string incomplete = CheckComplete(*parsed.invocation); !incomplete.empty()) return Usage(incomplete);
    Resolution r;
    // The invocation keeps a pointer to its command, so the commands in the table must outlive the
    // Resolution.
    r.run = std::move(parsed.invocation);
    return r;
}

int Dispatch(CommandTable table, int argc, char** argv) {
    try {
        // Skips the program name; std::min keeps the range valid and empty when argc is 0.
        const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
        const Resolution r = Resolve(table, words);
        std::fwrite(r.out.data(), 1, r.out.size(), stdout);
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        int status = r.status;
        if (r.run) {
            // Set before the command runs. The bar is drawn on standard error, so that stream has
            // to be a terminal.
            terminal::EnableProgress(!r.run->Has("quiet") && ::isatty(STDERR_FILENO));
            status = r.run->command->run(*r.run);
        }
        // What went to standard output must have arrived: a closed pipe is a failure.
        errno = 0;
        const bool flushFailed = std::fflush(stdout) != 0;
        // Copied at once, since later library calls may change errno.
        const int flushError = errno;
        // ferror catches a write that failed earlier even when this last flush succeeds.
        if (flushFailed || std::ferror(stdout)) {
            // An earlier write's reason is gone by now (errno has moved on);
            // only a failing flush still knows its own.
            terminal::Complain(flushFailed && flushError != 0
                                   ? std::string("cannot write to standard output: ") + std::strerror(flushError)
                                   : std::string("cannot write to standard output: it was closed or failed"));
            // Only a success turns into a failure; a status such as 2 or 3 already tells the
            // caller more and is kept.
            if (status == kExitOk) status = kExitFailure;
        }
        return status;
    } catch (const std::exception& ex) {
        // An exception from resolving or from the command ends here as status 1, without the check
        // of standard output above.
        terminal::Complain(ex.what());
        return kExitFailure;
    }
}

}  // namespace tovi::cli
