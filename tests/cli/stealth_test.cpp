// tovi-cli and the stealth layout: the default with a password, what a
// carrier answers without the right password, the rate cap and its options.
// Every stealth hide, and every list or extract with a password that finds no
// visible block, pays one Argon2id derivation: the cases are few and shared.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "engine/AdaptiveCarrier.h"
#include "support/Carriers.h"

namespace fs = std::filesystem;
using namespace tovi::testing;

namespace {

const std::string kNothing = "No hidden files found\n";

// The same answer, to the byte: status, standard output and standard error.
void ExpectSameAnswer(const Result& got, const Result& clean, const std::string& what) {
    EXPECT_EQ(got.rc, clean.rc) << what << "\n" << Describe(got);
    EXPECT_EQ(got.out, clean.out) << what;
    EXPECT_EQ(got.err, clean.err) << what;
}

class Stealth : public Cli {
protected:
    // The files every case hides: full UTF-8 names, which the layout keeps whole.
    void MakeFiles() {
        WriteFile(P(a_), Noise(900, 1));
        WriteFile(P(b_), "");
        WriteFile(P("pw"), "пароль 密码\n");
        WriteFile(P("bad"), "пароль\n");
    }
    // An empty file too, which the stealth layout takes and the ciphers do not.
    std::vector<std::string> Hide(const std::vector<std::string>& extra, const std::string& out,
                                  const std::string& carrier, bool withEmpty = true) const {
        std::vector<std::string> args{"hide", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", out, carrier, a_});
        if (withEmpty) args.push_back(b_);
        return args;
    }
    const std::string a_ = "годовой отчёт.txt", b_ = "empty file";
};

// A password and no --cipher (or --cipher stealth) leaves no visible block:
// without the password, list and extract answer as for the clean carrier;
// with it, the files come back under their full names.
TEST_F(Stealth, DefaultWithAPasswordLeavesNoVisibleBlock) {
    struct Case {
        std::string carrier;
        std::vector<std::string> cipher;
    };
    const std::vector<Case> cases = {
        {"pic.bmp", {}},
        {"snd.wav", {"--cipher", "stealth"}},
        {"pic.png", {}},
    };
    MakeFiles();
    // Each with room for the files under the rate cap.
    MakeBmp(P("pic.bmp"), 400, 300);
    MakeWav(P("snd.wav"), 240000);
    WriteFile(P("pic.png"), Png(320, 240, PNG_COLOR_TYPE_RGB_ALPHA, 8, 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.carrier);
        std::vector<std::string> extra{"--password-file", "pw"};
        extra.insert(extra.end(), c.cipher.begin(), c.cipher.end());
        const std::string out = "out-" + c.carrier;
        const Result h = Run(Hide(extra, out, c.carrier));
        ASSERT_EQ(h.rc, 0) << Describe(h);
        ASSERT_EQ(ReadFile(P(out)).size(), ReadFile(P(c.carrier)).size());
        EXPECT_NE(ReadFile(P(out)), ReadFile(P(c.carrier)));

        const Result cleanList = Run({"list", c.carrier});
        EXPECT_EQ(cleanList.rc, 1);
        EXPECT_EQ(cleanList.err, kNothing);
        ExpectSameAnswer(Run({"list", out}), cleanList, "list without password");
        fs::create_directory(P("clean"));
        fs::create_directory(P("x"));
        const Result cleanExtract = Run({"extract", "-q", "-d", "clean", c.carrier});
        EXPECT_EQ(cleanExtract.err, kNothing);
        ExpectSameAnswer(Run({"extract", "-q", "-d", "x", out}), cleanExtract, "extract without password");
        EXPECT_TRUE(Entries(P("x")).empty());

        const Result l = Run({"list", "--password-file", "pw", out});
        ASSERT_EQ(l.rc, 0) << Describe(l);
        // The type is the name's last three characters, as the visible block's.
        EXPECT_EQ(l.out, "files=2 locked=yes cipher=stealth hash=argon2id\n"
                         "txt\t900\t" + a_ + "\n"
                         "ile\t0\t" + b_ + "\n");
        const Result x = Run({"extract", "-q", "--password-file", "pw", "-d", "x", out});
        ASSERT_EQ(x.rc, 0) << Describe(x);
        EXPECT_EQ(x.out, "x/" + a_ + "\nx/" + b_ + "\n");
        EXPECT_EQ(ReadFile(P("x/" + a_)), ReadFile(P(a_)));
        EXPECT_EQ(ReadFile(P("x/" + b_)), "");
        fs::remove_all(P("x"));
        fs::remove_all(P("clean"));
    }
}

// A wrong password on a stealth carrier and any password on a clean one get
// the same answer, and nothing is written.
TEST_F(Stealth, WrongPasswordAnswersAsACleanCarrier) {
    MakeFiles();
    MakeWav(P("snd.wav"), 240000);
    ASSERT_EQ(Run(Hide({"--password-file", "pw"}, "out.wav", "snd.wav")).rc, 0);
    const std::vector<std::vector<std::string>> commands = {{"list", "--password-file", "bad"},
                                                            {"extract", "-q", "--password-file", "bad", "-d", "x"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        fs::create_directory(P("x"));
        auto on = [&command](const std::string& carrier) {
            std::vector<std::string> args = command;
            args.push_back(carrier);
            return args;
        };
        const Result clean = Run(on("snd.wav"));
        const Result wrong = Run(on("out.wav"));
        EXPECT_EQ(clean.rc, 1);
        EXPECT_EQ(clean.out, "");
        EXPECT_EQ(clean.err, kNothing);
        ExpectSameAnswer(wrong, clean, "wrong password");
        EXPECT_TRUE(Entries(P("x")).empty());
        fs::remove_all(P("x"));
    }
}

// Naming a cipher keeps the visible block, which list reads without a password.
TEST_F(Stealth, NamedCipherKeepsTheVisibleBlock) {
    MakeFiles();
    MakeWav(P("snd.wav"), 60000);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"modern", "files=1 locked=yes cipher=modern hash=argon2id"},
        {"rc2", "files=1 locked=yes cipher=rc2 hash=md5"},
    };
    WriteFile(P("pw-1252"), "password\n");
    for (const auto& [cipher, header] : cases) {
        SCOPED_TRACE(cipher);
        const std::string out = cipher + ".wav";
        const Result h = Run(Hide({"--password-file", "pw-1252", "--cipher", cipher}, out, "snd.wav", false));
        ASSERT_EQ(h.rc, 0) << Describe(h);
        const Result l = Run({"list", out});
        ASSERT_EQ(l.rc, 0) << Describe(l);
        EXPECT_EQ(l.out.substr(0, l.out.find('\n')), header);
    }
}

// capacity --stealth is the room under the rate cap, for a file's bytes and
// its name's: a file that fills it hides; one byte more is refused with the
// rate and the risk named, and nothing written, unless --allow-detectable.
TEST_F(Stealth, RateCapAndAllowDetectable) {
    MakeWav(P("snd.wav"), 60000);
    WriteFile(P("pw"), "secret\n");
    const Result cap = Run({"capacity", "--stealth", "snd.wav"});
    ASSERT_EQ(cap.rc, 0) << Describe(cap);
    const long long largest = std::stoll(cap.out.substr(0, cap.out.find('\t')));
    ASSERT_GT(largest, 0);
    EXPECT_LT(largest, std::stoll(Run({"capacity", "snd.wav"}).out)) << "the cap lies below the visible block's room";
    const std::string name = "name.bin";
    const size_t fill = size_t(largest) - name.size();
    WriteFile(P(name), Noise(fill, 3));
    const Result fits = Run({"hide", "-q", "--password-file", "pw", "-o", "fits.wav", "snd.wav", name});
    EXPECT_EQ(fits.rc, 0) << Describe(fits);

    WriteFile(P(name), Noise(fill + 1, 3));
    const Result above = Run({"hide", "-q", "--password-file", "pw", "-o", "above.wav", "snd.wav", name});
    EXPECT_EQ(above.rc, 1);
    char safe[16];
    std::snprintf(safe, sizeof safe, "%.2f", tovi::AdaptiveCapRate());
    EXPECT_NE(above.err.find("bits per usable sample of this carrier, above the safe rate of " + std::string(safe)),
              std::string::npos)
        << above.err;
    EXPECT_NE(above.err.find("detectors can tell the carrier holds hidden data"), std::string::npos) << above.err;
    EXPECT_FALSE(fs::exists(P("above.wav")));

    const Result allowed =
        Run({"hide", "-q", "--password-file", "pw", "--allow-detectable", "-o", "above.wav", "snd.wav", name});
    ASSERT_EQ(allowed.rc, 0) << Describe(allowed);
    fs::create_directory(P("x"));
    const Result x = Run({"extract", "-q", "--password-file", "pw", "-d", "x", "above.wav"});
    ASSERT_EQ(x.rc, 0) << Describe(x);
    EXPECT_EQ(ReadFile(P("x/" + name)), ReadFile(P(name)));
}

// What does not make sense together is refused before any work.
TEST_F(Stealth, RefusedCombinations) {
    MakeWav(P("snd.wav"), 60000);
    WriteFile(P("f"), "x");
    WriteFile(P("pw"), "secret\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"hide", "--cipher", "stealth", "-o", "o.wav", "snd.wav", "f"}, "needs a password"},
        {{"hide", "--allow-detectable", "-o", "o.wav", "snd.wav", "f"}, "--allow-detectable"},
        {{"hide", "--password-file", "pw", "--cipher", "rc2", "--allow-detectable", "-o", "o.wav", "snd.wav", "f"},
         "--allow-detectable"},
        {{"encrypt", "--password-file", "pw", "--cipher", "stealth", "f", "o"}, "unknown cipher 'stealth'"},
    };
    for (const auto& [args, message] : cases) {
        const Result r = Run(args);
        EXPECT_EQ(r.rc, 2) << args[0] << "\n" << Describe(r);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(P("o.wav")));
        EXPECT_FALSE(fs::exists(P("o")));
    }
}

}  // namespace
