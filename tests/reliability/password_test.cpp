// Passwords and the plain content of enciphered files never reach argv,
// messages, the output carrier or any temporary file in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Harness.h"
#include "cipher/clsEncryp.h"
#include "engine/ClsStegano.h"

using namespace rel;
using namespace tovi::testing;

namespace {

// A long and unusual string, so a hit in any scanned bytes means a real leak and not a chance
// match.
const Bytes kPassword = "Zq7-Distinctive-Pass";
const Bytes kMarker = "PLAIN-MARKER-0123456789";

// Every line carries the marker, so a single line left in the clear is enough for a scan to find
// it. The 40 lines come to 1270 bytes: ten of 31 bytes and thirty of 32.
Bytes PlainContent() {
    Bytes b;
    for (int i = 0; i < 40; ++i) b += kMarker + " line " + std::to_string(i) + "\n";
    return b;
}

// Top-level files of the private temporary folder (the engine's files; the
// tests' own folders are below it).
std::vector<std::string> EngineTempFiles() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(tovi::TempFolder()))
        if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
}

// One finding. Findings are collected while the engine is still at work and turned into test
// failures at the end, so one leak does not hide the next.
struct Leak {
    std::string file;
    std::string what;
};

// Looks for the exact bytes, and one content can yield two findings. `path` is only the label in
// the report and need not name a real file.
void Scan(const std::string& path, const Bytes& content, std::vector<Leak>& leaks) {
    if (Contains(content, kPassword)) leaks.push_back({path, "password"});
    if (Contains(content, kMarker)) leaks.push_back({path, "plain content"});
}

// The parameter is the number handed to EncryptionAlgorithm.
class EngineSecrets : public testing::TestWithParam<int> {};

// Hides a file and extracts it again through the engine, scanning at each status event as well as
// after the main steps, so a plain copy that exists only for a moment between two steps can be
// caught too.
TEST_P(EngineSecrets, TemporaryFilesAndOutputHoldOnlyEncipheredBytes) {
    const int cipher = GetParam();
    const std::string work = Scratch("secrets" + std::to_string(cipher));
    const std::string carrier = work + "/c.wav", secret = work + "/diary.txt", out = work + "/out.wav";
    ASSERT_TRUE(WriteFile(carrier, Wave(2, 16, 7500, 9).bytes));
    ASSERT_TRUE(WriteFile(secret, PlainContent()));

    struct stat st{};
    ASSERT_EQ(::stat(tovi::TempFolder().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: only the owner may read, write
    // or enter.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the private temporary folder is readable by others";

    // Look at every engine file in the temporary folder at every progress event.
    std::vector<Leak> leaks;
    // Counts sightings, not files: one copy seen at three events counts three. Zero would mean the
    // scans had nothing enciphered to look at and their silence proved nothing.
    int sawEnc = 0;
    auto scanAll = [&] {
        for (const auto& f : EngineTempFiles()) {
            // The length test comes first because size() - 4 is unsigned: for a shorter name it
            // would wrap round and compare would throw.
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".enc") == 0) ++sawEnc;
            Scan(f, ReadFile(f), leaks);
        }
    };
    auto oldPump = tovi::SetPumpHandler([] { return true; });

    const int32_t carrierKind = tovi::kCarrierWave;
    tovi::ClsStegano eng;
    eng.CarrierKind(carrierKind);
    std::vector<std::string> errors;
    eng.SomeError = [&](const std::string& s) { errors.push_back(s); };
    eng.StatusChanged = [&](int, const std::string& s) {
        scanAll();
        if (Contains(s, kPassword)) leaks.push_back({"status text", "password"});
    };
    eng.ImageFile(carrier);
    ASSERT_TRUE(eng.AddFile(secret, "diary", "d"));
    eng.EncryptionAlgorithm(cipher);
    eng.Pwd(kPassword);
    eng.EncrypMe(true);
    eng.Encodeit();
    ASSERT_TRUE(eng.EncodeSucceeded());
    EXPECT_GT(sawEnc, 0) << "the enciphered copy was never seen";
    // After encoding, the entry names the enciphered copy instead of the file that was added; the
    // next check is a prefix test that it lies in the private folder.
    const std::string encCopy = (*eng.begin())->filename;
    EXPECT_EQ(encCopy.compare(0, tovi::TempFolder().size(), tovi::TempFolder()), 0);
    Scan(encCopy, ReadFile(encCopy), leaks);
    eng.OutputImageFile(out);
    eng.Save2File();
    ASSERT_TRUE(eng.SaveSucceeded());
    const Bytes written = ReadFile(out);
    Scan(out, written, leaks);
    // Hidden bytes are spread over the low bits of the sound, so a search of the raw file cannot
    // see them. They are gathered from byte 44, past the header, at eight carrier bytes for each
    // hidden one.
    Scan(out + " (hidden bits)", Gather(written, 44, (written.size() - 44) / 8), leaks);

    // Extraction: the extracted copy stays enciphered; only the chosen file is plain.
    tovi::ClsStegano back;
    back.CarrierKind(carrierKind);
    back.SomeError = [&](const std::string& s) { errors.push_back(s); };
    back.StatusChanged = [&](int, const std::string&) { scanAll(); };
    back.ImageFile(out);
    // No password has been set on this engine yet, so what it extracts here must still be
    // enciphered.
    ASSERT_TRUE(back.Decodeit());
    ASSERT_EQ(back.FilesAdded(), 1);
    const std::string extracted = (*back.begin())->filename;
    Scan(extracted, ReadFile(extracted), leaks);
    back.Pwd(kPassword);
    const std::string chosen = work + "/diary-again.txt";
    // The plain result goes to the test's own folder, which scanAll does not enter; the scan after
    // it therefore reports only plain bytes left among the engine's files.
    back.UnLockMe(extracted, chosen);
    scanAll();
    tovi::SetPumpHandler(oldPump);

    // Shows that the hidden data was real and recoverable, so clean scans do not come from lost
    // content.
    EXPECT_EQ(ReadFile(chosen), PlainContent());
    for (const auto& e : errors) EXPECT_FALSE(Contains(e, kPassword)) << e;
    for (const auto& l : leaks) ADD_FAILURE() << l.what << " in the clear in " << l.file;
    std::remove(encCopy.c_str());
    std::remove(extracted.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ciphers, EngineSecrets, testing::Values(0, 1, 2, 3, 4));

// Tries the password joined to the option and as a separate argument, for hide and for encrypt.
// Each form must fail without leaving an output file.
TEST(CliSecrets, PasswordIsNeverTakenFromTheCommandLine) {
    const std::string work = Scratch("cliargv");
    const std::string carrier = work + "/c.bmp", secret = work + "/s.txt", out = work + "/o.bmp";
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(20000, 3).bytes));
    ASSERT_TRUE(WriteFile(secret, PlainContent()));
    const std::vector<std::vector<std::string>> forms = {
        {"hide", "--password=" + kPassword, "-o", out, carrier, secret},
        {"hide", "-p" + kPassword, "-o", out, carrier, secret},
        {"hide", "--password", kPassword, "-o", out, carrier, secret},
        {"hide", "-p", kPassword, "-o", out, carrier, secret},
        {"encrypt", "--password=" + kPassword, secret, out},
    };
    for (const auto& args : forms) {
        SCOPED_TRACE(args[1]);
        // The password is also offered on standard input, so a refusal cannot be put down to a
        // missing password.
        RunResult r = RunCli(args, {}, kPassword + "\n");
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(Exists(out));
        // The refusal must not echo a password typed against the usage.
        EXPECT_FALSE(Contains(r.err, kPassword)) << r.err;
        EXPECT_FALSE(Contains(r.out, kPassword)) << r.out;
    }
}

TEST(CliSecrets, HideAndExtractKeepThePasswordOutOfMessagesAndTemporaryFiles) {
    const std::string work = Scratch("clisecrets");
    const std::string tmp = work + "/tmp", dir = work + "/x";
    ::mkdir(tmp.c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    const std::string carrier = work + "/c.bmp", secret = work + "/diary.txt", out = work + "/o.bmp";
    // The wrong password contains the right one, so the same search also catches a message that
    // echoes the wrong one.
    const std::string pwFile = work + "/pw", wrongFile = work + "/wrong";
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(30000, 4).bytes));
    ASSERT_TRUE(WriteFile(secret, PlainContent()));
    ASSERT_TRUE(WriteFile(pwFile, kPassword + "\n"));
    ASSERT_TRUE(WriteFile(wrongFile, "not-" + kPassword + "\n"));
    // A TMPDIR of its own starts empty, so whatever is listed there after a run was left by that
    // run.
    const std::map<std::string, std::string> env = {{"TMPDIR", tmp}};

    struct Step {
        std::vector<std::string> args;
        Bytes input;
        int status;
    };
    // The order matters: the first step makes the file the other two read. The second must fail on
    // the wrong password, and the third gives the right one through standard input.
    const std::vector<Step> steps = {
        {{"hide", "--password-file", pwFile, "--cipher", "modern", "-o", out, carrier, secret}, {}, 0},
        {{"extract", "--password-file", wrongFile, "-d", dir, out}, {}, 1},
        {{"extract", "-p", "-d", dir, "--force", out}, kPassword + "\n", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args[0] + " " + s.args[1]);
        RunResult r = RunCli(s.args, env, s.input);
        EXPECT_EQ(r.status, s.status) << r.err;
        EXPECT_FALSE(Contains(r.out + r.err, kPassword)) << r.out << r.err;
        EXPECT_FALSE(Contains(r.out + r.err, kMarker));
        // The private temporary folder is gone with the process, and nothing else was left there.
        EXPECT_TRUE(Listing(tmp).empty());
    }
    const Bytes written = ReadFile(out);
    // With an empty file, size() - 54 below would wrap round to a huge count.
    ASSERT_FALSE(written.empty());
    EXPECT_FALSE(Contains(written, kPassword));
    // The pixels start at byte 54, after the 14-byte file header and the 40-byte info header.
    EXPECT_FALSE(Contains(Gather(written, 54, (written.size() - 54) / 8), kMarker));
    EXPECT_FALSE(Contains(Gather(written, 54, (written.size() - 54) / 8), kPassword));
    EXPECT_EQ(ReadFile(dir + "/diary.txt"), PlainContent());
}

}  // namespace
