// The output-file writer on its own: what stays behind when a write is not
// committed, the signal-time cleanup, no-replace commits, kept prefixes,
// link resolution, set-id bits and folders that change under a write.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Carriers.h"
#include "core/OutputFile.h"

namespace {

using tovi::testing::ReadFile;
using tovi::testing::WriteFile;
using tovi::OutputFile;
using tovi::OutputOutcome;

// Takes OutputFile through Open, Write and Commit against real files and then looks at what the
// disk holds. Each test works in a fresh folder of its own, which TearDown deletes with its
// contents. P turns a short name into a path there, and Listing returns the sorted names that are
// left, so comparing it with an exact list also catches a stray temporary file. Refusals are
// judged by the outcome's truth value, its errno-style error and sometimes its message. The tests
// about links of other users need root and are skipped without it.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "tovi-output-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so templ has to be a writable string
        // and dir_ can take the name only after the call.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

TEST_F(OutputFileTest, UncommittedWritesLeaveNothing) {
    ASSERT_TRUE(WriteFile(P("kept"), "old content"));
    {
        OutputFile abandoned, dropped;
        ASSERT_TRUE(abandoned.Open(P("kept")));
        ASSERT_TRUE(abandoned.Write("new", 3));
        ASSERT_TRUE(dropped.Open(P("fresh")));
        ASSERT_TRUE(dropped.Write("new", 3));
        // The three are "kept" and one temporary file per writer: "fresh" does not exist under its
        // own name before a commit. Abandon takes away one, which leaves two, and the end of the
        // scope takes the other.
        EXPECT_EQ(Listing().size(), 3u) << "both temporary files exist while open";
        abandoned.Abandon();
        EXPECT_EQ(Listing().size(), 2u);
    }  // `dropped` goes out of scope uncommitted
    EXPECT_EQ(Listing(), std::vector<std::string>{"kept"});
    EXPECT_EQ(ReadFile(P("kept")), "old content");
}

TEST_F(OutputFileTest, TemporaryFileIsPrivateAndBesideTheTarget) {
    // With the umask cleared, nothing but the code under test can account for the 0600 seen below,
    // and the mode after the commit is 0666 less nothing.
    const mode_t old = ::umask(0);
    OutputFile out;
    ASSERT_TRUE(out.Open(P("plain.txt")));
    struct stat st {};
    ASSERT_EQ(::stat(out.TempPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::filesystem::path(out.TempPath()).parent_path(), std::filesystem::path(dir_));
    ASSERT_TRUE(out.Commit());
    ASSERT_EQ(::stat(P("plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u) << "a new file gets 0666 less the umask";
    ::umask(old);
}

TEST_F(OutputFileTest, PendingOutputsAreRemovedForASignal) {
    ASSERT_TRUE(WriteFile(P("committed"), "before"));
    OutputFile pending, committed;
    ASSERT_TRUE(pending.Open(P("pending")));
    ASSERT_TRUE(pending.Write("partial", 7));
    ASSERT_TRUE(committed.Open(P("committed")));
    ASSERT_TRUE(committed.Write("after", 5));
    ASSERT_TRUE(committed.Commit());
    const std::string temp = pending.TempPath();
    tovi::RemovePendingOutputs();
    EXPECT_EQ(::access(temp.c_str(), F_OK), -1);
    EXPECT_EQ(ReadFile(P("committed")), "after") << "a committed file is not pending";
    EXPECT_FALSE(pending.Commit()) << "its temporary file is gone";
    EXPECT_EQ(Listing(), std::vector<std::string>{"committed"});

    // From a real handler, in a process that dies of the signal.
    const pid_t pid = ::fork();
    // The child leaves only by the signal or by _exit, so neither the destructor of `out` nor the
    // fixture's TearDown runs in it. If its temporary file is gone afterwards, the handler removed
    // it. Exit code 3 means the output could not be set up, and 4 that the process survived the
    // signal.
    if (pid == 0) {
        ::signal(SIGTERM, [](int sig) {
            tovi::RemovePendingOutputs();
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        });
        OutputFile out;
        if (!out.Open(P("killed")) || !out.Write("partial", 7)) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(Listing(), std::vector<std::string>{"committed"});
}

TEST_F(OutputFileTest, NoReplaceRefusesAnythingThatExists) {
    ASSERT_TRUE(WriteFile(P("file"), "mine"));
    ASSERT_EQ(::symlink("absent", P("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(P("folder").c_str(), 0700), 0);
    // The dangling link counts as existing although its target does not: the name itself is taken.
    for (const char* name : {"file", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        OutputFile out;
        const OutputOutcome r = out.Open(P(name), {.replace = false});
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error, EEXIST);
        EXPECT_FALSE(OutputFile::Check(P(name), false));
    }
    // A file that appears between Open and Commit is kept too.
    OutputFile late;
    ASSERT_TRUE(late.Open(P("late"), {.replace = false}));
    ASSERT_TRUE(late.Write("ours", 4));
    ASSERT_TRUE(WriteFile(P("late"), "theirs"));
    const OutputOutcome r = late.Commit();
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, EEXIST);
    EXPECT_EQ(ReadFile(P("late")), "theirs");
    EXPECT_EQ(ReadFile(P("file")), "mine");
    // `late` is still in scope here, so its temporary file was removed by the failed Commit and
    // not by the destructor.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"dangling", "file", "folder", "late"}));
}

TEST_F(OutputFileTest, KeptPrefixComesFromTheReplacedFile) {
    struct Case {
        const char* name;
        const char* existing;  // nullptr: no file yet
        int64_t prefix;
        std::string result;
    };
    // With a prefix of 4, "0123456789" keeps "0123", the write adds "ab" and the old tail is
    // dropped, giving 6 bytes. "01" has only two bytes to keep, so two zeros fill the gap up to
    // offset 4. Results with zeros in them carry an explicit length, as a plain literal would end
    // at the first one.
    const Case cases[] = {
        {"longer", "0123456789", 4, "0123ab"},
        {"shorter", "01", 4, std::string("01\0\0ab", 6)},
        {"new", nullptr, 3, std::string("\0\0\0ab", 5)},
        {"none", "0123456789", 0, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existing) {
            ASSERT_TRUE(WriteFile(P(c.name), c.existing));
        }
        OutputFile out;
        ASSERT_TRUE(out.Open(P(c.name), {.keepPrefix = c.prefix}));
        ASSERT_TRUE(out.Write("ab", 2));
        ASSERT_TRUE(out.Commit());
        EXPECT_EQ(ReadFile(P(c.name)), c.result);
    }
}

TEST_F(OutputFileTest, LinksAreFollowedToTheFinalFile) {
    ASSERT_EQ(::mkdir(P("sub").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(P("sub/file"), "x"));
    ASSERT_EQ(::symlink("sub/file", P("first").c_str()), 0);  // relative to the link's folder
    // "second" leads to "first" by an absolute path, and "first" leads on by a relative one. That
    // one must be resolved from dir_, where "first" lies; from "sub" it would name sub/sub/file.
    ASSERT_EQ(::symlink((dir_ + "/first").c_str(), P("sub/second").c_str()), 0);
    ASSERT_EQ(::symlink("loop-b", P("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", P("loop-b").c_str()), 0);

    std::string target;
    ASSERT_TRUE(OutputFile::Check(P("sub/second"), true, &target));
    // Both sides are made canonical because the temporary folder may itself be reached through
    // links.
    EXPECT_EQ(std::filesystem::canonical(target), std::filesystem::canonical(P("sub/file")));
    const OutputOutcome loop = OutputFile::Check(P("loop-a"), true);
    EXPECT_FALSE(loop);
    EXPECT_EQ(loop.error, ELOOP);
}

// A folder on the way that is swapped for a link between Open and Commit:
// the file must not land in the folder the link names.
TEST_F(OutputFileTest, CommitRefusesWhenTheFolderWasSwappedForALink) {
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "no replace");
        std::filesystem::remove_all(P("drop"));
        std::filesystem::remove_all(P("drop.old"));
        std::filesystem::remove_all(P("elsewhere"));
        ASSERT_EQ(::mkdir(P("drop").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(P("elsewhere").c_str(), 0700), 0);
        // A commit that simply followed the path would overwrite this file in "elsewhere". Without
        // replacing there is none, so the refusal cannot come from a name already taken.
        if (replace) {
            ASSERT_TRUE(WriteFile(P("elsewhere/file"), "someone else's"));
        }
        OutputFile out;
        ASSERT_TRUE(out.Open(P("drop/file"), {.replace = replace}));
        ASSERT_TRUE(out.Write("payload", 7));
        // The open temporary file moves along to "drop.old", while drop/file leads into
        // "elsewhere" once the link is made. Its removal therefore cannot rely on the old path.
        ASSERT_EQ(::rename(P("drop").c_str(), P("drop.old").c_str()), 0);
        ASSERT_EQ(::symlink("elsewhere", P("drop").c_str()), 0);

        const OutputOutcome r = out.Commit();
        EXPECT_FALSE(r);
        EXPECT_NE(r.message.find(P("drop/file")), std::string::npos) << r.message;
        if (replace) {
            EXPECT_EQ(ReadFile(P("elsewhere/file")), "someone else's");
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(P("elsewhere")));
        }
        EXPECT_TRUE(std::filesystem::is_empty(P("drop.old"))) << "the temporary file is removed";
    }
    // A folder that stays put, reached through a link of its own, is fine.
    ASSERT_TRUE(std::filesystem::remove(P("drop")));
    ASSERT_EQ(::symlink("drop.old", P("drop").c_str()), 0);
    OutputFile out;
    ASSERT_TRUE(out.Open(P("drop/file")));
    ASSERT_TRUE(out.Write("payload", 7));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ReadFile(P("drop.old/file")), "payload");
}

TEST_F(OutputFileTest, ReplacedFileLosesSetIdBitsOnly) {
    struct Case {
        mode_t before, after;
    };
    // 06750 loses both set-id bits and becomes 0750, and 02644 loses set-group-id even without
    // group execute. The sticky bit of 01644 is no set-id bit and stays.
    const Case cases[] = {
        {04755, 0755}, {02755, 0755}, {06750, 0750}, {02644, 0644}, {01644, 01644}, {0640, 0640},
    };
    for (const Case& c : cases) {
        // The trace shows the mode in decimal: 04755 appears as 2541.
        SCOPED_TRACE(std::to_string(c.before));
        ASSERT_TRUE(WriteFile(P("program"), "old"));
        // Set after the content is written, since Linux may clear set-id bits when a file is
        // written to.
        ASSERT_EQ(::chmod(P("program").c_str(), c.before), 0);
        OutputFile out;
        ASSERT_TRUE(out.Open(P("program")));
        ASSERT_TRUE(out.Write("new", 3));
        ASSERT_TRUE(out.Commit());
        struct stat st {};
        ASSERT_EQ(::stat(P("program").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(ReadFile(P("program")), "new");
    }
}

// As the kernel's fs.protected_symlinks has it, whatever its setting: in a
// sticky folder anyone may write to, only links of ours or of the folder's
// owner are followed.
TEST_F(OutputFileTest, LinksPlantedInSharedFoldersAreNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
    constexpr uid_t kOther = 12345;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool throughOwnLink;  // reached through a link of ours elsewhere
        bool followed;
    };
    // The rule needs mode bits 01000 and 0002 together. In the first case both are set and link
    // owner 12345 is neither us (0) nor the folder's owner (0), so the link is refused. In the
    // fourth the folder belongs to 12345 too, and the link is followed. 01775 lacks 0002, so there
    // the link's owner does not matter.
    const Case cases[] = {
        {"another user's link in a shared folder", 01777, 0, kOther, false, false},
        {"reached through a link of ours", 01777, 0, kOther, true, false},
        {"our own link", 01777, 0, 0, false, true},
        {"the folder owner's link", 01777, kOther, kOther, false, true},
        {"folder not sticky", 0777, 0, kOther, false, true},
        {"sticky folder only its owner writes", 01775, 0, kOther, false, true},
    };
    ASSERT_EQ(::mkdir(P("shared").c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(P("victim"), "root's"));
        ::unlink(P("shared/out").c_str());
        ::unlink(P("mine").c_str());
        ASSERT_EQ(::chown(P("shared").c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(P("shared").c_str(), c.folderMode), 0);
        ASSERT_EQ(::symlink(P("victim").c_str(), P("shared/out").c_str()), 0);
        // lchown changes the link itself; chown would follow it and give the victim away.
        ASSERT_EQ(::lchown(P("shared/out").c_str(), c.linkOwner, c.linkOwner), 0);
        std::string dest = P("shared/out");
        if (c.throughOwnLink) {
            ASSERT_EQ(::symlink(dest.c_str(), P("mine").c_str()), 0);
            dest = P("mine");
        }

        EXPECT_EQ(bool(OutputFile::Check(dest, true)), c.followed);
        OutputFile out;
        const OutputOutcome opened = out.Open(dest);
        EXPECT_EQ(bool(opened), c.followed) << opened.message;
        if (opened) {
            ASSERT_TRUE(out.Write("payload", 7));
            ASSERT_TRUE(out.Commit());
        } else {
            // The message names the link that was refused, not just the path asked for: when
            // opening "mine" it still has to mention shared/out.
            EXPECT_EQ(opened.error, EACCES);
            EXPECT_NE(opened.message.find(P("shared/out")), std::string::npos) << opened.message;
        }
        EXPECT_EQ(ReadFile(P("victim")), c.followed ? "payload" : "root's");
    }
    // With no replacing, no link is followed at all: nothing to guard.
    OutputFile out;
    EXPECT_EQ(out.Open(P("shared/out"), {.replace = false}).error, EEXIST);
}

// The same rule for a link in place of a folder on the way, however the
// destination reaches it and whether or not it may replace a file.
TEST_F(OutputFileTest, LinksPlantedInSharedFoldersAreNoFolderOnTheWay) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
    constexpr uid_t kOther = 12345;
    ASSERT_EQ(::mkdir(P("shared").c_str(), 01777), 0);
    // mkdir's mode is cut by the umask: with 022, 01777 becomes 01755, which others cannot write
    // to, and the rule under test would not apply. chmod sets the mode exactly.
    ASSERT_EQ(::chmod(P("shared").c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(P("victim").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(P("victim/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(P("victim").c_str(), P("shared/drop").c_str()), 0);
    ASSERT_EQ(::lchown(P("shared/drop").c_str(), kOther, kOther), 0);
    // This link is ours and lies outside the shared folder, but its target passes through the
    // planted one, so the folders within a link's target have to be checked as well.
    ASSERT_EQ(::symlink(P("shared/drop/sub").c_str(), P("mine").c_str()), 0);
    for (const std::string& dest : {P("shared/drop/out"), P("shared/drop/sub/out"), P("mine/out"),
                                    P("shared/./drop//out")}) {
        for (const bool replace : {true, false}) {
            SCOPED_TRACE(dest + (replace ? ", replace" : ", no replace"));
            OutputFile out;
            const OutputOutcome opened = out.Open(dest, {.replace = replace});
            EXPECT_FALSE(opened);
            EXPECT_EQ(opened.error, EACCES);
            EXPECT_NE(opened.message.find("was left by another user"), std::string::npos) << opened.message;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(P("victim/sub")));
    // Once the link is ours, it leads where it says.
    ASSERT_EQ(::lchown(P("shared/drop").c_str(), 0, 0), 0);
    OutputFile out;
    ASSERT_TRUE(out.Open(P("mine/out")));
    ASSERT_TRUE(out.Write("payload", 7));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ReadFile(P("victim/sub/out")), "payload");
}

}  // namespace
