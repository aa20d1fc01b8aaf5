// The private temporary folder sits in a shared TMPDIR, where another user
// may swap its name for a link to a folder of theirs (or of the victim's).
// Whatever ends tovi-cli, its clean-up must only ever touch its own folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "engine/AttachedFiles.h"

using namespace rel;
using namespace tovi::testing;

namespace {

enum class End { Normal, Signal };

std::string EndName(const testing::TestParamInfo<End>& i) { return i.param == End::Normal ? "Normal" : "Signal"; }

// The tovi-* folder the child made in `tmpdir`.
std::string ChildFolder(const std::string& tmpdir) {
    for (const std::string& n : Listing(tmpdir))
        if (n.rfind("tovi-", 0) == 0) return n;
    return {};
}

class SwappedTempFolder : public testing::TestWithParam<End> {};

TEST_P(SwappedTempFolder, CleanUpNeverEmptiesTheFolderALinkPointsTo) {
    const std::string work = Scratch("swap"), tmpdir = Scratch("swap-tmp"), victim = Scratch("swap-victim");
    const std::string carrier = work + "/c.bmp", secret = work + "/secret.txt", loaded = work + "/loaded.bmp";
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(200000, 3).bytes));
    ASSERT_TRUE(WriteFile(secret, "a secret"));
    ASSERT_EQ(RunCli({"hide", "-q", "-o", loaded, carrier, secret}).status, 0);
    ASSERT_TRUE(WriteFile(victim + "/keep.txt", "not yours"));

    // A full pipe as standard output: extract stops at its first line, after
    // it has made its temporary folder. Whenever the swap comes, the clean-up
    // must not reach the folder the link points to.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (::write(p[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(p[1], F_SETFL, 0), 0);
    const std::string errPath = work + "/stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ::dup2(p[1], 1);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(e, 2);
        ::close(p[0]);
        ::alarm(60);
        ::execl(TOVI_CLI, TOVI_CLI, "extract", "-q", "--force", "-d", work.c_str(), loaded.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    ::close(p[1]);
    std::string folder;
    for (int i = 0; i < 3000 && folder.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        folder = ChildFolder(tmpdir);
    }
    ASSERT_FALSE(folder.empty()) << "tovi-cli made no temporary folder";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The swap: the folder moves away and its name becomes a link to a folder
    // that holds a file of another user and files named like tovi-cli's own.
    const std::vector<std::string> copies = Listing(tmpdir + "/" + folder);
    ASSERT_EQ(::rename((tmpdir + "/" + folder).c_str(), (tmpdir + "/moved").c_str()), 0);
    for (const std::string& n : copies) ASSERT_TRUE(WriteFile(victim + "/" + n, "not yours either"));
    ASSERT_EQ(::symlink(victim.c_str(), (tmpdir + "/" + folder).c_str()), 0);

    if (GetParam() == End::Signal) ::kill(pid, SIGTERM);
    char buf[65536];
    while (::read(p[0], buf, sizeof buf) > 0) {
    }
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (GetParam() == End::Signal)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    else
        EXPECT_TRUE(WIFEXITED(status)) << ReadFile(errPath);

    std::vector<std::string> expected = copies;
    expected.push_back("keep.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(victim), expected) << "the clean-up removed files from the folder the link points to";
    // Its own copies went all the same, through the folder it made.
    EXPECT_EQ(Listing(tmpdir + "/moved"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ends, SwappedTempFolder, testing::Values(End::Normal, End::Signal), EndName);

// The enciphered copy of a hidden file has a name anyone can guess. While
// its key is derived, another user swaps the private folder's name for a
// link to a folder that holds a file of that name: the copy must still go
// into the folder tovi-cli made, and the other file stay as it was.
TEST(SwappedTempFolderWhileHiding, TheEncipheredCopyNeverLandsElsewhere) {
    const std::string work = Scratch("swap-hide"), tmpdir = Scratch("swap-hide-tmp"),
                      victim = Scratch("swap-hide-victim");
    const std::string carrier = work + "/c.bmp", secret = work + "/notes.txt", out = work + "/out.bmp",
                      pw = work + "/pw";
    ASSERT_TRUE(WriteFile(carrier, Bitmap24(8 * 2200000, 3).bytes));
    ASSERT_TRUE(WriteFile(secret, Noise(2000000, 4)));
    ASSERT_TRUE(WriteFile(pw, "a password\n"));
    ASSERT_TRUE(WriteFile(victim + "/notes.txt.enc", "not yours"));

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::alarm(60);
        ::execl(TOVI_CLI, TOVI_CLI, "hide", "-q", "--password-file", pw.c_str(), "--cipher", "modern", "-o",
                out.c_str(), carrier.c_str(), secret.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    // The copy is made empty before its key is derived, which takes a while
    // at the default cost: the swap comes then.
    std::string folder;
    for (int i = 0; i < 20000; ++i) {
        folder = ChildFolder(tmpdir);
        if (!folder.empty() && !Listing(tmpdir + "/" + folder).empty()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_FALSE(folder.empty()) << "tovi-cli made no temporary folder";
    ASSERT_EQ(Listing(tmpdir + "/" + folder), std::vector<std::string>{"notes.txt.enc"});
    ASSERT_EQ(::rename((tmpdir + "/" + folder).c_str(), (tmpdir + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (tmpdir + "/" + folder).c_str()), 0);

    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_TRUE(ReadFile(victim + "/notes.txt.enc") == "not yours") << "the enciphered copy replaced another file";
    EXPECT_EQ(Listing(victim), std::vector<std::string>{"notes.txt.enc"});
    // The hide itself went on in the folder it made, and the copy went with it.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Listing(tmpdir + "/moved"), std::vector<std::string>{});
    // What it hid is the copy it made, not a file of the folder the link names.
    const std::string back = Scratch("swap-hide-back");
    const RunResult r = RunCli({"extract", "-q", "--password-file", pw, "-d", back, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(back + "/notes.txt") == ReadFile(secret)) << "the hidden file is not the one given";
}

// The engine's enciphered copies are deleted when a file is detached or the
// originals are restored. With the private folder's name swapped for a link
// to a folder that holds a file named like the copy, that file stays and the
// copy goes, through the folder the process made.
TEST(SwappedTempFolderWhileHiding, EncipheredCopiesAreDeletedInTheFolderMade) {
    const std::string folder = tovi::TempFolder(), moved = folder + ".moved";
    std::string templ = (std::filesystem::temp_directory_path() / "tovi-victim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const std::string victim = templ, original = victim + "/notes.txt";
    ASSERT_TRUE(WriteFile(original, "the user's notes"));
    for (const bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "Remove" : "RestoreOriginals");
        tovi::AttachedFiles files;
        files.SetCapacityForCarrierSize(1 << 20);
        ASSERT_TRUE(files.Add(original, "n"));
        const std::string copy = tovi::CreateTempFile("notes", ".enc");
        ASSERT_FALSE(copy.empty());
        ASSERT_TRUE(WriteFile(copy, "enciphered"));
        files.UseEncipheredCopy(*files.Find("n"), copy, 10);
        const std::string name = copy.substr(folder.size() + 1);
        ASSERT_TRUE(WriteFile(victim + "/" + name, "not yours"));

        ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), folder.c_str()), 0);
        if (detach)
            EXPECT_TRUE(files.Remove("n"));
        else
            files.RestoreOriginals();
        ASSERT_EQ(::unlink(folder.c_str()), 0);
        ASSERT_EQ(::rename(moved.c_str(), folder.c_str()), 0);

        EXPECT_TRUE(ReadFile(victim + "/" + name) == "not yours") << "a file of the folder the link names went";
        EXPECT_FALSE(Exists(copy)) << "the copy stayed";
        EXPECT_TRUE(ReadFile(original) == "the user's notes");
        ::unlink((victim + "/" + name).c_str());
    }
    std::filesystem::remove_all(victim);
}

}  // namespace
