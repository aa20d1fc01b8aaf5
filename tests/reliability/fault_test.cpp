// Faults from the environment: a destination that fills up half way, a
// carrier that changes between choosing and encoding, a temporary folder
// that cannot be created.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Harness.h"
#include "cipher/clsEncryp.h"
#include "wave/ModWave.h"

using namespace rel;
using namespace tovi::testing;

namespace {

// At three bytes a pixel this is about 900000 bytes, against 131072 in the small file system and
// 100000 under the size limit, so the save must break off part way.
constexpr uint32_t kPixels = 300000;  // a carrier far larger than the full space
// Small enough to be written under either fault, so the file to be kept can be set up in the
// failing folder itself.
const Bytes kExisting = Noise(40000, 99);

// Where the destination fails half way: a 128 KB tmpfs (needs root), or a
// per-process file-size limit of 100 KB (works for anyone).
enum class Fault { DiskFull, FileSizeLimit };

// Turns the parameter into the test's name suffix, in place of a bare index.
std::string FaultName(const testing::TestParamInfo<Fault>& i) {
    return i.param == Fault::DiskFull ? "DiskFull" : "FileSizeLimit";
}

// Sets up the failing folder; `arm` turns the fault on for the call.
struct FaultyFolder {
    std::string dir;
    // Set for DiskFull alone; under the other fault it stays null.
    std::unique_ptr<Tmpfs> fs;
    std::unique_ptr<FileSizeLimit> limit;
    Fault fault;

    explicit FaultyFolder(Fault f) : fault(f) {
        dir = Scratch("faulty");
        if (f == Fault::DiskFull) fs = std::make_unique<Tmpfs>(dir + "/fs", "size=128k");
    }
    // The order of the test matters: under FileSizeLimit there is no file system object, so fs
    // must not be looked at.
    bool Usable() const { return fault == Fault::FileSizeLimit || fs->ok(); }
    std::string Folder() const { return fault == Fault::DiskFull ? dir + "/fs" : dir; }
    // The size limit holds for the whole process and is therefore raised just around the call
    // under test; carriers larger than 100000 bytes are written before it. A full disk needs no
    // arming, since the small file system is there from the start.
    void Arm() {
        if (fault == Fault::FileSizeLimit) limit = std::make_unique<FileSizeLimit>(100000);
    }
    // Must come before the checks and any later save, which may write files past the limit. Under
    // DiskFull the pointer is already null and the reset does nothing.
    void Disarm() { limit.reset(); }
};

class SaveIntoFailingFolder : public testing::TestWithParam<Fault> {};

TEST_P(SaveIntoFailingFolder, Save2FileKeepsTheExistingFileAndReportsTheFailure) {
    FaultyFolder f(GetParam());
    if (!f.Usable()) GTEST_SKIP() << "needs root and tmpfs to fill a file system";
    const std::string work = Scratch("save");
    const std::string carrier = work + "/carrier.bmp", secret = work + "/secret.txt";
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(kPixels, 1).bytes));
    ASSERT_TRUE(WriteFile(secret, "a secret worth keeping"));
    const std::string dest = f.Folder() + "/kept.bmp";
    ASSERT_TRUE(WriteFile(dest, kExisting));

    const int32_t carrierKind = tovi::kCarrierBitmap;
    tovi::ClsStegano eng;
    eng.CarrierKind(carrierKind);
    std::vector<std::string> errors;
    std::vector<std::pair<int, std::string>> status;
    eng.SomeError = [&](const std::string& s) { errors.push_back(s); };
    eng.StatusChanged = [&](int p, const std::string& s) { status.emplace_back(p, s); };
    eng.ImageFile(carrier);
    ASSERT_TRUE(eng.AddFile(secret, "secret", "s"));
    eng.Encodeit();
    ASSERT_TRUE(eng.EncodeSucceeded());

    eng.OutputImageFile(dest);
    // Armed after encoding has succeeded, so the fault can strike the save alone.
    f.Arm();
    eng.Save2File();
    f.Disarm();
    EXPECT_FALSE(eng.SaveSucceeded());
    ASSERT_FALSE(errors.empty());
    ASSERT_FALSE(status.empty());
    // The failure must be the last status reported, with nothing after it that could look like
    // success.
    EXPECT_EQ(status.back(), std::make_pair(100, std::string("Some error saving to new image")));
    EXPECT_TRUE(ReadFile(dest) == kExisting) << "the existing destination was damaged";
    // The listing catches a temporary file left beside the destination, which the content check
    // would not see.
    EXPECT_EQ(Listing(f.Folder()), std::vector<std::string>{"kept.bmp"}) << "a partial file was left behind";

    // Nothing was lost in memory: once there is room, the same engine saves.
    const std::string elsewhere = work + "/saved.bmp";
    eng.OutputImageFile(elsewhere);
    eng.Save2File();
    ASSERT_TRUE(eng.SaveSucceeded());
    // A second engine reads the saved picture back, which proves the later save is complete and
    // not merely reported as such.
    tovi::ClsStegano back;
    back.CarrierKind(carrierKind);
    back.ImageFile(elsewhere);
    ASSERT_TRUE(back.Decodeit());
    ASSERT_EQ(back.FilesAdded(), 1);
    EXPECT_EQ(ReadFile((*back.begin())->filename), "a secret worth keeping");
}

// Covers each TEST_P of this suite, including the one defined below, because GoogleTest pairs
// tests with parameters when it starts up.
INSTANTIATE_TEST_SUITE_P(Faults, SaveIntoFailingFolder, testing::Values(Fault::DiskFull, Fault::FileSizeLimit),
                         FaultName);

// The command-line front: hide and extract with --force onto an existing file
// in a folder that fails half way. The child inherits the file-size limit;
// under it the 60000-byte hidden file still extracts, so only hide is run.
TEST_P(SaveIntoFailingFolder, CliKeepsTheExistingFileAndFails) {
    FaultyFolder f(GetParam());
    if (!f.Usable()) GTEST_SKIP() << "needs root and tmpfs to fill a file system";
    const std::string work = Scratch("clisave");
    const std::string carrier = work + "/carrier.bmp", secret = work + "/big.bin", stego = work + "/stego.bmp";
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(2 * kPixels, 1).bytes));
    ASSERT_TRUE(WriteFile(secret, Noise(60000, 3)));
    // The stego file is made in the working folder before any fault is armed, so extract has a
    // good input later.
    ASSERT_EQ(RunCli({"hide", "-q", "-o", stego, carrier, secret}).status, 0);

    const std::string kept = f.Folder() + "/kept.bmp", keptFile = f.Folder() + "/big.bin";
    ASSERT_TRUE(WriteFile(kept, kExisting));
    // Extract names its output after the hidden file, so the existing file has to be called
    // big.bin to stand in its way.
    ASSERT_TRUE(WriteFile(keptFile, kExisting));
    std::vector<std::vector<std::string>> commands = {{"hide", "-q", "--force", "-o", kept, carrier, secret}};
    // Two kept files of 40000 bytes leave about 51000 of the 131072, too little for the 60000
    // extracted. Under the size limit 60000 is below 100000 and extract would succeed, so it is
    // left out.
    if (GetParam() == Fault::DiskFull) commands.push_back({"extract", "-q", "--force", "-d", f.Folder(), stego});
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        f.Arm();
        RunResult r = RunCli(args);
        f.Disarm();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(ReadFile(kept) == kExisting) << "the existing output was damaged";
        // Both files are checked after each command, so hide must also leave big.bin alone and
        // extract must leave kept.bmp alone.
        EXPECT_TRUE(ReadFile(keptFile) == kExisting) << "the existing file was damaged";
        EXPECT_EQ(Listing(f.Folder()), (std::vector<std::string>{"big.bin", "kept.bmp"}));
    }
}

// EncryptToDestFile and DecryptToDestFile into a destination that fails half way.
struct CipherCase {
    Fault fault;
    bool decrypt;
    int cipher;
};

class CipherIntoFailingFolder : public testing::TestWithParam<CipherCase> {};

TEST_P(CipherIntoFailingFolder, KeepsTheExistingDestinationAndReportsWriteFailure) {
    const CipherCase c = GetParam();
    FaultyFolder f(c.fault);
    if (!f.Usable()) GTEST_SKIP() << "needs root and tmpfs to fill a file system";
    const std::string work = Scratch("cipher");
    // 250000 bytes go past both the file system's size and the file-size limit, so the write
    // starts and then fails.
    const Bytes plain = Noise(250000, 5);
    const std::string src = work + "/plain.bin", enc = work + "/plain.enc";
    ASSERT_TRUE(WriteFile(src, plain));

    tovi::clsEncryp cipher;
    cipher.EncryptionAlgorithm(c.cipher);
    cipher.HashAlgorithm(2);
    cipher.Speed(10);
    cipher.Password("correct horse");
    std::vector<int32_t> numbers;
    int completes = 0;
    cipher.SomeError = [&](int32_t n, std::string&) { numbers.push_back(n); };
    cipher.EncryptionFileComplete = [&] { ++completes; };
    // Both completions feed one counter, so the check for none holds whichever direction is run.
    cipher.DecryptionFileComplete = [&] { ++completes; };
    if (c.decrypt) {
        cipher.EncryptToDestFile(src, enc, 0);
        ASSERT_TRUE(numbers.empty());
        // The preparing encryption above may have counted its own completion, so the counter
        // starts again before the run under test.
        completes = 0;
    }

    const std::string dest = f.Folder() + "/kept.bin";
    ASSERT_TRUE(WriteFile(dest, kExisting));
    f.Arm();
    if (c.decrypt)
        cipher.DecryptToDestFile(enc, dest, 0);
    else
        cipher.EncryptToDestFile(src, dest, 0);
    f.Disarm();

    EXPECT_EQ(completes, 0);
    // Exactly one report is wanted: a write failure must not set off a second error on the way
    // out.
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers[0], tovi::clsEncryp::kErrBase + 1018);
    // The service must be back at state 0 after the failure.
    EXPECT_EQ(cipher.CipherState(), 0);
    EXPECT_TRUE(ReadFile(dest) == kExisting) << "the existing destination was damaged";
    EXPECT_EQ(Listing(f.Folder()), std::vector<std::string>{"kept.bin"}) << "a partial file was left behind";
    // The source has to survive too, not just the file at the destination.
    EXPECT_TRUE(ReadFile(src) == plain);
}

INSTANTIATE_TEST_SUITE_P(Faults, CipherIntoFailingFolder,
                         testing::Values(CipherCase{Fault::DiskFull, false, 0}, CipherCase{Fault::DiskFull, true, 3},
                                         CipherCase{Fault::FileSizeLimit, false, 1},
                                         CipherCase{Fault::FileSizeLimit, true, 0}),
                         [](const testing::TestParamInfo<CipherCase>& i) {
                             // Builds names such as DiskFullEncrypt0 or FileSizeLimitDecrypt0; the
                             // cipher number keeps cases of one fault and direction apart.
                             return std::string(i.param.fault == Fault::DiskFull ? "DiskFull" : "FileSizeLimit") +
                                    (i.param.decrypt ? "Decrypt" : "Encrypt") + std::to_string(i.param.cipher);
                         });

// The modern lock from the command line into a destination that fails half
// way: the message names the file and says why, not only that a write failed.
struct LockCase {
    Fault fault;
    bool decrypt;
};

class LockIntoFailingFolder : public testing::TestWithParam<LockCase> {};

TEST_P(LockIntoFailingFolder, NamesTheFileAndTheReason) {
    const LockCase c = GetParam();
    FaultyFolder f(c.fault);
    if (!f.Usable()) GTEST_SKIP() << "needs root and tmpfs to fill a file system";
    const std::string work = Scratch("lockfault");
    const Bytes plain = Noise(250000, 6);
    const std::string src = work + "/plain.bin", sealed = work + "/sealed.bin";
    ASSERT_TRUE(WriteFile(src, plain));
    if (c.decrypt) {
        // For decrypt the sealed input is made first, in the working folder and without the fault,
        // so a failure here cannot come from the faulty destination.
        ASSERT_EQ(RunCli({"encrypt", "-q", "-p", src, sealed}, {}, "pw\n").status, 0);
    }

    const std::string dest = f.Folder() + "/kept.bin";
    ASSERT_TRUE(WriteFile(dest, kExisting));
    f.Arm();
    // Both directions take the same options and differ in the command's name and its input. The
    // empty map leaves the environment as it is, and the password goes in on standard input.
    const RunResult r = RunCli({c.decrypt ? "decrypt" : "encrypt", "-q", "-p", "--force", c.decrypt ? sealed : src, dest},
                               {}, "pw\n");
    f.Disarm();

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error writing to File"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'" + dest + "'"), std::string::npos) << r.err;
    // These are the system's texts for ENOSPC and EFBIG. A write past a file-size limit also
    // raises SIGXFSZ, which ends a process that does not ignore or handle it, so the exit status
    // of 1 above shows the command lived to report the error.
    const char* why = c.fault == Fault::DiskFull ? "No space left on device" : "File too large";
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(dest) == kExisting) << "the existing destination was damaged";
    EXPECT_EQ(Listing(f.Folder()), std::vector<std::string>{"kept.bin"}) << "a partial file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Faults, LockIntoFailingFolder,
                         testing::Values(LockCase{Fault::DiskFull, true}, LockCase{Fault::DiskFull, false},
                                         LockCase{Fault::FileSizeLimit, true}, LockCase{Fault::FileSizeLimit, false}),
                         [](const testing::TestParamInfo<LockCase>& i) {
                             return std::string(i.param.fault == Fault::DiskFull ? "DiskFull" : "FileSizeLimit") +
                                    (i.param.decrypt ? "Decrypt" : "Encrypt");
                         });

// ---------------------------------------------------------------- carrier changes under the engine

enum class Change { Removed, Directory, Fifo, Truncated, Unreadable };

struct ChangeCase {
    Change change;
    const char* name;
};

// Changes the file at a path that was chosen earlier, so the code under test still holds the name
// but finds something else there.
void Apply(Change c, const std::string& path) {
    switch (c) {
    case Change::Removed: std::remove(path.c_str()); break;
    case Change::Directory:
        // The old file has to go first, since mkdir, like mkfifo below, fails on a name that
        // exists.
        std::remove(path.c_str());
        ::mkdir(path.c_str(), 0700);
        break;
    case Change::Fifo:
        std::remove(path.c_str());
        ::mkfifo(path.c_str(), 0600);
        break;
    // Ten bytes are fewer than the 12 that open a RIFF/WAVE file and the 14 of a bitmap file
    // header, so the readers meet a cut header.
    case Change::Truncated: ::truncate(path.c_str(), 10); break;
    case Change::Unreadable: ::chmod(path.c_str(), 0); break;
    }
}

class CarrierChanges : public testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override {
        // Mode 0 does not stop root, so the case would prove nothing. Skipping in SetUp also keeps
        // the test body from running; CarrierUnreadable below covers root.
        if (GetParam().change == Change::Unreadable && ::geteuid() == 0)
            GTEST_SKIP() << "root reads files whatever their mode";
        work_ = Scratch("changes");
        secret_ = work_ + "/secret.txt";
        ASSERT_TRUE(WriteFile(secret_, "hidden text"));
    }
    std::string work_, secret_;
};

TEST_P(CarrierChanges, EncodeReportsAndWritesNothing) {
    const std::string carrier = work_ + "/carrier.wav", out = work_ + "/out.wav";
    ASSERT_TRUE(WriteFile(carrier, Wave(2, 16, 10000, 3).bytes));
    const int32_t carrierKind = tovi::kCarrierWave;
    tovi::ClsStegano eng;
    eng.CarrierKind(carrierKind);
    std::vector<std::string> errors, status;
    eng.SomeError = [&](const std::string& s) { errors.push_back(s); };
    eng.StatusChanged = [&](int, const std::string& s) { status.push_back(s); };
    // The carrier is still good while it is chosen and the file is attached; the change comes
    // after that, so Encodeit is the first to meet it.
    eng.ImageFile(carrier);
    ASSERT_TRUE(eng.AddFile(secret_, "secret", "s"));

    Apply(GetParam().change, carrier);
    // Opening a FIFO to read waits until a writer comes, so a reader that does not check the
    // file's kind would block for good. The bounded call finds that out before the plain call
    // below, whose results are the ones checked.
    ASSERT_TRUE(ReturnsWithin(20, [&] { eng.Encodeit(); })) << "Encodeit hangs";
    eng.Encodeit();
    EXPECT_FALSE(eng.EncodeSucceeded());
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(std::count(status.begin(), status.end(), "Encode done!"), 0);
    // A save after the failed encode must also fail and create no file, since there is no encoded
    // result to write.
    eng.OutputImageFile(out);
    eng.Save2File();
    EXPECT_FALSE(eng.SaveSucceeded());
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(ReadFile(secret_), "hidden text");
}

TEST_P(CarrierChanges, DecodeReportsAndListsNothing) {
    const std::string carrier = work_ + "/carrier.bmp";
    // A carrier that really holds a file, so an empty result after the change comes from the
    // change and not from an empty carrier.
    const Bytes written = fuzzsup::Encode(Bitmap24(4000, 2).bytes, tovi::kCarrierBitmap, {secret_});
    ASSERT_FALSE(written.empty());
    ASSERT_TRUE(WriteFile(carrier, written));
    const int32_t carrierKind = tovi::kCarrierBitmap;
    tovi::ClsStegano eng;
    eng.CarrierKind(carrierKind);
    std::vector<std::string> errors;
    eng.SomeError = [&](const std::string& s) { errors.push_back(s); };
    eng.ImageFile(carrier);

    Apply(GetParam().change, carrier);
    ASSERT_TRUE(ReturnsWithin(20, [&] { eng.Decodeit(); })) << "Decodeit hangs";
    EXPECT_FALSE(eng.Decodeit());
    EXPECT_FALSE(errors.empty());
    // A failed decode must leave no half-read entry, neither in the count nor in the range the
    // caller walks.
    EXPECT_EQ(eng.FilesAdded(), 0);
    EXPECT_EQ(eng.begin(), eng.end());
}

TEST_P(CarrierChanges, WaveReaderReportsAndLoadsNothing) {
    const std::string sound = work_ + "/sound.wav";
    ASSERT_TRUE(WriteFile(sound, Wave(1, 8, 1000, 4).bytes));
    std::vector<std::string> messages;
    // The handler is shared by the whole process and refers to a local list, so the old one is put
    // back before the results are checked.
    auto old = tovi::SetMessageBoxHandler(
        [&](const std::string&, const std::string& text, tovi::MsgIcon) { messages.push_back(text); });
    Apply(GetParam().change, sound);
    ASSERT_TRUE(ReturnsWithin(20, [&] { tovi::ModWave::OpenWaveFile(sound); })) << "OpenWaveFile hangs";
    tovi::ModWave::OpenWaveFile(sound);
    tovi::SetMessageBoxHandler(old);
    EXPECT_FALSE(tovi::ModWave::WaveLoaded);
    // One message after two calls of OpenWaveFile: the bounded call must leave nothing in this
    // process, so what is counted is the report of the second call.
    EXPECT_EQ(messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Changes, CarrierChanges,
                         testing::Values(ChangeCase{Change::Removed, "Removed"},
                                         ChangeCase{Change::Directory, "Directory"},
                                         ChangeCase{Change::Fifo, "Fifo"},
                                         ChangeCase{Change::Truncated, "Truncated"},
                                         ChangeCase{Change::Unreadable, "Unreadable"}),
                         [](const testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// An attached file that changes between AddFile and Encodeit: a plain
// hide must stop (its length is already in the block header); an enciphered
// one hides the file as it now is. Either way the record ends up naming the
// user's file or a whole enciphered copy, never a half-made one.
TEST(AttachedFileChanges, EncodeStopsOrHidesTheFileAsItIsNow) {
    struct Case {
        const char* change;
        bool encipher;
        bool fails;
    };
    // Growth is the one change with two outcomes: a plain hide fails because the size was already
    // counted, while an enciphered one takes the file as it is. A removed file or a FIFO fails
    // both ways.
    const Case cases[] = {{"removed", false, true}, {"removed", true, true}, {"grown", false, true},
                          {"grown", true, false},   {"fifo", false, true},   {"fifo", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.change) + (c.encipher ? " enciphered" : " plain"));
        const std::string work = Scratch("attached");
        const std::string carrier = work + "/c.bmp", secret = work + "/s.txt";
        ASSERT_TRUE(WriteFile(carrier, Bitmap24(20000, 6).bytes));
        ASSERT_TRUE(WriteFile(secret, "twelve bytes"));
        const int32_t carrierKind = tovi::kCarrierBitmap;
        tovi::ClsStegano eng;
        eng.CarrierKind(carrierKind);
        std::vector<std::string> errors;
        eng.SomeError = [&](const std::string& s) { errors.push_back(s); };
        eng.ImageFile(carrier);
        ASSERT_TRUE(eng.AddFile(secret, "s", "s"));
        // Read straight after AddFile, when the file holds its original 12 bytes, to show later
        // that a failed encode did not alter the count.
        const int32_t charged = eng.BytesAdded();
        if (c.encipher) {
            eng.Pwd("pw");
            eng.EncrypMe(true);
        }
        const std::string change = c.change;
        if (change == "removed") {
            std::remove(secret.c_str());
        } else if (change == "grown") {
            // The text grows from 12 to 31 bytes, so the length noted at AddFile no longer fits.
            WriteFile(secret, "twelve bytes and then some more");
        } else {
            std::remove(secret.c_str());
            ::mkfifo(secret.c_str(), 0600);
        }
        ASSERT_TRUE(ReturnsWithin(20, [&] { eng.Encodeit(); })) << "Encodeit hangs";
        eng.Encodeit();
        EXPECT_EQ(eng.EncodeSucceeded(), !c.fails);
        EXPECT_EQ(errors.empty(), !c.fails);
        if (c.fails) {
            EXPECT_EQ(eng.BytesAdded(), charged);
            // After a failure the record must still name the user's own file, so that nothing
            // points to an unfinished copy.
            EXPECT_EQ(eng.GetFile("s")->filename, secret);
        } else {
            const tovi::ClsFile* rec = eng.GetFile("s");
            // On success the record names the enciphered copy, and its stored length must agree
            // with the size of that copy on disk.
            EXPECT_EQ(int64_t(ReadFile(rec->filename).size()), rec->LenBytes);
            // With a single file attached, the total is the record's length plus 17, now counted
            // from the enciphered copy and not from the size at AddFile.
            EXPECT_EQ(eng.BytesAdded(), rec->LenBytes + 17);
            // The copy is removed here by the test; on this path filename no longer names the
            // user's file.
            std::remove(rec->filename.c_str());
        }
    }
}

// ---------------------------------------------------------------- temporary folder

// TempFolder is made once per process, so each case runs the CLI in a child
// whose TMPDIR names a folder where nothing can be created.
TEST(TempFolderFault, CliFailsCleanlyWhenItsTemporaryFolderCannotBeCreated) {
    const std::string work = Scratch("notmp");
    const std::string blocked = work + "/blocked";
    std::unique_ptr<Tmpfs> ro;
    // Root can create files in a folder of mode 0500, so for root the folder is a read-only file
    // system instead. The expected reason in the message differs for the same cause.
    if (::geteuid() == 0) {
        ro = std::make_unique<Tmpfs>(blocked, "size=64k");
        if (!ro->ok() || !ro->MakeReadOnly()) GTEST_SKIP() << "cannot mount a read-only tmpfs";
    } else {
        ::mkdir(blocked.c_str(), 0500);
    }
    const std::string carrier = work + "/c.bmp", secret = work + "/s.txt", pw = work + "/pw";
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(20000, 7).bytes));
    ASSERT_TRUE(WriteFile(secret, "hidden"));
    ASSERT_TRUE(WriteFile(pw, "pass\n"));
    // A carrier that holds a file, made with a working temporary folder.
    const std::string stego = work + "/stego.bmp";
    ASSERT_EQ(RunCli({"hide", "-q", "-o", stego, carrier, secret}).status, 0);

    // Passed to the commands under test alone; the stego file above was made without it.
    const std::map<std::string, std::string> env = {{"TMPDIR", blocked}};
    struct Case {
        std::vector<std::string> args;
        std::string output;  // must not appear
    };
    const std::string outDir = work + "/out";
    ::mkdir(outDir.c_str(), 0700);
    // Only the enciphered copies of a hide with a password need the folder.
    const std::vector<Case> cases = {
        {{"hide", "-q", "--password-file", pw, "--cipher", "modern", "-o", work + "/locked.bmp", carrier, secret},
         work + "/locked.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        RunResult r = RunCli(c.args, env);
        EXPECT_EQ(r.status, 1) << r.err;
        // The message names the reason the system gave.
        const char* reason = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
        EXPECT_NE(r.err.find(reason), std::string::npos) << "no clear message: " << r.err;
        EXPECT_FALSE(Exists(c.output));
        // Nothing may appear in the blocked folder, not even under root, which plain mode bits
        // would not hold back.
        EXPECT_TRUE(Listing(blocked).empty());
    }
    // A hide without a password builds the block in memory, and extract
    // writes each hidden file straight from the carrier to its place.
    RunResult r = RunCli({"hide", "-q", "-o", work + "/plain.bmp", carrier, secret}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunCli({"extract", "-q", "-d", outDir, stego}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // Reading the text back shows that extract delivered the file, beyond returning 0.
    EXPECT_EQ(ReadFile(outDir + "/s.txt"), "hidden");
    EXPECT_TRUE(Listing(blocked).empty());
}

}  // namespace

namespace {

// A temporary folder that fills up while the engine works in it (root only:
// a 32 KB tmpfs as TMPDIR for the enciphered copy of a 60000-byte file).
TEST(TempFolderFault, CliFailsCleanlyWhenItsTemporaryFolderFillsUp) {
    const std::string work = Scratch("smalltmp");
    Tmpfs small(work + "/small", "size=32k");
    if (!small.ok()) GTEST_SKIP() << "needs root and tmpfs";
    const std::string carrier = work + "/c.bmp", secret = work + "/s.bin", stego = work + "/stego.bmp";
    const std::string outDir = work + "/out";
    ::mkdir(outDir.c_str(), 0700);
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(600000, 2).bytes));
    // 60000 bytes against the 32768 of the small file system, so the enciphered copy cannot fit
    // and the write fails after it has begun.
    ASSERT_TRUE(WriteFile(secret, Noise(60000, 4)));
    ASSERT_EQ(RunCli({"hide", "-q", "-o", stego, carrier, secret}).status, 0);

    const std::map<std::string, std::string> env = {{"TMPDIR", work + "/small"}};
    const std::string pw = work + "/pw";
    ASSERT_TRUE(WriteFile(pw, "pass\n"));
    RunResult r =
        RunCli({"hide", "-q", "--password-file", pw, "--cipher", "modern", "-o", work + "/again.bmp", carrier, secret},
               env);
    EXPECT_EQ(r.status, 1) << r.err;
    // The cipher service's own words for a failed write.
    EXPECT_NE(r.err.find("Error writing to File"), std::string::npos) << r.err;
    // The folder must be empty again after the failure, or each failed run would take more of the
    // scarce space.
    EXPECT_TRUE(Listing(work + "/small").empty()) << "temporary files were left behind";
    EXPECT_FALSE(Exists(work + "/again.bmp"));
    // extract goes from the carrier straight to the folder it was given: a
    // temporary folder too small for the file does not matter.
    r = RunCli({"extract", "-q", "-d", outDir, stego}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole file comes out although it is nearly twice as large as the temporary folder, which
    // shows the folder took no part.
    EXPECT_EQ(ReadFile(outDir + "/s.bin"), Noise(60000, 4));
    EXPECT_TRUE(Listing(work + "/small").empty());
}

}  // namespace

namespace {

// The "Unreadable" changes above need a user that file modes apply to. Under
// root, the readers run in a child that drops to the unprivileged "nobody"
// after the carrier was chosen and made unreadable.
TEST(CarrierUnreadable, ReadersReportWhenTheCarrierTurnsUnreadable) {
    if (::geteuid() != 0) GTEST_SKIP() << "run as CarrierChanges/*/Unreadable";
    char templ[] = "/tmp/tovi-rel-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    // mkdtemp makes the folder with mode 0700. It is opened to 0755 next, since the unprivileged
    // user must be able to reach the files for their own modes to decide.
    const std::string dir = templ;
    ::chmod(dir.c_str(), 0755);
    const std::string secret = dir + "/s.txt", sound = dir + "/c.wav", stego = dir + "/stego.bmp";
    ASSERT_TRUE(WriteFile(secret, "hidden text"));
    ASSERT_TRUE(WriteFile(sound, Wave(1, 8, 40000, 3).bytes));
    ASSERT_TRUE(WriteFile(stego, fuzzsup::Encode(Bitmap24(4000, 2).bytes, tovi::kCarrierBitmap, {secret})));

    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights for the cleanup.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        // GoogleTest results in the child would not reach the parent, so each check sets a bit and
        // the sum becomes the exit status: 2 and 8 failing gives 10. The highest sum is 15, which
        // leaves 100 free to say that the user could not be changed.
        int failures = 0;
        tovi::ClsStegano enc, dec;
        std::vector<std::string> encErrors, decErrors, boxes;
        enc.SomeError = [&](const std::string& s) { encErrors.push_back(s); };
        dec.SomeError = [&](const std::string& s) { decErrors.push_back(s); };
        tovi::SetMessageBoxHandler([&](const std::string&, const std::string& t, tovi::MsgIcon) { boxes.push_back(t); });
        enc.CarrierKind(tovi::kCarrierWave);
        dec.CarrierKind(tovi::kCarrierBitmap);
        // Choosing the files and attaching the secret happen as root with readable files; the
        // modes and the user change afterwards, so the readers are the first to fail.
        enc.ImageFile(sound);
        if (!enc.AddFile(secret, "s", "s")) failures |= 1;
        dec.ImageFile(stego);
        ::chmod(sound.c_str(), 0);
        ::chmod(stego.c_str(), 0);
        // The group goes first, because once the user is no longer root the process may not change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        enc.Encodeit();
        // The engine's first check, before anything is read or written.
        if (enc.EncodeSucceeded() || encErrors != std::vector<std::string>{"File doesn't exist"}) failures |= 2;
        if (dec.Decodeit() || decErrors.size() != 1 || !Contains(decErrors[0], "Permission denied") ||
            dec.FilesAdded() != 0)
            failures |= 4;
        tovi::ModWave::OpenWaveFile(sound);
        if (tovi::ModWave::WaveLoaded || boxes.size() != 1 || !Contains(boxes[0], "Error opening input file, rc = "))
            failures |= 8;
        ::_exit(failures);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Removed before the assertions, since one that fails returns at once and would leave the
    // folder behind.
    std::filesystem::remove_all(dir);
    // A child that hangs is ended by the alarm's signal after 20 seconds and so has no normal
    // exit, just like one that crashes.
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    const int failures = WEXITSTATUS(status);
    // Checked before the single bits: 100 is 64 + 32 + 4, so bit 4 would otherwise wrongly blame
    // Decodeit.
    ASSERT_NE(failures, 100) << "cannot drop to the unprivileged user";
    EXPECT_EQ(failures & 1, 0) << "AddFile refused a readable file";
    EXPECT_EQ(failures & 2, 0) << "Encodeit did not report the unreadable carrier";
    EXPECT_EQ(failures & 4, 0) << "Decodeit did not report the unreadable carrier";
    EXPECT_EQ(failures & 8, 0) << "OpenWaveFile did not report the unreadable sound";
}

}  // namespace
