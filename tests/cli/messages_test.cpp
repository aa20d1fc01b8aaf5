// What tovi-cli tells a user: folders extract makes, refusals that name the
// file and the way out, choices that would do nothing, figures that hold,
// and names that can neither deceive nor steer a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "cipher/Algorithms.h"
#include "cli/CliNames.h"
#include "engine/StealthCarrier.h"
#include "support/Jpegs.h"

namespace fs = std::filesystem;
using namespace tovi::testing;

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The line of `text` that follows the one holding `what`; empty without one.
std::string LineAfter(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    if (at == std::string::npos) return {};
    const size_t start = text.find('\n', at);
    if (start == std::string::npos) return {};
    return text.substr(start + 1, text.find('\n', start + 1) - start - 1);
}

mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

long long Figure(const Result& capacity) { return std::stoll(capacity.out.substr(0, capacity.out.find('\t'))); }

// extract -d makes a missing folder as unzip does, with mkdir's mode, and
// only once there is something to write; what stands in the way is named.
TEST_F(Cli, ExtractMakesAMissingFolderAndSaysWhatStandsInTheWay) {
    MakeBmp(P("pic.bmp"), 64, 64);
    WriteFile(P("notes.txt"), "hello\n");
    ASSERT_EQ(Run({"hide", "-o", "out.bmp", "pic.bmp", "notes.txt"}).rc, 0);

    const Result made = Run({"extract", "-q", "-d", "new/", "out.bmp"});
    ASSERT_EQ(made.rc, 0) << Describe(made);
    EXPECT_EQ(ReadFile(P("new/notes.txt")), "hello\n");
    struct stat st {};
    ASSERT_EQ(::stat(P("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~Umask());

    struct Refusal {
        std::string dir, carrier, says;
        std::string absent;   // what must not have been made
    };
    const std::vector<Refusal> refusals = {
        {"no/such", "out.bmp", "tovi-cli: cannot create 'no/such': its parent folder 'no' does not exist\n", "no"},
        {"notes.txt", "out.bmp", "tovi-cli: 'notes.txt' is a file, not a folder\n", ""},
        {"notes.txt/sub", "out.bmp", "tovi-cli: cannot create 'notes.txt/sub': 'notes.txt' is a file, not a folder\n",
         ""},
        // Nothing to write: nothing is made.
        {"empty", "pic.bmp", "No hidden files found\n", "empty"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.dir);
        const Result x = Run({"extract", "-q", "-d", r.dir, r.carrier});
        EXPECT_EQ(x.rc, 1);
        EXPECT_EQ(x.err, r.says);
        EXPECT_EQ(x.out, "");
        if (!r.absent.empty()) EXPECT_FALSE(fs::exists(P(r.absent)));
    }
    EXPECT_EQ(ReadFile(P("notes.txt")), "hello\n");

    // A link another user left in a folder anyone may write to is never the
    // way to the folder, nor to its parent (only root can plant one here).
    if (::geteuid() == 0) {
        fs::create_directory(P("shared"));
        fs::create_directory(P("target"));
        fs::permissions(P("shared"), fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory_symlink("../target", P("shared/drop"));
        ASSERT_EQ(::lchown(P("shared/drop").c_str(), 65534, 65534), 0);
        for (const std::string dir : {"shared/drop", "shared/drop/sub"}) {
            SCOPED_TRACE(dir);
            const Result x = Run({"extract", "-q", "-d", dir, "out.bmp"});
            EXPECT_EQ(x.rc, 1) << Describe(x);
            EXPECT_NE(x.err.find("left by another user"), std::string::npos) << x.err;
            EXPECT_TRUE(Entries(P("target")).empty());
        }
    }
}

// The engine's own texts stay as they are; a line of tovi-cli's follows with
// the file, the figures and the way out.
TEST_F(Cli, RefusalsNameTheFileAndTheWayOut) {
    MakeBmp(P("-pic.bmp"), 64, 64);
    WriteFile(P("notes.txt"), "hello\n");
    WriteFile(P("big.bin"), Noise(3000, 1));
    const long long room = Figure(Run({"capacity", "--", "-pic.bmp"}));
    ASSERT_GT(room, 0);
    ASSERT_LT(room, 3000);

    struct Case {
        std::vector<std::string> args;
        std::string engine;    // the engine's text, a line of its own
        std::vector<std::string> next;   // what the line after it holds
    };
    const std::vector<Case> cases = {
        {{"hide", "-o", "o.bmp", "notes.txt", "big.bin"},
         "Error: trying to add unsupport image",
         {"'notes.txt' is not a carrier", ".bmp, .wav, .png or .jpg"}},
        {{"capacity", "notes.txt"}, "Error: trying to add unsupport image", {"'notes.txt' is not a carrier"}},
        // A name that starts with '-' gets "./" where a command is suggested.
        {{"hide", "-o", "o.bmp", "--", "-pic.bmp", "big.bin"},
         "The File can't be add. Too long to be attach! in AddFile",
         {"'big.bin' has 3000 bytes", "room for " + std::to_string(room) + " bytes more",
          "(tovi-cli capacity ./-pic.bmp)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.rc, 1) << Describe(r);
        EXPECT_EQ(r.err.substr(0, c.engine.size() + 1), c.engine + "\n") << r.err;
        const std::string next = LineAfter(r.err, c.engine);
        for (const std::string& part : c.next) EXPECT_NE(next.find(part), std::string::npos) << next;
        EXPECT_FALSE(fs::exists(P("o.bmp")));
    }

    // The stealth cap: the figure counts the name, and --allow-detectable is
    // the way past it when any rate holds the file.
    MakeWav(P("snd.wav"), 60000);
    WriteFile(P("pw"), "secret\n");
    const long long cap = Figure(Run({"capacity", "--stealth", "snd.wav"}));
    WriteFile(P("name.bin"), Noise(size_t(cap) - 7, 3));
    const Result above = Run({"hide", "-q", "--password-file", "pw", "-o", "o.wav", "snd.wav", "name.bin"});
    EXPECT_EQ(above.rc, 1);
    const std::string line = LineAfter(above.err, "above the safe rate");
    EXPECT_NE(line.find("'name.bin' takes " + std::to_string(cap + 1) + " bytes with its name (" +
                        std::to_string(cap - 7) + " of file, 8 of name)"),
              std::string::npos)
        << above.err;
    EXPECT_NE(line.find("room for " + std::to_string(cap) + " bytes more under the stealth layout's rate cap, the "
                        "name counted in (tovi-cli capacity --stealth snd.wav)"),
              std::string::npos)
        << above.err;
    EXPECT_NE(above.err.find("\ntovi-cli: --allow-detectable hides it above the cap"), std::string::npos) << above.err;

    // A wrong password names the file it concerns: a hidden file that was
    // not written, a carrier whose sealed names did not open, a file that
    // was not deciphered.
    WriteFile(P("right"), "right\n");
    WriteFile(P("wrong"), "wrong\n");
    ASSERT_EQ(Run({"hide", "--password-file", "right", "--cipher", "des", "-o", "des.wav", "snd.wav", "notes.txt"}).rc,
              0);
    ASSERT_EQ(
        Run({"hide", "--password-file", "right", "--cipher", "modern", "-o", "mod.wav", "snd.wav", "notes.txt"}).rc,
        0);
    ASSERT_EQ(Run({"encrypt", "--password-file", "right", "--cipher", "des", "notes.txt", "n.enc"}).rc, 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"extract", "--password-file", "wrong", "-d", "x", "des.wav"}, "tovi-cli: 'x/notes.txt' from 'des.wav' was not written\n"},
        {{"extract", "--password-file", "wrong", "-d", "x", "mod.wav"}, "tovi-cli: 'mod.wav': locked01.dat not written\n"},
        {{"list", "--password-file", "wrong", "mod.wav"},
         "tovi-cli: 'mod.wav': the real name and size of locked01.dat could not be read\n"},
        {{"decrypt", "--password-file", "wrong", "--cipher", "des", "n.enc", "n.txt"},
         "tovi-cli: 'n.enc' was not deciphered; 'n.txt' was not written\n"},
    };
    fs::create_directory(P("x"));
    for (const auto& [args, says] : wrong) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const Result r = Run(args);
        EXPECT_EQ(r.rc, 1) << Describe(r);
        EXPECT_NE(r.err.find("Wrong password, or the hidden file is damaged"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_TRUE(Entries(P("x")).empty());
        EXPECT_FALSE(fs::exists(P("n.txt")));
    }
}

// A choice that would change nothing is refused or said.
TEST_F(Cli, ChoicesThatDoNothingAreSaid) {
    MakeBmp(P("pic.bmp"), 200, 150);
    WriteFile(P("notes.txt"), "hello\n");
    WriteFile(P("averyverylongname.txt"), "a\n");
    WriteFile(P("anotherlongname.txt"), "b\n");
    WriteFile(P("pw"), "secret\n");

    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string says;   // empty: nothing on standard error
    };
    const std::string full = "full names";
    const std::vector<Case> cases = {
        {{"hide", "--cipher", "3des", "-o", "o.bmp", "pic.bmp", "notes.txt"}, 2,
         "tovi-cli: --cipher 3des needs a password (-p or --password-file); without one the files are hidden as "
         "they are, not enciphered\n"},
        {{"hide", "--password-file", "pw", "--hash", "sha", "-o", "o.bmp", "pic.bmp", "notes.txt"}, 0,
         "tovi-cli: warning: --hash is ignored: the stealth layout derives its key with Argon2id of its own\n"},
        {{"hide", "--password-file", "pw", "--cipher", "modern", "--hash", "md2", "-o", "o.bmp", "pic.bmp",
          "notes.txt"},
         0, "tovi-cli: warning: --hash is ignored: the modern lock derives its key with Argon2id of its own\n"},
        {{"hide", "--hash", "md4", "-o", "o.bmp", "pic.bmp", "notes.txt"}, 0,
         "tovi-cli: warning: --hash is ignored: without a password nothing is enciphered\n"},
        {{"encrypt", "--password-file", "pw", "--hash", "sha", "notes.txt", "o.enc"}, 0,
         "tovi-cli: warning: --hash is ignored: the modern lock derives its key with Argon2id of its own\n"},
        {{"hide", "--password-file", "pw", "--cipher", "rc2", "--hash", "sha", "-o", "o.bmp", "pic.bmp", "notes.txt"},
         0, ""},
        // Names the visible block cuts: said once, for the first.
        {{"hide", "-o", "o.bmp", "pic.bmp", "notes.txt", "averyverylongname.txt", "anotherlongname.txt"}, 0,
         "tovi-cli: note: the visible block keeps 10 characters of a name and its last 3: 'averyverylongname.txt' "
         "comes back as 'averyveryl.txt'; the modern lock (--cipher modern) and the stealth layout (a password "
         "without --cipher) keep full names\n"},
        {{"hide", "--password-file", "pw", "--cipher", "rc4", "-o", "o.bmp", "pic.bmp", "anotherlongname.txt"}, 0,
         "'anotherlongname.txt' comes back as 'anotherlon.txt'"},
        {{"hide", "--password-file", "pw", "--cipher", "modern", "-o", "o.bmp", "pic.bmp", "averyverylongname.txt"}, 0,
         ""},
        {{"hide", "-o", "o.bmp", "pic.bmp", "notes.txt"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove(P("o.bmp"));
        fs::remove(P("o.enc"));
        const Result r = Run(c.args);
        EXPECT_EQ(r.rc, c.rc) << Describe(r);
        if (c.says.empty() || c.says.back() != '\n')
            EXPECT_EQ(r.err.find(c.says) != std::string::npos, true) << r.err;
        else
            EXPECT_EQ(r.err, c.says);
        if (c.says.empty()) EXPECT_EQ(r.err, "");
        EXPECT_EQ(fs::exists(P("o.bmp")) || fs::exists(P("o.enc")), c.rc == 0);
    }

    // A password longer than the password box of the Windows program and of
    // the desktop program: neither could type it, so no carrier or file is
    // made with it for a Windows cipher.
    fs::remove(P("o.bmp"));
    for (const std::string word : {"rc2", "rc4", "des", "3des", "3des112"}) {
        SCOPED_TRACE(word);
        const int box = tovi::algorithms::PasswordBoxLength(*tovi::cli::CipherIndex(word));
        WriteFile(P("long"), std::string(size_t(box) + 1, 'k') + "\n");
        WriteFile(P("fits"), std::string(size_t(box), 'k') + "\n");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"hide", "-q", "--password-file", "long", "--cipher", word, "-o", "o.bmp",
                                       "pic.bmp", "notes.txt"},
              std::vector<std::string>{"encrypt", "-q", "--password-file", "long", "--cipher", word, "notes.txt",
                                       "o.bmp"}}) {
            const Result r = Run(args);
            EXPECT_EQ(r.rc, 1) << Describe(r);
            EXPECT_NE(r.err.find("the password has " + std::to_string(box + 1) + " characters; the password box of the "
                                 "Windows program and of the desktop program takes at most " +
                                 std::to_string(box)),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(P("o.bmp")));
        }
        const Result fits = Run({"hide", "-q", "--password-file", "fits", "--cipher", word, "-o", "o.bmp", "pic.bmp",
                                 "notes.txt"});
        EXPECT_EQ(fits.rc, 0) << Describe(fits);
        fs::remove(P("o.bmp"));
    }
}

// capacity --stealth says that its figure holds the name too, and a file
// that fills it with a name of that many bytes hides; carriers without room
// or with a lying header are called what they are.
TEST_F(Cli, FiguresSayWhatTheyCount) {
    MakeWav(P("snd.wav"), 60000);
    WriteFile(P("pw"), "secret\n");
    const Result cap = Run({"capacity", "--stealth", "snd.wav"});
    ASSERT_EQ(cap.rc, 0) << Describe(cap);
    const long long figure = Figure(cap);
    EXPECT_EQ(cap.out.substr(cap.out.rfind('\t')), "\tfile and name together (name in UTF-8 bytes)\n");
    const std::string name = "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87.bin";   // 12 UTF-8 bytes
    WriteFile(P(name), Noise(size_t(figure) - name.size(), 4));
    const Result fits = Run({"hide", "-q", "--password-file", "pw", "-o", "fits.wav", "snd.wav", name});
    EXPECT_EQ(fits.rc, 0) << Describe(fits);

    // Far above the cap, where no rate would hold the file either: the cap
    // is what refuses. A sparse 1 GiB bitmap and a sparse 120 MiB file.
    const uint32_t width = 16384, height = 21845, pixels = width * 3 * height;
    WriteFile(P("giant.bmp"), BitmapHeaders(54, pixels, 40, int32_t(width), int32_t(height), 24, 0));
    fs::resize_file(P("giant.bmp"), 54 + uint64_t(pixels));
    WriteFile(P("big.bin"), "");
    fs::resize_file(P("big.bin"), 120u << 20);
    const Result big = Run({"hide", "-q", "--password-file", "pw", "-o", "g.bmp", "giant.bmp", "big.bin"});
    EXPECT_EQ(big.rc, 1);
    // A carrier this large goes to the first stealth layout, under its own cap.
    char safe[16];
    std::snprintf(safe, sizeof safe, "%.2f", tovi::StealthCapRate());
    EXPECT_NE(big.err.find("above the safe rate of " + std::string(safe)), std::string::npos) << big.err;
    EXPECT_EQ(big.err.find("Too long to be attach"), std::string::npos) << big.err;
    EXPECT_NE(big.err.find("not even --allow-detectable makes room for it"), std::string::npos) << big.err;
    EXPECT_FALSE(fs::exists(P("g.bmp")));

    // No room at all: said of the carrier, not of attached files.
    WriteFile(P("tiny.png"), Png(4, 4, PNG_COLOR_TYPE_GRAY, 8, 1));
    WriteFile(P("flat.jpg"), FlatJpeg(64, 64));
    for (const std::string carrier : {"tiny.png", "flat.jpg"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"capacity", carrier},
                                                      std::vector<std::string>{"capacity", "--stealth", carrier}}) {
            SCOPED_TRACE(::testing::PrintToString(args));
            const Result r = Run(args);
            EXPECT_EQ(r.rc, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("'" + carrier + "' has no room to hide anything, not even an empty file"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("attach"), std::string::npos) << r.err;
        }
    }

    // A bitmap that claims 40000 x 40000 pixels of 24 bits: more than any
    // bitmap file holds.
    Carrier huge = With32(With32(Bitmap(40, 24, 4, 4, 0, 1), bmp::kWidth, 40000), bmp::kHeight, 40000);
    WriteFile(P("huge.bmp"), huge.bytes);
    const Result a = Run({"analyze", "huge.bmp"});
    EXPECT_EQ(a.rc, 1);
    EXPECT_NE(a.err.find("too large"), std::string::npos) << a.err;
    EXPECT_EQ(a.err.find("not plain samples"), std::string::npos) << a.err;

    // A refused JPEG's reason is said once.
    WriteFile(P("bad.jpg"), HeaderOnly(0xC0, 16000, 16000, 3));
    const Result l = Run({"list", "bad.jpg"});
    EXPECT_EQ(l.rc, 1);
    EXPECT_EQ(Count(l.err, "coefficients would take"), 1u) << l.err;
}

// Names from a carrier: zero-width characters cannot make two look alike, a
// compound extension survives the visible block's cut, the stealth layout's
// list fills its type column; analyze's text escapes control characters.
TEST_F(Cli, NamesCannotDeceive) {
    MakeBmp(P("pic.bmp"), 200, 150);
    WriteFile(P("backup.tar.gz"), "gz");
    WriteFile(P("notes.txt"), "hello\n");
    WriteFile(P("payroll.xls"), "real");
    WriteFile(P("pay\xE2\x80\x8Broll.xls"), "fake");
    WriteFile(P("pw"), "secret\n");

    fs::create_directory(P("plain"));
    fs::create_directory(P("s"));
    ASSERT_EQ(Run({"hide", "-q", "-o", "plain.bmp", "pic.bmp", "backup.tar.gz"}).rc, 0);
    const Result x = Run({"extract", "-q", "-d", "plain", "plain.bmp"});
    EXPECT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(x.out, "plain/backup.tar.gz\n");

    ASSERT_EQ(Run({"hide", "-q", "--password-file", "pw", "-o", "s.bmp", "pic.bmp", "notes.txt", "payroll.xls",
                   "pay\xE2\x80\x8Broll.xls", "backup.tar.gz"})
                  .rc,
              0);
    const Result l = Run({"list", "--password-file", "pw", "s.bmp"});
    EXPECT_EQ(l.rc, 0) << Describe(l);
    EXPECT_EQ(l.out,
              "files=4 locked=yes cipher=stealth hash=argon2id\n"
              "txt\t6\tnotes.txt\n"
              "xls\t4\tpayroll.xls\n"
              "xls\t4\tpayroll-2.xls\n"
              ".gz\t2\tbackup.tar.gz\n");
    const Result s = Run({"extract", "-q", "--password-file", "pw", "-d", "s", "s.bmp"});
    EXPECT_EQ(s.rc, 0) << Describe(s);
    EXPECT_EQ(Entries(P("s")), (std::vector<std::string>{"backup.tar.gz", "notes.txt", "payroll-2.xls", "payroll.xls"}));
    EXPECT_EQ(ReadFile(P("s/payroll-2.xls")), "fake");

    const std::string odd = "a\x1b[2Jb\nc\\.bmp";
    MakeBmp(P(odd), 64, 64);
    const Result a = Run({"analyze", odd});
    EXPECT_EQ(a.out.substr(0, a.out.find('\t')), "a\\x1b[2Jb\\x0ac\\x5c.bmp") << a.out;
    EXPECT_EQ(Count(a.out, "\n"), 1u);
    EXPECT_EQ(a.out.find('\x1b'), std::string::npos);
}

}  // namespace
