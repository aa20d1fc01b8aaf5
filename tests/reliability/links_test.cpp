// Links another user plants in a shared folder (mode 1777), as root meets
// them: a link in place of a folder on the way must not carry a write of
// ours into the folder it names, whether it is there from the start or is
// swapped in while tovi-cli is writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Harness.h"

using namespace rel;
using namespace tovi::testing;

namespace {

constexpr uid_t kOtherUser = 65534;   // nobody

class PlantedLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "links of another user can only be made by root";
        std::string templ = (std::filesystem::temp_directory_path() / "tovi-links-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        work_ = templ;
        shared_ = work_ + "/shared";
        victim_ = work_ + "/victim";
        ASSERT_EQ(::mkdir(shared_.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(victim_.c_str(), 0755), 0);
        carrier_ = work_ + "/c.bmp";
        hidden_ = work_ + "/hidden.bmp";
        secret_ = work_ + "/secret.txt";
        ASSERT_TRUE(WriteFile(carrier_, Bitmap24(200000, 3).bytes));
        ASSERT_TRUE(WriteFile(secret_, "a secret"));
        const RunResult r = RunCli({"hide", "-q", "-o", hidden_, carrier_, secret_});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        std::error_code ec;
        if (!work_.empty()) std::filesystem::remove_all(work_, ec);
    }
    // A link at `at` to `to`, owned by `owner`.
    void Link(const std::string& to, const std::string& at, uid_t owner) {
        ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
        ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
    }

    std::string work_, shared_, victim_, carrier_, hidden_, secret_;
};

// The link is the folder named by -d, or a folder on the way to -o.
TEST_F(PlantedLinks, AnotherUsersLinkIsNoFolderOnTheWay) {
    Link(victim_, shared_ + "/drop", kOtherUser);
    ASSERT_EQ(::mkdir((victim_ + "/sub").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"extract -d", {"extract", "-q", "--force", "-d", shared_ + "/drop", hidden_}},
        {"hide -o", {"hide", "-q", "-o", shared_ + "/drop/out.bmp", carrier_, secret_}},
        {"hide -o, a folder deeper", {"hide", "-q", "-o", shared_ + "/drop/sub/out.bmp", carrier_, secret_}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunCli(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(Contains(r.err, "was left by another user")) << r.err;
        EXPECT_EQ(Listing(victim_), std::vector<std::string>{"sub"});
        EXPECT_EQ(Listing(victim_ + "/sub"), std::vector<std::string>{});
    }
    // Our own link there is ours to follow.
    ASSERT_EQ(::unlink((shared_ + "/drop").c_str()), 0);
    Link(victim_, shared_ + "/drop", 0);
    const RunResult r = RunCli({"hide", "-q", "-o", shared_ + "/drop/out.bmp", carrier_, secret_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(victim_), (std::vector<std::string>{"out.bmp", "sub"}));
}

// Another user swaps their folder `drop` for their link to root's folder
// and back, as fast as rename allows, while root extracts into `drop` over
// and over (at most 100 times, within a minute): not once may the file land
// in root's folder.
TEST_F(PlantedLinks, AFolderSwappedForALinkNeverRedirectsAWrite) {
    const std::string drop = shared_ + "/drop", other = shared_ + "/drop.swap";
    ASSERT_EQ(::mkdir(drop.c_str(), 0755), 0);
    ASSERT_EQ(::chown(drop.c_str(), kOtherUser, kOtherUser), 0);
    Link(victim_, other, kOtherUser);

    auto* swaps = static_cast<std::atomic<long>*>(
        ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(swaps, MAP_FAILED);
    new (swaps) std::atomic<long>(0);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        ::alarm(90);
        for (;;)
            if (::renameat2(AT_FDCWD, drop.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++*swaps;
    }
    ASSERT_GT(swapper, 0);

    int runs = 0, wins = 0, landed = 0;
    const auto start = std::chrono::steady_clock::now();
    while (runs < 100 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        const RunResult r = RunCli({"extract", "-q", "--force", "-d", drop, hidden_});
        ++runs;
        if (r.status == 0) ++landed;
        if (!Listing(victim_).empty()) {
            ++wins;
            std::filesystem::remove(victim_ + "/secret.txt");
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    const long swapped = swaps->load();
    ::munmap(swaps, sizeof(std::atomic<long>));
    std::printf("%d runs, %d landed in the folder, %d in the link's target, %ld swaps\n", runs, landed, wins,
                swapped);
    EXPECT_GT(swapped, runs) << "the folder was hardly swapped: the test shows nothing";
    EXPECT_EQ(wins, 0) << "of " << runs << " writes, these landed where the link points";
}

}  // namespace
