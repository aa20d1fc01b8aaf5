// tovi-cli: the command-line front of Tovi Steganography. It drives the same
// engine and cipher service as the desktop program and adds only what a
// command line needs: options, password input, safe output files, progress.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/MsgBox.h"
#include "cipher/clsEncryp.h"
#include "cli/CliNames.h"
#include "core/OutputFile.h"
#include "engine/ClsStegano.h"
#include "engine/carrier/CarrierKind.h"
#include "core/CodePage.h"
#include "core/Module.h"
#include "core/Version.h"

namespace {

using namespace tovi;
using namespace tovi::cli;

constexpr int kOk = 0;
constexpr int kFail = 1;
constexpr int kUsage = 2;
constexpr int32_t kEngineSpeed = 10;   // 100000-byte chunks, as the engine enciphers

// ---------------------------------------------------------------------------
// Help texts

const char* const kMainHelp =
    "Usage: tovi-cli COMMAND [OPTIONS] ARGS\n"
    "Hide files in BMP pictures and WAV sounds, and find them again.\n"
    "\n"
    "Commands:\n"
    "  hide     [-p | --password-file FILE] [--cipher C] [--hash H] -o OUTPUT CARRIER FILE...\n"
    "  extract  [-p | --password-file FILE] [-d DIR] [--force] CARRIER\n"
    "  list     CARRIER\n"
    "  capacity CARRIER\n"
    "  encrypt  [-p | --password-file FILE] [--cipher C] [--hash H] INPUT OUTPUT\n"
    "  decrypt  [-p | --password-file FILE] [--cipher C] [--hash H] INPUT OUTPUT\n"
    "  digest   [--hash H] [--form hex|decimal|raw] FILE\n"
    "\n"
    "  C is rc2 (default), rc4, des, 3des or 3des112; H is md2, md4, md5 (default) or sha.\n"
    "  A carrier is a .bmp or .wav file (the name decides which).\n"
    "  Passwords are never taken from the command line: -p asks for one (or reads\n"
    "  one line from standard input when it is not a terminal), --password-file\n"
    "  reads the first line of FILE.\n"
    "\n"
    "Options for every command: -q, --quiet (no progress bar), -h, --help.\n"
    "  tovi-cli --version        print the version\n"
    "  tovi-cli COMMAND --help   help for one command\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

const std::map<std::string, std::string> kCommandHelp = {
    {"hide",
     "Usage: tovi-cli hide [-p | --password-file FILE] [--cipher C] [--hash H] [--force]\n"
     "                     -o OUTPUT CARRIER FILE...\n"
     "Hide FILE... in the low bits of CARRIER (.bmp or .wav) and write the result to OUTPUT.\n"
     "With a password the files are enciphered first (cipher C, key from a hash H of the\n"
     "password; defaults rc2 and md5); without one they are hidden as they are.\n"
     "  -o, --output OUTPUT     carrier file to write (never replaced without --force)\n"
     "  -p, --password          ask for the password\n"
     "      --password-file F   read the password from the first line of F\n"
     "      --cipher C          rc2, rc4, des, 3des, 3des112\n"
     "      --hash H            md2, md4, md5, sha\n"
     "  -f, --force             replace OUTPUT if it exists\n"
     "  -q, --quiet             no progress bar\n"},
    {"extract",
     "Usage: tovi-cli extract [-p | --password-file FILE] [-d DIR] [--force] CARRIER\n"
     "Write every file hidden in CARRIER into DIR (default: the current folder) under the\n"
     "name it carried, and print one line per file written. Files hidden with a password\n"
     "are deciphered when the password is given, and written still enciphered otherwise.\n"
     "  -d, --dir DIR           folder to write into\n"
     "  -p, --password          ask for the password\n"
     "      --password-file F   read the password from the first line of F\n"
     "  -f, --force             replace files that exist\n"
     "  -q, --quiet             no progress bar\n"},
    {"list",
     "Usage: tovi-cli list CARRIER\n"
     "Print a header line (files=N locked=yes|no cipher=C hash=H), then one line per\n"
     "hidden file: type, size in bytes and name, separated by tabs.\n"},
    {"capacity",
     "Usage: tovi-cli capacity CARRIER\n"
     "Print how many bytes CARRIER can hide, in bytes and in KB, separated by a tab.\n"
     "Each hidden file costs its size plus 17 bytes.\n"},
    {"encrypt",
     "Usage: tovi-cli encrypt [-p | --password-file FILE] [--cipher C] [--hash H] [--force]\n"
     "                        INPUT OUTPUT\n"
     "Encipher INPUT into OUTPUT with the same cipher service and chunking as hidden files.\n"
     "Without a password option the empty password is used.\n"
     "  -p, --password          ask for the password\n"
     "      --password-file F   read the password from the first line of F\n"
     "      --cipher C          rc2 (default), rc4, des, 3des, 3des112\n"
     "      --hash H            md2, md4, md5 (default), sha\n"
     "  -f, --force             replace OUTPUT if it exists\n"
     "  -q, --quiet             no progress bar\n"},
    {"decrypt",
     "Usage: tovi-cli decrypt [-p | --password-file FILE] [--cipher C] [--hash H] [--force]\n"
     "                        INPUT OUTPUT\n"
     "Decipher INPUT (made by encrypt, or a hidden file extracted without its password)\n"
     "into OUTPUT. Nothing is written when deciphering fails.\n"
     "  -p, --password          ask for the password\n"
     "      --password-file F   read the password from the first line of F\n"
     "      --cipher C          rc2 (default), rc4, des, 3des, 3des112\n"
     "      --hash H            md2, md4, md5 (default), sha\n"
     "  -f, --force             replace OUTPUT if it exists\n"
     "  -q, --quiet             no progress bar\n"},
    {"digest",
     "Usage: tovi-cli digest [--hash H] [--form hex|decimal|raw] FILE\n"
     "Print the hash of FILE: hex (default) writes two upper-case digits and a tab per byte,\n"
     "decimal writes the byte values run together, raw writes the bytes themselves.\n"
     "      --hash H            md2, md4, md5 (default), sha\n"
     "      --form F            hex, decimal, raw\n"},
};

// ---------------------------------------------------------------------------
// Options

struct Options {
    std::string command;
    bool help = false;
    bool quiet = false;
    bool force = false;
    bool askPassword = false;
    std::optional<std::string> passwordFile;
    int cipher = 0;   // RC2, as the windows start
    int hash = 2;     // MD5
    int form = 0;
    std::optional<std::string> output;
    std::optional<std::string> dir;
    std::vector<std::string> args;
};

struct UsageError {
    std::string message;
};

// Which options each command takes.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"hide", {"p", "password-file", "cipher", "hash", "o", "force", "q"}},
    {"extract", {"p", "password-file", "d", "force", "q"}},
    {"list", {"q"}},
    {"capacity", {"q"}},
    {"encrypt", {"p", "password-file", "cipher", "hash", "force", "q"}},
    {"decrypt", {"p", "password-file", "cipher", "hash", "force", "q"}},
    {"digest", {"hash", "form", "q"}},
};

Options Parse(int argc, char** argv) {
    Options o;
    o.command = argv[1];
    const auto& allowed = kAllowed.at(o.command);
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
            o.args.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        // Split "--name=value" and "-xVALUE".
        std::string name;
        std::optional<std::string> inlineValue;
        if (a.rfind("--", 0) == 0) {
            name = a.substr(2);
            if (auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
        } else {
            name = a.substr(1, 1);
            if (a.size() > 2) inlineValue = a.substr(2);
        }
        // The option as typed, without any value: a value may be a password
        // typed against the usage, and it must not be echoed back.
        const std::string shown = (a.rfind("--", 0) == 0 ? "--" : "-") + name;
        static const std::map<std::string, std::string> kAlias = {
            {"password", "p"}, {"output", "o"}, {"dir", "d"}, {"quiet", "q"}, {"f", "force"}, {"h", "help"}};
        if (auto it = kAlias.find(name); it != kAlias.end()) name = it->second;
        if (name == "help") {
            o.help = true;
            continue;
        }
        if (!allowed.count(name)) throw UsageError{o.command + ": unknown option '" + shown + "'"};
        static const std::set<std::string> kTakesValue = {"password-file", "cipher", "hash", "o", "d", "form"};
        std::string value;
        if (kTakesValue.count(name)) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                throw UsageError{o.command + ": option '" + a + "' needs a value"};
            }
        } else if (inlineValue) {
            throw UsageError{o.command + ": option '" + shown + "' takes no value"};
        }
        if (name == "p") {
            o.askPassword = true;
        } else if (name == "password-file") {
            o.passwordFile = value;
        } else if (name == "cipher") {
            auto idx = CipherIndex(value);
            if (!idx) throw UsageError{"unknown cipher '" + value + "' (rc2, rc4, des, 3des, 3des112)"};
            o.cipher = *idx;
        } else if (name == "hash") {
            auto idx = HashIndex(value);
            if (!idx) throw UsageError{"unknown hash '" + value + "' (md2, md4, md5, sha)"};
            o.hash = *idx;
        } else if (name == "form") {
            auto idx = FormIndex(value);
            if (!idx) throw UsageError{"unknown form '" + value + "' (hex, decimal, raw)"};
            o.form = *idx;
        } else if (name == "o") {
            o.output = value;
        } else if (name == "d") {
            o.dir = value;
        } else if (name == "force") {
            o.force = true;
        } else if (name == "q") {
            o.quiet = true;
        }
    }
    if (o.askPassword && o.passwordFile) throw UsageError{"-p and --password-file exclude each other"};
    return o;
}

void NeedArgs(const Options& o, size_t min, size_t max, const char* what) {
    if (o.args.size() < min || o.args.size() > max) throw UsageError{o.command + ": expected " + what};
}

// ---------------------------------------------------------------------------
// Terminal: progress bar and messages on stderr

class Progress {
public:
    void Enable(bool on) { on_ = on; }
    void Show(int32_t prc, const std::string& text) {
        if (!on_) return;
        if (prc < 0) prc = 0;
        if (prc > 100) prc = 100;
        constexpr int kBar = 30;
        const int filled = prc * kBar / 100;
        std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(kBar - filled), '-') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%% ", int(prc));
        line += pct;
        line += text;
        winsize ws{};
        const size_t cols = (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) ? ws.ws_col : 80;
        if (line.size() >= cols) line.resize(cols - 1);
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool on_ = false;
    bool shown_ = false;
};

Progress g_progress;

// One message line on stderr, clear of the progress bar.
void Say(const std::string& line) {
    g_progress.Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void Complain(const std::string& what) { Say("tovi-cli: " + what); }

std::string ErrnoText() { return std::strerror(errno); }

// ---------------------------------------------------------------------------
// Signals: on Ctrl-C or a kill, the temporary output files and the engine's
// private folder go, and a silenced terminal gets its echo back. Only
// async-signal-safe calls run in the handler.

char g_engineFolder[4096];
volatile sig_atomic_t g_echoOff = 0;
termios g_savedTermios;

void EmptyAndRemoveFolder(const char* folder) {
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buf[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buf + off);
            const char* name = buf + off + offsetof(Entry, name);
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                ::unlinkat(fd, name, 0);
            off += e->reclen;
        }
    }
    ::close(fd);
    ::rmdir(folder);
}

void OnSignal(int sig) {
    RemovePendingOutputs();
    if (g_engineFolder[0]) EmptyAndRemoveFolder(g_engineFolder);
    if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void InstallSignalHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, OnSignal);
}

// Called before the engine first writes anything.
void RememberEngineFolder() {
    const std::string folder = TempFolder();
    if (!folder.empty() && folder.size() < sizeof g_engineFolder)
        std::memcpy(g_engineFolder, folder.c_str(), folder.size() + 1);
}

// ---------------------------------------------------------------------------
// Passwords

bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    bool any = false;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return any;
        any = true;
        if (c == '\n') return true;
        line += c;
    }
}

std::string Prompt(const char* text) {
    std::fprintf(stderr, "%s", text);
    std::fflush(stderr);
    termios t{};
    const bool haveTermios = ::tcgetattr(STDIN_FILENO, &t) == 0;
    if (haveTermios) {
        g_savedTermios = t;
        t.c_lflag &= ~tcflag_t(ECHO);
        t.c_lflag |= ECHONL;
        g_echoOff = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    std::string line;
    ReadLine(STDIN_FILENO, line);
    if (haveTermios) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
        g_echoOff = 0;
    }
    return line;
}

// Reads the password the options ask for; nullopt after a message on failure.
// The result is the typed text as UTF-8; `confirm` asks twice on a terminal.
std::optional<std::string> ReadPasswordText(const Options& o, bool confirm) {
    std::string line;
    if (o.passwordFile) {
        std::ifstream in(*o.passwordFile, std::ios::binary);
        if (!in) {
            Complain("cannot read password file '" + *o.passwordFile + "': " + ErrnoText());
            return std::nullopt;
        }
        std::getline(in, line);
    } else if (::isatty(STDIN_FILENO)) {
        line = Prompt("Password: ");
        if (confirm && Prompt("Password again: ") != line) {
            Complain("the passwords do not match");
            return std::nullopt;
        }
    } else {
        ReadLine(STDIN_FILENO, line);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The password as the cipher service takes it: Windows-1252 bytes.
std::optional<std::string> ToPasswordBytes(const std::string& utf8) {
    std::string bytes = Utf8ToCp1252(utf8);
    if (Cp1252ToUtf8(bytes) != utf8) {
        Complain("the password has characters that Windows-1252 cannot hold");
        return std::nullopt;
    }
    return bytes;
}

// The password the options ask for, as Windows-1252 bytes; empty when none was
// asked for, nullopt after a message. hide and extract trim blanks as the
// windows do; encrypt and decrypt take the line as it is.
std::optional<std::string> PasswordOption(const Options& o, bool confirm, bool trim) {
    if (!o.askPassword && !o.passwordFile) return std::string();
    auto text = ReadPasswordText(o, confirm);
    if (!text) return std::nullopt;
    return ToPasswordBytes(trim ? TrimBlanks(*text) : *text);
}

// ---------------------------------------------------------------------------
// Output files: every command writes through OutputFile (a temporary file
// beside the target, moved into place when whole), so a failure never leaves
// a partial file and an existing file is either kept whole or replaced whole.
// Without --force nothing that exists is replaced.

void ComplainAbout(const std::string& dest, const OutputOutcome& r) {
    if (r.error == EEXIST)
        Complain("'" + dest + "' exists; use --force to replace it");
    else
        Complain(r.message);
}

// Checked before any work, so a destination that will be refused is named
// at once; the writer checks again when it opens.
bool RefuseOutput(const std::string& dest, bool force) {
    const OutputOutcome r = OutputFile::Check(dest, force);
    if (r) return false;
    ComplainAbout(dest, r);
    return true;
}

bool CopyOut(const std::string& from, const std::string& to, bool force) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        Complain("cannot read '" + from + "'");
        return false;
    }
    OutputFile out;
    OutputOutcome r = out.Open(to, {.replace = force});
    char buf[65536];
    while (r && (in.read(buf, sizeof buf) || in.gcount() > 0)) r = out.Write(buf, size_t(in.gcount()));
    if (r && in.bad()) {
        Complain("cannot read '" + from + "'");
        return false;
    }
    if (r) r = out.Commit();
    if (!r) ComplainAbout(to, r);
    return bool(r);
}

// Files the engine made in its private folder are ours to delete.
void DeleteEngineCopy(const std::string& path) {
    const std::string folder = TempFolder();
    if (!folder.empty() && path.rfind(folder + "/", 0) == 0) ::unlink(path.c_str());
}

// ---------------------------------------------------------------------------
// The engine, wired to this terminal

struct EngineRun {
    ClsStegano engine;
    bool failed = false;

    EngineRun() {
        RememberEngineFolder();
        engine.SomeError = [this](const std::string& text) {
            Say(text);
            failed = true;
        };
        engine.StatusChanged = [](int32_t prc, const std::string& text) { g_progress.Show(prc, text); };
    }
};

// Carrier checks shared by every carrier command; sets CarrierKind.
bool OpenCarrier(const std::string& carrier) {
    const int kind = CarrierKindOfName(carrier);
    if (kind == 0) {
        Say("Error: trying to add unsupport image");
        return false;
    }
    if (!FileExists(carrier)) {
        Complain("cannot read carrier '" + carrier + "'");
        return false;
    }
    CarrierKind = kind;
    return true;
}

// The title a hidden file carried, as the engine read it from the block.
std::string HiddenTitle(const ClsFile& f) { return f.CarriedTitle; }

std::string HiddenName(const ClsFile& f) { return ExtractName(HiddenTitle(f), f.TypeFile); }

// ---------------------------------------------------------------------------
// Commands

int CmdHide(const Options& o) {
    if (!o.output) throw UsageError{"hide: -o OUTPUT is required"};
    NeedArgs(o, 2, size_t(-1), "CARRIER FILE...");
    const std::string& carrier = o.args[0];
    const std::string& output = *o.output;
    if (!OpenCarrier(carrier)) return kFail;
    for (size_t i = 1; i < o.args.size(); ++i) {
        if (!FileExists(o.args[i])) {
            Complain("cannot read '" + o.args[i] + "'");
            return kFail;
        }
    }
    if (CarrierKindOfName(output) != CarrierKind)
        Complain("warning: '" + output + "' does not end in the carrier's extension; extract will refuse it");
    if (RefuseOutput(output, o.force)) return kFail;

    const auto pw = PasswordOption(o, true, true);
    if (!pw) return kFail;
    const std::string& password = *pw;
    if ((o.askPassword || o.passwordFile) && password.empty())
        Complain("the password is blank: the files are hidden without enciphering");

    EngineRun run;
    ClsStegano& e = run.engine;
    e.EncryptionAlgorithm(o.cipher);
    e.HashAlgorithm(o.hash);
    e.ImageFile(carrier);
    if (run.failed) return kFail;
    for (size_t i = 1; i < o.args.size(); ++i) {
        const std::string& file = o.args[i];
        const std::string name = GetFileTitle(file);
        const std::string title = Utf8Length(name) > 4 ? Utf8Left(name, Utf8Length(name) - 4) : std::string();
        if (!e.AddFile(file, title, "f0" + std::to_string(i)) || run.failed) return kFail;
    }
    if (!password.empty()) {
        e.Pwd(password);
        e.EncrypMe(true);
    }

    e.Encodeit();
    bool ok = !run.failed && e.EncodeSucceeded();
    if (ok) {
        e.ReplaceOutput(o.force);
        e.OutputImageFile(output);
        e.Save2File();
        ok = !run.failed && e.SaveSucceeded();
    }
    g_progress.Clear();
    for (const auto& f : e) DeleteEngineCopy(f->filename);   // enciphered copies
    return ok ? kOk : kFail;
}

// Decodes a carrier that OpenCarrier accepted; false after the engine's message.
bool Decode(EngineRun& run, const std::string& carrier) {
    run.engine.ImageFile(carrier);
    const bool ok = run.engine.Decodeit();
    g_progress.Clear();
    return ok;
}

void DeleteExtractedCopies(ClsStegano& e) {
    for (const auto& f : e) DeleteEngineCopy(f->filename);
}

int CmdExtract(const Options& o) {
    NeedArgs(o, 1, 1, "CARRIER");
    const std::string& carrier = o.args[0];
    std::string dir = o.dir.value_or(".");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Complain("'" + dir + "' is not a folder");
        return kFail;
    }
    if (!OpenCarrier(carrier)) return kFail;
    const auto pw = PasswordOption(o, false, true);
    if (!pw) return kFail;
    const std::string& password = *pw;

    EngineRun run;
    ClsStegano& e = run.engine;
    if (!Decode(run, carrier)) {
        DeleteExtractedCopies(e);
        return kFail;
    }
    bool failed = run.failed;   // a copy the engine could not list
    const bool unlock = e.areLock() && !password.empty();
    if (unlock) e.Pwd(password);
    e.ReplaceOutput(o.force);

    bool completed = false;
    e.Cipher().DecryptionFileComplete = [&completed] { completed = true; };
    std::set<std::string> used;
    int written = 0;
    for (const auto& f : e) {
        std::string name = HiddenName(*f);
        for (int n = 2; used.count(name); ++n) name = NumberedName(HiddenName(*f), n);
        used.insert(name);
        const std::string dest = dir == "." && !o.dir ? name : dir + "/" + name;
        if (RefuseOutput(dest, o.force)) {
            failed = true;
            continue;
        }
        bool ok;
        if (unlock) {
            run.failed = false;
            completed = false;
            e.UnLockMe(f->filename, dest);
            ok = completed && !run.failed;
        } else {
            ok = CopyOut(f->filename, dest, o.force);
        }
        g_progress.Clear();
        if (!ok) {
            failed = true;
            continue;
        }
        std::printf("%s\n", dest.c_str());
        std::fflush(stdout);
        ++written;
    }
    if (e.areLock() && password.empty() && written > 0)
        Complain("the files were hidden with a password and are still enciphered; give it with -p or --password-file");
    DeleteExtractedCopies(e);
    return failed ? kFail : kOk;
}

int CmdList(const Options& o) {
    NeedArgs(o, 1, 1, "CARRIER");
    if (!OpenCarrier(o.args[0])) return kFail;
    EngineRun run;
    ClsStegano& e = run.engine;
    if (!Decode(run, o.args[0])) {
        DeleteExtractedCopies(e);
        return kFail;
    }
    int count = 0;
    for (auto it = e.begin(); it != e.end(); ++it) ++count;
    std::printf("files=%d locked=%s cipher=%s hash=%s\n", count, e.areLock() ? "yes" : "no",
                CipherWord(e.EncryptionAlgorithm()).c_str(), HashWord(e.HashAlgorithm()).c_str());
    std::set<std::string> used;
    for (const auto& f : e) {
        std::string name = HiddenName(*f);
        for (int n = 2; used.count(name); ++n) name = NumberedName(HiddenName(*f), n);
        used.insert(name);
        std::string type = f->TypeFile;
        while (!type.empty() && type.back() == ' ') type.pop_back();
        std::printf("%s\t%d\t%s\n", type.c_str(), int(f->LenBytes), name.c_str());
    }
    DeleteExtractedCopies(e);
    return run.failed ? kFail : kOk;
}

int CmdCapacity(const Options& o) {
    NeedArgs(o, 1, 1, "CARRIER");
    if (!OpenCarrier(o.args[0])) return kFail;
    EngineRun run;
    run.engine.ImageFile(o.args[0]);
    if (run.failed) return kFail;
    const int32_t bytes = run.engine.BytesTotal();
    std::printf("%d\t%.3f KB\n", int(bytes), double(bytes) / 1024.0);
    return kOk;
}

// encrypt / decrypt share everything but the direction.
int CmdCipher(const Options& o, bool encrypt) {
    NeedArgs(o, 2, 2, "INPUT OUTPUT");
    const std::string& input = o.args[0];
    const std::string& output = o.args[1];
    if (RefuseOutput(output, o.force)) return kFail;
    const auto pw = PasswordOption(o, encrypt, false);
    if (!pw) return kFail;
    const std::string& password = *pw;

    clsEncryp c;
    bool failed = false;
    bool completed = false;
    c.SomeError = [&failed](int32_t, std::string& text) {
        Say(text);
        failed = true;
    };
    const char* label = encrypt ? "Encrypting..." : "Decrypting...";
    auto status = [label](int32_t done, int32_t total) {
        g_progress.Show(total > 0 ? int32_t(int64_t(done) * 100 / total) : 100, label);
    };
    c.EncryptionFileStatus = status;
    c.DecryptionFileStatus = status;
    c.EncryptionFileComplete = [&completed] { completed = true; };
    c.DecryptionFileComplete = [&completed] { completed = true; };
    c.Speed(kEngineSpeed);
    c.EncryptionAlgorithm(o.cipher);
    c.HashAlgorithm(o.hash);
    c.Password(password);
    if (failed) return kFail;

    c.ReplaceDestination(o.force);
    if (encrypt)
        c.EncryptToDestFile(input, output, 0);
    else
        c.DecryptToDestFile(input, output, 0);
    g_progress.Clear();
    return failed || !completed ? kFail : kOk;
}

int CmdDigest(const Options& o) {
    NeedArgs(o, 1, 1, "FILE");
    clsEncryp c;
    bool failed = false;
    bool completed = false;
    c.SomeError = [&failed](int32_t, std::string& text) {
        Say(text);
        failed = true;
    };
    c.HashFileComplete = [&completed] { completed = true; };
    c.HashAlgorithm(o.hash);
    c.CreateHash();
    if (failed) return kFail;
    c.HashDigestFile(o.args[0]);
    if (failed || !completed) return kFail;
    const std::string text = c.GetDigestedData(o.form);
    if (failed || text.empty()) return kFail;
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (o.form != 2) std::fputc('\n', stdout);   // raw stays the bare bytes
    return kOk;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kMainHelp, stderr);
        return kUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        if (first == "help" && argc > 2 && kCommandHelp.count(argv[2])) {
            std::fputs(kCommandHelp.at(argv[2]).c_str(), stdout);
        } else {
            std::fputs(kMainHelp, stdout);
        }
        return kOk;
    }
    if (first == "--version" || first == "-V") {
        std::printf("tovi-cli %s\n", kProgramVersion);
        return kOk;
    }
    if (!kAllowed.count(first)) throw UsageError{"unknown command '" + first + "'"};

    const Options o = Parse(argc, argv);
    if (o.help) {
        std::fputs(kCommandHelp.at(o.command).c_str(), stdout);
        return kOk;
    }
    g_progress.Enable(!o.quiet && ::isatty(STDERR_FILENO));
    if (o.command == "hide") return CmdHide(o);
    if (o.command == "extract") return CmdExtract(o);
    if (o.command == "list") return CmdList(o);
    if (o.command == "capacity") return CmdCapacity(o);
    if (o.command == "encrypt") return CmdCipher(o, true);
    if (o.command == "decrypt") return CmdCipher(o, false);
    return CmdDigest(o);
}

}  // namespace

int main(int argc, char** argv) {
    InstallSignalHandlers();
    SetMessageBoxHandler([](const std::string& title, const std::string& text, MsgIcon) {
        std::string flat = text;
        for (size_t p; (p = flat.find("\r\n")) != std::string::npos;) flat.replace(p, 2, " ");
        Say(title.empty() ? flat : title + ": " + flat);
    });
    // The engine shows progress only when the pump reports work; a steady beat
    // keeps the bar moving without flooding the terminal.
    SetPumpHandler([] {
        static auto last = std::chrono::steady_clock::time_point{};
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(50)) return false;
        last = now;
        return true;
    });
    try {
        return Run(argc, argv);
    } catch (const UsageError& u) {
        Complain(u.message);
        std::fputs("Try 'tovi-cli --help'.\n", stderr);
        return kUsage;
    } catch (const std::exception& ex) {
        Complain(ex.what());
        return kFail;
    }
}
