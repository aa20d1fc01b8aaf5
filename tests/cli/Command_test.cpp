// In-process tests of tovi-cli's command lines: what a line parses to, the
// messages and exit status of a bad one, and the help texts.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "cipher/Algorithms.h"
#include "cli/CliNames.h"
#include "cli/Command.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "core/Version.h"

namespace {

using namespace tovi::cli;
using Words = std::vector<std::string>;

// The table tovi-cli runs with, in the order of its general help.
CommandTable Table() {
    // The array is static so the command pointers stay valid after the function returns, whatever
    // the returned table keeps of them. Tests call Table() anew for each lookup and get the same
    // entries in the same order.
    static const Command* const commands[] = {
        &HideCommand(),    &ExtractCommand(), &ListCommand(),   &CapacityCommand(),
        &EncryptCommand(), &DecryptCommand(), &DigestCommand(),
    };
    return commands;
}

// Writes a command line as one readable string for SCOPED_TRACE, so that a failing case can be
// told from its neighbours. An empty word appears as '' and an empty list as (nothing):
// {"capacity", ""} becomes "capacity ''".
std::string Joined(const Words& w) {
    std::string s;
    // The separator depends on whether anything has been written yet, not on the word's position.
    // An empty first word still writes '', so the second word gets its space.
    for (const auto& a : w) s += (s.empty() ? "" : " ") + (a.empty() ? std::string("''") : a);
    return s.empty() ? "(nothing)" : s;
}

// Builds the complete error text of a bad line from its message alone. The tests compare it for
// equality, so the program name, the hint and both line ends count as well: "unknown command
// 'HIDE'" becomes "tovi-cli: unknown command 'HIDE'" followed by the hint on its own line.
std::string UsageError(const std::string& message) {
    return "tovi-cli: " + message + "\nTry 'tovi-cli --help'.\n";
}

// Pins what Resolve hands on for a good line: the command, the options under their long names
// however they were typed, and the arguments in their original order. Resolve only parses, so the
// files named here need not exist.
TEST(CommandLine, ValidLinesParse) {
    struct Case {
        Words words;
        std::string command;
        std::map<std::string, std::string> options;
        Words args;
    };
    // A flag is expected with an empty string as its value, and option values keep the spelling of
    // the command line: "3DES", "RAW" and "sha1" are not normalised at this stage. In the second
    // case "f" after -p stays an argument because -p takes no value, while -dout in the third
    // carries its value in the same word.
    const std::vector<Case> cases = {
        {{"hide", "-o", "out.bmp", "pic.bmp", "a", "b"}, "hide", {{"output", "out.bmp"}}, {"pic.bmp", "a", "b"}},
        // Options and arguments in any order; long names, letters, inline values.
        {{"hide", "pic.bmp", "--output=o.wav", "-p", "f", "--cipher", "3DES", "--hash=sha1", "-f", "--quiet"},
         "hide",
         {{"output", "o.wav"}, {"password", ""}, {"cipher", "3DES"}, {"hash", "sha1"}, {"force", ""}, {"quiet", ""}},
         {"pic.bmp", "f"}},
        {{"extract", "-dout", "--password-file", "pw", "c.bmp"}, "extract", {{"dir", "out"}, {"password-file", "pw"}},
         {"c.bmp"}},
        // A letter also works after two dashes.
        {{"extract", "--d", "x", "--f", "--q", "--p", "c.bmp"}, "extract",
         {{"dir", "x"}, {"force", ""}, {"quiet", ""}, {"password", ""}}, {"c.bmp"}},
        // The last value of an option counts.
        {{"encrypt", "--cipher", "rc2", "--cipher=rc4", "a", "b"}, "encrypt", {{"cipher", "rc4"}}, {"a", "b"}},
        // After "--" everything is an argument; "-" and "" always are.
        {{"decrypt", "--", "-in", "--out"}, "decrypt", {}, {"-in", "--out"}},
        {{"list", "-"}, "list", {}, {"-"}},
        {{"capacity", ""}, "capacity", {}, {""}},
        {{"digest", "--form", "RAW", "--hash", "Md4", "-q", "x"}, "digest",
         {{"form", "RAW"}, {"hash", "Md4"}, {"quiet", ""}}, {"x"}},
        // An empty inline value is a value.
        {{"hide", "--output=", "c.bmp", "f"}, "hide", {{"output", ""}}, {"c.bmp", "f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.words));
        const Resolution r = Resolve(Table(), c.words);
        EXPECT_EQ(r.status, kExitOk);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // An assertion that ends the test, since the lines below dereference run. The expectations
        // before it have by then reported the status and the error text.
        ASSERT_TRUE(r.run.has_value());
        EXPECT_EQ(r.run->command->name, c.command);
        EXPECT_FALSE(r.run->help);
        // Copying into a map makes the comparison independent of the order in which options were
        // typed. A map built from a range keeps the first of equal keys, so the repeated --cipher
        // case passes only if Resolve itself has let rc4 replace rc2.
        const std::map<std::string, std::string> options(r.run->options.begin(), r.run->options.end());
        EXPECT_EQ(options, c.options);
        EXPECT_EQ(r.run->args, c.args);
    }
}

// Follows a parsed line one step further, to the numbers that CipherOf and HashOf derive from the
// option words. The indices are written out here as plain numbers, so reordering the algorithms
// makes this test fail even where words and table still agree with each other.
TEST(CommandLine, AlgorithmOptionsGiveTheCipherServiceIndices) {
    struct Case {
        Words words;
        int cipher, hash;
    };
    // Three rules meet in the cipher column. A named cipher wins, so hide -p --cipher modern gives
    // 5 rather than 6; a password without a cipher gives the command's own default, 6 for hide and
    // 5 for encrypt; with neither, the index is 0. The hash stays at 2 unless --hash is given,
    // password or not.
    const std::vector<Case> cases = {
        {{"encrypt", "a", "b"}, 0, 2},   // RC2 and MD5 when nothing is said
        {{"encrypt", "--cipher", "3DES112", "--hash", "MD2", "a", "b"}, 4, 0},
        {{"hide", "-o", "o", "--cipher=des", "--hash=SHA1", "c", "f"}, 2, 3},
        {{"decrypt", "--cipher", "Rc4", "--hash", "sha", "a", "b"}, 1, 3},
        // A password alone: the stealth layout for hide, the modern lock for the files.
        {{"hide", "-p", "-o", "o", "c", "f"}, 6, 2},
        {{"hide", "--password-file", "pw", "--cipher", "STEALTH", "-o", "o", "c", "f"}, 6, 2},
        {{"hide", "-p", "--cipher", "modern", "-o", "o", "c", "f"}, 5, 2},
        {{"hide", "-o", "o", "c", "f"}, 0, 2},
        {{"encrypt", "-p", "a", "b"}, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.words));
        const Resolution r = Resolve(Table(), c.words);
        ASSERT_TRUE(r.run.has_value()) << r.err;
        // CipherOf gets the with-password default from its caller, so the test has to choose it by
        // command, here from the first word. For a line without a password the choice makes no
        // difference: hide -o o c f still gives 0.
        const bool hide = c.words[0] == "hide";
        EXPECT_EQ(CipherOf(*r.run, hide ? kDefaultHideWithPassword : kDefaultCipherWithPassword), c.cipher);
        EXPECT_EQ(HashOf(*r.run), c.hash);
    }
}

// Checks that a bad line yields exactly one message on standard error, nothing on standard output
// and no invocation that could be run by mistake.
TEST(CommandLine, BadLinesExitWithUsageStatus) {
    struct Case {
        Words words;
        std::string message;
    };
    // Messages name an option as it was typed, '-o' or '--password-file'. A word with one dash is
    // read letter by letter, so "-force" is -f with "orce" attached and is refused as a flag given
    // a value. Faults in the shape of the line start with the command's name; bad algorithm or
    // form words and excluded pairs do not. The list of ciphers depends on the command: only
    // hide's ends with stealth.
    const std::vector<Case> cases = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"-q", "list"}, "unknown command '-q'"},
        {{"HIDE"}, "unknown command 'HIDE'"},
        {{"hide", "pic.bmp", "f.txt"}, "hide: -o OUTPUT is required"},
        {{"hide", "-o", "out.bmp", "pic.bmp"}, "hide: expected CARRIER FILE..."},
        {{"hide", "--bogus"}, "hide: unknown option '--bogus'"},
        {{"hide", "-d", "x"}, "hide: unknown option '-d'"},
        {{"hide", "---x"}, "hide: unknown option '---x'"},
        {{"hide", "-o"}, "hide: option '-o' needs a value"},
        {{"hide", "a", "--password-file"}, "hide: option '--password-file' needs a value"},
        {{"hide", "-force"}, "hide: option '-f' takes no value"},
        {{"list", "--quiet=1", "c.bmp"}, "list: option '--quiet' takes no value"},
        {{"list", "-q", "-z"}, "list: unknown option '-z'"},
        {{"list"}, "list: expected CARRIER"},
        {{"capacity", "a.bmp", "b.bmp"}, "capacity: expected CARRIER"},
        {{"extract", "a", "b"}, "extract: expected CARRIER"},
        {{"encrypt", "a"}, "encrypt: expected INPUT OUTPUT"},
        {{"decrypt", "a", "b", "c"}, "decrypt: expected INPUT OUTPUT"},
        {{"decrypt", "--form", "hex", "a", "b"}, "decrypt: unknown option '--form'"},
        {{"digest"}, "digest: expected FILE"},
        {{"digest", "-p", "a"}, "digest: unknown option '-p'"},
        {{"encrypt", "--cipher", "rc5", "a", "b"}, "unknown cipher 'rc5' (rc2, rc4, des, 3des, 3des112, modern)"},
        // The stealth layout enciphers no file on its own: hide alone takes it.
        {{"decrypt", "--cipher", "Stealth", "a", "b"}, "unknown cipher 'Stealth' (rc2, rc4, des, 3des, 3des112, modern)"},
        {{"encrypt", "--hash=sha2", "a", "b"}, "unknown hash 'sha2' (md2, md4, md5, sha)"},
        {{"digest", "--form", "octal", "a"}, "unknown form 'octal' (hex, decimal, raw)"},
        {{"extract", "-p", "--password-file", "pw", "a.bmp"}, "-p and --password-file exclude each other"},
        {{"encrypt", "--password-file=pw", "--p", "a", "b"}, "-p and --password-file exclude each other"},
        // The first fault on the line is the one reported, and before help.
        {{"hide", "--cipher", "rc5", "--bogus"}, "unknown cipher 'rc5' (rc2, rc4, des, 3des, 3des112, modern, stealth)"},
        {{"hide", "--bogus", "--cipher", "rc5"}, "hide: unknown option '--bogus'"},
        {{"hide", "--bogus", "--help"}, "hide: unknown option '--bogus'"},
        {{"extract", "-p", "--password-file", "pw", "--help"}, "-p and --password-file exclude each other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.words));
        const Resolution r = Resolve(Table(), c.words);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_EQ(r.err, UsageError(c.message));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.run.has_value());
    }
    // A line with no words at all is bad usage but has no single fault to name, so the general
    // help stands in for the message. It goes to standard error with the usage status, whereas
    // --help prints the same text on standard output with status 0.
    const Resolution bare = Resolve(Table(), {});
    EXPECT_EQ(bare.status, kExitUsage);
    EXPECT_EQ(bare.err, GeneralHelp(Table()));
    EXPECT_EQ(bare.out, "");
}

// A password typed on the command line is refused, and the refusal must not
// show it again (terminal scroll-back, logs of scripts).
TEST(CommandLine, PasswordOnTheCommandLineIsRefusedWithoutEcho) {
    struct Case {
        Words words;
        std::string message;
    };
    // The password is part of the second word in each case. The message has to stop at the letter
    // or at the equals sign: "-ps3cr3t!" is reported as '-p' and "--p=s3cr3t!" as '--p'. The
    // digest case matters because that command has no -p, and an unknown letter must be cut off in
    // the same way.
    const std::vector<Case> cases = {
        {{"hide", "-ps3cr3t!", "-o", "o.bmp", "c.bmp", "f"}, "hide: option '-p' takes no value"},
        {{"hide", "--password=s3cr3t!", "-o", "o.bmp", "c.bmp", "f"}, "hide: option '--password' takes no value"},
        {{"extract", "--p=s3cr3t!", "c.bmp"}, "extract: option '--p' takes no value"},
        {{"encrypt", "-ps3cr3t!", "a", "b"}, "encrypt: option '-p' takes no value"},
        {{"list", "--password=s3cr3t!", "c.bmp"}, "list: option '--password' takes no value"},
        {{"digest", "-ps3cr3t!", "f"}, "digest: unknown option '-p'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const Resolution r = Resolve(Table(), c.words);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_EQ(r.err, UsageError(c.message));
        // The comparison above already implies this for today's messages. The search states the
        // rule itself, so it still holds if someone rewords a message together with its expected
        // text.
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
        EXPECT_FALSE(r.run.has_value());
    }
}

// Compares the ways of asking for help with each other, taking the command's own Help() as the
// reference; the wording is pinned in HelpTexts. A help request is answered inside Resolve, so it
// ends with status 0 and no invocation.
TEST(CommandLine, HelpAndVersion) {
    for (const Command* c : Table()) {
        SCOPED_TRACE(std::string(c->name));
        const std::string help = c->Help();
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix. The space after the name makes sure that the whole name was printed and that
        // usage text follows it.
        EXPECT_EQ(help.rfind("Usage: tovi-cli " + std::string(c->name) + " ", 0), 0u) << help;
        // Every way of asking gives the same text, on standard output; help
        // wins over missing arguments and required options.
        for (const Words& words : std::vector<Words>{{std::string(c->name), "--help"},
                                                    {std::string(c->name), "-h"},
                                                    {std::string(c->name), "x", "--h"},
                                                    {std::string(c->name), "--help=x"},
                                                    {std::string(c->name), "-hq"},
                                                    {"help", std::string(c->name)}}) {
            SCOPED_TRACE(Joined(words));
            // Words around the help option do not matter as long as they are no fault before it:
            // the value in --help=x and the q in -hq are ignored, and the stray "x" is not counted
            // against the command's arguments.
            const Resolution r = Resolve(Table(), words);
            EXPECT_EQ(r.status, kExitOk);
            EXPECT_EQ(r.out, help);
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(r.run.has_value());
        }
        // The general help names the command with its summary.
        EXPECT_NE(GeneralHelp(Table()).find("  " + std::string(c->name) + " "), std::string::npos);
    }
    // Asking for help on an unknown command falls back to the general text instead of an error.
    // The order of words matters: "help hide" gives the help of hide, but "--help hide" gives the
    // general one, as the option in first place settles the line.
    for (const Words& words : std::vector<Words>{{"--help"}, {"-h"}, {"help"}, {"help", "bogus"}, {"--help", "hide"}}) {
        SCOPED_TRACE(Joined(words));
        const Resolution r = Resolve(Table(), words);
        EXPECT_EQ(r.status, kExitOk);
        EXPECT_EQ(r.out, GeneralHelp(Table()));
        EXPECT_EQ(r.err, "");
    }
    // As with --help in first place, words after the version option are ignored, so "extra" is not
    // an error.
    for (const Words& words : std::vector<Words>{{"--version"}, {"-V"}, {"--version", "extra"}}) {
        const Resolution r = Resolve(Table(), words);
        EXPECT_EQ(r.status, kExitOk);
        EXPECT_EQ(r.out, "tovi-cli " + std::string(tovi::kProgramVersion) + "\n");
    }
}

// The texts as the manual page and scripts know them; they are assembled from
// the declarations, so a slip in the assembly shows here.
TEST(CommandLine, HelpTexts) {
    // Command names are padded to eight characters plus a space, which lines up the summaries and
    // leaves "capacity", with its eight letters, just one space. Changing a summary, an option or
    // the padding means changing this text too.
    EXPECT_EQ(GeneralHelp(Table()),
              "Usage: tovi-cli COMMAND [OPTIONS] ARGS\n"
              "Hide files in BMP, PNG and JPEG pictures and WAV sounds, and find them again.\n"
              "\n"
              "Commands:\n"
              "  hide     [-p | --password-file FILE] [--cipher C] [--hash H] -o OUTPUT CARRIER FILE...\n"
              "  extract  [-p | --password-file FILE] [-d DIR] [--force] CARRIER\n"
              "  list     [-p | --password-file FILE] CARRIER\n"
              "  capacity [--stealth] CARRIER\n"
              "  encrypt  [-p | --password-file FILE] [--cipher C] [--hash H] INPUT OUTPUT\n"
              "  decrypt  [-p | --password-file FILE] [--cipher C] [--hash H] INPUT OUTPUT\n"
              "  digest   [--hash H] [--form hex|decimal|raw] FILE\n"
              "\n"
              "  C is rc2, rc4, des, 3des, 3des112, modern or stealth; H is md2, md4, md5 (default) or sha.\n"
              "  With a password, hide uses stealth unless --cipher names another cipher: no\n"
              "  visible block, nothing to find without the password. The others make the\n"
              "  visible block; encrypt and decrypt (which take no stealth) default to modern.\n"
              "  A carrier is a .bmp, .wav, .png or .jpg file (the name decides which; a PNG or JPEG is\n"
              "  known by its content too).\n"
              "  Passwords are never taken from the command line: -p asks for one (or reads\n"
              "  one line from standard input when it is not a terminal), --password-file\n"
              "  reads the first line of FILE.\n"
              "\n"
              "Options for every command: -q, --quiet (no progress bar), -h, --help.\n"
              "  --force (hide, extract, encrypt, decrypt): replace existing outputs,\n"
              "  which are never overwritten without it.\n"
              "  --allow-detectable (hide): let stealth go above its rate cap.\n"
              "  tovi-cli --version        print the version\n"
              "  tovi-cli COMMAND --help   help for one command\n"
              "\n"
              "Exit status: 0 success, 1 failure, 2 bad usage,\n"
              "  3 analyze found a carrier that does not look clean.\n");
    // The second usage line is indented by 21 characters, the length of "Usage: tovi-cli hide ",
    // so it continues under the first option. Option descriptions start after 26 characters, which
    // leaves two spaces after --allow-detectable, the longest entry; options without a letter are
    // indented to keep the long names in one column.
    EXPECT_EQ(HideCommand().Help(),
              "Usage: tovi-cli hide [-p | --password-file FILE] [--cipher C] [--hash H] [--allow-detectable]\n"
              "                     [--force] -o OUTPUT CARRIER FILE...\n"
              "Hide FILE... in the low bits of CARRIER (.bmp, .wav, .png or .jpg) and write the result to OUTPUT.\n"
              "With a password the files go into the stealth layout: no visible block, nothing that\n"
              "tells the carrier from a clean one without the password; a picture's or a sound's\n"
              "samples change only where the content is busy, under a rate cap (capacity --stealth)\n"
              "unless --allow-detectable. --cipher modern keeps a visible block locked\n"
              "with the modern lock, which the Windows program lists but cannot open; the other\n"
              "ciphers (key from a hash H of the password, default md5) make carriers it opens.\n"
              "Without a password the files are hidden as they are, in the visible block.\n"
              "  -o, --output OUTPUT     carrier file to write (never replaced without --force)\n"
              "  -p, --password          ask for the password\n"
              "      --password-file F   read the password from the first line of F\n"
              "      --cipher C          rc2, rc4, des, 3des, 3des112, modern, stealth (default)\n"
              "      --hash H            md2, md4, md5, sha\n"
              "      --allow-detectable  let stealth go above its rate cap (easier to detect)\n"
              "  -f, --force             replace OUTPUT if it exists\n"
              "  -q, --quiet             no progress bar\n");
    // Not every accepted option has a line in the help: digest takes -q, as ValidLinesParse shows,
    // but it is not listed here.
    EXPECT_EQ(DigestCommand().Help(),
              "Usage: tovi-cli digest [--hash H] [--form hex|decimal|raw] FILE\n"
              "Print the hash of FILE: hex (default) writes two upper-case digits and a tab per byte,\n"
              "decimal writes the byte values run together, raw writes the bytes themselves.\n"
              "      --hash H            md2, md4, md5 (default), sha\n"
              "      --form F            hex, decimal, raw\n");
}

// A command declared here, apart from tovi-cli's own: its parsing, help and
// messages follow from the declaration alone.
int RunNothing(const Invocation&) { return kExitOk; }

// Runs the parser and the help on a table of one made-up command, so the rules are seen apart from
// the real declarations. Nothing calls RunNothing; it only fills the field.
TEST(CommandLine, ADeclarationIsAllACommandNeeds) {
    // Fields left out take their defaults, and that is part of the test: "level" has no letter,
    // while "secret" has neither a value name nor a help text. The summary is for the general help
    // and the usage parts are for the command's own, one line per part here. Designated
    // initialisers must follow the order in which the fields are declared.
    const Command demo{
        .name = "demo",
        .summary = "--level N [THING...]",
        .usage = {"--level N", "[THING...]"},
        .description = "Does nothing, loudly.",
        .options = {{.name = "level", .value = "N", .help = "how loud", .required = true},
                    {.name = "secret", .letter = 'x'},
                    {.name = "ab", .letter = 'a', .help = "one"},
                    {.name = "cd", .letter = 'c', .help = "other"}},
        .exclusive = {{"ab", "cd"}},
        .arguments = "at most two THINGs",
        .minArgs = 0,
        .maxArgs = 2,
        .run = RunNothing,
    };
    // There is no line for --secret, because it was declared without a help text; the cases below
    // show that -x is accepted all the same.
    EXPECT_EQ(demo.Help(),
              "Usage: tovi-cli demo --level N\n"
              "                     [THING...]\n"
              "Does nothing, loudly.\n"
              "      --level N           how loud\n"
              "  -a, --ab                one\n"
              "  -c, --cd                other\n");
    const Command* const table[] = {&demo};
    struct Case {
        Words words;
        int status;
        std::string err;
    };
    // The -a --cd line also lacks the required --level, so it shows that excluded pairs are
    // reported before missing options. The pair is declared by long names but reported by letters,
    // whichever form was typed. "--secretx" must not be taken for --secret with something
    // attached, and "hide" is unknown because only the table passed in counts.
    const std::vector<Case> cases = {
        {{"demo", "--level", "3"}, kExitOk, ""},
        {{"demo", "-x", "--level=3", "t", "u"}, kExitOk, ""},
        {{"demo"}, kExitUsage, UsageError("demo: --level N is required")},
        {{"demo", "--level", "3", "t", "u", "v"}, kExitUsage, UsageError("demo: expected at most two THINGs")},
        {{"demo", "-a", "--cd"}, kExitUsage, UsageError("-a and -c exclude each other")},
        {{"demo", "--secretx"}, kExitUsage, UsageError("demo: unknown option '--secretx'")},
        {{"hide"}, kExitUsage, UsageError("unknown command 'hide'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.words));
        const Resolution r = Resolve(table, c.words);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.run.has_value(), c.status == kExitOk);
    }
    // The line breaks at both ends pin the whole line: four letters of name, five spaces up to the
    // summary column, then the summary and nothing after it.
    EXPECT_NE(GeneralHelp(table).find("\n  demo     --level N [THING...]\n"), std::string::npos);
}

// The option words are the algorithm table's, in any letter case, and name
// the same index both ways.
TEST(CliNames, AlgorithmWords) {
    namespace alg = tovi::algorithms;
    // The cast is needed because std::toupper is undefined for negative values other than EOF, and
    // a plain char may be negative.
    auto upper = [](std::string_view w) {
        std::string s(w);
        for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    };
    // Walks the table itself, so a cipher added there is covered without touching the test. Each
    // row must survive the round trip: its word gives index i, in either letter case, and i gives
    // the word back.
    for (size_t i = 0; i < alg::kCiphers.size(); ++i) {
        const std::string word(alg::kCiphers[i].word);
        EXPECT_EQ(CipherIndex(word), int(i)) << word;
        EXPECT_EQ(CipherIndex(upper(word)), int(i)) << word;
        EXPECT_EQ(CipherWord(int(i)), word);
    }
    // The two directions differ for a row without an algorithm id: HashIndex must refuse its word,
    // yet HashWord must still give it.
    for (size_t i = 0; i < alg::kHashes.size(); ++i) {
        const std::string word(alg::kHashes[i].word);
        // Argon2id is the modern lock's own: named in listings, never a --hash word.
        const auto expected = alg::kHashes[i].id == alg::kNoCalg ? std::nullopt : std::optional<int>(int(i));
        EXPECT_EQ(HashIndex(word), expected) << word;
        EXPECT_EQ(HashIndex(upper(word)), expected) << word;
        EXPECT_EQ(HashWord(int(i)), word);
    }
    // "sha1" is a second spelling of the same hash and must give the same index;
    // AlgorithmOptionsGiveTheCipherServiceIndices pins that index as 3.
    EXPECT_EQ(HashIndex("Sha1"), HashIndex("sha"));
    EXPECT_EQ(CipherIndex("rc5"), std::nullopt);
    EXPECT_EQ(CipherIndex(""), std::nullopt);
    EXPECT_EQ(HashIndex("sha256"), std::nullopt);
    // Stealth has index 6, so 7 is the first number past the ciphers.
    EXPECT_EQ(CipherWord(7), "7");   // a carrier's out-of-range index is shown as it is
    EXPECT_EQ(HashWord(-1), "-1");
    // Forms count from 0 in the order of the error message, hex, decimal, raw, which makes decimal
    // 1.
    EXPECT_EQ(FormIndex("Decimal"), 1);
    EXPECT_EQ(FormIndex("octal"), std::nullopt);
}

}  // namespace

namespace {

// Which signals the terminal takes over, checked in a child so the test
// process keeps its own dispositions. SIGINT starts ignored there, as under
// nohup or `trap '' INT`, and must stay ignored.
TEST(Terminal, SignalDispositions) {
    // The child gets a copy of the signal dispositions, so what Install() changes there does not
    // reach the test process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGINT, SIG_IGN);
        // Dispositions are inherited through fork, so they are set to the default first. Otherwise
        // a SIGPIPE already ignored by the parent would pass the check below without Install()
        // having done anything.
        for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
        tovi::cli::terminal::Install();
        // Passing null as the new action makes sigaction report the current one without changing
        // it.
        auto handler = [](int sig) {
            struct sigaction now{};
            ::sigaction(sig, nullptr, &now);
            return now.sa_handler;
        };
        // A failed expectation in the child would not be counted by the parent, so the findings
        // travel as bits in the exit status: a SIGINT taken over together with an unignored
        // SIGPIPE gives 1 + 4 = 5. Leaving through _exit skips the exit handlers and the flushing
        // of output buffers copied from the parent, which could print the same text twice.
        int bad = 0;
        if (handler(SIGINT) != SIG_IGN) bad |= 1;
        // Both special values mean that no function is installed, so either one sets the bit.
        for (int sig : {SIGTERM, SIGHUP, SIGQUIT})
            if (handler(sig) == SIG_DFL || handler(sig) == SIG_IGN) bad |= 2;
        if (handler(SIGPIPE) != SIG_IGN) bad |= 4;
        ::_exit(bad);
    }
    int status = 0;
    // Waiting also reaps the child. The status is filled in only if the call returns its pid, so
    // the test stops here otherwise.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status can be read only after a normal exit; a child killed by a signal fails here
    // instead of showing a meaningless number below.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an ignored SIGINT was taken over; 2: TERM, HUP or QUIT not handled; "
                                         "4: SIGPIPE not ignored";
}

}  // namespace
