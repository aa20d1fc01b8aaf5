#pragma once
// A tovi-cli command declares its name, its texts, the options and the number
// of arguments it takes, and the function that runs it. Parsing, the help
// texts and the exit status of a bad command line all come from those
// declarations, so a new option is written down once.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovi::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Option {
    std::string_view name{};  // typed as "--name"
    char letter = 0;          // typed as "-x" (also "--x"); 0 when there is none
    std::string_view value{}; // what the value is called; empty when the option takes none
    std::string help{};       // its line in the command's help; empty keeps it out
    bool required = false;
    // The message that refuses a value, or empty when the value is good.
    std::string (*check)(const std::string& value) = nullptr;
};

struct Invocation;

struct Command {
    std::string_view name{};
    std::string_view summary{};             // its line in the general help
    std::vector<std::string_view> usage{};  // after "Usage: tovi-cli NAME ", one entry a line
    std::string_view description{};         // the paragraph below the usage
    std::vector<Option> options{};
    // Pairs of option names that may not be given together.
    std::vector<std::pair<std::string_view, std::string_view>> exclusive{};
    std::string_view arguments{};           // as "expected ..." names them
    size_t minArgs = 0;
    size_t maxArgs = 0;
    int (*run)(const Invocation&) = nullptr;

    const Option* Find(std::string_view typed) const;   // by name or letter
    std::string Help() const;
};

// One command line after parsing: the options given (by name, the last value
// of each; an option without value maps to "") and the arguments.
struct Invocation {
    const Command* command = nullptr;
    bool help = false;
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> args;

    bool Has(std::string_view name) const { return options.find(name) != options.end(); }
    std::optional<std::string> Value(std::string_view name) const;
};

// A parsed command line, or the message that refuses it.
struct Parsed {
    std::optional<Invocation> invocation;
    std::string error;
};

// The words after the command's name, options and arguments in any order;
// "--" ends the options.
Parsed Parse(const Command& command, std::span<const std::string> words);

// Whether a parsed invocation may run: its required options and its number of
// arguments. Empty when it may, else the message.
std::string CheckComplete(const Invocation& invocation);

using CommandTable = std::span<const Command* const>;

std::string GeneralHelp(CommandTable table);

// What a whole command line comes to before any command runs: a text to
// print with its exit status, or an invocation to run.
struct Resolution {
    int status = kExitOk;
    std::string out;   // for standard output
    std::string err;   // for standard error
    std::optional<Invocation> run;
};
Resolution Resolve(CommandTable table, std::span<const std::string> words);

// Resolves argv, prints what that gives, and runs the command; returns the
// exit status.
int Dispatch(CommandTable table, int argc, char** argv);

}  // namespace tovi::cli
