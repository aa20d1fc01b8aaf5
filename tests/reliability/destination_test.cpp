// Where a save lands is the same for every writer of the program: the
// engine's Save2File, the cipher service's file-to-destination operation and
// each tovi-cli command that writes a file (hide, encrypt, decrypt, extract
// plain and extract with a password), all with --force where they have it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cipher/clsEncryp.h"
#include "engine/ClsStegano.h"
#include "support/Carriers.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tovi::testing;

// The fixture sets this mask so that the mode of a new file can be worked out: 0666 & ~022 is
// 0644, whatever mask the test run inherited.
constexpr mode_t kUmask = 022;

std::string DirOf(const std::string& p) { return fs::path(p).parent_path().string(); }
std::string NameOf(const std::string& p) { return fs::path(p).filename().string(); }

// rc stays at -1 when the child could not be started, so a failed spawn cannot pass for an exit
// status of 0.
struct CliResult {
    int rc = -1;
    std::string err;
};

// Runs tovi-cli in `work` with `input` on its standard input.
CliResult RunCli(const std::string& work, std::vector<std::string> args, const std::string& input = "") {
    // The redirect files go into `work`, not into the destination folder, so they cannot show up
    // in the listings the tests compare. They are removed again before the function returns.
    const std::string in = work + "/.stdin", out = work + "/.stdout", err = work + "/.stderr";
    WriteFile(in, input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child changes folder before it runs, which lets the writers pass bare names such as
    // carrier.bmp for their inputs.
    posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
    args.insert(args.begin(), TOVI_CLI);
    // The pointers are taken after the program name was inserted, because the insert may move the
    // strings. args must stay untouched until the spawn, and the closing null marks the end of the
    // list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    CliResult r;
    pid_t pid = 0;
    if (posix_spawn(&pid, TOVI_CLI, &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal gives 128 plus the signal's number, as shells report it:
        // signal 11 becomes 139. A crash is thus told apart from the command's own small exit
        // codes.
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.err = ReadFile(err);
    for (const auto& f : {in, out, err}) ::unlink(f.c_str());
    return r;
}

// A write counts as ok by the writer's own word. The tests check the bytes, the mode and the
// folder for themselves.
struct Outcome {
    bool ok = false;
    std::string said;  // what the writer reported
};

// One writer of the program, driven onto a destination.
class Writer {
public:
    virtual ~Writer() = default;
    // Makes its inputs in `work`; `expected` gets the bytes every write gives.
    virtual void Prepare(const std::string& work) = 0;
    // Called once by Reference in the writers that use it, then once by the test, so an
    // implementation must clear what an earlier call reported.
    virtual Outcome WriteTo(const std::string& dest) = 0;
    // The operation's own failure, reported for every refused destination.
    virtual std::string OwnError() const = 0;
    // The cipher service has one fixed text per failure code; the others say why.
    virtual bool SaysWhy() const { return true; }
    // Either the bytes of a reference write or, for the writers that recover a plain file, the
    // plain bytes themselves, known in advance.
    Bytes expected;

protected:
    // A first write into a fresh file gives the bytes to expect.
    void Reference(const std::string& work) {
        // The reference lies beside the inputs in `work`, outside the folder whose listing is
        // compared. WriteTo is used for it, so Prepare must have set work_ and made the inputs
        // before it calls Reference.
        const std::string ref = work + "/reference";
        const Outcome o = WriteTo(ref);
        ASSERT_TRUE(o.ok) << o.said;
        expected = ReadFile(ref);
        ASSERT_FALSE(expected.empty());
    }
    std::string work_;
};

// Encodes once in Prepare and then saves the same encoded picture for each WriteTo, so the
// reference and the tested save come from one state of the engine.
class EngineSave : public Writer {
public:
    void Prepare(const std::string& work) override {
        work_ = work;
        const std::string carrier = work + "/carrier.bmp", secret = work + "/secret.txt";
        ASSERT_TRUE(WriteFile(carrier, Bitmap24(30000, 5).bytes));
        ASSERT_TRUE(WriteFile(secret, "hidden words"));
        eng_.CarrierKind(tovi::kCarrierBitmap);
        // The callbacks hold `this`, so the object must stay where it was made; the test keeps it
        // behind a unique_ptr. The last status is kept as number, space and text, the form
        // OwnError is written in.
        eng_.StatusChanged = [this](int32_t p, const std::string& s) { last_ = std::to_string(p) + " " + s; };
        eng_.SomeError = [this](const std::string& s) { errors_ += s + "\n"; };
        eng_.ImageFile(carrier);
        ASSERT_TRUE(eng_.AddFile(secret, "secret", "s"));
        eng_.Encodeit();
        ASSERT_TRUE(eng_.EncodeSucceeded()) << errors_;
        Reference(work);
    }
    Outcome WriteTo(const std::string& dest) override {
        errors_.clear();
        last_.clear();
        eng_.OutputImageFile(dest);
        eng_.Save2File();
        // Success needs the engine's flag and the absence of any error message. The last status
        // joins the text because OwnError looks for it there.
        return {eng_.SaveSucceeded() && errors_.empty(), errors_ + "last status: " + last_};
    }
    std::string OwnError() const override { return "last status: 100 Some error saving to new image"; }

private:
    tovi::ClsStegano eng_;
    std::string errors_, last_;
};

// Each WriteTo enciphers the source anew, so the comparison with `expected` rests on the same
// settings, password and source giving the same bytes each time.
class CipherEncrypt : public Writer {
public:
    void Prepare(const std::string& work) override {
        work_ = work;
        src_ = work + "/plain.bin";
        ASSERT_TRUE(WriteFile(src_, Noise(5000, 3)));
        c_.EncryptionAlgorithm(1);
        c_.HashAlgorithm(2);
        c_.Password("pw");
        c_.SomeError = [this](int32_t n, std::string& t) { said_ += std::to_string(n) + " " + t + "\n"; };
        c_.EncryptionFileComplete = [this] { completed_ = true; };
        Reference(work);
    }
    Outcome WriteTo(const std::string& dest) override {
        said_.clear();
        completed_ = false;
        c_.EncryptToDestFile(src_, dest, 0);
        // The completion callback alone is not enough: a run that completes but also reports an
        // error counts as failed.
        return {completed_ && said_.empty(), said_};
    }
    std::string OwnError() const override {
        // Built in the same number, space and text form as the SomeError handler writes, so that
        // it can be found in what was said.
        return std::to_string(tovi::clsEncryp::kErrBase + 1016) + " Error opening source File";
    }
    bool SaysWhy() const override { return false; }

private:
    tovi::clsEncryp c_;
    std::string src_, said_;
    bool completed_ = false;
};

class CliHide : public Writer {
public:
    void Prepare(const std::string& work) override {
        work_ = work;
        ASSERT_TRUE(WriteFile(work + "/carrier.bmp", Bitmap24(30000, 5).bytes));
        ASSERT_TRUE(WriteFile(work + "/secret.txt", "hidden words"));
        Reference(work);
    }
    Outcome WriteTo(const std::string& dest) override {
        const CliResult r = RunCli(work_, {"hide", "-q", "--force", "-o", dest, "carrier.bmp", "secret.txt"});
        return {r.rc == 0, r.err};
    }
    std::string OwnError() const override { return "tovi-cli: "; }
};

// Runs without -p and with an empty standard input, so no password is given to the command.
class CliEncrypt : public Writer {
public:
    void Prepare(const std::string& work) override {
        work_ = work;
        ASSERT_TRUE(WriteFile(work + "/plain.bin", Noise(5000, 3)));
        Reference(work);
    }
    Outcome WriteTo(const std::string& dest) override {
        const CliResult r = RunCli(work_, {"encrypt", "-q", "--force", "plain.bin", dest});
        return {r.rc == 0, r.err};
    }
    std::string OwnError() const override { return "tovi-cli: "; }
};

// Seals a known plain file once in Prepare and opens it for each write. No reference write is
// needed, since the result must equal the plain bytes.
class CliDecrypt : public Writer {
public:
    void Prepare(const std::string& work) override {
        work_ = work;
        expected = Noise(5000, 4);
        ASSERT_TRUE(WriteFile(work + "/plain.bin", expected));
        const CliResult e = RunCli(work_, {"encrypt", "-q", "-p", "plain.bin", "sealed.bin"}, "pw\n");
        ASSERT_EQ(e.rc, 0) << e.err;
    }
    Outcome WriteTo(const std::string& dest) override {
        const CliResult r = RunCli(work_, {"decrypt", "-q", "-p", "--force", "sealed.bin", dest}, "pw\n");
        return {r.rc == 0, r.err};
    }
    std::string OwnError() const override { return "tovi-cli: "; }
};

// extract names its file after the hidden one, so each write hides a file
// whose name comes out as the destination's and extracts into its folder.
class CliExtract : public Writer {
public:
    // When locked, the hide uses the modern cipher and both commands get -p, with the password on
    // standard input. Otherwise that same input is still supplied, but no option asks for it.
    explicit CliExtract(bool locked) : locked_(locked) {}
    void Prepare(const std::string& work) override {
        work_ = work;
        ASSERT_TRUE(WriteFile(work + "/carrier.bmp", Bitmap24(30000, 5).bytes));
        // The hidden file bears the destination's name, so it gets a folder of its own: for
        // d/out.txt it is hidden/out.txt, and for /dev/null it is hidden/null, extracted into
        // /dev.
        ASSERT_EQ(::mkdir((work + "/hidden").c_str(), 0700), 0);
        expected = Noise(700, 9);
    }
    Outcome WriteTo(const std::string& dest) override {
        const std::string hidden = work_ + "/hidden/" + NameOf(dest);
        WriteFile(hidden, expected);
        std::vector<std::string> pw;
        if (locked_) pw = {"-p"};
        // The visible block, locked: the files it names go out deciphered.
        std::vector<std::string> hide = {"hide", "-q", "--force", "-o", "stego.bmp"};
        if (locked_) hide.insert(hide.end(), {"--cipher", "modern"});
        hide.insert(hide.end(), pw.begin(), pw.end());
        hide.insert(hide.end(), {"carrier.bmp", hidden});
        const CliResult h = RunCli(work_, hide, "pw\n");
        ::unlink(hidden.c_str());
        // The prefix keeps a failure while making the input apart from a refusal by extract, which
        // is the step under test.
        if (h.rc != 0) return {false, "hide failed: " + h.err};
        std::vector<std::string> extract = {"extract", "-q", "--force", "-d", DirOf(dest)};
        extract.insert(extract.end(), pw.begin(), pw.end());
        extract.push_back("stego.bmp");
        const CliResult r = RunCli(work_, extract, "pw\n");
        return {r.rc == 0, r.err};
    }
    std::string OwnError() const override { return "tovi-cli: "; }

private:
    bool locked_;
};

// Holds a factory and not a writer, so every test builds a fresh one with no state from another
// case. It also keeps the parameter copyable.
struct WriterKind {
    const char* name;
    std::function<std::unique_ptr<Writer>()> make;
};

const WriterKind kWriters[] = {
    {"EngineSave2File", [] { return std::make_unique<EngineSave>(); }},
    {"CipherEncryptToDestFile", [] { return std::make_unique<CipherEncrypt>(); }},
    {"CliHide", [] { return std::make_unique<CliHide>(); }},
    {"CliEncrypt", [] { return std::make_unique<CliEncrypt>(); }},
    {"CliDecrypt", [] { return std::make_unique<CliDecrypt>(); }},
    {"CliExtract", [] { return std::make_unique<CliExtract>(false); }},
    {"CliExtractLocked", [] { return std::make_unique<CliExtract>(true); }},
};

enum class Dest { New, Mode0640, SetIdBits, NoWriteBits, LinkToFile, DanglingLink, LinkToNoWriteBits, Fifo, Folder, DevNull };

struct Case {
    Dest dest;
    const char* name;
    const char* why;  // words of the refusal; nullptr when the write lands
};

// GoogleTest finds these by argument-dependent lookup and prints the names in place of raw bytes.
// They must stay in the namespace of their types.
void PrintTo(const WriterKind& k, std::ostream* os) { *os << k.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each case runs against each writer, 7 writers by 10 cases, which makes 70 tests. A case with a
// reason must leave everything as it was; the five without one must end in a regular file.
const Case kCases[] = {
    {Dest::New, "NewFile", nullptr},
    {Dest::Mode0640, "ExistingFileKeepsItsMode", nullptr},
    {Dest::SetIdBits, "ExistingFileLosesSetIdBits", nullptr},
    {Dest::NoWriteBits, "NoWriteBitsRefused", "is read-only"},
    {Dest::LinkToFile, "LinkToFileReplacesTheFile", nullptr},
    {Dest::DanglingLink, "DanglingLinkCreatesTheFile", nullptr},
    {Dest::LinkToNoWriteBits, "LinkToNoWriteBitsRefused", "is read-only"},
    {Dest::Fifo, "FifoRefused", "is not a regular file"},
    {Dest::Folder, "FolderRefused", "is a folder"},
    {Dest::DevNull, "DevNullRefused", "is not a regular file"},
};

// What a path is, for telling whether it was left as it was.
struct Snapshot {
    bool exists = false;
    struct stat st {};
    std::string link;
    Bytes content;
};

// Uses lstat, so a link is recorded as itself and not as what it names. A missing path gives a
// snapshot with exists false, which is a valid state to compare.
Snapshot Take(const std::string& path) {
    Snapshot s;
    s.exists = ::lstat(path.c_str(), &s.st) == 0;
    if (!s.exists) return s;
    if (S_ISLNK(s.st.st_mode)) s.link = fs::read_symlink(path).string();
    // Content is read from regular files alone: opening a FIFO to read would wait for a writer
    // that does not exist.
    if (S_ISREG(s.st.st_mode)) s.content = ReadFile(path);
    return s;
}

void ExpectSame(const Snapshot& a, const Snapshot& b, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(a.exists, b.exists);
    if (!a.exists) return;
    // The inode number shows a file that was replaced by another with the same bytes and mode,
    // which the content check alone would let through.
    EXPECT_EQ(a.st.st_ino, b.st.st_ino);
    EXPECT_EQ(a.st.st_mode, b.st.st_mode);
    EXPECT_EQ(a.st.st_rdev, b.st.st_rdev);
    EXPECT_EQ(a.link, b.link);
    EXPECT_TRUE(a.content == b.content);
}

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted because directory iteration has no set order and the lists are compared as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

class DestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mask belongs to the whole process, so the old one is kept and put back in TearDown.
        oldMask_ = ::umask(kUmask);
        std::string templ = (fs::temp_directory_path() / "tovi-dest-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        work_ = templ;
        // A folder of its own for the destination, apart from the inputs, lets the tests name
        // exactly which entries may be in it.
        dir_ = work_ + "/d";
        ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(work_, ec);
        ::umask(oldMask_);
    }
    std::string In(const std::string& name) const { return dir_ + "/" + name; }

    std::string work_, dir_;
    mode_t oldMask_ = 0;
};

class EveryWriter : public DestinationTest, public ::testing::WithParamInterface<std::tuple<WriterKind, Case>> {};

TEST_P(EveryWriter, FollowsTheDestinationRule) {
    const auto& [kind, c] = GetParam();
    std::unique_ptr<Writer> w = kind.make();
    w->Prepare(work_);
    // An ASSERT inside Prepare returns from Prepare alone, so the test has to stop here itself.
    if (HasFatalFailure()) return;

    const std::string out = In("out.txt"), target = In("target.txt");
    std::string dest = out;
    mode_t finalMode = 0666 & ~kUmask;  // of the file written, when it lands
    switch (c.dest) {
    case Dest::New: break;
    case Dest::Mode0640:
        ASSERT_TRUE(WriteFile(out, "old content"));
        ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        // 0640 differs from the 0644 a new file would get, so the check tells a kept mode from a
        // default one.
        finalMode = 0640;
        break;
    case Dest::SetIdBits:
        ASSERT_TRUE(WriteFile(out, "old content"));
        // 06755 is 0755 with the set-user-ID and set-group-ID bits; only the 0755 may remain. The
        // chmod follows the write because writing to a file can clear those bits.
        ASSERT_EQ(::chmod(out.c_str(), 06755), 0);
        finalMode = 0755;
        break;
    case Dest::NoWriteBits:
        ASSERT_TRUE(WriteFile(out, "old content"));
        // Root may open a 0444 file for writing, so when the tests run as root the refusal has to
        // come from looking at the mode, not from a failed open.
        ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
        break;
    case Dest::LinkToFile:
    case Dest::LinkToNoWriteBits:
        ASSERT_TRUE(WriteFile(target, "old content"));
        ASSERT_EQ(::chmod(target.c_str(), c.dest == Dest::LinkToFile ? 0600 : 0444), 0);
        // Read only when the write lands, so it matters for LinkToFile and not for the 0444
        // target, which is refused.
        finalMode = 0600;
        [[fallthrough]];
    // The link's text is relative and resolves from the folder the link is in, not from the
    // working folder of the command. Reached alone, this case has no target yet.
    case Dest::DanglingLink: ASSERT_EQ(::symlink("target.txt", out.c_str()), 0); break;
    case Dest::Fifo: ASSERT_EQ(::mkfifo(out.c_str(), 0644), 0); break;
    case Dest::Folder: ASSERT_EQ(::mkdir(out.c_str(), 0755), 0); break;
    case Dest::DevNull: dest = "/dev/null"; break;
    }
    // For the cases without a target this snapshot says the file is absent, so the later
    // comparison also proves that a refused write did not create it.
    const Snapshot before = Take(dest), targetBefore = Take(target);
    const std::vector<std::string> listed = Listing(dir_);

    const Outcome o = w->WriteTo(dest);

    if (c.why) {
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.said.find(w->OwnError()), std::string::npos) << o.said;
        if (w->SaysWhy()) {
            EXPECT_NE(o.said.find(c.why), std::string::npos) << o.said;
        }
        ExpectSame(before, Take(dest), "destination");
        ExpectSame(targetBefore, Take(target), "link target");
        EXPECT_EQ(Listing(dir_), listed) << "nothing is left beside it";
        // /dev lies outside the listed folder, so it is searched separately for names that begin
        // with ".null.". rfind with position 0 matches at the start of the name only.
        if (c.dest == Dest::DevNull) {
            for (const auto& e : fs::directory_iterator("/dev"))
                EXPECT_NE(e.path().filename().string().rfind(".null.", 0), 0u) << e.path();
        }
        return;
    }
    ASSERT_TRUE(o.ok) << o.said;
    EXPECT_TRUE(ReadFile(dest) == w->expected) << "what was written is not what a fresh file gets";
    const bool linked = c.dest == Dest::LinkToFile || c.dest == Dest::DanglingLink;
    // Two looks at the destination: Take sees the link itself, while the stat below follows it to
    // the file that was written.
    const Snapshot after = Take(dest);
    if (linked) {
        EXPECT_TRUE(S_ISLNK(after.st.st_mode)) << "the link stays a link";
        EXPECT_EQ(after.link, "target.txt");
    }
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 keeps the set-ID and sticky bits in the comparison, so a file left at 06755
    // would not pass as 0755.
    EXPECT_EQ(st.st_mode & 07777, finalMode);
    // For both link cases the listing must hold the link and its target; any extra name would be a
    // leftover of the write.
    EXPECT_EQ(Listing(dir_), linked ? (std::vector<std::string>{"out.txt", "target.txt"})
                                    : std::vector<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(Destinations, EveryWriter,
                         ::testing::Combine(::testing::ValuesIn(kWriters), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             // Gives names such as CliHide_NewFile. GoogleTest wants them unique
                             // and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class EveryWriterAsRoot : public DestinationTest, public ::testing::WithParamInterface<WriterKind> {};

TEST_P(EveryWriterAsRoot, ReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    std::unique_ptr<Writer> w = GetParam().make();
    w->Prepare(work_);
    if (HasFatalFailure()) return;
    const std::string dest = In("out.txt");
    ASSERT_TRUE(WriteFile(dest, "someone else's"));
    // Owner and group differ from each other, so swapping the two would be noticed.
    ASSERT_EQ(::chown(dest.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);

    const Outcome o = w->WriteTo(dest);
    ASSERT_TRUE(o.ok) << o.said;
    EXPECT_TRUE(ReadFile(dest) == w->expected);
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A link another user left in a sticky folder anyone may write to is not
// followed, as the kernel's fs.protected_symlinks would have it.
TEST_P(EveryWriterAsRoot, LinkPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    std::unique_ptr<Writer> w = GetParam().make();
    w->Prepare(work_);
    if (HasFatalFailure()) return;
    const std::string victim = work_ + "/victim", dest = In("out.txt");
    ASSERT_TRUE(WriteFile(victim, "root's own"));
    // 01777 lets anyone write to the folder and sets the sticky bit, the two conditions under
    // which another user's link is refused.
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    ASSERT_EQ(::symlink(victim.c_str(), dest.c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away the victim file.
    ASSERT_EQ(::lchown(dest.c_str(), 12345, 12345), 0);
    const Snapshot before = Take(dest), victimBefore = Take(victim);

    const Outcome o = w->WriteTo(dest);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.said.find(w->OwnError()), std::string::npos) << o.said;
    if (w->SaysWhy()) {
        EXPECT_NE(o.said.find("was left by another user"), std::string::npos) << o.said;
    }
    ExpectSame(before, Take(dest), "planted link");
    // The victim lies outside the listed folder, so its own snapshot is what shows that nothing
    // was written through the link.
    ExpectSame(victimBefore, Take(victim), "the file it names");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(Owners, EveryWriterAsRoot, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
