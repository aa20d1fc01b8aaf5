// End-to-end tests of tovi-cli: every case runs the real binary on carriers
// and files the test writes itself.
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cipher/clsEncryp.h"
#include "cli/CliNames.h"
#include "cli/CliFixture.h"
#include "support/Carriers.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tovi::testing;

namespace {

struct Payload {
    std::string file;       // name given to hide
    std::string extracted;  // name extract writes
    std::string bytes;
};

std::vector<Payload> Payloads() {
    return {
        {"notes.txt", "notes.txt", "hello"},
        {"photo.jpeg", "photo.jpeg", Noise(3000, 1)},
        {"noext", "noext", Noise(1200, 2)},                     // type "ext" ends the title
        {"longfilename.dat", "longfilena.dat", Noise(700, 3)},  // title travels cut to 10
    };
}

TEST_F(Cli, HideThenExtractRoundTrip) {
    struct Case {
        std::string carrier;
        std::vector<std::string> pwdArgs;
        std::string stdinText;
        std::vector<std::string> algArgs;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"pic.bmp", {}, "", {}, "files=4 locked=no cipher=rc2 hash=md5"},
        // The modern lock keeps full names.
        {"snd.wav", {"--password-file", "pw.txt"}, "", {"--cipher", "modern"},
         "files=4 locked=yes cipher=modern hash=argon2id"},
        {"PIC.BMP", {"-p"}, "  s3cret  \n", {"--cipher", "3des", "--hash", "sha"},
         "files=4 locked=yes cipher=3des hash=sha"},
        {"Snd.Wav", {"-p"}, "s3cret\n", {"--cipher=rc4", "--hash=md4"}, "files=4 locked=yes cipher=rc4 hash=md4"},
    };
    WriteFile(P("pw.txt"), "s3cret\nsecond line is ignored\n");
    std::vector<std::string> hideFiles;
    for (const auto& p : Payloads()) {
        WriteFile(P(p.file), p.bytes);
        hideFiles.push_back(p.file);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carrier + " " + c.header);
        const bool wave = c.carrier.find(".wav") != std::string::npos || c.carrier.find(".Wav") != std::string::npos;
        if (wave)
            MakeWav(P(c.carrier), 40000);
        else
            MakeBmp(P(c.carrier), 200, 150);
        const std::string carrierBytes = ReadFile(P(c.carrier));
        const std::string out = "out-" + c.carrier;
        fs::remove(P(out));

        std::vector<std::string> hide{"hide", "-q"};
        hide.insert(hide.end(), c.pwdArgs.begin(), c.pwdArgs.end());
        hide.insert(hide.end(), c.algArgs.begin(), c.algArgs.end());
        hide.insert(hide.end(), {"-o", out, c.carrier});
        hide.insert(hide.end(), hideFiles.begin(), hideFiles.end());
        Result h = Run(hide, c.stdinText);
        ASSERT_EQ(h.rc, 0) << Describe(h);
        const std::string outBytes = ReadFile(P(out));
        ASSERT_EQ(outBytes.size(), carrierBytes.size());
        EXPECT_NE(outBytes, carrierBytes);
        EXPECT_EQ(ReadFile(P(c.carrier)), carrierBytes) << "the carrier itself must not change";

        Result l = Run({"list", out});
        ASSERT_EQ(l.rc, 0) << Describe(l);
        EXPECT_EQ(l.out.substr(0, l.out.find('\n')), c.header);

        const fs::path into = P("x-" + c.carrier);
        fs::create_directory(into);
        std::vector<std::string> extract{"extract", "-q", "-d", into.string()};
        extract.insert(extract.end(), c.pwdArgs.begin(), c.pwdArgs.end());
        extract.push_back(out);
        Result x = Run(extract, c.stdinText);
        ASSERT_EQ(x.rc, 0) << Describe(x);
        std::string expectLines;
        std::vector<std::string> expectNames;
        const bool fullNames = c.header.find("cipher=modern") != std::string::npos;
        for (const auto& p : Payloads()) {
            const std::string name = fullNames ? p.file : p.extracted;
            expectLines += (into / name).string() + "\n";
            expectNames.push_back(name);
            EXPECT_EQ(ReadFile(into / name), p.bytes) << name;
        }
        EXPECT_EQ(x.out, expectLines);
        std::sort(expectNames.begin(), expectNames.end());
        EXPECT_EQ(Entries(into), expectNames) << "nothing else may be left in the folder";
    }
}

TEST_F(Cli, ListAndCapacityOnKnownCarrier) {
    // The block of one file of n bytes spreads over 8 * (29 + 17 + n) data-area
    // bytes, and the head region reaches 8 * 17 bytes further.
    MakeBmp(P("pic.bmp"), 200, 150);   // 90000 pixel bytes: 90000 / 8 - 63 = 11187
    Result cap = Run({"capacity", "pic.bmp"});
    ASSERT_EQ(cap.rc, 0) << Describe(cap);
    EXPECT_EQ(cap.out, "11187\t10.925 KB\n");

    MakeWav(P("snd.wav"), 1000);       // 2000 sample bytes: 2000 / 8 - 63 = 187
    EXPECT_EQ(Run({"capacity", "snd.wav"}).out, "187\t0.183 KB\n");

    Result plain = Run({"list", "pic.bmp"});
    EXPECT_EQ(plain.rc, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "No hidden files found\n");

    WriteFile(P("notes.txt"), "hello");
    WriteFile(P("empty.bin"), "");
    WriteFile(P("a.c"), "int x;\n");
    ASSERT_EQ(Run({"hide", "--hash", "sha", "-o", "out.bmp", "pic.bmp", "notes.txt", "empty.bin", "a.c"}).rc, 0);
    Result l = Run({"list", "out.bmp"});
    ASSERT_EQ(l.rc, 0) << Describe(l);
    EXPECT_EQ(l.out,
              "files=3 locked=no cipher=rc2 hash=sha\n"
              "txt\t5\tnotes.txt\n"
              "bin\t0\tempty.bin\n"
              "a.c\t7\ta.c\n");
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"a.c", "empty.bin", "notes.txt", "out.bmp", "pic.bmp",
                                                       "snd.wav"}));
}

// What capacity prints is what hide takes: a file of that size goes in, one
// byte more does not, whatever limits the carrier first.
TEST_F(Cli, CapacityIsTheLargestFileHideTakes) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"rgb.bmp", Bitmap(40, 24, 120, 50, 0, 3).bytes},
        {"palette.bmp", Bitmap(40, 8, 400, 30, 1024, 4).bytes},         // 1078 bytes before the pixels
        {"big-header.bmp", Bitmap(124, 32, 60, 40, 12, 5).bytes},       // a larger info header and masks
        {"mono.wav", Wave(1, 16, 3000, 6).bytes},
        {"stereo.wav", Wave(2, 8, 2500, 7, RiffChunk("LIST", Noise(300, 8))).bytes},
        {"tail.wav", Wave(1, 16, 2000, 9, {}, RiffChunk("LIST", Noise(2000, 10))).bytes},  // chunks after "data"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P(c.name), c.bytes);
        const Result cap = Run({"capacity", c.name});
        ASSERT_EQ(cap.rc, 0) << Describe(cap);
        const long long n = std::stoll(cap.out);
        ASSERT_GT(n, 0) << cap.out;
        char kb[64];
        std::snprintf(kb, sizeof kb, "%lld\t%.3f KB\n", n, double(n) / 1024.0);
        EXPECT_EQ(cap.out, kb);

        WriteFile(P("fits.bin"), Noise(size_t(n), 11));
        const std::string out = std::string("out-") + c.name;
        const Result fits = Run({"hide", "-q", "-o", out, c.name, "fits.bin"});
        EXPECT_EQ(fits.rc, 0) << Describe(fits);
        fs::remove(P(out));
        WriteFile(P("over.bin"), Noise(size_t(n) + 1, 12));
        const Result over = Run({"hide", "-q", "-o", out, c.name, "over.bin"});
        EXPECT_EQ(over.rc, 1) << Describe(over);
        EXPECT_FALSE(fs::exists(P(out)));
    }
}

Bytes Repeat(const std::string& line, int times) {
    Bytes b;
    for (int i = 0; i < times; ++i) b += line;
    return b;
}

// A file that is no carrier is an error with hide's own words, never a figure;
// a carrier without room for even an empty file is said to be one.
TEST_F(Cli, CapacityRefusesWhatHideRefuses) {
    const std::vector<std::pair<std::string, Bytes>> junk = {
        {"noise.bmp", Noise(200000, 1)},
        {"noise.wav", Noise(200000, 2)},
        {"small.bmp", Noise(100, 3)},
        {"text.bmp", Repeat("This is a letter, not a picture.\n", 2000)},
        {"text.wav", Repeat("RIFF and WAVE are words in this text.\n", 10)},
        {"empty.bmp", Bytes()},
        {"header-only.bmp", Bitmap(40, 24, 1, 1, 0, 4).bytes},  // too small to hide even an empty file
    };
    WriteFile(P("a.txt"), "a");
    for (const auto& [name, bytes] : junk) {
        SCOPED_TRACE(name);
        WriteFile(P(name), bytes);
        const Result cap = Run({"capacity", name});
        EXPECT_EQ(cap.rc, 1) << Describe(cap);
        EXPECT_EQ(cap.out, "");
        const Result hide = Run({"hide", "-q", "-o", "out-" + name, name, "a.txt"});
        EXPECT_EQ(hide.rc, 1) << Describe(hide);
        EXPECT_FALSE(cap.err.empty());
        if (name == "header-only.bmp")
            EXPECT_EQ(cap.err, "tovi-cli: '" + name + "' has no room to hide anything, not even an empty file\n");
        else
            EXPECT_EQ(cap.err, hide.err);
    }
}

// The name given to hide, with or without a folder, makes the same record.
TEST_F(Cli, FolderOfAHiddenFileDoesNotTravel) {
    MakeBmp(P("pic.bmp"), 100, 100);
    fs::create_directories(P("sub/deeper"));
    const std::vector<std::vector<std::string>> spellings = {
        {"ab", "sub/ab", "./ab", "sub/deeper/../ab"},
        {"x.c", "sub/x.c"},
        {"notes.txt", "sub/deeper/notes.txt"},
        {"a", "sub/a"},
    };
    for (const auto& names : spellings) {
        for (const auto& n : names) WriteFile(P(n), "same content");
        Bytes first;
        std::string firstList;
        for (const auto& n : names) {
            SCOPED_TRACE(n);
            const Result h = Run({"hide", "-q", "--force", "-o", "out.bmp", "pic.bmp", n});
            ASSERT_EQ(h.rc, 0) << Describe(h);
            const Result l = Run({"list", "out.bmp"});
            ASSERT_EQ(l.rc, 0) << Describe(l);
            if (first.empty()) {
                first = ReadFile(P("out.bmp"));
                firstList = l.out;
                continue;
            }
            EXPECT_TRUE(ReadFile(P("out.bmp")) == first) << "the records differ";
            EXPECT_EQ(l.out, firstList);
        }
    }
}

// A bitmap carrying the given records (type, title, body) as any writer of the
// format would lay them out.
struct Record {
    Bytes type, title, body;
};
Bytes CarrierWith(const std::vector<Record>& records) {
    Bytes all;
    int64_t charged = 0;
    for (const Record& r : records) {
        Bytes title = r.title;
        title.resize(10, ' ');
        all += FileRecord(r.type, int32_t(r.body.size()), title, r.body);
        charged += int64_t(r.body.size()) + 17;
    }
    const Bytes block = HiddenBlock(int32_t(records.size()), int32_t(charged), 0, all);
    Carrier c = Bitmap24(uint32_t(8 * (29 + charged + 17 * int64_t(records.size())) + 64), 5);
    Spread(c.bytes, c.dataOffset, block);
    return c.bytes;
}

// Thousands of hidden files of one name: each gets its own number, in
// order, stepping over a name that a record really carries.
TEST_F(Cli, ManyEqualNamesGetTheirOwnNumbers) {
    constexpr int kCount = 2000;
    std::vector<Record> records;
    for (int i = 0; i < kCount; ++i)
        records.push_back({"txt", i == 1 ? "same-3.txt" : "same.txt", Bytes(1, char('a' + i % 26))});
    WriteFile(P("many.bmp"), CarrierWith(records));
    std::vector<std::string> expected = {"same.txt", "same-3.txt", "same-2.txt"};
    for (int i = 3; i < kCount; ++i) expected.push_back("same-" + std::to_string(i + 1) + ".txt");

    const Result l = Run({"list", "many.bmp"});
    ASSERT_EQ(l.rc, 0) << Describe(l);
    std::string listed = "files=2000 locked=no cipher=rc2 hash=md5\n";
    for (const auto& name : expected) listed += "txt\t1\t" + name + "\n";
    EXPECT_EQ(l.out, listed);

    fs::create_directory(P("x"));
    const Result x = Run({"extract", "-q", "-d", "x", "many.bmp"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    std::string written;
    for (const auto& name : expected) written += "x/" + name + "\n";
    EXPECT_EQ(x.out, written);
    EXPECT_EQ(Entries(P("x")).size(), size_t(kCount));
    for (int i : {0, 1, 2, 3, 1234, kCount - 1})
        EXPECT_EQ(ReadFile(P("x") / expected[size_t(i)]), records[size_t(i)].body) << expected[size_t(i)];
}

// Names from a carrier land visible and harmless, and nothing list prints
// can steer a terminal.
TEST_F(Cli, HiddenNamesAreCleanedForFilesAndTerminal) {
    const std::vector<Record> records = {
        {"fig", ".gitconfig", "1"},
        {"lrc", ".curlrc", "2"},
        {"\x9Dtx", "a\x8D" "b", "3"},     // C1 controls in type and title
        {"\x1B[m", "c\x90", "4"},         // an escape in the type
        {"\x90\x90\x90", "\x8F\x81", "5"}, // nothing left at all
        {"txt", "caf\xE9", "6"},           // Windows-1252 letters stay
    };
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"fig", "_.gitconfig"}, {"lrc", "_.curlrc"}, {"tx", "ab.tx"},
        {"_[m", "c._[m"},       {"", "_"},           {"txt", "caf\xC3\xA9.txt"},
    };
    WriteFile(P("odd.bmp"), CarrierWith(records));
    const Result l = Run({"list", "odd.bmp"});
    ASSERT_EQ(l.rc, 0) << Describe(l);
    std::string listed = "files=6 locked=no cipher=rc2 hash=md5\n";
    for (size_t i = 0; i < shown.size(); ++i)
        listed += shown[i].first + "\t1\t" + shown[i].second + "\n";
    EXPECT_EQ(l.out, listed);

    fs::create_directory(P("home"));
    const Result x = Run({"extract", "-q", "-d", "home", "odd.bmp"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    std::vector<std::string> files;
    for (const auto& [type, name] : shown) files.push_back(name);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(Entries(P("home")), files);
    for (const std::string& out : {l.out, x.out, x.err}) {
        EXPECT_EQ(out.find('\x1B'), std::string::npos);
        for (size_t i = 0; i + 1 < out.size(); ++i)
            EXPECT_FALSE(out[i] == '\xC2' && uint8_t(out[i + 1]) >= 0x80 && uint8_t(out[i + 1]) <= 0x9F) << i;
    }
}

// `tovi-cli list out.bmp | head -0`: the reader is gone before anything is
// written. The write fails with EPIPE, which is a failure with a message, not
// a death by SIGPIPE that would skip the clean-up.
TEST_F(Cli, ClosedStandardOutputIsAFailure) {
    MakeBmp(P("pic.bmp"), 200, 150);
    WriteFile(P("notes.txt"), "hello");
    ASSERT_EQ(Run({"hide", "-o", "out.bmp", "pic.bmp", "notes.txt"}).rc, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "out.bmp"}, std::vector<std::string>{"capacity", "pic.bmp"}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        const fs::path err = P(".stderr");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
        // Start with SIGPIPE at its default, whatever the test runner does with it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &pipeOnly);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> all{TOVI_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, TOVI_CLI, &fa, &attr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << args[0] << " was killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << args[0];
        EXPECT_NE(ReadFile(err).find("cannot write to standard output"), std::string::npos) << ReadFile(err);
        // The reason given must be the write's, not whatever errno held later.
        EXPECT_EQ(ReadFile(err).find("Invalid argument"), std::string::npos) << ReadFile(err);
        fs::remove(err);
    }
}

TEST_F(Cli, LockedCarrierWithoutPasswordGivesStoredBytes) {
    MakeBmp(P("pic.bmp"), 200, 150);
    const std::string plain = Noise(2500, 5);
    WriteFile(P("data.bin"), plain);
    WriteFile(P("pw"), "open sesame\n");
    ASSERT_EQ(Run({"hide", "--password-file", "pw", "--cipher", "des", "-o", "out.bmp", "pic.bmp", "data.bin"}).rc, 0);

    fs::create_directory(P("x"));
    Result x = Run({"extract", "-d", "x", "out.bmp"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(x.out, "x/data.bin\n");
    EXPECT_NE(x.err.find("still enciphered"), std::string::npos) << x.err;
    const std::string stored = ReadFile(P("x/data.bin"));
    EXPECT_EQ(stored.size(), 2504u);   // one final piece, padded to whole 8-byte blocks
    EXPECT_NE(stored.substr(0, 2500), plain);

    // The stored bytes are exactly what `encrypt` makes, so `decrypt` opens them.
    Result d = Run({"decrypt", "--password-file", "pw", "--cipher", "des", "x/data.bin", "plain.bin"});
    ASSERT_EQ(d.rc, 0) << Describe(d);
    EXPECT_EQ(ReadFile(P("plain.bin")), plain);
}

TEST_F(Cli, WrongPasswordOnBlockCipherFailsAndWritesNothing) {
    MakeWav(P("snd.wav"), 40000);
    WriteFile(P("a.txt"), std::string(1000, 'a'));
    WriteFile(P("b.txt"), "bbbbbbbbbbbbbbbbbbbb");
    ASSERT_EQ(Run({"hide", "-p", "--cipher", "modern", "-o", "out.wav", "snd.wav", "a.txt", "b.txt"}, "right\n").rc, 0);

    fs::create_directory(P("x"));
    Result x = Run({"extract", "-p", "-d", "x", "out.wav"}, "wrong\n");
    EXPECT_EQ(x.rc, 1) << Describe(x);
    EXPECT_EQ(x.out, "");
    EXPECT_NE(x.err.find("Error decrypting File"), std::string::npos) << x.err;
    EXPECT_TRUE(Entries(P("x")).empty()) << "no file, not even a temporary one";

    WriteFile(P("plain"), Noise(5000, 9));
    ASSERT_EQ(Run({"encrypt", "-p", "plain", "enc"}, "right\n").rc, 0);
    Result d = Run({"decrypt", "-p", "enc", "dec"}, "wrong\n");
    EXPECT_EQ(d.rc, 1) << Describe(d);
    EXPECT_FALSE(fs::exists(P("dec")));
}

// A wrong password is refused where the padding gives it away, and said to be
// undetectable where it cannot be (RC4, a body of whole chunks); the right
// one brings no warning.
class WrongPassword : public Cli, public ::testing::WithParamInterface<std::string> {};

TEST_P(WrongPassword, IsRefusedWhereDetectableAndWarnedOfElsewhere) {
    const std::string cipher = GetParam();
    const bool block = cipher != "rc4";
    const std::string kWrong = "Wrong password, or the hidden file is damaged";
    const std::string kCannotTell = "this cipher cannot tell a wrong password; check the extracted file";
    const std::string plain = Noise(1000, 8);
    MakeWav(P("snd.wav"), 40000);
    WriteFile(P("a.txt"), plain);
    WriteFile(P("right"), "right\n");
    WriteFile(P("wrong"), "wrong\n");
    ASSERT_EQ(Run({"hide", "--password-file", "right", "--cipher", cipher, "-o", "out.wav", "snd.wav", "a.txt"}).rc, 0);

    fs::create_directory(P("x"));
    Result x = Run({"extract", "--password-file", "wrong", "-d", "x", "out.wav"});
    if (block) {
        EXPECT_EQ(x.rc, 1) << Describe(x);
        EXPECT_NE(x.err.find(kWrong), std::string::npos) << x.err;
        EXPECT_TRUE(Entries(P("x")).empty()) << "no file, not even a temporary one";
    } else {
        EXPECT_EQ(x.rc, 0) << Describe(x);
        EXPECT_NE(x.err.find(kCannotTell), std::string::npos) << x.err;
        EXPECT_EQ(Entries(P("x")), std::vector<std::string>{"a.txt"});
    }
    fs::remove_all(P("x"));
    fs::create_directory(P("x"));
    Result ok = Run({"extract", "--password-file", "right", "-d", "x", "out.wav"});
    EXPECT_EQ(ok.rc, 0) << Describe(ok);
    EXPECT_EQ(ok.err.find(kCannotTell) != std::string::npos, !block) << ok.err;
    EXPECT_EQ(ReadFile(P("x/a.txt")), plain);

    // decrypt alike; a body of two whole chunks carries no padding to check.
    for (const size_t size : {size_t(5000), size_t(200000)}) {
        SCOPED_TRACE(size);
        const bool tells = block && size == 5000;
        WriteFile(P("plain"), Noise(size, 9));
        fs::remove(P("enc"));
        fs::remove(P("dec"));
        ASSERT_EQ(Run({"encrypt", "--password-file", "right", "--cipher", cipher, "plain", "enc"}).rc, 0);
        Result d = Run({"decrypt", "--password-file", "wrong", "--cipher", cipher, "enc", "dec"});
        EXPECT_EQ(d.rc, tells ? 1 : 0) << Describe(d);
        EXPECT_EQ(d.err.find(kWrong) != std::string::npos, tells) << d.err;
        EXPECT_EQ(d.err.find(kCannotTell) != std::string::npos, !tells) << d.err;
        EXPECT_EQ(fs::exists(P("dec")), !tells);
        fs::remove(P("dec"));
        Result r = Run({"decrypt", "--password-file", "right", "--cipher", cipher, "enc", "dec"});
        EXPECT_EQ(r.rc, 0) << Describe(r);
        EXPECT_EQ(ReadFile(P("dec")), ReadFile(P("plain")));
        // Only the format's own blind spot is warned of, also with the right password.
        EXPECT_EQ(r.err.find(kCannotTell) != std::string::npos, !(block && size == 5000)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, WrongPassword, ::testing::Values("rc2", "des", "3des", "3des112", "rc4"));

// With a password and no --cipher, hide uses the modern lock: the carrier
// shows neutral names, the password brings back the real ones (any script),
// a wrong one writes nothing; --cipher still makes Windows carriers.
TEST_F(Cli, ModernLockKeepsFullNamesInsideTheVisibleBlock) {
    MakeWav(P("snd.wav"), 400000);
    const std::string a = "годовой отчёт.txt", b = "会議.pdf";
    WriteFile(P(a), Noise(3000, 1));
    WriteFile(P(b), Noise(70000, 2));   // two stream messages
    WriteFile(P("pw"), "пароль 密码\n");
    WriteFile(P("bad"), "пароль\n");
    ASSERT_EQ(Run({"hide", "-q", "--password-file", "pw", "--cipher", "modern", "-o", "out.wav", "snd.wav", a, b}).rc, 0);

    Result l = Run({"list", "out.wav"});
    ASSERT_EQ(l.rc, 0) << Describe(l);
    EXPECT_EQ(l.out.substr(0, l.out.find('\n')), "files=2 locked=yes cipher=modern hash=argon2id");
    EXPECT_NE(l.out.find("\tlocked01.dat\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\tlocked02.dat\n"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find(a), std::string::npos);
    Result named = Run({"list", "--password-file", "pw", "out.wav"});
    ASSERT_EQ(named.rc, 0) << Describe(named);
    EXPECT_NE(named.out.find("\t3000\t" + a + "\n"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("\t70000\t" + b + "\n"), std::string::npos) << named.out;

    fs::create_directory(P("x"));
    Result wrong = Run({"extract", "--password-file", "bad", "-d", "x", "out.wav"});
    EXPECT_EQ(wrong.rc, 1) << Describe(wrong);
    EXPECT_NE(wrong.err.find("Wrong password, or the hidden file is damaged"), std::string::npos) << wrong.err;
    EXPECT_TRUE(Entries(P("x")).empty());
    Result x = Run({"extract", "--password-file", "pw", "-d", "x", "out.wav"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(x.err.find("cannot tell"), std::string::npos) << x.err;
    EXPECT_EQ(ReadFile(P("x/" + a)), ReadFile(P(a)));
    EXPECT_EQ(ReadFile(P("x/" + b)), ReadFile(P(b)));

    WriteFile(P("a.txt"), "abc");
    // The Windows ciphers refuse a password outside Windows-1252.
    Result refused = Run({"hide", "-q", "--password-file", "pw", "--cipher", "rc2", "-o", "win.wav", "snd.wav", "a.txt"});
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.err.find("tovi-cli: the password has characters that Windows-1252 cannot hold; the modern lock "
                               "takes a password in any script\n"),
              std::string::npos)
        << refused.err;
    WriteFile(P("pw1252"), "Müller\n");
    ASSERT_EQ(Run({"hide", "-q", "--password-file", "pw1252", "--cipher", "rc2", "-o", "win.wav", "snd.wav", "a.txt"}).rc,
              0);
    Result w = Run({"list", "win.wav"});
    EXPECT_EQ(w.out.substr(0, w.out.find('\n')), "files=1 locked=yes cipher=rc2 hash=md5");
}

TEST_F(Cli, EncryptThenDecryptGivesInputBack) {
    struct Case {
        std::string cipher, hash;
        size_t size;
        size_t encSize;   // 100000-byte chunks, only the last piece padded
    };
    const std::vector<Case> cases = {
        {"rc2", "md5", 250000, 250008}, {"rc4", "sha", 250000, 250000}, {"3des112", "md2", 200000, 200000},
        {"des", "md4", 10, 16},         {"3des", "md5", 100001, 100008},
    };
    WriteFile(P("pw"), "pässwörd\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher + "/" + c.hash + " " + std::to_string(c.size));
        const std::string plain = Noise(c.size, uint32_t(c.size));
        WriteFile(P("in"), plain);
        fs::remove(P("enc"));
        fs::remove(P("dec"));
        Result e = Run({"encrypt", "--password-file", "pw", "--cipher", c.cipher, "--hash", c.hash, "in", "enc"});
        ASSERT_EQ(e.rc, 0) << Describe(e);
        const std::string enc = ReadFile(P("enc"));
        EXPECT_EQ(enc.size(), c.encSize);
        EXPECT_NE(enc.substr(0, c.size), plain);
        Result d = Run({"decrypt", "--password-file", "pw", "--cipher", c.cipher, "--hash", c.hash, "enc", "dec"});
        ASSERT_EQ(d.rc, 0) << Describe(d);
        EXPECT_EQ(ReadFile(P("dec")), plain);
    }
}

// For the Windows ciphers the password reaches the cipher service as
// Windows-1252 bytes, so a file enciphered from "é€" decrypts with the two
// bytes E9 80.
TEST_F(Cli, PasswordIsConvertedToWindows1252) {
    const std::string plain = Noise(300, 4);
    WriteFile(P("in"), plain);
    WriteFile(P("pw"), "\xC3\xA9\xE2\x82\xAC\n");
    ASSERT_EQ(Run({"encrypt", "--password-file", "pw", "--cipher", "rc2", "in", "enc"}).rc, 0);

    tovi::clsEncryp c;
    c.Speed(10);
    c.EncryptionAlgorithm(0);
    c.HashAlgorithm(2);
    c.Password("\xE9\x80");
    c.DecryptToDestFile(P("enc").string(), P("dec").string(), 0);
    EXPECT_EQ(ReadFile(P("dec")), plain);

    WriteFile(P("pw"), "\xE6\x97\xA5\n");   // a character Windows-1252 lacks
    Result r = Run({"encrypt", "--password-file", "pw", "--cipher", "rc2", "in", "enc2"});
    EXPECT_EQ(r.rc, 1) << Describe(r);
    EXPECT_FALSE(fs::exists(P("enc2")));
}

// A password option that yields no password is a failed read, never a request
// to go without one: every command that takes a password stops with status 1
// and writes nothing.
TEST_F(Cli, PasswordThatCannotBeReadStopsEveryCommand) {
    MakeBmp(P("pic.bmp"), 200, 150);
    WriteFile(P("a.txt"), Noise(600, 6));
    // Inputs the commands would gladly turn into outputs without a password:
    // an unlocked carrier and a file enciphered with the empty password.
    ASSERT_EQ(Run({"hide", "-q", "-o", "out.bmp", "pic.bmp", "a.txt"}).rc, 0);
    ASSERT_EQ(Run({"encrypt", "-q", "a.txt", "enc"}).rc, 0);
    fs::create_directory(P("x"));
    WriteFile(P("pw-empty"), "");
    WriteFile(P("pw-emptyline"), "\nsecond line\n");
    WriteFile(P("pw-blanks"), "   \r\nsecond line\n");
    WriteFile(P("pw-long"), std::string(1025, 'k') + "\n");

    struct Command {
        std::vector<std::string> before;   // the command and its other options
        std::vector<std::string> after;    // its arguments
    };
    const std::vector<Command> commands = {
        {{"hide", "-q", "-o", "new.bmp"}, {"pic.bmp", "a.txt"}},
        {{"extract", "-q", "-d", "x"}, {"out.bmp"}},
        {{"encrypt", "-q"}, {"a.txt", "enc2"}},
        {{"decrypt", "-q"}, {"enc", "dec"}},
    };
    struct Input {
        std::string name;
        std::vector<std::string> option;
        std::string stdinText;
        fs::path stdinFile;   // instead of stdinText when set
        std::string message;
    };
    const std::string empty = "tovi-cli: the password is empty";
    const std::string tooLong = "tovi-cli: the password is longer than 1024 bytes";
    const std::vector<Input> inputs = {
        {"empty stdin", {"-p"}, "", {}, empty},
        {"empty line on stdin", {"-p"}, "\nsecond line\n", {}, empty},
        {"blanks on stdin", {"-p"}, "    \n", {}, empty},
        {"empty file", {"--password-file", "pw-empty"}, "", {}, empty},
        {"empty first line", {"--password-file", "pw-emptyline"}, "", {}, empty},
        {"blank first line", {"--password-file", "pw-blanks"}, "", {}, empty},
        {"missing file", {"--password-file", "no-such-pw"}, "", {}, "tovi-cli: cannot read password file 'no-such-pw'"},
        {"folder as file", {"--password-file", "x"}, "", {}, "tovi-cli: cannot read password file 'x'"},
        {"long line in file", {"--password-file", "pw-long"}, "", {}, tooLong},
        {"long line on stdin", {"-p"}, std::string(2000, 'k') + "\n", {}, tooLong},
        {"endless stdin", {"-p"}, "", "/dev/zero", tooLong},
        {"endless file", {"--password-file", "/dev/zero"}, "", {}, tooLong},
    };
    const auto before = Entries(dir_);
    for (const auto& c : commands) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(c.before[0] + " with " + in.name);
            std::vector<std::string> args = c.before;
            args.insert(args.end(), in.option.begin(), in.option.end());
            args.insert(args.end(), c.after.begin(), c.after.end());
            const Result r = in.stdinFile.empty() ? Run(args, in.stdinText) : RunFrom(args, in.stdinFile);
            EXPECT_EQ(r.rc, 1) << Describe(r);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(in.message), std::string::npos) << r.err;
            EXPECT_EQ(Entries(dir_), before);
            EXPECT_TRUE(Entries(P("x")).empty());
            // What a faulty run left must not fail the cases after it.
            for (const char* f : {"new.bmp", "enc2", "dec"}) fs::remove(P(f));
            for (const auto& e : fs::directory_iterator(P("x"))) fs::remove_all(e.path());
        }
    }
}

// Blanks around a password are removed by every command, as by the windows:
// a password typed with them opens what the trimmed password made, and back.
TEST_F(Cli, BlanksAroundThePasswordAreRemovedEverywhere) {
    MakeBmp(P("pic.bmp"), 200, 150);
    const std::string plain = Noise(3000, 8);
    WriteFile(P("data.bin"), plain);
    WriteFile(P("pw-padded"), "   two  words \n");
    WriteFile(P("pw-trimmed"), "two  words\n");
    fs::create_directory(P("x"));

    struct Case {
        std::string name;
        std::vector<std::string> make;   // writes "made"
        std::vector<std::string> open;   // turns "made" (or x/data.bin) back into "back"
        std::string opened;
    };
    const std::vector<Case> cases = {
        {"encrypt padded, decrypt trimmed",
         {"encrypt", "-q", "--password-file", "pw-padded", "data.bin", "made"},
         {"decrypt", "-q", "--password-file", "pw-trimmed", "made", "back"}, "back"},
        {"encrypt trimmed, decrypt padded",
         {"encrypt", "-q", "--password-file", "pw-trimmed", "data.bin", "made"},
         {"decrypt", "-q", "--password-file", "pw-padded", "made", "back"}, "back"},
        {"hide padded, extract padded",
         {"hide", "-q", "--password-file", "pw-padded", "--cipher", "modern", "-o", "made.bmp", "pic.bmp", "data.bin"},
         {"extract", "-q", "--force", "--password-file", "pw-padded", "-d", "x", "made.bmp"}, "x/data.bin"},
        {"hide trimmed, extract padded",
         {"hide", "-q", "--password-file", "pw-trimmed", "--cipher", "modern", "-o", "made.bmp", "pic.bmp", "data.bin"},
         {"extract", "-q", "--force", "--password-file", "pw-padded", "-d", "x", "made.bmp"}, "x/data.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"made", "made.bmp", "back", "x/data.bin"}) fs::remove(P(f));
        const Result m = Run(c.make);
        ASSERT_EQ(m.rc, 0) << Describe(m);
        const Result o = Run(c.open);
        ASSERT_EQ(o.rc, 0) << Describe(o);
        EXPECT_EQ(ReadFile(P(c.opened)), plain);
    }

    // A file hidden with the padded password and extracted without one still
    // deciphers with the padded password, since decrypt trims it too.
    ASSERT_EQ(Run({"hide", "-q", "-p", "--cipher", "rc2", "-o", "locked.bmp", "pic.bmp", "data.bin"}, "  two  words  \n").rc, 0);
    const Result x = Run({"extract", "-q", "--force", "-d", "x", "locked.bmp"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    const Result d = Run({"decrypt", "-q", "-p", "--cipher", "rc2", "x/data.bin", "stored-back"}, "  two  words  \n");
    ASSERT_EQ(d.rc, 0) << Describe(d);
    EXPECT_EQ(ReadFile(P("stored-back")), plain);
}

TEST_F(Cli, DigestKnownValues) {
    WriteFile(P("abc"), "abc");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"digest", "--hash", "md5", "abc"}, "90\t01\t50\t98\t3C\tD2\t4F\tB0\tD6\t96\t3F\t7D\t28\tE1\t7F\t72\t\n"},
        {{"digest", "abc"}, "90\t01\t50\t98\t3C\tD2\t4F\tB0\tD6\t96\t3F\t7D\t28\tE1\t7F\t72\t\n"},
        {{"digest", "--hash", "md5", "--form", "decimal", "abc"}, "14418015260210791762141506312540225127114\n"},
        {{"digest", "--form", "raw", "abc"},
         std::string("\x90\x01\x50\x98\x3C\xD2\x4F\xB0\xD6\x96\x3F\x7D\x28\xE1\x7F\x72", 16)},
        {{"digest", "--hash", "sha", "abc"},
         "A9\t99\t3E\t36\t47\t06\t81\t6A\tBA\t3E\t25\t71\t78\t50\tC2\t6C\t9C\tD0\tD8\t9D\t\n"},
        {{"digest", "--hash", "md4", "abc"}, "A4\t48\t01\t7A\tAF\t21\tD8\t52\t5F\tC1\t0A\tE8\t7A\tA6\t72\t9D\t\n"},
        {{"digest", "--hash", "md2", "abc"}, "DA\t85\t3B\t0D\t3F\t88\tD9\t9B\t30\t28\t3A\t69\tE6\tDE\tD6\tBB\t\n"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.rc, 0) << Describe(r);
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
    Result missing = Run({"digest", "nothing-here"});
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.err.find("File not found"), std::string::npos) << missing.err;
}

TEST_F(Cli, UnsupportedCarrierName) {
    MakeBmp(P("pic.bmp"), 20, 20);
    fs::copy_file(P("pic.bmp"), P("pic.gif"));
    fs::copy_file(P("pic.bmp"), P("pic.bmp.txt"));
    fs::copy_file(P("pic.bmp"), P("bmp"));
    WriteFile(P("f.txt"), "hello");
    const auto before = Entries(dir_);
    for (const std::string carrier : {"pic.gif", "pic.bmp.txt", "bmp"}) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"hide", "-o", "out.bmp", carrier, "f.txt"}, {"extract", carrier}, {"list", carrier},
                 {"capacity", carrier}}) {
            Result r = Run(args);
            EXPECT_EQ(r.rc, 1) << args[0] << " " << carrier;
            EXPECT_EQ(r.err, "Error: trying to add unsupport image\ntovi-cli: '" + carrier +
                                 "' is not a carrier: tovi-cli hides in .bmp, .wav, .png or .jpg files (a PNG or a "
                                 "JPEG under any name)\n")
                << args[0] << " " << carrier;
        }
    }
    EXPECT_EQ(Entries(dir_), before);
}

// A carrier that hiding would damage is refused with the engine's text and
// nothing written; listing what it already holds still works.
TEST_F(Cli, HidingRefusesCarriersItWouldDamage) {
    Carrier rle = With32(Bitmap(40, 8, 64, 32, 1024, 5), bmp::kCompression, 1);
    Carrier floats = WaveOfFormat(FmtBody(1, 32, 44100, 4, 3), 16000, 6);
    const Bytes block = HiddenBlock(1, 22, 0, FileRecord("TXT", 5, "NOTES.TXT ", "hello"));
    Spread(rle.bytes, rle.dataOffset, block);
    Spread(floats.bytes, floats.dataOffset, block);
    WriteFile(P("rle.bmp"), rle.bytes);
    WriteFile(P("float.wav"), floats.bytes);
    WriteFile(P("f.txt"), "hello");
    const auto before = Entries(dir_);
    const std::pair<std::string, std::string> cases[] = {
        {"rle.bmp", "The picture's pixels are compressed (RLE8); hiding needs an uncompressed bitmap.\n"},
        {"float.wav", "The sound's samples are 32-bit floating point; hiding needs integer PCM samples.\n"},
    };
    for (const auto& [carrier, text] : cases) {
        Result h = Run({"hide", "-q", "-o", "out" + carrier, carrier, "f.txt"});
        EXPECT_EQ(h.rc, 1) << Describe(h);
        EXPECT_EQ(h.err, text);
        Result l = Run({"list", carrier});
        EXPECT_EQ(l.rc, 0) << Describe(l);
        EXPECT_NE(l.out.find("NOTES.TXT"), std::string::npos) << Describe(l);
    }
    EXPECT_EQ(Entries(dir_), before);
}

// PNG pictures go wherever a bitmap goes; a PNG is known by its content.
TEST_F(Cli, PngCarriersEverywhere) {
    WriteFile(P("pic.png"), Png(200, 150, PNG_COLOR_TYPE_RGB, 8, 41, {true, true, true}));
    WriteFile(P("photo.bmp"), Png(120, 80, PNG_COLOR_TYPE_RGB_ALPHA, 8, 42));
    WriteFile(P("palette.png"), Png(100, 80, PNG_COLOR_TYPE_PALETTE, 8, 43));
    const Bytes secret = Noise(3000, 44);
    WriteFile(P("notes.txt"), secret);
    const Bytes signature("\x89PNG\r\n\x1a\n", 8);

    // capacity names the largest file hide takes.
    Result cap = Run({"capacity", "pic.png"});
    ASSERT_EQ(cap.rc, 0) << Describe(cap);
    const long largest = std::stol(cap.out);
    EXPECT_GT(largest, 10000);
    WriteFile(P("largest.bin"), Noise(size_t(largest), 45));
    Result full = Run({"hide", "-q", "-o", "full.png", "pic.png", "largest.bin"});
    EXPECT_EQ(full.rc, 0) << Describe(full);
    fs::remove(P("full.png"));

    Result h = Run({"hide", "-q", "-p", "--cipher", "rc2", "-o", "out.png", "pic.png", "notes.txt"}, "pw\n");
    ASSERT_EQ(h.rc, 0) << Describe(h);
    EXPECT_EQ(ReadFile(P("out.png")).substr(0, 8), signature);
    Result l = Run({"list", "out.png"});
    EXPECT_EQ(l.rc, 0) << Describe(l);
    EXPECT_EQ(l.out.substr(0, l.out.find('\n')), "files=1 locked=yes cipher=rc2 hash=md5");
    fs::create_directory(P("found"));
    Result x = Run({"extract", "-q", "-p", "-d", "found", "out.png"}, "pw\n");
    EXPECT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(ReadFile(P("found/notes.txt")), secret);

    // A PNG named .bmp is hidden in as the PNG it is.
    Result named = Run({"hide", "-q", "-o", "named.png", "photo.bmp", "notes.txt"});
    ASSERT_EQ(named.rc, 0) << Describe(named);
    EXPECT_EQ(ReadFile(P("named.png")).substr(0, 8), signature);
    fs::create_directory(P("named"));
    Result y = Run({"extract", "-q", "-d", "named", "named.png"});
    EXPECT_EQ(y.rc, 0) << Describe(y);
    EXPECT_EQ(ReadFile(P("named/notes.txt")), secret);

    Result pal = Run({"hide", "-q", "-o", "pal-out.png", "palette.png", "notes.txt"});
    EXPECT_EQ(pal.rc, 1);
    EXPECT_EQ(pal.err,
              "The PNG picture uses a colour palette; hiding needs 8-bit gray, gray+alpha, RGB or RGBA pixels.\n");
    EXPECT_FALSE(fs::exists(P("pal-out.png")));
}

// capacity judges a PNG as hide does: one that does not decode to its end
// is refused by both, and one too small for any file says so (capacity
// without speaking of attached files, which it has none of).
TEST_F(Cli, PngCapacityAgreesWithHide) {
    const Bytes good = Png(120, 90, PNG_COLOR_TYPE_RGB, 8, 71);
    const size_t idat = good.find("IDAT") - 4;
    Bytes badCrc = good;
    badCrc[good.size() - 12 - 1] ^= 0x55;   // the last byte of the IDAT chunk's CRC
    struct Case {
        const char* name;
        Bytes png;
        std::string says;
        std::string capacitySays = says;
    };
    const std::vector<Case> cases = {
        {"cut in its pixels", good.substr(0, idat + 2000), "The selected PNG picture is damaged"},
        {"cut before IEND", good.substr(0, good.size() - 12), "The selected PNG picture is damaged"},
        {"IDAT CRC", badCrc, "The selected PNG picture is damaged"},
        {"1 x 1", Png(1, 1, PNG_COLOR_TYPE_RGB, 8, 72), "The selected image is too small to hold the attached files",
         "'in.png' has no room to hide anything, not even an empty file"},
    };
    WriteFile(P("s.txt"), "hi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P("in.png"), c.png);
        const Result cap = Run({"capacity", "in.png"});
        EXPECT_EQ(cap.rc, 1) << Describe(cap);
        EXPECT_NE(cap.err.find(c.capacitySays), std::string::npos) << Describe(cap);
        const Result hide = Run({"hide", "-q", "-o", "out.png", "in.png", "s.txt"});
        EXPECT_EQ(hide.rc, 1) << Describe(hide);
        EXPECT_NE(hide.err.find(c.says), std::string::npos) << Describe(hide);
        EXPECT_FALSE(fs::exists(P("out.png")));
    }
}

// The warning about an output's name says what extract will do with it: a
// PNG is known by its content under any name, a bitmap is not.
TEST_F(Cli, OutputNameWarningIsTrue) {
    WriteFile(P("pic.png"), Png(120, 90, PNG_COLOR_TYPE_RGB, 8, 73));
    MakeBmp(P("pic.bmp"), 60, 40);
    WriteFile(P("s.txt"), "hi");
    struct Case {
        const char* carrier;
        const char* output;
        bool readable;   // list finds the file in the output
    };
    for (const Case c : {Case{"pic.png", "x.bmp", true}, Case{"pic.bmp", "y.png", false}}) {
        SCOPED_TRACE(c.output);
        const Result hide = Run({"hide", "-q", "-o", c.output, c.carrier, "s.txt"});
        ASSERT_EQ(hide.rc, 0) << Describe(hide);
        EXPECT_NE(hide.err.find(std::string("warning: '") + c.output + "' does not end in"), std::string::npos)
            << Describe(hide);
        EXPECT_EQ(hide.err.find("extract will refuse it") == std::string::npos, c.readable) << Describe(hide);
        const Result list = Run({"list", c.output});
        EXPECT_EQ(list.rc, c.readable ? 0 : 1) << Describe(list);
    }
}

TEST_F(Cli, FailedHideLeavesNoOutput) {
    MakeBmp(P("pic.bmp"), 20, 20);   // 1254 bytes: room for 115
    WriteFile(P("big.bin"), Noise(99, 1));
    WriteFile(P("small.bin"), "12");
    const auto before = Entries(dir_);
    Result r = Run({"hide", "-o", "out.bmp", "pic.bmp", "big.bin", "small.bin"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("The File can't be add. Too long to be attach! in AddFile"), std::string::npos) << r.err;
    EXPECT_EQ(Entries(dir_), before);

    // The cipher service refuses an empty file: a failure inside Encodeit.
    WriteFile(P("empty.bin"), "");
    const auto before2 = Entries(dir_);
    Result enc = Run({"hide", "-p", "--cipher", "modern", "-o", "out.bmp", "pic.bmp", "small.bin", "empty.bin"}, "pw\n");
    EXPECT_EQ(enc.rc, 1) << Describe(enc);
    EXPECT_FALSE(enc.err.empty());
    EXPECT_EQ(Entries(dir_), before2);
}

TEST_F(Cli, NeverReplacesWithoutForce) {
    MakeBmp(P("pic.bmp"), 60, 60);
    WriteFile(P("a.txt"), "first file");
    WriteFile(P("out.bmp"), "keep me");
    Result h = Run({"hide", "-o", "out.bmp", "pic.bmp", "a.txt"});
    EXPECT_EQ(h.rc, 1);
    EXPECT_EQ(ReadFile(P("out.bmp")), "keep me");
    ASSERT_EQ(Run({"hide", "--force", "-o", "out.bmp", "pic.bmp", "a.txt"}).rc, 0);
    EXPECT_EQ(ReadFile(P("out.bmp")).size(), ReadFile(P("pic.bmp")).size());

    fs::create_directory(P("x"));
    WriteFile(P("x/a.txt"), "old");
    Result x = Run({"extract", "-d", "x", "out.bmp"});
    EXPECT_EQ(x.rc, 1);
    EXPECT_EQ(x.out, "");
    EXPECT_EQ(ReadFile(P("x/a.txt")), "old");
    Result f = Run({"extract", "-d", "x", "--force", "out.bmp"});
    EXPECT_EQ(f.rc, 0) << Describe(f);
    EXPECT_EQ(ReadFile(P("x/a.txt")), "first file");
    EXPECT_EQ(Entries(P("x")), std::vector<std::string>{"a.txt"});

    WriteFile(P("enc"), "mine");
    EXPECT_EQ(Run({"encrypt", "a.txt", "enc"}).rc, 1);
    EXPECT_EQ(ReadFile(P("enc")), "mine");
}

TEST_F(Cli, UsageHelpAndVersion) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"hide", "pic.bmp", "f.txt"},                          // no -o
        {"hide", "-o", "out.bmp", "pic.bmp"},                  // no file
        {"hide", "--password=secret", "-o", "o.bmp", "p.bmp", "f"},   // passwords never on the command line
        {"encrypt", "--cipher", "rc5", "a", "b"},
        {"digest", "--form", "octal", "a"},
        {"digest", "-p", "a"},
        {"list"},
        {"capacity", "a.bmp", "b.bmp"},
        {"extract", "-p", "--password-file", "pw", "a.bmp"},
    };
    for (const auto& args : bad) {
        Result r = Run(args);
        EXPECT_EQ(r.rc, 2) << (args.empty() ? "(none)" : args[0]) << "\n" << Describe(r);
        EXPECT_FALSE(r.err.empty());
    }
    Result help = Run({"--help"});
    EXPECT_EQ(help.rc, 0);
    for (const char* cmd : {"hide", "extract", "list", "capacity", "encrypt", "decrypt", "digest"}) {
        EXPECT_NE(help.out.find(cmd), std::string::npos) << cmd;
        Result h = Run({cmd, "--help"});
        EXPECT_EQ(h.rc, 0) << cmd;
        EXPECT_EQ(h.out.rfind(std::string("Usage: tovi-cli ") + cmd, 0), 0u) << h.out;
    }
    Result v = Run({"--version"});
    EXPECT_EQ(v.rc, 0);
    EXPECT_EQ(v.out, "tovi-cli 2.6.1\n");
}

// A sparse 1 GiB carrier: `head` at its start, `block` spread over the data
// area from `dataOffset`, zeros (holes) everywhere else.
void MakeSparse(const fs::path& p, const Bytes& head, size_t dataOffset, const Bytes& block) {
    Bytes start = head;
    start.resize(dataOffset + 8 * block.size(), '\0');
    Spread(start, dataOffset, block);
    ASSERT_TRUE(WriteFile(p, start));
    ASSERT_EQ(::truncate(p.c_str(), off_t(1) << 30), 0);
}

// Whatever sizes a carrier claims, list and extract check them against the
// file first and then work through small buffers: memory stays far below
// the claims, the temporary folder is never used, and a refusal writes nothing.
TEST_F(Cli, HostileClaimsCostBoundedMemory) {
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    constexpr int32_t kBig = 96 << 20;  // one hidden file of 96 MiB: head region 768 MiB
    // A sound whose "data" chunk runs to the end of the 1 GiB file.
    Bytes wav = Riff({{"fmt ", FmtBody(2, 16, 44100, 4)}, {"data", Bytes(), int64_t(kGiB - 44)}});
    Set32(wav, 4, uint32_t(kGiB - 8));
    const Bytes oneBig = HiddenBlock(1, kBig + 17, 0, FileRecord("BIN", kBig, "BIG       ", ""));
    MakeSparse(P("big.wav"), wav, 44, oneBig);
    // A record claiming more than the head region holds: damaged, refused.
    MakeSparse(P("liar.wav"), wav, 44, HiddenBlock(1, 17 + 1000, 0, FileRecord("BIN", kBig, "LIAR      ", "")));
    // A bitmap whose pixels start 4 KiB before the end of 1 GiB.
    Bytes gap = BitmapHeaders(uint32_t(kGiB - 4096), 4096, 40, 1024, 1, 32, 0);
    MakeSparse(P("gap.bmp"), gap, 54, "");

    const fs::path tmp = P("tmp");
    fs::create_directory(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string says;  // in stdout for 0, stderr otherwise
    };
    const std::vector<Case> cases = {
        {{"list", "big.wav"}, 0, "BIN\t" + std::to_string(kBig) + "\tBIG.BIN"},
        {{"extract", "-q", "-d", "out", "big.wav"}, 0, "out/BIG.BIN"},
        {{"list", "liar.wav"}, 1, "damaged"},
        {{"extract", "-q", "-d", "out", "liar.wav"}, 1, "damaged"},
        {{"list", "gap.bmp"}, 1, "No hidden files found"},
        {{"extract", "-q", "-d", "out", "gap.bmp"}, 1, "No hidden files found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        fs::remove_all(P("out"));
        fs::create_directory(P("out"));
        const Result r = Run(c.args);
        EXPECT_EQ(r.rc, c.rc) << Describe(r);
        EXPECT_NE((c.rc == 0 ? r.out : r.err).find(c.says), std::string::npos) << Describe(r);
        EXPECT_LT(r.peakKb, 64 * 1024) << "peak memory in kB";
        EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary folder was used";
        if (c.rc != 0) {
            EXPECT_TRUE(fs::is_empty(P("out")));
        } else if (c.args.front() == "extract") {
            // What the carrier really holds: the claimed size, of zeros.
            std::error_code ec;
            EXPECT_EQ(fs::file_size(P("out/BIG.BIN"), ec), uint64_t(kBig));
        }
    }
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// hide holds the block, not the head region eight times its size that
// carries it: 16 MiB hidden in a 160 MiB sound (sparse) stays far below the
// 128 MiB region, and comes back whole.
TEST_F(Cli, HideMemoryFollowsTheBlockNotTheRegion) {
    constexpr uint32_t kData = 160u << 20;
    Bytes wav = Riff({{"fmt ", FmtBody(2, 16, 44100, 4)}, {"data", Bytes(), int64_t(kData)}});
    Set32(wav, 4, uint32_t(wav.size() - 8 + kData));
    ASSERT_TRUE(WriteFile(P("big.wav"), wav));
    ASSERT_EQ(::truncate(P("big.wav").c_str(), off_t(wav.size() + kData)), 0);
    // A spawned child's peak also counts this process's memory until it runs
    // tovi-cli (some 20 MB here, more under the address sanitizer, which keeps
    // freed memory), hence bounds far below the 128 MiB head region rather
    // than near the block.
    WriteFile(P("secret.bin"), Noise(16u << 20, 5));
    const Result hide = Run({"hide", "-q", "-o", "out.wav", "big.wav", "secret.bin"});
    ASSERT_EQ(hide.rc, 0) << Describe(hide);
    EXPECT_LT(hide.peakKb, 64 * 1024) << "peak memory of hide in kB";
    fs::create_directory(P("ex"));
    const Result extract = Run({"extract", "-q", "-d", "ex", "out.wav"});
    ASSERT_EQ(extract.rc, 0) << Describe(extract);
    EXPECT_LT(extract.peakKb, 64 * 1024) << "peak memory of extract in kB";
    EXPECT_TRUE(ReadFile(P("ex/secret.bin")) == Noise(16u << 20, 5));
}

}  // namespace

namespace {

// hide writes a PNG row by row: what 2 MiB hidden in a picture of 16 Mi
// samples adds to the peak memory of hiding one byte in a small one stays far
// below the 16 MiB head region, and the file comes back whole.
TEST_F(Cli, PngHideMemoryFollowsTheBlockNotTheRegion) {
    constexpr uint32_t kSecret = 2u << 20;
    // A spawned child's peak starts from this process's own, so the big
    // picture is made in a child of its own.
    const pid_t maker = ::fork();
    if (maker == 0) {
        const bool ok = WriteFile(P("big.png"), Png(4096, 4098, PNG_COLOR_TYPE_GRAY, 8, 81)) &&
                        WriteFile(P("small.png"), Png(64, 64, PNG_COLOR_TYPE_GRAY, 8, 83)) &&
                        WriteFile(P("secret.bin"), Noise(kSecret, 82)) && WriteFile(P("one.bin"), "1");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Result small = Run({"hide", "-q", "-o", "small-out.png", "small.png", "one.bin"});
    ASSERT_EQ(small.rc, 0) << Describe(small);
    const Result hide = Run({"hide", "-q", "-o", "out.png", "big.png", "secret.bin"});
    ASSERT_EQ(hide.rc, 0) << Describe(hide);
    EXPECT_LT(hide.peakKb - small.peakKb, 8 * 1024) << "peak memory of hide in kB, beyond hiding one byte";
    fs::create_directory(P("ex"));
    const Result extract = Run({"extract", "-q", "-d", "ex", "out.png"});
    ASSERT_EQ(extract.rc, 0) << Describe(extract);
    EXPECT_LT(extract.peakKb - small.peakKb, 8 * 1024) << "peak memory of extract in kB, beyond hiding one byte";
    EXPECT_TRUE(ReadFile(P("ex/secret.bin")) == Noise(kSecret, 82));
}

}  // namespace
